// The instrument's stored data: defaults, resets, groups, activation and the zone
// map.
#include "engine/TDSVoice.h"
#include "engine/TInstrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace
{
struct RecordingDelegate : TSEDelegate
{
    int groupsChangedCalls = 0;
    int settingsChangedCalls = 0;
    bool loadProgress(float) override { return true; }
    void groupsChanged() override { ++groupsChangedCalls; }
    void locateMissingFile(const char*, char* buffer) override { buffer[0] = 0; }
    void settingsChanged() override { ++settingsChangedCalls; }
};

std::unique_ptr<TZone> zoneFor(int keyLow, int keyHigh, int velocityLow, int velocityHigh)
{
    auto z = std::make_unique<TZone>();
    z->keyLow = keyLow;
    z->keyHigh = keyHigh;
    z->velocityLow = velocityLow;
    z->velocityHigh = velocityHigh;
    return z;
}

TEST(InstrumentModel, ANewInstrumentHasItsDefaults)
{
    TInstrument instrument;
    ASSERT_EQ(instrument.groupCount(), 1);
    EXPECT_EQ(instrument.groups.front()->name, "Default Group");
    EXPECT_EQ(instrument.currentGroup, instrument.groups.front().get());
    ASSERT_EQ(instrument.activeGroups.size(), 1u);
    EXPECT_EQ(instrument.groups.front()->active, 1);
    EXPECT_EQ(instrument.name, "Untitled");
    EXPECT_EQ(instrument.vendor, "Fenwarth");
    EXPECT_TRUE(instrument.backgroundImage.empty());
    EXPECT_EQ(instrument.layoutXml.size(), 1036u);
    EXPECT_EQ(instrument.layoutXml, TInstrument::defaultLayout());
    EXPECT_EQ(TInstrument::engineVersion(), 293);

    const auto& s = instrument.settings;
    EXPECT_EQ(s.streamBufferFrames, 44100);
    EXPECT_EQ(s.storedStreamBufferFrames, 44100);
    EXPECT_EQ(s.sample16Bit, 1);
    EXPECT_EQ(s.streamFromDisk, 1);
    EXPECT_EQ(s.voiceCount, 32);
    EXPECT_EQ(s.interpolation, 2);
    EXPECT_EQ(s.lfoTarget, 1);
    EXPECT_EQ(s.modSource, 1);
    EXPECT_FLOAT_EQ(s.lfoRate, 3.0f);
    EXPECT_EQ(s.velocityFloorDb, -48);
    EXPECT_EQ(s.clipOutput, 1);
    EXPECT_FLOAT_EQ(s.distortionGain, 0.7f);
    EXPECT_FLOAT_EQ(s.delayTime, 0.25f);
    EXPECT_FLOAT_EQ(s.delayFeedback, 0.01f);
    EXPECT_FLOAT_EQ(s.reverbSize, 0.6f);
    EXPECT_FLOAT_EQ(s.reverbDamping, 1.0f);
    EXPECT_FLOAT_EQ(s.reverbWidth, 0.7f);
    const uint8_t zeros[400] = {};
    EXPECT_EQ(std::memcmp(s.reserved192, zeros, sizeof(zeros)), 0);

    EXPECT_EQ(instrument.voicePool().size(), 32u);
    EXPECT_NE(dynamic_cast<TDSVoice*>(instrument.voicePool().front().get()), nullptr);
}

TEST(InstrumentModel, DefaultLayoutIsTheDocumentedText)
{
    const auto layout = TInstrument::defaultLayout();
    EXPECT_TRUE(layout.starts_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<player width=\"593\" height=\"242\">\n<images/>\n<label "));
    EXPECT_TRUE(layout.ends_with("<button x=\"471\" y=\"82\" width=\"24\" height=\"22\" 2=\"9\" 1=\"0\"/>"
                                 "<meter x=\"479\" y=\"67\" width=\"2\" height=\"14\" 2=\"1\"/>"
                                 "<meter x=\"485\" y=\"67\" width=\"2\" height=\"14\" 2=\"2\"/></player>"));
    EXPECT_NE(layout.find("<knob x=\"393\" y=\"124\" width=\"40\" height=\"40\" 2=\"2\" 16782198=\"66dfc4c4\" "
                          "16782197=\"7fdadadc\"/>\n"),
              std::string_view::npos);
}

