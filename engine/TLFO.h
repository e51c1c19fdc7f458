// The instrument's one LFO: a 256-cell wavetable read with linear interpolation
// by a 32-bit phase accumulator, and the three velocity curves.
//
// The LFO belongs to the audio thread: the instrument rebuilds its table and
// increment there, at a block boundary, when the settings have changed.
#pragma once

#include <array>
#include <cstdint>

class TLFO
{
public:
    enum Shape
    {
        triangle = 0,
        sine = 1,
        saw = 2,
        square = 3,
        exponent = 4
    };

    static constexpr int tableCells = 256;

    TLFO() noexcept;
    virtual ~TLFO() = default;

    void setSampleRate(float rate) noexcept;
    void setRate(float hz) noexcept;
    // Rebuilds the table; a value outside 0..4 leaves it as it was.
    void setShape(int shape) noexcept;

    // One sample: the value at the current phase, then the phase advances.
    float step() noexcept
    {
        const uint32_t a = phase;
        phase = a + phaseIncrement;
        const uint32_t cell = a >> 24;
        const float x = static_cast<float>(a & 0xFFFFFFu) * (1.0f / 16777216.0f);
        lfoValue = (1.0f - x) * table[cell] + x * table[cell + 1];
        return lfoValue;
    }

    float value() const noexcept { return lfoValue; }
    // n samples (n >= 1) of which only the last value is wanted: the same phase
    // and value as n calls of step.
    float skip(int n) noexcept
    {
        phase += phaseIncrement * static_cast<uint32_t>(n - 1);
        return step();
    }

    uint32_t increment() const noexcept { return phaseIncrement; }
    uint32_t currentPhase() const noexcept { return phase; }
    float sampleRate() const noexcept { return lfoSampleRate; }
    const std::array<float, tableCells + 1>& cells() const noexcept { return table; }

    // Curve 0 "Normal", 1 "Weak", 2 "Strong"; any other curve reads "Weak".
    static float velocityCurveValue(int curve, int velocity) noexcept;

private:
    float lfoSampleRate = 44100.0f;
    uint32_t phase = 0;
    uint32_t phaseIncrement = 0;
    std::array<float, tableCells + 1> table {};
    float lfoValue = 0.0f;
};
