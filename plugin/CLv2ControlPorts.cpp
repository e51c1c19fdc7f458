// The LV2 build's parameters as control ports (see CLv2ControlPorts.h).
#include "plugin/CLv2ControlPorts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
constexpr uint32_t gestureBeganBit = 1u << 0, valueChangedBit = 1u << 1, gestureEndedBit = 1u << 2;
constexpr float none = std::numeric_limits<float>::quiet_NaN();

// The shortest text that reads back as the same float: a Turtle number.
juce::String number(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return juce::String(text, static_cast<size_t>(result.ptr - text));
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

// The LV2 unit of a parameter's label, where LV2 names one.
juce::String unitFor(const juce::String& label)
{
    struct Unit
    {
        const char* label;
        const char* unit;
    };
    static constexpr Unit units[] = { { "dB", "units:db" }, { "s", "units:s" },   { "ms", "units:ms" },
                                      { "hz", "units:hz" }, { "Hz", "units:hz" }, { "semitone", "units:semitone12TET" },
                                      { "%", "units:pc" } };
    for (const auto& u : units)
        if (label == u.label)
            return u.unit;
    return {};
}
}   // namespace

CLv2ControlPorts::CLv2ControlPorts(juce::AudioProcessor& owner, uint32_t firstPort) : processor(owner), first(firstPort)
{
    for (auto* parameter : processor.getParameters())
        parameters.push_back(dynamic_cast<juce::RangedAudioParameter*>(parameter));
    buffers.assign(parameters.size(), nullptr);
    lastSeen.assign(parameters.size(), none);
    notes = std::make_unique<std::atomic<uint32_t>[]>(parameters.size());
    written = std::make_unique<std::atomic<float>[]>(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        notes[i].store(0);
        written[i].store(none);
    }
    processor.addListener(this);
    if (auto* ours = dynamic_cast<CTSP*>(&processor))
        ours->setShownValuesListener(this);
}

CLv2ControlPorts::~CLv2ControlPorts()
{
    if (auto* ours = dynamic_cast<CTSP*>(&processor))
        ours->setShownValuesListener(nullptr);
    processor.removeListener(this);
}

juce::String CLv2ControlPorts::portSymbol(const juce::AudioProcessorParameter& parameter)
{
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter);
    auto symbol = withId != nullptr ? withId->getParameterID() : "p" + juce::String(parameter.getParameterIndex());
    juce::String result;
    for (const auto c : symbol)
        result << juce::String::charToString(juce::CharacterFunctions::isLetterOrDigit(c) && c < 128 ? c : '_');
    if (result.isEmpty() || juce::CharacterFunctions::isDigit(result[0]))
        result = "_" + result;
    return result;
}

juce::String CLv2ControlPorts::describePorts(juce::AudioProcessor& processor, uint32_t firstPort)
{
    juce::String text;
    auto index = firstPort;
    const auto& all = processor.getParameters();
    for (auto* parameter : all)
    {
        text << (index == firstPort ? "\tlv2:port [\n" : "\t] , [\n");
        text << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
             << "\t\tlv2:index " << juce::String(index++) << " ;\n"
             << "\t\tlv2:symbol " << quoted(portSymbol(*parameter)) << " ;\n"
             << "\t\tlv2:name " << quoted(parameter->getName(1024)) << " ;\n";

        // The values are the parameter's plain values, as the host shows them.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter);
        const auto range = ranged != nullptr ? ranged->getNormalisableRange() : juce::NormalisableRange<float>(0, 1);
        const auto plain = [&](float normalised) { return range.convertFrom0to1(normalised); };
        text << "\t\tlv2:default " << number(plain(parameter->getDefaultValue())) << " ;\n"
             << "\t\tlv2:minimum " << number(range.start) << " ;\n"
             << "\t\tlv2:maximum " << number(range.end) << " ;\n";

        if (parameter->isBoolean())
        {
            text << "\t\tlv2:portProperty lv2:toggled ;\n";
        }
        else if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(parameter))
        {
            text << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
            for (int i = 0; i < choice->choices.size(); ++i)
                text << (i == 0 ? "\t\tlv2:scalePoint [ " : "\t\t] , [ ") << "rdfs:label " << quoted(choice->choices[i])
                     << " ; rdf:value " << juce::String(i) << " ;\n";
            if (! choice->choices.isEmpty())
                text << "\t\t] ;\n";
        }
        else if (range.interval == 1.0f)
        {
            text << "\t\tlv2:portProperty lv2:integer ;\n";
        }

        if (const auto unit = unitFor(parameter->getLabel()); unit.isNotEmpty())
            text << "\t\tunits:unit " << unit << " ;\n";
    }
    if (! all.isEmpty())
        text << "\t] .\n";
    return text;
}

