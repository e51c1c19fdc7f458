// The host parameters: thin adapters that write the plain value into one field of
// the instrument's settings block or of a group record, ask the engine to
// recompute what depends on it and the open editor to refresh. The flow is one
// way: loading an instrument, restoring a state or turning an editor control
// writes the fields directly and leaves these parameters where they are.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class CTSP;

class CTSPParameter : public juce::AudioParameterFloat
{
public:
    // Ids 1 (glide time) and 10 (filter cut-off) get a skew of 0.2: a host
    // position n means minimum + (maximum - minimum) * n^5.
    CTSPParameter(CTSP& owner, int id, const juce::String& parameterName, const juce::String& unitLabel, float minimum,
                  float maximum, float defaultValue, float* target);

protected:
    void valueChanged(float newValue) override;

private:
    CTSP& processor;
    float* target;   // a field of the instrument's settings block
    float scale;     // glide time is stored in milliseconds

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPParameter)
};

class CTSPBoolParameter : public juce::AudioParameterBool
{
public:
    CTSPBoolParameter(CTSP& owner, int id, const juce::String& parameterName, bool defaultValue, int32_t* target);

protected:
    void valueChanged(bool newValue) override;

private:
    CTSP& processor;
    int32_t* target;   // a field of the instrument's settings block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPBoolParameter)
};

// Acts on the group at `groupIndex` in the loaded instrument's group list at the
// moment of each change; its identifier is "<groupIndex> <id>".
class CTSPGroupParameter : public juce::AudioParameterFloat
{
public:
    CTSPGroupParameter(CTSP& owner, int id, const juce::String& parameterName, const juce::String& unitLabel, float minimum,
                       float maximum, float defaultValue, int groupIndex);

protected:
    void valueChanged(float newValue) override;

private:
    CTSP& processor;
    int groupIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPGroupParameter)
};

// Builds the three top-level parameter groups in host order and registers them.
void addTSPParameters(CTSP& processor);
