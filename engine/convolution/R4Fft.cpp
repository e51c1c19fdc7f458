#include "engine/convolution/R4Fft.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace audiofft
{
void R4Fft::init(size_t size)
{
    assert(size >= 4 && (size & (size - 1)) == 0);
    if (size == fftSize)
        return;
    fftSize = size;
    const size_t m = size / 2;

    bitTable.assign(m, 0);
    size_t bits = 0;
    while ((size_t { 1 } << bits) < m)
        ++bits;
    for (size_t i = 0; i < m; ++i)
    {
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            if (i & (size_t { 1 } << b))
                r |= size_t { 1 } << (bits - 1 - b);
        bitTable[i] = static_cast<int>(r);
    }

    twiddles.assign(m, 0.0);   // m/2 complex values
    for (size_t k = 0; k < m / 2; ++k)
    {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(m);
        twiddles[2 * k] = std::cos(a);
        twiddles[2 * k + 1] = std::sin(a);
    }
    splitTable.assign(m + 2, 0.0);   // k = 0 .. m/2
    for (size_t k = 0; k <= m / 2; ++k)
    {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
        splitTable[2 * k] = std::cos(a);
        splitTable[2 * k + 1] = std::sin(a);
    }
    work.assign(size, 0.0);
}

void R4Fft::complexTransform(bool inverse) noexcept
{
    const size_t m = fftSize / 2;
    double* w = work.data();

    for (size_t i = 0; i < m; ++i)
    {
        const size_t j = static_cast<size_t>(bitTable[i]);
        if (j > i)
        {
            std::swap(w[2 * i], w[2 * j]);
            std::swap(w[2 * i + 1], w[2 * j + 1]);
        }
    }

    const double sign = inverse ? -1.0 : 1.0;
    for (size_t half = 1; half < m; half *= 2)
    {
        const size_t stride = m / (2 * half);   // twiddle step for this pass
        for (size_t start = 0; start < m; start += 2 * half)
            for (size_t k = 0; k < half; ++k)
            {
                const double wr = twiddles[2 * k * stride];
                const double wi = sign * twiddles[2 * k * stride + 1];
                double* a = w + 2 * (start + k);
                double* b = w + 2 * (start + k + half);
                const double tr = b[0] * wr - b[1] * wi;
                const double ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
    }
}

void R4Fft::fft(const float* data, float* re, float* im)
{
    const size_t m = fftSize / 2;
    for (size_t n = 0; n < fftSize; ++n)
        work[n] = static_cast<double>(data[n]);
    complexTransform(false);

    const double* z = work.data();
    re[0] = static_cast<float>(z[0] + z[1]);
    im[0] = 0.0f;
    re[m] = static_cast<float>(z[0] - z[1]);
    im[m] = 0.0f;
    for (size_t k = 1; k < m; ++k)
    {
        const double zr = z[2 * k], zi = z[2 * k + 1];
        const double cr = z[2 * (m - k)], ci = -z[2 * (m - k) + 1];   // conj(Z[m - k])
        const double er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);      // even samples' spectrum
        const double dr = 0.5 * (zr - cr), di = 0.5 * (zi - ci);
        const double orr = di, oi = -dr;   // odd samples' spectrum: d / i
        const double wr = k <= m / 2 ? splitTable[2 * k] : -splitTable[2 * (m - k)];
        const double wi = k <= m / 2 ? splitTable[2 * k + 1] : splitTable[2 * (m - k) + 1];
        re[k] = static_cast<float>(er + orr * wr - oi * wi);
        im[k] = static_cast<float>(ei + orr * wi + oi * wr);
    }
}

void R4Fft::ifft(float* data, const float* re, const float* im)
{
    const size_t m = fftSize / 2;
    double* z = work.data();
    for (size_t k = 0; k < m; ++k)
    {
        const double xr = re[k], xi = k == 0 ? 0.0 : im[k];
        const double cr = re[m - k], ci = (k == 0) ? 0.0 : -im[m - k];   // conj(X[m - k]); im[m] ignored
        const double er = 0.5 * (xr + cr), ei = 0.5 * (xi + ci);
        const double dr = 0.5 * (xr - cr), di = 0.5 * (xi - ci);
        // O = d * e^(+2 pi i k / N)
        const double wr = k <= m / 2 ? splitTable[2 * k] : -splitTable[2 * (m - k)];
        const double wi = -(k <= m / 2 ? splitTable[2 * k + 1] : splitTable[2 * (m - k) + 1]);
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        z[2 * k] = er - oi;   // E + i O
        z[2 * k + 1] = ei + orr;
    }
    complexTransform(true);
    const double scale = 1.0 / static_cast<double>(m);
    for (size_t n = 0; n < fftSize; ++n)
        data[n] = static_cast<float>(work[n] * scale);
}
}   // namespace audiofft
