#include "plugin/CTSPParameter.h"

#include "instrument/StoredWord.h"
#include "plugin/CTSP.h"

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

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

bool isLv2(const CTSP& owner)
{
    return owner.wrapperType == juce::AudioProcessor::wrapperType_LV2;
}

size_t offsetIn(const TInstrumentSettings& settings, const void* field)
{
    return static_cast<size_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(&settings));
}

template <typename T>
T fieldAt(const TInstrumentSettings& settings, size_t offset)
{
    return relaxedLoad(*reinterpret_cast<const T*>(reinterpret_cast<const char*>(&settings) + offset));
}

float TGroupBlock::*groupFieldFor(int id)
{
    switch (id)
    {
        case 100:
            return &TGroupBlock::gainDb;
        case 101:
            return &TGroupBlock::attackScale;
        case 102:
            return &TGroupBlock::decayScale;
        case 103:
            return &TGroupBlock::sustainScale;
        case 104:
            return &TGroupBlock::releaseScale;
        case 106:
            return &TGroupBlock::pan;
        case 107:
            return &TGroupBlock::tuneSemitones;
        default:
            return nullptr;
    }
}

// The threads that are setting parameters to values taken from the instrument:
// a parameter's valueChanged on one of them writes nothing, while automation
// arriving on another thread meanwhile still writes its field. A few slots of
// thread ids rather than a thread_local flag: valueChanged runs on the audio
// thread, where a thread_local may allocate on first touch (emulated TLS).
class ShowingThreads
{
public:
    class Scope
    {
    public:
        Scope() noexcept
        {
            const auto self = std::this_thread::get_id();
            for (auto& s : slots())
            {
                auto empty = std::thread::id();
                if (s.compare_exchange_strong(empty, self))
                {
                    slot = &s;
                    return;
                }
            }
        }
        ~Scope()
        {
            if (slot != nullptr)
                slot->store(std::thread::id());
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        bool held() const noexcept { return slot != nullptr; }

    private:
        std::atomic<std::thread::id>* slot = nullptr;
    };

    static bool includesThisThread() noexcept
    {
        const auto self = std::this_thread::get_id();
        for (const auto& s : slots())
            if (s.load(std::memory_order_relaxed) == self)
                return true;
        return false;
    }

private:
    // More threads than ever show values at once: the loader threads of a few
    // processors and the message thread.
    static std::array<std::atomic<std::thread::id>, 16>& slots() noexcept
    {
        static std::array<std::atomic<std::thread::id>, 16> ids {};
        return ids;
    }
};

bool setWithoutWriting(juce::AudioProcessorParameter& parameter, float normalised)
{
    if (parameter.getValue() == normalised)
        return false;
    const ShowingThreads::Scope showing;
    // No free slot: the value is left as it is rather than written back.
    if (! showing.held())
        return false;
    // setValue, not setValueNotifyingHost: the host listeners would take the
    // change for automation (VST2 audioMasterAutomate, VST3 performEdit).
    parameter.setValue(normalised);
    return true;
}

// The panel's change, told to the host as the user's: the parameter takes the
// field's value without writing it back, then the host listeners hear it (VST3
// performEdit, VST2 audioMasterAutomate, LV2 patch:Set). A host may send the
// value straight back; `published` keeps the plain value the host was given, so
// that the echo does not overwrite the field the panel wrote with the range's
// rounding of it.
void publishWithoutWriting(juce::RangedAudioParameter& parameter, float plain, std::atomic<float>& published)
{
    setWithoutWriting(parameter, parameter.convertTo0to1(plain));
    published.store(parameter.convertFrom0to1(parameter.getValue()), std::memory_order_relaxed);
    parameter.sendValueChangedMessageToListeners(parameter.getValue());
}

// Whether a value the host sets is the echo of the panel's last report.
bool isEchoOfPublished(float plain, const std::atomic<float>& published)
{
    return plain == published.load(std::memory_order_relaxed);
}
}   // namespace

juce::String parameterIdentifier(int id, int groupIndex, bool forLv2)
{
    const juce::String text = groupIndex < 0 ? juce::String(id) : juce::String(groupIndex) + " " + juce::String(id);
    return forLv2 ? "p" + text.replaceCharacter(' ', '_') : text;
}

