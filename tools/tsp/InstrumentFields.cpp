#include "InstrumentFields.h"

#include "LayoutPacking.h"
#include "SfzImport.h"
#include "instrument/TInstrumentModel.h"
#include "instrument/Utf8Text.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace
{
using Kind = FieldSpec::Kind;

#define SETTING(field) offsetof(TInstrumentSettings, field)
#define GROUP(field) offsetof(TGroupBlock, field)
#define ZONE(field) offsetof(TZoneBlock, field)

const std::vector<const char*> onOff { "off", "on" };

// Names as the user types them: case, blanks, hyphens and underscores do not count.
juce::String squeezed(const juce::String& text)
{
    return text.toLowerCase().removeCharacters(" -_");
}

template <typename T>
T load(const void* block, size_t offset) noexcept
{
    T value;
    std::memcpy(&value, static_cast<const char*>(block) + offset, sizeof(T));
    return value;
}

template <typename T>
void store(void* block, size_t offset, T value) noexcept
{
    std::memcpy(static_cast<char*>(block) + offset, &value, sizeof(T));
}

std::string number(double value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

std::string rangeText(const FieldSpec& field)
{
    return number(field.minimum) + " to " + number(field.maximum) +
           (std::strlen(field.unit) > 0 ? std::string(" ") + field.unit : std::string());
}

std::optional<double> parseNumber(const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly("+-0123456789.eE") || ! t.containsAnyOf("0123456789"))
        return std::nullopt;
    const double value = t.getDoubleValue();
    if (! std::isfinite(value))
        return std::nullopt;
    return value;
}
}   // namespace

const std::vector<FieldSpec>& settingFields()
{
    static const std::vector<FieldSpec> fields {
        { "streamBufferFrames",
          Kind::integer,
          SETTING(streamBufferFrames),
          1,
          1 << 20,
          {},
          "frames",
          SETTING(storedStreamBufferFrames) },
        { "sample16Bit", Kind::flag, SETTING(sample16Bit), 0, 1, onOff, "", SETTING(storedSample16Bit) },
        { "streamFromDisk", Kind::flag, SETTING(streamFromDisk), 0, 1, onOff, "", SETTING(storedStreamFromDisk) },
        { "voiceCount", Kind::integer, SETTING(voiceCount), 1, 1024, {}, "", SETTING(storedVoiceCount) },
        { "interpolation", Kind::choice, SETTING(interpolation), 0, 3, { "linear", "cubic", "optimal", "sinc" } },
        { "velocityCurve", Kind::choice, SETTING(velocityCurve), 0, 2, { "normal", "weak", "strong" } },
        { "voiceMode", Kind::choice, SETTING(voiceMode), 0, 2, { "poly", "mono", "legato" } },
        { "glideTime", Kind::real, SETTING(glideTime), 0, 10000, {}, "ms" },
        { "gainDb", Kind::real, SETTING(gainDb), -60, 6, {}, "dB" },
        { "pan", Kind::real, SETTING(pan), -1, 1 },
        { "lfoShape", Kind::choice, SETTING(lfoShape), 0, 4, { "triangle", "sin", "saw", "square", "exponent" } },
        { "lfoTarget", Kind::choice, SETTING(lfoTarget), 0, 3, { "none", "pitch", "expression", "pan" } },
        { "modSource", Kind::choice, SETTING(modSource), 0, 3, { "none", "mod wheel", "after touch", "velocity" } },
        { "lfoRate", Kind::real, SETTING(lfoRate), 0.001, 100, {}, "Hz" },
        { "lfoDepth", Kind::real, SETTING(lfoDepth), 0, 1 },
        { "velocityFloorDb", Kind::integer, SETTING(velocityFloorDb), -144, 0, {}, "dB" },
        { "velocitySpanOffsetDb", Kind::integer, SETTING(velocitySpanOffsetDb), -144, 144, {}, "dB" },
        { "filterType", Kind::choice, SETTING(filterType), 0, 2, { "none", "low pass", "high pass" } },
        { "filterCutoff", Kind::real, SETTING(filterCutoff), 0, 1 },
        { "accentColour", Kind::colour, SETTING(accentColour) },
        { "clipOutput", Kind::flag, SETTING(clipOutput), 0, 1, onOff },
        { "distortionEnabled", Kind::flag, SETTING(distortionEnabled), 0, 1, onOff },
        { "distortionDrive", Kind::real, SETTING(distortionDrive), 0, 1 },
        { "distortionGain", Kind::real, SETTING(distortionGain), 0, 1 },
        { "distortionMix", Kind::real, SETTING(distortionMix), 0, 1 },
        { "fixedVelocity", Kind::integer, SETTING(fixedVelocity), 0, 127 },
        { "convolutionEnabled", Kind::flag, SETTING(convolutionEnabled), 0, 1, onOff },
        { "delaySyncRight", Kind::integer, SETTING(delaySyncRight), 0, 13 },
        { "delayEnabled", Kind::flag, SETTING(delayEnabled), 0, 1, onOff },
        { "delayTime", Kind::real, SETTING(delayTime), 0, 8, {}, "s" },
        { "delaySyncLeft", Kind::integer, SETTING(delaySyncLeft), 0, 13 },
        { "delayFeedback", Kind::real, SETTING(delayFeedback), 0, 1 },
        { "delayMix", Kind::real, SETTING(delayMix), 0, 1 },
        { "chorusEnabled", Kind::flag, SETTING(chorusEnabled), 0, 1, onOff },
        { "chorusFrequency", Kind::real, SETTING(chorusFrequency), 0, 1 },
        { "chorusMod", Kind::real, SETTING(chorusMod), 0, 1 },
        { "chorusMix", Kind::real, SETTING(chorusMix), 0, 1 },
        { "reverbEnabled", Kind::flag, SETTING(reverbEnabled), 0, 1, onOff },
        { "reverbSize", Kind::real, SETTING(reverbSize), 0, 1 },
        { "reverbDamping", Kind::real, SETTING(reverbDamping), 0, 1 },
        { "reverbWidth", Kind::real, SETTING(reverbWidth), 0, 1 },
        { "reverbMix", Kind::real, SETTING(reverbMix), 0, 1 },
    };
    return fields;
}

