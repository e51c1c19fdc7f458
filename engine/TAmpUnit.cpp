#include "engine/TAmpUnit.h"

#include "engine/TInterpolator.h"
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
    if (std::isnan(y))   // a filter gone wrong on hostile settings: silence, not undefined behaviour
        return 0.0f;
    const float index = std::clamp(5000.0f + 1000.0f * y, 0.0f, static_cast<float>(last));
    const int i = static_cast<int>(index);
    const float f = index - static_cast<float>(i);
    if (f == 0.0f)
        return clipCurveTable[i];
    const auto at = [](int k) { return clipCurveTable[std::clamp(k, 0, last)]; };
    return TInterpolator::interpolate<Interpolation::optimal2x>(f, at(i - 1), at(i), at(i + 1), at(i + 2));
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
    TAmpUnit* units[1] = { this };
    float samples[1] = { x };
    processDistortion<1>(units, samples);
    return samples[0];
}

void TAmpUnit::processDistortionPair(TAmpUnit& left, TAmpUnit& right, float& l, float& r) noexcept
{
    TAmpUnit* units[2] = { &left, &right };
    float samples[2] = { l, r };
    processDistortion<2>(units, samples);
    l = samples[0];
    r = samples[1];
}

// Runs N units side by side: their filter recursions are independent, so the
// processor can overlap them.
template <int N>
void TAmpUnit::processDistortion(TAmpUnit* const (&units)[N], float (&x)[N]) noexcept
{
    struct Lane
    {
        float b0, b1, b2, a1, a2;   // drive filter over a0
        float u1, u2, y1, y2;
        float aaB0, aaB1, aaA1, aaX1, aaY1;
        float previous, step;
    };
    Lane lanes[N];
    for (int j = 0; j < N; ++j)
    {
        const TAmpUnit& unit = *units[j];
        const DriveFilter& c = unit.filter;
        const float inv = 1.0f / c.a0;   // once per input sample, not a division per sub-sample
        lanes[j] = { c.b0 * inv,
                     c.b1 * inv,
                     c.b2 * inv,
                     c.a1 * inv,
                     c.a2 * inv,
                     unit.u1,
                     unit.u2,
                     unit.y1,
                     unit.y2,
                     unit.aaB0,
                     unit.aaB1,
                     unit.aaA1,
                     unit.aaX1,
                     unit.aaY1,
                     unit.previousInput,
                     (x[j] - unit.previousInput) / static_cast<float>(oversampling) };
    }

    for (int k = 1; k <= oversampling; ++k)
        for (int j = 0; j < N; ++j)
        {
            Lane& a = lanes[j];
            const float g = units[j]->inputGain.next();
            const float u = 1.5f * g * (a.previous + a.step * static_cast<float>(k));
            float y = a.b0 * u + a.b1 * a.u1 + a.b2 * a.u2 - a.a1 * a.y1 - a.a2 * a.y2;
            a.u2 = a.u1;
            a.u1 = u;
            a.y2 = a.y1;
            a.y1 = y;
            y = std::clamp(y, -4.5f, 4.5f);
            const float v = clip(y);
            const float w = a.aaB0 * v + a.aaB1 * a.aaX1 - a.aaA1 * a.aaY1;
            a.aaX1 = v;
            a.aaY1 = w;
            units[j]->work[static_cast<size_t>(k - 1)] = w;
        }

    for (int j = 0; j < N; ++j)
    {
        TAmpUnit& unit = *units[j];
        const Lane& a = lanes[j];
        unit.u1 = a.u1;
        unit.u2 = a.u2;
        unit.y1 = a.y1;
        unit.y2 = a.y2;
        unit.aaX1 = a.aaX1;
        unit.aaY1 = a.aaY1;
        unit.previousInput = x[j];
        const float wet = unit.work[oversampling - 1];
        const float m = unit.mix.next();
        x[j] = (1.0f - m) * x[j] + m * (wet * outputGain * 0.38f);
    }
}

float TAmpUnit::processCabinet(float x) noexcept
{
    return convolver.process(x * 0.02f) * 2.7f;
}
