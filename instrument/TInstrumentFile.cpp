// Reading instrument files (".tse"): the whole instrument with loadFromFile, or
// just its name, vendor and colour with readHeader.
//
// Everything in a file is untrusted. Every read is checked: a file that ends
// early, a text without its zero byte within its limit, a count or size that the
// rest of the file cannot hold, or an embedded block that overflows or runs past
// the end fails the load with a reason (lastLoadError), and the instrument is left
// as any failed load leaves it: no groups, and the settings, texts and layout it
// had before.
#include "instrument/TInstrumentModel.h"

#include "instrument/SamplePath.h"
#include "instrument/TBinaryFile.h"
#include "instrument/TSoundFile.h"
#include "instrument/Utf8Text.h"

#include <cstring>
#include <map>
#include <new>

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
        out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                   static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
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
}   // namespace

uint32_t TInstrumentModel::readHeader(const std::string& path, bool wantVendor, std::string& text)
{
    TBinaryFile file;
    if (! file.open(juce::File::getCurrentWorkingDirectory().getChildFile(utf8Text(path))))
        return 0;
    Reader in(file);
    int32_t version = 0;
    uint8_t embedded = 0;
    std::string fileName, fileVendor;
    TInstrumentSettings block;
    if (! hasMagic(in) || ! in.int32(version, "the version") || ! in.bytes(&embedded, 1, "the sample flag") ||
        ! in.text(fileName, textLimit, "the name") || ! in.text(fileVendor, textLimit, "the vendor") ||
        ! in.bytes(&block, sizeof(block), "the settings"))
        return 0;
    text = wantVendor ? fileVendor : fileName;
    return block.accentColour;
}

// One load, step by step: open, the header and settings, the layout and texts,
// the holding mode and voice pool, then each group and each of its zones. Every
// step gives false when the load ends there; loadError says why.
class TInstrumentModel::Loader
{
public:
    Loader(TInstrumentModel& target, const std::string& instrumentPath, const std::atomic<bool>* cancelFlag)
        : instrument(target), path(instrumentPath), cancel(cancelFlag), file(std::make_unique<TBinaryFile>()), in(*file)
    {
    }

    bool run()
    {
        instrument.loadError.clear();
        instrument.refused.clear();
        if (! open())
            return false;
        rememberWhatAFailureRestores();
        try
        {
            instrument.clear();
            instrument.player->controllersReset();
            return readHead() && readLayoutAndTexts() && applyHoldingMode() && readGroups() && finish();
        }
        catch (const std::bad_alloc&)
        {
            // A damaged count or size can ask for more than the machine has; the
            // load fails like any damaged file's and leaves nothing half-built.
            in.error.clear();
            return failCorrupt("there is not enough memory to load it");
        }
    }

private:
    bool open()
    {
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(utf8Text(path));
        if (file->open(target))
            return true;
        instrument.loadError = "the file cannot be opened";
        return false;
    }

    // A file that is not an instrument, or too old, is refused: the instrument is
    // left cleared, with the settings, texts and layout it had.
    bool refuse(std::string reason)
    {
        instrument.loadError = std::move(reason);
        return false;
    }

    void rememberWhatAFailureRestores()
    {
        std::memcpy(&settingsBefore, &instrument.settings, sizeof(settingsBefore));
        nameBefore = instrument.name;
        vendorBefore = instrument.vendor;
        layoutBefore = instrument.layoutXml;
    }

    // A damaged file: nothing of it stays.
    bool failCorrupt()
    {
        instrument.loadError = in.error;
        instrument.clear();
        {
            const auto readersHeld = instrument.player->holdBackgroundReaders();
            std::memcpy(&instrument.settings, &settingsBefore, sizeof(settingsBefore));
        }
        instrument.name = nameBefore;
        instrument.vendor = vendorBefore;
        instrument.layoutXml = layoutBefore;
        instrument.player->holdingModeChanged();
        instrument.player->settingsChanged();
        return false;
    }

