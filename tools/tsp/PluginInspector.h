// Loads a built plug-in (VST3 or LV2 bundle) through JUCE's hosting code, headless,
// and reports what a host sees: identity, buses, parameters, programs, the peaks
// of a short render and the size of the saved state.
#pragma once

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
        long long vst3Number = -1;   // -1 where the format has none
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
    size_t stateSize = 0;
};

struct InspectOptions
{
    juce::File midiFile;        // none: render silence in, whatever comes out
    double seconds = 1.0;
    double sampleRate = 44100.0;
    int blockSize = 512;
};

// Fails with a readable message when the path does not load.
juce::Result inspectPlugin(const juce::String& path, const InspectOptions& options, PluginReport& report);

juce::String formatReport(const PluginReport& report);
