// The instrument's stored data: construction, defaults, groups and their
// activation.
#include "instrument/TInstrument.h"

#include "engine/TEffectRack.h"
#include "engine/TEventQueue.h"
#include "engine/TVoice.h"

#include <algorithm>
#include <chrono>

TInstrument::TInstrument() : events(std::make_unique<TEventQueue>()), effects(std::make_unique<TEffectRack>())
{
    randomState = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  reinterpret_cast<uintptr_t>(this) ^ 0x9E3779B97F4A7C15ULL;
    if (randomState == 0)
        randomState = 1;
    settings.setConstructionDefaults();
    resetToDefaults();

    rebuildVoices();
    clear();

    activateGroup(addGroup("Default Group"));
    currentGroup = groups.front().get();

    resetToDefaults();
    updateSettings();
    // Nothing renders yet: bring the derived values up to date right away.
    applyPendingUpdates();

    registerClient();
}

TInstrument::~TInstrument()
{
    busy.store(true, std::memory_order_release);
    unregisterClient();
    clear();
    voices.clear();
}

void TInstrument::resetToDefaults()
{
    settings.resetToDefaults();
    name = "Untitled";
    vendor = "Fenwarth";
    layoutXml = std::string(defaultLayout());
    backgroundImage.clear();
    backgroundImage.shrink_to_fit();
}

void TInstrument::clear()
{
    currentGroup = nullptr;
    activeGroups.clear();

    // Voices refer to zones, and the worker reads zones for them: keep the worker
    // out and silence every voice before the first zone goes.
    const auto workerExcluded = excludeWorker();
    const bool anyZone = std::any_of(groups.begin(), groups.end(), [](const auto& g) { return ! g->zones.empty(); });
    if (anyZone)
        stopAllVoices();
    groups.clear();
    // Closed once no zone reads from it any more.
    sampleSourceFile.reset();

    backgroundImage.clear();
    backgroundImage.shrink_to_fit();
    infoText.clear();
    storedTexts.clear();
}

void TInstrument::newInstrument()
{
    clear();
    activateGroup(addGroup("Default Group"));
    currentGroup = groups.front().get();
    resetToDefaults();
    updateSettings();
}

TGroup* TInstrument::addGroup(std::string groupName)
{
    groups.push_back(std::make_unique<TGroup>(std::move(groupName)));
    // Every group can be active at once; switching groups on the audio thread
    // must never grow this list.
    activeGroups.reserve(groups.size());
    currentGroup = groups.back().get();
    return currentGroup;
}

TGroup* TInstrument::groupAt(int index) const noexcept
{
    if (index < 0 || index >= groupCount())
        return nullptr;
    return groups[static_cast<size_t>(index)].get();
}

int TInstrument::currentGroupIndex() const noexcept
{
    for (int i = 0; i < groupCount(); ++i)
        if (groups[static_cast<size_t>(i)].get() == currentGroup)
            return i;
    return -1;
}

void TInstrument::activateGroup(TGroup* group) noexcept
{
    if (group == nullptr || isGroupActive(group))
        return;
    activeGroups.push_back(group);
    relaxedStore(group->active, 1);
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void TInstrument::deactivateGroup(TGroup* group) noexcept
{
    const auto it = std::find(activeGroups.begin(), activeGroups.end(), group);
    if (it == activeGroups.end())
        return;
    activeGroups.erase(it);
    relaxedStore(group->active, 0);
    if (delegate != nullptr)
        delegate->groupsChanged();
}

bool TInstrument::isGroupActive(const TGroup* group) const noexcept
{
    return std::find(activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

void TInstrument::clearActiveGroups() noexcept
{
    for (auto* g : activeGroups)
        relaxedStore(g->active, 0);
    activeGroups.clear();
}
