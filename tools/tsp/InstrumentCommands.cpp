#include "InstrumentCommands.h"

#include "InstrumentFields.h"
#include "LayoutPacking.h"
#include "SfzImport.h"
#include "gui/PanelPicture.h"
#include "instrument/Modes.h"
#include "engine/TInstrument.h"
#include "instrument/TInstrumentWriter.h"
#include "instrument/TSoundFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

namespace
{
juce::File argFile(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// A load from the command line: a sample that is not there is never searched for
// (the instrument lists what it refused, and why).
struct CommandLineDelegate : TSEDelegate
{
    bool loadProgress(float) override { return true; }
    void groupsChanged() override {}
    void locateMissingFile(const char*, char* buffer) override { buffer[0] = 0; }
    void settingsChanged() override {}
};

std::string hex(uint32_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::setw(8) << std::setfill('0') << v;
    return s.str();
}

const char* const switchModes[] = { "always", "channel", "note", "controller", "program", "manual" };
const char* const zoneSelects[] = { "stack", "round robin", "random robin", "total random" };

// name=value pairs, wrapped, below a group or zone line. Reserved bytes are
// counted when they are not zero.
void printFields(const std::vector<FieldSpec>& fields, const void* block, size_t blockSize)
{
    std::string line = "        ";
    size_t end = 0;
    for (const auto& field : fields)
    {
        end = std::max(end, field.offset + (field.kind == FieldSpec::Kind::frame ? 8 : 4));
        const std::string pair = std::string(" ") + field.name + "=" + formatField(field, block);
        if (line.size() + pair.size() > 110)
        {
            std::cout << line << "\n";
            line = "        ";
        }
        line += pair;
    }
    if (const int odd = nonZeroReservedBytes(block, end, blockSize - end))
        line += " (" + std::to_string(odd) + " reserved byte(s) not zero)";
    std::cout << line << "\n";
}

template <size_t N>
const char* nameOf(const char* const (&names)[N], int value)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "?";
}
}   // namespace

namespace
{
const char* const packUsage =
    "usage: tsp pack INPUT.sfz OUT.tse [--embed] [--float] [--memory] [--voices N]\n"
    "                [--interpolation linear|cubic|optimal] [--set NAME=VALUE]...\n"
    "                [--name N] [--vendor V] [--layout FILE.xml] [--background FILE.png] [--accent AARRGGBB]\n";

// What a voice pool may hold, as the reader checks it: at most 1024 voices, and
// with streaming at most 2^24 frames of stream buffers in all.
int mostVoices(const TInstrumentSettings& s)
{
    constexpr int64_t maxVoices = 1024, maxStreamFrames = int64_t(1) << 24;
    if (s.storedStreamFromDisk == 0)
        return static_cast<int>(maxVoices);
    return static_cast<int>(std::min<int64_t>(maxVoices, maxStreamFrames / std::max(1, s.storedStreamBufferFrames)));
}

void setVoiceCount(TInstrumentSettings& s, int count)
{
    s.voiceCount = s.storedVoiceCount = count;
}
}   // namespace

