// The LFO's tables, increments and targets, and the velocity curves.
#include "engine/TLFO.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(Lfo, IncrementFollowsRateAndSampleRate)
{
    TLFO lfo;
    // 3 Hz at 44100 Hz: trunc(3 * 2^32 / 44100), a cycle every 14700 samples.
    EXPECT_EQ(lfo.increment(), 292174u);
    EXPECT_EQ(static_cast<uint32_t>(4294967296.0 / lfo.increment()), 14700u);

    lfo.setSampleRate(48000.0f);
    lfo.setRate(3.0f);
    EXPECT_EQ(lfo.increment(), static_cast<uint32_t>(3.0 * 4294967296.0 / 48000.0));

    lfo.setSampleRate(0.0f);   // not a rate: back to 44100
    EXPECT_FLOAT_EQ(lfo.sampleRate(), 44100.0f);

    lfo.setRate(0.0f);
    EXPECT_EQ(lfo.increment(), 0u);
}

TEST(Lfo, TriangleStartsAtZeroAndPeaksAQuarterCycleLater)
{
    TLFO lfo;
    lfo.setSampleRate(256.0f);
    lfo.setRate(1.0f);   // one table cell per sample
    EXPECT_FLOAT_EQ(lfo.step(), 0.0f);
    for (int n = 1; n < 64; ++n)
        lfo.step();
    EXPECT_FLOAT_EQ(lfo.step(), 1.0f);   // cell 64
    for (int n = 65; n < 128; ++n)
        lfo.step();
    EXPECT_FLOAT_EQ(lfo.step(), 0.0f);   // half a cycle
}

TEST(Lfo, TablesHaveTheirShapes)
{
    TLFO lfo;
    struct Expect
    {
        int shape;
        int cell;
        float value;
    };
    const Expect expects[] = {
        { TLFO::sine, 0, 0.0f },        { TLFO::sine, 64, 1.0f },     { TLFO::sine, 192, -1.0f },
        { TLFO::saw, 0, -1.0f },        { TLFO::saw, 255, 1.0f },     { TLFO::saw, 256, -1.0f },
        { TLFO::square, 0, 1.0f },      { TLFO::square, 127, 1.0f },  { TLFO::square, 128, -1.0f },
        { TLFO::square, 256, 1.0f },    { TLFO::exponent, 0, -1.0f }, { TLFO::exponent, 128, 1.0f },
        { TLFO::exponent, 256, -1.0f }, { TLFO::triangle, 32, 0.5f }, { TLFO::triangle, 192, -1.0f },
        { TLFO::triangle, 256, 0.0f },
    };
    for (const auto& e : expects)
    {
        lfo.setShape(e.shape);
        EXPECT_NEAR(lfo.cells()[static_cast<size_t>(e.cell)], e.value, 1e-6)
            << "shape " << e.shape << " cell " << e.cell;
    }

    // Sin's closing entry is sin(2 pi); the exponent rises, then falls.
    lfo.setShape(TLFO::sine);
    EXPECT_NEAR(lfo.cells()[256], 0.0f, 1e-6);
    lfo.setShape(TLFO::exponent);
    for (int b = 1; b < 128; ++b)
    {
        EXPECT_GT(lfo.cells()[static_cast<size_t>(b)], lfo.cells()[static_cast<size_t>(b - 1)]);
        EXPECT_LT(lfo.cells()[static_cast<size_t>(128 + b)], lfo.cells()[static_cast<size_t>(127 + b)]);
    }

    // An unknown shape keeps the table.
    const auto before = lfo.cells();
    lfo.setShape(9);
    EXPECT_EQ(lfo.cells(), before);
}

TEST(Lfo, InterpolatesBetweenCellsAndKeepsPhaseAcrossChanges)
{
    TLFO lfo;
    lfo.setSampleRate(512.0f);
    lfo.setRate(1.0f);   // half a cell per sample
    lfo.step();
    EXPECT_FLOAT_EQ(lfo.step(), 0.5f / 64.0f);

    const uint32_t phase = lfo.currentPhase();
    lfo.setShape(TLFO::saw);
    lfo.setRate(5.0f);
    EXPECT_EQ(lfo.currentPhase(), phase);
}

TEST(VelocityCurves, EndPointsAndNamedValues)
{
    struct Case
    {
        int curve, velocity;
        float value;
    };
    const Case cases[] = {
        { 0, 0, 0.01f },
        { 1, 0, 0.0f },
        { 2, 0, 0.0f },
        { 0, 127, 1.0f },
        { 1, 127, 1.0f },
        { 2, 127, 1.0f },
        { 1, 63, 0.13397f },
        { 1, 126, 0.87524f },
        { 2, 64, 64.0f / 127.0f },
        { 0, 25, 127.0f / 300.0f },
        { 7, 63, 0.13397f },   // an unknown curve reads "Weak"
    };
    for (const auto& c : cases)
        EXPECT_NEAR(TLFO::velocityCurveValue(c.curve, c.velocity), c.value, 1e-5) << c.curve << "/" << c.velocity;

    for (int curve = 0; curve < 3; ++curve)
        for (int v = 1; v < 128; ++v)
            EXPECT_GE(TLFO::velocityCurveValue(curve, v), TLFO::velocityCurveValue(curve, v - 1));
}

TEST(LfoTargets, ExpressionAtDepthZeroHoldsHalfLevel)
{
    RenderHarness h;
    h.instrument.settings.lfoTarget = 2;
    h.instrument.settings.lfoDepth = 0.0f;
    h.instrument.settings.gainDb = -20.0f;
    h.instrument.updateSettings();
    for (int block = 0; block < 4; ++block)
    {
        h.render(100);
        EXPECT_FLOAT_EQ(h.instrument.getLevelCurrent(), 0.5f);
    }
}

TEST(LfoTargets, SquareOnPanSwingsBetweenTheSides)
{
    RenderHarness h;
    h.instrument.settings.lfoTarget = 3;
    h.instrument.settings.lfoShape = TLFO::square;
    h.instrument.settings.lfoDepth = 1.0f;
    h.instrument.settings.lfoRate = 441.0f;   // 100 samples a cycle at 44100
    h.instrument.updateSettings();

    h.render(1);   // first half cycle: +1, hard right
    EXPECT_FLOAT_EQ(h.instrument.settings.pan, 1.0f);
    EXPECT_FLOAT_EQ(h.instrument.getPanLeft(), 0.0f);
    EXPECT_FLOAT_EQ(h.instrument.getPanRight(), 1.0f);

    h.render(60);   // second half: -1, hard left
    EXPECT_FLOAT_EQ(h.instrument.settings.pan, -1.0f);
    EXPECT_FLOAT_EQ(h.instrument.getPanLeft(), 1.0f);
    EXPECT_FLOAT_EQ(h.instrument.getPanRight(), 0.0f);
}

TEST(LfoTargets, SettingsReachTheLfoAtTheNextBlock)
{
    RenderHarness h;
    h.instrument.settings.lfoRate = 6.0f;
    h.instrument.updateSettings();
    EXPECT_EQ(h.instrument.getLFO().increment(), 292174u);   // not yet: the audio thread applies it
    h.render(1);
    EXPECT_EQ(h.instrument.getLFO().increment(), static_cast<uint32_t>(6.0 * 4294967296.0 / 44100.0));
}
}   // namespace
