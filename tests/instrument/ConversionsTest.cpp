// The table conversions against pow, and the pan law.
#include "instrument/Conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
class ConversionsTest : public ::testing::Test
{
protected:
    void SetUp() override { buildConversionTables(); }
};

TEST_F(ConversionsTest, SemitonesInTableRangeReadWholeCents)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> semitones(-24.0f, 24.0f);
    for (int n = 0; n < 10000; ++n)
    {
        const float s = semitones(rng);
        const double cents = std::trunc(static_cast<double>(100.0f * s));
        const double expected = std::pow(2.0, cents / 1200.0);
        ASSERT_NEAR(semitonesToRatio(s), expected, expected * 1e-6) << "s = " << s;
    }
}

TEST_F(ConversionsTest, SemitonesAtAndBeyondTheTableEdges)
{
    EXPECT_FLOAT_EQ(semitonesToRatio(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(semitonesToRatio(24.0f), 4.0f);
    EXPECT_FLOAT_EQ(semitonesToRatio(-24.0f), 0.25f);
    EXPECT_FLOAT_EQ(semitonesToRatio(12.0f), 2.0f);
    // Outside the table: exact, not truncated to cents.
    EXPECT_FLOAT_EQ(semitonesToRatio(24.005f), std::pow(2.0f, 24.005f / 12.0f));
    EXPECT_FLOAT_EQ(semitonesToRatio(-36.0f), 0.125f);
}

TEST_F(ConversionsTest, DecibelsInTableRangeReadHundredths)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> db(-60.0f, 0.0f);
    for (int n = 0; n < 10000; ++n)
    {
        const float x = db(rng);
        const double hundredths = std::trunc(static_cast<double>(100.0f * x));
        const double expected = std::pow(10.0, hundredths / 2000.0);
        ASSERT_NEAR(dbToGain(x), expected, expected * 1e-6) << "x = " << x;
    }
    EXPECT_FLOAT_EQ(dbToGain(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(dbToGain(-60.0f), 0.001f);
    EXPECT_FLOAT_EQ(dbToGain(6.0f), std::pow(10.0f, 6.0f / 20.0f));
    EXPECT_FLOAT_EQ(dbToGain(-80.0f), 1.0e-4f);
}

TEST(PanLaw, GainsAcrossThePanRange)
{
    struct Case
    {
        float pan, left, right;
    };
    const Case cases[] = {
        { -1.0f, 1.0f, 0.0f },
        { -0.5f, 1.0f, 0.5f },
        { 0.0f, 1.0f, 1.0f },
        { 0.25f, 0.75f, 1.0f },
        { 1.0f, 0.0f, 1.0f },
        // Out of range values keep the law's absolute values.
        { -1.5f, 1.0f, 0.5f },
        { 2.0f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        float l = -1.0f, r = -1.0f;
        panLaw(c.pan, l, r);
        EXPECT_FLOAT_EQ(l, c.left) << "pan " << c.pan;
        EXPECT_FLOAT_EQ(r, c.right) << "pan " << c.pan;
    }
}
}   // namespace
