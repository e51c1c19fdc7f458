// The control bindings as tables: a control position in, the field written (and
// whether the engine is asked to recompute), and the refresh reading the same
// position back; the double-click values; group masks; combo boxes; toggles.
#include "gui/ControlBindings.h"
#include "gui/PanelValues.h"
#include "instrument/Conversions.h"
#include "engine/TInstrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
struct CountingDelegate : TSEDelegate
{
    bool loadProgress(float) override { return true; }
    void groupsChanged() override { ++groups; }
    void locateMissingFile(const char*, char* buffer) override { buffer[0] = 0; }
    void settingsChanged() override { ++settings; }
    int groups = 0, settings = 0;
};

struct Bindings : ::testing::Test
{
    Bindings()
    {
        instrument.newInstrument();
        instrument.addGroup("Second");
        instrument.addGroup("Third");
        instrument.currentGroup = instrument.groupAt(1);
        instrument.setDelegate(&delegate);
    }
    ~Bindings() override { instrument.setDelegate(nullptr); }

    TGroup* group(int i) const { return instrument.groupAt(i); }
    void clearGroupFlags()
    {
        for (auto& g : instrument.groups)
            g->coefficientsDirty = false;
    }

    TInstrument instrument;
    CountingDelegate delegate;
    float bend = 0.0f;
};

using Field = std::function<float(const TInstrument&)>;
#define SETTING(f) [](const TInstrument& i) { return static_cast<float>(i.settings.f); }
#define GROUP(f) [](const TInstrument& i) { return static_cast<float>(i.currentGroup->f); }

struct KnobCase
{
    int binding;
    float position;
    Field field;
    float expected;
    bool update;
    float readBack;   // the refresh's position, where it differs from `position`
};
}   // namespace