const std::vector<FieldSpec>& groupFields()
{
    static const std::vector<FieldSpec> fields {
        { "switchMode",
          Kind::choice,
          GROUP(switchMode),
          0,
          5,
          { "always", "channel", "note", "controller", "program", "manual" } },
        { "switchChannel", Kind::ordinal, GROUP(switchChannel), 0, 15 },
        { "switchNote", Kind::key, GROUP(switchNote), 0, 127 },
        { "switchController", Kind::integer, GROUP(switchController), 0, 127 },
        { "switchLow", Kind::integer, GROUP(switchLow), 0, 127 },
        { "switchHigh", Kind::integer, GROUP(switchHigh), 0, 127 },
        { "switchProgram", Kind::integer, GROUP(switchProgram), 0, 127 },
        { "zoneSelect",
          Kind::choice,
          GROUP(zoneSelect),
          0,
          3,
          { "stack", "round robin", "random robin", "total random" } },
        { "attackScale", Kind::real, GROUP(attackScale), 0, 2 },
        { "decayScale", Kind::real, GROUP(decayScale), 0, 2 },
        { "sustainScale", Kind::real, GROUP(sustainScale), 0, 2 },
        { "releaseScale", Kind::real, GROUP(releaseScale), 0, 2 },
        { "keyLow", Kind::key, GROUP(keyLow), 0, 127 },
        { "keyHigh", Kind::key, GROUP(keyHigh), 0, 127 },
        { "velocityHigh", Kind::integer, GROUP(velocityHigh), 0, 127 },
        { "velocityLow", Kind::integer, GROUP(velocityLow), 0, 127 },
        { "releaseTrigger", Kind::flag, GROUP(releaseTrigger), 0, 1, onOff },
        { "releaseTriggerDecayMs", Kind::real, GROUP(releaseTriggerDecayMs), 0, 600000, {}, "ms" },
        { "gainDb", Kind::real, GROUP(gainDb), -60, 6, {}, "dB" },
        { "disabled", Kind::flag, GROUP(disabled), 0, 1, onOff },
        { "output", Kind::ordinal, GROUP(output), 0, 15 },
        { "pan", Kind::real, GROUP(pan), -1, 1 },
        { "active", Kind::flag, GROUP(active), 0, 1, onOff },
        { "tuneSemitones", Kind::real, GROUP(tuneSemitones), -48, 48, {}, "semitones" },
        { "chokeMode", Kind::choice, GROUP(chokeMode), 0, 2, { "fast", "release", "time" } },
        { "chokeTimeMs", Kind::real, GROUP(chokeTimeMs), 0, 600000, {}, "ms" },
    };
    return fields;
}

