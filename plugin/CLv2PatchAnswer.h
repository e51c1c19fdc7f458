// The LV2 build's answer to a host that asks for the parameters' values.
//
// The parameters are control ports (CLv2ControlPorts), which the host owns; a
// host may still ask for the plug-in's own values with a patch:Get on the control
// port, addressing a parameter as "<plug-in URI>:<port symbol>". The framework's
// LV2 client ignores the request; it also reports every parameter change as a
// patch:Set of a property the description no longer declares (a host warns about
// each). This class reads the requests among the control port's events before
// the framework's run; afterwards it drops the framework's own reports from the
// notify port and appends one patch:Set per asked-for parameter, in the same
// block.
//
// Built at instantiation (it maps its URIs with the host's map there); the two
// calls around the run are the audio thread's and neither allocates nor locks.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The LV2 headers' own macros trip -Wparentheses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <vector>

class CLv2PatchAnswer
{
public:
    CLv2PatchAnswer(juce::AudioProcessor& processor, const char* pluginUri, const LV2_URID_Map& map);

    // Notes every patch:Get in the control port's sequence: one without a
    // property asks for all parameters, one with a property for that one.
    void readRequests(const LV2_Atom_Sequence* control) noexcept;

    // Removes the framework's patch:Set reports of parameters from the notify
    // port's sequence, keeping every other event in its order.
    void dropFrameworksReports(LV2_Atom_Sequence* notify) noexcept;

    // Appends the answers to the notify port's sequence after the events already
    // in it, at the time of the last of them. `capacity` is the size the host gave
    // the port before the run (the framework overwrites it); answers that do not
    // fit are left out whole.
    void writeAnswers(LV2_Atom_Sequence* notify, uint32_t capacity) noexcept;

    // The URI by which the framework's client names a parameter to the host.
    static juce::String parameterUri(const char* pluginUri, const juce::AudioProcessorParameter& parameter);

private:
    float hostValue(size_t index) const noexcept;
    bool isParameterReport(const LV2_Atom_Event& event) const noexcept;

    std::vector<juce::AudioProcessorParameter*> parameters;
    std::vector<LV2_URID> parameterUrids;
    // Which parameters were asked for since the last answer; audio thread only.
    std::vector<char> asked;
    bool anyAsked = false;

    LV2_Atom_Forge forge;
    LV2_URID sequenceType, objectType, blankType, uridType, patchGet, patchSet, patchProperty, patchValue;
};

// The processor that the framework's LV2 instantiation creates, handed from the
// creation hook to the LV2 entry point that wraps the framework's, on the thread
// that instantiates.
void noteProcessorCreated(juce::AudioProcessor& processor);
juce::AudioProcessor* takeProcessorCreatedOnThisThread();
