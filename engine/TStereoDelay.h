// A stereo delay with independent left and right times (seconds, or a division of
// the host tempo), feedback, and echoes filtered between 150 Hz and 12 kHz.
#pragma once

#include "engine/Biquad.h"
#include "engine/TSmoother.h"

#include <array>
#include <cstdlib>
#include <memory>

struct TInstrumentSettings;

class TStereoDelay
{
public:
    static constexpr int lineSize = 1536000;   // 8 s at 192 kHz
    static constexpr float longestTime = 8.0f;
    // The largest feedback the lines take, whatever the setting says.
    static constexpr float maxFeedback = 0.99f;

    TStereoDelay();

    void setSampleRate(float rate) noexcept;
    // The two times from the settings and the tempo, the feedback and the mix target.
    void applySettings(const TInstrumentSettings& s, float rate, float bpm, int denominator) noexcept;
    void process(float& left, float& right) noexcept;

    // The time a sync value (0: the given time; 1..13: a division of the tempo) gives.
    static float timeFor(int sync, float time, float bpm, int denominator) noexcept;

    int lengthLeft() const noexcept { return lengthL; }
    int lengthRight() const noexcept { return lengthR; }
    float timeLeft() const noexcept { return timeL; }
    float timeRight() const noexcept { return timeR; }
    const TSmoother& mixSmoother() const noexcept { return mix; }

private:
    void setTime(float time, float rate, float& t, int& length) noexcept;

    // The lines come from calloc, whose large blocks are fresh zero pages: the
    // system makes a page resident only when the delay first writes to it, so
    // an instrument whose delay is off, or short, does not hold 12 MB of
    // silence. (A first write to a page is a minor fault on the audio thread:
    // one page of 1,024 samples at a time, as the delay runs.)
    struct FreeLine
    {
        void operator()(float* p) const noexcept { std::free(p); }
    };
    using Line = std::unique_ptr<float[], FreeLine>;
    Line lineLeft, lineRight;
    int writeLeft = 0, writeRight = 0;
    int writtenLength = 0;   // the lines hold nothing but zeros from here on
    int lengthL = 0, lengthR = 0;
    float timeL = 0.0f, timeR = 0.0f;
    float feedback = 0.0f;
    TSmoother mix;
    std::array<TBiquad, 2> lowPass {}, highPass {};
    int usedLength = 0;   // the part of the lines a rate can reach, cleared on a rate change
};
