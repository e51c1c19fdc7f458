#include "engine/convolution/Convolver.h"

#include <cmath>
#include <cstring>

namespace fftconvolver
{
namespace
{

// sum of x[m] * r[m] for m < n, in two four-lane partial sums.
float dot(const float* x, const float* r, size_t n) noexcept
{
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes s0 = { 0, 0, 0, 0 }, s1 = { 0, 0, 0, 0 };
    size_t m = 0;
    for (; m + 8 <= n; m += 8)
    {
        Lanes x0, x1, r0, r1;
        std::memcpy(&x0, x + m, sizeof(Lanes));
        std::memcpy(&x1, x + m + 4, sizeof(Lanes));
        std::memcpy(&r0, r + m, sizeof(Lanes));
        std::memcpy(&r1, r + m + 4, sizeof(Lanes));
        s0 += x0 * r0;
        s1 += x1 * r1;
    }
    s0 += s1;
    float acc = (s0[0] + s0[1]) + (s0[2] + s0[3]);
    for (; m < n; ++m)
        acc += x[m] * r[m];
    return acc;
}

// acc += a * b, bin by bin.
void multiplyAdd(ComplexBins& acc, const ComplexBins& a, const ComplexBins& b) noexcept
{
    float* __restrict accRe = acc.re.data();
    float* __restrict accIm = acc.im.data();
    const float* __restrict aRe = a.re.data();
    const float* __restrict aIm = a.im.data();
    const float* __restrict bRe = b.re.data();
    const float* __restrict bIm = b.im.data();
    for (size_t k = 0; k < acc.size; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}
}   // namespace

size_t trimmedLength(const float* ir, size_t length) noexcept
{
    while (length > 0 && std::fabs(ir[length - 1]) < 1e-6f)
        --length;
    return length;
}

void Convolver::reset()
{
    blockSize = segmentSize = segmentCount = binCount = 0;
    inputSegments.reset();
    irSegments.reset();
    fftBuffer.resize(0);
    preMultiplied.resize(0);
    convolved.resize(0);
    overlap.resize(0);
    inputBuffer.resize(0);
    firstResponseBlock.resize(0);
    olderPart.resize(0);
    current = 0;
    inputFill = 0;
}

bool Convolver::init(size_t requestedBlockSize, const float* ir, size_t irLength)
{
    reset();
    if (requestedBlockSize == 0)
        return false;
    const size_t length = ir != nullptr ? trimmedLength(ir, irLength) : 0;
    if (length == 0)
        return true;

    blockSize = nextPowerOfTwo(std::max<size_t>(requestedBlockSize, 2));
    segmentSize = 2 * blockSize;
    segmentCount = (length + blockSize - 1) / blockSize;
    binCount = blockSize + 1;
    fft.init(segmentSize);
    fftBuffer.resize(segmentSize);

    inputSegments = std::make_unique<ComplexBins[]>(segmentCount);
    irSegments = std::make_unique<ComplexBins[]>(segmentCount);
    for (size_t i = 0; i < segmentCount; ++i)
    {
        inputSegments[i].resize(binCount);
        irSegments[i].resize(binCount);
        fftBuffer.setZero();
        const size_t from = i * blockSize;
        const size_t n = std::min(blockSize, length - from);
        std::copy_n(ir + from, n, fftBuffer.data());
        fft.fft(fftBuffer.data(), irSegments[i].re.data(), irSegments[i].im.data());
    }
    fftBuffer.setZero();

    preMultiplied.resize(binCount);
    convolved.resize(binCount);
    overlap.resize(blockSize);
    inputBuffer.resize(blockSize);
    // Kept reversed, so that the direct sum runs forwards through both arrays.
    firstResponseBlock.resize(blockSize);
    for (size_t j = 0; j < std::min(blockSize, length); ++j)
        firstResponseBlock[blockSize - 1 - j] = ir[j];
    olderPart.resize(blockSize);
    current = 0;
    inputFill = 0;
    return true;
}

void Convolver::sumOlderBlocks() noexcept
{
    preMultiplied.setZero();
    for (size_t i = 1; i < segmentCount; ++i)
        multiplyAdd(preMultiplied, irSegments[i], inputSegments[(current + i) % segmentCount]);
}

void Convolver::transformInputBlock() noexcept
{
    std::copy_n(inputBuffer.data(), blockSize, fftBuffer.data());
    std::fill_n(fftBuffer.data() + blockSize, blockSize, 0.0f);
    fft.fft(fftBuffer.data(), inputSegments[current].re.data(), inputSegments[current].im.data());
}

void Convolver::convolveCurrentBlock() noexcept
{
    std::copy_n(preMultiplied.re.data(), binCount, convolved.re.data());
    std::copy_n(preMultiplied.im.data(), binCount, convolved.im.data());
    multiplyAdd(convolved, inputSegments[current], irSegments[0]);
    fft.ifft(fftBuffer.data(), convolved.re.data(), convolved.im.data());
}

void Convolver::finishBlock() noexcept
{
    std::copy_n(fftBuffer.data() + blockSize, blockSize, overlap.data());
    inputBuffer.setZero();
    inputFill = 0;
    current = (current > 0 ? current : segmentCount) - 1;
}

void Convolver::process(const float* input, float* output, size_t count) noexcept
{
    if (segmentCount == 0)
    {
        std::fill_n(output, count, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < count)
    {
        const bool wasEmpty = inputFill == 0;
        const size_t pos = inputFill;
        const size_t n = std::min(count - done, blockSize - inputFill);
        std::copy_n(input + done, n, inputBuffer.data() + pos);

        if (wasEmpty && n == blockSize)
        {
            // A whole block at once: the plain frequency-domain path.
            transformInputBlock();
            sumOlderBlocks();
            convolveCurrentBlock();
            for (size_t k = 0; k < n; ++k)
                output[done + k] = fftBuffer[k] + overlap[k];
            finishBlock();
            done += n;
            continue;
        }

        if (wasEmpty)
        {
            sumOlderBlocks();
            if (segmentCount > 1)
            {
                fft.ifft(fftBuffer.data(), preMultiplied.re.data(), preMultiplied.im.data());
                std::copy_n(fftBuffer.data(), blockSize, olderPart.data());
            }
            else
                olderPart.setZero();
        }

        // The current block's part, directly: sum of x[m] h[t - m] for m <= t,
        // with h reversed (h[t - m] = reversed[B - 1 - t + m]).
        const float* x = inputBuffer.data();
        for (size_t k = 0; k < n; ++k)
        {
            const size_t t = pos + k;
            const float* r = firstResponseBlock.data() + (blockSize - 1 - t);
            output[done + k] = dot(x, r, t + 1) + olderPart[t] + overlap[t];
        }

        inputFill += n;
        done += n;
        if (inputFill == blockSize)
        {
            transformInputBlock();
            convolveCurrentBlock();
            finishBlock();
        }
    }
}
}   // namespace fftconvolver