TEST_F(Bindings, KnobsAndFadersWriteTheirFieldAndReadTheSamePositionBack)
{
    const KnobCase cases[] = {
        { 1, 0.25f, SETTING(glideTime), 250.0f, false, 0.25f },
        { 2, 0.0f, SETTING(gainDb), -30.0f, true, 0.0f },
        { 2, 1.0f, SETTING(gainDb), 6.0f, true, 1.0f },
        { 3, 0.25f, SETTING(pan), -0.5f, true, 0.25f },
        { 4, 0.5f, SETTING(lfoRate), 10.02f, true, 0.501f },
        { 5, 0.3f, SETTING(lfoDepth), 0.3f, false, 0.3f },
        { 6, 0.7f, SETTING(reserved76), 0.7f, false, 0.7f },
        { 7, 0.5f, SETTING(velocityFloorDb), -30.0f, true, 0.5f },
        { 8, 0.5f, SETTING(velocitySpanOffsetDb), -15.0f, true, 0.5f },
        { 10, 0.4f, SETTING(filterCutoff), 0.4f, true, 0.4f },
        { 11, 0.5f, SETTING(fixedVelocity), 63.0f, false, 63.0f / 127.0f },
        { 100, 0.0f, GROUP(gainDb), -30.0f, true, 0.0f },
        { 101, 0.25f, GROUP(attackScale), 0.5f, true, 0.25f },
        { 102, 0.5f, GROUP(decayScale), 1.0f, true, 0.5f },
        { 103, 0.75f, GROUP(sustainScale), 1.5f, true, 0.75f },
        { 104, 1.0f, GROUP(releaseScale), 2.0f, true, 1.0f },
        { 105, 0.2f, GROUP(releaseTriggerDecayMs), 200.0f, true, 0.2f },
        { 106, 0.75f, GROUP(pan), 0.5f, true, 0.75f },
        { 107, 0.25f, GROUP(tuneSemitones), -6.0f, false, 0.25f },
        { 400, 0.1f, SETTING(distortionDrive), 0.1f, true, 0.1f },
        { 401, 0.2f, SETTING(distortionGain), 0.2f, true, 0.2f },
        { 402, 0.3f, SETTING(distortionMix), 0.3f, true, 0.3f },
        { 405, 0.4f, SETTING(delayTime), 0.4f, true, 0.4f },
        { 406, 0.5f, SETTING(delayFeedback), 0.5f, true, 0.5f },
        { 407, 0.6f, SETTING(delayMix), 0.6f, true, 0.6f },
        { 408, 0.7f, SETTING(chorusFrequency), 0.7f, true, 0.7f },
        { 409, 0.8f, SETTING(chorusMod), 0.8f, true, 0.8f },
        { 410, 0.9f, SETTING(chorusMix), 0.9f, true, 0.9f },
        { 411, 0.15f, SETTING(reverbSize), 0.15f, true, 0.15f },
        { 412, 0.25f, SETTING(reverbDamping), 0.25f, true, 0.25f },
        { 413, 0.35f, SETTING(reverbWidth), 0.35f, true, 0.35f },
        { 414, 0.45f, SETTING(reverbMix), 0.45f, true, 0.45f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("binding " + std::to_string(c.binding));
        delegate.settings = 0;
        clearGroupFlags();
        ControlBindings::applyControlValue(instrument, { instrument.currentGroup }, c.binding, c.position, bend);
        EXPECT_NEAR(c.field(instrument), c.expected, 1e-4f);
        const bool groupBinding = c.binding >= 100 && c.binding < 200;
        const bool updated = groupBinding ? instrument.currentGroup->coefficientsDirty.load() : delegate.settings > 0;
        EXPECT_EQ(updated, c.update);
        EXPECT_NEAR(PanelValues::controlValueFor(c.binding, instrument, instrument.currentGroup), c.readBack, 1e-4f);
    }
}

TEST_F(Bindings, DoubleClickValues)
{
    const std::pair<int, double> cases[] = {
        { 2, 1.0 - 6.0 / 36.0 },
        { 100, 1.0 - 6.0 / 36.0 },
        { 1, 0.5 },
        { 9, 0.5 },
        { 107, 0.5 },
        { 402, 0.5 },
        { 414, 0.5 },
        { 8, 1.0 },
        { 10, 1.0 },
        { 4, 0.0 },
        { 7, 0.0 },
        { 105, 0.0 },
        { 405, 0.25 },
        { 406, 0.3 },
        { 11, -1.0 },
        { 207, -1.0 },
        { 403, -1.0 },
        { 0, -1.0 },
    };
    for (const auto& [binding, expected] : cases)
        EXPECT_DOUBLE_EQ(PanelValues::defaultValueFor(binding), expected) << "binding " << binding;
    // The gain knob's double-click value is 0 dB.
    ControlBindings::applyControlValue(instrument, {}, 2, static_cast<float>(PanelValues::defaultValueFor(2)), bend);
    EXPECT_NEAR(instrument.settings.gainDb, 0.0f, 1e-5f);
}

TEST_F(Bindings, GroupMasksSelectGroupsByBitAndFallBackToTheCurrentGroup)
{
    struct Case
    {
        juce::var mask;
        std::vector<int> groups;   // -1: the current group
    };
    const Case cases[] = {
        { "5", { 0, 2 } }, { "", { 1 } },       { juce::var(), { 1 } }, { "8", { 1 } },   // bit 3: no such group
        { "2", { 1 } },    { "a6b", { 1, 2 } }, { "7", { 0, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mask.toString().toStdString());
        std::vector<TGroup*> expected;
        for (const int i : c.groups)
            expected.push_back(group(i));
        EXPECT_EQ(PanelValues::groupsForMask(instrument, c.mask), expected);
    }

    // A group knob writes every group of its mask, and only those.
    ControlBindings::applyControlValue(instrument, PanelValues::groupsForMask(instrument, "5"), 106, 1.0f, bend);
    EXPECT_FLOAT_EQ(group(0)->pan, 1.0f);
    EXPECT_FLOAT_EQ(group(1)->pan, 0.0f);
    EXPECT_FLOAT_EQ(group(2)->pan, 1.0f);

    // No current group and no matching bit: nothing is written or refreshed.
    instrument.currentGroup = nullptr;
    const auto none = PanelValues::groupsForMask(instrument, "8");
    ASSERT_EQ(none, std::vector<TGroup*> { nullptr });
    ControlBindings::applyControlValue(instrument, none, 100, 0.0f, bend);
    for (auto& g : instrument.groups)
        EXPECT_FLOAT_EQ(g->gainDb, 0.0f);
    EXPECT_EQ(PanelValues::controlValueFor(100, instrument, nullptr), 0.0f);
    EXPECT_EQ(PanelValues::comboIndexFor(101, instrument, nullptr), -1);
}

TEST_F(Bindings, ComboBoxesWriteTheSelectedIndexToTheirTarget)
{
    struct Case
    {
        int binding, index;
        Field field;
        float expected;
        bool update;
    };
    const Case cases[] = {
        { 1, 2, SETTING(interpolation), 2, false },   { 2, 1, SETTING(velocityCurve), 1, false },
        { 3, 2, SETTING(voiceMode), 2, false },       { 4, 3, SETTING(lfoShape), 3, true },
        { 5, 2, SETTING(lfoTarget), 2, false },       { 6, 1, SETTING(modSource), 1, false },
        { 7, 2, SETTING(filterType), 2, true },       { 100, 5, GROUP(switchMode), 5, false },
        { 101, 3, GROUP(zoneSelect), 3, false },      { 102, 15, GROUP(output), 15, false },
        { 102, 40, GROUP(output), 15, false },        { 200, 13, SETTING(delaySyncLeft), 13, true },
        { 201, 8, SETTING(delaySyncRight), 8, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("binding " + std::to_string(c.binding) + " index " + std::to_string(c.index));
        delegate.settings = 0;
        ControlBindings::applyComboIndex(instrument, { instrument.currentGroup }, c.binding, c.index);
        EXPECT_EQ(c.field(instrument), c.expected);
        EXPECT_EQ(delegate.settings > 0, c.update);
        EXPECT_EQ(PanelValues::comboIndexFor(c.binding, instrument, instrument.currentGroup),
                  static_cast<int>(c.expected));
    }
}

TEST_F(Bindings, TogglesOfGroupsAndEffects)
{
    const auto groups = PanelValues::groupsForMask(instrument, "5");
    ControlBindings::applyToggle(instrument, groups, 100, true);
    EXPECT_EQ(group(0)->releaseTrigger, 1);
    EXPECT_EQ(group(1)->releaseTrigger, 0);
    EXPECT_EQ(group(2)->releaseTrigger, 1);
    EXPECT_TRUE(PanelValues::toggleStateFor(100, instrument, group(0), false));
    ControlBindings::applyToggle(instrument, groups, 101, true);
    EXPECT_EQ(group(2)->disabled, 1);
    EXPECT_TRUE(PanelValues::toggleStateFor(101, instrument, group(2), false));

    instrument.clearActiveGroups();
    ControlBindings::applyToggle(instrument, groups, 102, true);
    EXPECT_TRUE(instrument.isGroupActive(group(0)));
    EXPECT_FALSE(instrument.isGroupActive(group(1)));
    EXPECT_TRUE(instrument.isGroupActive(group(2)));
    ControlBindings::applyToggle(instrument, groups, 102, false);
    EXPECT_TRUE(instrument.activeGroups.empty());
    EXPECT_FALSE(PanelValues::toggleStateFor(102, instrument, group(0), true));

    const std::pair<int, int32_t TInstrumentSettings::*> effects[] = {
        { 200, &TInstrumentSettings::distortionEnabled },  { 201, &TInstrumentSettings::delayEnabled },
        { 202, &TInstrumentSettings::chorusEnabled },      { 203, &TInstrumentSettings::reverbEnabled },
        { 204, &TInstrumentSettings::convolutionEnabled },
    };
    for (const auto& [binding, field] : effects)
    {
        delegate.settings = 0;
        ControlBindings::applyToggle(instrument, {}, binding, true);
        EXPECT_EQ(instrument.settings.*field, 1) << binding;
        EXPECT_GT(delegate.settings, 0) << binding;
        EXPECT_TRUE(PanelValues::toggleStateFor(binding, instrument, nullptr, false));
        ControlBindings::applyToggle(instrument, {}, binding, false);
        EXPECT_EQ(instrument.settings.*field, 0) << binding;
    }
}

TEST_F(Bindings, ControllerKnobsQueueTheirControllerAndNothingBeyondTheRange)
{
    instrument.setSampleRate(48000.0f);
    std::vector<float> left(64), right(64);
    float* channels[] = { left.data(), right.data() };
    auto render = [&] { instrument.render(channels, 2, 64); };
    render();

    ControlBindings::applyControlValue(instrument, {}, 207, 0.5f, bend);   // round(63.5) = 64
    ControlBindings::applyControlValue(instrument, {}, 200 + 74, 1.0f, bend);
    ControlBindings::applyControlValue(instrument, {}, 327, 0.25f, bend);   // controller 127
    const auto before = instrument.handledEventCount();
    render();
    EXPECT_EQ(instrument.getControllerValue(7), 64);
    EXPECT_EQ(instrument.getControllerValue(74), 127);
    EXPECT_EQ(instrument.handledEventCount() - before, 3u);

    for (const int b : { 328, 350, 399 })
        ControlBindings::applyControlValue(instrument, {}, b, 1.0f, bend);
    const auto after = instrument.handledEventCount();
    render();
    EXPECT_EQ(instrument.handledEventCount(), after) << "a knob past the controller range sent something";
    EXPECT_EQ(PanelValues::controlValueFor(207, instrument, nullptr), 0.0f);
}

TEST_F(Bindings, TheBendKnobBendsThroughTheEngine)
{
    instrument.setSampleRate(48000.0f);
    std::vector<float> left(64), right(64);
    float* channels[] = { left.data(), right.data() };
    instrument.render(channels, 2, 64);

    ControlBindings::applyControlValue(instrument, {}, 9, 0.75f, bend);
    EXPECT_FLOAT_EQ(bend, 0.5f);
    instrument.render(channels, 2, 64);
    EXPECT_FLOAT_EQ(instrument.getBendTarget(), semitonesToRatio(1.0f));   // range 2, half way up
    EXPECT_FLOAT_EQ(PanelValues::controlValueFor(9, instrument, nullptr, bend), 0.75f);

    ControlBindings::applyControlValue(instrument, {}, 9, 0.5f, bend);
    instrument.render(channels, 2, 64);
    EXPECT_FLOAT_EQ(instrument.getBendTarget(), 1.0f);
    EXPECT_EQ(ControlBindings::bendValueFor(0.0f), 0);
    EXPECT_EQ(ControlBindings::bendValueFor(1.0f), 16383);
    EXPECT_EQ(ControlBindings::bendValueFor(std::nanf("")), 8192);
}

TEST_F(Bindings, KeyMarksShowKeySwitchesAndKeysThatPlayNothing)
{
    using KeyMark = CPlayerKeyboard::KeyMark;
    auto zone = std::make_unique<TZone>();
    zone->keyLow = 48;
    zone->keyHigh = 59;
    group(0)->addZone(std::move(zone), 44100.0f);
    group(2)->switchMode = 2;   // by note
    group(2)->switchNote = 24;
    instrument.clearActiveGroups();
    instrument.activateGroup(group(0));

    auto marks = PanelValues::keyMarksFor(instrument);
    EXPECT_EQ(marks[48], KeyMark::plain);
    EXPECT_EQ(marks[59], KeyMark::plain);
    EXPECT_EQ(marks[47], KeyMark::unplayable);
    EXPECT_EQ(marks[60], KeyMark::unplayable);
    EXPECT_EQ(marks[24], KeyMark::keySwitch);

    // Only active groups count.
    instrument.deactivateGroup(group(0));
    marks = PanelValues::keyMarksFor(instrument);
    EXPECT_EQ(marks[50], KeyMark::unplayable);
}
