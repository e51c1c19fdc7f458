// The player panel's side of the host parameters. A control of the panel writes
// its field straight into the instrument (what the engine hears does not depend
// on who moved it); when a host parameter shows that field, the link then reports
// the new value through the parameter, as a gesture, so that the host sees it,
// records it as automation and saves it. A control that changes state no
// parameter shows (a mode, a group switch, the choice of group or instrument)
// tells the host that the state changed, so that it asks to save.
//
// Message thread only, like the panel.
#pragma once

#include "gui/CEditorModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

class CTSP;
class TGroup;

class CHostParameterLink : public CControlLink
{
public:
    explicit CHostParameterLink(CTSP& processor);
    // A drag still under way when the editor goes ends its gesture.
    ~CHostParameterLink() override;

    // The host parameters that show the field a control of kind `control` with
    // binding `binding` writes: a setting's parameter, or the parameter of each
    // of `groups` that has one (the first ten groups of the instrument). Empty
    // when no parameter shows it.
    std::vector<juce::AudioProcessorParameter*> parametersFor(Control control, int binding,
                                                              const std::vector<TGroup*>& groups) const;

    // Whether a control of this kind and binding changes the instrument's state
    // at all (a controller knob plays MIDI; a menu button opens a menu).
    static bool changesState(Control control, int binding);

    // A drag of `control` begins: the host hears the gesture begin for `parameters`.
    void beginGesture(const juce::Component& control, std::vector<juce::AudioProcessorParameter*> parameters);
    // ... for the parameters that show the field of this kind and binding.
    void beginGesture(const juce::Component& control, Control kind, int binding,
                      const std::vector<TGroup*>& groups) override;
    // `control` wrote its fields: reports them to the host, inside the control's
    // gesture, or inside a gesture of their own when no drag is under way; a
    // change no parameter shows is told as a state change (at the drag's end).
    void controlChanged(const juce::Component& control, Control kind, int binding,
                        const std::vector<TGroup*>& groups) override;
    // The drag ends: the gesture ends, and a state change it made is told.
    void endGesture(const juce::Component& control) override;

    // Tells the host that state no parameter shows has changed.
    void stateChanged() override;

private:
    void report(const std::vector<juce::AudioProcessorParameter*>& parameters);

    void begin(juce::AudioProcessorParameter& parameter) const;
    void end(juce::AudioProcessorParameter& parameter) const;

    CTSP& owner;
    // Whether the host hears where a gesture begins and ends. Not for VST2 on
    // Linux: a host that runs the VST2 editor on a thread of its own may handle
    // the gesture there. Ardour 7.3 does: with the parameter's automation in
    // Touch, its begin-edit handling starts the touch on its VST2 editor thread,
    // reads the tempo map there (a map that thread never got) and dies of a
    // segmentation fault. The values alone reach it safely; its Write mode
    // records them without a gesture.
    const bool gesturesReachHost;
    // The parameters by identifier ("2", "0 100"; the same text for every format).
    std::map<std::pair<int, int>, juce::AudioProcessorParameter*> byIdAndGroup;

    struct Gesture
    {
        std::vector<juce::AudioProcessorParameter*> parameters;
        bool stateChanged = false;
    };
    std::map<const juce::Component*, Gesture> gestures;
};
