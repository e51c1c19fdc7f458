// The level and VU meters and their fall.
#include "gui/RLevelMeter.h"
#include "GuiSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace gui_test;

namespace
{
const juce::Colour lit { 0xffff2000 };

// Lit rows of a drawn vertical meter.
std::vector<int> litRows(const juce::Image& drawn)
{
    std::vector<int> rows;
    for (int y = 0; y < drawn.getHeight(); ++y)
        if (drawn.getPixelAt(0, y).getAlpha() == 255)
            rows.push_back(y);
    return rows;
}

// A strip of `frames` square frames whose red channel is the frame's index.
juce::Image numberedFrames(int side, int frames)
{
    return makeImage(side, side * frames,
                     [side](int, int y) { return juce::Colour(static_cast<juce::uint8>(y / side), 0, 0); });
}
}   // namespace

TEST(LevelMeter, VerticalMeterLightsFromTheBottomInProportion)
{
    struct Case
    {
        float db;
        int firstLitRow;   // 14: none lit
    };
    // Minimum -30, maximum 0: -15 dB lights the bottom 7 of 14 rows.
    for (const auto c : { Case { 0.0f, 0 }, Case { -15.0f, 7 }, Case { -30.0f, 14 }, Case { -3.0f, 1 } })
    {
        RLevelMeter meter(solid(2, 14, lit));
        for (int i = 0; i < 40; ++i)   // down to -31, so that the level below is a raise
            meter.fallOneStep();
        meter.raiseLevelDb(c.db);
        EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(0, 0, 2, 14));
        EXPECT_FALSE(meter.isHorizontal());
        const auto rows = litRows(draw(meter));
        ASSERT_EQ(static_cast<int>(rows.size()), 14 - c.firstLitRow) << c.db;
        if (! rows.empty())
        {
            EXPECT_EQ(rows.front(), c.firstLitRow) << c.db;
            EXPECT_EQ(rows.back(), 13) << c.db;
        }
    }
}

TEST(LevelMeter, HorizontalMeterLightsFromTheLeftAndLampFollowsTheLevel)
{
    RLevelMeter bar(solid(14, 2, lit));
    EXPECT_TRUE(bar.isHorizontal());
    bar.raiseLevelDb(0.0f);
    for (int i = 0; i < 15; ++i)
        bar.fallOneStep();
    ASSERT_EQ(bar.getLevelDb(), -15.0f);
    const auto drawn = draw(bar);
    for (int x = 0; x < 14; ++x)
        EXPECT_EQ(drawn.getPixelAt(x, 0).getAlpha(), x < 7 ? 255 : 0) << x;

    RLevelMeter lamp(solid(4, 4, lit));
    lamp.setLampMode(true);
    lamp.raiseLevelDb(0.0f);
    for (int i = 0; i < 15; ++i)
        lamp.fallOneStep();
    EXPECT_NEAR(draw(lamp).getPixelAt(1, 1).getAlpha(), 128, 2);
}

// A window that opens while nothing plays shows every meter dark and every
// needle down, whatever its kind and limits, until a level is raised.
TEST(LevelMeter, ANewMeterIsAtRestUntilALevelIsRaised)
{
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<RLevelMeter>()> make;
    };
    const Case cases[] = {
        { "vertical bar", [] { return std::make_unique<RLevelMeter>(solid(2, 14, lit)); } },
        { "horizontal bar, 60 wide", [] { return std::make_unique<RLevelMeter>(solid(60, 2, lit)); } },
        { "lamp",
          [] {
              auto m = std::make_unique<RLevelMeter>(solid(4, 4, lit));
              m->setLampMode(true);
              return m;
          } },
        { "bar with a minimum of -60 set after it was made",
          [] {
              auto m = std::make_unique<RLevelMeter>(solid(2, 14, lit));
              m->setMinimumDb(-60.0f);
              return m;
          } },
        { "horizontal bar with a minimum of -6",
          [] {
              auto m = std::make_unique<RLevelMeter>(solid(60, 2, lit));
              m->setMinimumDb(-6.0f);
              return m;
          } },
    };
    for (const auto& c : cases)
    {
        auto meter = c.make();
        const auto drawn = draw(*meter);
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
                ASSERT_EQ(drawn.getPixelAt(x, y).getAlpha(), 0) << c.what << " lit at " << x << "," << y;
        // Resting, it does not fall any further, and the first played peak shows.
        meter->fallOneStep();
        EXPECT_LT(meter->getLevelDb(), meter->getMinimumDb()) << c.what;
        meter->raiseLevelFromPeak(1.0f);
        EXPECT_EQ(meter->getLevelDb(), 0.0f) << c.what;
    }

    RVUMeter vu(numberedFrames(100, 60));
    EXPECT_EQ(vu.frameTopRow(), 0) << "the needle of a new VU meter is not down";
    EXPECT_EQ(draw(vu).getPixelAt(50, 50).getRed(), 0);
}

