// Two modulated delay lines with cross feedback.
#pragma once

#include "engine/TSmoother.h"

#include <vector>

struct TInstrumentSettings;

class TChorus
{
public:
    static constexpr int largestLine = 19200;   // 0.1 s at 192 kHz

    struct SineLfo
    {
        float phase = 3.14159265f;
        float period = 6.28318531f;
        bool off = false;
        float frequency = 440.0f;
        float lfoSampleRate = 44100.0f;
        float phaseStep = 6.28318531f * 440.0f / 44100.0f;

        void set(float hz, float rate) noexcept;
        float next() noexcept;
    };

    TChorus();

    void setSampleRate(float rate) noexcept;
    void applySettings(const TInstrumentSettings& s) noexcept;
    void process(float& left, float& right) noexcept;

    float currentDelayLeft() const noexcept { return delayLeft; }
    float currentDelayRight() const noexcept { return delayRight; }
    const SineLfo& lfoLeft() const noexcept { return left; }
    const SineLfo& lfoRight() const noexcept { return right; }
    const TSmoother& depthSmoother() const noexcept { return depth; }

private:
    float read(const std::vector<float>& line, float delay) const noexcept;

    TSmoother depth, mix;
    float baseDelay = 0.5f;
    float crossFeedback = 0.45f;
    float delayLeft = 0.0f, delayRight = 0.0f;
    SineLfo left, right;
    std::vector<float> lineLeft, lineRight;   // room for the largest line; `size` in use
    int size = 4410;
    int write = 0;
};
