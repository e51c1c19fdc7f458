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
    // Pack the regions whose samples are there when some are missing, instead
    // of failing.
    bool skipMissing = false;
    // Every warning on its own line, instead of one line for each opcode.
    bool verbose = false;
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
    // The opcodes the file uses, counted once each by how the import takes them.
    int opcodesMapped = 0, opcodesApproximated = 0, opcodesIgnored = 0;
};

// How the import takes an opcode. Numbered opcodes are named with N
// (amp_velcurve_N); an opcode missing from the table is not supported.
struct SfzOpcodeHandling
{
    enum class Kind
    {
        mapped,         // held as SFZ means it
        approximated,   // held as the nearest thing the instrument has, with a warning where it differs
        ignored,        // known, and reported as left out
    };
    const char* name;
    Kind kind;
};

const std::vector<SfzOpcodeHandling>& sfzOpcodeTable();
const SfzOpcodeHandling* findSfzOpcode(const std::string& name);

// Fills `instrument` (which should be new) from the SFZ file.
SfzImportResult importSfz(const juce::File& sfz, const SfzImportOptions& options, TInstrumentModel& instrument);

// A key as SFZ writes it: a number, or a name with an octave (c4 = 60, c#4, db4).
std::optional<int> parseKeyName(const std::string& text);

// The voices the instrument can sound at once: every key held, each starting
// all the zones its note-on and note-off reach (the larger velocity cell),
// key-switched groups counted as one of them at a time; one key in mono and
// legato.
int voicesToSoundAtOnce(const TInstrumentModel& instrument);