const std::vector<FieldSpec>& zoneFields()
{
    // Shown only.
    static const std::vector<FieldSpec> fields {
        { "rootKey", Kind::key, ZONE(rootKey) },
        { "keyLow", Kind::key, ZONE(keyLow) },
        { "keyHigh", Kind::key, ZONE(keyHigh) },
        { "velocityLow", Kind::integer, ZONE(velocityLow) },
        { "velocityHigh", Kind::integer, ZONE(velocityHigh) },
        { "playMode", Kind::choice, ZONE(playMode), 0, 2, { "normal", "one-shot", "loop" } },
        { "startFrame", Kind::frame, ZONE(startFrame) },
        { "endFrame", Kind::frame, ZONE(endFrame) },
        { "loopStartFrame", Kind::frame, ZONE(loopStartFrame) },
        { "loopEndFrame", Kind::frame, ZONE(loopEndFrame) },
        { "gainDb", Kind::real, ZONE(gainDb) },
        { "pan", Kind::real, ZONE(pan) },
        { "attackMs", Kind::real, ZONE(attackMs) },
        { "decayMs", Kind::real, ZONE(decayMs) },
        { "sustainDb", Kind::real, ZONE(sustainDb) },
        { "releaseMs", Kind::real, ZONE(releaseMs) },
        { "fineTuneCents", Kind::real, ZONE(fineTuneCents) },
        { "fixedPitch", Kind::flag, ZONE(fixedPitch), 0, 1, onOff },
        { "ignoreVelocity", Kind::flag, ZONE(ignoreVelocity), 0, 1, onOff },
        { "exclusiveGroup", Kind::integer, ZONE(exclusiveGroup) },
        { "loopCrossfade", Kind::flag, ZONE(loopCrossfade), 0, 1, onOff },
        // Settable with G.Z.NAME=VALUE.
        { "delayMs", Kind::real, ZONE(delayMs), 0, 600000, {}, "ms" },
        { "holdMs", Kind::real, ZONE(holdMs), 0, 600000, {}, "ms" },
        { "velocityFadeInLow", Kind::integer, ZONE(velocityFadeInLow), 0, 127 },
        { "velocityFadeInHigh", Kind::integer, ZONE(velocityFadeInHigh), 0, 127 },
        { "velocityFadeOutLow", Kind::integer, ZONE(velocityFadeOutLow), 0, 127 },
        { "velocityFadeOutHigh", Kind::integer, ZONE(velocityFadeOutHigh), 0, 127 },
        { "keyFadeInLow", Kind::key, ZONE(keyFadeInLow), 0, 127 },
        { "keyFadeInHigh", Kind::key, ZONE(keyFadeInHigh), 0, 127 },
        { "keyFadeOutLow", Kind::key, ZONE(keyFadeOutLow), 0, 127 },
        { "keyFadeOutHigh", Kind::key, ZONE(keyFadeOutHigh), 0, 127 },
        { "velocityFadeCurve", Kind::choice, ZONE(velocityFadeCurve), 0, 1, { "power", "gain" } },
        { "keyFadeCurve", Kind::choice, ZONE(keyFadeCurve), 0, 1, { "power", "gain" } },
    };
    return fields;
}

const char* const keyNameConvention =
    "keys are MIDI note numbers, named as SFZ names them (60 = C4); the player's keyboard labels 60 as C3";

std::string keyName(int key)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (key < 0 || key > 127)
        return "?";
    return names[key % 12] + std::to_string(key / 12 - 1);
}

const FieldSpec* findField(const std::vector<FieldSpec>& fields, const juce::String& name)
{
    for (const auto& f : fields)
        if (name == f.name)
            return &f;
    return nullptr;
}