TEST(LevelMeter, PeaksRaiseButNeverLowerTheLevel)
{
    RLevelMeter meter(solid(2, 14, lit));
    meter.raiseLevelFromPeak(0.5f);
    EXPECT_NEAR(meter.getLevelDb(), -6.0206f, 1e-3f);
    meter.fallOneStep();
    EXPECT_NEAR(meter.getLevelDb(), -7.0206f, 1e-3f);
    meter.raiseLevelFromPeak(0.25f);   // -12.04 dB lies below
    EXPECT_NEAR(meter.getLevelDb(), -7.0206f, 1e-3f);

    for (const float silent : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ(RLevelMeter::peakToDb(silent), -100.0f);
    EXPECT_EQ(RLevelMeter::peakToDb(1e-9f), -100.0f);
}

TEST(LevelMeter, MaximumMovesOnlyWhileAboveTheMinimum)
{
    RVUMeter vu(numberedFrames(100, 60));
    vu.setMinimumDb(-40.0f);
    vu.setMaximumDb(3.0f);   // 0 lies above -40: taken
    EXPECT_EQ(vu.getMinimumDb(), -40.0f);
    EXPECT_EQ(vu.getMaximumDb(), 3.0f);

    RLevelMeter meter(solid(2, 14, lit));
    meter.setMinimumDb(5.0f);
    meter.setMaximumDb(10.0f);   // 0 lies below 5: ignored
    EXPECT_EQ(meter.getMaximumDb(), 0.0f);
    // Limits that meet or cross still draw (no NaN fraction reaches the drawing).
    meter.setMinimumDb(0.0f);
    draw(meter);
    meter.setLampMode(true);
    draw(meter);
}

TEST(VUMeter, ShowsTheFrameOfTheLevel)
{
    RVUMeter vu(numberedFrames(100, 60));
    EXPECT_EQ(vu.getFrameCount(), 60);
    EXPECT_EQ(vu.getBounds(), juce::Rectangle<int>(0, 0, 100, 100));
    EXPECT_EQ(vu.getMinimumDb(), -20.0f);

    struct Case
    {
        int fallSteps;
        int topRow;
    };
    // -10 dB of -20..0: row 100 * trunc(5900 * 0.5 / 100) = 2900.
    for (const auto c : { Case { 0, 5900 }, Case { 10, 2900 }, Case { 20, 0 }, Case { 21, 0 } })
    {
        RVUMeter m(numberedFrames(100, 60));
        m.raiseLevelDb(0.0f);
        for (int i = 0; i < c.fallSteps; ++i)
            m.fallOneStep();
        EXPECT_EQ(m.frameTopRow(), c.topRow) << c.fallSteps;
        const auto drawn = draw(m);
        EXPECT_EQ(drawn.getPixelAt(50, 50).getRed(), c.topRow / 100) << c.fallSteps;
    }
}

TEST(VUMeter, FrameCountOverridesAndOddImages)
{
    RVUMeter vu(numberedFrames(100, 60));
    vu.setFrameCount(30);
    EXPECT_EQ(vu.getFrameCount(), 30);
    EXPECT_EQ(vu.getBounds().getHeight(), 200);
    for (const int ignored : { 1, 0, -5, 6001, 1 << 30 })
    {
        vu.setFrameCount(ignored);
        EXPECT_EQ(vu.getFrameCount(), 30) << ignored;
    }
    // An image wider than tall is one frame, not none.
    RVUMeter wide(solid(100, 50, lit));
    EXPECT_EQ(wide.getFrameCount(), 1);
    draw(wide);
    EXPECT_EQ(wide.frameTopRow(), 0);
}

TEST(LevelMeterDriver, FallsOneDecibelPerTickToJustBelowTheMinimum)
{
    auto meter = std::make_unique<RLevelMeter>(solid(2, 14, lit));
    auto* driver = RLevelMeterDriver::getInstanceWithoutCreating();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->isTimerRunning());
    EXPECT_EQ(driver->getTimerInterval(), 50);

    // The test ticks the driver itself; 31 ticks (1.55 s) take a full meter to -31 dB.
    meter->raiseLevelDb(0.0f);
    for (int tick = 1; tick <= 31; ++tick)
    {
        driver->timerCallback();
        ASSERT_EQ(meter->getLevelDb(), -static_cast<float>(tick));
    }
    for (int tick = 0; tick < 10; ++tick)
        driver->timerCallback();
    EXPECT_EQ(meter->getLevelDb(), -31.0f);

    // The last meter to go stops the timer; the next one starts it again.
    auto second = std::make_unique<RVUMeter>(numberedFrames(10, 6));
    EXPECT_EQ(driver->meterCount(), 2);
    meter.reset();
    EXPECT_TRUE(driver->isTimerRunning());
    second.reset();
    EXPECT_EQ(driver->meterCount(), 0);
    EXPECT_FALSE(driver->isTimerRunning());
    RLevelMeter third(solid(2, 14, lit));
    EXPECT_TRUE(driver->isTimerRunning());
}
