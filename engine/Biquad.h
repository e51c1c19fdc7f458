// Second-order filter sections: the Audio EQ Cookbook designer and a direct form I
// section that runs one sample at a time.
#pragma once

enum class TBiquadType
{
    lowPass = 0,
    highPass = 1,
    bandPassSkirt = 2,   // constant skirt gain, peak gain = Q
    bandPassPeak = 3,    // constant 0 dB peak gain
    notch = 4,
    allPass = 5,
    peaking = 6,
    lowShelf = 7,
    highShelf = 8,
};

struct TBiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Coefficients normalised by a0. gainDb is used by the peaking and shelf types.
TBiquadCoefficients designBiquad(TBiquadType type, double frequency, double sampleRate, double q,
                                 double gainDb = 0.0) noexcept;

struct TBiquad
{
    TBiquadCoefficients c;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float process(float x) noexcept
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};
