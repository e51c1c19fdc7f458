// The host parameters: thin adapters that write the plain value into one field of
// the instrument's settings block or of a group record, ask the engine to
// recompute what depends on it and the open editor to refresh.
//
// The other way round, after a load, a program change or a restored state, the
// processor shows the instrument's values in the parameters
// (showParameterValues): the parameters take the values without writing them
// back into the instrument and without telling the host listeners, so a host
// reads the values the instrument plays with and records no automation.
#pragma once

#include "instrument/TGroup.h"
#include "instrument/TInstrumentSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>

class CTSP;

class CTSPParameter : public juce::AudioParameterFloat
{
public:
    // Ids 1 (glide time) and 10 (filter cut-off) get a skew of 0.2: a host
    // position n means minimum + (maximum - minimum) * n^5.
    CTSPParameter(CTSP& owner, int id, const juce::String& parameterName, const juce::String& unitLabel, float minimum,
                  float maximum, float defaultValue, float* target);

    // Takes the value of this parameter's field in `source` (the loaded
    // instrument's settings or a saved image of them); writes nothing. True when
    // the value changed.
    bool showStoredValue(const TInstrumentSettings& source);
    // The player panel wrote the field: takes its value as showStoredValue does
    // and tells the host, which sees, records and saves it as the user's change.
    void publishStoredValue(const TInstrumentSettings& source);

    int getId() const noexcept { return id; }

protected:
    void valueChanged(float newValue) override;

private:
    CTSP& processor;
    const int id;
    float* target;        // a field of the instrument's settings block
    size_t fieldOffset;   // the same field's place in any settings block
    float scale;          // glide time is stored in milliseconds
    // The plain value last reported to the host for the panel (NaN: none). Any
    // thread: hosts set values on their audio thread too.
    std::atomic<float> published { std::numeric_limits<float>::quiet_NaN() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPParameter)
};

class CTSPBoolParameter : public juce::AudioParameterBool
{
public:
    CTSPBoolParameter(CTSP& owner, int id, const juce::String& parameterName, bool defaultValue, int32_t* target);

    bool showStoredValue(const TInstrumentSettings& source);
    void publishStoredValue(const TInstrumentSettings& source);

    int getId() const noexcept { return id; }

protected:
    void valueChanged(bool newValue) override;

private:
    CTSP& processor;
    const int id;
    int32_t* target;   // a field of the instrument's settings block
    size_t fieldOffset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPBoolParameter)
};

// Acts on the group at `groupIndex` in the loaded instrument's group list at the
// moment of each change; its identifier is "<groupIndex> <id>".
class CTSPGroupParameter : public juce::AudioParameterFloat
{
public:
    CTSPGroupParameter(CTSP& owner, int id, const juce::String& parameterName, const juce::String& unitLabel,
                       float minimum, float maximum, float defaultValue, int groupIndex);

    int getGroupIndex() const noexcept { return groupIndex; }
    int getId() const noexcept { return id; }

    // Takes the value of this parameter's field in a group record; writes nothing.
    bool showStoredValue(const TGroupBlock& source);
    void publishStoredValue(const TGroupBlock& source);

protected:
    void valueChanged(float newValue) override;

private:
    CTSP& processor;
    const int id;
    int groupIndex;
    // Chosen once from the id: hosts call valueChanged on the audio thread, where
    // nothing may allocate. Null for an id that names no field.
    float TGroupBlock::*field;
    std::atomic<float> published { std::numeric_limits<float>::quiet_NaN() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPGroupParameter)
};

// Builds the three top-level parameter groups in host order and registers them.
void addTSPParameters(CTSP& processor);

// The identifier of a parameter: the decimal id, for group parameters
// "<group index> <id>". VST3 hosts store numbers derived from these texts and
// VST2 hosts store positions, so neither may change. An LV2 host addresses a
// parameter by a name that may hold only letters, digits, "-" and "_" and may
// not start with a digit; JUCE's LV2 client turns every other character into
// "_", which made most of the numeric identifiers collide ("2", "3" and "200"
// all became "_"). The LV2 build therefore gets "p" followed by the same text
// with "_" for the blank ("p2", "p0_100"), distinct and stable.
juce::String parameterIdentifier(int id, int groupIndex, bool forLv2);

// Shows the given settings and group records (group k for the parameters of
// group k; fewer than ten, or none: those parameters keep their values) in the
// processor's parameters. Any thread; values that are not finite are left out.
// True when any parameter changed.
bool showParameterValues(CTSP& processor, const TInstrumentSettings& settings,
                         std::span<const TGroupBlock* const> groups);

// An LV2 host holds the value of a parameter's control port itself and learns
// a value the plug-in set only when the editor writes it to the port: tells the
// LV2 entry's control ports that every parameter shows a new value, so that they
// note them for the editor. Only for the LV2 build, where a report is no
// automation; any thread but the audio thread.
void reportParameterValuesToLv2Host(CTSP& processor);
