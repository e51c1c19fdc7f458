// The LV2 module's entry points: the framework's plug-in and editor
// descriptors, with the parameters as control ports (CLv2ControlPorts: in the
// description, in the run and between the editor and the host) and the answers
// to a host's patch:Get (CLv2PatchAnswer) around the framework's run. The
// framework's own entry points are renamed where its client is compiled
// (cmake/TSPWinPlugin.cmake); this file is compiled into the LV2 module only.
#include "plugin/CLv2ControlPorts.h"
#include "plugin/CLv2PatchAnswer.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" const LV2_Descriptor* tspFrameworkLv2Descriptor(uint32_t index);
extern "C" const LV2UI_Descriptor* tspFrameworkLv2UiDescriptor(uint32_t index);

namespace
{
const LV2_Descriptor& framework()
{
    static const LV2_Descriptor* const descriptor = tspFrameworkLv2Descriptor(0);
    return *descriptor;
}

// What the host holds: the framework's instance and the answers around it.
struct Instance
{
    LV2_Handle framework = nullptr;
    std::unique_ptr<CLv2PatchAnswer> answer;
    std::unique_ptr<CLv2ControlPorts> ports;
    uint32_t controlPort = 0;
    uint32_t notifyPort = 0;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
};

Instance& instanceOf(LV2_Handle handle)
{
    return *static_cast<Instance*>(handle);
}

// The framework numbers the audio inputs, then the audio outputs, then its
// control input, notify output, latency output, free-wheeling and enabled
// inputs; the parameters' ports follow.
constexpr uint32_t frameworksOtherPorts = 5;

uint32_t audioPortsOf(const juce::AudioProcessor& processor)
{
    return static_cast<uint32_t>(processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels());
}

template <typename Data>
Data featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return static_cast<Data>((*feature)->data);
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    const auto* map = featureData<const LV2_URID_Map*>(features, LV2_URID__map);
    takeProcessorCreatedOnThisThread();
    LV2_Handle handle = framework().instantiate(&framework(), sampleRate, bundlePath, features);
    auto* processor = takeProcessorCreatedOnThisThread();
    if (handle == nullptr)
        return nullptr;
    try
    {
        if (processor == nullptr || map == nullptr)
            throw std::runtime_error("no processor");
        auto instance = std::make_unique<Instance>();
        instance->framework = handle;
        instance->answer = std::make_unique<CLv2PatchAnswer>(*processor, framework().URI, *map);
        const auto audioPorts = audioPortsOf(*processor);
        instance->controlPort = audioPorts;
        instance->notifyPort = audioPorts + 1;
        instance->ports = std::make_unique<CLv2ControlPorts>(*processor, audioPorts + frameworksOtherPorts);
        return instance.release();
    }
    catch (const std::exception&)
    {
        framework().cleanup(handle);
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = instanceOf(handle);
    if (instance.ports->connect(port, static_cast<float*>(data)))
        return;
    if (port == instance.controlPort)
        instance.control = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == instance.notifyPort)
        instance.notify = static_cast<LV2_Atom_Sequence*>(data);
    framework().connect_port(instance.framework, port, data);
}

void run(LV2_Handle handle, uint32_t sampleCount)
{
    auto& instance = instanceOf(handle);
    instance.ports->applyHostValues();
    instance.answer->readRequests(instance.control);
    const auto capacity = instance.notify != nullptr ? instance.notify->atom.size : 0u;
    framework().run(instance.framework, sampleCount);
    instance.answer->dropFrameworksReports(instance.notify);
    instance.answer->writeAnswers(instance.notify, capacity);
}

void activate(LV2_Handle handle)
{
    framework().activate(instanceOf(handle).framework);
}

void deactivate(LV2_Handle handle)
{
    framework().deactivate(instanceOf(handle).framework);
}

void cleanup(LV2_Handle handle)
{
    std::unique_ptr<Instance> instance(&instanceOf(handle));
    // Both listen to the processor that the framework's cleanup deletes.
    instance->ports.reset();
    instance->answer.reset();
    framework().cleanup(instance->framework);
}

const LV2_State_Interface* frameworkState()
{
    static const auto* const state = static_cast<const LV2_State_Interface*>(
        framework().extension_data(LV2_STATE__interface));
    return state;
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                           const LV2_Feature* const* features)
{
    return frameworkState()->save(instanceOf(handle).framework, store, state, flags, features);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              uint32_t flags, const LV2_Feature* const* features)
{
    auto& instance = instanceOf(handle);
    const auto status = frameworkState()->restore(instance.framework, retrieve, state, flags, features);
    // The host sets its ports from the same session or preset: what they hold
    // next is its copy of the restored values, or values it kept from before
    // that the restored state has just replaced.
    instance.ports->adoptNextValues();
    return status;
}

constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

// The framework's description writer, run by its build step with the module's
// path: the framework writes its files, then the plug-in's description is
// rewritten with the parameters as control ports.
struct RecallFeature
{
    int (*doRecall)(const char*);
};

