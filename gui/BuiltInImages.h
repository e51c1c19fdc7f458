// The five pictures that ship inside the plug-in, used where a layout brings
// none of its own (drawn by resources/images/make_panel_images.py).
#pragma once

#include <juce_graphics/juce_graphics.h>

enum class BuiltInImage
{
    background,   // 593 x 242, frames the default layout
    vu,           // 100 x 6000, 60 needle frames
    meter,        // 2 x 14, the lit bar of a level meter
    fader,        // 31 x 34, a fader's handle
    button        // 34 x 17, released and pressed halves
};

juce::Image builtInImage(BuiltInImage which);

// The PNG file of a built-in picture.
juce::MemoryBlock builtInImageFile(BuiltInImage which);
