// The instrument's scalar settings: a 592-byte block carried byte for byte by
// instrument files and by the host's saved state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "stored blocks are little-endian and copied as raw bytes");

struct TInstrumentSettings
{
    // The top of the master gain's range (its parameter's), in dB.
    static constexpr float maxGainDb = 6.0f;
    // The ranges of the note gain rule's two words, in dB.
    static constexpr int32_t minVelocityFloorDb = -144, maxVelocityFloorDb = 0;
    static constexpr int32_t minVelocitySpanOffsetDb = -144, maxVelocitySpanOffsetDb = 144;

    // The four "active" values take effect only when the voice pool is rebuilt; a
    // load copies the stored values over them (applyStoredSettings).
    int32_t streamBufferFrames;
    int32_t storedStreamBufferFrames;
    int32_t sample16Bit;
    int32_t storedSample16Bit;
    int32_t streamFromDisk;
    int32_t storedStreamFromDisk;
    int32_t voiceCount;
    int32_t storedVoiceCount;
    int32_t interpolation;   // Interpolation (Modes.h): 0 low, 1 mid, 2 high, 3 highest
    int32_t velocityCurve;   // VelocityCurve: 0 normal, 1 weak, 2 strong
    int32_t voiceMode;       // VoiceMode: 0 poly, 1 mono, 2 legato
    float glideTime;         // ms
    float gainDb;
    float pan;           // -1 left .. +1 right
    int32_t lfoShape;    // 0 triangle, 1 sin, 2 saw, 3 square, 4 exponent
    int32_t lfoTarget;   // LfoTarget: 0 none, 1 pitch, 2 expression, 3 pan
    int32_t modSource;   // ModSource: 0 none, 1 mod wheel, 2 aftertouch, 3 velocity
    float lfoRate;       // Hz
    float lfoDepth;      // 0..1
    float reserved76;    // written by controller 91, read by nothing
    int32_t velocityFloorDb;
    int32_t velocitySpanOffsetDb;
    uint8_t opaque88[4];
    int32_t filterType;      // FilterType: 0 none, 1 low pass, 2 high pass
    float filterCutoff;      // 0..1 -> 20 .. 20000 Hz
    uint32_t accentColour;   // ARGB
    int32_t clipOutput;
    int32_t distortionEnabled;
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    int32_t fixedVelocity;   // 1..127 replaces the played velocity
    int32_t convolutionEnabled;
    int32_t delaySyncRight;   // 0: delayTime, 1..13: tempo division
    int32_t delayEnabled;
    float delayTime;   // seconds
    int32_t delaySyncLeft;
    float delayFeedback;
    float delayMix;
    int32_t chorusEnabled;
    float chorusFrequency;
    float chorusMod;
    float chorusMix;
    int32_t reverbEnabled;
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    uint8_t reserved192[400];

    // Zero the block, then set the values that a new instrument starts with.
    void setConstructionDefaults() noexcept;

    // Write the defaults of the fields that an instrument reset restores; the
    // others keep their values.
    void resetToDefaults() noexcept;

    // Copy the four stored values to their active fields.
    void applyStoredSettings() noexcept;

    // A block with the values of a new instrument: what a field stands for when
    // its stored value is unusable.
    static const TInstrumentSettings& defaults() noexcept;
};

static_assert(sizeof(TInstrumentSettings) == 592);
static_assert(std::is_trivially_copyable_v<TInstrumentSettings>);
static_assert(std::is_standard_layout_v<TInstrumentSettings>);
static_assert(offsetof(TInstrumentSettings, streamBufferFrames) == 0);
static_assert(offsetof(TInstrumentSettings, storedStreamBufferFrames) == 4);
static_assert(offsetof(TInstrumentSettings, sample16Bit) == 8);
static_assert(offsetof(TInstrumentSettings, storedSample16Bit) == 12);
static_assert(offsetof(TInstrumentSettings, streamFromDisk) == 16);
static_assert(offsetof(TInstrumentSettings, storedStreamFromDisk) == 20);
static_assert(offsetof(TInstrumentSettings, voiceCount) == 24);
static_assert(offsetof(TInstrumentSettings, storedVoiceCount) == 28);
static_assert(offsetof(TInstrumentSettings, interpolation) == 32);
static_assert(offsetof(TInstrumentSettings, velocityCurve) == 36);
static_assert(offsetof(TInstrumentSettings, voiceMode) == 40);
static_assert(offsetof(TInstrumentSettings, glideTime) == 44);
static_assert(offsetof(TInstrumentSettings, gainDb) == 48);
static_assert(offsetof(TInstrumentSettings, pan) == 52);
static_assert(offsetof(TInstrumentSettings, lfoShape) == 56);
static_assert(offsetof(TInstrumentSettings, lfoTarget) == 60);
static_assert(offsetof(TInstrumentSettings, modSource) == 64);
static_assert(offsetof(TInstrumentSettings, lfoRate) == 68);
static_assert(offsetof(TInstrumentSettings, lfoDepth) == 72);
static_assert(offsetof(TInstrumentSettings, reserved76) == 76);
static_assert(offsetof(TInstrumentSettings, velocityFloorDb) == 80);
static_assert(offsetof(TInstrumentSettings, velocitySpanOffsetDb) == 84);
static_assert(offsetof(TInstrumentSettings, opaque88) == 88);
static_assert(offsetof(TInstrumentSettings, filterType) == 92);
static_assert(offsetof(TInstrumentSettings, filterCutoff) == 96);
static_assert(offsetof(TInstrumentSettings, accentColour) == 100);
static_assert(offsetof(TInstrumentSettings, clipOutput) == 104);
static_assert(offsetof(TInstrumentSettings, distortionEnabled) == 108);
static_assert(offsetof(TInstrumentSettings, distortionDrive) == 112);
static_assert(offsetof(TInstrumentSettings, distortionGain) == 116);
static_assert(offsetof(TInstrumentSettings, distortionMix) == 120);
static_assert(offsetof(TInstrumentSettings, fixedVelocity) == 124);
static_assert(offsetof(TInstrumentSettings, convolutionEnabled) == 128);
static_assert(offsetof(TInstrumentSettings, delaySyncRight) == 132);
static_assert(offsetof(TInstrumentSettings, delayEnabled) == 136);
static_assert(offsetof(TInstrumentSettings, delayTime) == 140);
static_assert(offsetof(TInstrumentSettings, delaySyncLeft) == 144);
static_assert(offsetof(TInstrumentSettings, delayFeedback) == 148);
static_assert(offsetof(TInstrumentSettings, delayMix) == 152);
static_assert(offsetof(TInstrumentSettings, chorusEnabled) == 156);
static_assert(offsetof(TInstrumentSettings, chorusFrequency) == 160);
static_assert(offsetof(TInstrumentSettings, chorusMod) == 164);
static_assert(offsetof(TInstrumentSettings, chorusMix) == 168);
static_assert(offsetof(TInstrumentSettings, reverbEnabled) == 172);
static_assert(offsetof(TInstrumentSettings, reverbSize) == 176);
static_assert(offsetof(TInstrumentSettings, reverbDamping) == 180);
static_assert(offsetof(TInstrumentSettings, reverbWidth) == 184);
static_assert(offsetof(TInstrumentSettings, reverbMix) == 188);
static_assert(offsetof(TInstrumentSettings, reserved192) == 192);
