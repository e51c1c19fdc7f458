// The LV2 build's answer to a host's patch:Get (see CLv2PatchAnswer.h).
#include "plugin/CLv2PatchAnswer.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstring>

namespace
{
LV2_URID mapUri(const LV2_URID_Map& map, const char* uri)
{
    return map.map(map.handle, uri);
}
}   // namespace

CLv2PatchAnswer::CLv2PatchAnswer(juce::AudioProcessor& processor, const char* pluginUri, const LV2_URID_Map& map)
    : sequenceType(mapUri(map, LV2_ATOM__Sequence)), objectType(mapUri(map, LV2_ATOM__Object)),
      blankType(mapUri(map, LV2_ATOM__Blank)), uridType(mapUri(map, LV2_ATOM__URID)),
      patchGet(mapUri(map, LV2_PATCH__Get)), patchSet(mapUri(map, LV2_PATCH__Set)),
      patchProperty(mapUri(map, LV2_PATCH__property)), patchValue(mapUri(map, LV2_PATCH__value))
{
    // The framework's client keeps the processor's parameter order for its own
    // reports; so do the answers.
    for (auto* parameter : processor.getParameters())
    {
        parameters.push_back(parameter);
        parameterUrids.push_back(mapUri(map, parameterUri(pluginUri, *parameter).toRawUTF8()));
    }
    asked.assign(parameters.size(), 0);
    lv2_atom_forge_init(&forge, const_cast<LV2_URID_Map*>(&map));
}

juce::String CLv2PatchAnswer::parameterUri(const char* pluginUri, const juce::AudioProcessorParameter& parameter)
{
    // The client escapes the identifier for a URL and then turns every character
    // a Turtle name may not hold into "_". The LV2 build's identifiers are chosen
    // to need neither (see parameterIdentifier), so the identifier is the name.
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter);
    const auto id = withId != nullptr ? withId->getParameterID() : juce::String(parameter.getParameterIndex());
    jassert(id.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") &&
            ! juce::CharacterFunctions::isDigit(id[0]));
    return juce::String(pluginUri) + ":" + id;
}

void CLv2PatchAnswer::readRequests(const LV2_Atom_Sequence* control) noexcept
{
    if (control == nullptr || control->atom.type != sequenceType)
        return;
    for (auto* event = lv2_atom_sequence_begin(&control->body);
         ! lv2_atom_sequence_is_end(&control->body, control->atom.size, event); event = lv2_atom_sequence_next(event))
    {
        if (event->body.type != objectType && event->body.type != blankType)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != patchGet)
            continue;
        const LV2_Atom* property = nullptr;
        lv2_atom_object_get(object, patchProperty, &property, 0);
        if (property == nullptr)
        {
            std::fill(asked.begin(), asked.end(), 1);
            anyAsked = true;
        }
        else if (property->type == uridType)
        {
            // A property that is no parameter of ours gets no answer.
            const auto urid = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
            const auto found = std::find(parameterUrids.begin(), parameterUrids.end(), urid);
            if (found != parameterUrids.end())
            {
                asked[static_cast<size_t>(found - parameterUrids.begin())] = 1;
                anyAsked = true;
            }
        }
    }
}

bool CLv2PatchAnswer::isParameterReport(const LV2_Atom_Event& event) const noexcept
{
    if (event.body.type != objectType && event.body.type != blankType)
        return false;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event.body);
    if (object->body.otype != patchSet)
        return false;
    const LV2_Atom* property = nullptr;
    lv2_atom_object_get(object, patchProperty, &property, 0);
    return property != nullptr && property->type == uridType &&
           std::find(parameterUrids.begin(), parameterUrids.end(),
                     reinterpret_cast<const LV2_Atom_URID*>(property)->body) != parameterUrids.end();
}

void CLv2PatchAnswer::dropFrameworksReports(LV2_Atom_Sequence* notify) noexcept
{
    if (notify == nullptr || notify->atom.type != sequenceType)
        return;
    // Kept events move down over dropped ones, in place.
    auto* const start = reinterpret_cast<uint8_t*>(&notify->body);
    const uint32_t end = notify->atom.size;
    uint32_t read = sizeof(LV2_Atom_Sequence_Body), write = read;
    while (read + sizeof(LV2_Atom_Event) <= end)
    {
        const auto& event = *reinterpret_cast<const LV2_Atom_Event*>(start + read);
        const uint32_t size = std::min(end - read, static_cast<uint32_t>(sizeof(LV2_Atom_Event)) +
                                                       lv2_atom_pad_size(event.body.size));
        if (! isParameterReport(event))
        {
            if (write != read)
                std::memmove(start + write, start + read, size);
            write += size;
        }
        read += size;
    }
    notify->atom.size = write;
}

float CLv2PatchAnswer::hostValue(size_t index) const noexcept
{
    // The plain value, as the framework's own reports give it. Parameter values
    // are atomics: reading them here races with nothing.
    const auto* parameter = parameters[index];
    if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter))
        return ranged->convertFrom0to1(ranged->getValue());
    return parameter->getValue();
}

void CLv2PatchAnswer::writeAnswers(LV2_Atom_Sequence* notify, uint32_t capacity) noexcept
{
    if (! anyAsked)
        return;
    anyAsked = false;
    if (notify == nullptr || notify->atom.type != sequenceType ||
        sizeof(LV2_Atom) + static_cast<size_t>(notify->atom.size) > capacity)
    {
        std::fill(asked.begin(), asked.end(), 0);
        return;
    }

    // A sequence's events go in time order: the answers follow the last event.
    int64_t time = 0;
    for (auto* event = lv2_atom_sequence_begin(&notify->body);
         ! lv2_atom_sequence_is_end(&notify->body, notify->atom.size, event); event = lv2_atom_sequence_next(event))
        time = std::max(time, event->time.frames);

    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), capacity);
    forge.offset = static_cast<uint32_t>(
        lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom)) + notify->atom.size));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_push(&forge, &sequence, reinterpret_cast<LV2_Atom_Forge_Ref>(notify));

    bool room = forge.offset <= capacity;
    for (size_t i = 0; i < asked.size(); ++i)
    {
        if (! asked[i])
            continue;
        asked[i] = 0;
        if (! room)
            continue;
        const auto offset = forge.offset;
        const auto size = notify->atom.size;
        LV2_Atom_Forge_Frame object;
        room = lv2_atom_forge_frame_time(&forge, time) != 0 &&
               lv2_atom_forge_object(&forge, &object, 0, patchSet) != 0 &&
               lv2_atom_forge_key(&forge, patchProperty) != 0 && lv2_atom_forge_urid(&forge, parameterUrids[i]) != 0 &&
               lv2_atom_forge_key(&forge, patchValue) != 0 && lv2_atom_forge_float(&forge, hostValue(i)) != 0 &&
               forge.offset % 8 == 0;
        if (room)
        {
            lv2_atom_forge_pop(&forge, &object);
        }
        else
        {
            // The message did not fit: what was written of it goes.
            forge.offset = offset;
            notify->atom.size = size;
            forge.stack = &sequence;
        }
    }
    lv2_atom_forge_pop(&forge, &sequence);
}

namespace
{
// Only the instantiating thread reads what it created itself.
thread_local juce::AudioProcessor* createdOnThisThread = nullptr;
}   // namespace

void noteProcessorCreated(juce::AudioProcessor& processor)
{
    createdOnThisThread = &processor;
}

juce::AudioProcessor* takeProcessorCreatedOnThisThread()
{
    return std::exchange(createdOnThisThread, nullptr);
}