juce::Result writeField(const FieldSpec& field, void* block, const juce::String& text)
{
    const auto value = text.trim();
    const juce::String name(field.name);
    const auto fail = [&](const juce::String& why) { return juce::Result::fail(name + "=" + value + ": " + why); };
    const auto put = [&](int32_t v) {
        store(block, field.offset, v);
        if (field.storedOffset >= 0)
            store(block, static_cast<size_t>(field.storedOffset), v);
    };

    switch (field.kind)
    {
        case Kind::flag:
        {
            const auto s = squeezed(value);
            if (s == "1" || s == "on" || s == "yes" || s == "true")
                put(1);
            else if (s == "0" || s == "off" || s == "no" || s == "false")
                put(0);
            else
                return fail("takes on or off (1 or 0)");
            return juce::Result::ok();
        }
        case Kind::choice:
        {
            const auto s = squeezed(value);
            juce::StringArray names;
            for (size_t i = 0; i < field.choices.size(); ++i)
            {
                names.add(field.choices[i]);
                if (s == squeezed(field.choices[i]) || s == juce::String(static_cast<int>(i)))
                {
                    put(static_cast<int32_t>(i));
                    return juce::Result::ok();
                }
            }
            return fail("takes one of " + names.joinIntoString(", ") + " (or its number from 0)");
        }
        case Kind::colour:
        {
            const auto colour = parseColour(value);
            if (! colour)
                return fail("takes a colour as AARRGGBB or RRGGBB hexadecimal");
            store(block, field.offset, *colour);
            return juce::Result::ok();
        }
        case Kind::ordinal:
        {
            const auto v = value.containsOnly("+-0123456789") ? parseNumber(value) : std::nullopt;
            if (! v)
                return fail("takes a whole number from " + number(field.minimum + 1) + " to " +
                            number(field.maximum + 1));
            if (*v < field.minimum + 1 || *v > field.maximum + 1)
                return fail("is outside " + number(field.minimum + 1) + " to " + number(field.maximum + 1));
            put(static_cast<int32_t>(*v) - 1);
            return juce::Result::ok();
        }
        case Kind::key:
        case Kind::integer:
        {
            std::optional<double> v;
            if (field.kind == Kind::key)
            {
                if (const auto k = parseKeyName(value.toStdString()))
                    v = *k;
            }
            else if (value.containsOnly("+-0123456789"))
                v = parseNumber(value);
            if (! v)
                return fail(field.kind == Kind::key ? "takes a key: a number or a name such as c4 (60)"
                                                    : "takes a whole number");
            if (*v < field.minimum || *v > field.maximum)
                return fail("is outside " + rangeText(field));
            put(static_cast<int32_t>(*v));
            return juce::Result::ok();
        }
        case Kind::real:
        {
            const auto v = parseNumber(value);
            if (! v)
                return fail("takes a number");
            if (*v < field.minimum || *v > field.maximum)
                return fail("is outside " + rangeText(field));
            store(block, field.offset, static_cast<float>(*v));
            return juce::Result::ok();
        }
        case Kind::frame:
            break;
    }
    return fail("cannot be set");
}

std::string formatField(const FieldSpec& field, const void* block, bool withUnit)
{
    switch (field.kind)
    {
        case Kind::flag:
        {
            const auto v = load<int32_t>(block, field.offset);
            return v == 0 ? "off" : (v == 1 ? "on" : "on (" + std::to_string(v) + ")");
        }
        case Kind::choice:
        {
            const auto v = load<int32_t>(block, field.offset);
            const bool named = v >= 0 && static_cast<size_t>(v) < field.choices.size();
            std::string name = named ? field.choices[static_cast<size_t>(v)] : "?";
            for (auto& c : name)
                if (c == ' ')
                    c = '-';
            return name + " (" + std::to_string(v) + ")";
        }
        case Kind::colour:
        {
            std::ostringstream s;
            s << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << load<uint32_t>(block, field.offset);
            return s.str();
        }
        case Kind::frame:
            return std::to_string(load<uint64_t>(block, field.offset));
        case Kind::key:
        {
            const auto v = load<int32_t>(block, field.offset);
            return std::to_string(v) + (v >= 0 && v <= 127 ? " (" + keyName(v) + ")" : std::string());
        }
        case Kind::ordinal:
            return std::to_string(load<int32_t>(block, field.offset) + 1);
        case Kind::integer:
            return std::to_string(load<int32_t>(block, field.offset));
        case Kind::real:
            return number(load<float>(block, field.offset)) +
                   (withUnit && std::strlen(field.unit) > 0 ? std::string(" ") + field.unit : std::string());
    }
    return "?";
}

