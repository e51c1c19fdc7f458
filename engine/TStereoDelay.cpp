#include "engine/TStereoDelay.h"

#include "instrument/Conversions.h"
#include "instrument/StoredWord.h"
#include "instrument/TInstrumentSettings.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr int divisions[14] = { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
}

TStereoDelay::TStereoDelay()
    : lineLeft(static_cast<float*>(std::calloc(lineSize, sizeof(float)))),
      lineRight(static_cast<float*>(std::calloc(lineSize, sizeof(float))))
{
    if (lineLeft == nullptr || lineRight == nullptr)
        throw std::bad_alloc();
    mix.rampSteps = 441;
    mix.current = 0.0f;
    mix.setTarget(1.0f);
    setSampleRate(44100.0f);
}

void TStereoDelay::setSampleRate(float rate) noexcept
{
    // Only the part of the lines that delays at this or the previous rate reach
    // holds anything: clear that.
    // Only the part of it written since the last clear needs it.
    const int reach = std::min(lineSize, static_cast<int>(rate * longestTime) + 1);
    const int clear = std::min(std::max(reach, usedLength), writtenLength);
    std::fill_n(lineLeft.get(), clear, 0.0f);
    std::fill_n(lineRight.get(), clear, 0.0f);
    writtenLength = 0;
    usedLength = reach;
    writeLeft = writeRight = 0;
    mix.rampSteps = static_cast<int32_t>(std::floor(0.01 * rate));
    mix.jumpToTarget();
    const double q = 1.0 / std::sqrt(2.0);
    for (int c = 0; c < 2; ++c)
    {
        lowPass[static_cast<size_t>(c)].c = designBiquad(TBiquadType::lowPass, 12000.0, rate, q);
        highPass[static_cast<size_t>(c)].c = designBiquad(TBiquadType::highPass, 150.0, rate, q);
    }
}

float TStereoDelay::timeFor(int sync, float time, float bpm, int denominator) noexcept
{
    if (sync >= 1 && sync <= 13 && bpm > 0.0f)
        return static_cast<float>(denominator) * 60.0f / bpm / static_cast<float>(divisions[sync]);
    return time;
}

void TStereoDelay::setTime(float time, float rate, float& t, int& length) noexcept
{
    if (! (time <= longestTime) || time < 0.0f)   // above 8 s (or not a number): ignored
        return;
    t = time;
    length = std::min(lineSize, static_cast<int>(rate * time));
}

void TStereoDelay::applySettings(const TInstrumentSettings& s, float rate, float bpm, int denominator) noexcept
{
    const auto& d = TInstrumentSettings::defaults();
    const float time = finiteOr(relaxedLoad(s.delayTime), d.delayTime);
    setTime(timeFor(relaxedLoad(s.delaySyncLeft), time, bpm, denominator), rate, timeL, lengthL);
    setTime(timeFor(relaxedLoad(s.delaySyncRight), time, bpm, denominator), rate, timeR, lengthR);
    // Each echo must be quieter than the last, or the lines grow without end.
    feedback = std::min(unitRange(relaxedLoad(s.delayFeedback), d.delayFeedback), maxFeedback);
    mix.setTarget(unitRange(relaxedLoad(s.delayMix), d.delayMix));
}

void TStereoDelay::process(float& left, float& right) noexcept
{
    const float a = lineRight[static_cast<size_t>(writeRight)];
    const float b = lineLeft[static_cast<size_t>(writeLeft)];
    lineLeft[static_cast<size_t>(writeLeft)] = b * feedback + left;
    lineRight[static_cast<size_t>(writeRight)] = a * feedback + right;
    writtenLength = std::max(writtenLength, std::max(writeLeft, writeRight) + 1);
    if (++writeLeft >= lengthL)
        writeLeft = 0;
    if (++writeRight >= lengthR)
        writeRight = 0;
    const float m = mix.next();
    const float wl = highPass[0].process(lowPass[0].process(b));
    const float wr = highPass[1].process(lowPass[1].process(a));
    left = (1.0f - m) * left + m * wl;
    right = (1.0f - m) * right + m * wr;
}
