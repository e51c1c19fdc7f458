// One sample mapped to a key range and a velocity range. The first 608 bytes are
// the stored block that instrument files carry byte for byte.
#pragma once

#include "instrument/StoredFrames.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class TBinaryFile;
class TGroup;
class TSoundFile;
struct TInstrumentSettings;

struct TZoneBlock
{
    int32_t rootKey;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;
    int32_t velocityLow;
    int32_t playMode;          // PlayMode (Modes.h): 0 normal, 1 one-shot, 2 loop
    uint64_t startFrame;       // first frame played
    uint64_t endFrame;         // last frame played
    uint64_t loopStartFrame;   // first frame of the loop
    uint64_t loopEndFrame;     // where the loop wraps: the frame after its last
    float gainDb;
    float pan;
    float attackMs;
    float decayMs;
    float sustainDb;
    float releaseMs;
    float fineTuneCents;
    int32_t fixedPitch;
    int32_t ignoreVelocity;
    int32_t exclusiveGroup;
    int32_t loopCrossfade;
    // From here on, fields carried in what were reserved bytes: zero in each
    // means what a file without them does.
    float delayMs;                 // the envelope waits this long before its attack
    float holdMs;                  // and holds full level this long before its decay
    int32_t velocityFadeInLow;     // velocity fade-in: silent at or below Low, full at or above High
    int32_t velocityFadeInHigh;    //   (High 0: no fade-in)
    int32_t velocityFadeOutLow;    // velocity fade-out: full at or below Low, silent at or above High
    int32_t velocityFadeOutHigh;   //   (High 0: no fade-out)
    int32_t keyFadeInLow;          // the same by key
    int32_t keyFadeInHigh;
    int32_t keyFadeOutLow;
    int32_t keyFadeOutHigh;
    int32_t velocityFadeCurve;   // FadeCurve (Modes.h): 0 equal power, 1 linear gain
    int32_t keyFadeCurve;
    uint8_t reserved148[460];
};

static_assert(sizeof(TZoneBlock) == 608);
static_assert(std::is_trivially_copyable_v<TZoneBlock>);
static_assert(std::is_standard_layout_v<TZoneBlock>);
static_assert(offsetof(TZoneBlock, rootKey) == 0);
static_assert(offsetof(TZoneBlock, keyLow) == 4);
static_assert(offsetof(TZoneBlock, keyHigh) == 8);
static_assert(offsetof(TZoneBlock, velocityHigh) == 12);
static_assert(offsetof(TZoneBlock, velocityLow) == 16);
static_assert(offsetof(TZoneBlock, playMode) == 20);
static_assert(offsetof(TZoneBlock, startFrame) == 24);
static_assert(offsetof(TZoneBlock, endFrame) == 32);
static_assert(offsetof(TZoneBlock, loopStartFrame) == 40);
static_assert(offsetof(TZoneBlock, loopEndFrame) == 48);
static_assert(offsetof(TZoneBlock, gainDb) == 56);
static_assert(offsetof(TZoneBlock, pan) == 60);
static_assert(offsetof(TZoneBlock, attackMs) == 64);
static_assert(offsetof(TZoneBlock, decayMs) == 68);
static_assert(offsetof(TZoneBlock, sustainDb) == 72);
static_assert(offsetof(TZoneBlock, releaseMs) == 76);
static_assert(offsetof(TZoneBlock, fineTuneCents) == 80);
static_assert(offsetof(TZoneBlock, fixedPitch) == 84);
static_assert(offsetof(TZoneBlock, ignoreVelocity) == 88);
static_assert(offsetof(TZoneBlock, exclusiveGroup) == 92);
static_assert(offsetof(TZoneBlock, loopCrossfade) == 96);
static_assert(offsetof(TZoneBlock, delayMs) == 100);
static_assert(offsetof(TZoneBlock, holdMs) == 104);
static_assert(offsetof(TZoneBlock, velocityFadeInLow) == 108);
static_assert(offsetof(TZoneBlock, velocityFadeInHigh) == 112);
static_assert(offsetof(TZoneBlock, velocityFadeOutLow) == 116);
static_assert(offsetof(TZoneBlock, velocityFadeOutHigh) == 120);
static_assert(offsetof(TZoneBlock, keyFadeInLow) == 124);
static_assert(offsetof(TZoneBlock, keyFadeInHigh) == 128);
static_assert(offsetof(TZoneBlock, keyFadeOutLow) == 132);
static_assert(offsetof(TZoneBlock, keyFadeOutHigh) == 136);
static_assert(offsetof(TZoneBlock, velocityFadeCurve) == 140);
static_assert(offsetof(TZoneBlock, keyFadeCurve) == 144);
static_assert(offsetof(TZoneBlock, reserved148) == 148);

class TZone : public TZoneBlock
{
public:
    // The highest zone gain played, in dB; a stored value above it plays at it.
    // Room above a group's +6 dB for samples recorded quietly.
    static constexpr float maxGainDb = 24.0f;

    TZone() noexcept;
    ~TZone();

    TZone(const TZone&) = delete;
    TZone& operator=(const TZone&) = delete;

    TZoneBlock& block() noexcept { return *this; }
    const TZoneBlock& block() const noexcept { return *this; }

    TGroup* group() const noexcept { return ownerGroup; }
    void setGroup(TGroup* g) noexcept { ownerGroup = g; }