TEST(InstrumentModel, ResetToDefaultsLeavesTheUnlistedFieldsAlone)
{
    TInstrument instrument;
    auto& s = instrument.settings;
    // Every byte of the block gets a marker; the reset then writes only its fields.
    std::memset(&s, 0x5A, sizeof(s));
    TInstrumentSettings before;
    std::memcpy(&before, &s, sizeof(s));
    instrument.name = "x";
    instrument.backgroundImage.assign(10, 1);
    instrument.layoutXml = "<player/>";

    instrument.resetToDefaults();

    TInstrumentSettings expected = before;
    expected.resetToDefaults();
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof(s)), 0);
    EXPECT_FLOAT_EQ(s.reserved76, 0.0f);
    EXPECT_EQ(s.voiceMode, before.voiceMode);
    EXPECT_EQ(s.glideTime, before.glideTime);
    EXPECT_EQ(s.filterType, before.filterType);
    EXPECT_EQ(s.accentColour, before.accentColour);
    EXPECT_EQ(s.reverbEnabled, before.reverbEnabled);
    EXPECT_EQ(s.convolutionEnabled, before.convolutionEnabled);
    EXPECT_EQ(s.fixedVelocity, before.fixedVelocity);
    EXPECT_EQ(s.delaySyncLeft, before.delaySyncLeft);
    EXPECT_EQ(std::memcmp(s.opaque88, before.opaque88, 4), 0);
    EXPECT_EQ(std::memcmp(s.reserved192, before.reserved192, 400), 0);
    EXPECT_EQ(s.streamBufferFrames, before.streamBufferFrames);
    EXPECT_EQ(instrument.name, "Untitled");
    EXPECT_TRUE(instrument.backgroundImage.empty());
    EXPECT_EQ(instrument.layoutXml, TInstrument::defaultLayout());
}

TEST(InstrumentModel, StoredSettingsBecomeActiveOnlyWhenApplied)
{
    TInstrument instrument;
    instrument.settings.storedVoiceCount = 8;
    instrument.settings.storedStreamFromDisk = 0;
    instrument.settings.storedSample16Bit = 0;
    instrument.settings.storedStreamBufferFrames = 1000;
    EXPECT_EQ(instrument.settings.voiceCount, 32);
    instrument.applyStoredSettings();
    EXPECT_EQ(instrument.settings.voiceCount, 8);
    EXPECT_EQ(instrument.settings.streamFromDisk, 0);
    EXPECT_EQ(instrument.settings.sample16Bit, 0);
    EXPECT_EQ(instrument.settings.streamBufferFrames, 1000);
    instrument.rebuildVoices();
    ASSERT_EQ(instrument.voicePool().size(), 8u);
    EXPECT_EQ(dynamic_cast<TDSVoice*>(instrument.voicePool().front().get()), nullptr);
}

TEST(InstrumentModel, GroupsAreAddedSelectedAndLookedUp)
{
    TInstrument instrument;
    TGroup* second = instrument.addGroup("Second");
    EXPECT_EQ(instrument.currentGroup, second);
    EXPECT_EQ(instrument.currentGroupIndex(), 1);
    EXPECT_FALSE(instrument.isGroupActive(second));
    EXPECT_EQ(second->switchController, 1);
    EXPECT_EQ(second->keyHigh, 127);
    EXPECT_EQ(second->velocityHigh, 127);
    EXPECT_FLOAT_EQ(second->sustainScale, 1.0f);
    EXPECT_EQ(second->switchMode, 0);

    EXPECT_EQ(instrument.groupAt(-1), nullptr);
    EXPECT_EQ(instrument.groupAt(instrument.groupCount()), nullptr);
    instrument.selectGroup(0);
    EXPECT_EQ(instrument.currentGroupIndex(), 0);
    instrument.selectGroup(7);
    EXPECT_EQ(instrument.currentGroup, nullptr);
    EXPECT_EQ(instrument.currentGroupIndex(), -1);

    instrument.clear();
    EXPECT_EQ(instrument.groupCount(), 0);
    EXPECT_EQ(instrument.currentGroupIndex(), -1);
    EXPECT_TRUE(instrument.activeGroups.empty());
}

TEST(InstrumentModel, ActivationEditsTheListAndTellsTheDelegateOnce)
{
    TInstrument instrument;
    RecordingDelegate delegate;
    instrument.setDelegate(&delegate);
    TGroup* a = instrument.addGroup("A");
    TGroup* b = instrument.addGroup("B");

    instrument.activateGroup(a);
    instrument.activateGroup(a);
    EXPECT_EQ(delegate.groupsChangedCalls, 1);
    instrument.activateGroup(nullptr);
    instrument.activateGroup(b);
    EXPECT_EQ(delegate.groupsChangedCalls, 2);
    EXPECT_EQ(a->active, 1);
    ASSERT_EQ(instrument.activeGroups.size(), 3u);
    EXPECT_EQ(instrument.activeGroups[1], a);
    EXPECT_EQ(instrument.activeGroups[2], b);

    instrument.deactivateGroup(a);
    EXPECT_EQ(delegate.groupsChangedCalls, 3);
    EXPECT_EQ(a->active, 0);
    instrument.deactivateGroup(a);
    EXPECT_EQ(delegate.groupsChangedCalls, 3);
    EXPECT_EQ(instrument.activeGroups.back(), b);

    instrument.clearActiveGroups();
    EXPECT_EQ(delegate.groupsChangedCalls, 3);
    EXPECT_TRUE(instrument.activeGroups.empty());
    EXPECT_EQ(b->active, 0);
    EXPECT_EQ(instrument.groups.front()->active, 0);

    instrument.updateSettings();
    EXPECT_EQ(delegate.settingsChangedCalls, 1);
    instrument.setDelegate(nullptr);
}