    bool failCorrupt(std::string reason)
    {
        in.fail(std::move(reason));
        return failCorrupt();
    }

    // The magic, the version, the sample flag, the name and vendor, the settings
    // block and the info text.
    bool readHead()
    {
        if (! hasMagic(in))
            return refuse("not an instrument file (the magic is not \"TSE \")");
        int32_t version = 0;
        if (! in.int32(version, "the version"))
            return failCorrupt();
        if (version < firstVersion)
            return refuse("version " + std::to_string(version) + " is older than " + std::to_string(firstVersion));

        TInstrumentSettings block;
        std::string info;
        if (! in.bytes(&embeddedSamples, 1, "the sample flag") || ! in.text(instrument.name, textLimit, "the name") ||
            ! in.text(instrument.vendor, textLimit, "the vendor") ||
            ! in.bytes(&block, sizeof(block), "the settings") || ! in.text(info, textLimit, "the info text"))
            return failCorrupt();
        {
            const auto readersHeld = instrument.player->holdBackgroundReaders();
            std::memcpy(&instrument.settings, &block, sizeof(block));
        }
        instrument.infoText = std::move(info);
        return true;
    }

    // The background image, the layout and the stored texts.
    bool readLayoutAndTexts()
    {
        int32_t imageSize = 0;
        if (! in.int32(imageSize, "the background image size"))
            return failCorrupt();
        if (imageSize < 0 || imageSize > in.remaining())
            return failCorrupt("the background image size (" + std::to_string(imageSize) + ") does not fit the file");
        auto& image = instrument.backgroundImage;
        image.resize(static_cast<size_t>(imageSize));
        std::string layout;
        if ((imageSize > 0 && ! in.bytes(image.data(), image.size(), "the background image")) ||
            ! in.text(layout, layoutLimit, "the layout"))
            return failCorrupt();
        instrument.layoutXml = std::move(layout);

        int32_t textCount = 0;
        if (! in.count(textCount, 1, "the stored text count"))
            return failCorrupt();
        for (int32_t k = 0; k < textCount; ++k)
        {
            std::string stored;
            if (! in.text(stored, textLimit, "a stored text"))
                return failCorrupt();
            instrument.storedTexts.push_back(std::move(stored));
        }
        return true;
    }

    // The file's holding mode becomes active and the voice pool follows it,
    // within what an instrument may allocate.
    bool applyHoldingMode()
    {
        auto& s = instrument.settings;
        {
            const auto readersHeld = instrument.player->holdBackgroundReaders();
            s.applyStoredSettings();
        }
        if (s.voiceCount < 0 || s.voiceCount > maxVoiceCount)
            return failCorrupt("the voice count (" + std::to_string(s.voiceCount) + ") is outside 0 to " +
                               std::to_string(maxVoiceCount));
        if (s.streamBufferFrames < 1 || s.streamBufferFrames > maxStreamBufferFrames)
            return failCorrupt("the stream buffer size (" + std::to_string(s.streamBufferFrames) +
                               " frames) is outside 1 to " + std::to_string(maxStreamBufferFrames));
        if (s.streamFromDisk != 0 && int64_t(s.voiceCount) * s.streamBufferFrames > maxStreamFramesInAll)
            return failCorrupt(std::to_string(s.voiceCount) + " voices with stream buffers of " +
                               std::to_string(s.streamBufferFrames) +
                               " frames need more memory than an instrument may take");
        instrument.player->holdingModeChanged();

        width = s.sample16Bit != 0 ? 2 : 4;
        // With embedded samples the instrument keeps the file: its zones read from it.
        if (embeddedSamples != 0)
        {
            samples = file.get();
            instrument.sampleSourceFile = std::move(file);
        }
        return true;
    }

    TBinaryFile& source() { return samples != nullptr ? *samples : *file; }

    bool readGroups()
    {
        if (! in.count(groupCount, minGroupRecord, "the group count"))
            return failCorrupt();
        for (int32_t g = 0; g < groupCount; ++g)
            if (! readGroup(g))
                return false;
        return true;
    }

