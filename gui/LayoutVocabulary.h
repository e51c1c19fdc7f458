// The words of the player layout format in one table: every attribute by its
// stored number and a readable name, and every binding number by the kind of
// control it serves, a readable name and what it controls. The packer turns
// readable names into the stored numbers, the layout checks ask it which
// bindings a control kind has, and docs/LAYOUT.md is generated from it.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace LayoutVocabulary
{
struct Attribute
{
    const char* stored;   // the attribute's name in a stored layout: "2", "16777957"
    const char* name;     // what an author may write instead: "binding", "textColour"
    const char* appliesTo;
    const char* type;
    const char* defaultValue;
    const char* meaning;
};

// Every attribute of the component elements (the root's "width", "height" and
// "website" are words already).
const std::vector<Attribute>& attributes();

enum class Kind
{
    knob,   // knobs and faders
    combo,
    button,
    label,
    keyboard,
    meter,   // level meters and VU meters
};

struct Binding
{
    Kind kind;
    int first, last;    // one number, or a range (controllers, channels)
    const char* name;   // readable; a range's name is followed by its offset ("cc" 7 is 207)
    const char* controls;
};

const std::vector<Binding>& bindings();

// The kind of control an element builds; none for Images and unknown tags.
std::optional<Kind> kindOf(const juce::String& tag);

// Whether the binding does something on that kind of control.
bool isKnown(Kind kind, int binding);

// The stored binding number for a readable name ("gain", "cc7", "output3"),
// or a number written as such; none for an unknown name.
std::optional<int> bindingNumber(Kind kind, const juce::String& nameOrNumber);

// The stored attribute name for a readable one, or the stored one itself.
std::optional<juce::String> storedAttribute(const juce::String& name);

// The tables of docs/LAYOUT.md, in Markdown.
juce::String markdownTables();
}   // namespace LayoutVocabulary
