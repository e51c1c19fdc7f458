// One sample mapped to a key range and a velocity range. The first 608 bytes are
// the stored block that instrument files carry byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

class TGroup;
class TInstrument;

struct TZoneBlock
{
    int32_t rootKey;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;
    int32_t velocityLow;
    int32_t playMode;          // 0 normal, 1 one-shot, 2 loop
    uint64_t startFrame;
    uint64_t endFrame;
    uint64_t loopStartFrame;
    uint64_t loopEndFrame;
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
    uint8_t reserved100[508];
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
static_assert(offsetof(TZoneBlock, reserved100) == 100);

class TZone : public TZoneBlock
{
public:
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

    bool containsCell(int key, int velocity) const noexcept;

    // Derived values, read by voices every sample.
    float attackCoef = 1.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustainGain = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float gain = 1.0f;

    bool loaded = false;

private:
    TGroup* ownerGroup = nullptr;
};
