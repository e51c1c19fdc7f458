#include "engine/TChorus.h"

#include "instrument/Conversions.h"
#include "instrument/StoredWord.h"
#include "instrument/TInstrumentSettings.h"

#include <algorithm>
#include <cmath>

void TChorus::SineLfo::set(float hz, float rate) noexcept
{
    frequency = hz;
    lfoSampleRate = rate;
    phaseStep = period * frequency / lfoSampleRate;
}

float TChorus::SineLfo::next() noexcept
{
    if (off)
        return 0.0f;
    const float s = std::sin(phase);
    phase += phaseStep;
    if (phase >= period)
    {
        phase -= period;
        // A step of a period or more (only from settings far outside their range)
        // would take a long loop of subtractions.
        if (phase >= period)
            phase = std::fmod(phase, period);
    }
    return s;
}

TChorus::TChorus() : lineLeft(largestLine, 0.0f), lineRight(largestLine, 0.0f)
{
    depth.current = depth.target = 0.5f;
    mix.current = mix.target = 0.5f;
}

void TChorus::setSampleRate(float rate) noexcept
{
    size = std::clamp(static_cast<int>(0.1f * rate), 2, largestLine);
    std::fill(lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill(lineRight.begin(), lineRight.end(), 0.0f);
    write = 0;
    left.set(0.7f, rate);
    right.set(0.9f, rate);
    delayLeft = 0.0f;
}

void TChorus::applySettings(const TInstrumentSettings& s) noexcept
{
    const auto& d = TInstrumentSettings::defaults();
    const float f = finiteOr(relaxedLoad(s.chorusFrequency), d.chorusFrequency);
    left.set(f, left.lfoSampleRate);
    right.set(1.2f * f, right.lfoSampleRate);
    depth.setTarget(finiteOr(relaxedLoad(s.chorusMod), d.chorusMod));
    mix.setTarget(unitRange(relaxedLoad(s.chorusMix), d.chorusMix));
}

float TChorus::read(const std::vector<float>& line, float delay) const noexcept
{
    float p = static_cast<float>(write) - delay;
    const float n = static_cast<float>(size);
    p = std::fmod(p, n);
    if (p < 0.0f)
        p += n;
    if (! (p >= 0.0f && p < n))   // not a number, or rounded up to n
        p = 0.0f;
    const int i = std::clamp(static_cast<int>(p), 0, size - 1);
    const float f = p - static_cast<float>(i);
    const float a = line[static_cast<size_t>(i)];
    if (std::fabs(f) < 1.0f / 8388608.0f)
        return a;
    const float b = line[static_cast<size_t>(i + 1 < size ? i + 1 : 0)];
    return a + (b - a) * f;
}

void TChorus::process(float& l, float& r) noexcept
{
    const float dep = depth.next();
    const float sl = left.next();
    const float sr = right.next();
    delayLeft = baseDelay * 200.0f + (sl + 1.01f) * dep * 100.0f + 0.002f;
    delayRight = (sr + 1.01f) * dep * 100.0f + baseDelay * 220.0f + 0.0015f;
    const float hl = read(lineLeft, delayLeft);
    const float hr = read(lineRight, delayRight);
    lineLeft[static_cast<size_t>(write)] = l + crossFeedback * hr;
    lineRight[static_cast<size_t>(write)] = r + crossFeedback * hl;
    if (++write >= size)
        write = 0;
    const float w = mix.next();
    l = (1.0f - w) * l + w * hl;
    r = (1.0f - w) * r + w * hr;
}
