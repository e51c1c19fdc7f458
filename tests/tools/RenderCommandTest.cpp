// `tsp render` as the user meets it: the sample format of the file it writes,
// what clips at integer widths, and a voice count too small for the music said
// at the end. Instruments are packed by `tsp pack` from WAVs the test writes.
#include "InstrumentCommands.h"
#include "support/MidiFiles.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "instrument/StreamFill.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
class RenderCommand : public ::testing::Test
{
protected:
    void SetUp() override { writeSineWav(folder.file("a.wav"), 44100, 1, 44100, 100.0); }
    void TearDown() override { midi.deleteFile(); }

    void pack(const std::string& sfz, juce::StringArray args)
    {
        folder.file("in.sfz").replaceWithText(sfz);
        args.insert(0, folder.file("in.sfz").getFullPathName());
        args.insert(1, folder.file("in.tse").getFullPathName());
        const auto r = runCommand(packCommand, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Keys held together from the start for half a second.
    juce::File chord(std::initializer_list<int> keys)
    {
        juce::MidiMessageSequence track;
        for (const int key : keys)
        {
            track.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
            track.addEvent(juce::MidiMessage::noteOff(1, key), 480);
        }
        midi.deleteFile();
        midi = writeMidiTrack(track);
        return midi;
    }

    CommandOutput render(juce::StringArray extra)
    {
        juce::StringArray args { folder.file("in.tse").getFullPathName(), folder.file("out.wav").getFullPathName(),
                                 "--midi", midi.getFullPathName() };
        // A second unless the case says how long (the tool takes each option once).
        if (! extra.contains("--seconds"))
            args.addArray(juce::StringArray { "--seconds", "1" });
        args.addArray(extra);
        folder.file("out.wav").deleteFile();
        return runCommand(renderCommand, args);
    }

    TempFolder folder;
    juce::File midi;
};

TEST_F(RenderCommand, WritesTheChosenWidthAndFloatKeepsWhatIntegersClip)
{
    // Four keys at +12 dB with the output clamp off go well beyond full scale.
    pack("<region> sample=a.wav lokey=0 hikey=127 pitch_keycenter=60 volume=12\n", { "--set", "clipOutput=off" });
    chord({ 60, 64, 67, 72 });
    const struct
    {
        juce::StringArray args;
        int bits;
        bool floating;
        bool clipWarning;
    } cases[] = {
        { {}, 32, true, false },
        { { "--bits", "32f" }, 32, true, false },
        { { "--bits", "24" }, 24, false, true },
        { { "--bits", "16" }, 16, false, true },
    };
    for (const auto& c : cases)
    {
        const auto r = render(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(folder.file("out.wav")));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(static_cast<int>(reader->bitsPerSample), c.bits) << c.args.joinIntoString(" ");
        EXPECT_EQ(reader->usesFloatingPointData, c.floating) << c.args.joinIntoString(" ");
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->lengthInSamples, 44100);
        juce::AudioBuffer<float> audio(2, 44100);
        reader->read(&audio, 0, 44100, 0, true, true);
        const float peak = audio.getMagnitude(0, 0, 44100);
        if (c.floating)
            EXPECT_GT(peak, 1.5f) << "a float render must not clip";
        else
            EXPECT_LE(peak, 1.0f);
        EXPECT_EQ(r.err.find("clipped at " + std::to_string(c.bits) + " bits") != std::string::npos, c.clipWarning)
            << r.err;
    }

    const auto bad = render({ "--bits", "8" });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--bits takes 16, 24 or 32f"), std::string::npos) << bad.err;
}

TEST_F(RenderCommand, WhatTheInstrumentsOutputClampCutIsCountedWithTheRemedy)
{
    // Four keys at +12 dB go well beyond full scale; the clamp is on by default.
    // They start after the instrument's gain has settled at its stored value.
    const std::string loud = "<region> sample=a.wav lokey=0 hikey=127 pitch_keycenter=60 volume=12\n";
    juce::MidiMessageSequence track;
    for (const int key : { 60, 64, 67, 72 })
    {
        track.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 240);
        track.addEvent(juce::MidiMessage::noteOff(1, key), 480);
    }
    midi = writeMidiTrack(track);
    const struct
    {
        const char* what;
        juce::StringArray packArgs;
        bool warned;
    } cases[] = {
        { "the clamp on, by default", {}, true },
        { "the clamp off", { "--set", "clipOutput=off" }, false },
        { "the gain the warning suggests", {}, false },
    };
    std::string suggested;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto packArgs = c.packArgs;
        if (! c.warned && c.packArgs.isEmpty())
            packArgs.addArray({ "--set", juce::String(suggested) });
        pack(loud, packArgs);
        const auto r = render({});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto at = r.err.find("the instrument's output clamp (clipOutput) cut ");
        EXPECT_EQ(at != std::string::npos, c.warned) << r.err;
        if (! c.warned)
            continue;
        // The count is the samples beyond full scale, and the remedy names both ways out.
        const auto count = std::stoll(r.err.substr(at + 47));
        EXPECT_GT(count, 1000);
        EXPECT_NE(r.err.find("--set clipOutput=off"), std::string::npos) << r.err;
        const auto gain = r.err.find("--set gainDb=");
        ASSERT_NE(gain, std::string::npos) << r.err;
        suggested = r.err.substr(gain + 6, r.err.find(' ', gain + 6) - gain - 6);
        EXPECT_NE(suggested.find("gainDb=-"), std::string::npos) << suggested;
    }
}

