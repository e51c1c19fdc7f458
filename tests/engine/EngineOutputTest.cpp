// The master stage: routing to output pairs, the output filter on pair 0 and the
// clamp on every pair.
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace
{
TEST(EngineOutput, GroupsWithoutAPairInTheBlockSoundOnPairZero)
{
    struct Case
    {
        int output, numChannels, pair;
    };
    const Case cases[] = {
        { 0, 32, 0 },
        { 1, 4, 1 },
        { 5, 4, 0 },
        { 2, 4, 0 },
        { 15, 32, 15 },
        { 16, 32, 0 },
        { -1, 32, 0 },
        { 0, 2, 0 },
        { 1, 3, 0 },
        { 1, 5, 1 },
        // A damaged file's numbers (the instrument fuzzer's find): no overflow, pair 0.
        { 1852795251, 32, 0 },
        { std::numeric_limits<int>::max(), 32, 0 },
        { std::numeric_limits<int>::min(), 32, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TInstrument::outputPairFor(c.output, c.numChannels), c.pair)
            << "output " << c.output << " with " << c.numChannels << " channels";
}

TEST(EngineOutput, RenderClearsEveryChannel)
{
    RenderHarness h(32, 256);
    for (int c = 0; c < 32; ++c)
        for (int i = 0; i < 256; ++i)
            h.channels()[c][i] = 0.5f;
    h.render(256);
    for (int c = 0; c < 32; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(h.sample(c, i), 0.0f) << "channel " << c << " sample " << i;
}

TEST(EngineOutput, ClampActsOnEveryPairWhenSet)
{
    for (const int clip : { 1, 0 })
    {
        RenderHarness h(32, 8);
        h.instrument.settings.clipOutput = clip;
        for (int c = 0; c < 32; ++c)
            h.channels()[c][3] = c % 2 == 0 ? 1.5f : -1.5f;
        h.instrument.processOutputFrame(h.channels(), 32, 3);
        for (int c = 0; c < 32; ++c)
        {
            const float expected = (clip ? 1.0f : 1.5f) * (c % 2 == 0 ? 1.0f : -1.0f);
            EXPECT_EQ(h.sample(c, 3), expected) << "clip " << clip << " channel " << c;
        }
    }
}

// A sine through output pair 0, filter settings as a host would set them.
double pairZeroGainDb(int filterType, float cutoffSetting, double frequency, double sampleRate)
{
    RenderHarness h(4, 1);
    h.instrument.settings.filterType = filterType;
    h.instrument.settings.filterCutoff = cutoffSetting;
    h.instrument.settings.clipOutput = 0;
    h.instrument.setSampleRate(static_cast<float>(sampleRate));
    h.instrument.updateSettings();
    h.instrument.applyPendingUpdates();

    double peakLeft = 0.0, peakRight = 0.0, peakOther = 0.0;
    for (int n = 0; n < 40000; ++n)
    {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate));
        for (int c = 0; c < 4; ++c)
            h.channels()[c][0] = x;
        h.instrument.processOutputFrame(h.channels(), 4, 0);
        if (n >= 20000)
        {
            peakLeft = std::max(peakLeft, static_cast<double>(std::fabs(h.sample(0, 0))));
            peakRight = std::max(peakRight, static_cast<double>(std::fabs(h.sample(1, 0))));
            peakOther = std::max(peakOther, static_cast<double>(std::fabs(h.sample(2, 0))));
        }
    }
    EXPECT_NEAR(peakLeft, peakRight, 1e-6);
    EXPECT_NEAR(peakOther, 1.0, 1e-3);   // pair 1 is never filtered
    return 20.0 * std::log10(peakLeft);
}

TEST(EngineOutput, OutputFilterFollowsTypeAndCutoff)
{
    // Cut-off setting 0.05 -> trunc(20 + 999) = 1019 Hz.
    struct Case
    {
        int type;
        double frequency;
        double expectedDb;
        bool atMost;
    };
    const Case cases[] = {
        { 0, 100, 0.0, false },   { 0, 15000, 0.0, false },   // no filter
        { 1, 100, 0.0, false },   { 1, 1019, 0.0, false },  { 1, 12000, -38.0, true },
        { 2, 12000, 0.0, false }, { 2, 1019, 0.0, false },  { 2, 80, -38.0, true },
    };
    for (const auto& c : cases)
    {
        const double db = pairZeroGainDb(c.type, 0.05f, c.frequency, 48000.0);
        if (c.atMost)
            EXPECT_LE(db, c.expectedDb) << "type " << c.type << " at " << c.frequency;
        else
            EXPECT_NEAR(db, c.expectedDb, 0.25) << "type " << c.type << " at " << c.frequency;
    }
}

TEST(EngineOutput, CutoffAtTheTopOfTheRangeStaysStableAtLowRates)
{
    // 20000 Hz is past Nyquist at 32 kHz: the filter must still settle.
    const double db = pairZeroGainDb(1, 1.0f, 1000.0, 32000.0);
    EXPECT_TRUE(std::isfinite(db));
    EXPECT_NEAR(db, 0.0, 0.5);
}

// A voice reaches its pair as its frame times the master level, then times the
// pan's gain: the same note panned to the centre (both gains 1) and to the left
// (the right's gain 0.7) differ on the right by exactly that last product. A mix
// that took the two products in the other order, or read a held level or pan
// from the wrong frame, changes bits. (One voice at a time: the sum of several
// voices' products is not the product of their sum.)
TEST(EngineOutput, AVoiceIsMixedAsItsFrameTimesTheLevelThenThePan)
{
    TempFolder folder;
    const juce::File mono = writeSineWav(folder.file("mono.wav"), 24000, 1, 44100, 97.3);
    constexpr int block = 512;
    const float rightGain = std::fabs(-0.3f + 1.0f);
    // Unity, an octave up (whole steps) and a fraction.
    for (const int key : { 60, 72, 63 })
    {
        RenderHarness centre(2, block), left(2, block);
        for (auto* h : { &centre, &left })
        {
            holdSamples(h->instrument, false, true, 44100, 8);
            ASSERT_NE(addZone(h->instrument, mono, [](TZone& z) { z.rootKey = 60; }), nullptr);
            h->instrument.settings.gainDb = -7.0f;
            h->instrument.settings.pan = h == &left ? -0.3f : 0.0f;
            h->instrument.updateSettings();
            h->instrument.queueMidiEvent(0x90, 0, key, 100, 37);
        }
        int sounding = 0;
        for (int b = 0; b < 6; ++b)
        {
            centre.render(block);
            left.render(block);
            for (int i = 0; i < block; ++i)
            {
                sounding += centre.sample(1, i) != 0.0f ? 1 : 0;
                ASSERT_EQ(left.sample(0, i), centre.sample(0, i))
                    << "key " << key << ", block " << b << ", frame " << i;
                ASSERT_EQ(left.sample(1, i), centre.sample(1, i) * rightGain)
                    << "key " << key << ", block " << b << ", frame " << i;
            }
        }
        EXPECT_GT(sounding, 5 * block) << "key " << key;
    }
}

TEST(EngineOutput, FilterCoefficientsComeFromTheCutoffSetting)
{
    RenderHarness h;
    h.instrument.settings.filterType = 1;
    h.instrument.settings.filterCutoff = 0.0f;   // 20 Hz
    h.instrument.updateSettings();
    h.render(1);
    const auto expected = designBiquad(TBiquadType::lowPass, 20.0, 44100.0, 1.0);
    EXPECT_FLOAT_EQ(h.instrument.getOutputFilter().b0, expected.b0);
    EXPECT_FLOAT_EQ(h.instrument.getOutputFilter().a1, expected.a1);
}

TEST(EngineOutput, MasterGainBelowTheFloorIsSilence)
{
    RenderHarness h;
    h.instrument.settings.gainDb = -130.0f;
    h.instrument.updateSettings();
    h.render(1);
    EXPECT_EQ(h.instrument.getLevelTarget(), 0.0f);
}

TEST(EngineOutput, TempoMovesOnlyBeyondATenthOfABeat)
{
    RenderHarness h;
    h.instrument.setTempo(120.05f, 4);
    EXPECT_FLOAT_EQ(h.instrument.currentTempoBpm(), 120.0f);
    h.instrument.setTempo(120.05f, 8);
    EXPECT_FLOAT_EQ(h.instrument.currentTempoBpm(), 120.05f);
    EXPECT_EQ(h.instrument.currentTempoDenominator(), 8);
    h.instrument.setTempo(96.0f, 8);
    EXPECT_FLOAT_EQ(h.instrument.currentTempoBpm(), 96.0f);
}

TEST(EngineOutput, SampleRateReachesTheEngineAtTheNextBlock)
{
    RenderHarness h;
    h.instrument.setSampleRate(96000.0f);
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.currentSampleRate(), 96000.0f);
    EXPECT_EQ(h.instrument.getLFO().increment(), static_cast<uint32_t>(3.0 * 4294967296.0 / 96000.0));
}
}   // namespace