TEST(InstrumentModel, NewInstrumentKeepsTheUnresetSettings)
{
    TInstrument instrument;
    instrument.addGroup("Extra");
    instrument.settings.voiceMode = 2;
    instrument.settings.gainDb = -12.0f;
    instrument.name = "Piano";
    instrument.newInstrument();
    EXPECT_EQ(instrument.groupCount(), 1);
    EXPECT_EQ(instrument.groups.front()->name, "Default Group");
    EXPECT_TRUE(instrument.isGroupActive(instrument.groups.front().get()));
    EXPECT_EQ(instrument.settings.voiceMode, 2);
    EXPECT_FLOAT_EQ(instrument.settings.gainDb, 0.0f);
    EXPECT_EQ(instrument.name, "Untitled");
}

TEST(ZoneMap, ZonesAreInExactlyTheirCells)
{
    TGroup group("G");
    TZone* inRange = nullptr;
    {
        auto z = zoneFor(60, 62, 0, 127);
        inRange = z.get();
        ASSERT_TRUE(group.addZone(std::move(z), 44100.0f));
    }
    ASSERT_TRUE(group.addZone(zoneFor(70, 65, 0, 127), 44100.0f));   // empty key range
    EXPECT_FALSE(group.addZone(nullptr, 44100.0f));
    EXPECT_EQ(inRange->group(), &group);
    ASSERT_EQ(group.lastAddedZones.size(), 1u);

    int cells = 0;
    for (int key = 0; key < 128; ++key)
        for (int vel = 0; vel < 128; ++vel)
        {
            const auto cell = group.cell(key, vel);
            cells += static_cast<int>(cell.size());
            for (auto* z : cell)
                EXPECT_EQ(z, inRange);
        }
    EXPECT_EQ(cells, 3 * 128);
    EXPECT_TRUE(group.cell(128, 0).empty());
    EXPECT_TRUE(group.cell(60, -1).empty());
}

TEST(ZoneMap, SharedCellsKeepTheOrderOfAdding)
{
    TGroup group("G");
    std::vector<TZone*> added;
    for (int n = 0; n < 3; ++n)
    {
        auto z = zoneFor(40, 50, 10, 20);
        added.push_back(z.get());
        group.addZone(std::move(z), 44100.0f);
    }
    group.addZone(zoneFor(45, 45, 15, 15), 44100.0f);
    EXPECT_EQ(group.lastAddedZones.front(), group.zones.back().get());

    const auto cell = group.cell(45, 15);
    ASSERT_EQ(cell.size(), 4u);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ(cell[n], added[n]);
    EXPECT_EQ(group.cell(44, 15).size(), 3u);
    EXPECT_EQ(group.cell(45, 21).size(), 0u);

    // Ranges that reach past the map are cut at its edges.
    group.zones.front()->keyLow = -5;
    group.zones.front()->velocityHigh = 500;
    group.rebuildZoneMap();
    EXPECT_EQ(group.cell(0, 127).size(), 1u);
}

TEST(ZoneMap, EveryCellHoldsWhatAScanOfTheZonesFinds)
{
    // Random ranges, many overlapping, some past the edges or empty; a group
    // filled by appendZone and mapped once equals one that maps after every zone.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-10, 137);
    TGroup once("once"), each("each");
    for (int n = 0; n < 300; ++n)
    {
        const int k0 = any(rng), k1 = n % 5 == 0 ? 127 : any(rng), v0 = any(rng), v1 = n % 7 == 0 ? 127 : any(rng);
        ASSERT_TRUE(once.appendZone(zoneFor(k0, k1, v0, v1), 44100.0f));
        ASSERT_TRUE(each.addZone(zoneFor(k0, k1, v0, v1), 44100.0f));
    }
    once.rebuildZoneMap();

    for (int key = 0; key < 128; ++key)
        for (int vel = 0; vel < 128; ++vel)
        {
            std::vector<size_t> expected;
            for (size_t z = 0; z < once.zones.size(); ++z)
                if (once.zones[z]->containsCell(key, vel))
                    expected.push_back(z);
            const auto a = once.cell(key, vel);
            const auto b = each.cell(key, vel);
            ASSERT_EQ(a.size(), expected.size()) << key << "/" << vel;
            ASSERT_EQ(b.size(), expected.size()) << key << "/" << vel;
            for (size_t i = 0; i < expected.size(); ++i)
            {
                ASSERT_EQ(a[i], once.zones[expected[i]].get()) << key << "/" << vel;
                ASSERT_EQ(b[i], each.zones[expected[i]].get()) << key << "/" << vel;
            }
        }
}