juce::String CLv2ControlPorts::describePlugin(const juce::String& frameworksDescription,
                                              juce::AudioProcessor& processor, uint32_t firstPort)
{
    // The framework writes one statement per paragraph: the parameters' own
    // statements go, and so do the plug-in's lists of them (each a line that
    // names the property, then a line per parameter, the last ending in ";").
    juce::StringArray kept;
    for (int start = 0; start < frameworksDescription.length();)
    {
        auto end = frameworksDescription.indexOf(start, "\n\n");
        end = end < 0 ? frameworksDescription.length() : end + 2;
        const auto paragraph = frameworksDescription.substring(start, end);
        start = end;
        if (paragraph.contains("\n\ta lv2:Parameter ;\n"))
            continue;
        juce::String rest;
        bool inList = false;
        for (const auto& line : juce::StringArray::fromLines(paragraph))
        {
            if (line == "\tpatch:writable" || line == "\tpatch:readable")
                inList = true;
            if (! inList)
                rest << line << "\n";
            else if (line.endsWith(" ;"))
                inList = false;
        }
        kept.add(rest.trimEnd() + (end < frameworksDescription.length() ? "\n\n" : "\n"));
    }
    return kept.joinIntoString("") + "\n<" JucePlugin_LV2URI ">\n" + describePorts(processor, firstPort);
}

bool CLv2ControlPorts::connect(uint32_t port, float* data) noexcept
{
    if (! isOurs(port))
        return false;
    buffers[port - first] = data;
    return true;
}

void CLv2ControlPorts::adoptNextValues() noexcept
{
    adoptNext.store(true, std::memory_order_release);
}

void CLv2ControlPorts::applyHostValues() noexcept
{
    const bool adopt = adoptNext.load(std::memory_order_acquire) && adoptNext.exchange(false);
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (buffers[i] == nullptr)
            continue;
        const float value = *buffers[i];
        if (value == lastSeen[i] || ! std::isfinite(value))
            continue;
        lastSeen[i] = value;
        // The host's copy of what the editor wrote last: the parameter holds it
        // already, or a newer value the editor has yet to write.
        const float editors = written[i].exchange(none, std::memory_order_relaxed);
        auto* parameter = parameters[i];
        if (adopt || value == editors || parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        const auto normalised = range.convertTo0to1(std::clamp(value, range.start, range.end));
        // setValue, as the framework's other format clients apply a host's values
        // on the audio thread: the parameter's value is an atomic, and its
        // valueChanged writes one field and raises flags. The listeners are not
        // called (their list is guarded by a lock), and need not be: the change
        // came from the host.
        if (normalised != parameter->getValue())
            static_cast<juce::AudioProcessorParameter*>(parameter)->setValue(normalised);
    }
}

void CLv2ControlPorts::note(int index, uint32_t bit) noexcept
{
    if (juce::isPositiveAndBelow(index, static_cast<int>(parameters.size())))
        notes[static_cast<size_t>(index)].fetch_or(bit, std::memory_order_acq_rel);
}

void CLv2ControlPorts::parameterValuesShown() noexcept
{
    for (size_t i = 0; i < parameters.size(); ++i)
        note(static_cast<int>(i), valueChangedBit);
}

void CLv2ControlPorts::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float)
{
    note(index, valueChangedBit);
}

void CLv2ControlPorts::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    note(index, gestureBeganBit);
}

void CLv2ControlPorts::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    note(index, gestureEndedBit);
}

CLv2ControlPorts::Note CLv2ControlPorts::takeNote(size_t index) noexcept
{
    const auto bits = notes[index].exchange(0, std::memory_order_acq_rel);
    return { (bits & gestureBeganBit) != 0, (bits & valueChangedBit) != 0, (bits & gestureEndedBit) != 0 };
}

float CLv2ControlPorts::portValue(size_t index) const noexcept
{
    const auto* parameter = parameters[index];
    if (parameter == nullptr)
        return processor.getParameters()[static_cast<int>(index)]->getValue();
    return parameter->convertFrom0to1(parameter->getValue());
}

void CLv2ControlPorts::editorWrote(size_t index, float value) noexcept
{
    written[index].store(value, std::memory_order_relaxed);
}