CTSPParameter::CTSPParameter(CTSP& owner, int parameterId, const juce::String& parameterName,
                             const juce::String& unitLabel, float minimum, float maximum, float defaultValue,
                             float* targetField)
    : juce::AudioParameterFloat(juce::ParameterID(parameterIdentifier(parameterId, -1, isLv2(owner))), parameterName,
                                rangeFor(parameterId, minimum, maximum), defaultValue, withLabel(unitLabel)),
      processor(owner), id(parameterId), target(targetField),
      fieldOffset(offsetIn(owner.getInstrument().settings, targetField)),
      scale(parameterId == glideTimeId ? 1000.0f : 1.0f)
{
}

bool CTSPParameter::showStoredValue(const TInstrumentSettings& source)
{
    // What the panel reported last is no longer what the field holds.
    published.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    const float stored = fieldAt<float>(source, fieldOffset) / scale;
    return std::isfinite(stored) && setWithoutWriting(*this, convertTo0to1(stored));
}

void CTSPParameter::publishStoredValue(const TInstrumentSettings& source)
{
    const float stored = fieldAt<float>(source, fieldOffset) / scale;
    if (std::isfinite(stored))
        publishWithoutWriting(*this, stored, published);
}

void CTSPParameter::valueChanged(float newValue)
{
    if (ShowingThreads::includesThisThread() || isEchoOfPublished(newValue, published))
        return;
    // Writes are skipped while a load job replaces the instrument: the new file
    // brings its own values for every field.
    if (const CInstrumentGate::Visit visit { processor.instrumentGate() })
    {
        relaxedStore(*target, newValue * scale);
        processor.getInstrument().updateSettings();
    }
    processor.refreshEditor();
}

CTSPBoolParameter::CTSPBoolParameter(CTSP& owner, int parameterId, const juce::String& parameterName, bool defaultValue,
                                     int32_t* targetField)
    : juce::AudioParameterBool(juce::ParameterID(parameterIdentifier(parameterId, -1, isLv2(owner))), parameterName,
                               defaultValue),
      processor(owner), id(parameterId), target(targetField),
      fieldOffset(offsetIn(owner.getInstrument().settings, targetField))
{
}

bool CTSPBoolParameter::showStoredValue(const TInstrumentSettings& source)
{
    return setWithoutWriting(*this, fieldAt<int32_t>(source, fieldOffset) != 0 ? 1.0f : 0.0f);
}

void CTSPBoolParameter::publishStoredValue(const TInstrumentSettings& source)
{
    // A switch's field is 0 or 1 whichever way it comes back: no echo to guard.
    showStoredValue(source);
    const juce::AudioProcessorParameter& self = *this;
    sendValueChangedMessageToListeners(self.getValue());
}

void CTSPBoolParameter::valueChanged(bool newValue)
{
    if (ShowingThreads::includesThisThread())
        return;
    if (const CInstrumentGate::Visit visit { processor.instrumentGate() })
    {
        relaxedStore(*target, newValue ? int32_t { 1 } : int32_t { 0 });
        processor.getInstrument().updateSettings();
    }
    processor.refreshEditor();
}

CTSPGroupParameter::CTSPGroupParameter(CTSP& owner, int parameterId, const juce::String& parameterName,
                                       const juce::String& unitLabel, float minimum, float maximum, float defaultValue,
                                       int index)
    : juce::AudioParameterFloat(juce::ParameterID(parameterIdentifier(parameterId, index, isLv2(owner))), parameterName,
                                juce::NormalisableRange<float>(minimum, maximum, 0.0f, 1.0f), defaultValue,
                                withLabel(unitLabel)),
      processor(owner), id(parameterId), groupIndex(index), field(groupFieldFor(parameterId))
{
}

bool CTSPGroupParameter::showStoredValue(const TGroupBlock& source)
{
    if (field == nullptr)
        return false;
    published.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    const float stored = relaxedLoad(source.*field);
    return std::isfinite(stored) && setWithoutWriting(*this, convertTo0to1(stored));
}

void CTSPGroupParameter::publishStoredValue(const TGroupBlock& source)
{
    if (field == nullptr)
        return;
    const float stored = relaxedLoad(source.*field);
    if (std::isfinite(stored))
        publishWithoutWriting(*this, stored, published);
}

