#include "gui/LayoutVocabulary.h"

#include "gui/ControlBindings.h"
#include "gui/LayoutInput.h"

namespace LayoutVocabulary
{
namespace
{
using namespace ControlBindings::ButtonAction;

const char* kindName(Kind kind)
{
    switch (kind)
    {
        case Kind::knob:
            return "knob, fader";
        case Kind::combo:
            return "Combo";
        case Kind::button:
            return "Button";
        case Kind::label:
            return "Label";
        case Kind::keyboard:
            return "keyboard";
        case Kind::meter:
            return "meter, vu";
    }
    return "";
}

juce::String squeezed(const juce::String& text)
{
    return text.toLowerCase().removeCharacters(" -_");
}
}   // namespace

const std::vector<Attribute>& attributes()
{
    static const std::vector<Attribute> table {
        { "x", "x", "all", "integer", "0", "left edge in the panel, in pixels" },
        { "y", "y", "all", "integer", "0", "top edge in the panel, in pixels" },
        { "width", "width", "all", "integer", "50",
          "width in pixels (always the final size, whatever an image suggests)" },
        { "height", "height", "all", "integer", "50", "height in pixels" },
        { "1", "image", "knob, Button, fader, meter, vu", "integer", "-1 (none)",
          "the number of the image (a child of Images) it is drawn with; a knob without one is a plain knob, the "
          "others use a built-in picture" },
        { "2", "binding", "all", "integer or name", "none",
          "what the control does: a binding number or name from the tables below (a keyboard's MIDI channel, a "
          "meter's output channel)" },
        { "3", "option", "Button, keyboard, meter, fader", "boolean", "false",
          "Button: a click toggles it; keyboard: the C keys carry their names; meter: lamp mode (the whole image "
          "glows with the level); fader: horizontal" },
        { "4", "range", "keyboard, vu", "two integers: a,b", "none",
          "keyboard: the lowest and highest key shown (0 to 127); vu: the level range in dB" },
        { "5", "justification", "Label", "integer", "0", "text placement, as JUCE's Justification flags (36 centred)" },
        { "6", "font", "Label", "text", "the default sans-serif", "typeface name" },
        { "7", "fontHeight", "Label", "number", "12", "font height in pixels, 0.1 to 10000" },
        { "8", "text", "Button, Label", "text", "empty", "the text shown" },
        { "9", "groups", "all", "integer", "none",
          "group mask: bit i selects group i + 1; a group control then acts on those groups" },
        { "10", "note", "Button", "integer", "60", "the key a note button plays (0 means 60)" },
        { "11", "frames", "knob with image, vu", "integer", "0 (counted)",
          "frames in the filmstrip, instead of the count the image's shape gives" },
        { "16782198", "knobOutlineColour", "knob", "colour AARRGGBB", "look and feel", "a plain knob's outline" },
        { "16782197", "knobFillColour", "knob", "colour AARRGGBB", "look and feel", "a plain knob's fill" },
        { "16777572", "buttonColour", "Button", "colour AARRGGBB", "look and feel", "a text button's face" },
        { "16777573", "buttonOnColour", "Button", "colour AARRGGBB", "look and feel", "a text button's face when on" },
        { "16777957", "textColour", "Label", "colour AARRGGBB", "look and feel", "a label's text" },
        { "16797796", "whiteKeyColour", "keyboard", "colour AARRGGBB", "look and feel", "white keys" },
        { "16797797", "blackKeyColour", "keyboard", "colour AARRGGBB", "look and feel", "black keys" },
        { "16797799", "keyHoverColour", "keyboard", "colour AARRGGBB", "look and feel", "the key under the mouse" },
        { "16797800", "keyDownColour", "keyboard", "colour AARRGGBB", "look and feel", "keys that are down" },
        { "16797798", "keySeparatorColour", "keyboard", "colour AARRGGBB", "look and feel", "lines between keys" },
        { "16779876", "comboTextColour", "Combo", "colour AARRGGBB", "look and feel", "the chosen item's text" },
        { "16780388", "comboOutlineColour", "Combo", "colour AARRGGBB", "look and feel", "the outline" },
        { "16780644", "comboButtonColour", "Combo", "colour AARRGGBB", "look and feel", "the button" },
        { "16780900", "comboArrowColour", "Combo", "colour AARRGGBB", "look and feel", "the arrow" },
        { "16780132", "comboBackgroundColour", "Combo", "colour AARRGGBB", "look and feel", "the background" },
    };
    return table;
}

const std::vector<Binding>& bindings()
{
    static const std::vector<Binding> table {
        { Kind::knob, 1, 1, "glideTime", "glide time, 0 to 1000 ms" },
        { Kind::knob, 2, 2, "gain", "the instrument's gain, -30 to +6 dB" },
        { Kind::knob, 3, 3, "pan", "the instrument's pan, left to right" },
        { Kind::knob, 4, 4, "lfoRate", "LFO rate, 0.02 to 20 Hz" },
        { Kind::knob, 5, 5, "lfoDepth", "LFO depth, 0 to 1" },
        { Kind::knob, 6, 6, "reserved", "a stored setting that nothing plays from (kept for old layouts)" },
        { Kind::knob, 7, 7, "velocityFloor", "the softest velocity's level, -60 to 0 dB" },
        { Kind::knob, 8, 8, "velocitySpan", "velocity span offset, -30 to 0 dB" },
        { Kind::knob, ControlBindings::bendKnob, ControlBindings::bendKnob, "bend", "pitch bend, as the bend wheel" },
        { Kind::knob, 10, 10, "filterCutoff", "the output filter's cut-off, 20 Hz to 20 kHz (with a filter type set)" },
        { Kind::knob, 11, 11, "fixedVelocity", "fixed velocity, 0 (off) to 127" },
        { Kind::knob, 100, 100, "groupGain", "gain of the group(s), -30 to +6 dB" },
        { Kind::knob, 101, 101, "groupAttack", "attack of the group(s), 0 to 2 times" },
        { Kind::knob, 102, 102, "groupDecay", "decay of the group(s), 0 to 2 times" },
        { Kind::knob, 103, 103, "groupSustain", "sustain of the group(s), 0 to 2 times" },
        { Kind::knob, 104, 104, "groupRelease", "release of the group(s), 0 to 2 times" },
        { Kind::knob, 105, 105, "releaseTriggerDecay", "release-trigger decay of the group(s), 0 to 1000 ms" },
        { Kind::knob, 106, 106, "groupPan", "pan of the group(s)" },
        { Kind::knob, 107, 107, "groupTune", "tuning of the group(s), -12 to +12 semitones" },
        { Kind::knob, ControlBindings::firstControllerKnob, ControlBindings::lastControllerKnob, "cc",
          "sends MIDI controller N (cc0 to cc127) with the knob's position, 0 to 127" },
        { Kind::knob, 400, 400, "distortionDrive", "distortion drive" },
        { Kind::knob, 401, 401, "distortionGain", "distortion output gain" },
        { Kind::knob, 402, 402, "distortionMix", "distortion mix" },
        { Kind::knob, 405, 405, "delayTime", "delay time, 0 to 8 s" },
        { Kind::knob, 406, 406, "delayFeedback", "delay feedback" },
        { Kind::knob, 407, 407, "delayMix", "delay mix" },
        { Kind::knob, 408, 408, "chorusFrequency", "chorus rate" },
        { Kind::knob, 409, 409, "chorusMod", "chorus depth" },
        { Kind::knob, 410, 410, "chorusMix", "chorus mix" },
        { Kind::knob, 411, 411, "reverbSize", "reverb room size" },
        { Kind::knob, 412, 412, "reverbDamping", "reverb damping" },
        { Kind::knob, 413, 413, "reverbWidth", "reverb width" },
        { Kind::knob, 414, 414, "reverbMix", "reverb mix" },
        { Kind::combo, ControlBindings::ComboMode::interpolation, ControlBindings::ComboMode::interpolation,
          "interpolation", "interpolation: Low, Mid, High, Highest" },
        { Kind::combo, ControlBindings::ComboMode::velocityCurve, ControlBindings::ComboMode::velocityCurve,
          "velocityCurve", "velocity curve: Normal, Weak, Strong" },
        { Kind::combo, ControlBindings::ComboMode::voiceMode, ControlBindings::ComboMode::voiceMode, "voiceMode",
          "voice mode: Poly, Mono, Legato" },
        { Kind::combo, ControlBindings::ComboMode::lfoShape, ControlBindings::ComboMode::lfoShape, "lfoShape",
          "LFO shape: Triangle, Sin, Saw, Square, Exponent" },
        { Kind::combo, ControlBindings::ComboMode::lfoTarget, ControlBindings::ComboMode::lfoTarget, "lfoTarget",
          "LFO target: None, Pitch, Expression, Pan" },
        { Kind::combo, ControlBindings::ComboMode::modSource, ControlBindings::ComboMode::modSource, "modSource",
          "modulation source: None, Mod Wheel, After Touch, Velocity" },
        { Kind::combo, ControlBindings::ComboMode::filterType, ControlBindings::ComboMode::filterType, "filterType",
          "output filter: None, Low Pass, High Pass" },
        { Kind::combo, ControlBindings::ComboMode::switchMode, ControlBindings::ComboMode::switchMode, "switchMode",
          "when the group(s) play: Always, Channel, Note, Controller, Program, Manual" },
        { Kind::combo, ControlBindings::ComboMode::zoneSelect, ControlBindings::ComboMode::zoneSelect, "zoneSelect",
          "which zones play: Stack, Round Robin, Random Robin, Total Random" },
        { Kind::combo, ControlBindings::ComboMode::output, ControlBindings::ComboMode::output, "output",
          "the group(s)' output pair: 1 to 16" },
        { Kind::combo, ControlBindings::ComboMode::delaySyncLeft, ControlBindings::ComboMode::delaySyncLeft,
          "delaySyncLeft", "left delay time in tempo divisions, or Use time" },
        { Kind::combo, ControlBindings::ComboMode::delaySyncRight, ControlBindings::ComboMode::delaySyncRight,
          "delaySyncRight", "right delay time in tempo divisions, or Use time" },
        { Kind::button, instrumentMenu, instrumentMenu, "instrumentMenu", "opens the instrument menu" },
        { Kind::button, groupMenu, groupMenu, "groupMenu", "opens the group menu" },
        { Kind::button, loadInstrument, loadInstrument, "loadInstrument", "opens a file chooser for an instrument" },
        { Kind::button, previousInstrument, previousInstrument, "previousInstrument", "loads the previous instrument" },
        { Kind::button, nextInstrument, nextInstrument, "nextInstrument", "loads the next instrument" },
        { Kind::button, previousGroup, previousGroup, "previousGroup", "selects the previous group" },
        { Kind::button, nextGroup, nextGroup, "nextGroup", "selects the next group" },
        { Kind::button, about, about, "about", "shows the about box" },
        { Kind::button, panic, panic, "panic", "silences every voice" },
        { Kind::button, noteButton, noteButton, "note", "plays the key of its note attribute (10)" },
        { Kind::button, website, website, "website", "opens the root element's website" },
        { Kind::button, releaseTrigger, releaseTrigger, "releaseTrigger", "switches the group(s) to release trigger" },
        { Kind::button, ControlBindings::ButtonAction::disabled, ControlBindings::ButtonAction::disabled, "disabled",
          "switches the group(s) off" },
        { Kind::button, groupActive, groupActive, "groupActive", "makes the group(s) active" },
        { Kind::button, firstEffectSwitch, firstEffectSwitch, "distortion", "switches the distortion on" },
        { Kind::button, firstEffectSwitch + 1, firstEffectSwitch + 1, "delay", "switches the delay on" },
        { Kind::button, firstEffectSwitch + 2, firstEffectSwitch + 2, "chorus", "switches the chorus on" },
        { Kind::button, firstEffectSwitch + 3, firstEffectSwitch + 3, "reverb", "switches the reverb on" },
        { Kind::button, lastEffectSwitch, lastEffectSwitch, "convolution", "switches the speaker cabinet on" },
        { Kind::label, ControlBindings::LabelText::instrumentName, ControlBindings::LabelText::instrumentName,
          "instrumentName", "shows the instrument's name (a click opens the instrument menu)" },
        { Kind::label, ControlBindings::LabelText::currentGroupName, ControlBindings::LabelText::currentGroupName,
          "groupName", "shows the current group's name (a click opens the group menu)" },
        { Kind::label, ControlBindings::LabelText::activeGroupNames, ControlBindings::LabelText::activeGroupNames,
          "activeGroups", "shows the names of the active groups" },
        { Kind::keyboard, 1, 16, "channel", "the MIDI channel its keys play on, channel1 to channel16" },
        { Kind::meter, 1, 34, "output",
          "the output channel it shows, output1 to output34 (1 and 2 are the first pair)" },
    };
    return table;
}

std::optional<Kind> kindOf(const juce::String& tag)
{
    const std::pair<const char*, Kind> tags[] = { { "knob", Kind::knob },   { "fader", Kind::knob },
                                                  { "Combo", Kind::combo }, { "Button", Kind::button },
                                                  { "Label", Kind::label }, { "keyboard", Kind::keyboard },
                                                  { "meter", Kind::meter }, { "vu", Kind::meter } };
    for (const auto& [name, kind] : tags)
        if (tag.equalsIgnoreCase(name))
            return kind;
    return std::nullopt;
}

bool isKnown(Kind kind, int binding)
{
    // A negative button binding is kept as text: a web address to open.
    if (kind == Kind::button && binding < 0)
        return true;
    for (const auto& b : bindings())
        if (b.kind == kind && binding >= b.first && binding <= b.last)
            return true;
    return false;
}

std::optional<int> bindingNumber(Kind kind, const juce::String& nameOrNumber)
{
    const auto text = nameOrNumber.trim();
    if (text.isNotEmpty() && text.substring(text.startsWith("-") ? 1 : 0).containsOnly("0123456789"))
        return LayoutInput::integerValue(text);
    const auto wanted = squeezed(text);
    for (const auto& b : bindings())
    {
        if (b.kind != kind)
            continue;
        const auto name = squeezed(b.name);
        if (b.first == b.last && wanted == name)
            return b.first;
        // A range: its name and a number within it, counted as the user counts
        // (controllers from 0, channels and outputs from 1).
        if (b.first != b.last && wanted.startsWith(name))
        {
            const auto rest = wanted.substring(name.length());
            if (rest.isEmpty() || ! rest.containsOnly("0123456789") || rest.length() > 4)
                continue;
            const int n = rest.getIntValue();
            const int number = b.first == ControlBindings::firstControllerKnob ? b.first + n : n;
            if (number >= b.first && number <= b.last)
                return number;
        }
    }
    return std::nullopt;
}

std::optional<juce::String> storedAttribute(const juce::String& name)
{
    for (const auto& a : attributes())
        if (name == a.stored || name == a.name)
            return juce::String(a.stored);
    return std::nullopt;
}

juce::String markdownTables()
{
    juce::String out;
    out << "### Attributes\n\n"
        << "| Readable name | Stored as | On | Type | Default | Meaning |\n"
        << "|---|---|---|---|---|---|\n";
    for (const auto& a : attributes())
        out << "| `" << a.name << "` | `" << a.stored << "` | " << a.appliesTo << " | " << a.type << " | "
            << a.defaultValue << " | " << a.meaning << " |\n";
    out << "\n### Bindings\n\n"
        << "| On | Number | Readable name | What it controls |\n"
        << "|---|---|---|---|\n";
    for (const auto& b : bindings())
    {
        const bool range = b.first != b.last;
        const bool controllers = b.first == ControlBindings::firstControllerKnob;
        const auto number = range ? juce::String(b.first) + " to " + juce::String(b.last) : juce::String(b.first);
        const auto name = ! range ? juce::String(b.name)
                          : controllers
                              ? juce::String(b.name) + "0 to " + b.name + "127"
                              : juce::String(b.name) + juce::String(b.first) + " to " + b.name + juce::String(b.last);
        out << "| " << kindName(b.kind) << " | " << number << " | `" << name << "` | " << b.controls << " |\n";
    }
    return out;
}
}   // namespace LayoutVocabulary
