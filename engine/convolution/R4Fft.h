// A real-input FFT in double precision.
//
// fft:  N real samples -> N/2 + 1 bins, re[k] + i im[k] = sum data[n] e^(-2 pi i k n / N),
//       with im[0] = im[N/2] = 0.
// ifft: the exact inverse (scaled by 1/N); im[0] and im[N/2] are ignored.
//
// The real transform runs as a complex transform of N/2 points (iterative,
// decimation in time, from a bit-reversal table and a twiddle table) on the even
// and odd samples packed as real and imaginary parts, then split into the real
// spectrum.
#pragma once

#include <cstddef>
#include <vector>

namespace audiofft
{
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;
    // N a power of two, at least 4. Allocates; call at set-up.
    virtual void init(size_t size) = 0;
    virtual void fft(const float* data, float* re, float* im) = 0;
    virtual void ifft(float* data, const float* re, const float* im) = 0;
};

class R4Fft final : public FFTAbstract
{
public:
    void init(size_t size) override;
    void fft(const float* data, float* re, float* im) override;
    void ifft(float* data, const float* re, const float* im) override;

    size_t size() const noexcept { return fftSize; }

private:
    // In-place complex transform of fftSize/2 points in `work` (interleaved),
    // forward (sign -1) or backward (sign +1), unscaled.
    void complexTransform(bool inverse) noexcept;

    size_t fftSize = 0;
    std::vector<int> bitTable;        // bit-reversed order of the N/2 complex points
    std::vector<double> twiddles;     // e^(-2 pi i k / (N/2)) for the complex passes: cos, sin pairs
    std::vector<double> splitTable;   // e^(-2 pi i k / N), k < N/4, for the real split: cos, sin pairs
    std::vector<double> work;         // N doubles: N/2 interleaved complex values
};
}   // namespace audiofft
