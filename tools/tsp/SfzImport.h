// Builds an instrument from an SFZ file: the subset of SFZ that maps onto groups
// and zones. Opcodes it cannot map are reported as warnings with their line.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

class TInstrument;

struct SfzImportOptions
{
    bool floatSamples = false;   // hold and embed samples as floats instead of 16-bit
    std::string name;            // empty: the SFZ file's name
    std::string vendor;          // empty: keep the default
};

struct SfzImportResult
{
    juce::Result result = juce::Result::ok();
    std::vector<std::string> warnings;
    int regions = 0;
};

// Fills `instrument` (which should be new) from the SFZ file.
SfzImportResult importSfz(const juce::File& sfz, const SfzImportOptions& options, TInstrument& instrument);
