#include "instrument/TInstrumentWriter.h"

#include "instrument/AtomicFile.h"
#include "instrument/TInstrumentModel.h"
#include "instrument/TSoundFile.h"
#include "instrument/Utf8Text.h"

#include <map>
#include <set>

namespace
{
constexpr size_t textLimit = 1024;
constexpr size_t layoutLimit = 50u * 1048576u;

juce::Result writeText(juce::OutputStream& out, const std::string& text, size_t limit, const char* what)
{
    if (text.size() + 1 > limit)
        return juce::Result::fail(juce::String(what) + " is longer than " + juce::String(static_cast<int>(limit - 1)) +
                                  " bytes");
    if (text.find('\0') != std::string::npos)
        return juce::Result::fail(juce::String(what) + " holds a zero byte");
    out.write(text.data(), text.size());
    out.writeByte(0);
    return juce::Result::ok();
}

// The path a zone's sample is stored under: relative to the instrument file's
// folder, with "/" separators.
std::string storedSamplePath(const TZone& zone, const juce::File& instrumentFile)
{
    const TSoundFile* sound = zone.sound();
    if (sound == nullptr)
        return {};
    const std::string original = sound->path();
    if (original.empty() || ! juce::File::isAbsolutePath(utf8Text(original)))
        return original;
    const juce::File sample(utf8Text(original));
    return sample.getRelativePathFrom(instrumentFile.getParentDirectory()).replaceCharacter('\\', '/').toStdString();
}
}   // namespace

juce::Result TInstrumentWriter::write(const TInstrumentModel& instrument, const juce::File& file,
                                      const Options& options)
{
    juce::MemoryOutputStream out;
    out.write("TSE ", 4);
    out.writeInt(options.version);
    out.writeByte(options.embedSamples ? 1 : 0);

    auto r = writeText(out, instrument.name, textLimit, "the name");
    if (r.wasOk())
        r = writeText(out, instrument.vendor, textLimit, "the vendor");
    if (r.failed())
        return r;
    out.write(&instrument.settings, sizeof(TInstrumentSettings));
    if (r = writeText(out, instrument.infoText, textLimit, "the info text"); r.failed())
        return r;
    out.writeInt(static_cast<int>(instrument.backgroundImage.size()));
    out.write(instrument.backgroundImage.data(), instrument.backgroundImage.size());
    if (r = writeText(out, instrument.layoutXml, layoutLimit, "the layout"); r.failed())
        return r;
    out.writeInt(static_cast<int>(instrument.storedTexts.size()));
    for (const auto& text : instrument.storedTexts)
        if (r = writeText(out, text, textLimit, "a stored text"); r.failed())
            return r;

    const int width = instrument.settings.storedSample16Bit != 0 ? 2 : 4;
    std::set<std::string> embedded;
    out.writeInt(instrument.groupCount());
    for (const auto& group : instrument.groups)
    {
        if (r = writeText(out, group->name, textLimit, "a group name"); r.failed())
            return r;
        out.write(&group->block(), sizeof(TGroupBlock));
        out.writeInt(static_cast<int>(group->zones.size()));
        for (const auto& zone : group->zones)
        {
            const std::string samplePath = storedSamplePath(*zone, file);
            if (r = writeText(out, samplePath, textLimit, "a sample path"); r.failed())
                return r;
            if (options.embedSamples && embedded.insert(samplePath).second)
            {
                TSoundFile* sound = zone->sound();
                if (sound == nullptr || ! sound->writeEmbedded(out, width))
                    return juce::Result::fail("the sample \"" + utf8Text(samplePath) + "\" cannot be read");
            }
            out.write(&zone->block(), sizeof(TZoneBlock));
        }
    }

    return AtomicFile::replace(file, out.getData(), out.getDataSize());
}
