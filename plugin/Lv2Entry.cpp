// The LV2 module's entry points: the framework's plug-in and editor
// descriptors, with the answers to a host's patch:Get (CLv2PatchAnswer) around
// the framework's run. The framework's own entry points are renamed where its
// client is compiled (cmake/TSPWinPlugin.cmake); this file is compiled into the
// LV2 module only.
#include "plugin/CLv2PatchAnswer.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cstring>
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
    uint32_t controlPort = 0;
    uint32_t notifyPort = 0;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
};

Instance& instanceOf(LV2_Handle handle)
{
    return *static_cast<Instance*>(handle);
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
        // The framework numbers the audio inputs, then the audio outputs, then
        // the control input and the notify output.
        const auto audioPorts = static_cast<uint32_t>(processor->getTotalNumInputChannels() +
                                                      processor->getTotalNumOutputChannels());
        instance->controlPort = audioPorts;
        instance->notifyPort = audioPorts + 1;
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
    if (port == instance.controlPort)
        instance.control = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == instance.notifyPort)
        instance.notify = static_cast<LV2_Atom_Sequence*>(data);
    framework().connect_port(instance.framework, port, data);
}

void run(LV2_Handle handle, uint32_t sampleCount)
{
    auto& instance = instanceOf(handle);
    instance.answer->readRequests(instance.control);
    const auto capacity = instance.notify != nullptr ? instance.notify->atom.size : 0u;
    framework().run(instance.framework, sampleCount);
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
    return frameworkState()->restore(instanceOf(handle).framework, retrieve, state, flags, features);
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    // The framework's description writer (its build step) takes no instance;
    // anything else the framework might offer would take its own instance, not
    // ours, and is not passed on.
    if (std::strcmp(uri, "https://lv2-extensions.juce.com/turtle_recall") == 0)
        return framework().extension_data(uri);
    return nullptr;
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
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        copies.push_back(**feature);
    for (auto& feature : copies)
    {
        if (std::strcmp(feature.URI, LV2_INSTANCE_ACCESS_URI) == 0 && feature.data != nullptr)
            feature.data = instanceOf(feature.data).framework;
        list.push_back(&feature);
    }
    list.push_back(nullptr);
    return tspFrameworkLv2UiDescriptor(0)->instantiate(descriptor, pluginUri, bundlePath, write, controller, widget,
                                                       list.data());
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
        auto copy = *tspFrameworkLv2UiDescriptor(0);
        copy.instantiate = instantiateEditor;
        return copy;
    }();
    return &descriptor;
}
