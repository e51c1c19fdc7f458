// The LV2 build's host parameters as LV2 control input ports, one per parameter
// in the processor's order, after the framework's own ports.
//
// A host owns the value of a control port: it shows it, saves it with the
// session and automates it. The plug-in's parameters also change from inside (the
// panel, a program change, a loaded instrument, a restored state), so a port is
// read as a stream of the host's changes, never as the truth: `applyHostValues`
// applies a port's value only when it differs from the value last seen there.
// Values seen first after instantiation or after a restored state are taken as
// they are (the host's copy of what the restored state already holds, or its
// defaults), and so is a port value that is the host's copy of what the editor
// wrote. A port that still holds the host's older value therefore never undoes a
// change made inside.
//
// The other way round, the editor tells the host (LV2 allows only the editor to
// set an input port): every parameter change the processor reports to its
// listeners (the panel's), and every value it shows after a load, a program
// change or a restored state (CTSP::ShownValuesListener), is noted here, and the
// editor's link writes the noted parameters to their ports, inside a touch for a
// panel gesture.
//
// Threads: `connect` and `applyHostValues` are the audio thread's (the run
// thread); `adoptNextValues` the thread that restores state; the notes are made
// on any thread and taken by the editor's link on the message thread. Every value
// crossing threads is an atomic.
#pragma once

#include "plugin/CTSP.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CLv2ControlPorts : private juce::AudioProcessorListener, private CTSP::ShownValuesListener
{
public:
    // `firstPort` is the index of the first parameter's port.
    CLv2ControlPorts(juce::AudioProcessor& processor, uint32_t firstPort);
    ~CLv2ControlPorts() override;

    // The description of the ports (Turtle, `lv2:port` entries of the plug-in's
    // subject, using the prefixes of the framework's description), generated from
    // the parameters themselves.
    static juce::String describePorts(juce::AudioProcessor& processor, uint32_t firstPort);
    // The framework's description of the plug-in with the parameters as these
    // ports instead of the patch parameters it declares: a host that took both
    // would show every parameter twice.
    static juce::String describePlugin(const juce::String& frameworksDescription, juce::AudioProcessor& processor,
                                       uint32_t firstPort);
    // The port symbol of a parameter: its identifier, with any character a
    // symbol may not hold as "_".
    static juce::String portSymbol(const juce::AudioProcessorParameter& parameter);

    uint32_t firstPort() const noexcept { return first; }
    size_t size() const noexcept { return parameters.size(); }
    bool isOurs(uint32_t port) const noexcept { return port >= first && port - first < parameters.size(); }

    // Keeps the host's buffer of one of these ports; false for any other port.
    bool connect(uint32_t port, float* data) noexcept;

    // The next values seen on the ports are taken without applying them.
    void adoptNextValues() noexcept;

    // Applies the ports whose value changed since the last call. Audio thread:
    // allocates and locks nothing (see the definition).
    void applyHostValues() noexcept;

    // The editor's side, message thread only.
    struct Note
    {
        bool gestureBegan = false, valueChanged = false, gestureEnded = false;
    };
    // Takes the note of parameter `index` (all false when there is none).
    Note takeNote(size_t index) noexcept;
    // The parameter's plain value, in the port's units.
    float portValue(size_t index) const noexcept;
    // The editor wrote `value` to the port of parameter `index`: the host's copy
    // of it, when it arrives on the port, is taken without applying it.
    void editorWrote(size_t index, float value) noexcept;

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void parameterValuesShown() noexcept override;
    void note(int index, uint32_t bit) noexcept;

    juce::AudioProcessor& processor;
    const uint32_t first;
    std::vector<juce::RangedAudioParameter*> parameters;

    // Audio thread only: the host's buffers and the values last seen in them.
    std::vector<const float*> buffers;
    std::vector<float> lastSeen;

    std::atomic<bool> adoptNext { true };
    // Per parameter: what the editor has yet to tell the host (bits), and the last
    // value it wrote that the run has not yet seen on the port (NaN: none).
    std::unique_ptr<std::atomic<uint32_t>[]> notes;
    std::unique_ptr<std::atomic<float>[]> written;
};
