// The effects of output pair 0, in this order, each while it is enabled:
// distortion (8x oversampled overdrive), the cabinet (a zero-latency convolution
// with the built-in loudspeaker response), a tempo-synced stereo delay, a chorus
// and JUCE's reverb. Owned and run by the audio thread, which also applies new
// settings and rates at block boundaries.
//
// The one thing a new rate needs that cannot be done without allocating, the
// reverb's comb and all-pass lines, is built beforehand by prepareSampleRate
// (on the thread that prepares playback) and handed to the audio thread through
// an atomic pointer. The reverb it replaces, and a prepared one that a newer
// preparation overtook, go onto a lock-free list of retired reverbs (the audio
// thread only pushes; the preparing thread takes the whole list and frees it).
#pragma once

#include "engine/TAmpUnit.h"
#include "engine/TChorus.h"
#include "engine/TStereoDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

struct TInstrumentSettings;

class TEffectRack
{
public:
    TEffectRack();
    ~TEffectRack();

    TEffectRack(const TEffectRack&) = delete;
    TEffectRack& operator=(const TEffectRack&) = delete;

    // Any thread but the audio thread, before the rate reaches setSampleRate.
    void prepareSampleRate(float rate);

    // Audio thread (block boundary).
    void setSampleRate(float rate) noexcept;
    void setTempo(float bpm, int denominator) noexcept
    {
        rackTempoBpm = bpm;
        rackTempoDenominator = denominator;
    }
    void applySettings(const TInstrumentSettings& settings) noexcept;

    // Whether any stage is on: with none, silence passes through unchanged.
    bool anyEnabled() const noexcept { return distortionOn || delayOn || chorusOn || reverbOn || convolutionOn; }

    // One stereo sample through every enabled stage.
    void process(float& left, float& right) noexcept;

    // For tests and benchmarks.
    float sampleRate() const noexcept { return static_cast<float>(rackSampleRate); }
    const TStereoDelay& delayStage() const noexcept { return delay; }
    const TChorus& chorusStage() const noexcept { return chorus; }
    const TAmpUnit& ampUnit(int i) const noexcept { return ampUnits[static_cast<size_t>(i)]; }
    TStereoDelay& delayStage() noexcept { return delay; }
    TChorus& chorusStage() noexcept { return chorus; }
    TAmpUnit& ampUnit(int i) noexcept { return ampUnits[static_cast<size_t>(i)]; }
    juce::Reverb& reverbStage() noexcept { return active->reverb; }

private:
    struct SizedReverb
    {
        SizedReverb() noexcept { ++alive; }
        ~SizedReverb() { --alive; }
        juce::Reverb reverb;
        float rate = 0.0f;
        SizedReverb* nextRetired = nullptr;
        static inline std::atomic<int> alive { 0 };
    };
    void retire(SizedReverb* reverb) noexcept;
    static void freeRetired(SizedReverb* first);

    SizedReverb* active = nullptr;                    // owned; the audio thread's
    std::atomic<SizedReverb*> prepared { nullptr };   // owned; made by prepareSampleRate
    std::atomic<SizedReverb*> retired { nullptr };    // owned; the head of the retired list

public:
    // Reverbs alive in the process (every rack's), for leak checks.
    static int reverbsAlive() noexcept { return SizedReverb::alive.load(); }

private:
    juce::Reverb::Parameters reverbParameters;

    TStereoDelay delay;
    std::array<TAmpUnit, 4> ampUnits;   // 0, 1: distortion left, right; 2, 3: cabinet left, right
    TChorus chorus;
    double rackSampleRate = 48000.0;
    bool distortionOn = false, delayOn = false, chorusOn = false, reverbOn = false, convolutionOn = false;
    float rackTempoBpm = 120.0f;
    int rackTempoDenominator = 4;
};
