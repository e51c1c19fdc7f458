#include "engine/TLFO.h"

#include "instrument/Modes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TLFO::TLFO() noexcept
{
    setShape(triangle);
    setRate(3.0f);
}

void TLFO::setSampleRate(float rate) noexcept
{
    lfoSampleRate = rate > 0.0f ? rate : 44100.0f;
}

void TLFO::setRate(float hz) noexcept
{
    constexpr double wrap = 4294967296.0;
    double inc = std::trunc(static_cast<double>(hz) * wrap / lfoSampleRate);
    if (! std::isfinite(inc))
        inc = 0.0;
    inc = std::fmod(inc, wrap);
    if (inc < 0.0)
        inc += wrap;
    phaseIncrement = static_cast<uint32_t>(inc);
}

void TLFO::setShape(int shape) noexcept
{
    switch (shape)
    {
        case triangle:
            for (int a = 0; a < 64; ++a)
            {
                table[a] = a / 64.0f;
                table[64 + a] = (64 - a) / 64.0f;
                table[128 + a] = -a / 64.0f;
                table[192 + a] = (a - 64) / 64.0f;
            }
            table[256] = 0.0f;
            break;
        case sine:
            for (int i = 0; i <= 256; ++i)
                table[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 256.0));
            break;
        case saw:
            for (int i = 0; i < 256; ++i)
                table[i] = 2.0f * i / 255.0f - 1.0f;
            table[256] = -1.0f;
            break;
        case square:
            std::fill(table.begin(), table.begin() + 128, 1.0f);
            std::fill(table.begin() + 128, table.begin() + 256, -1.0f);
            table[256] = 1.0f;
            break;
        case exponent:
        {
            const float e = std::numbers::e_v<float>;
            for (int b = 0; b < 128; ++b)
            {
                table[b] = 2.0f * (std::exp(b / 128.0f) - 1.0f) / (e - 1.0f) - 1.0f;
                table[128 + b] = 2.0f * (std::exp((128 - b) / 128.0f) - 1.0f) / (e - 1.0f) - 1.0f;
            }
            table[256] = -1.0f;
            break;
        }
        default:
            break;
    }
}

namespace
{
// "Normal": n / 300, a curve that rises fast and flattens.
constexpr std::array<short, 128> normalCurve {
    3,   7,   14,  20,  27,  33,  39,  45,  51,  56,  61,  67,  72,  77,  81,  86,  91,  95,  100, 104, 108, 112,
    116, 120, 124, 127, 131, 134, 138, 141, 145, 148, 151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179, 182,
    184, 187, 189, 192, 194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224, 226, 228,
    230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250, 251, 252, 254, 255, 256, 258, 259, 260,
    262, 263, 264, 265, 266, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 279, 280, 281, 282, 283, 284, 285,
    285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297, 298, 299, 299, 300
};

struct VelocityCurves
{
    std::array<float, 128> normal {}, weak {}, strong {};

    VelocityCurves() noexcept
    {
        for (int v = 0; v < 128; ++v)
        {
            normal[v] = normalCurve[v] / 300.0f;
            const float t = (v + 1) / 128.0f;
            weak[v] = v == 0 ? 0.0f : 1.0f - std::sqrt(1.0f - t * t);
            strong[v] = v / 127.0f;
        }
    }
};

const VelocityCurves curves;
}   // namespace

float TLFO::velocityCurveValue(int curve, int velocity) noexcept
{
    const auto v = static_cast<size_t>(std::clamp(velocity, 0, 127));
    switch (curve)
    {
        case VelocityCurve::normal:
            return curves.normal[v];
        case VelocityCurve::strong:
            return curves.strong[v];
        default:
            return curves.weak[v];
    }
}
