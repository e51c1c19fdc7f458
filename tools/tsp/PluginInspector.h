// Loads a built plug-in (VST3 or LV2 bundle, or a VST2 module) through JUCE's
// hosting code, headless, and reports what a host sees: identity, buses,
// parameters, programs, the peaks of a short render and the saved state. It can
// act as a host on the way: restore a saved state, select a program, set
// parameters, and keep what it rendered. It renders offline, as a host's export
// does, and reports the plug-in's streaming counts (see plugin/StreamCountsSink.h;
// an executable that links this file exports the sink's name).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

struct PluginReport
{
    struct Bus
    {
        juce::String name;
        int channels = 0;
        bool enabled = false;
    };

    struct Parameter
    {
        int index = 0;
        juce::String name;
        juce::String identifier;
        long long vst3Number = -1;       // -1 where the format has none
        float value = 0.0f;              // the host's position 0..1, as the render begins
        float valueAfterRender = 0.0f;   // and once it has ended
        juce::String text;               // and as the plug-in shows it
    };

    juce::String format;
    juce::String name;
    juce::String vendor;
    juce::String version;
    juce::String category;
    bool isInstrument = false;
    bool acceptsMidi = false;
    bool producesMidi = false;
    std::vector<Bus> inputs;
    std::vector<Bus> outputs;
    std::vector<Parameter> parameters;
    int hiddenMidiProxies = 0;
    juce::StringArray programs;
    double renderedSeconds = 0.0;
    int midiEventsPlayed = 0;
    std::vector<float> outputPeaks;
    juce::AudioBuffer<float> rendered;   // with InspectOptions::keepRender
    juce::Image editorPicture;           // with InspectOptions::pictureEditor
    juce::MemoryBlock state;             // the host's state of the instance, after the render
    juce::MemoryBlock pluginChunk;       // the plug-in's own chunk inside it, without the wrapper's data
    juce::String loadedInstrument;       // the instrument file that chunk names
    size_t stateSize = 0;
    // What the plug-in told the host of its streaming voices, after the render:
    // fills that came too late, and the times the offline render waited for one.
    bool streamCountsReported = false;
    unsigned long long lateFills = 0;
    unsigned long long fillWaits = 0;
    // Loads the plug-in reported as failed while it ran ("<path>: <reason>").
    juce::StringArray loadFailures;
};

struct InspectOptions
{
    juce::File midiFile;   // none: render silence in, whatever comes out
    double seconds = 1.0;
    double sampleRate = 44100.0;
    int blockSize = 512;
    juce::MemoryBlock stateIn;   // a host state to restore first (from PluginReport::state)
    juce::String stateInName;    // where it came from, for messages
    int program = -1;            // a program to select, after any state
    // Parameters to set before rendering, by name, as host positions 0..1.
    std::vector<std::pair<juce::String, float>> parameterValues;
    bool keepRender = false;
    // Open the editor on the display once the instrument has loaded (after any
    // state, program and parameters) and keep a picture of it; needs a display.
    bool pictureEditor = false;
};

// The plug-in's own state inside a state that JUCE's hosting code saved for a
// VST3, VST2 or LV2 instance; empty when the data has none of these forms.
juce::MemoryBlock extractPluginChunk(const juce::String& format, const juce::MemoryBlock& hostState);

// Writes the first two channels (output pair 0) as a 24-bit WAV file.
juce::Result writeStereoWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

// Fails with a readable message when the path does not load.
juce::Result inspectPlugin(const juce::String& path, const InspectOptions& options, PluginReport& report);

juce::String formatReport(const PluginReport& report);