int writeDescription(const char* libraryPath)
{
    const auto* frameworks = static_cast<const RecallFeature*>(framework().extension_data(turtleRecallUri));
    if (frameworks == nullptr || frameworks->doRecall == nullptr)
        return 1;
    if (const int status = frameworks->doRecall(libraryPath); status != 0)
        return status;

    const juce::ScopedJuceInitialiser_GUI scope;
    const auto processor = juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_LV2);
    takeProcessorCreatedOnThisThread();
    const juce::String path = juce::CharPointer_UTF8(libraryPath);
    const auto library = juce::File::isAbsolutePath(path) ? juce::File(path)
                                                          : juce::File::getCurrentWorkingDirectory().getChildFile(path);
    const auto file = library.getSiblingFile("dsp.ttl");
    const auto description = file.loadFileAsString();
    if (description.isEmpty())
    {
        std::cerr << "cannot read " << file.getFullPathName() << "\n";
        return 1;
    }
    // Written beside and renamed into place.
    if (! file.replaceWithText(
            CLv2ControlPorts::describePlugin(description, *processor, audioPortsOf(*processor) + frameworksOtherPorts),
            false, false, "\n"))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    // Anything else the framework might offer would take its own instance, not
    // ours, and is not passed on.
    static const RecallFeature recall { writeDescription };
    if (std::strcmp(uri, turtleRecallUri) == 0)
        return &recall;
    return nullptr;
}

// The editor's side of the control ports: the host learns a parameter change
// the processor reported (the panel's, or a value shown after a load, a program
// change or a restored state) through the editor's write function on the
// parameter's port, inside a touch while the panel drags; and the host's own
// values arrive as port events. All of it on the host's editor thread, which also
// runs the framework's message loop and so this timer.
class EditorLink : private juce::Timer
{
public:
    EditorLink(CLv2ControlPorts& controlPorts, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
               const LV2UI_Touch* touchFeature)
        : ports(controlPorts), write(writeFunction), controller(hostController), touch(touchFeature),
          hostValues(controlPorts.size(), std::numeric_limits<float>::quiet_NaN())
    {
        startTimerHz(30);
    }

    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (ports.isOurs(port) && format == 0 && size == sizeof(float) && buffer != nullptr)
            hostValues[port - ports.firstPort()] = *static_cast<const float*>(buffer);
    }

private:
    void timerCallback() override
    {
        // A new editor first tells the host every value it does not hold yet: once
        // the host's initial port events have arrived, or after a short while for
        // a host that sends none.
        if (waitingForHost > 0)
        {
            const bool known = std::none_of(hostValues.begin(), hostValues.end(),
                                            [](float v) { return std::isnan(v); });
            if (! known && --waitingForHost > 0)
                return;
            waitingForHost = 0;
            for (size_t i = 0; i < ports.size(); ++i)
                tell(i, false, true, false);
        }
        for (size_t i = 0; i < ports.size(); ++i)
        {
            const auto note = ports.takeNote(i);
            tell(i, note.gestureBegan, note.valueChanged, note.gestureEnded);
        }
    }

    void tell(size_t index, bool began, bool changed, bool ended)
    {
        const auto port = ports.firstPort() + static_cast<uint32_t>(index);
        if (began && touch != nullptr)
            touch->touch(touch->handle, port, true);
        if (changed)
        {
            const float value = ports.portValue(index);
            if (value != hostValues[index])
            {
                hostValues[index] = value;
                ports.editorWrote(index, value);
                write(controller, port, sizeof(float), 0, &value);
            }
        }
        if (ended && touch != nullptr)
            touch->touch(touch->handle, port, false);
    }

    CLv2ControlPorts& ports;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    // What the host holds on each port, as far as the editor knows (NaN: unknown).
    std::vector<float> hostValues;
    int waitingForHost = 30;
};

// The links of the open editors, by the framework's editor handle; editor thread only.
std::map<LV2UI_Handle, std::unique_ptr<EditorLink>>& editorLinks()
{
    static std::map<LV2UI_Handle, std::unique_ptr<EditorLink>> links;
    return links;
}

const LV2UI_Descriptor& frameworksEditor()
{
    static const LV2UI_Descriptor* const descriptor = tspFrameworkLv2UiDescriptor(0);
    return *descriptor;
}

void cleanupEditor(LV2UI_Handle handle)
{
    editorLinks().erase(handle);
    frameworksEditor().cleanup(handle);
}

void editorPortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (const auto link = editorLinks().find(handle); link != editorLinks().end())
        link->second->portEvent(port, size, format, buffer);
    frameworksEditor().port_event(handle, port, size, format, buffer);
}

LV2UI_Handle instantiateEditor(const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                               LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                               const LV2_Feature* const* features)
{
    // The framework's editor reaches its plug-in through the host's instance
    // access, which hands over the instance the host holds: ours. The editor
    // gets the framework's own instead.
    std::vector<LV2_Feature> copies;
    std::vector<const LV2_Feature*> list;
    auto* instance = featureData<Instance*>(features, LV2_INSTANCE_ACCESS_URI);
    const auto* touch = featureData<const LV2UI_Touch*>(features, LV2_UI__touch);
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        copies.push_back(**feature);
    for (auto& feature : copies)
    {
        if (std::strcmp(feature.URI, LV2_INSTANCE_ACCESS_URI) == 0 && feature.data != nullptr)
            feature.data = instanceOf(feature.data).framework;
        list.push_back(&feature);
    }
    list.push_back(nullptr);
    auto* handle = frameworksEditor().instantiate(descriptor, pluginUri, bundlePath, write, controller, widget,
                                                  list.data());
    if (handle != nullptr && instance != nullptr && write != nullptr)
        editorLinks()[handle] = std::make_unique<EditorLink>(*instance->ports, write, controller, touch);
    return handle;
}
}   // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort,  activate, run,
                                             deactivate,      cleanup,     extensionData };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2UI_Descriptor descriptor = [] {
        auto copy = frameworksEditor();
        copy.instantiate = instantiateEditor;
        copy.cleanup = cleanupEditor;
        copy.port_event = editorPortEvent;
        return copy;
    }();
    return &descriptor;
}
