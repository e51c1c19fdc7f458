#include "engine/TInterpolator.h"

#include <cmath>
#include <numbers>

namespace
{
// The modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

// The kernel at t frames from the read position: exactly 1 at 0 and exactly 0
// at every other whole frame (a computed sine of a multiple of pi is not quite
// 0), and 0 from the window's edge on.
double kernel(double t) noexcept
{
    constexpr double beta = 12.0;
    constexpr double halfWidth = TSincTable::taps / 2;
    if (t == 0.0)
        return 1.0;
    if (t == std::trunc(t) || std::fabs(t) >= halfWidth)
        return 0.0;
    const double x = std::numbers::pi * t;
    const double r = t / halfWidth;
    return std::sin(x) / x * besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
}
}   // namespace

TSincTable::TSincTable() noexcept : base {}, slope {}
{
    for (int row = 0; row <= phases; ++row)
    {
        const double f = static_cast<double>(row) / phases;
        double taken[taps];
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            taken[k] = kernel(f - static_cast<double>(k - before));
            sum += taken[k];
        }
        for (int k = 0; k < taps; ++k)
            base[row][k] = static_cast<float>(taken[k] / sum);
    }
    // From the stored taps, so that a fraction of 1 would land on the next row.
    for (int row = 0; row < phases; ++row)
        for (int k = 0; k < taps; ++k)
            slope[row][k] = base[row + 1][k] - base[row][k];
}

const TSincTable sincTable;
