#include "instrument/TGroup.h"

#include <algorithm>
#include <cstring>

TGroup::TGroup(std::string groupName) : name(std::move(groupName)), bandStart(2, 0)
{
    std::memset(&block(), 0, sizeof(TGroupBlock));
    switchController = 1;
    keyHigh = 127;
    velocityHigh = 127;
    attackScale = decayScale = sustainScale = releaseScale = 1.0f;
}

TGroup::~TGroup() = default;

bool TGroup::addZone(std::unique_ptr<TZone> zone, float sampleRate)
{
    if (! appendZone(std::move(zone), sampleRate))
        return false;
    rebuildZoneMap();
    return true;
}

bool TGroup::appendZone(std::unique_ptr<TZone> zone, float sampleRate)
{
    if (zone == nullptr)
        return false;

    TZone* z = zone.get();
    z->setGroup(this);
    zones.push_back(std::move(zone));
    z->updateCoefficients(sampleRate);
    lastAddedZones.assign(1, z);
    return true;
}

namespace
{
// A zone's range on one axis, cut at the map's edges; false when nothing is left.
bool rangeOnAxis(int32_t low, int32_t high, int size, int& first, int& last) noexcept
{
    first = std::max(0, low);
    last = std::min(size - 1, high);
    return first <= last;
}

// Number the bands between the cuts: band[i] for every index i of the axis.
// cutBefore[i] says that a band begins at i. Gives the number of bands.
template <size_t N>
int numberBands(const std::array<bool, N + 1>& cutBefore, std::array<uint8_t, N>& band) noexcept
{
    int current = -1;
    for (size_t i = 0; i < N; ++i)
    {
        if (cutBefore[i])
            ++current;
        band[i] = static_cast<uint8_t>(current);
    }
    return current + 1;
}
}   // namespace

void TGroup::rebuildZoneMap()
{
    std::array<bool, numKeys + 1> keyCut {};
    std::array<bool, numVelocities + 1> velocityCut {};
    keyCut[0] = velocityCut[0] = true;
    for (const auto& z : zones)
    {
        int k0, k1, v0, v1;
        if (! rangeOnAxis(z->keyLow, z->keyHigh, numKeys, k0, k1) ||
            ! rangeOnAxis(z->velocityLow, z->velocityHigh, numVelocities, v0, v1))
            continue;
        keyCut[static_cast<size_t>(k0)] = keyCut[static_cast<size_t>(k1) + 1] = true;
        velocityCut[static_cast<size_t>(v0)] = velocityCut[static_cast<size_t>(v1) + 1] = true;
    }
    const int keyBands = numberBands<numKeys>(keyCut, keyBand);
    velocityBands = numberBands<numVelocities>(velocityCut, velocityBand);

    // What each kind of map holds: a zone is in every pair of bands it covers,
    // or in every band of keys it covers.
    uint64_t pairEntries = 0, keyEntries = 0;
    for (const auto& z : zones)
    {
        int k0, k1, v0, v1;
        if (! rangeOnAxis(z->keyLow, z->keyHigh, numKeys, k0, k1) ||
            ! rangeOnAxis(z->velocityLow, z->velocityHigh, numVelocities, v0, v1))
            continue;
        const uint64_t keys = 1u + keyBand[static_cast<size_t>(k1)] - keyBand[static_cast<size_t>(k0)];
        const uint64_t velocities = 1u + velocityBand[static_cast<size_t>(v1)] - velocityBand[static_cast<size_t>(v0)];
        keyEntries += keys;
        pairEntries += keys * velocities;
    }
    const bool byPairs = pairEntries <= 4 * keyEntries + numCells;
    if (! byPairs)
        velocityBands = 0;

    // Count first, then fill: each list stays in zone order. A zone visits only
    // the lists it is in, so the work follows the size of the map.
    const auto lists = static_cast<size_t>(keyBands) * static_cast<size_t>(byPairs ? velocityBands : 1);
    const auto forEachList = [this, byPairs](const TZone& z, auto&& visit) {
        int k0, k1, v0, v1;
        if (! rangeOnAxis(z.keyLow, z.keyHigh, numKeys, k0, k1) ||
            ! rangeOnAxis(z.velocityLow, z.velocityHigh, numVelocities, v0, v1))
            return;
        for (size_t kb = keyBand[static_cast<size_t>(k0)]; kb <= keyBand[static_cast<size_t>(k1)]; ++kb)
        {
            if (! byPairs)
            {
                visit(kb);
                continue;
            }
            for (size_t vb = velocityBand[static_cast<size_t>(v0)]; vb <= velocityBand[static_cast<size_t>(v1)]; ++vb)
                visit(kb * static_cast<size_t>(velocityBands) + vb);
        }
    };

    bandStart.assign(lists + 1, 0);
    for (const auto& z : zones)
        forEachList(*z, [this](size_t p) { ++bandStart[p + 1]; });
    for (size_t p = 0; p < lists; ++p)
        bandStart[p + 1] += bandStart[p];

    bandZones.assign(bandStart.back(), nullptr);
    std::vector<size_t> fill(bandStart.begin(), bandStart.end() - 1);
    for (const auto& z : zones)
        forEachList(*z, [&](size_t p) { bandZones[fill[p]++] = z.get(); });
}

TZoneCell TGroup::cell(int key, int velocity) const noexcept
{
    if (key < 0 || key >= numKeys || velocity < 0 || velocity >= numVelocities)
        return {};
    const size_t kb = keyBand[static_cast<size_t>(key)];
    if (velocityBands == 0)
        return { bandZones.data() + bandStart[kb], bandZones.data() + bandStart[kb + 1], velocity };
    const auto p = kb * static_cast<size_t>(velocityBands) + velocityBand[static_cast<size_t>(velocity)];
    return { bandZones.data() + bandStart[p], bandZones.data() + bandStart[p + 1], -1 };
}

//==============================================================================
void TZoneCell::iterator::skip() noexcept
{
    if (velocity < 0)
        return;
    while (at != end && ! ((*at)->velocityLow <= velocity && velocity <= (*at)->velocityHigh))
        ++at;
}

size_t TZoneCell::size() const noexcept
{
    if (velocity < 0)
        return static_cast<size_t>(last - first);
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it)
        ++n;
    return n;
}

TZone* TZoneCell::operator[](size_t i) const noexcept
{
    if (velocity < 0)
        return first[i];
    auto it = begin();
    for (; i > 0 && it != end(); --i)
        ++it;
    return *it;
}

void TGroup::updateZoneCoefficients(float sampleRate) noexcept
{
    for (auto& z : zones)
        z->updateCoefficients(sampleRate);
}
