// Sample files the player does not read (WAVE_FORMAT_EXTENSIBLE or float WAV,
// AIFF, FLAC, Ogg Vorbis, whatever JUCE's formats decode) turned into the plain
// PCM WAV files it does read, for the packer. The source is only read.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

struct SampleConversion
{
    juce::Result result = juce::Result::ok();
    // What was read and what was written, for the user: "FLAC, 2 channels,
    // 24-bit at 48000 Hz -> 24-bit PCM WAV".
    std::string description;
    // Samples beyond full scale in a floating-point source, clipped in the
    // integer file.
    int64_t clippedSamples = 0;
};

// Decodes `source` and writes `target` as PCM WAV (format tag 1) with the same
// channels and rate: integer sources keep their width (8, 16 or 24 bits; wider
// ones become 24), floating-point and lossy ones become 24-bit. The root note
// and first loop go into a "smpl" chunk, from a WAV's own "smpl" chunk or an
// AIFF's markers. Fails, with the reason, for what no decoder reads and for more
// than two channels.
//
// The source is untrusted: its decoder is chosen by its content, not its name;
// a WAV file that the player's own reader calls damaged is refused with the
// player's reason; and no more frames are read than the file can hold (its
// bytes, or for FLAC and Ogg a bounded expansion of them), so a damaged length
// costs neither time nor output beyond the size of the source.
SampleConversion convertToPlainWav(const juce::File& source, const juce::File& target);
