// The cookbook designer, measured: a sine through each filter type, its gain read
// off the settled output.
#include "engine/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr double sampleRate = 44100.0;

double gainDbAt(const TBiquadCoefficients& c, double frequency)
{
    TBiquad f;
    f.c = c;
    const int settle = 20000, measure = 20000;
    double peak = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate));
        const float y = f.process(x);
        if (n >= settle)
            peak = std::max(peak, static_cast<double>(std::fabs(y)));
    }
    return 20.0 * std::log10(peak);
}

struct ResponseCase
{
    TBiquadType type;
    double f0, q, gainDb;
    double probe;
    double expectedDb;
    double toleranceDb;   // negative: expect at most expectedDb
};

class BiquadResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(BiquadResponse, GainAtProbeFrequency)
{
    const auto& c = GetParam();
    const double measured = gainDbAt(designBiquad(c.type, c.f0, sampleRate, c.q, c.gainDb), c.probe);
    if (c.toleranceDb < 0)
        EXPECT_LE(measured, c.expectedDb);
    else
        EXPECT_NEAR(measured, c.expectedDb, c.toleranceDb);
}

INSTANTIATE_TEST_SUITE_P(CookbookTypes, BiquadResponse,
                         ::testing::Values(
                             // Low-pass at 1 kHz, Q 1: flat below, 0 dB (= Q) at the cut-off, 12 dB/octave above.
                             ResponseCase { TBiquadType::lowPass, 1000, 1.0, 0, 100, 0.0, 0.2 },
                             ResponseCase { TBiquadType::lowPass, 1000, 1.0, 0, 1000, 0.0, 0.2 },
                             ResponseCase { TBiquadType::lowPass, 1000, 1.0, 0, 10000, -38.0, -1 },
                             ResponseCase { TBiquadType::highPass, 1000, 1.0, 0, 10000, 0.0, 0.2 },
                             ResponseCase { TBiquadType::highPass, 1000, 1.0, 0, 1000, 0.0, 0.2 },
                             ResponseCase { TBiquadType::highPass, 1000, 1.0, 0, 100, -38.0, -1 },
                             ResponseCase { TBiquadType::bandPassSkirt, 1000, 2.0, 0, 1000, 20.0 * std::log10(2.0),
                                            0.2 },
                             ResponseCase { TBiquadType::bandPassPeak, 1000, 2.0, 0, 1000, 0.0, 0.2 },
                             ResponseCase { TBiquadType::bandPassPeak, 1000, 2.0, 0, 8000, -20.0, -1 },
                             ResponseCase { TBiquadType::notch, 1000, 1.0, 0, 1000, -40.0, -1 },
                             ResponseCase { TBiquadType::notch, 1000, 1.0, 0, 100, 0.0, 0.2 },
                             ResponseCase { TBiquadType::allPass, 1000, 1.0, 0, 300, 0.0, 0.05 },
                             ResponseCase { TBiquadType::allPass, 1000, 1.0, 0, 5000, 0.0, 0.05 },
                             ResponseCase { TBiquadType::peaking, 1000, 1.0, 6.0, 1000, 6.0, 0.2 },
                             ResponseCase { TBiquadType::peaking, 1000, 1.0, 6.0, 20, 0.0, 0.2 },
                             ResponseCase { TBiquadType::lowShelf, 1000, 0.707, 6.0, 30, 6.0, 0.3 },
                             ResponseCase { TBiquadType::lowShelf, 1000, 0.707, 6.0, 15000, 0.0, 0.3 },
                             ResponseCase { TBiquadType::highShelf, 1000, 0.707, -6.0, 15000, -6.0, 0.3 },
                             ResponseCase { TBiquadType::highShelf, 1000, 0.707, -6.0, 30, 0.0, 0.3 }));
}   // namespace
