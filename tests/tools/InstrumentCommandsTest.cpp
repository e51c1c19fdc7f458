// The instrument commands of tsp as the user meets them: what `info` says about
// a file, and what `render` and `pack` do with samples that cannot be played.
// Instruments are written by our own writer; their samples are then removed or
// replaced on disk.
#include "InstrumentCommands.h"
#include "SfzImport.h"
#include "instrument/TInstrumentWriter.h"
#include "support/MidiFiles.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
template <typename Command>
CommandOutput run(Command command, const juce::StringArray& args)
{
    return runCommand(command, args);
}

class InstrumentCommands : public ::testing::Test
{
protected:
    // An instrument of one group with a zone for each named sample, all good when
    // written; the samples lie beside it.
    // A sample path as the loader resolves it: with "/" between its parts, on Windows too.
    std::string resolvedPath(const juce::String& name) const
    {
        return folder.file(name).getFullPathName().replaceCharacter('\\', '/').toStdString();
    }

    juce::File writeInstrument(const juce::String& name, const juce::StringArray& samples)
    {
        TInstrument src;
        src.newInstrument();
        src.groups.front()->active = 1;
        int key = 60;
        for (const auto& sample : samples)
        {
            const auto wav = writeSineWav(folder.file(sample), 4410, 1, 44100, 100.0);
            auto z = std::make_unique<TZone>();
            z->configure(src.settings);
            EXPECT_TRUE(z->openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
            z->keyLow = z->keyHigh = z->rootKey = key++;
            z->velocityHigh = 127;
            z->clampPositions();
            src.groups.front()->addZone(std::move(z), 44100.0f);
        }
        const auto file = folder.file(name);
        EXPECT_TRUE(TInstrumentWriter::write(src, file, {}).wasOk());
        return file;
    }

    juce::File notes(std::initializer_list<int> keys)
    {
        juce::MidiMessageSequence track;
        for (const int key : keys)
        {
            track.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
            track.addEvent(juce::MidiMessage::noteOff(1, key), 240);
        }
        midi = writeMidiTrack(track);
        return midi;
    }

    void TearDown() override { midi.deleteFile(); }

    TempFolder folder;
    juce::File midi;
};

TEST_F(InstrumentCommands, InfoSaysWhySamplesAreRefused)
{
    const auto file = writeInstrument("kit.tse", { "good.wav", "gone.wav", "aiff.wav", "wide.wav", "float.wav" });
    folder.file("gone.wav").deleteFile();
    ASSERT_TRUE(
        runSox({ "-n", "-t", "aiff", folder.file("aiff.wav").getFullPathName(), "synth", "0.01", "sine", "440" }));
    WavBuilder().fmt(4, 44100, 16).data(WavBuilder::Bytes(80, 0)).write(folder.file("wide.wav"));
    WavBuilder().fmt(1, 44100, 32, 3).data(WavBuilder::Bytes(80, 0)).write(folder.file("float.wav"));

    TInstrument loaded;
    ASSERT_TRUE(loaded.loadFromFile(file.getFullPathName().toStdString()));
    EXPECT_EQ(loaded.groups.front()->zones.size(), 1u);
    const std::pair<const char*, const char*> expected[] = {
        { "gone.wav", "not found" },
        { "aiff.wav", "not a RIFF/WAVE file (an AIFF file)" },
        { "wide.wav", "4 channels; at most 2 are read" },
        { "float.wav", "floating-point samples (format tag 0x0003); only PCM (format tag 0x0001) is read" },
    };
    const auto& refused = loaded.refusedSamples();
    ASSERT_EQ(refused.size(), std::size(expected));
    for (size_t i = 0; i < refused.size(); ++i)
    {
        EXPECT_EQ(refused[i].path, folder.path(expected[i].first));
        EXPECT_EQ(refused[i].reason, expected[i].second);
    }

    const auto info = run(infoCommand, { file.getFullPathName() });
    EXPECT_EQ(info.exitCode, 1);
    for (const auto& [name, reason] : expected)
        EXPECT_NE(info.out.find(folder.path(name) + ": " + reason), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Verdict: broken: 4 sample file(s) refused, the first " + folder.path("gone.wav") +
                            ": not found"),
              std::string::npos)
        << info.out;
}

