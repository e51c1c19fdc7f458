#include "engine/TAmpUnit.h"

#include "engine/TVoice.h"
#include "resources/effects/EffectData.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TAmpUnit::DriveFilter TAmpUnit::designDriveFilter(double d, double sampleRate) noexcept
{
    constexpr double c1 = 0.047e-6, rf = 1.0e6, cf = 10.0e-12;
    DriveFilter f;
    f.inputResistance = (1.0 - d) * 1.0e6 + 4.7e3;
    const double tau1 = c1 * f.inputResistance;
    const double tauf = rf * cf;
    const double k = 2.0 * oversampling * sampleRate;
    const double l = tau1 + tauf;
    const double m = (c1 * rf + l) * k;
    const double q = tauf * tau1 * k * k;
    f.b0 = static_cast<float>(1.0 + m + q);
    f.b1 = static_cast<float>(2.0 - 2.0 * q);
    f.b2 = static_cast<float>(1.0 - m + q);
    f.a0 = static_cast<float>(1.0 + l * k + q);
    f.a1 = static_cast<float>(2.0 - 2.0 * q);
    f.a2 = static_cast<float>(1.0 - l * k + q);
    return f;
}

float TAmpUnit::clip(float y) noexcept
{
    static constexpr int last = clipCurvePoints - 1;
    const float index = std::clamp(5000.0f + 1000.0f * y, 0.0f, static_cast<float>(last));
    const int i = static_cast<int>(index);
    const float f = index - static_cast<float>(i);
    if (f == 0.0f)
        return clipCurveTable[i];
    const auto at = [](int k) { return clipCurveTable[std::clamp(k, 0, last)]; };
    return TVoice::interpolate(2, f, at(i - 1), at(i), at(i + 1), at(i + 2));
}

TAmpUnit::TAmpUnit()
{
    drive.target = 0.99f;
    drive.current = 0.99f;
    drive.setTarget(0.9f);
    inputGain.setTarget(1.0f);
    mix.setTarget(1.0f);
    setSampleRate(44100.0f);
}

void TAmpUnit::loadCabinet()
{
    convolver.reset();
    convolver.init(128, 4096, cabinetImpulseResponse, cabinetImpulseLength);
}

void TAmpUnit::setSampleRate(float rate) noexcept
{
    unitSampleRate = rate;
    // First-order low-pass at half the base rate on the 8x rate, pre-warped.
    const float t = static_cast<float>(std::tan(std::numbers::pi / 16.0));
    aaB0 = aaB1 = t / (1.0f + t);
    aaA1 = (t - 1.0f) / (t + 1.0f);
    u1 = u2 = y1 = y2 = 0.0f;
    computeDriveFilter(appliedDrive >= 0.0f ? appliedDrive : drive.current);
}

void TAmpUnit::computeDriveFilter(float d) noexcept
{
    filter = designDriveFilter(d, unitSampleRate);
}

void TAmpUnit::updateDrive(float d, float rackRate) noexcept
{
    drive.setTarget(d);
    const float value = drive.next();
    if (value != appliedDrive)
    {
        appliedDrive = value;
        unitSampleRate = rackRate;
        computeDriveFilter(d);
    }
}

float TAmpUnit::processDistortion(float x) noexcept
{
    const DriveFilter& c = filter;
    const float step = (x - previousInput) / static_cast<float>(oversampling);
    // The coefficients over a0, once per input sample instead of a division per sub-sample.
    const float inv = 1.0f / c.a0;
    const float b0 = c.b0 * inv, b1 = c.b1 * inv, b2 = c.b2 * inv, a1 = c.a1 * inv, a2 = c.a2 * inv;
    for (int k = 1; k <= oversampling; ++k)
    {
        const float g = inputGain.next();
        const float u = 1.5f * g * (previousInput + step * static_cast<float>(k));
        float y = b0 * u + b1 * u1 + b2 * u2 - a1 * y1 - a2 * y2;
        u2 = u1;
        u1 = u;
        y2 = y1;
        y1 = y;
        y = std::clamp(y, -4.5f, 4.5f);
        const float v = clip(y);
        const float w = aaB0 * v + aaB1 * aaX1 - aaA1 * aaY1;
        aaX1 = v;
        aaY1 = w;
        work[static_cast<size_t>(k - 1)] = w;
    }
    previousInput = x;
    const float wet = work[oversampling - 1];
    const float m = mix.next();
    return (1.0f - m) * x + m * (wet * outputGain * 0.38f);
}

float TAmpUnit::processCabinet(float x) noexcept
{
    return convolver.process(x * 0.02f) * 2.7f;
}
