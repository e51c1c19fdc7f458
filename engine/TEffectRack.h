// The effects of output pair 0: distortion, cabinet convolution, delay, chorus and
// reverb, each when enabled. Owned and run by the audio thread; the instrument
// hands it new settings at block boundaries.
#pragma once

struct TInstrumentSettings;

class TEffectRack
{
public:
    void setSampleRate(float rate) noexcept { sampleRate = rate; }
    void setTempo(float bpm, int denominator) noexcept
    {
        tempoBpm = bpm;
        tempoDenominator = denominator;
    }
    void applySettings(const TInstrumentSettings& settings) noexcept;

    // One stereo sample through every enabled stage.
    void process(float& left, float& right) noexcept;

private:
    float sampleRate = 44100.0f;
    float tempoBpm = 120.0f;
    int tempoDenominator = 4;
};
