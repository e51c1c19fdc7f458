#include "gui/PanelValues.h"

#include "gui/CPlayerGUI.h"
#include "instrument/Modes.h"
#include "engine/TInstrument.h"
#include "instrument/Utf8Text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace PanelValues
{
int bindingOf(const juce::Component& c)
{
    const auto* v = c.getProperties().getVarPointer(PanelProperty::binding);
    return v == nullptr ? INT_MIN : (v->isString() ? -1 : static_cast<int>(*v));
}

const juce::var& maskOf(const juce::Component& c)
{
    static const juce::var none;
    const auto* v = c.getProperties().getVarPointer(PanelProperty::groupMask);
    return v == nullptr ? none : *v;
}

namespace
{
// An 8-bit name, one character per byte.
juce::String byteText(const std::string& s)
{
    juce::String out;
    out.preallocateBytes(s.size() * 2);
    for (const char c : s)
        out += static_cast<juce::juce_wchar>(static_cast<unsigned char>(c));
    return out;
}

float word(const float& f) noexcept
{
    return relaxedLoad(f);
}
float word(const int32_t& i) noexcept
{
    return static_cast<float>(relaxedLoad(i));
}

// Whether the panel shows a group as active. The audio thread switches groups
// (key switches) by changing the instrument's list of active groups, which the
// message thread must not read; each group's own flag changes with the list
// (a relaxed atomic store) and is what the panel reads.
bool isShownActive(const TGroup& g) noexcept
{
    return relaxedLoad(g.active) == 1;
}
}   // namespace

std::vector<TGroup*> groupsForMask(const TInstrument& instrument, const juce::var& mask)
{
    std::vector<TGroup*> result;
    const auto text = mask.toString();
    if (text.isNotEmpty())
    {
        // The digits form one number; a mask beyond 64 bits saturates.
        unsigned long long bits = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p >= '0' && *p <= '9')
            {
                const unsigned digit = static_cast<unsigned>(*p - '0');
                bits = bits > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : bits * 10 + digit;
            }
        for (int i = 0; i < instrument.groupCount() && i < 64; ++i)
            if ((bits >> i) & 1u)
                result.push_back(instrument.groupAt(i));
    }
    if (result.empty())
        result.push_back(instrument.currentGroup);
    return result;
}

TGroup* firstGroupForMask(const TInstrument& instrument, const juce::var& mask)
{
    return groupsForMask(instrument, mask).front();
}

float controlValueFor(int b, const TInstrument& instrument, const TGroup* g, float bendPosition)
{
    const auto& s = instrument.settings;
    switch (b)
    {
        case 1:
            return word(s.glideTime) / 1000.0f;
        case 2:
            return (word(s.gainDb) - 6.0f) / 36.0f + 1.0f;
        case 3:
            return (word(s.pan) + 1.0f) * 0.5f;
        case 4:
            return word(s.lfoRate) / 20.0f;
        case 5:
            return word(s.lfoDepth);
        case 6:
            return word(s.reserved76);
        case 7:
            return word(s.velocityFloorDb) / 60.0f + 1.0f;
        case 8:
            return word(s.velocitySpanOffsetDb) / 30.0f + 1.0f;
        case 9:
            return bendPosition * 0.5f + 0.5f;
        case 10:
            return word(s.filterCutoff);
        case 11:
            return word(s.fixedVelocity) / 127.0f;
        case 400:
            return word(s.distortionDrive);
        case 401:
            return word(s.distortionGain);
        case 402:
            return word(s.distortionMix);
        case 405:
            return word(s.delayTime);
        case 406:
            return word(s.delayFeedback);
        case 407:
            return word(s.delayMix);
        case 408:
            return word(s.chorusFrequency);
        case 409:
            return word(s.chorusMod);
        case 410:
            return word(s.chorusMix);
        case 411:
            return word(s.reverbSize);
        case 412:
            return word(s.reverbDamping);
        case 413:
            return word(s.reverbWidth);
        case 414:
            return word(s.reverbMix);
        default:
            break;
    }
    if (g == nullptr)
        return 0.0f;
    switch (b)
    {
        case 100:
            return (word(g->gainDb) - 6.0f) / 36.0f + 1.0f;
        case 101:
            return word(g->attackScale) * 0.5f;
        case 102:
            return word(g->decayScale) * 0.5f;
        case 103:
            return word(g->sustainScale) * 0.5f;
        case 104:
            return word(g->releaseScale) * 0.5f;
        case 105:
            return word(g->releaseTriggerDecayMs) / 1000.0f;
        case 106:
            return (word(g->pan) + 1.0f) * 0.5f;
        case 107:
            return (word(g->tuneSemitones) + 12.0f) / 24.0f;
        default:
            return 0.0f;
    }
}

double defaultValueFor(int b)
{
    switch (b)
    {
        case 2:
        case 100:
            return 1.0 - 6.0 / 36.0;
        case 1:
        case 3:
        case 9:
        case 101:
        case 102:
        case 103:
        case 104:
        case 106:
        case 107:
        case 400:
        case 401:
        case 402:
        case 407:
        case 408:
        case 409:
        case 410:
        case 411:
        case 412:
        case 413:
        case 414:
            return 0.5;
        case 8:
        case 10:
            return 1.0;
        case 4:
        case 5:
        case 6:
        case 7:
        case 105:
            return 0.0;
        case 405:
            return 0.25;
        case 406:
            return 0.3;
        default:
            return -1.0;
    }
}

