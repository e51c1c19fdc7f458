#include "InstrumentCommands.h"

#include "HydrogenImport.h"
#include "InstrumentFields.h"
#include "CommandLine.h"
#include "LayoutPacking.h"
#include "CommandFiles.h"
#include "SfzImport.h"
#include "VoiceEstimate.h"
#include "gui/PanelPicture.h"
#include "instrument/AtomicFile.h"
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
const char* const unknownVendor = "Unknown";

int failWith(const juce::String& message)
{
    std::cerr << "tsp: " << message << "\n";
    return 1;
}

int failWith(const juce::Result& result)
{
    return failWith(result.getErrorMessage());
}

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
    constexpr int32_t packedStreamBufferFrames = 8192;
    const auto& command = *findCommand("pack");
    ParsedArguments parsed;
    if (const auto stop = readArguments(command, args, parsed))
        return *stop;
    if (parsed.words.size() != 2)
        return argumentError(command, parsed.words.size() < 2 ? "it needs an SFZ file and an instrument file to write"
                                                              : "unexpected \"" + parsed.words[2] + "\"");
    const auto input = parsed.words[0], output = parsed.words[1];
    SfzImportOptions options;
    FaceOptions face;
    bool embed = false, memory = false;
    int voices = 0;
    int interpolationChoice = -1;
    juce::StringArray assignments;
    for (const auto& [a, value] : parsed.options)
    {
        juce::Result r = juce::Result::ok();
        if (a == "--embed")
            embed = true;
        else if (a == "--float")
            options.floatSamples = true;
        else if (a == "--memory")
            memory = true;
        else if (a == "--skip-missing")
            options.skipMissing = true;
        else if (a == "--verbose")
            options.verbose = true;
        else if (a == "--voices")
            r = parseWholeNumber(a, value, 1, 1024, voices);
        else if (a == "--interpolation")
        {
            // The names `--set interpolation=` takes, in the setting's order.
            const auto& names = findField(settingFields(), "interpolation")->choices;
            interpolationChoice = -1;
            for (size_t k = 0; k < names.size(); ++k)
                if (value == names[k])
                    interpolationChoice = static_cast<int>(k);
            if (interpolationChoice < 0)
            {
                juce::StringArray listed(names.data(), static_cast<int>(names.size()));
                const auto last = listed[listed.size() - 1];
                listed.remove(listed.size() - 1);
                r = juce::Result::fail("--interpolation takes " + listed.joinIntoString(", ") + " or " + last + "; \"" +
                                       value + "\" is none");
            }
        }
        else if (a == "--set")
            assignments.add(value);
        else if (a == "--name")
            options.name = value.toStdString();
        else if (a == "--vendor")
            options.vendor = value.toStdString();
        else if (a == "--layout")
            face.layout = argFile(value);
        else if (a == "--background")
            face.background = argFile(value);
        else if (a == "--accent")
        {
            face.accentColour = parseColour(value);
            if (! face.accentColour)
                r = juce::Result::fail("--accent takes a colour as AARRGGBB or RRGGBB hexadecimal; \"" + value +
                                       "\" is none");
        }
        if (r.failed())
            return argumentError(command, r.getErrorMessage());
    }

    // The model's own default vendor is the demo's: an instrument of the user's
    // must not pass for one of the demo's maker.
    if (! parsed.has("--vendor"))
        options.vendor = unknownVendor;
    const auto inFile = argFile(input);
    if (const auto r = checkInput(inFile, "an SFZ file"); r.failed())
        return failWith(r);
    if (startsWithMagic(inFile, "TSE "))
        return failWith(
            inFile.getFullPathName() +
            " is an instrument file, not an SFZ file (tsp pack INPUT.sfz OUT.tse: " + "the SFZ file comes first)");
    juce::Array<juce::File> inputs { inFile, face.layout, face.background };
    if (const auto r = checkOutputTarget(argFile(output), inputs, instrumentOutput, parsed.has("--force")); r.failed())
        return failWith(r);

    // Samples the player cannot read are converted beside the instrument; with
    // --embed only for as long as the pack takes.
    const auto outFile = argFile(output);
    options.convertedFolder = outFile.getParentDirectory().getChildFile(outFile.getFileNameWithoutExtension() +
                                                                        " samples");
    // What was there before stays: an instrument packed earlier under this name
    // may play from it.
    const bool folderWasThere = options.convertedFolder.isDirectory();
    std::set<juce::File> filesThere;
    for (const auto& f : options.convertedFolder.findChildFiles(juce::File::findFiles, false))
        filesThere.insert(f);
    std::vector<ConvertedSample> converted;
    const auto dropConversions = [&](bool failed) {
        if (! embed && ! failed)
            return;
        for (const auto& c : converted)
            if (filesThere.count(c.converted) == 0)
                c.converted.deleteFile();
        if (! folderWasThere)
            options.convertedFolder.deleteRecursively();
    };

    TInstrumentModel instrument;
    // A Hydrogen drum kit is its drumkit.xml; anything else is read as SFZ.
    const auto imported = inFile.hasFileExtension("xml") ? importHydrogenKit(inFile, options, instrument)
                                                         : importSfz(inFile, options, instrument);
    converted = imported.converted;
    for (const auto& w : imported.warnings)
        std::cerr << "warning: " << input << ": " << w << "\n";
    const auto fail = [&](const juce::String& message) {
        std::cerr << "tsp: " << message << "\n";
        instrument.clear();   // lets go of the converted files before they go
        dropConversions(true);
        return 1;
    };
    if (imported.result.failed())
        return fail(imported.result.getErrorMessage());

    auto& s = instrument.settings;
    // Stream buffers, and so each zone's head, of 8192 frames (186 ms at
    // 44.1 kHz) rather than a new instrument's second: measured in real time
    // from a cold page cache with notes in bursts of 64 (build/bench/
    // bench_realtime), the longest fill wait was 57-144 ms, with no late fill up
    // to 512 voices, at a fifth of the memory per voice and per zone.
    s.streamBufferFrames = s.storedStreamBufferFrames = packedStreamBufferFrames;
    if (memory)
        s.streamFromDisk = s.storedStreamFromDisk = 0;
    if (interpolationChoice >= 0)
        s.interpolation = interpolationChoice;
    bool voicesSet = voices > 0, widthSet = false;
    for (const auto& assignment : assignments)
    {
        if (const auto r = applyAssignment(instrument, assignment); r.failed())
            return fail("--set " + r.getErrorMessage());
        const auto name = assignment.upToFirstOccurrenceOf("=", false, false).trim();
        voicesSet |= name == "voiceCount";
        widthSet |= name == "sample16Bit";
    }

    // Groups that play whatever comes first (switch mode "always") are active
    // from the start in the file too, so that the keyboard shows their keys as
    // playable before the first note; the engine would make them active at
    // that note anyway.
    for (const auto& g : instrument.groups)
        if (g->switchMode == SwitchMode::always && g->disabled == 0)
            g->active = 1;

    // Samples wider than 16 bits keep their precision (held as floats) unless
    // the user chose the width.
    int wideFiles = 0, sampleFiles = 0;
    {
        std::set<std::string> seen;
        for (const auto& g : instrument.groups)
            for (const auto& z : g->zones)
                if (const auto* sound = z->sound(); sound != nullptr && seen.insert(sound->path()).second)
                {
                    ++sampleFiles;
                    wideFiles += sound->bytesPerSample() > 2 ? 1 : 0;
                }
    }
    std::string widthWhy;
    if (options.floatSamples)
        widthWhy = "as floats (--float)";
    else if (widthSet)
        widthWhy = s.storedSample16Bit != 0 ? "as 16-bit (--set)" : "as floats (--set)";
    else if (wideFiles > 0)
    {
        s.sample16Bit = s.storedSample16Bit = 0;
        widthWhy = "as floats: " + std::to_string(wideFiles) + " of " + std::to_string(sampleFiles) +
                   " sample file(s) are wider than 16 bits, and 16-bit would drop their low bits (--set "
                   "sample16Bit=on holds them in half the memory)";
    }
    else
        widthWhy = "as 16-bit: every sample file is 16-bit or narrower";

    // The voice count: asked for, else the SFZ's polyphony, else enough for
    // every zone the instrument can sound at once (at least the 32 of a new
    // instrument); never more than the reader takes.
    const int limit = mostVoices(s);
    const auto estimate = estimateVoices(instrument);
    const int need = estimate.voices;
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
        voicesWhy = need <= 32                             ? "the default"
                    : estimate.ringing > estimate.heldKeys ? "enough for the notes that ring on after note-off"
                                                           : "enough for every zone it can sound at once";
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
    if (face.layout != juce::File() || face.background != juce::File())
    {
        // What the panel will skip or draw otherwise than meant, said now, by
        // the line of the author's file.
        std::string authorsText;
        if (face.layout != juce::File())
            authorsText = face.layout.loadFileAsString().toStdString();
        const auto problems = layoutProblems(instrument, nullptr, face.layout != juce::File() ? &authorsText : nullptr);
        const auto source = face.layout != juce::File() ? face.layout.getFileName() : face.background.getFileName();
        const bool strict = parsed.has("--strict");
        for (const auto& problem : problems)
            std::cerr << (strict ? "tsp: " : "warning: ") << source << ": " << problem << "\n";
        if (strict && ! problems.isEmpty())
            return fail(juce::String(problems.size()) + " layout problem(s), refused with --strict");
    }

    TInstrumentWriter::Options writeOptions;
    writeOptions.embedSamples = embed;
    const auto written = TInstrumentWriter::write(instrument, outFile, writeOptions);
    const int groupCount = instrument.groupCount();
    if (written.failed())
        return fail(written.getErrorMessage());
    instrument.clear();
    dropConversions(false);
    std::cout << "Packed " << imported.regions << " region(s) into " << groupCount
              << " group(s): " << outFile.getFullPathName() << (embed ? " (samples embedded)" : "") << "\n";
    std::cout << "Opcodes:    " << imported.opcodesMapped << " mapped, " << imported.opcodesApproximated
              << " approximated, " << imported.opcodesIgnored << " ignored (of those the file uses)\n";
    if (! parsed.has("--vendor"))
        std::cout << "Vendor:     " << unknownVendor << " (--vendor names the maker)\n";
    std::cout << "Voices:     " << s.storedVoiceCount << " (" << voicesWhy << "; every key held sounds "
              << estimate.heldKeys << " at once";
    if (estimate.ringSecondsPerNote > 0.0)
        std::cout << ", and notes that ring on after note-off keep " << estimate.ringing << " sounding at "
                  << realisticNotesPerSecond << " notes a second (up to " << std::fixed << std::setprecision(1)
                  << estimate.ringSecondsPerNote << std::defaultfloat << std::setprecision(6) << " s each)";
    std::cout << "), " << (s.storedStreamFromDisk != 0 ? "streamed from disk" : "held in memory") << "\n";
    std::cout << "Samples:    held " << widthWhy << "\n";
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
    const auto& command = *findCommand("info");
    ParsedArguments parsed;
    if (const auto stop = readArguments(command, args, parsed))
        return *stop;
    if (parsed.words.size() != 1)
        return argumentError(command,
                             parsed.words.isEmpty() ? "it needs an instrument file" : "it takes one instrument file");
    const auto file = argFile(parsed.words[0]);
    const std::string path = file.getFullPathName().toStdString();
    if (const auto r = checkInput(file, "an instrument file"); r.failed())
    {
        std::cout << "Verdict: broken: " << r.getErrorMessage() << "\n";
        return failWith(r);
    }

    // The fixed start of the file, read directly.
    juce::FileInputStream head(file);
    if (! head.openedOk())
    {
        std::cout << "Verdict: broken: " << path << " cannot be opened\n";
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
        std::cout << "Groups:     " << instrument.groupCount() << " (numbered from 1; " << keyNameConvention << ")\n";
        for (int g = 0; g < instrument.groupCount(); ++g)
        {
            const TGroup& group = *instrument.groupAt(g);
            std::cout << "  [" << g + 1 << "] \"" << group.name << "\": " << group.zones.size() << " zone(s), switch "
                      << nameOf(switchModes, group.switchMode);
            if (group.switchMode == SwitchMode::note)
                std::cout << " " << group.switchNote << " (" << keyName(group.switchNote) << ")";
            std::cout << ", " << nameOf(zoneSelects, group.zoneSelect)
                      << (group.releaseTrigger ? ", release trigger" : "") << ", output " << group.output + 1
                      << (instrument.isGroupActive(&group) ? ", active" : "") << "\n";
            printFields(groupFields(), &group.block(), sizeof(TGroupBlock));
            for (size_t zi = 0; zi < group.zones.size(); ++zi)
            {
                const auto& z = group.zones[zi];
                std::cout << "      zone " << zi + 1 << ": " << (z->sound() ? z->sound()->path() : std::string())
                          << "\n";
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
    const auto& command = *findCommand("render");
    ParsedArguments parsed;
    if (const auto stop = readArguments(command, args, parsed))
        return *stop;
    if (parsed.words.size() != 2)
        return argumentError(command, parsed.words.size() < 2 ? "it needs an instrument file and a WAV file to write"
                                                              : "unexpected \"" + parsed.words[2] + "\"");
    if (! parsed.has("--midi"))
        return argumentError(command, "--midi FILE.mid is needed: the music to play");
    const auto input = parsed.words[0], output = parsed.words[1];
    juce::File midi;
    double seconds = -1.0;
    double rate = 44100.0;
    int bits = 32;
    for (const auto& [a, value] : parsed.options)
    {
        juce::Result r = juce::Result::ok();
        if (a == "--midi")
            midi = argFile(value);
        else if (a == "--seconds")
            r = parseNumber(a, value, 0.0, 3600.0, seconds);
        else if (a == "--rate")
            r = parseNumber(a, value, 8000.0, 384000.0, rate);
        else if (a == "--bits")
        {
            if (value != "16" && value != "24" && value != "32f")
                r = juce::Result::fail("--bits takes 16, 24 or 32f (32-bit float, the default); \"" + value +
                                       "\" is none");
            bits = value.getIntValue();
        }
        if (r.failed())
            return argumentError(command, r.getErrorMessage());
    }
    const auto inFile = argFile(input), outFile = argFile(output);
    for (const auto& [file, what] : { std::pair { inFile, "an instrument file" }, std::pair { midi, "a MIDI file" } })
        if (const auto r = checkInput(file, what); r.failed())
            return failWith(r);
    if (const auto r = checkOutputTarget(outFile, { inFile, midi }, wavOutput, parsed.has("--force")); r.failed())
        return failWith(r);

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
    if (! instrument.loadFromFile(inFile.getFullPathName().toStdString()))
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
    AtomicFile out(outFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = out.createStream();
        writer.reset(juce::WavAudioFormat().createWriterFor(stream.get(), rate, 2, bits, {}, 0));
        if (writer != nullptr)
            stream.release();   // the writer owns it now
    }
    if (writer == nullptr || out.status().failed())
    {
        std::cerr << "tsp: "
                  << (out.status().failed() ? out.status().getErrorMessage()
                                            : "cannot write " + outFile.getFullPathName())
                  << "\n";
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
            break;
    }
    writer.reset();   // writes the header's sizes
    // A fill that came too late even for an offline render left a hole of
    // silence in the music: that is no render of it. Whatever the target held
    // stays as it was (the unfinished file goes with `out`).
    if (const auto holes = instrument.offlineHoleCount(); holes > 0)
    {
        std::cout << "Streaming: " << instrument.fillWaitCount() << " wait(s) for the worker, " << holes
                  << " hole(s)\n";
        std::cerr << "tsp: " << holes
                  << " hole(s) of silence: streamed buffer(s) were not read from disk in time, even after "
                     "waiting "
                  << TInstrument::defaultOfflineBlockWaitMs << " ms a block; " << outFile.getFullPathName()
                  << " was not written\n";
        return 1;
    }
    if (const auto committed = out.commit(); committed.failed())
    {
        std::cerr << "tsp: " << committed.getErrorMessage() << "\n";
        return 1;
    }

    std::cout << "Rendered " << seconds << " s of " << midi.getFileName() << " through \"" << instrument.name
              << "\" to " << outFile.getFullPathName() << " ("
              << (bits == 32 ? std::string("32-bit float") : std::to_string(bits) + "-bit") << ", peak "
              << juce::Decibels::gainToDecibels(peak, -200.0f) << " dBFS)\n";
    if (const auto cut = instrument.clippedSampleCount(); cut > 0)
    {
        // The clamp sits in the instrument, before the file: a float file cannot
        // bring back what it cut.
        const float overDb = juce::Decibels::gainToDecibels(instrument.largestClippedMagnitude());
        const float gain = std::floor((instrument.settings.gainDb - overDb) * 2.0f) / 2.0f;
        std::cerr << "warning: the instrument's output clamp (clipOutput) cut " << cut
                  << " sample value(s) to full scale; they reached " << std::fixed << std::setprecision(1) << "+"
                  << overDb << " dBFS. Pack it with --set gainDb=" << gain
                  << " to fit them, or with --set clipOutput=off to let a float render keep them\n"
                  << std::defaultfloat << std::setprecision(6);
    }
    else if (clipped > 0)
        std::cerr << "warning: " << clipped << " sample value(s) beyond full scale were clipped at " << bits
                  << " bits (--bits 32f keeps them)\n";
    std::cout << "Voices:    peak " << instrument.peakVoiceCount() << " of " << instrument.voicePool().size()
              << " sounding at once, " << instrument.stolenVoiceCount() << " voices stolen\n";
    if (instrument.stolenVoiceCount() > 0)
        std::cerr << "warning: " << instrument.stolenVoiceCount()
                  << " voices stolen: notes cut short for want of voices (tsp pack --voices sets more)\n";
    std::cout << "Streaming: " << instrument.fillWaitCount() << " wait(s) for the worker, 0 hole(s)\n";
    return 0;
}

int panelCommand(const juce::StringArray& args)
{
    const auto& command = *findCommand("panel");
    ParsedArguments parsed;
    if (const auto stop = readArguments(command, args, parsed))
        return *stop;
    if (parsed.words.size() != 2)
        return argumentError(command, parsed.words.size() < 2 ? "it needs an instrument file and a picture to write"
                                                              : "unexpected \"" + parsed.words[2] + "\"");
    PanelPictureOptions options;
    for (const auto& [a, value] : parsed.options)
    {
        juce::Result r = juce::Result::ok();
        double number = 0.0;
        if (a == "--scale")
            r = parseNumber(a, value, 1.0, 4.0, number), options.scale = static_cast<float>(number);
        else if (a == "--level")
            r = parseNumber(a, value, -100.0, 20.0, number), options.meterLevelDb = static_cast<float>(number);
        if (r.failed())
            return argumentError(command, r.getErrorMessage());
    }
    const auto inFile = argFile(parsed.words[0]), outFile = argFile(parsed.words[1]);
    if (const auto r = checkInput(inFile, "an instrument file"); r.failed())
        return failWith(r);
    if (const auto r = checkOutputTarget(outFile, { inFile }, pictureOutput, parsed.has("--force")); r.failed())
        return failWith(r);

    TInstrument instrument;
    CommandLineDelegate delegate;
    instrument.setDelegate(&delegate);
    const bool loaded = instrument.loadFromFile(inFile.getFullPathName().toStdString());
    instrument.setDelegate(nullptr);
    if (! loaded)
    {
        std::cerr << "tsp: Unable to load this instrument: " << instrument.lastLoadError() << "\n";
        return 1;
    }

    juce::StringArray alerts;
    const auto picture = drawPanelPicture(instrument, options, &alerts);
    if (const auto written = writePicture(outFile, picture); written.failed())
    {
        std::cerr << "tsp: " << written.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << "Drew the panel of \"" << instrument.name << "\" (" << picture.getWidth() << " x "
              << picture.getHeight() << ") to " << outFile.getFullPathName() << "\n";
    for (const auto& problem : layoutProblems(instrument))
        alerts.addIfNotAlreadyThere(problem);
    for (const auto& alert : alerts)
        std::cerr << "tsp: the layout: " << alert << "\n";
    if (! alerts.isEmpty())
        std::cerr << "tsp: the panel was drawn, but its layout has " << alerts.size() << " problem(s)\n";
    return alerts.isEmpty() ? 0 : 1;
}
