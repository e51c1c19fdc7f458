// Builds an instrument from an SFZ file: the subset of SFZ that maps onto groups
// and zones. Opcodes it cannot map are reported as warnings with their line.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TInstrumentModel;

struct SfzImportOptions
{
    bool floatSamples = false;   // hold and embed samples as floats instead of 16-bit
    std::string name;            // empty: the SFZ file's name
    std::string vendor;          // empty: keep the default
    // Where samples the player cannot read are written as plain PCM WAV files;
    // none: such samples are refused.
    juce::File convertedFolder;
};

struct ConvertedSample
{
    juce::File source, converted;
    std::string description;
};

struct SfzImportResult
{
    juce::Result result = juce::Result::ok();
    std::vector<std::string> warnings;
    int regions = 0;
    // The largest `polyphony` of the file; 0 when it names none.
    int polyphony = 0;
    std::vector<ConvertedSample> converted;
};

// Fills `instrument` (which should be new) from the SFZ file.
SfzImportResult importSfz(const juce::File& sfz, const SfzImportOptions& options, TInstrumentModel& instrument);

// A key as SFZ writes it: a number, or a name with an octave (c4 = 60, c#4, db4).
std::optional<int> parseKeyName(const std::string& text);

// The voices the instrument can sound at once: every key held, each starting
// all the zones its note-on and note-off reach (the larger velocity cell),
// key-switched groups counted as one of them at a time; one key in mono and
// legato.
int voicesToSoundAtOnce(const TInstrumentModel& instrument);