juce::Result applyAssignment(TInstrumentModel& instrument, const juce::String& assignment)
{
    if (! assignment.containsChar('='))
        return juce::Result::fail("--set takes NAME=VALUE, G.NAME=VALUE or *.NAME=VALUE, not \"" + assignment + "\"");
    const auto target = assignment.upToFirstOccurrenceOf("=", false, false).trim();
    const auto value = assignment.fromFirstOccurrenceOf("=", false, false);

    if (! target.containsChar('.'))
    {
        if (const FieldSpec* field = findField(settingFields(), target))
            return writeField(*field, &instrument.settings, value);
        if (findField(groupFields(), target) != nullptr)
            return juce::Result::fail("\"" + target + "\" is a group field: write *." + target +
                                      "=VALUE for every group, or G." + target +
                                      "=VALUE for group G (its number as tsp info counts, or its name)");
        return juce::Result::fail("\"" + target + "\" is no instrument setting or group field (tsp info lists them)");
    }

    auto groupName = target.upToLastOccurrenceOf(".", false, false);
    const auto fieldName = target.fromLastOccurrenceOf(".", false, false);

    // G.Z.NAME: a field of zone Z (its number in the group, or * for all) of
    // group G. Only zone fields with a range are set this way.
    const auto zonePart = groupName.fromLastOccurrenceOf(".", false, false);
    const FieldSpec* zoneField = findField(zoneFields(), fieldName);
    const bool forZones = groupName.containsChar('.') && (zonePart == "*" || zonePart.containsOnly("0123456789"));
    if (forZones && (zoneField == nullptr || zoneField->maximum <= zoneField->minimum))
        return juce::Result::fail("\"" + fieldName + "\" is no zone field that --set writes (tsp info lists them)");
    if (forZones)
        groupName = groupName.upToLastOccurrenceOf(".", false, false);

    const FieldSpec* field = forZones ? zoneField : findField(groupFields(), fieldName);
    if (field == nullptr)
        return juce::Result::fail("\"" + fieldName + "\" is no group field (tsp info lists them)");

    std::vector<TGroup*> chosen;
    for (int g = 0; g < instrument.groupCount(); ++g)
    {
        TGroup* group = instrument.groupAt(g);
        if (groupName == "*" || groupName == juce::String(g + 1) || groupName == utf8Text(group->name))
            chosen.push_back(group);
    }
    if (chosen.empty())
        return juce::Result::fail("no group is numbered or named \"" + groupName + "\" (the instrument has " +
                                  juce::String(instrument.groupCount()) + ", numbered from 1)");
    for (TGroup* group : chosen)
    {
        if (! forZones)
        {
            if (auto r = writeField(*field, &group->block(), value); r.failed())
                return r;
            continue;
        }
        // Zones are counted from 1, as tsp info shows them.
        const int count = static_cast<int>(group->zones.size());
        if (zonePart != "*" && (zonePart.getIntValue() < 1 || zonePart.getIntValue() > count))
            return juce::Result::fail("group \"" + utf8Text(group->name) + "\" has no zone " + zonePart + " (it has " +
                                      juce::String(count) + ", numbered from 1)");
        for (int z = 0; z < count; ++z)
            if (zonePart == "*" || zonePart.getIntValue() == z + 1)
                if (auto r = writeField(*field, &group->zones[static_cast<size_t>(z)]->block(), value); r.failed())
                    return r;
    }
    return juce::Result::ok();
}

int nonZeroReservedBytes(const void* block, size_t offset, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(block) + offset;
    int count = 0;
    for (size_t i = 0; i < size; ++i)
        count += bytes[i] != 0 ? 1 : 0;
    return count;
}
