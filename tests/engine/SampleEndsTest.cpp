// Where a sample ends and where its loop wraps, frame by frame: a ramp whose
// every frame holds a different value is played at its own pitch, so each output
// sample names the frame it came from. Zones held in memory and streamed zones
// alike; loops from a WAV "smpl" chunk, from the zone itself and from SFZ.
#include "engine/TVoice.h"
#include "SfzImport.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// Frame n holds n + 1 (never 0, so silence is told apart from frame -1).
juce::File writeFrameRamp(const juce::File& file, int frames, std::vector<std::pair<uint32_t, uint32_t>> smplLoops = {})
{
    std::vector<int16_t> samples;
    for (int n = 0; n < frames; ++n)
        samples.push_back(static_cast<int16_t>(n + 1));
    WavBuilder b;
    b.fmt(1, 44100, 16);
    if (! smplLoops.empty())
        b.smpl(60, smplLoops);
    b.data(WavBuilder::pcm16(samples));
    return b.write(file);
}

struct HoldingMode
{
    const char* name;
    bool stream;
};

void PrintTo(const HoldingMode& mode, std::ostream* os)
{
    *os << mode.name;
}

class SampleEnds : public ::testing::TestWithParam<HoldingMode>
{
protected:
    void SetUp() override { holdSamples(h.instrument, GetParam().stream, true, 256); }

    // The frames the note plays, in order, for `samples` output samples (-1 for
    // silence). The note is the zone's root at full velocity: one frame a sample,
    // each at its stored value.
    std::vector<int> play(TZone* zone, int samples)
    {
        std::vector<int> frames;
        h.instrument.voicePool()[0]->start(zone, zone->rootKey, 127, 0);
        waitForFills(h.instrument);
        for (int done = 0; done < samples; done += 64)
        {
            h.render(64);
            waitForFills(h.instrument);
            for (int i = 0; i < 64; ++i)
                frames.push_back(static_cast<int>(std::lround(h.sample(0, i) * 32768.0f)) - 1);
        }
        return frames;
    }

    TZone* zoneOn(const juce::File& wav, const std::function<void(TZone&)>& edit = {})
    {
        return addZone(h.instrument, wav, [&](TZone& z) {
            z.rootKey = 60;
            if (edit)
                edit(z);
        });
    }

    TempFolder folder;
    RenderHarness h { 2, 64 };
};

TEST_P(SampleEnds, EveryFrameUpToTheEndIsPlayedOnce)
{
    TZone* whole = zoneOn(writeFrameRamp(folder.file("ramp.wav"), 2000));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->endFrame, 1999u);
    auto frames = play(whole, 2048);
    for (int n = 0; n < 2000; ++n)
        ASSERT_EQ(frames[static_cast<size_t>(n)], n) << "output sample " << n;
    EXPECT_EQ(frames[2000], -1);
    EXPECT_FALSE(h.instrument.voicePool()[0]->isActive());

    // An end inside the sample is its last frame played.
    TZone* shorter = zoneOn(folder.file("ramp.wav"), [](TZone& z) {
        z.startFrame = 100;
        z.endFrame = 999;
    });
    frames = play(shorter, 1024);
    for (int n = 0; n < 900; ++n)
        ASSERT_EQ(frames[static_cast<size_t>(n)], 100 + n) << "output sample " << n;
    EXPECT_EQ(frames[900], -1);
}

TEST_P(SampleEnds, ASampleChunkLoopTakesInItsLastFrame)
{
    // The chunk names the last looped frame; sample editors author seamless loops
    // that way. Once in the loop, the note cycles 500..999 with no frame left out.
    TZone* z = zoneOn(writeFrameRamp(folder.file("loop.wav"), 2000, { { 500, 999 } }));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->playMode, 2);
    EXPECT_EQ(z->loopStartFrame, 500u);
    EXPECT_EQ(z->loopEndFrame, 1000u);
    const auto frames = play(z, 3000);
    for (int n = 0; n < 3000; ++n)
        ASSERT_EQ(frames[static_cast<size_t>(n)], n < 1000 ? n : 500 + (n - 1000) % 500) << "output sample " << n;
}

TEST_P(SampleEnds, ALoopMayEndWithTheLastFrameOfTheSample)
{
    // Looped to the very end, as many recordings are: the last frame is in the loop.
    TZone* z = zoneOn(writeFrameRamp(folder.file("tail.wav"), 2000, { { 1500, 1999 } }));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->loopEndFrame, 2000u);
    const auto frames = play(z, 3072);
    for (int n = 0; n < 3072; ++n)
        ASSERT_EQ(frames[static_cast<size_t>(n)], n < 2000 ? n : 1500 + (n - 2000) % 500) << "output sample " << n;

    // A loop end a sample chunk puts past the data ends with the data.
    TZone* past = zoneOn(writeFrameRamp(folder.file("past.wav"), 2000, { { 1500, 5000 } }));
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->loopEndFrame, 2000u);
}

TEST_P(SampleEnds, SfzEndsAndLoopsAreTheirLastFrames)
{
    writeFrameRamp(folder.file("s.wav"), 2000);
    const auto sfz = folder.file("s.sfz");
    sfz.replaceWithText(
        "<region> sample=s.wav key=60 end=999\n"
        "<region> sample=s.wav key=61 pitch_keycenter=61 loop_mode=loop_continuous loop_start=200 loop_end=299\n");
    TInstrument packed;
    const auto imported = importSfz(sfz, {}, packed);
    ASSERT_TRUE(imported.result.wasOk()) << imported.result.getErrorMessage();

    const auto copy = [&](int index) {
        const TZone& from = *packed.groups.front()->zones[static_cast<size_t>(index)];
        return zoneOn(folder.file("s.wav"), [&](TZone& z) { z.block() = from.block(); });
    };
    auto frames = play(copy(0), 1024);
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ(frames[static_cast<size_t>(n)], n) << "output sample " << n;
    EXPECT_EQ(frames[1000], -1);

    h.instrument.voicePool()[0]->stop();
    frames = play(copy(1), 1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(frames[static_cast<size_t>(n)], n < 300 ? n : 200 + (n - 300) % 100) << "output sample " << n;
}

INSTANTIATE_TEST_SUITE_P(Holding, SampleEnds,
                         ::testing::Values(HoldingMode { "memory", false }, HoldingMode { "streamed", true }),
                         [](const auto& test) { return std::string(test.param.name); });
}   // namespace