int packCommand(const juce::StringArray& args)
{
    juce::String input, output;
    SfzImportOptions options;
    FaceOptions face;
    bool embed = false, memory = false;
    int voices = 0;
    juce::String interpolation;
    juce::StringArray assignments;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--embed")
            embed = true;
        else if (a == "--float")
            options.floatSamples = true;
        else if (a == "--memory")
            memory = true;
        else if (a == "--voices" && i + 1 < args.size())
        {
            const auto text = args[++i];
            voices = text.containsOnly("0123456789") && text.length() <= 5 ? text.getIntValue() : 0;
            if (voices < 1 || voices > 1024)
            {
                std::cerr << "tsp: --voices takes a voice count from 1 to 1024\n";
                return 2;
            }
        }
        else if (a == "--interpolation" && i + 1 < args.size())
        {
            interpolation = args[++i];
            if (interpolation != "linear" && interpolation != "cubic" && interpolation != "optimal")
            {
                std::cerr << "tsp: --interpolation takes linear, cubic or optimal\n";
                return 2;
            }
        }
        else if (a == "--set" && i + 1 < args.size())
            assignments.add(args[++i]);
        else if (a == "--name" && i + 1 < args.size())
            options.name = args[++i].toStdString();
        else if (a == "--vendor" && i + 1 < args.size())
            options.vendor = args[++i].toStdString();
        else if (a == "--layout" && i + 1 < args.size())
            face.layout = argFile(args[++i]);
        else if (a == "--background" && i + 1 < args.size())
            face.background = argFile(args[++i]);
        else if (a == "--accent" && i + 1 < args.size())
        {
            face.accentColour = parseColour(args[++i]);
            if (! face.accentColour)
            {
                std::cerr << "tsp: --accent takes a colour as AARRGGBB or RRGGBB hexadecimal\n";
                return 2;
            }
        }
        else if (input.isEmpty() && ! a.startsWith("--"))
            input = a;
        else if (output.isEmpty() && ! a.startsWith("--"))
            output = a;
        else
        {
            std::cerr << packUsage;
            return 2;
        }
    }
    if (input.isEmpty() || output.isEmpty())
    {
        std::cerr << packUsage;
        return 2;
    }

    // Samples the player cannot read are converted beside the instrument; with
    // --embed only for as long as the pack takes.
    const auto outFile = argFile(output);
    options.convertedFolder = outFile.getParentDirectory().getChildFile(outFile.getFileNameWithoutExtension() +
                                                                        " samples");
    const bool folderWasThere = options.convertedFolder.isDirectory();
    std::vector<ConvertedSample> converted;
    const auto dropConversions = [&] {
        if (! embed)
            return;
        for (const auto& c : converted)
            c.converted.deleteFile();
        if (! folderWasThere)
            options.convertedFolder.deleteRecursively();
    };

    TInstrumentModel instrument;
    const auto imported = importSfz(argFile(input), options, instrument);
    converted = imported.converted;
    for (const auto& w : imported.warnings)
        std::cerr << "warning: " << input << ": " << w << "\n";
    const auto fail = [&](const juce::String& message) {
        std::cerr << "tsp: " << message << "\n";
        instrument.clear();   // lets go of the converted files before they go
        dropConversions();
        return 1;
    };
    if (imported.result.failed())
        return fail(imported.result.getErrorMessage());

    auto& s = instrument.settings;
    if (memory)
        s.streamFromDisk = s.storedStreamFromDisk = 0;
    if (interpolation.isNotEmpty())
        s.interpolation = interpolation == "linear"  ? Interpolation::linear
                          : interpolation == "cubic" ? Interpolation::hermite
                                                     : Interpolation::optimal2x;
    bool voicesSet = voices > 0;
    for (const auto& assignment : assignments)
    {
        if (const auto r = applyAssignment(instrument, assignment); r.failed())
            return fail("--set " + r.getErrorMessage());
        voicesSet |= assignment.upToFirstOccurrenceOf("=", false, false).trim() == "voiceCount";
    }

    // The voice count: asked for, else the SFZ's polyphony, else enough for
    // every zone the instrument can sound at once (at least the 32 of a new
    // instrument); never more than the reader takes.
    const int limit = mostVoices(s);
    const int need = voicesToSoundAtOnce(instrument);
    std::string voicesWhy;
    if (voices > 0)
    {
        setVoiceCount(s, voices);
        voicesWhy = "--voices";
    }
    else if (voicesSet)
        voicesWhy = "--set";
    else if (imported.polyphony > 0)
    {
        setVoiceCount(s, std::min(imported.polyphony, limit));
        voicesWhy = "the SFZ's polyphony";
        if (imported.polyphony > limit)
            std::cerr << "warning: " << input << ": polyphony=" << imported.polyphony << " is more than the " << limit
                      << " voices an instrument with these stream buffers may have\n";
    }
    else
    {
        setVoiceCount(s, std::clamp(need, 32, limit));
        voicesWhy = need > 32 ? "enough for every zone it can sound at once" : "the default";
        if (need > limit)
            std::cerr << "warning: " << input << ": the instrument can sound " << need << " voices at once; it gets "
                      << limit << ", the most "
                      << (s.storedStreamFromDisk != 0 ? "its stream buffers allow (--memory, or a smaller "
                                                        "streamBufferFrames, allows more)"
                                                      : "an instrument may have")
                      << "\n";
    }
    if (s.storedVoiceCount > limit)
        return fail(juce::String(s.storedVoiceCount) + " voices with stream buffers of " +
                    juce::String(s.storedStreamBufferFrames) + " frames are more than an instrument may hold (at " +
                    "most " + juce::String(limit) + " voices with these buffers)");

    if (const auto faced = applyFace(instrument, face); faced.failed())
        return fail(faced.getErrorMessage());

    TInstrumentWriter::Options writeOptions;
    writeOptions.embedSamples = embed;
    const auto written = TInstrumentWriter::write(instrument, outFile, writeOptions);
    const int groupCount = instrument.groupCount();
    instrument.clear();
    dropConversions();
    if (written.failed())
    {
        std::cerr << "tsp: " << written.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << "Packed " << imported.regions << " region(s) into " << groupCount
              << " group(s): " << outFile.getFullPathName() << (embed ? " (samples embedded)" : "") << "\n";
    std::cout << "Voices:     " << s.storedVoiceCount << " (" << voicesWhy << "; it can sound " << need << " at once), "
              << (s.storedStreamFromDisk != 0 ? "streamed from disk" : "held in memory") << "\n";
    if (! converted.empty())
    {
        std::cout << "Converted:  " << converted.size() << " sample file(s) the player does not read"
                  << (embed ? ", embedded" : ", written beside the instrument") << "\n";
        for (const auto& c : converted)
            std::cout << "  " << c.source.getFullPathName() << ": " << c.description
                      << (embed ? std::string() : ", " + c.converted.getFullPathName().toStdString()) << "\n";
    }
    return 0;
}

