#include "engine/convolution/ImprovConv.h"

namespace fftconvolver
{
void ImprovConv::reset()
{
    head.reset();
    tail0.reset();
    tail.reset();
    for (auto* b : { &tail0Output, &tail0Ready, &tailOutput, &tailReady, &tailInput, &tailWorkInput })
        b->resize(0);
    headBlockSize = tailBlockSize = 0;
    tailInputFill = readyPos = 0;
}

bool ImprovConv::init(size_t headBlock, size_t tailBlock, const float* ir, size_t irLength)
{
    reset();
    if (headBlock == 0 || tailBlock == 0 || headBlock > tailBlock)
        return false;
    const size_t length = ir != nullptr ? trimmedLength(ir, irLength) : 0;
    if (length == 0)
        return true;

    headBlockSize = nextPowerOfTwo(headBlock);
    tailBlockSize = nextPowerOfTwo(tailBlock);

    head.init(headBlockSize, ir, std::min(tailBlockSize, length));
    if (length > tailBlockSize)
    {
        tail0.init(headBlockSize, ir + tailBlockSize, std::min(tailBlockSize, length - tailBlockSize));
        tail0Output.resize(tailBlockSize);
        tail0Ready.resize(tailBlockSize);
    }
    if (length > 2 * tailBlockSize)
    {
        tail.init(tailBlockSize, ir + 2 * tailBlockSize, length - 2 * tailBlockSize);
        tailOutput.resize(tailBlockSize);
        tailReady.resize(tailBlockSize);
        tailWorkInput.resize(tailBlockSize);
    }
    if (tail0Output.size() > 0 || tailOutput.size() > 0)
        tailInput.resize(tailBlockSize);
    tailInputFill = readyPos = 0;
    return true;
}

void ImprovConv::runTail() noexcept
{
    tail.process(tailWorkInput.data(), tailOutput.data(), tailBlockSize);
}

float ImprovConv::process(float input) noexcept
{
    float y = 0.0f;
    head.process(&input, &y, 1);
    if (tailInput.size() == 0)
        return y;

    if (tail0Ready.size() > 0)
        y += tail0Ready[readyPos];
    if (tailReady.size() > 0)
        y += tailReady[readyPos];
    ++readyPos;
    tailInput[tailInputFill++] = input;

    if (tail0Ready.size() > 0 && tailInputFill % headBlockSize == 0)
    {
        const size_t from = tailInputFill - headBlockSize;
        tail0.process(tailInput.data() + from, tail0Output.data() + from, headBlockSize);
        if (tailInputFill == tailBlockSize)
            tail0Output.swap(tail0Ready);
    }
    if (tailReady.size() == tailBlockSize && tailInputFill == tailBlockSize)
    {
        waitTail();
        tailOutput.swap(tailReady);
        tailWorkInput.copyFrom(tailInput);
        runTail();
    }
    if (tailInputFill == tailBlockSize)
    {
        tailInputFill = 0;
        readyPos = 0;
    }
    return y;
}
}   // namespace fftconvolver
