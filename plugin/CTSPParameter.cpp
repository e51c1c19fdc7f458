#include "plugin/CTSPParameter.h"

#include "instrument/StoredWord.h"
#include "plugin/CTSP.h"

namespace
{
juce::NormalisableRange<float> rangeFor(int id, float minimum, float maximum)
{
    juce::NormalisableRange<float> range(minimum, maximum, 0.0f, 1.0f);
    if (id == 1 || id == 10)
        range.skew = 0.2f;
    return range;
}

juce::AudioParameterFloatAttributes withLabel(const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel(label).withCategory(
        juce::AudioProcessorParameter::genericParameter);
}

constexpr int glideTimeId = 1;
} // namespace

CTSPParameter::CTSPParameter(CTSP& owner, int id, const juce::String& parameterName, const juce::String& unitLabel, float minimum,
                             float maximum, float defaultValue, float* targetField)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(id)), parameterName, rangeFor(id, minimum, maximum),
                                defaultValue, withLabel(unitLabel)),
      processor(owner),
      target(targetField),
      scale(id == glideTimeId ? 1000.0f : 1.0f)
{
}

void CTSPParameter::valueChanged(float newValue)
{
    // Writes are skipped while a load job replaces the instrument: the new file
    // brings its own values for every field.
    if (const CInstrumentGate::Visit visit { processor.instrumentGate() })
    {
        relaxedStore(*target, newValue * scale);
        processor.getInstrument().updateSettings();
    }
    processor.refreshEditor();
}

CTSPBoolParameter::CTSPBoolParameter(CTSP& owner, int id, const juce::String& parameterName, bool defaultValue,
                                     int32_t* targetField)
    : juce::AudioParameterBool(juce::ParameterID(juce::String(id)), parameterName, defaultValue),
      processor(owner),
      target(targetField)
{
}

void CTSPBoolParameter::valueChanged(bool newValue)
{
    if (const CInstrumentGate::Visit visit { processor.instrumentGate() })
    {
        relaxedStore(*target, newValue ? int32_t { 1 } : int32_t { 0 });
        processor.getInstrument().updateSettings();
    }
    processor.refreshEditor();
}

CTSPGroupParameter::CTSPGroupParameter(CTSP& owner, int id, const juce::String& parameterName, const juce::String& unitLabel,
                                       float minimum, float maximum, float defaultValue, int index)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(index) + " " + juce::String(id)), parameterName,
                                juce::NormalisableRange<float>(minimum, maximum, 0.0f, 1.0f), defaultValue,
                                withLabel(unitLabel)),
      processor(owner),
      groupIndex(index)
{
}

void CTSPGroupParameter::valueChanged(float newValue)
{
    // The field is chosen by the last token of the identifier.
    const auto tokens = juce::StringArray::fromTokens(paramID, " ", "");
    if (tokens.isEmpty())
        return;
    const int type = tokens[tokens.size() - 1].getIntValue();

    if (type > 99)
    {
        if (const CInstrumentGate::Visit visit { processor.instrumentGate() })
        {
            TInstrument& instrument = processor.getInstrument();
            if (TGroup* group = instrument.groupAt(groupIndex))
            {
                float* field = nullptr;
                switch (type)
                {
                    case 100: field = &group->gainDb; break;
                    case 101: field = &group->attackScale; break;
                    case 102: field = &group->decayScale; break;
                    case 103: field = &group->sustainScale; break;
                    case 104: field = &group->releaseScale; break;
                    case 106: field = &group->pan; break;
                    case 107: field = &group->tuneSemitones; break;
                    default: break;
                }
                if (field != nullptr)
                    relaxedStore(*field, newValue);
                instrument.updateGroup(group);
            }
        }
    }
    processor.refreshEditor();
}

