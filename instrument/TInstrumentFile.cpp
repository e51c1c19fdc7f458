// Reading instrument files (".tse"): the whole instrument with loadFromFile, or
// just its name, vendor and colour with readHeader.
//
// Everything in a file is untrusted. Every read is checked: a file that ends
// early, a text without its zero byte within its limit, a count or size that the
// rest of the file cannot hold, or an embedded block that overflows or runs past
// the end fails the load with a reason (lastLoadError), and the instrument is left
// as any failed load leaves it: no groups, and the settings, texts and layout it
// had before.
#include "instrument/TInstrument.h"

#include "instrument/SamplePath.h"
#include "instrument/TBinaryFile.h"
#include "instrument/TSoundFile.h"

#include <cstring>
#include <map>

namespace
{
constexpr int32_t firstVersion = 200;
constexpr size_t textLimit = 1024;
constexpr size_t layoutLimit = 50u * 1048576u;

// The smallest a record can be: a text's zero byte plus its fixed fields.
constexpr int64_t minGroupRecord = 1 + static_cast<int64_t>(sizeof(TGroupBlock)) + 4;
constexpr int64_t minZoneRecord = 1 + static_cast<int64_t>(sizeof(TZoneBlock));

// Bounds on what a file may ask the engine to allocate: each streaming voice
// holds two stereo buffers of streamBufferFrames frames.
constexpr int32_t maxVoiceCount = 1024;
constexpr int32_t maxStreamBufferFrames = 1 << 20;
constexpr int64_t maxStreamFramesInAll = 1 << 24;

class Reader
{
public:
    explicit Reader(TBinaryFile& f) : file(f) {}

    int64_t remaining() const noexcept { return std::max<int64_t>(0, file.size() - file.tell()); }

    bool bytes(void* out, size_t n, const char* what)
    {
        if (file.read(out, n) == n)
            return true;
        return fail(std::string("the file ends inside ") + what);
    }

    bool int32(int32_t& out, const char* what)
    {
        uint8_t b[4];
        if (! bytes(b, 4, what))
            return false;
        out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8
                                   | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        return true;
    }

    // A text ends with a zero byte; at most limit - 1 bytes come before it.
    bool text(std::string& out, size_t limit, const char* what)
    {
        out.clear();
        for (;;)
        {
            uint8_t c = 0;
            if (file.read(&c, 1) != 1)
                return fail(std::string("the file ends inside ") + what);
            if (c == 0)
                return true;
            if (out.size() + 1 >= limit)
                return fail(std::string(what) + " has no end within its limit of " + std::to_string(limit) + " bytes");
            out.push_back(static_cast<char>(c));
        }
    }

    // A count of records of at least minRecord bytes each; negative reads as none.
    bool count(int32_t& n, int64_t minRecord, const char* what)
    {
        if (! int32(n, what))
            return false;
        if (n < 0)
            n = 0;
        if (n > remaining() / minRecord)
            return fail(std::string(what) + " (" + std::to_string(n) + ") is more than the rest of the file can hold");
        return true;
    }

    bool fail(std::string reason)
    {
        if (error.empty())
            error = std::move(reason);
        return false;
    }

    TBinaryFile& file;
    std::string error;
};

bool hasMagic(Reader& in)
{
    char magic[4];
    return in.bytes(magic, 4, "the magic") && std::memcmp(magic, "TSE ", 4) == 0;
}
} // namespace

uint32_t TInstrument::readHeader(const std::string& path, bool wantVendor, std::string& text)
{
    TBinaryFile file;
    if (! file.open(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()))))
        return 0;
    Reader in(file);
    int32_t version = 0;
    uint8_t embedded = 0;
    std::string fileName, fileVendor;
    TInstrumentSettings block;
    if (! hasMagic(in) || ! in.int32(version, "the version") || ! in.bytes(&embedded, 1, "the sample flag")
        || ! in.text(fileName, textLimit, "the name") || ! in.text(fileVendor, textLimit, "the vendor")
        || ! in.bytes(&block, sizeof(block), "the settings"))
        return 0;
    text = wantVendor ? fileVendor : fileName;
    return block.accentColour;
}

