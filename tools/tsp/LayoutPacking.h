// The face of an instrument for its author: a layout file whose image elements
// may name picture files (packed into the layout's own text encoding), a
// background picture, the accent colour; and the problems `tsp info` reports in
// a layout.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

class TInstrumentModel;

struct FaceOptions
{
    juce::File layout;       // none: keep the instrument's layout
    juce::File background;   // none: keep its background
    std::optional<uint32_t> accentColour;
};

// Reads a layout file. Each child of an "Images" element that has a "file"
// attribute (a path relative to the layout file) gets that picture's bytes as
// its text, in JUCE's memory-block encoding; characters beyond ASCII in values
// and text are written as character references, so the stored layout is plain
// ASCII whatever the file's own encoding.
juce::Result packLayout(const juce::File& layoutFile, std::string& layoutText);

// Puts the face on the instrument; fails, leaving it unchanged, when a file is
// missing, is not a picture the panel can show, or the layout is not one.
juce::Result applyFace(TInstrumentModel& instrument, const FaceOptions& options);

// What is wrong with an instrument's layout and background, one line each;
// empty for a sound one. `notes` (when given) receives what is worth knowing
// but meant: a button, fader or meter whose image number names no image shows
// the built-in picture (the default layout's panic button does that).
// Elements are named by their line in `authorsText` when given (the file the
// layout was packed from), else in the stored layout.
juce::StringArray layoutProblems(const TInstrumentModel& instrument, juce::StringArray* notes = nullptr,
                                 const std::string* authorsText = nullptr);

// "AARRGGBB" or "RRGGBB" (opaque) hexadecimal, with or without "#" or "0x".
std::optional<uint32_t> parseColour(const juce::String& text);
