// The instrument's stored data: construction, defaults, groups and their
// activation.
#include "instrument/TInstrumentModel.h"

#include "instrument/StoredWord.h"

#include <algorithm>

namespace
{
class SilentPlayer final : public TInstrumentModel::Player
{
public:
    float zoneSampleRate() const noexcept override { return 44100.0f; }
    std::unique_lock<std::mutex> holdBackgroundReaders() override { return {}; }
    void stopEverySound() noexcept override {}
    void holdingModeChanged() override {}
    void controllersReset() noexcept override {}
    void settingsChanged() noexcept override {}
    void groupChanged(TGroup&) noexcept override {}
};

// Stateless, so one serves every model on every thread.
TInstrumentModel::Player& silentPlayer()
{
    static SilentPlayer player;
    return player;
}
}   // namespace

TInstrumentModel::TInstrumentModel() : player(&silentPlayer())
{
    settings.setConstructionDefaults();
    resetToDefaults();
    activateGroup(addGroup("Default Group"));
    currentGroup = groups.front().get();
    resetToDefaults();
}

TInstrumentModel::~TInstrumentModel() = default;

void TInstrumentModel::resetToDefaults()
{
    settings.resetToDefaults();
    name = "Untitled";
    vendor = "Fenwarth";
    layoutXml = std::string(defaultLayout());
    backgroundImage.clear();
    backgroundImage.shrink_to_fit();
}

void TInstrumentModel::clear()
{
    currentGroup = nullptr;
    activeGroups.clear();

    // What plays the zones, and the background readers that read them, let go of
    // them before the first zone goes.
    {
        const auto readersHeld = player->holdBackgroundReaders();
        const bool anyZone = std::any_of(groups.begin(), groups.end(),
                                         [](const auto& g) { return ! g->zones.empty(); });
        if (anyZone)
            player->stopEverySound();
        groups.clear();
        // Closed once no zone reads from it any more.
        sampleSourceFile.reset();
    }

    backgroundImage.clear();
    backgroundImage.shrink_to_fit();
    infoText.clear();
    storedTexts.clear();
}

void TInstrumentModel::newInstrument()
{
    clear();
    activateGroup(addGroup("Default Group"));
    currentGroup = groups.front().get();
    resetToDefaults();
    player->settingsChanged();
}

TGroup* TInstrumentModel::addGroup(std::string groupName)
{
    groups.push_back(std::make_unique<TGroup>(std::move(groupName)));
    // Every group can be active at once; switching groups on the audio thread
    // must never grow this list.
    activeGroups.reserve(groups.size());
    currentGroup = groups.back().get();
    return currentGroup;
}

TGroup* TInstrumentModel::groupAt(int index) const noexcept
{
    if (index < 0 || index >= groupCount())
        return nullptr;
    return groups[static_cast<size_t>(index)].get();
}

int TInstrumentModel::currentGroupIndex() const noexcept
{
    for (int i = 0; i < groupCount(); ++i)
        if (groups[static_cast<size_t>(i)].get() == currentGroup)
            return i;
    return -1;
}

void TInstrumentModel::activateGroup(TGroup* group) noexcept
{
    if (group == nullptr || isGroupActive(group))
        return;
    activeGroups.push_back(group);
    relaxedStore(group->active, 1);
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void TInstrumentModel::deactivateGroup(TGroup* group) noexcept
{
    const auto it = std::find(activeGroups.begin(), activeGroups.end(), group);
    if (it == activeGroups.end())
        return;
    activeGroups.erase(it);
    relaxedStore(group->active, 0);
    if (delegate != nullptr)
        delegate->groupsChanged();
}

bool TInstrumentModel::isGroupActive(const TGroup* group) const noexcept
{
    return std::find(activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

void TInstrumentModel::clearActiveGroups() noexcept
{
    for (auto* g : activeGroups)
        relaxedStore(g->active, 0);
    activeGroups.clear();
}

//==============================================================================
// The player

void TInstrumentModel::setPlayer(Player* p) noexcept
{
    player = p != nullptr ? p : &silentPlayer();
}