int infoCommand(const juce::StringArray& args)
{
    if (args.size() != 1)
    {
        std::cerr << "usage: tsp info FILE.tse\n";
        return 2;
    }
    const auto file = argFile(args[0]);
    const std::string path = file.getFullPathName().toStdString();

    // The fixed start of the file, read directly.
    juce::FileInputStream head(file);
    if (! head.openedOk())
    {
        std::cout << "Verdict: broken: the file cannot be opened\n";
        return 1;
    }
    char magic[4] = {};
    const bool isInstrument = head.read(magic, 4) == 4 && std::string(magic, 4) == "TSE ";
    const int version = head.readInt();
    const int embedded = head.readByte();

    TInstrumentModel instrument;
    CommandLineDelegate delegate;
    instrument.setDelegate(&delegate);
    const bool loaded = instrument.loadFromFile(path);
    instrument.setDelegate(nullptr);

    // The fields of a file that is not an instrument mean nothing: only the verdict.
    const auto& s = instrument.settings;
    if (isInstrument)
        std::cout << "File:       " << path << "\n"
                  << "Magic:      " << std::string(magic, 4) << "   version " << version << "   samples "
                  << (embedded != 0 ? "embedded" : "in WAV files") << "\n";
    if (loaded)
    {
        std::cout << "Name:       " << instrument.name << "\n"
                  << "Vendor:     " << instrument.vendor << "\n"
                  << "Colour:     " << hex(s.accentColour) << "\n"
                  << "Info:       " << instrument.infoText << "\n"
                  << "Layout:     " << instrument.layoutXml.size() << " bytes; background image "
                  << instrument.backgroundImage.size() << " bytes; " << instrument.storedTexts.size()
                  << " stored text(s)\n"
                  << "Settings:\n";
        for (const auto& field : settingFields())
            std::cout << "  " << std::left << std::setw(22) << field.name << std::right << formatField(field, &s, true)
                      << "\n";
        if (s.reserved76 != 0.0f)
            std::cout << "  " << std::left << std::setw(22) << "reserved76" << std::right << s.reserved76 << "\n";
        if (const int odd = nonZeroReservedBytes(&s, offsetof(TInstrumentSettings, opaque88), 4) +
                            nonZeroReservedBytes(&s, offsetof(TInstrumentSettings, reserved192), 400))
            std::cout << "  (" << odd << " reserved byte(s) are not zero; they are carried unchanged)\n";
        std::cout << "Groups:     " << instrument.groupCount() << "\n";
        for (int g = 0; g < instrument.groupCount(); ++g)
        {
            const TGroup& group = *instrument.groupAt(g);
            std::cout << "  [" << g << "] \"" << group.name << "\": " << group.zones.size() << " zone(s), switch "
                      << nameOf(switchModes, group.switchMode);
            if (group.switchMode == SwitchMode::note)
                std::cout << " " << group.switchNote;
            std::cout << ", " << nameOf(zoneSelects, group.zoneSelect)
                      << (group.releaseTrigger ? ", release trigger" : "") << ", output " << group.output + 1
                      << (instrument.isGroupActive(&group) ? ", active" : "") << "\n";
            printFields(groupFields(), &group.block(), sizeof(TGroupBlock));
            for (size_t zi = 0; zi < group.zones.size(); ++zi)
            {
                const auto& z = group.zones[zi];
                std::cout << "      zone " << zi << ": " << (z->sound() ? z->sound()->path() : std::string()) << "\n";
                printFields(zoneFields(), &z->block(), sizeof(TZoneBlock));
            }
        }
    }

    if (! loaded)
    {
        std::cout << "Verdict: broken: " << instrument.lastLoadError() << "\n";
        return 1;
    }
    juce::StringArray notes;
    const auto problems = layoutProblems(instrument, &notes);
    for (const auto& note : notes)
        std::cout << "Layout note: " << note << "\n";
    for (const auto& problem : problems)
        std::cout << "Layout problem: " << problem << "\n";
    const auto& refused = instrument.refusedSamples();
    if (! refused.empty())
    {
        std::cout << "Refused:    " << refused.size() << " sample file(s)\n";
        for (const auto& r : refused)
            std::cout << "  " << r.path << ": " << r.reason << "\n";
        std::cout << "Verdict: broken: " << refused.size() << " sample file(s) refused, the first "
                  << refused.front().path << ": " << refused.front().reason << "\n";
        return 1;
    }
    if (! problems.isEmpty())
        std::cout << "Verdict: valid, but its panel has " << problems.size() << " layout problem(s)\n";
    else
        std::cout << "Verdict: valid\n";
    return 0;
}

