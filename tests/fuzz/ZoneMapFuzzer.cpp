// Builds a group's key/velocity map from arbitrary zone ranges and checks every
// cell against the ranges themselves: a cell lists exactly the zones whose ranges
// hold it, each once, in the order they were added, and the map stays within the
// size its header promises. A wrong list, a crash, an out-of-bounds read or
// undefined behaviour is a finding.
//
// Each zone is four bytes: its lowest key, highest key, lowest and highest
// velocity. A byte below 0xf0 is that value less 8 (so -8 to 231, across both
// edges of the keyboard); the sixteen above name the values at the ends of
// the 32-bit range and around the edges.
#include "instrument/TGroup.h"
#include "instrument/TZone.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// Enough zones to cut both axes into every band; the check visits every cell's
// list, so its cost grows with the zones.
constexpr size_t mostZones = 96;

int32_t rangeValue(uint8_t b) noexcept
{
    constexpr std::array<int32_t, 16> edges { std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max(),
                                              std::numeric_limits<int32_t>::min() + 1,
                                              std::numeric_limits<int32_t>::max() - 1,
                                              -1,
                                              0,
                                              1,
                                              126,
                                              127,
                                              128,
                                              129,
                                              255,
                                              256,
                                              65535,
                                              -128,
                                              -129 };
    return b < 0xf0 ? static_cast<int32_t>(b) - 8 : edges[b - 0xf0];
}

bool holds(const TZone& z, int key, int velocity) noexcept
{
    return z.keyLow <= key && key <= z.keyHigh && z.velocityLow <= velocity && velocity <= z.velocityHigh;
}
// What lives for the whole run: the group, reused as a loaded instrument's
// would be rebuilt, and the zones it takes back after each input (under the
// sanitizers a fresh allocation of each was most of an input's cost).
struct Shared
{
    TGroup group { "fuzz" };
    std::vector<std::unique_ptr<TZone>> spareZones;
    std::vector<int> keyEdges, velocityEdges, holding;
};

Shared& shared()
{
    static Shared s;
    return s;
}

