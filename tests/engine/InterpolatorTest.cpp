// The interpolators on their own: known values, how closely they follow a
// smooth signal, and the reads of stored frames the span loops use.
#include "engine/TInterpolator.h"
#include "engine/TSincRun.h"
#include "instrument/Modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

TEST(Interpolator, AgainstKnownValues)
{
    // Frames -1, 0, 1, 0 read half way between the middle two.
    EXPECT_FLOAT_EQ(TInterpolator::interpolate(0, 0.5f, -1.0f, 0.0f, 1.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(TInterpolator::interpolate(1, 0.5f, -1.0f, 0.0f, 1.0f, 0.0f), 0.625f);
    EXPECT_FLOAT_EQ(TInterpolator::interpolate(2, 0.5f, -1.0f, 0.0f, 1.0f, 0.0f), 0.45868972f - 0.04131402f);
    // Any other kind is silent (the sinc reads sixteen frames, not four).
    EXPECT_EQ(TInterpolator::interpolate(4, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f), 0.0f);
    EXPECT_EQ(TInterpolator::interpolate(-1, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f), 0.0f);

    // Linear and Catmull-Rom pass through the frames and reproduce a line. The
    // optimal-2x polynomial does not pass through them: voices read whole
    // positions directly instead.
    for (int kind = 0; kind < 2; ++kind)
    {
        EXPECT_EQ(TInterpolator::interpolate(kind, 0.0f, -0.3f, 0.123f, 0.9f, -0.8f), 0.123f) << kind;
        for (const float f : { 0.2f, 0.7f })
            EXPECT_NEAR(TInterpolator::interpolate(kind, f, 1.0f, 2.0f, 3.0f, 4.0f), 2.0f + f, 1e-6) << kind;
    }
}

TEST(Interpolator, TheSincPassesThroughTheFramesAndHoldsAConstant)
{
    // Frames that are anything but smooth: a whole position must still give the
    // frame itself, every bit of it, and the frames on either side nothing.
    float y[TSincTable::taps];
    for (int k = 0; k < TSincTable::taps; ++k)
        y[k] = static_cast<float>((k * 7919) % 200 - 100) / 37.0f;
    EXPECT_EQ(TInterpolator::sinc(0.0f, y), y[TSincTable::before]);
    // A fraction that rounded up to a whole frame reads (within rounding) the next.
    EXPECT_NEAR(TInterpolator::sinc(1.0f, y), y[TSincTable::before + 1], 1e-5);

    // The taps of every fraction sum to 1: a constant stays at its level.
    const std::vector<float> constant(TSincTable::taps, 0.75f);
    for (int n = 0; n < 1000; ++n)
    {
        const float f = static_cast<float>(n) / 1000.0f;
        ASSERT_NEAR(TInterpolator::sinc(f, constant.data()), 0.75f, 2e-6) << f;
    }
}

TEST(Interpolator, FollowsAnOversampledSine)
{
    const double period = 64.0;
    const auto y = [&](double t) { return static_cast<float>(std::sin(2.0 * std::numbers::pi * t / period)); };
    double worst[3] = {};
    for (int i = 1; i < 70; ++i)
        for (const float f : { 0.1f, 0.25f, 0.5f, 0.75f, 0.9f })
            for (int kind = 0; kind < 3; ++kind)
            {
                const float v = TInterpolator::interpolate(kind, f, y(i - 1), y(i), y(i + 1), y(i + 2));
                worst[kind] = std::max(worst[kind], std::fabs(static_cast<double>(v) - y(i + f)));
            }
    EXPECT_LT(worst[0], 0.0013);
    EXPECT_LT(worst[1], 0.0001);
    EXPECT_LT(worst[2], 0.003);

    // The sinc, on sines up to a quarter of the frame rate, at fractions all
    // through the frame: a hundred times closer than the 4-point kinds.
    for (const auto& [sincPeriod, bound] : { std::pair { 64.0, 3e-6 }, { 11.0, 3e-5 }, { 4.1, 3e-4 } })
    {
        double sincWorst = 0;
        const auto s = [&](double t) { return std::sin(2.0 * std::numbers::pi * t / sincPeriod); };
        for (int i = 10; i < 200; ++i)
        {
            float taps[TSincTable::taps];
            for (int k = 0; k < TSincTable::taps; ++k)
                taps[k] = static_cast<float>(s(i - TSincTable::before + k));
            for (int n = 0; n < 97; ++n)
            {
                const float f = static_cast<float>(n) / 97.0f;
                sincWorst = std::max(sincWorst, std::fabs(TInterpolator::sinc(f, taps) - s(i + f)));
            }
        }
        EXPECT_LT(sincWorst, bound) << "period " << sincPeriod;
    }
}

namespace
{
// Interleaved frames whose channels differ, so a read of the wrong channel or
// frame shows.
template <typename Sample>
std::vector<Sample> rampFrames(int frames, int channels)
{
    std::vector<Sample> data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const int v = (i * 977 + c * 12345) % 60000 - 30000;
            if constexpr (std::is_same_v<Sample, int16_t>)
                data.push_back(static_cast<int16_t>(v));
            else
                data.push_back(static_cast<float>(v) / 32768.0f);
        }
    return data;
}

// The stored reads of one format and kind against the general interpolator,
// bit for bit: the span loops must play exactly what the general read plays.
template <typename Sample, bool Mono, int Kind>
void checkStoredReads()
{
    constexpr int channels = Mono ? 1 : 2;
    constexpr int frames = 40;
    const auto data = rampFrames<Sample>(frames, channels);
    const auto at = [&](int frame, int c) { return TInterpolator::sampleValue(data[frame * channels + c]); };
    const auto general = [&](int i, float f, int c) {
        if constexpr (Kind == Interpolation::sinc)
        {
            float y[TSincTable::taps];
            for (int k = 0; k < TSincTable::taps; ++k)
                y[k] = at(i - TSincTable::before + k, c);
            return TInterpolator::sinc(f, y);
        }
        else
            return TInterpolator::interpolate(Kind, f, at(i - 1, c), at(i, c), at(i + 1, c), at(i + 2, c));
    };
    for (int i = static_cast<int>(TInterpolator::framesBefore<Kind>); i + TInterpolator::framesAfter<Kind> < frames;
         ++i)
    {
        float l, r;
        TInterpolator::frame<Sample, Mono>(data.data(), i, l, r);
        ASSERT_EQ(l, at(i, 0));
        ASSERT_EQ(r, at(i, channels - 1));
        for (const float f : { 0.0f, 0.125f, 0.5f, 0.3337f, 0.999f, 0.99999994f })
        {
            TInterpolator::inside<Sample, Mono, Kind>(data.data(), i, f, l, r);
            for (int c = 0; c < channels; ++c)
            {
                const float expected = general(i, f, c);
                ASSERT_EQ(c == 0 ? l : r, expected) << "frame " << i << " f " << f << " channel " << c;
            }
            if constexpr (Mono)
            {
                ASSERT_EQ(l, r);
            }
        }
    }
}

template <typename Sample, bool Mono>
void checkStoredReadsOfEveryKind()
{
    checkStoredReads<Sample, Mono, 0>();
    checkStoredReads<Sample, Mono, 1>();
    checkStoredReads<Sample, Mono, 2>();
    checkStoredReads<Sample, Mono, Interpolation::sinc>();
}
}   // namespace

TEST(Interpolator, StoredReadsMatchTheGeneralInterpolatorBitForBit)
{
    checkStoredReadsOfEveryKind<int16_t, true>();
    checkStoredReadsOfEveryKind<int16_t, false>();
    checkStoredReadsOfEveryKind<float, true>();
    checkStoredReadsOfEveryKind<float, false>();
}

namespace
{
// Runs of sinc reads on one instruction set against one read at a time, bit for
// bit, and the positions they step as a voice steps them: runs of every length around the four reads a pass takes,
// steps down and up, fractions of 0 and fractions that round up to 1, from data whose first frame is not position 0 (as
// in a stream's buffer). False where the set is not there to test.
template <typename Sample, bool Mono>
bool sincRunsMatchOneReadAtATime(TSincRun::Set set)
{
    constexpr int channels = Mono ? 1 : 2;
    const auto data = rampFrames<Sample>(400, channels);
    constexpr int64_t first = 1000;
    for (const double start : { first + 7.123456789, first + 9.0, first + 20.0 - 0x1p-40 })
        for (const double step : { 0.7937005259840998, 1.2599210498948732, 0.5, 1.0 + 0x1p-30, 2.75 })
            for (const int n : { 1, 3, 4, 5, 8, 11, 64 })
            {
                float left[64], right[64];
                double readPos = start, alongside = start - 999.25;
                if (! TSincRun::readWith<Sample, Mono>(set, data.data(), first, readPos, alongside, step, n, left,
                                                       right))
                    return false;
                double pos = start, other = start - 999.25;
                for (int k = 0; k < n; ++k)
                    other += step;
                for (int k = 0; k < n; ++k, pos += step)
                {
                    const auto whole = static_cast<int64_t>(pos);
                    const auto f = static_cast<float>(pos - static_cast<double>(whole));
                    float l, r;
                    TInterpolator::inside<Sample, Mono, Interpolation::sinc>(data.data(), whole - first, f, l, r);
                    EXPECT_EQ(left[k], l) << "start " << start << " step " << step << " run " << n << " frame " << k;
                    if constexpr (! Mono)
                    {
                        EXPECT_EQ(right[k], r)
                            << "start " << start << " step " << step << " run " << n << " frame " << k;
                    }
                    if (::testing::Test::HasFailure())
                        return true;
                }
                EXPECT_EQ(readPos, pos);
                EXPECT_EQ(alongside, other);
            }
    return true;
}
}   // namespace

TEST(Interpolator, SincRunsReadWhatOneReadAtATimeReads)
{
    for (const auto set : { TSincRun::Set::scalar, TSincRun::Set::sse2, TSincRun::Set::avx2 })
    {
        SCOPED_TRACE("instruction set " + std::to_string(static_cast<int>(set)));
        const bool here = sincRunsMatchOneReadAtATime<int16_t, true>(set);
        // The set the voices use is always there.
        EXPECT_TRUE(here || set != TSincRun::instructionSet());
        if (! here)
            continue;
        sincRunsMatchOneReadAtATime<int16_t, false>(set);
        sincRunsMatchOneReadAtATime<float, true>(set);
        sincRunsMatchOneReadAtATime<float, false>(set);
    }
}