void CTSPGroupParameter::valueChanged(float newValue)
{
    if (ShowingThreads::includesThisThread() || isEchoOfPublished(newValue, published))
        return;
    if (const CInstrumentGate::Visit visit { processor.instrumentGate() })
    {
        TInstrument& instrument = processor.getInstrument();
        if (TGroup* group = instrument.groupAt(groupIndex))
        {
            if (field != nullptr)
                relaxedStore(group->*field, newValue);
            instrument.updateGroup(group);
        }
    }
    processor.refreshEditor();
}

bool showParameterValues(CTSP& processor, const TInstrumentSettings& settings,
                         std::span<const TGroupBlock* const> groups)
{
    bool changed = false;
    for (auto* parameter : processor.getParameters())
    {
        if (auto* f = dynamic_cast<CTSPParameter*>(parameter))
            changed = f->showStoredValue(settings) || changed;
        else if (auto* b = dynamic_cast<CTSPBoolParameter*>(parameter))
            changed = b->showStoredValue(settings) || changed;
        else if (auto* g = dynamic_cast<CTSPGroupParameter*>(parameter))
        {
            const auto k = static_cast<size_t>(g->getGroupIndex());
            if (k < groups.size() && groups[k] != nullptr)
                changed = g->showStoredValue(*groups[k]) || changed;
        }
    }
    reportParameterValuesToLv2Host(processor);
    return changed;
}

void reportParameterValuesToLv2Host(CTSP& processor)
{
    if (isLv2(processor))
        processor.tellShownValuesListener();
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
        "instrument", "Instrument Parameters", "-", makeFloat(2, "Gain", "dB", -60.0f, 6.0f, 0.0f, s.gainDb),
        makeFloat(3, "Pan", "", -1.0f, 1.0f, 0.0f, s.pan),
        makeFloat(1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, s.glideTime),
        makeFloat(10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, s.filterCutoff),
        makeFloat(4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, s.lfoRate),
        makeFloat(5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, s.lfoDepth));

    auto distortion = std::make_unique<juce::AudioProcessorParameterGroup>(
        "dist", "Distortion Parameters", "-", makeSwitch(200, "Distortion Enable", s.distortionEnabled),
        makeFloat(400, "Distortion Drive", "", 0.0f, 1.0f, 0.0f, s.distortionDrive),
        makeFloat(401, "Distortion Gain", "", 0.0f, 1.0f, 0.0f, s.distortionGain),
        makeFloat(402, "Distortion Mix", "", 0.0f, 1.0f, 0.0f, s.distortionMix));
    auto delay = std::make_unique<juce::AudioProcessorParameterGroup>(
        "delay", "Delay Parameters", "-", makeSwitch(201, "Delay Enable", s.delayEnabled),
        makeFloat(405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, s.delayTime),
        makeFloat(406, "Delay Feedback", "", 0.0f, 1.0f, 0.0f, s.delayFeedback),
        makeFloat(407, "Delay Mix", "", 0.0f, 1.0f, 0.0f, s.delayMix));
    auto chorus = std::make_unique<juce::AudioProcessorParameterGroup>(
        "chorus", "Chorus Parameters", "-", makeSwitch(202, "Chorus Enable", s.chorusEnabled),
        makeFloat(409, "Chorus Mod", "", 0.0f, 1.0f, 0.0f, s.chorusMod),
        makeFloat(408, "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, s.chorusFrequency),
        makeFloat(410, "Chorus Mix", "", 0.0f, 1.0f, 0.0f, s.chorusMix));
    auto reverb = std::make_unique<juce::AudioProcessorParameterGroup>(
        "reverb", "Reverb Parameters", "-", makeSwitch(203, "Reverb Enable", s.reverbEnabled),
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
        { 100, "Gain", "dB", -60.0f, 6.0f, 0.0f },        { 106, "Pan", "", -1.0f, 1.0f, 0.0f },
        { 107, "Tune", "semitone", -12.0f, 12.0f, 0.0f }, { 101, "Attack", "", 0.0f, 2.0f, 1.0f },
        { 102, "Decay", "", 0.0f, 2.0f, 1.0f },           { 103, "Sustain", "", 0.0f, 2.0f, 1.0f },
        { 104, "Release", "", 0.0f, 2.0f, 1.0f },
    };
    for (int k = 0; k < CTSP::maxGroupParameters; ++k)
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
