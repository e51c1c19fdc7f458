// A group of zones. The first 580 bytes are the stored block that instrument files
// and the host's saved state carry byte for byte; the rest is run-time data.
#pragma once

#include "instrument/TZone.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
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
    // From here on, fields carried in what were reserved bytes: zero in each
    // means what a file without them does.
    int32_t chokeMode;   // ChokeMode (Modes.h): how an exclusive group cuts the group's voices
    float chokeTimeMs;   // the fade of ChokeMode::time
    uint8_t reserved104[476];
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
static_assert(offsetof(TGroupBlock, chokeMode) == 96);
static_assert(offsetof(TGroupBlock, chokeTimeMs) == 100);
static_assert(offsetof(TGroupBlock, reserved104) == 104);

// The zones of one key/velocity cell, in the order they were added: either a
// list that holds just them, or the list of a band of keys read through the
// velocity (the zones outside it are skipped). Reading it allocates nothing.
class TZoneCell
{
public:
    TZoneCell() noexcept = default;
    TZoneCell(TZone* const* from, TZone* const* to, int velocityFilter) noexcept
        : first(from), last(to), velocity(velocityFilter)
    {
    }

    size_t size() const noexcept;
    bool empty() const noexcept { return begin() == end(); }
    // The i-th zone (i < size()).
    TZone* operator[](size_t i) const noexcept;

    class iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TZone*;
        using difference_type = std::ptrdiff_t;
        using pointer = TZone* const*;
        using reference = TZone*;
        iterator() noexcept = default;
        iterator(TZone* const* p, TZone* const* e, int v) noexcept : at(p), end(e), velocity(v) { skip(); }
        TZone* operator*() const noexcept { return *at; }
        iterator& operator++() noexcept
        {
            ++at;
            skip();
            return *this;
        }
        iterator operator++(int) noexcept
        {
            auto before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const noexcept { return at == other.at; }

    private:
        void skip() noexcept;
        TZone* const* at = nullptr;
        TZone* const* end = nullptr;
        int velocity = -1;
    };
    iterator begin() const noexcept { return { first, last, velocity }; }
    iterator end() const noexcept { return { last, last, velocity }; }

private:
    TZone* const* first = nullptr;
    TZone* const* last = nullptr;
    int velocity = -1;   // -1: every zone of the list is in the cell
};

class TGroup : public TGroupBlock
{
public:
    static constexpr int numKeys = 128;
    static constexpr int numVelocities = 128;
    static constexpr int numCells = numKeys * numVelocities;
    // The most zones a group holds; a reader refuses a file with more. It bounds
    // what a note-on reads on the audio thread and what the map takes.
    static constexpr int maxZones = 65536;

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
    TZoneCell cell(int key, int velocity) const noexcept;

    // The zone pointers the map holds (for tests and the load benchmark).
    size_t zoneMapEntries() const noexcept { return bandZones.size(); }

    void updateZoneCoefficients(float sampleRate) noexcept;

    std::string name;
    std::vector<std::unique_ptr<TZone>> zones;
    std::vector<TZone*> lastAddedZones;
    int32_t lastZoneIndex = 0;
    int32_t layerCursor = 0;
    // Counts changes of the envelope scales made on the audio thread; a zone
    // whose coefficients follow an older count is brought up to date before a
    // voice reads it (see TZone::updateCoefficientsIfStale). Audio thread only.
    uint32_t scaleGeneration = 0;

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
    //
    // Where that would repeat zones far more than one list per band of keys
    // (narrow zones cut both axes into many bands while wide zones cover every
    // pair: 128 KB per full-range zone), the map keeps one list per band of keys
    // instead (velocityBands is then 0), and a cell reads its band's list
    // through the velocity. Either way the map holds at most the zones times
    // the bands of keys, times four.
    std::array<uint8_t, numKeys> keyBand {};
    std::array<uint8_t, numVelocities> velocityBand {};
    int velocityBands = 1;
    std::vector<size_t> bandStart;
    std::vector<TZone*> bandZones;
};
