// One channel of the overdrive (8x oversampled: a drive filter modelled on an
// op-amp gain stage, a tabulated clip curve, a first-order anti-alias filter)
// or of the cabinet stage (a zero-latency convolution with the built-in
// loudspeaker response).
#pragma once

#include "engine/TSmoother.h"
#include "engine/convolution/ImprovConv.h"

#include <array>

class TAmpUnit
{
public:
    static constexpr int oversampling = 8;
    static constexpr float outputGain = 6.2215986f;

    // The drive filter: the bilinear transform, at 8x the rate, of the gain stage
    // H(s) = (1 + s (t1 + tf + C1 Rf) + s^2 t1 tf) / (1 + s (t1 + tf) + s^2 t1 tf)
    // with C1 = 47 nF, R1 = (1 - drive) 1 MOhm + 4.7 kOhm, Rf = 1 MOhm, Cf = 10 pF.
    struct DriveFilter
    {
        double inputResistance = 0.0;   // R1
        float b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    };
    static DriveFilter designDriveFilter(double drive, double sampleRate) noexcept;

    // The clip curve at y (clamped to the table's -5 .. 5), read with the optimal
    // 2x 4-point interpolator.
    static float clip(float y) noexcept;

    TAmpUnit();

    // Loads the built-in response into the unit's convolver (allocates).
    void loadCabinet();

    void setSampleRate(float rate) noexcept;
    // A new drive: one step of the drive ramp; the filter follows.
    void updateDrive(float drive, float rackRate) noexcept;
    void setInputGain(float gain) noexcept { inputGain.setTarget(gain); }
    void setMix(float m) noexcept { mix.setTarget(m); }

    float processDistortion(float x) noexcept;
    // The left and right units together (the same result as one after the other).
    static void processDistortionPair(TAmpUnit& left, TAmpUnit& right, float& l, float& r) noexcept;
    float processCabinet(float x) noexcept;

    const DriveFilter& driveFilter() const noexcept { return filter; }
    const TSmoother& mixSmoother() const noexcept { return mix; }

private:
    void computeDriveFilter(float drive) noexcept;
    template <int N>
    static void processDistortion(TAmpUnit* const (&units)[N], float (&x)[N]) noexcept;

    float previousInput = 0.0f;
    DriveFilter filter;
    float u1 = 0, u2 = 0, y1 = 0, y2 = 0;                     // drive filter state
    float aaB0 = 0, aaB1 = 0, aaA1 = 0, aaX1 = 0, aaY1 = 0;   // anti-alias filter
    std::array<float, oversampling> work {};
    TSmoother drive;
    float appliedDrive = -1.0f;
    TSmoother inputGain;
    TSmoother mix;
    float unitSampleRate = 44100.0f;
    fftconvolver::ImprovConv convolver;
};