int renderCommand(const juce::StringArray& args)
{
    const char* renderUsage =
        "usage: tsp render IN.tse OUT.wav --midi FILE.mid [--seconds S] [--rate HZ] [--bits 16|24|32f]\n";
    juce::String input, output;
    juce::File midi;
    double seconds = -1.0;
    double rate = 44100.0;
    int bits = 32;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--midi" && i + 1 < args.size())
            midi = argFile(args[++i]);
        else if (a == "--seconds" && i + 1 < args.size())
            seconds = args[++i].getDoubleValue();
        else if (a == "--rate" && i + 1 < args.size())
            rate = args[++i].getDoubleValue();
        else if (a == "--bits" && i + 1 < args.size())
        {
            const auto text = args[++i];
            if (text != "16" && text != "24" && text != "32f")
            {
                std::cerr << "tsp: --bits takes 16, 24 or 32f (32-bit float, the default)\n";
                return 2;
            }
            bits = text.getIntValue();
        }
        else if (input.isEmpty() && ! a.startsWith("--"))
            input = a;
        else if (output.isEmpty() && ! a.startsWith("--"))
            output = a;
        else
            input = output = {};
    }
    if (input.isEmpty() || output.isEmpty() || midi == juce::File() || rate < 8000.0 || rate > 384000.0 ||
        seconds > 3600.0)
    {
        std::cerr << renderUsage;
        return 2;
    }

    juce::FileInputStream midiStream(midi);
    juce::MidiFile midiFile;
    if (! midiStream.openedOk() || ! midiFile.readFrom(midiStream))
    {
        std::cerr << "tsp: cannot read MIDI file " << midi.getFullPathName() << "\n";
        return 1;
    }
    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence sequence;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        sequence.addSequence(*midiFile.getTrack(t), 0.0);
    if (seconds < 0.0)
        seconds = sequence.getEndTime() + 2.0;

    TInstrument instrument;
    CommandLineDelegate delegate;
    instrument.setDelegate(&delegate);
    if (! instrument.loadFromFile(argFile(input).getFullPathName().toStdString()))
    {
        std::cerr << "tsp: Unable to load this instrument: " << instrument.lastLoadError() << "\n";
        return 1;
    }
    for (const auto& r : instrument.refusedSamples())
        std::cerr << "warning: " << input << ": sample " << r.path << ": " << r.reason << "\n";
    const bool anyZone = std::any_of(instrument.groups.begin(), instrument.groups.end(),
                                     [](const auto& g) { return ! g->zones.empty(); });
    if (! anyZone)
    {
        std::cerr << "tsp: nothing can sound: "
                  << (instrument.refusedSamples().empty() ? "the instrument has no zones"
                                                          : "none of its samples could be read")
                  << "\n";
        return 1;
    }
    instrument.setSampleRate(static_cast<float>(rate));
    // Far faster than real time: streaming voices wait for their fills.
    instrument.setRenderingOffline(true);

    // The file is written block by block as the render goes: an hour of music
    // needs no more memory than a minute.
    const auto outFile = argFile(output);
    outFile.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream>(outFile);
        if (stream->openedOk())
            writer.reset(juce::WavAudioFormat().createWriterFor(stream.get(), rate, 2, bits, {}, 0));
        if (writer != nullptr)
            stream.release();
    }
    if (writer == nullptr)
    {
        outFile.deleteFile();
        std::cerr << "tsp: cannot write " << outFile.getFullPathName() << "\n";
        return 1;
    }

    constexpr int block = 512;
    juce::AudioBuffer<float> buffer(32, block);
    juce::AudioBuffer<float> mix(2, block);
    int next = 0;
    float peak = 0.0f;
    int64_t clipped = 0;
    const auto total = static_cast<int64_t>(seconds * rate);
    for (int64_t done = 0; done < total; done += block)
    {
        const int n = static_cast<int>(std::min<int64_t>(block, total - done));
        // An event's frame is its time at the rate, to the nearest frame: the
        // time comes through the tempo map in inexact steps, and rounding down
        // would play an event meant for frame f at f - 1.
        while (next < sequence.getNumEvents() &&
               std::llround(sequence.getEventPointer(next)->message.getTimeStamp() * rate) < done + n)
        {
            const auto& m = sequence.getEventPointer(next++)->message;
            if (m.getRawDataSize() <= 3 && ! m.isMetaEvent())
            {
                const auto* d = m.getRawData();
                const int offset = static_cast<int>(
                    std::clamp<int64_t>(std::llround(m.getTimeStamp() * rate) - done, 0, n - 1));
                instrument.queueMidiEvent(d[0] & 0xF0, d[0] & 0x0F, m.getRawDataSize() > 1 ? d[1] : 0,
                                          m.getRawDataSize() > 2 ? d[2] : 0, offset);
            }
        }
        instrument.render(buffer.getArrayOfWritePointers(), 32, n);
        // Every output pair goes into the stereo file.
        mix.clear();
        for (int pair = 0; pair < 16; ++pair)
            for (int ch = 0; ch < 2; ++ch)
                mix.addFrom(ch, 0, buffer, 2 * pair + ch, 0, n);
        peak = std::max(peak, mix.getMagnitude(0, n));
        if (bits != 32)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* p = mix.getReadPointer(ch);
                clipped += std::count_if(p, p + n, [](float v) { return ! (std::fabs(v) <= 1.0f); });
            }
        if (! writer->writeFromAudioSampleBuffer(mix, 0, n))
        {
            writer.reset();
            outFile.deleteFile();
            std::cerr << "tsp: cannot write " << outFile.getFullPathName() << "\n";
            return 1;
        }
    }
    writer.reset();

    std::cout << "Rendered " << seconds << " s of " << midi.getFileName() << " through \"" << instrument.name
              << "\" to " << outFile.getFullPathName() << " ("
              << (bits == 32 ? std::string("32-bit float") : std::to_string(bits) + "-bit") << ", peak "
              << juce::Decibels::gainToDecibels(peak, -200.0f) << " dBFS)\n";
    if (clipped > 0)
        std::cerr << "warning: " << clipped << " sample value(s) beyond full scale were clipped at " << bits
                  << " bits (--bits 32f keeps them)\n";
    std::cout << "Voices:    peak " << instrument.peakVoiceCount() << " of " << instrument.voicePool().size()
              << " sounding at once, " << instrument.stolenVoiceCount() << " voices stolen\n";
    if (instrument.stolenVoiceCount() > 0)
        std::cerr << "warning: " << instrument.stolenVoiceCount()
                  << " voices stolen: notes cut short for want of voices (tsp pack --voices sets more)\n";
    std::cout << "Streaming: " << instrument.fillWaitCount() << " wait(s) for the worker, "
              << instrument.lateFillCount() << " late fill(s)\n";
    // A fill that came too late even for an offline render left silence in the
    // music: that is no render of it.
    if (instrument.lateFillCount() > 0)
    {
        outFile.deleteFile();
        std::cerr << "tsp: " << instrument.lateFillCount()
                  << " streamed buffer(s) were not read from disk in time and would play as silence; "
                  << outFile.getFullPathName() << " was not written\n";
        return 1;
    }
    return 0;
}

