// The instrument's settings and group fields by the names the stored blocks give
// them: what `tsp pack --set NAME=VALUE` writes and what `tsp info` prints. One
// table per block, so that a field added to a block is settable and shown once
// it has a row here.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <vector>

class TInstrumentModel;

struct FieldSpec
{
    enum class Kind
    {
        integer,
        real,
        flag,      // 0 or 1: off/on, no/yes, false/true
        choice,    // the position of a name in `choices`
        colour,    // ARGB, written as AARRGGBB or RRGGBB hexadecimal
        key,       // a MIDI key: a number or a name (c4 = 60)
        frame,     // a 64-bit frame position (zones only; shown, not set)
        ordinal,   // stored from 0, counted from 1 for the user (output pairs, channels)
    };

    const char* name;
    Kind kind;
    size_t offset;   // in the block
    double minimum = 0.0, maximum = 0.0;
    std::vector<const char*> choices {};
    const char* unit = "";
    // The stored twin of an active setting: the pack writes both, since a load
    // copies the stored value over the active one.
    long storedOffset = -1;
};

const std::vector<FieldSpec>& settingFields();
const std::vector<FieldSpec>& groupFields();
const std::vector<FieldSpec>& zoneFields();

const FieldSpec* findField(const std::vector<FieldSpec>& fields, const juce::String& name);

// Writes `value` into the field of `block`, or says why it cannot: an unknown
// choice, a number outside the field's range, text that is no number.
juce::Result writeField(const FieldSpec& field, void* block, const juce::String& value);

// The field's value as text: choices by name with their number, flags as on/off,
// numbers with their unit when `withUnit`.
std::string formatField(const FieldSpec& field, const void* block, bool withUnit = false);

// A key's name as SFZ names it: 60 is "C4", 61 "C#4", 0 "C-1".
std::string keyName(int key);

// How the tool names keys, for the user: its convention beside the panel's.
extern const char* const keyNameConvention;

// One `--set` assignment: NAME=VALUE for an instrument setting, G.NAME=VALUE for
// a field of group G (its number as `tsp info` counts, from 1, or its name), *.NAME=VALUE
// for that field of every group.
juce::Result applyAssignment(TInstrumentModel& instrument, const juce::String& assignment);

// Reserved bytes of a block that are not zero: reserved bytes are carried
// unchanged, so a value there came from another writer.
int nonZeroReservedBytes(const void* block, size_t offset, size_t size);