int comboIndexFor(int b, const TInstrument& instrument, const TGroup* g)
{
    const auto& s = instrument.settings;
    switch (b)
    {
        case 1:
            return relaxedLoad(s.interpolation);
        case 2:
            return relaxedLoad(s.velocityCurve);
        case 3:
            return relaxedLoad(s.voiceMode);
        case 4:
            return relaxedLoad(s.lfoShape);
        case 5:
            return relaxedLoad(s.lfoTarget);
        case 6:
            return relaxedLoad(s.modSource);
        case 7:
            return relaxedLoad(s.filterType);
        case 200:
            return relaxedLoad(s.delaySyncLeft);
        case 201:
            return relaxedLoad(s.delaySyncRight);
        case 100:
            return g != nullptr ? relaxedLoad(g->switchMode) : -1;
        case 101:
            return g != nullptr ? relaxedLoad(g->zoneSelect) : -1;
        case 102:
            return g != nullptr ? relaxedLoad(g->output) : -1;
        default:
            return -1;
    }
}

bool toggleStateFor(int b, const TInstrument& instrument, const TGroup* g, bool current)
{
    const auto& s = instrument.settings;
    switch (b)
    {
        case 100:
            return g != nullptr ? relaxedLoad(g->releaseTrigger) != 0 : current;
        case 101:
            return g != nullptr ? relaxedLoad(g->disabled) != 0 : current;
        case 102:
            return g != nullptr ? isShownActive(*g) : current;
        case 200:
            return relaxedLoad(s.distortionEnabled) != 0;
        case 201:
            return relaxedLoad(s.delayEnabled) != 0;
        case 202:
            return relaxedLoad(s.chorusEnabled) != 0;
        case 203:
            return relaxedLoad(s.reverbEnabled) != 0;
        case 204:
            return relaxedLoad(s.convolutionEnabled) != 0;
        default:
            return current;
    }
}

void refresh(CPlayerGUI& panel, TInstrument& instrument, float bendPosition)
{
    for (auto* knob : panel.knobs)
    {
        const int b = bindingOf(*knob);
        const auto* g = firstGroupForMask(instrument, maskOf(*knob));
        if (b == 1 || b == 10)
            knob->setSkewFactor(0.2, false);
        knob->setValue(controlValueFor(b, instrument, g, bendPosition), juce::dontSendNotification);
        const double d = defaultValueFor(b);
        knob->setDoubleClickReturnValue(d >= 0.0, juce::jmax(0.0, d));
    }
    for (auto* fader : panel.faders)
    {
        const float v = controlValueFor(bindingOf(*fader), instrument, firstGroupForMask(instrument, maskOf(*fader)),
                                        bendPosition);
        if (v != fader->getValue())
            fader->setValue(v, true, false);
    }
    for (auto* box : panel.comboBoxes)
    {
        const int b = bindingOf(*box);
        const auto* g = firstGroupForMask(instrument, maskOf(*box));
        const bool groupBinding = b >= 100 && b <= 102;
        if (groupBinding && g == nullptr)
            continue;
        box->setSelectedItemIndex(comboIndexFor(b, instrument, g), juce::dontSendNotification);
    }
    for (auto* button : panel.buttons)
    {
        const int b = bindingOf(*button);
        const auto* g = firstGroupForMask(instrument, maskOf(*button));
        button->setToggleState(toggleStateFor(b, instrument, g, button->getToggleState()), juce::dontSendNotification);
    }
    for (auto* label : panel.labels)
        if (bindingOf(*label) == 1)
            label->setText(byteText(instrument.name), juce::dontSendNotification);
    for (auto* label : panel.labels)
    {
        const int b = bindingOf(*label);
        if (b == 2)
        {
            if (instrument.currentGroup == nullptr)
                instrument.currentGroup = instrument.groupAt(0);
            if (instrument.currentGroup != nullptr)
                label->setText(byteText(instrument.currentGroup->name), juce::dontSendNotification);
        }
        else if (b == 3)
        {
            juce::String names;
            for (int i = 0; i < instrument.groupCount(); ++i)
                if (auto* g = instrument.groupAt(i); g != nullptr && isShownActive(*g))
                    names << utf8Text(g->name) << " ";
            label->setText(names, juce::dontSendNotification);
        }
    }
}

CPlayerKeyboard::KeyMarks keyMarksFor(const TInstrument& instrument)
{
    using KeyMark = CPlayerKeyboard::KeyMark;
    CPlayerKeyboard::KeyMarks marks;
    marks.fill(KeyMark::unplayable);
    for (int i = 0; i < instrument.groupCount(); ++i)
        if (const auto* g = instrument.groupAt(i); g != nullptr && isShownActive(*g))
            for (const auto& zone : g->zones)
            {
                const int low = std::max(0, static_cast<int>(relaxedLoad(zone->keyLow)));
                const int high = std::min(127, static_cast<int>(relaxedLoad(zone->keyHigh)));
                for (int k = low; k <= high; ++k)
                    marks[static_cast<size_t>(k)] = KeyMark::plain;
            }
    for (int i = 0; i < instrument.groupCount(); ++i)
        if (const auto* g = instrument.groupAt(i); g != nullptr && relaxedLoad(g->switchMode) == SwitchMode::note)
        {
            const int key = relaxedLoad(g->switchNote);
            if (key >= 0 && key < 128)
                marks[static_cast<size_t>(key)] = KeyMark::keySwitch;
        }
    return marks;
}
}   // namespace PanelValues
