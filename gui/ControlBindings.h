// What a control of the player panel does to the instrument when the user moves
// it: the control-to-model half of the control bindings (PanelValues is the
// other half). Message thread; every write is one stored word (relaxedStore),
// and the derived values follow at the engine's next block (updateSettings,
// updateGroup). MIDI goes through the engine's event queue.
#pragma once

#include <vector>

class TGroup;
class TInstrument;

namespace ControlBindings
{
// Binding numbers that are actions or ranges rather than one field.
constexpr int firstControllerKnob = 200;   // knob b sends controller b - 200 ...
constexpr int lastControllerKnob = 327;    // ... through the whole controller range
constexpr int bendKnob = 9;

namespace ButtonAction
{
constexpr int instrumentMenu = 1;
constexpr int groupMenu = 2;
constexpr int loadInstrument = 3;
constexpr int previousInstrument = 4;
constexpr int nextInstrument = 5;
constexpr int previousGroup = 6;
constexpr int nextGroup = 7;
constexpr int about = 8;
constexpr int panic = 9;
constexpr int noteButton = 10;
constexpr int website = 11;
constexpr int releaseTrigger = 100;
constexpr int disabled = 101;
constexpr int groupActive = 102;
constexpr int firstEffectSwitch = 200;   // distortion, delay, chorus, reverb, convolution
constexpr int lastEffectSwitch = 204;
}   // namespace ButtonAction

// What a combo box chooses, by its binding.
namespace ComboMode
{
constexpr int interpolation = 1;
constexpr int velocityCurve = 2;
constexpr int voiceMode = 3;
constexpr int lfoShape = 4;
constexpr int lfoTarget = 5;
constexpr int modSource = 6;
constexpr int filterType = 7;
constexpr int switchMode = 100;   // of the group(s)
constexpr int zoneSelect = 101;   // of the group(s)
constexpr int output = 102;       // of the group(s)
constexpr int delaySyncLeft = 200;
constexpr int delaySyncRight = 201;
}   // namespace ComboMode

// A meter bound to channel n shows peak entry n - 1: the 32 output channels,
// then the left and right maxima.
namespace MeterChannel
{
constexpr int first = 1;
constexpr int last = 34;
}   // namespace MeterChannel

namespace LabelText
{
constexpr int instrumentName = 1;
constexpr int currentGroupName = 2;
constexpr int activeGroupNames = 3;
}   // namespace LabelText

// A knob or fader with binding `b` moved to position `x` (0..1): writes the
// setting, every group of `groups` for group bindings, or queues a controller.
// `bendPosition` is the last bend set through a knob (-1..1), which a bend knob
// updates. A knob bound past the controller range sends nothing.
void applyControlValue(TInstrument& instrument, const std::vector<TGroup*>& groups, int b, float x,
                       float& bendPosition);

// A combo box with binding `b` set to item `index` (0-based).
void applyComboIndex(TInstrument& instrument, const std::vector<TGroup*>& groups, int b, int index);

// The model half of a clicked button that toggles: group switches (100-102) for
// every group of `groups`, then the effect switches (200-204). Other bindings
// are the editor's actions and do nothing here.
void applyToggle(TInstrument& instrument, const std::vector<TGroup*>& groups, int b, bool on);

// The pitch-bend message (14-bit value) that puts the bend at knob position x:
// the engine's bend is (value / 8192 - 1) semitones times its range.
int bendValueFor(float x) noexcept;
}   // namespace ControlBindings