//==============================================================================
void addTSPParameters(CTSP& p)
{
    auto& s = p.getInstrument().settings;

    const auto makeFloat = [&p](int id, const char* name, const char* label, float minimum, float maximum,
                                float defaultValue, float& field) {
        return std::make_unique<CTSPParameter>(p, id, name, label, minimum, maximum, defaultValue, &field);
    };
    const auto makeSwitch = [&p](int id, const char* name, int32_t& field) {
        return std::make_unique<CTSPBoolParameter>(p, id, name, false, &field);
    };

    auto instrumentGroup = std::make_unique<juce::AudioProcessorParameterGroup>(
        "instrument", "Instrument Parameters", "-",
        makeFloat(2, "Gain", "dB", -60.0f, 6.0f, 0.0f, s.gainDb),
        makeFloat(3, "Pan", "", -1.0f, 1.0f, 0.0f, s.pan),
        makeFloat(1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, s.glideTime),
        makeFloat(10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, s.filterCutoff),
        makeFloat(4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, s.lfoRate),
        makeFloat(5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, s.lfoDepth));

    auto distortion = std::make_unique<juce::AudioProcessorParameterGroup>(
        "dist", "Distortion Parameters", "-",
        makeSwitch(200, "Distortion Enable", s.distortionEnabled),
        makeFloat(400, "Distortion Drive", "", 0.0f, 1.0f, 0.0f, s.distortionDrive),
        makeFloat(401, "Distortion Gain", "", 0.0f, 1.0f, 0.0f, s.distortionGain),
        makeFloat(402, "Distortion Mix", "", 0.0f, 1.0f, 0.0f, s.distortionMix));
    auto delay = std::make_unique<juce::AudioProcessorParameterGroup>(
        "delay", "Delay Parameters", "-",
        makeSwitch(201, "Delay Enable", s.delayEnabled),
        makeFloat(405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, s.delayTime),
        makeFloat(406, "Delay Feedback", "", 0.0f, 1.0f, 0.0f, s.delayFeedback),
        makeFloat(407, "Delay Mix", "", 0.0f, 1.0f, 0.0f, s.delayMix));
    auto chorus = std::make_unique<juce::AudioProcessorParameterGroup>(
        "chorus", "Chorus Parameters", "-",
        makeSwitch(202, "Chorus Enable", s.chorusEnabled),
        makeFloat(409, "Chorus Mod", "", 0.0f, 1.0f, 0.0f, s.chorusMod),
        makeFloat(408, "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, s.chorusFrequency),
        makeFloat(410, "Chorus Mix", "", 0.0f, 1.0f, 0.0f, s.chorusMix));
    auto reverb = std::make_unique<juce::AudioProcessorParameterGroup>(
        "reverb", "Reverb Parameters", "-",
        makeSwitch(203, "Reverb Enable", s.reverbEnabled),
        makeFloat(411, "Reverb Size", "", 0.0f, 1.0f, 0.0f, s.reverbSize),
        makeFloat(412, "Reverb Damping", "", 0.0f, 1.0f, 0.0f, s.reverbDamping),
        makeFloat(413, "Reverb Width", "", 0.0f, 1.0f, 0.0f, s.reverbWidth),
        makeFloat(414, "Reverb Mix", "", 0.0f, 1.0f, 0.0f, s.reverbMix));
    auto effects = std::make_unique<juce::AudioProcessorParameterGroup>(
        "fxs", "Effect Parameters", "-", std::move(distortion), std::move(delay), std::move(chorus), std::move(reverb));

    auto groups = std::make_unique<juce::AudioProcessorParameterGroup>("groups", "Group Parameters", "-");
    struct GroupField
    {
        int id;
        const char* name;
        const char* label;
        float minimum, maximum, defaultValue;
    };
    static constexpr GroupField groupFields[] = {
        { 100, "Gain", "dB", -60.0f, 6.0f, 0.0f },      { 106, "Pan", "", -1.0f, 1.0f, 0.0f },
        { 107, "Tune", "semitone", -12.0f, 12.0f, 0.0f }, { 101, "Attack", "", 0.0f, 2.0f, 1.0f },
        { 102, "Decay", "", 0.0f, 2.0f, 1.0f },          { 103, "Sustain", "", 0.0f, 2.0f, 1.0f },
        { 104, "Release", "", 0.0f, 2.0f, 1.0f },
    };
    for (int k = 0; k < 10; ++k)
    {
        const juce::String prefix = "Group " + juce::String(k + 1) + " ";
        auto group = std::make_unique<juce::AudioProcessorParameterGroup>(prefix, prefix + " Parameters", "-");
        for (const auto& f : groupFields)
            group->addChild(std::make_unique<CTSPGroupParameter>(p, f.id, prefix + f.name, f.label, f.minimum,
                                                                 f.maximum, f.defaultValue, k));
        groups->addChild(std::move(group));
    }

    p.addParameterGroup(std::move(instrumentGroup));
    p.addParameterGroup(std::move(effects));
    p.addParameterGroup(std::move(groups));
}