TEST_F(RenderCommand, StolenVoicesAndThePeakAreReported)
{
    const struct
    {
        const char* voices;
        const char* report;
        bool warning;
    } cases[] = {
        { "2", "Voices:    peak 2 of 2 sounding at once, 2 voices stolen", true },
        { "4", "Voices:    peak 4 of 4 sounding at once, 0 voices stolen", false },
        { "8", "Voices:    peak 4 of 8 sounding at once, 0 voices stolen", false },
    };
    chord({ 60, 62, 64, 65 });
    for (const auto& c : cases)
    {
        pack("<region> sample=a.wav lokey=0 hikey=127 pitch_keycenter=60\n", { "--voices", c.voices });
        const auto r = render({});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("voices stolen: notes cut short") != std::string::npos, c.warning) << r.err;
        EXPECT_NE(r.out.find("Streaming: "), std::string::npos);
    }
}

// A disk slower than the render: the streaming worker's first fill takes longer
// than a block may wait for it. Fills on other threads (the load reads each zone's
// head) go at the disk's usual speed.
std::thread::id commandThread;
std::atomic<int> slowFills { 0 };

void slowFirstWorkerFill() noexcept
{
    if (std::this_thread::get_id() != commandThread && slowFills.fetch_add(1) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(TInstrument::defaultOfflineBlockWaitMs + 500));
}

// The music then has a hole of silence where the buffer should have played: the
// render says so and fails, and the file it was to replace keeps what it held.
TEST_F(RenderCommand, AHoleLeftByALateFillFailsTheRenderAndKeepsTheOldFile)
{
    pack("<region> sample=a.wav lokey=0 hikey=127 pitch_keycenter=60\n", { "--set", "streamBufferFrames=1024" });
    chord({ 60 });
    const auto out = folder.file("out.wav");
    ASSERT_TRUE(out.replaceWithText("the render of yesterday"));

    commandThread = std::this_thread::get_id();
    slowFills = 0;
    setStreamFillObserver(&slowFirstWorkerFill);
    const auto r = runCommand(renderCommand, { folder.file("in.tse").getFullPathName(), out.getFullPathName(), "--midi",
                                               midi.getFullPathName(), "--seconds", "1" });
    setStreamFillObserver(nullptr);

    EXPECT_GT(slowFills.load(), 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("1 hole(s) of silence"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(out.getFullPathName().toStdString() + " was not written"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" 1 hole(s)"), std::string::npos) << r.out;
    EXPECT_EQ(out.loadFileAsString(), "the render of yesterday");
    // Nor is anything of the unfinished render left beside it.
    juce::StringArray names;
    for (const auto& f : folder.get().findChildFiles(juce::File::findFiles, false))
        names.add(f.getFileName());
    names.sort(false);
    EXPECT_EQ(names.joinIntoString(" "), "a.wav in.sfz in.tse out.wav");
}

// Every event plays at its own frame: times through a tempo map, at 44.1 and
// 48 kHz, each note starting exactly where its tick puts it.
TEST_F(RenderCommand, EventsPlayAtTheFrameOfTheirTime)
{
    {
        // A one-shot sample that sounds from its first frame.
        juce::AudioBuffer<float> dc(1, 64);
        for (int i = 0; i < 64; ++i)
            dc.setSample(0, i, 0.5f);
        folder.file("dc.wav").deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream>(folder.file("dc.wav"));
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 44100, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(dc, 0, 64));
    }
    pack("<region> sample=dc.wav lokey=0 hikey=127 pitch_keycenter=60 loop_mode=one_shot\n", {});

    // 120 bpm, then 160 from tick 960; a note every 64 ticks, which at either
    // rate is a whole number of frames.
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
    track.addEvent(juce::MidiMessage::tempoMetaEvent(375000), 960);
    std::vector<int64_t> ticks;
    for (int64_t tick = 64; tick <= 2560; tick += 64)
    {
        ticks.push_back(tick);
        track.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), static_cast<double>(tick));
        track.addEvent(juce::MidiMessage::noteOff(1, 60), static_cast<double>(tick + 32));
    }
    track.updateMatchedPairs();
    midi.deleteFile();
    midi = writeMidiTrack(track);

    for (const int rate : { 44100, 48000 })
    {
        const auto r = render({ "--rate", juce::String(rate), "--seconds", "3" });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(folder.file("out.wav")));
        ASSERT_NE(reader, nullptr);
        const int length = static_cast<int>(reader->lengthInSamples);
        juce::AudioBuffer<float> audio(2, length);
        reader->read(&audio, 0, length, 0, true, true);

        std::vector<int64_t> onsets;
        for (int i = 0; i < length; ++i)
            if (audio.getSample(0, i) != 0.0f && (i == 0 || audio.getSample(0, i - 1) == 0.0f))
                onsets.push_back(i);
        std::vector<int64_t> expected;
        for (const auto tick : ticks)
        {
            const int64_t micros = tick <= 960 ? tick * 500000 : 960 * 500000 + (tick - 960) * 375000;
            const int64_t scaled = micros * rate;   // frames times 480e6
            ASSERT_EQ(scaled % 480000000, 0) << tick;
            expected.push_back(scaled / 480000000);
        }
        EXPECT_EQ(onsets, expected) << rate << " Hz";
    }
}
}   // namespace