int panelCommand(const juce::StringArray& args)
{
    const char* usageText = "usage: tsp panel FILE.tse OUT.png [--scale S] [--level DB]\n";
    juce::String input, output;
    PanelPictureOptions options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--scale" && i + 1 < args.size())
        {
            const auto text = args[++i];
            options.scale = text.getFloatValue();
            if (! text.containsOnly("0123456789.") || options.scale < 1.0f || options.scale > 4.0f)
            {
                std::cerr << "tsp: --scale takes a number from 1 to 4\n";
                return 2;
            }
        }
        else if (a == "--level" && i + 1 < args.size())
        {
            const auto text = args[++i];
            options.meterLevelDb = text.getFloatValue();
            if (! text.containsOnly("-0123456789.") || options.meterLevelDb < -100.0f || options.meterLevelDb > 20.0f)
            {
                std::cerr << "tsp: --level takes a level in dB from -100 to 20\n";
                return 2;
            }
        }
        else if (input.isEmpty() && ! a.startsWith("--"))
            input = a;
        else if (output.isEmpty() && ! a.startsWith("--"))
            output = a;
        else
            input = output = {};
    }
    if (input.isEmpty() || output.isEmpty())
    {
        std::cerr << usageText;
        return 2;
    }

    TInstrument instrument;
    CommandLineDelegate delegate;
    instrument.setDelegate(&delegate);
    const bool loaded = instrument.loadFromFile(argFile(input).getFullPathName().toStdString());
    instrument.setDelegate(nullptr);
    if (! loaded)
    {
        std::cerr << "tsp: Unable to load this instrument: " << instrument.lastLoadError() << "\n";
        return 1;
    }

    juce::StringArray alerts;
    const auto picture = drawPanelPicture(instrument, options, &alerts);
    const auto outFile = argFile(output);
    outFile.deleteFile();
    juce::FileOutputStream out(outFile);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream(picture, out))
    {
        std::cerr << "tsp: cannot write " << outFile.getFullPathName() << "\n";
        return 1;
    }
    out.flush();
    std::cout << "Drew the panel of \"" << instrument.name << "\" (" << picture.getWidth() << " x "
              << picture.getHeight() << ") to " << outFile.getFullPathName() << "\n";
    for (const auto& alert : alerts)
        std::cerr << "tsp: the layout: " << alert << "\n";
    return alerts.isEmpty() ? 0 : 1;
}