    // Recompute the envelope coefficients, sustain level, gain and pan gains from
    // the stored block and the owning group. Runs on the audio thread, or while
    // audio processing is suspended, so voices never see a half-updated set.
    void updateCoefficients(float sampleRate) noexcept;
    // The same, only when the group's scales changed since the last update
    // (controllers move a group's scales without visiting its zones). Audio
    // thread, before a voice reads the zone.
    void updateCoefficientsIfStale(float sampleRate) noexcept;

    bool containsCell(int key, int velocity) const noexcept;

    // The gain of the zone's velocity and key fades for a note: 1 exactly when
    // the zone has none.
    float fadeGain(int key, int velocity) const noexcept;

    //==========================================================================
    // Sample data

    // Frames held before the loop start for the loop crossfade.
    static constexpr int preLoopFrames = 4000;

    // Take the instrument's holding mode (stream or memory, 16-bit or float,
    // stream buffer size); the zone keeps it for its life.
    void configure(const TInstrumentSettings& settings) noexcept;

    // When a streaming zone's head buffer is filled: as the sound opens, from the
    // start frame it has then, or by clampPositions, which a reader calls once it
    // has read the zone's positions (one read of the head instead of two).
    enum class HeadFill
    {
        onOpen,
        byClampPositions
    };

    // Open the zone's sound: a WAV file by path, or the embedded block at
    // `position` of `file`. Loads the whole sample or (see HeadFill) the head
    // buffer, and sets the positions from the file the first time. False when
    // the sound does not open or holds no frames (soundRefusal says why), or
    // when `cancel` rose while the sample was read.
    bool openSound(const std::string& path, TBinaryFile* file, int64_t position, float sampleRate,
                   HeadFill headFill = HeadFill::onOpen, const std::atomic<bool>* cancel = nullptr);
    // Reads the whole sample, a slice at a time, and stops between slices when
    // `cancel` is raised (false then, and nothing is held).
    bool loadWhole(const std::atomic<bool>* cancel = nullptr);
    static constexpr int64_t wholeReadSliceFrames = 1 << 16;
    void prefillHead();
    // Bring the stored positions inside the sample, then refill the pre-loop
    // and head buffers that depend on them.
    void clampPositions();

    // The stored frame i (clamped to the data held) as floats; one-channel data
    // gives the same value on both sides.
    void frameAt(int64_t i, float& left, float& right) const noexcept
    {
        const int64_t last = static_cast<int64_t>(heldFrames) - 1;
        if (last < 0)
        {
            left = right = 0.0f;
            return;
        }
        const auto f = static_cast<size_t>(i < 0 ? 0 : (i > last ? last : i));
        if (int16Samples)
            storedFrame(data16.data(), f, mono, left, right);
        else
            storedFrame(dataFloat.data(), f, mono, left, right);
    }

    // The frames held (the whole sample, or the head buffer), interleaved in the
    // sound's channel count, for readers that fetch neighbours directly.
    const int16_t* heldData16() const noexcept { return data16.data(); }
    const float* heldDataFloat() const noexcept { return dataFloat.data(); }
    uint64_t heldFrameCount() const noexcept { return heldFrames; }

    TSoundFile* sound() const noexcept { return soundFile.get(); }
    // Why the last openSound failed, for the user ("not found", "3 channels; at
    // most 2 are read", ...); empty after a good one.
    const std::string& soundRefusal() const noexcept { return refusal; }
    // The sound's format as it was when it opened. Voices read these copies: the
    // worker reopens the sound file itself for every fill.
    int32_t soundChannels() const noexcept { return soundChannelCount; }
    int32_t soundSampleRate() const noexcept { return soundRate; }
    uint64_t soundLength() const noexcept { return soundFrames; }

    bool isStreaming() const noexcept { return streaming; }
    bool holdsInt16() const noexcept { return int16Samples; }
    int32_t streamBufferFrames() const noexcept { return bufferFrames; }
    bool isMono() const noexcept { return mono; }
    const std::vector<float>& preLoop() const noexcept { return preLoopBuffer; }

    // Millisecond clock of the last streaming fill (written by the worker).
    std::atomic<double> lastAccessMs { 0.0 };

    // Derived values, read by voices every sample.
    float attackCoef = 1.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustainGain = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float gain = 1.0f;
    // The envelope's delay and hold in output samples.
    int32_t delaySamples = 0;
    int32_t holdSamples = 0;

    bool loaded = false;

private:
    TGroup* ownerGroup = nullptr;
    uint32_t scalesSeen = 0;   // the group's scale generation the coefficients follow

    std::unique_ptr<TSoundFile> soundFile;
    std::string refusal;
    bool streaming = false;
    bool int16Samples = true;
    int32_t bufferFrames = 44100;
    bool mono = false;
    int32_t soundChannelCount = 0;
    int32_t soundRate = 0;
    uint64_t soundFrames = 0;
    // The whole sample, or with streaming the head buffer: heldFrames frames of
    // the sound's channel count, in the width int16Samples selects.
    std::vector<int16_t> data16;
    std::vector<float> dataFloat;
    uint64_t heldFrames = 0;
    // preLoopFrames frames of the sound's channel count, interleaved; empty
    // unless the zone crossfades its loop.
    std::vector<float> preLoopBuffer;
};
