// A picture of an instrument's player panel as a musician would see it: built
// from its layout, its controls showing the instrument's values, its meters lit
// at a chosen level. Drawn headless; used by `tsp panel` and by the tests that
// compare panels with their reference pictures.
#pragma once

#include <juce_graphics/juce_graphics.h>

class TInstrument;

struct PanelPictureOptions
{
    float scale = 1.0f;           // 1 to 4
    float meterLevelDb = -6.0f;   // every meter shows this level
};

// The panel drawn at the given scale. Layout alerts are appended to `alerts`
// ("title: message") when it is given.
juce::Image drawPanelPicture(TInstrument& instrument, const PanelPictureOptions& options,
                             juce::StringArray* alerts = nullptr);
