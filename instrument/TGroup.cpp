#include "instrument/TGroup.h"

#include <algorithm>
#include <cstring>

TGroup::TGroup(std::string groupName)
    : name(std::move(groupName)),
      cellStart(numCells + 1, 0)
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
    if (zone == nullptr)
        return false;

    TZone* z = zone.get();
    z->setGroup(this);
    zones.push_back(std::move(zone));
    z->updateCoefficients(sampleRate);
    lastAddedZones.assign(1, z);
    rebuildZoneMap();
    return true;
}

void TGroup::rebuildZoneMap()
{
    // Count first, then fill: the map stays in zone order within each cell.
    std::vector<uint32_t> counts(numCells, 0);
    size_t total = 0;
    for (const auto& z : zones)
        for (int key = std::max(0, z->keyLow); key <= std::min(numKeys - 1, z->keyHigh); ++key)
            for (int vel = std::max(0, z->velocityLow); vel <= std::min(numVelocities - 1, z->velocityHigh); ++vel)
            {
                ++counts[static_cast<size_t>(key * numVelocities + vel)];
                ++total;
            }

    cellStart.assign(numCells + 1, 0);
    for (int c = 0; c < numCells; ++c)
        cellStart[static_cast<size_t>(c) + 1] = cellStart[static_cast<size_t>(c)] + counts[static_cast<size_t>(c)];

    cellZones.assign(total, nullptr);
    std::vector<uint32_t> fill(cellStart.begin(), cellStart.end() - 1);
    for (const auto& z : zones)
        for (int key = std::max(0, z->keyLow); key <= std::min(numKeys - 1, z->keyHigh); ++key)
            for (int vel = std::max(0, z->velocityLow); vel <= std::min(numVelocities - 1, z->velocityHigh); ++vel)
                cellZones[fill[static_cast<size_t>(key * numVelocities + vel)]++] = z.get();
}

std::span<TZone* const> TGroup::cell(int key, int velocity) const noexcept
{
    if (key < 0 || key >= numKeys || velocity < 0 || velocity >= numVelocities)
        return {};
    const auto c = static_cast<size_t>(key * numVelocities + velocity);
    return { cellZones.data() + cellStart[c], cellZones.data() + cellStart[c + 1] };
}

void TGroup::updateZoneCoefficients(float sampleRate) noexcept
{
    for (auto& z : zones)
        z->updateCoefficients(sampleRate);
}
