// Writes an instrument to a ".tse" file in the layout the reader expects: texts,
// the settings block, the background image and layout, the stored texts, then
// every group with its zones. Zones name their WAV files by a path relative to
// the instrument file, or carry their sample data embedded, in the width that
// the stored sample setting selects; zones that share a sample share its block.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class TInstrumentModel;

class TInstrumentWriter
{
public:
    struct Options
    {
        bool embedSamples = false;
        int32_t version = 200;
    };

    static juce::Result write(const TInstrumentModel& instrument, const juce::File& file, const Options& options);
};