    // A group's name, its block and its zones. The zone map is built once, when
    // all the zones are there.
    bool readGroup(int32_t g)
    {
        std::string groupName;
        if (! in.text(groupName, textLimit, "a group name"))
            return failCorrupt();
        TGroup* group = instrument.addGroup(groupName);
        int32_t zoneCount = 0;
        if (! in.bytes(&group->block(), sizeof(TGroupBlock), "a group block") ||
            ! in.count(zoneCount, minZoneRecord, "a zone count"))
            return failCorrupt();
        if (zoneCount > TGroup::maxZones)
            return failCorrupt("group \"" + groupName + "\" has " + std::to_string(zoneCount) +
                               " zones; a group holds at most " + std::to_string(TGroup::maxZones));

        for (int32_t z = 0; z < zoneCount; ++z)
        {
            const auto read = readZone(*group, g, z, zoneCount);
            if (read != ZoneRead::done)
            {
                // A cancelled load keeps the groups read so far, playable.
                group->rebuildZoneMap();
                return read == ZoneRead::cancelled ? false : failCorrupt();
            }
        }

        group->rebuildZoneMap();
        instrument.player->groupChanged(*group);
        if (group->active == 1)
        {
            group->active = 0;
            instrument.activateGroup(group);
        }
        return true;
    }

    enum class ZoneRead
    {
        done,
        damaged,
        cancelled
    };

    // One zone record: its sample path, its sample (opened, or replaced by the
    // delegate, or refused) and its block.
    ZoneRead readZone(TGroup& group, int32_t g, int32_t z, int32_t zoneCount)
    {
        std::string samplePath;
        if (! in.text(samplePath, textLimit, "a sample path"))
            return ZoneRead::damaged;
        std::string resolved = resolveSamplePath(samplePath, path);

        auto zone = std::make_unique<TZone>();
        zone->configure(instrument.settings);
        if (samples != nullptr)
        {
            if (! openEmbedded(*zone, samplePath, resolved))
                return ZoneRead::damaged;
        }
        else
            zone->openSound(resolved, nullptr, 0, instrument.player->zoneSampleRate(),
                            TZone::HeadFill::byClampPositions, cancel);

        if (cancelled() || ! reportProgress(g, z, zoneCount))
        {
            instrument.loadError = "the load was cancelled";
            return ZoneRead::cancelled;
        }

        if (zone->loaded)
            return keepZone(group, std::move(zone)) ? ZoneRead::done : ZoneRead::damaged;

        std::string reason = zone->soundRefusal();
        zone.reset();
        const std::string original = resolved;
        if (auto replacement = askForReplacement(resolved, reason))
            return keepZone(group, std::move(replacement)) ? ZoneRead::done : ZoneRead::damaged;

        // An embedded sample is known by its stored path.
        const bool embedded = samples != nullptr && resolved == original;
        instrument.refused.push_back({ embedded ? samplePath + " (embedded)" : resolved, reason });
        TZoneBlock unused;
        return in.bytes(&unused, sizeof(unused), "a zone block") ? ZoneRead::done : ZoneRead::damaged;
    }

    // The zone's embedded block: the one this record carries, or the block an
    // earlier record of the same sample path carried. Leaves the file after the
    // record's block. False when the block cannot lie in the file.
    bool openEmbedded(TZone& zone, const std::string& samplePath, const std::string& resolved)
    {
        const int64_t here = source().tell();
        int64_t blockAt = here, continueAt = here;
        if (const auto known = blockPositions.find(samplePath); known != blockPositions.end())
            blockAt = known->second;
        else
        {
            blockPositions.emplace(samplePath, here);
            uint8_t header[TSoundFile::embeddedHeaderSize];
            if (! in.bytes(header, sizeof(header), "an embedded sample header"))
                return false;
            int32_t channels = 0;
            int64_t frames = 0;
            std::memcpy(&channels, header + 8, 4);
            std::memcpy(&frames, header + 16, 8);
            const int64_t room = in.remaining();
            if (channels < 0 || frames < 0 || (channels > 0 && frames > room / (int64_t(width) * channels)))
                return in.fail("an embedded sample block (" + std::to_string(frames) + " frames of " +
                               std::to_string(channels) + " channels) runs past the end of the file");
            continueAt = here + TSoundFile::embeddedHeaderSize + int64_t(width) * channels * frames;
        }
        if (zone.openSound(resolved, samples, blockAt, instrument.player->zoneSampleRate(),
                           TZone::HeadFill::byClampPositions, cancel))
            zone.sound()->name = samplePath;   // the key that shares the block
        source().seek(continueAt);
        return true;
    }

