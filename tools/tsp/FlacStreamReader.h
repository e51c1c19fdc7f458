// A FLAC file read from its first frame to its last, never by seeking, for the
// packer's converter.
//
// A seek into a damaged FLAC stream can search it for a very long time (a
// 425-byte file kept the decoder busy for minutes), and reading a file from its
// start to its end never needs one: this reader decodes one frame after the
// other and refuses a read behind what it has decoded. The stream is untrusted:
// a frame that disagrees with the stream's own description (channels, sample
// width), lost sync, a bad header or a frame whose checksum fails stop the
// reading with the reason, as does a stream that ends before the frames its
// description counts. Each frame decoded consumes bytes of the file, so the
// work done is bounded by the file's size and the frames asked for.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#if JUCE_USE_FLAC

#include <cstdint>
#include <memory>
#include <vector>

class FlacStreamReader final : public juce::AudioFormatReader
{
public:
    // Reads the stream's description; null, with the reason in `why`, when the
    // file cannot be opened or has none.
    static std::unique_ptr<FlacStreamReader> open(const juce::File& file, juce::String& why);
    ~FlacStreamReader() override;

    // Frames from the last one decoded on, as 32-bit integers (the source's
    // samples in the top bits). False for a read behind a frame already passed,
    // and once the stream is found damaged.
    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    // Why the stream could not be read to where it was asked to; empty while it
    // could.
    const juce::String& damage() const { return damage_; }

private:
    struct Decoder;
    FlacStreamReader();
    bool decodeNextFrame();

    std::unique_ptr<Decoder> decoder_;
    // The frame decoded last: its samples per channel and where it starts.
    std::vector<std::vector<int>> frame_;
    juce::int64 frameStart_ = 0;
    juce::int64 frameLength_ = 0;
    juce::String damage_;
};

#endif
