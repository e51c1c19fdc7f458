#include "plugin/CHostParameterLink.h"

#include "gui/ControlBindings.h"
#include "plugin/CTSP.h"
#include "plugin/CTSPParameter.h"

#include <algorithm>

namespace
{
constexpr int noGroup = -1;

bool isControllerKnob(int binding)
{
    return binding == ControlBindings::bendKnob ||
           (binding >= ControlBindings::firstControllerKnob && binding <= ControlBindings::lastControllerKnob);
}

// The value bindings of knobs and faders that write a group field.
bool isGroupValue(int binding)
{
    return binding >= 100 && binding <= 107;
}
}   // namespace

CHostParameterLink::CHostParameterLink(CTSP& processor)
    : owner(processor),
#if JUCE_LINUX || JUCE_BSD
      gesturesReachHost(processor.wrapperType != juce::AudioProcessor::wrapperType_VST)
#else
      gesturesReachHost(true)
#endif
{
    for (auto* parameter : owner.getParameters())
    {
        if (auto* f = dynamic_cast<CTSPParameter*>(parameter))
            byIdAndGroup[{ f->getId(), noGroup }] = parameter;
        else if (auto* b = dynamic_cast<CTSPBoolParameter*>(parameter))
            byIdAndGroup[{ b->getId(), noGroup }] = parameter;
        else if (auto* g = dynamic_cast<CTSPGroupParameter*>(parameter))
            byIdAndGroup[{ g->getId(), g->getGroupIndex() }] = parameter;
    }
}

void CHostParameterLink::begin(juce::AudioProcessorParameter& parameter) const
{
    if (gesturesReachHost)
        parameter.beginChangeGesture();
}

void CHostParameterLink::end(juce::AudioProcessorParameter& parameter) const
{
    if (gesturesReachHost)
        parameter.endChangeGesture();
}

bool CHostParameterLink::changesState(Control control, int binding)
{
    using namespace ControlBindings::ButtonAction;
    switch (control)
    {
        case Control::knob:
            return ! isControllerKnob(binding) && binding < ControlBindings::firstControllerKnob;
        case Control::toggle:
            return binding == releaseTrigger || binding == disabled || binding == groupActive ||
                   (binding >= firstEffectSwitch && binding <= lastEffectSwitch);
        case Control::combo:
            return true;
    }
    return false;
}

std::vector<juce::AudioProcessorParameter*> CHostParameterLink::parametersFor(Control control, int binding,
                                                                              const std::vector<TGroup*>& groups) const
{
    std::vector<juce::AudioProcessorParameter*> found;
    if (control == Control::combo || ! changesState(control, binding))
        return found;
    auto add = [&](int id, int group) {
        if (const auto it = byIdAndGroup.find({ id, group }); it != byIdAndGroup.end())
            found.push_back(it->second);
    };
    if (control == Control::toggle)
    {
        // The effect switches; the group switches have no parameters.
        if (binding >= ControlBindings::ButtonAction::firstEffectSwitch)
            add(binding, noGroup);
        return found;
    }
    if (! isGroupValue(binding))
    {
        add(binding, noGroup);
        return found;
    }
    auto& instrument = owner.getInstrument();
    for (int k = 0; k < std::min(instrument.groupCount(), CTSP::maxGroupParameters); ++k)
        if (std::find(groups.begin(), groups.end(), instrument.groupAt(k)) != groups.end())
            add(binding, k);
    return found;
}

void CHostParameterLink::beginGesture(const juce::Component& control,
                                      std::vector<juce::AudioProcessorParameter*> parameters)
{
    endGesture(control);
    for (auto* p : parameters)
        begin(*p);
    gestures[&control] = Gesture { std::move(parameters), false };
}

void CHostParameterLink::beginGesture(const juce::Component& control, Control kind, int binding,
                                      const std::vector<TGroup*>& groups)
{
    beginGesture(control, parametersFor(kind, binding, groups));
}

void CHostParameterLink::controlChanged(const juce::Component& control, Control kind, int binding,
                                        const std::vector<TGroup*>& groups)
{
    if (! changesState(kind, binding))
        return;
    const auto parameters = parametersFor(kind, binding, groups);
    if (const auto it = gestures.find(&control); it != gestures.end())
    {
        auto& gesture = it->second;
        for (auto* p : parameters)
            if (std::find(gesture.parameters.begin(), gesture.parameters.end(), p) == gesture.parameters.end())
            {
                begin(*p);
                gesture.parameters.push_back(p);
            }
        report(parameters);
        if (parameters.empty())
            gesture.stateChanged = true;
        return;
    }
    for (auto* p : parameters)
        begin(*p);
    report(parameters);
    for (auto* p : parameters)
        end(*p);
    if (parameters.empty())
        stateChanged();
}

void CHostParameterLink::endGesture(const juce::Component& control)
{
    const auto it = gestures.find(&control);
    if (it == gestures.end())
        return;
    const Gesture gesture = std::move(it->second);
    gestures.erase(it);
    for (auto* p : gesture.parameters)
        end(*p);
    if (gesture.stateChanged)
        stateChanged();
}

void CHostParameterLink::stateChanged()
{
    owner.updateHostDisplay(juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged(true));
}

void CHostParameterLink::report(const std::vector<juce::AudioProcessorParameter*>& parameters)
{
    const CInstrumentGate::Visit visit(owner.instrumentGate());
    if (! visit)
        return;
    // An LV2 host hears the value when the editor writes it to the parameter's
    // port (on the editor's next tick); saying that the state changed marks its
    // session modified at once, also where a host gave the editor no way to write.
    if (! parameters.empty() && owner.wrapperType == juce::AudioProcessor::wrapperType_LV2)
        stateChanged();
    auto& instrument = owner.getInstrument();
    for (auto* parameter : parameters)
    {
        if (auto* f = dynamic_cast<CTSPParameter*>(parameter))
            f->publishStoredValue(instrument.settings);
        else if (auto* b = dynamic_cast<CTSPBoolParameter*>(parameter))
            b->publishStoredValue(instrument.settings);
        else if (auto* g = dynamic_cast<CTSPGroupParameter*>(parameter))
            if (const auto* group = instrument.groupAt(g->getGroupIndex()))
                g->publishStoredValue(group->block());
    }
}

CHostParameterLink::~CHostParameterLink()
{
    while (! gestures.empty())
        endGesture(*gestures.begin()->first);
}
