// Where the panel's controls stand for the instrument's current values: the
// model-to-control half of the control bindings. The editor's refresh runs
// these passes on the message thread; `tsp panel` runs them to draw a panel as
// a musician sees it. Nothing here writes to the instrument except the choice of
// a current group where there is none (the group-name label's pass).
#pragma once

#include "gui/CPlayerKeyboard.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

class CPlayerGUI;
class TGroup;
class TInstrument;

namespace PanelValues
{
// A control's binding (property "2"): its number, -1 for a text binding, or
// INT_MIN when it has none.
int bindingOf(const juce::Component& c);
// A control's group mask (property "9"), or a void value.
const juce::var& maskOf(const juce::Component& c);

// The groups a control's mask (property "9") selects, in the instrument's order:
// bit i for group i; no mask, or no bit that names a group, gives the current
// group alone.
std::vector<TGroup*> groupsForMask(const TInstrument& instrument, const juce::var& mask);
TGroup* firstGroupForMask(const TInstrument& instrument, const juce::var& mask);

// The position 0..1 of a knob or fader with this binding. `bendPosition` is the
// last bend set through a knob, -1..1.
float controlValueFor(int binding, const TInstrument& instrument, const TGroup* group, float bendPosition = 0.0f);
// The position a double-click returns a knob to, or -1 for none.
double defaultValueFor(int binding);
// The selected item index of a combo box, or -1 to leave it alone.
int comboIndexFor(int binding, const TInstrument& instrument, const TGroup* group);
// The toggle state of a button; `current` when the binding names none.
bool toggleStateFor(int binding, const TInstrument& instrument, const TGroup* group, bool current);

// Every refresh pass, in order: knobs and faders, combo boxes, buttons, the
// instrument-name labels, the group-name labels. No change notification is sent.
void refresh(CPlayerGUI& panel, TInstrument& instrument, float bendPosition = 0.0f);

// What the on-screen keyboard marks on each key: keys that switch groups (a
// group switched by note), and keys that no zone of an active group covers.
CPlayerKeyboard::KeyMarks keyMarksFor(const TInstrument& instrument);
}   // namespace PanelValues