TEST_F(InstrumentCommands, InfoOnAFileThatIsNoInstrumentGivesTheVerdictOnly)
{
    const auto wav = writeSineWav(folder.file("x.wav"), 100, 1, 44100, 10.0);
    for (const auto& notInstrument : { wav, folder.file("short.tse") })
    {
        if (! notInstrument.existsAsFile())
            notInstrument.replaceWithText("TS");
        const auto info = run(infoCommand, { notInstrument.getFullPathName() });
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.out, "Verdict: broken: not an instrument file (the magic is not \"TSE \")\n");
    }

    // A damaged instrument still shows its header.
    const auto file = writeInstrument("cut.tse", { "a.wav" });
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    file.replaceWithData(bytes.getData(), 20);
    const auto info = run(infoCommand, { file.getFullPathName() });
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("Magic:      TSE "), std::string::npos) << info.out;
}

TEST_F(InstrumentCommands, RenderWarnsOfRefusedSamplesAndFailsWhenNothingCanSound)
{
    const auto file = writeInstrument("two.tse", { "a.wav", "b.wav" });
    folder.file("b.wav").deleteFile();
    const auto out = folder.file("out.wav");
    auto render = run(renderCommand,
                      { file.getFullPathName(), out.getFullPathName(), "--midi", notes({ 60 }).getFullPathName() });
    EXPECT_EQ(render.exitCode, 0) << render.err;
    EXPECT_NE(render.err.find("warning: "), std::string::npos);
    EXPECT_NE(render.err.find("sample " + resolvedPath("b.wav") + ": not found"), std::string::npos) << render.err;
    EXPECT_TRUE(out.existsAsFile());

    folder.file("a.wav").deleteFile();
    out.deleteFile();
    render = run(renderCommand, { file.getFullPathName(), out.getFullPathName(), "--midi", midi.getFullPathName() });
    EXPECT_NE(render.exitCode, 0);
    EXPECT_NE(render.err.find("sample " + resolvedPath("a.wav") + ": not found"), std::string::npos) << render.err;
    EXPECT_NE(render.err.find("nothing can sound"), std::string::npos) << render.err;
    EXPECT_FALSE(out.existsAsFile());
}

TEST_F(InstrumentCommands, ThirtyTwoBitSamplesPackAndSoundWhenHeldAs16Bit)
{
    // sox writes the 32-bit integer PCM sample; told to, the instrument holds
    // 16-bit data, whether it names the file or embeds the sample (by itself it
    // would keep the precision as floats).
    ASSERT_TRUE(runSox({ "-n", "-r", "44100", "-c", "1", "-b", "32", "-e", "signed-integer", "-t", "wavpcm",
                         folder.file("s32.wav").getFullPathName(), "synth", "0.5", "sine", "441", "gain", "-6" }));
    folder.file("s32.sfz").replaceWithText("<region> sample=s32.wav key=60\n");
    for (const bool embed : { false, true })
    {
        const auto packed = folder.file(embed ? "e.tse" : "p.tse");
        juce::StringArray args { folder.file("s32.sfz").getFullPathName(), packed.getFullPathName(), "--set",
                                 "sample16Bit=on" };
        if (embed)
            args.add("--embed");
        const auto pack = run(packCommand, args);
        ASSERT_EQ(pack.exitCode, 0) << pack.err;

        TInstrument loaded;
        ASSERT_TRUE(loaded.loadFromFile(packed.getFullPathName().toStdString()));
        ASSERT_EQ(loaded.groups.front()->zones.size(), 1u);
        const TZone& z = *loaded.groups.front()->zones.front();
        EXPECT_TRUE(z.holdsInt16());
        float peak = 0.0f;
        for (int f = 0; f < z.streamBufferFrames(); ++f)
        {
            float l, r;
            z.frameAt(f, l, r);
            peak = std::max(peak, std::fabs(l));
        }
        EXPECT_NEAR(peak, 0.5f, 0.01f) << (embed ? "embedded" : "WAV file");

        const auto out = folder.file("out.wav");
        const auto render = run(renderCommand, { packed.getFullPathName(), out.getFullPathName(), "--midi",
                                                 notes({ 60 }).getFullPathName(), "--seconds", "0.4" });
        ASSERT_EQ(render.exitCode, 0) << render.err;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(out));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        EXPECT_GT(audio.getMagnitude(0, 0, audio.getNumSamples()), 0.4f) << (embed ? "embedded" : "WAV file");
        midi.deleteFile();
    }
}
}   // namespace