// The first and last key of every stretch between the cuts.
void edgesOf(const bool* cut, size_t size, std::vector<int>& at)
{
    at.clear();
    for (size_t i = 0; i + 1 < size; ++i)
        if (cut[i] || cut[i + 1])
            at.push_back(static_cast<int>(i));
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& s = shared();
    auto& group = s.group;
    for (size_t i = 0; i + 4 <= size && group.zones.size() < mostZones; i += 4)
    {
        std::unique_ptr<TZone> zone;
        if (s.spareZones.empty())
            zone = std::make_unique<TZone>();
        else
        {
            zone = std::move(s.spareZones.back());
            s.spareZones.pop_back();
        }
        zone->keyLow = rangeValue(data[i]);
        zone->keyHigh = rangeValue(data[i + 1]);
        zone->velocityLow = rangeValue(data[i + 2]);
        zone->velocityHigh = rangeValue(data[i + 3]);
        // The map never reads the root key: it carries the zone's place in the group.
        zone->rootKey = static_cast<int32_t>(group.zones.size());
        if (! group.appendZone(std::move(zone), 44100.0f))
            __builtin_trap();
    }
    group.rebuildZoneMap();

    // Every range starts and ends a stretch of keys (and of velocities) over which
    // the zones that hold a cell do not change. The first and last key of every
    // such stretch, against the first and last velocity of every one, is where a
    // map that cut a range in the wrong place or put a zone in a neighbour's
    // list shows it; cells between them only repeat these.
    std::array<bool, TGroup::numKeys + 1> keyCut {};
    std::array<bool, TGroup::numVelocities + 1> velocityCut {};
    keyCut[0] = velocityCut[0] = keyCut[TGroup::numKeys] = velocityCut[TGroup::numVelocities] = true;
    for (const auto& z : group.zones)
    {
        const int k0 = std::max(0, z->keyLow), k1 = std::min(TGroup::numKeys - 1, z->keyHigh);
        const int v0 = std::max(0, z->velocityLow), v1 = std::min(TGroup::numVelocities - 1, z->velocityHigh);
        if (k0 > k1 || v0 > v1)
            continue;
        keyCut[static_cast<size_t>(k0)] = keyCut[static_cast<size_t>(k1) + 1] = true;
        velocityCut[static_cast<size_t>(v0)] = velocityCut[static_cast<size_t>(v1) + 1] = true;
    }
    edgesOf(keyCut.data(), keyCut.size(), s.keyEdges);
    edgesOf(velocityCut.data(), velocityCut.size(), s.velocityEdges);

    // How many zones hold each of those cells, counted from the ranges alone: each
    // zone marks the corners of the block of cells it covers, and running sums
    // over both axes fill the blocks in.
    const size_t keys = s.keyEdges.size(), velocities = s.velocityEdges.size(), row = velocities + 1;
    s.holding.assign((keys + 1) * row, 0);
    const auto indexRange = [](const std::vector<int>& at, int low, int high, size_t& first, size_t& last) {
        first = static_cast<size_t>(std::lower_bound(at.begin(), at.end(), low) - at.begin());
        last = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), high) - at.begin());
        return first < last;
    };
    for (const auto& z : group.zones)
    {
        size_t k0, k1, v0, v1;   // [first, last) of the edges inside the zone
        if (! indexRange(s.keyEdges, z->keyLow, z->keyHigh, k0, k1) ||
            ! indexRange(s.velocityEdges, z->velocityLow, z->velocityHigh, v0, v1))
            continue;
        ++s.holding[k0 * row + v0];
        --s.holding[k1 * row + v0];
        --s.holding[k0 * row + v1];
        ++s.holding[k1 * row + v1];
    }
    for (size_t k = 0; k <= keys; ++k)
        for (size_t v = 0; v <= velocities; ++v)
            s.holding[k * row + v] += (k > 0 ? s.holding[(k - 1) * row + v] : 0) +
                                      (v > 0 ? s.holding[k * row + v - 1] : 0) -
                                      (k > 0 && v > 0 ? s.holding[(k - 1) * row + v - 1] : 0);

    for (size_t ki = 0; ki < keys; ++ki)
        for (size_t vi = 0; vi < velocities; ++vi)
        {
            const int k = s.keyEdges[ki], v = s.velocityEdges[vi];
            const auto holding = static_cast<size_t>(s.holding[ki * row + vi]);

            const auto cell = group.cell(k, v);
            size_t listed = 0;
            int32_t previous = -1;
            TZone* last = nullptr;
            for (auto* z : cell)
            {
                if (z == nullptr || ! holds(*z, k, v) || z->rootKey <= previous ||
                    group.zones[static_cast<size_t>(z->rootKey)].get() != z)
                    __builtin_trap();
                previous = z->rootKey;
                last = z;
                ++listed;
            }
            // Indexing walks the list too: its last entry is the one iteration ended on.
            if ((listed > 0 && cell[listed - 1] != last) || listed != holding || cell.size() != listed ||
                cell.empty() != (listed == 0))
                __builtin_trap();
        }

    // Outside the keyboard and the velocities nothing is found.
    constexpr std::array<std::pair<int, int>, 4> outside {
        { { -1, 0 }, { 0, -1 }, { TGroup::numKeys, 0 }, { 0, TGroup::numVelocities } }
    };
    for (const auto& [k, v] : outside)
        if (! group.cell(k, v).empty())
            __builtin_trap();

    // Zones times bands of keys, times four, and at most one list per cell.
    const size_t bound = 4 * group.zones.size() * TGroup::numKeys + TGroup::numCells;
    if (group.zoneMapEntries() > bound)
        __builtin_trap();

    for (auto& zone : group.zones)
        s.spareZones.push_back(std::move(zone));
    group.zones.clear();
    return 0;
}
