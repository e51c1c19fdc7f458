// The real FFT against a direct DFT, and the convolvers against direct
// convolution: random responses around the block sizes, random call sizes,
// impulses, and trailing near-zeros.
#include "engine/convolution/ImprovConv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
std::vector<float> randomSignal(size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += static_cast<double>(x[n - k]) * h[k];
    return y;
}

double energy(const std::vector<float>& h)
{
    double e = 0.0;
    for (float v : h)
        e += static_cast<double>(v) * v;
    return e;
}
}   // namespace

TEST(R4Fft, MatchesADirectDftAndInvertsForEverySizeFrom4To8192)
{
    std::mt19937 rng(7);
    for (size_t n = 4; n <= 8192; n *= 2)
    {
        SCOPED_TRACE(n);
        const auto x = randomSignal(n, rng);
        audiofft::R4Fft fft;
        fft.init(n);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
        fft.fft(x.data(), re.data(), im.data());

        double worst = 0.0;
        for (size_t k = 0; k <= n / 2; k += (n > 512 ? 37 : 1))
        {
            double sr = 0.0, si = 0.0;
            for (size_t t = 0; t < n; ++t)
            {
                const double a = -2.0 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
                sr += x[t] * std::cos(a);
                si += x[t] * std::sin(a);
            }
            worst = std::max({ worst, std::fabs(sr - re[k]), std::fabs(si - im[k]) });
        }
        EXPECT_LT(worst, 2e-5 * std::sqrt(static_cast<double>(n)));
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[n / 2], 0.0f);

        // The inverse gives the input back; the imaginary parts of bins 0 and
        // N/2 are ignored.
        im[0] = 123.0f;
        im[n / 2] = -5.0f;
        std::vector<float> back(n);
        fft.ifft(back.data(), re.data(), im.data());
        for (size_t t = 0; t < n; ++t)
            ASSERT_NEAR(back[t], x[t], 1e-5f) << t;
    }
}

struct ConvolverCase
{
    size_t responseLength;
    size_t head;
    size_t tail;
};

class ConvolverAgainstDirect : public ::testing::TestWithParam<ConvolverCase>
{
};

// Responses just below and above the block sizes, played in random call sizes
// through Convolver and sample by sample through ImprovConv.
TEST_P(ConvolverAgainstDirect, MatchWithinRoundingForRandomCallSizes)
{
    const auto c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.responseLength * 31 + c.head));
    const auto h = randomSignal(c.responseLength, rng);
    const auto x = randomSignal(3 * c.responseLength + 1000, rng);
    const auto expected = directConvolution(x, h);
    const double tolerance = 1e-5 * std::sqrt(energy(h));   // relative to the response's energy

    fftconvolver::Convolver convolver;
    ASSERT_TRUE(convolver.init(c.head, h.data(), h.size()));
    std::vector<float> y(x.size());
    std::uniform_int_distribution<size_t> callSize(1, 3 * c.head);
    for (size_t done = 0; done < x.size();)
    {
        const size_t n = std::min(callSize(rng), x.size() - done);
        convolver.process(x.data() + done, y.data() + done, n);
        done += n;
    }
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(y[i] - expected[i]));
    EXPECT_LT(worst, tolerance) << "Convolver";

    fftconvolver::ImprovConv improv;
    ASSERT_TRUE(improv.init(c.head, c.tail, h.data(), h.size()));
    worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(improv.process(x[i]) - expected[i]));
    EXPECT_LT(worst, tolerance) << "ImprovConv";
}

INSTANTIATE_TEST_SUITE_P(Lengths, ConvolverAgainstDirect,
                         ::testing::Values(ConvolverCase { 1, 128, 4096 }, ConvolverCase { 127, 128, 4096 },
                                           ConvolverCase { 128, 128, 4096 }, ConvolverCase { 129, 128, 4096 },
                                           ConvolverCase { 4095, 128, 4096 }, ConvolverCase { 4097, 128, 4096 },
                                           ConvolverCase { 8191, 128, 4096 }, ConvolverCase { 8193, 128, 4096 },
                                           ConvolverCase { 9000, 128, 4096 }, ConvolverCase { 300, 16, 64 },
                                           ConvolverCase { 1000, 32, 128 }));

TEST(Convolution, AUnitImpulseReproducesTheInput)
{
    std::mt19937 rng(3);
    const auto x = randomSignal(1000, rng);
    const float one = 1.0f;
    fftconvolver::ImprovConv c;
    ASSERT_TRUE(c.init(128, 4096, &one, 1));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(c.process(x[i]), x[i], 1e-6f) << i;
}

TEST(Convolution, AnImpulseGivesTheResponseBackFromSampleZero)
{
    std::mt19937 rng(11);
    auto h = randomSignal(4274, rng);
    fftconvolver::ImprovConv c;
    ASSERT_TRUE(c.init(128, 4096, h.data(), h.size()));
    for (size_t i = 0; i < 6000; ++i)
    {
        const float y = c.process(i == 0 ? 1.0f : 0.0f);
        ASSERT_NEAR(y, i < h.size() ? h[i] : 0.0f, 2e-6f) << i;
    }
}

TEST(Convolution, TrailingNearZerosChangeNothing)
{
    std::mt19937 rng(5);
    auto h = randomSignal(500, rng);
    auto padded = h;
    for (int i = 0; i < 5000; ++i)
        padded.push_back((i % 2 ? 1 : -1) * 9e-7f);
    EXPECT_EQ(fftconvolver::trimmedLength(padded.data(), padded.size()), h.size());

    fftconvolver::ImprovConv a, b;
    ASSERT_TRUE(a.init(128, 4096, h.data(), h.size()));
    ASSERT_TRUE(b.init(128, 4096, padded.data(), padded.size()));
    const auto x = randomSignal(10000, rng);
    for (float v : x)
        ASSERT_EQ(a.process(v), b.process(v));
}

TEST(Convolution, EmptyResponsesAndZeroBlockSizes)
{
    fftconvolver::Convolver c;
    const float h[] = { 0.5f };
    EXPECT_FALSE(c.init(0, h, 1));
    const float silent[] = { 1e-8f, -1e-9f };
    EXPECT_TRUE(c.init(64, silent, 2));
    float in[3] = { 1, 2, 3 }, out[3] = { 9, 9, 9 };
    c.process(in, out, 3);
    EXPECT_EQ(out[0] + out[1] + out[2], 0.0f);

    fftconvolver::ImprovConv i;
    EXPECT_TRUE(i.init(128, 4096, h, 0));
    EXPECT_EQ(i.process(1.0f), 0.0f);
}
