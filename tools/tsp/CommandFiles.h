// The files a command reads and writes. An input must be a file that is there;
// an output never is one of the command's own inputs, nor, unless told to with
// --force, a file that is plainly not the kind the command writes; pictures are
// written in the format their name says.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

struct OutputKind
{
    const char* what;                      // "a WAV file"
    std::vector<const char*> extensions;   // ".wav", lower case
};

// Ok when `file` is there and is a file; else says which it is not, naming it
// as `what` ("an SFZ file").
juce::Result checkInput(const juce::File& file, const juce::String& what);

// Whether the file begins with these bytes.
bool startsWithMagic(const juce::File& file, const char* magic);

// Ok when `target` may be written: it is none of `inputs` (the same file by any
// spelling or link), and it does not exist, or has one of the kind's
// extensions, or `force` is set. Otherwise the reason, naming the file and how
// to go on.
juce::Result checkOutputTarget(const juce::File& target, const juce::Array<juce::File>& inputs, const OutputKind& kind,
                               bool force);

// The picture as JPEG when the name ends in .jpg or .jpeg, else as PNG, written
// so that a failure leaves what was there.
juce::Result writePicture(const juce::File& target, const juce::Image& picture);

extern const OutputKind wavOutput, pictureOutput, instrumentOutput, stateOutput;
