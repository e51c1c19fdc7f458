// Uniformly partitioned overlap-add convolution in the frequency domain, with no
// latency: each call writes as many output samples as it reads.
//
// The response is cut into blocks of B samples whose spectra (2B points) are kept.
// The spectra of the last input blocks are kept in a ring; the products of the
// older input blocks with the later response blocks are summed once per block.
//
// The block being filled is not transformed for every sample. Its output is
// the sum of three parts: the older blocks' contribution (one inverse transform
// at the block's start), the overlap of the previous block, and the current
// block's samples convolved with the first response block, computed directly in
// the time domain as the samples arrive. When the block is full it is transformed
// once, its spectrum joins the ring and the second half of its result becomes the
// next overlap. A call that covers a whole block at once takes the plain
// frequency-domain path. The output equals the classic per-call transform
// scheme up to float rounding.
#pragma once

#include "engine/convolution/FFTBuffer.h"
#include "engine/convolution/R4Fft.h"

#include <memory>

namespace fftconvolver
{
// Length of `ir` without its trailing samples below 1e-6 in magnitude.
size_t trimmedLength(const float* ir, size_t length) noexcept;

class Convolver
{
public:
    Convolver() = default;
    virtual ~Convolver() = default;

    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // Allocates. False for a block size of 0; an empty or all-near-zero response
    // leaves the convolver empty (it then writes zeros).
    bool init(size_t blockSize, const float* ir, size_t irLength);

    // Writes `count` output samples for `count` input samples (overwriting).
    void process(const float* input, float* output, size_t count) noexcept;

    // Frees everything: back to the empty state.
    void reset();

    size_t getBlockSize() const noexcept { return blockSize; }
    size_t getSegmentCount() const noexcept { return segmentCount; }

private:
    void sumOlderBlocks() noexcept;         // preMultiplied = sum over i >= 1
    void finishBlock() noexcept;            // transform the full block, keep its overlap
    void transformInputBlock() noexcept;    // inputBuffer -> inputSegments[current]
    void convolveCurrentBlock() noexcept;   // fftBuffer = ifft(preMultiplied + current x first)

    size_t blockSize = 0;
    size_t segmentSize = 0;
    size_t segmentCount = 0;
    size_t binCount = 0;
    std::unique_ptr<ComplexBins[]> inputSegments;
    std::unique_ptr<ComplexBins[]> irSegments;
    Buffer<float> fftBuffer;
    audiofft::R4Fft fft;
    ComplexBins preMultiplied;
    ComplexBins convolved;
    Buffer<float> overlap;
    size_t current = 0;
    Buffer<float> inputBuffer;
    size_t inputFill = 0;

    Buffer<float> firstResponseBlock;   // response samples 0 .. B - 1, for the direct part
    Buffer<float> olderPart;            // the older blocks' contribution to the block being filled
};
}   // namespace fftconvolver