// Layouts a hostile file would choose: narrow zones cut both axes into their
// finest bands, and wide zones then cover every pair of bands. The map stays
// within four lists per band of keys per zone, every cell still holds exactly
// what a scan finds, and iterating a cell visits the same zones as indexing it.
TEST(ZoneMap, AdversarialLayoutsStayWithinTheZonesTimesTheKeys)
{
    struct Layout
    {
        const char* name;
        std::function<void(TGroup&)> fill;
    };
    const Layout layouts[] = {
        { "banded: 128 one-key, 128 one-velocity, 600 full-range",
          [](TGroup& g) {
              for (int k = 0; k < 128; ++k)
                  g.appendZone(zoneFor(k, k, 0, 127), 44100.0f);
              for (int v = 0; v < 128; ++v)
                  g.appendZone(zoneFor(0, 127, v, v), 44100.0f);
              for (int n = 0; n < 600; ++n)
                  g.appendZone(zoneFor(0, 127, 0, 127), 44100.0f);
          } },
        { "narrow zones over every cell, then wide ones",
          [](TGroup& g) {
              for (int n = 0; n < 2000; ++n)
                  g.appendZone(zoneFor(n % 128, n % 128, (n * 37) % 128, (n * 37) % 128), 44100.0f);
              for (int n = 0; n < 300; ++n)
                  g.appendZone(zoneFor(n % 5, 127 - n % 7, n % 3, 127), 44100.0f);
          } },
        { "stacked full range",
          [](TGroup& g) {
              for (int n = 0; n < 3000; ++n)
                  g.appendZone(zoneFor(0, 127, 0, 127), 44100.0f);
          } },
    };
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.name);
        TGroup group("G");
        layout.fill(group);
        group.rebuildZoneMap();
        EXPECT_LE(group.zoneMapEntries(), group.zones.size() * TGroup::numKeys * 4 + TGroup::numCells);

        for (int key = 0; key < 128; key += 3)
            for (int vel = 0; vel < 128; vel += 5)
            {
                std::vector<TZone*> expected;
                for (const auto& z : group.zones)
                    if (z->containsCell(key, vel))
                        expected.push_back(z.get());
                const auto cell = group.cell(key, vel);
                ASSERT_EQ(cell.size(), expected.size()) << key << "/" << vel;
                const std::vector<TZone*> iterated(cell.begin(), cell.end());
                ASSERT_EQ(iterated, expected) << key << "/" << vel;
                for (size_t i = 0; i < expected.size(); i += 97)
                    ASSERT_EQ(cell[i], expected[i]);
            }
    }
}

TEST(ZoneCoefficients, FollowTheZoneAndItsGroup)
{
    TGroup group("G");
    group.gainDb = -6.0f;
    group.pan = 0.5f;
    group.attackScale = 2.0f;
    auto owned = zoneFor(0, 127, 0, 127);
    TZone* z = owned.get();
    z->gainDb = -6.0f;
    z->pan = 0.75f;
    z->attackMs = 5.0f;
    z->sustainDb = -6.0f;
    z->releaseMs = 0.0f;
    group.addZone(std::move(owned), 48000.0f);

    EXPECT_FLOAT_EQ(z->gain, std::pow(10.0f, -12.0f / 20.0f));
    EXPECT_FLOAT_EQ(z->panLeft, 0.0f);   // 0.75 + 0.5 clamped to 1
    EXPECT_FLOAT_EQ(z->panRight, 1.0f);
    EXPECT_FLOAT_EQ(z->attackCoef, 1.0f - std::exp(-1.0f / (10.0f * 48.0f)));
    EXPECT_FLOAT_EQ(z->decayCoef, 1.0f - std::exp(-1.0f / 48.0f));     // a sustain below 0 dB needs a decay
    EXPECT_FLOAT_EQ(z->releaseCoef, 1.0f - std::exp(-1.0f / 48.0f));   // never an instant release...
    EXPECT_FLOAT_EQ(z->sustainGain, std::pow(10.0f, -6.0f / 20.0f));

    z->playMode = 1;   // ...except for one-shots
    group.gainDb = -30.0f;
    group.updateZoneCoefficients(48000.0f);
    EXPECT_EQ(z->releaseCoef, 0.0f);
    EXPECT_EQ(z->gain, 0.0f);
}
}   // namespace
