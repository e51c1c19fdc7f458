// The layout's words: the binding table agrees with what the controls do, and
// docs/LAYOUT.md shows the table as the code holds it.
#include "gui/CPlayerGUI.h"
#include "gui/ControlBindings.h"
#include "gui/LayoutVocabulary.h"
#include "engine/TInstrument.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using LayoutVocabulary::Kind;

// Whether a control's action changed the instrument's stored settings or its
// group. One instrument serves every binding: it is put back after each.
class ModelWatch
{
public:
    ModelWatch()
    {
        instrument.newInstrument();
        groups.push_back(instrument.groups.front().get());
        std::memcpy(&settings, &instrument.settings, sizeof settings);
        std::memcpy(&group, static_cast<TGroupBlock*>(groups.front()), sizeof group);
    }

    template <typename Act>
    bool changes(Act act)
    {
        act(instrument, groups);
        const bool changed = std::memcmp(&settings, &instrument.settings, sizeof settings) != 0 ||
                             std::memcmp(&group, static_cast<TGroupBlock*>(groups.front()), sizeof group) != 0;
        std::memcpy(&instrument.settings, &settings, sizeof settings);
        std::memcpy(static_cast<TGroupBlock*>(groups.front()), &group, sizeof group);
        if (group.active != 0)
            instrument.activateGroup(groups.front());
        else
            instrument.deactivateGroup(groups.front());
        return changed;
    }

    TInstrument instrument;
    std::vector<TGroup*> groups;
    TInstrumentSettings settings;
    TGroupBlock group;
};
}   // namespace

TEST(LayoutVocabulary, EveryBindingListedActsAndNoOtherDoes)
{
    ModelWatch watch;
    for (int b = -3; b <= 500; ++b)
    {
        SCOPED_TRACE(b);
        // Knobs and faders: a setting or group field, or a MIDI message (bend, controllers).
        const bool sendsMidi = b == ControlBindings::bendKnob ||
                               (b >= ControlBindings::firstControllerKnob && b <= ControlBindings::lastControllerKnob);
        const bool knob = ! sendsMidi && watch.changes([b](TInstrument& i, const std::vector<TGroup*>& g) {
            float bend = 0.0f;
            ControlBindings::applyControlValue(i, g, b, 0.37f, bend);
        });
        EXPECT_EQ(LayoutVocabulary::isKnown(Kind::knob, b), knob || sendsMidi);

        // Combo boxes: some choice other than the default changes the model.
        bool combo = false;
        for (const int index : { 1, 2 })
            combo |= watch.changes([b, index](TInstrument& i, const std::vector<TGroup*>& g) {
                ControlBindings::applyComboIndex(i, g, b, index);
            });
        EXPECT_EQ(LayoutVocabulary::isKnown(Kind::combo, b), combo);
        EXPECT_EQ(LayoutVocabulary::isKnown(Kind::combo, b), ! CPlayerGUI::comboItemsFor(b).isEmpty());

        // Buttons: switches change the model one way or the other; the rest are
        // the editor's actions, listed by the editor's own constants.
        bool toggle = false;
        for (const bool on : { true, false })
            toggle |= watch.changes(
                [b, on](TInstrument& i, const std::vector<TGroup*>& g) { ControlBindings::applyToggle(i, g, b, on); });
        const bool action = b >= ControlBindings::ButtonAction::instrumentMenu &&
                            b <= ControlBindings::ButtonAction::website;
        EXPECT_EQ(LayoutVocabulary::isKnown(Kind::button, b), toggle || action || b < 0);
    }

    // Readable names, and numbers within a range as the user counts them.
    const struct
    {
        Kind kind;
        const char* name;
        int number;
    } names[] = {
        { Kind::knob, "gain", 2 },
        { Kind::knob, "Reverb-Mix", 414 },
        { Kind::knob, "cc0", 200 },
        { Kind::knob, "cc127", 327 },
        { Kind::knob, "14", 14 },
        { Kind::combo, "output", 102 },
        { Kind::button, "reverb", 203 },
        { Kind::button, "-3", -3 },
        { Kind::keyboard, "channel16", 16 },
        { Kind::meter, "output34", 34 },
        { Kind::label, "instrumentName", 1 },
    };
    for (const auto& n : names)
        EXPECT_EQ(LayoutVocabulary::bindingNumber(n.kind, n.name), std::optional<int>(n.number)) << n.name;
    for (const char* bad : { "gian", "cc128", "cc", "channel17" })
    {
        EXPECT_FALSE(LayoutVocabulary::bindingNumber(Kind::knob, bad).has_value()) << bad;
        EXPECT_FALSE(LayoutVocabulary::bindingNumber(Kind::keyboard, bad).has_value()) << bad;
    }
}

TEST(LayoutVocabulary, TheLayoutDocumentShowsTheCodesTables)
{
    const auto doc = juce::File(TSP_SOURCE_DIR).getChildFile("docs/LAYOUT.md");
    const auto text = doc.loadFileAsString();
    const juce::String begin = "<!-- generated tables begin -->\n", end = "<!-- generated tables end -->";
    ASSERT_TRUE(text.contains(begin) && text.contains(end));
    const auto before = text.upToFirstOccurrenceOf(begin, true, false);
    const auto after = text.fromFirstOccurrenceOf(end, true, false);
    const auto generated = LayoutVocabulary::markdownTables();
    if (juce::SystemStats::getEnvironmentVariable("TSP_REFRESH_REFERENCES", {}).isNotEmpty())
        doc.replaceWithText(before + generated + after, false, false, "\n");
    EXPECT_EQ(text.fromFirstOccurrenceOf(begin, false, false).upToFirstOccurrenceOf(end, false, false), generated)
        << "docs/LAYOUT.md is out of date: TSP_REFRESH_REFERENCES=1 build/tests/tsp_tests "
           "--gtest_filter='LayoutVocabulary*' writes it again";
}

TEST(LayoutVocabulary, ACombosListedChoicesAreTheItemsItOffers)
{
    // A combo whose description lists its choices ("interpolation: Low, ...")
    // lists the panel's items, all of them, in order.
    int listed = 0;
    for (const auto& b : LayoutVocabulary::bindings())
    {
        if (b.kind != Kind::combo)
            continue;
        const juce::String text(b.controls);
        const auto choices = text.fromFirstOccurrenceOf(": ", false, false);
        if (! text.contains(": ") || ! choices.contains(", "))
            continue;
        EXPECT_EQ(choices, CPlayerGUI::comboItemsFor(b.first).joinIntoString(", ")) << b.name;
        ++listed;
    }
    EXPECT_GT(listed, 0);
}
