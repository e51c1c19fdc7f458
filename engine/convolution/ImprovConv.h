// Zero-latency convolution with a long response: a head convolver with short
// blocks covers the first tail block of the response; `tail0` (short blocks too)
// covers the second, and `tail` (long blocks) the rest. The tail stages work on
// whole tail blocks of input and are played one tail block late, which is exactly
// the delay of the response part they cover.
#pragma once

#include "engine/convolution/Convolver.h"

namespace fftconvolver
{
class ImprovConv
{
public:
    ImprovConv() = default;
    virtual ~ImprovConv() = default;

    ImprovConv(const ImprovConv&) = delete;
    ImprovConv& operator=(const ImprovConv&) = delete;

    // Allocates. False when a block size is 0 or the head block is larger than
    // the tail block; a response of length 0 leaves everything empty.
    bool init(size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength);

    float process(float input) noexcept;

    void reset();

protected:
    // Convolves tailWorkInput into tailOutput (here at once, on the calling thread).
    virtual void runTail() noexcept;
    // Waits for runTail to finish (nothing to wait for when it runs at once).
    virtual void waitTail() noexcept {}

private:
    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;
    Convolver head;
    Convolver tail0;
    Buffer<float> tail0Output, tail0Ready;
    Convolver tail;
    Buffer<float> tailOutput, tailReady;
    Buffer<float> tailInput;
    size_t tailInputFill = 0;
    size_t readyPos = 0;
    Buffer<float> tailWorkInput;
};
}   // namespace fftconvolver