    bool cancelled() const noexcept { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

    bool reportProgress(int32_t g, int32_t z, int32_t zoneCount)
    {
        return instrument.delegate == nullptr ||
               instrument.delegate->loadProgress(static_cast<float>(z) / static_cast<float>(zoneCount) /
                                                     static_cast<float>(groupCount) +
                                                 static_cast<float>(g) / static_cast<float>(groupCount));
    }

    // The zone block over an opened zone, its positions clamped to its sound (which
    // fills its pre-loop and head buffers), and the zone into the group.
    bool keepZone(TGroup& group, std::unique_ptr<TZone> zone)
    {
        if (! in.bytes(&zone->block(), sizeof(TZoneBlock), "a zone block"))
            return false;
        const int64_t after = source().tell();
        zone->clampPositions();
        if (samples != nullptr)
            source().seek(after);
        group.appendZone(std::move(zone), instrument.player->zoneSampleRate());
        return true;
    }

    // The delegate is asked for another place of a missing sample, three times in
    // a load at most. A replacement is a WAV file, also in files of embedded
    // samples. `resolved` and `reason` follow the last attempt.
    std::unique_ptr<TZone> askForReplacement(std::string& resolved, std::string& reason)
    {
        if (instrument.delegate == nullptr || failures >= maxReplacementQuestions)
            return nullptr;
        char answer[TSEDelegate::missingFileBufferSize] = {};
        instrument.delegate->locateMissingFile(resolved.c_str(), answer);
        answer[sizeof(answer) - 1] = 0;
        if (answer[0] != 0)
        {
            resolved = answer;
            auto replacement = std::make_unique<TZone>();
            replacement->configure(instrument.settings);
            const int64_t here = source().tell();
            const bool opened = replacement->openSound(resolved, nullptr, 0, instrument.player->zoneSampleRate(),
                                                       TZone::HeadFill::byClampPositions);
            source().seek(here);
            if (opened)
                return replacement;
            reason = replacement->soundRefusal();
        }
        ++failures;
        return nullptr;
    }

    bool finish()
    {
        if (samples == nullptr)
            file.reset();
        if (instrument.activeGroups.empty() && ! instrument.groups.empty())
            instrument.activateGroup(instrument.groups.front().get());
        instrument.currentGroup = instrument.groups.empty() ? nullptr : instrument.groups.front().get();
        instrument.player->settingsChanged();
        return true;
    }

    static constexpr int maxReplacementQuestions = 3;

    TInstrumentModel& instrument;
    const std::string path;
    const std::atomic<bool>* cancel;
    std::unique_ptr<TBinaryFile> file;
    Reader in;

    TInstrumentSettings settingsBefore {};
    std::string nameBefore, vendorBefore, layoutBefore;

    uint8_t embeddedSamples = 0;
    int width = 2;
    int32_t groupCount = 0;
    // With embedded samples: the instrument's file, and where each sample path's
    // block lies.
    TBinaryFile* samples = nullptr;
    std::map<std::string, int64_t> blockPositions;
    int failures = 0;
};

bool TInstrumentModel::loadFromFile(const std::string& path, const std::atomic<bool>* cancel)
{
    Loader load(*this, path, cancel);
    return load.run();
}
