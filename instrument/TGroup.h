// A group of zones. The first 580 bytes are the stored block that instrument files
// and the host's saved state carry byte for byte; the rest is run-time data.
#pragma once

#include "instrument/TZone.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct TGroupBlock
{
    // The top of the group gain's range (its parameter's), in dB.
    static constexpr float maxGainDb = 6.0f;

    int32_t switchMode;   // SwitchMode (Modes.h): 0 always, 1 channel, 2 note, 3 controller, 4 program, 5 manual
    int32_t switchChannel;
    int32_t switchNote;
    int32_t switchController;
    int32_t switchLow;
    int32_t switchHigh;
    int32_t switchProgram;
    int32_t zoneSelect;   // ZoneSelect: 0 stack, 1 round robin, 2 random robin, 3 total random
    float attackScale;
    float decayScale;
    float sustainScale;
    float releaseScale;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;
    int32_t velocityLow;
    int32_t releaseTrigger;
    float releaseTriggerDecayMs;
    float gainDb;
    int32_t disabled;
    int32_t output;   // stereo output pair 0..15
    float pan;
    int32_t active;
    float tuneSemitones;
    uint8_t reserved96[484];
};

static_assert(sizeof(TGroupBlock) == 580);
static_assert(std::is_trivially_copyable_v<TGroupBlock>);
static_assert(std::is_standard_layout_v<TGroupBlock>);
static_assert(offsetof(TGroupBlock, switchMode) == 0);
static_assert(offsetof(TGroupBlock, switchChannel) == 4);
static_assert(offsetof(TGroupBlock, switchNote) == 8);
static_assert(offsetof(TGroupBlock, switchController) == 12);
static_assert(offsetof(TGroupBlock, switchLow) == 16);
static_assert(offsetof(TGroupBlock, switchHigh) == 20);
static_assert(offsetof(TGroupBlock, switchProgram) == 24);
static_assert(offsetof(TGroupBlock, zoneSelect) == 28);
static_assert(offsetof(TGroupBlock, attackScale) == 32);
static_assert(offsetof(TGroupBlock, decayScale) == 36);
static_assert(offsetof(TGroupBlock, sustainScale) == 40);
static_assert(offsetof(TGroupBlock, releaseScale) == 44);
static_assert(offsetof(TGroupBlock, keyLow) == 48);
static_assert(offsetof(TGroupBlock, keyHigh) == 52);
static_assert(offsetof(TGroupBlock, velocityHigh) == 56);
static_assert(offsetof(TGroupBlock, velocityLow) == 60);
static_assert(offsetof(TGroupBlock, releaseTrigger) == 64);
static_assert(offsetof(TGroupBlock, releaseTriggerDecayMs) == 68);
static_assert(offsetof(TGroupBlock, gainDb) == 72);
static_assert(offsetof(TGroupBlock, disabled) == 76);
static_assert(offsetof(TGroupBlock, output) == 80);
static_assert(offsetof(TGroupBlock, pan) == 84);
static_assert(offsetof(TGroupBlock, active) == 88);
static_assert(offsetof(TGroupBlock, tuneSemitones) == 92);
static_assert(offsetof(TGroupBlock, reserved96) == 96);

class TGroup : public TGroupBlock
{
public:
    static constexpr int numKeys = 128;
    static constexpr int numVelocities = 128;
    static constexpr int numCells = numKeys * numVelocities;

    // A group with the values of a new group: zero except the controller number,
    // the upper key and velocity limits and the four envelope scales.
    explicit TGroup(std::string groupName);
    ~TGroup();

    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;

    TGroupBlock& block() noexcept { return *this; }
    const TGroupBlock& block() const noexcept { return *this; }

    // Takes ownership and rebuilds the zone map; false for a null zone.
    bool addZone(std::unique_ptr<TZone> zone, float sampleRate);
    // The same without the map: a reader that adds a group's zones one by one
    // appends them all and then rebuilds the map once (rebuildZoneMap), so that
    // loading grows with the zone count and not with its square.
    bool appendZone(std::unique_ptr<TZone> zone, float sampleRate);

    // Refill every key/velocity cell with the zones that cover it, in zone order.
    // Not on the audio thread (it allocates); loads run with processing suspended.
    void rebuildZoneMap();

    // The zones of one key/velocity cell, in the order they were added.
    std::span<TZone* const> cell(int key, int velocity) const noexcept;

    void updateZoneCoefficients(float sampleRate) noexcept;

    std::string name;
    std::vector<std::unique_ptr<TZone>> zones;
    std::vector<TZone*> lastAddedZones;
    int32_t lastZoneIndex = 0;
    int32_t layerCursor = 0;

    // Raised by any thread after a group field changed; the audio thread clears it
    // when it recomputes the zone coefficients at the next block boundary.
    std::atomic<bool> coefficientsDirty { false };

private:
    // The key axis and the velocity axis are cut wherever a zone's range begins or
    // ends, so all cells of one band of keys and one band of velocities hold the
    // same zones. The map keeps one list per pair of bands: a stack of thousands
    // of full-range zones is one list, not one per cell. keyBand and
    // velocityBand give the band of each key and velocity; the pair (k, v) holds
    // bandZones[bandStart[k * velocityBands + v] .. bandStart[k * velocityBands + v + 1]).
    std::array<uint8_t, numKeys> keyBand {};
    std::array<uint8_t, numVelocities> velocityBand {};
    int velocityBands = 1;
    std::vector<uint32_t> bandStart;
    std::vector<TZone*> bandZones;
};
