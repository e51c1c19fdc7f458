#include "InstrumentCommands.h"

#include "LayoutPacking.h"
#include "SfzImport.h"
#include "gui/PanelPicture.h"
#include "instrument/Modes.h"
#include "instrument/TInstrument.h"
#include "instrument/TInstrumentWriter.h"
#include "instrument/TSoundFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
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

const char* const playModes[] = { "normal", "one-shot", "loop" };
const char* const switchModes[] = { "always", "channel", "note", "controller", "program", "manual" };
const char* const zoneSelects[] = { "stack", "round robin", "random robin", "total random" };

template <size_t N>
const char* nameOf(const char* const (&names)[N], int value)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "?";
}
}   // namespace

int packCommand(const juce::StringArray& args)
{
    const char* packUsage = "usage: tsp pack INPUT.sfz OUT.tse [--embed] [--float] [--name N] [--vendor V]\n"
                            "                [--layout FILE.xml] [--background FILE.png] [--accent AARRGGBB]\n";
    juce::String input, output;
    SfzImportOptions options;
    FaceOptions face;
    bool embed = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--embed")
            embed = true;
        else if (a == "--float")
            options.floatSamples = true;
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
        std::cerr << "usage: tsp pack INPUT.sfz OUT.tse [--embed] [--float] [--name N] [--vendor V]\n";
        return 2;
    }

    TInstrument instrument;
    const auto imported = importSfz(argFile(input), options, instrument);
    for (const auto& w : imported.warnings)
        std::cerr << "warning: " << input << ": " << w << "\n";
    if (imported.result.failed())
    {
        std::cerr << "tsp: " << imported.result.getErrorMessage() << "\n";
        return 1;
    }

    if (const auto faced = applyFace(instrument, face); faced.failed())
    {
        std::cerr << "tsp: " << faced.getErrorMessage() << "\n";
        return 1;
    }

    TInstrumentWriter::Options writeOptions;
    writeOptions.embedSamples = embed;
    const auto written = TInstrumentWriter::write(instrument, argFile(output), writeOptions);
    if (written.failed())
    {
        std::cerr << "tsp: " << written.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << "Packed " << imported.regions << " region(s) into " << instrument.groupCount()
              << " group(s): " << argFile(output).getFullPathName() << (embed ? " (samples embedded)" : "") << "\n";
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

    TInstrument instrument;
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
                  << "Voices:     " << s.voiceCount << (s.streamFromDisk ? ", streamed from disk" : ", held in memory")
                  << " as " << (s.sample16Bit ? "16-bit" : "float") << ", stream buffers of " << s.streamBufferFrames
                  << " frames\n"
                  << "Playing:    mode " << s.voiceMode << ", glide " << s.glideTime << " ms, gain " << s.gainDb
                  << " dB, pan " << s.pan << ", interpolation " << s.interpolation << ", velocity curve "
                  << s.velocityCurve << "\n"
                  << "Groups:     " << instrument.groupCount() << "\n";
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
            std::cout << "      keys    vel     root mode      start      end        loop             gain   sample\n";
            for (const auto& z : group.zones)
            {
                std::ostringstream keys, vel, loop;
                keys << z->keyLow << "-" << z->keyHigh;
                vel << z->velocityLow << "-" << z->velocityHigh;
                loop << z->loopStartFrame << "-" << z->loopEndFrame;
                std::cout << "      " << std::left << std::setw(8) << keys.str() << std::setw(8) << vel.str()
                          << std::setw(5) << z->rootKey << std::setw(10) << nameOf(playModes, z->playMode)
                          << std::setw(11) << z->startFrame << std::setw(11) << z->endFrame << std::setw(17)
                          << loop.str() << std::setw(7) << z->gainDb
                          << (z->sound() ? z->sound()->path() : std::string()) << std::right << "\n";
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
    juce::String input, output;
    juce::File midi;
    double seconds = -1.0;
    double rate = 44100.0;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--midi" && i + 1 < args.size())
            midi = argFile(args[++i]);
        else if (a == "--seconds" && i + 1 < args.size())
            seconds = args[++i].getDoubleValue();
        else if (a == "--rate" && i + 1 < args.size())
            rate = args[++i].getDoubleValue();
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
        std::cerr << "usage: tsp render IN.tse OUT.wav --midi FILE.mid [--seconds S] [--rate HZ]\n";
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

    constexpr int block = 512;
    juce::AudioBuffer<float> buffer(32, block);
    juce::AudioBuffer<float> mix(2, static_cast<int>(seconds * rate) + block);
    mix.clear();
    int next = 0;
    const auto total = static_cast<int>(seconds * rate);
    for (int done = 0; done < total; done += block)
    {
        const int n = std::min(block, total - done);
        const double end = (done + n) / rate;
        while (next < sequence.getNumEvents() && sequence.getEventPointer(next)->message.getTimeStamp() < end)
        {
            const auto& m = sequence.getEventPointer(next++)->message;
            if (m.getRawDataSize() <= 3 && ! m.isMetaEvent())
            {
                const auto* d = m.getRawData();
                const int offset = std::clamp(static_cast<int>((m.getTimeStamp() * rate) - done), 0, n - 1);
                instrument.queueMidiEvent(d[0] & 0xF0, d[0] & 0x0F, m.getRawDataSize() > 1 ? d[1] : 0,
                                          m.getRawDataSize() > 2 ? d[2] : 0, offset);
            }
        }
        instrument.render(buffer.getArrayOfWritePointers(), 32, n);
        // Every output pair goes into the stereo file.
        for (int pair = 0; pair < 16; ++pair)
            for (int ch = 0; ch < 2; ++ch)
                mix.addFrom(ch, done, buffer, 2 * pair + ch, 0, n);
    }

    const auto outFile = argFile(output);
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(outFile), rate, 2, 16, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer(mix, 0, total))
    {
        std::cerr << "tsp: cannot write " << outFile.getFullPathName() << "\n";
        return 1;
    }
    const float peak = mix.getMagnitude(0, total);
    std::cout << "Rendered " << seconds << " s of " << midi.getFileName() << " through \"" << instrument.name
              << "\" to " << outFile.getFullPathName() << " (peak " << juce::Decibels::gainToDecibels(peak)
              << " dBFS)\n";
    std::cout << "Streaming: " << instrument.fillWaitCount() << " wait(s) for the worker, "
              << instrument.lateFillCount() << " late fill(s)\n";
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