bool TInstrument::loadFromFile(const std::string& path)
{
    loadError.clear();
    refused.clear();
    const juce::File instrumentFile = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    auto file = std::make_unique<TBinaryFile>();
    if (! file->open(instrumentFile))
    {
        loadError = "the file cannot be opened";
        return false;
    }

    // What a failed load restores: the state a refused file leaves behind.
    TInstrumentSettings settingsBefore;
    std::memcpy(&settingsBefore, &settings, sizeof(settings));
    const std::string nameBefore = name, vendorBefore = vendor, layoutBefore = layoutXml;

    clear();
    resetControllers();

    Reader in(*file);
    const auto refuse = [&](const std::string& reason) {
        loadError = reason;
        return false;
    };
    const auto failCorrupt = [&] {
        loadError = in.error;
        clear();
        {
            const auto workerExcluded = excludeWorker();
            std::memcpy(&settings, &settingsBefore, sizeof(settings));
        }
        name = nameBefore;
        vendor = vendorBefore;
        layoutXml = layoutBefore;
        rebuildVoices();
        updateSettings();
        return false;
    };

    if (! hasMagic(in))
        return refuse("not an instrument file (the magic is not \"TSE \")");
    int32_t version = 0;
    if (! in.int32(version, "the version"))
        return failCorrupt();
    if (version < firstVersion)
        return refuse("version " + std::to_string(version) + " is older than " + std::to_string(firstVersion));

    uint8_t embeddedSamples = 0;
    TInstrumentSettings block;
    std::string info, layout;
    if (! in.bytes(&embeddedSamples, 1, "the sample flag") || ! in.text(name, textLimit, "the name")
        || ! in.text(vendor, textLimit, "the vendor") || ! in.bytes(&block, sizeof(block), "the settings")
        || ! in.text(info, textLimit, "the info text"))
        return failCorrupt();
    {
        const auto workerExcluded = excludeWorker();
        std::memcpy(&settings, &block, sizeof(settings));
    }
    infoText = info;

    int32_t imageSize = 0;
    if (! in.int32(imageSize, "the background image size"))
        return failCorrupt();
    if (imageSize < 0 || imageSize > in.remaining())
        return in.fail("the background image size (" + std::to_string(imageSize) + ") does not fit the file"), failCorrupt();
    backgroundImage.resize(static_cast<size_t>(imageSize));
    if ((imageSize > 0 && ! in.bytes(backgroundImage.data(), backgroundImage.size(), "the background image"))
        || ! in.text(layout, layoutLimit, "the layout"))
        return failCorrupt();
    layoutXml = std::move(layout);

    int32_t textCount = 0;
    if (! in.count(textCount, 1, "the stored text count"))
        return failCorrupt();
    for (int32_t k = 0; k < textCount; ++k)
    {
        std::string stored;
        if (! in.text(stored, textLimit, "a stored text"))
            return failCorrupt();
        storedTexts.push_back(std::move(stored));
    }

    {
        const auto workerExcluded = excludeWorker();
        settings.applyStoredSettings();
    }
    if (settings.voiceCount < 0 || settings.voiceCount > maxVoiceCount)
        return in.fail("the voice count (" + std::to_string(settings.voiceCount) + ") is outside 0 to " + std::to_string(maxVoiceCount)), failCorrupt();
    if (settings.streamBufferFrames < 1 || settings.streamBufferFrames > maxStreamBufferFrames)
        return in.fail("the stream buffer size (" + std::to_string(settings.streamBufferFrames) + " frames) is outside 1 to "
                       + std::to_string(maxStreamBufferFrames)), failCorrupt();
    if (settings.streamFromDisk != 0 && int64_t(settings.voiceCount) * settings.streamBufferFrames > maxStreamFramesInAll)
        return in.fail(std::to_string(settings.voiceCount) + " voices with stream buffers of " + std::to_string(settings.streamBufferFrames)
                       + " frames need more memory than an instrument may take"), failCorrupt();
    rebuildVoices();

    int32_t groupCount = 0;
    if (! in.count(groupCount, minGroupRecord, "the group count"))
        return failCorrupt();

    const int width = settings.sample16Bit != 0 ? 2 : 4;
    std::map<std::string, int64_t> blockPositions;
    int failures = 0;
    TBinaryFile* samples = embeddedSamples != 0 ? file.get() : nullptr;
    if (samples != nullptr)
        sampleSourceFile = std::move(file);
    TBinaryFile& source = samples != nullptr ? *sampleSourceFile : *file;

    for (int32_t g = 0; g < groupCount; ++g)
    {
        std::string groupName;
        if (! in.text(groupName, textLimit, "a group name"))
            return failCorrupt();
        TGroup* group = addGroup(groupName);
        int32_t zoneCount = 0;
        if (! in.bytes(&group->block(), sizeof(TGroupBlock), "a group block")
            || ! in.count(zoneCount, minZoneRecord, "a zone count"))
            return failCorrupt();

        for (int32_t z = 0; z < zoneCount; ++z)
        {
            std::string samplePath;
            if (! in.text(samplePath, textLimit, "a sample path"))
                return failCorrupt();
            std::string resolved = resolveSamplePath(samplePath, path);

            auto zone = std::make_unique<TZone>();
            zone->configure(settings);
            if (samples != nullptr)
            {
                const int64_t here = source.tell();
                int64_t blockAt = here, continueAt = here;
                if (const auto known = blockPositions.find(samplePath); known != blockPositions.end())
                    blockAt = known->second;
                else
                {
                    blockPositions.emplace(samplePath, here);
                    uint8_t header[TSoundFile::embeddedHeaderSize];
                    if (! in.bytes(header, sizeof(header), "an embedded sample header"))
                        return failCorrupt();
                    int32_t channels = 0;
                    int64_t frames = 0;
                    std::memcpy(&channels, header + 8, 4);
                    std::memcpy(&frames, header + 16, 8);
                    const int64_t room = in.remaining();
                    if (channels < 0 || frames < 0 || (channels > 0 && frames > room / (int64_t(width) * channels)))
                        return in.fail("an embedded sample block (" + std::to_string(frames) + " frames of "
                                       + std::to_string(channels) + " channels) runs past the end of the file"),
                               failCorrupt();
                    continueAt = here + TSoundFile::embeddedHeaderSize + int64_t(width) * channels * frames;
                }
                if (zone->openSound(resolved, samples, blockAt, sampleRate, TZone::HeadFill::byClampPositions))
                    zone->sound()->name = samplePath;   // the key that shares the block
                source.seek(continueAt);
            }
            else
            {
                zone->openSound(resolved, nullptr, 0, sampleRate, TZone::HeadFill::byClampPositions);
            }

            if (delegate != nullptr
                && ! delegate->loadProgress(static_cast<float>(z) / static_cast<float>(zoneCount) / static_cast<float>(groupCount)
                                            + static_cast<float>(g) / static_cast<float>(groupCount)))
            {
                loadError = "the load was cancelled";
                return false;
            }

            const auto keepZone = [&](std::unique_ptr<TZone> opened) {
                if (! in.bytes(&opened->block(), sizeof(TZoneBlock), "a zone block"))
                    return false;
                const int64_t after = source.tell();
                opened->clampPositions();
                if (samples != nullptr)
                    source.seek(after);
                group->appendZone(std::move(opened), sampleRate);
                return true;
            };
            const auto dropZoneBlock = [&] {
                TZoneBlock unused;
                return in.bytes(&unused, sizeof(unused), "a zone block");
            };

            if (zone->loaded)
            {
                if (! keepZone(std::move(zone)))
                    return failCorrupt();
                continue;
            }
            std::string reason = zone->soundRefusal();
            zone.reset();

            bool kept = false;
            if (delegate != nullptr && failures < 3)
            {
                char answer[TSEDelegate::missingFileBufferSize] = {};
                delegate->locateMissingFile(resolved.c_str(), answer);
                answer[sizeof(answer) - 1] = 0;
                if (answer[0] != 0)
                {
                    resolved = answer;
                    auto replacement = std::make_unique<TZone>();
                    replacement->configure(settings);
                    const int64_t here = source.tell();
                    if (replacement->openSound(resolved, nullptr, 0, sampleRate, TZone::HeadFill::byClampPositions))
                    {
                        source.seek(here);
                        if (! keepZone(std::move(replacement)))
                            return failCorrupt();
                        kept = true;
                    }
                    else
                        reason = replacement->soundRefusal();
                    source.seek(here);
                }
                if (! kept)
                    ++failures;
            }
            if (! kept)
            {
                refused.push_back({ resolved, reason });
                if (! dropZoneBlock())
                    return failCorrupt();
            }
        }

        group->rebuildZoneMap();
        updateGroup(group);
        if (group->active == 1)
        {
            group->active = 0;
            activateGroup(group);
        }
    }

    if (samples == nullptr)
        file.reset();

    if (activeGroups.empty() && ! groups.empty())
        activateGroup(groups.front().get());
    currentGroup = groups.empty() ? nullptr : groups.front().get();
    updateSettings();
    return true;
}
