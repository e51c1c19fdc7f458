#include "FlacStreamReader.h"

#if JUCE_USE_FLAC

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>

struct FlacStreamReader::Decoder
{
    FLAC__StreamDecoder* flac = FLAC__stream_decoder_new();
    ~Decoder()
    {
        if (flac != nullptr)
            FLAC__stream_decoder_delete(flac);   // finishes it first
    }

    // What the callbacks learn, for the reader.
    bool streamInfo = false;
    bool frameWritten = false;
    juce::String error;
};

namespace
{
const char* errorText(FLAC__StreamDecoderErrorStatus status)
{
    switch (status)
    {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            return "lost frame sync";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            return "a damaged frame header";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            return "a frame whose checksum does not match its data";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            return "a frame that cannot be parsed";
        default:
            return "a damaged metadata block";
    }
}
}   // namespace

FlacStreamReader::FlacStreamReader() : juce::AudioFormatReader(nullptr, "FLAC file"), decoder_(new Decoder)
{
}

FlacStreamReader::~FlacStreamReader() = default;

std::unique_ptr<FlacStreamReader> FlacStreamReader::open(const juce::File& file, juce::String& why)
{
    std::unique_ptr<FlacStreamReader> reader(new FlacStreamReader);
    auto& d = *reader->decoder_;
    if (d.flac == nullptr)
    {
        why = "the FLAC decoder could not be made";
        return nullptr;
    }

    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                          void* client) -> FLAC__StreamDecoderWriteStatus {
        auto& self = *static_cast<FlacStreamReader*>(client);
        auto& dec = *self.decoder_;
        if (dec.error.isNotEmpty())
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const auto& header = frame->header;
        if (! dec.streamInfo || header.channels != self.numChannels || header.bits_per_sample != self.bitsPerSample)
        {
            dec.error = "a frame whose channels or sample width differ from the stream's";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // The source's samples in the top bits of 32, shifted as unsigned so that
        // a value wider than its stated width cannot overflow.
        const unsigned shift = 32 - self.bitsPerSample;
        for (unsigned ch = 0; ch < header.channels; ++ch)
        {
            auto& out = self.frame_[ch];
            out.resize(header.blocksize);
            for (unsigned i = 0; i < header.blocksize; ++i)
                out[i] = static_cast<int>(static_cast<uint32_t>(buffer[ch][i]) << shift);
        }
        self.frameStart_ += self.frameLength_;
        self.frameLength_ = header.blocksize;
        dec.frameWritten = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client) {
        auto& self = *static_cast<FlacStreamReader*>(client);
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO || self.decoder_->streamInfo)
            return;
        const auto& info = block->data.stream_info;
        self.sampleRate = info.sample_rate;
        self.numChannels = info.channels;
        self.bitsPerSample = info.bits_per_sample;
        self.lengthInSamples = static_cast<juce::int64>(std::min<FLAC__uint64>(
            info.total_samples, static_cast<FLAC__uint64>(std::numeric_limits<juce::int64>::max())));
        self.usesFloatingPointData = false;
        self.frame_.assign(info.channels, {});
        self.decoder_->streamInfo = true;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
        auto& dec = *static_cast<FlacStreamReader*>(client)->decoder_;
        if (dec.error.isEmpty())
            dec.error = errorText(status);
    };

    const auto init = FLAC__stream_decoder_init_file(d.flac, file.getFullPathName().toRawUTF8(), write, metadata, error,
                                                     reader.get());
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        why = init == FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE ? "it cannot be opened"
                                                                          : "the FLAC decoder could not start";
        return nullptr;
    }
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(d.flac);
    if (! d.streamInfo)
    {
        why = "its FLAC stream has no description of its samples (STREAMINFO)";
        return nullptr;
    }
    if (! read)
    {
        why = FLAC__stream_decoder_get_state(d.flac) == FLAC__STREAM_DECODER_END_OF_STREAM
                  ? "its FLAC stream ends inside its metadata"
                  : "its FLAC metadata is damaged";
        return nullptr;
    }
    // A damaged block after the description does not matter to the samples;
    // what goes wrong from here on does.
    d.error.clear();
    return reader;
}

bool FlacStreamReader::decodeNextFrame()
{
    auto& d = *decoder_;
    d.frameWritten = false;
    while (! d.frameWritten && damage_.isEmpty())
    {
        FLAC__uint64 before = 0, after = 0;
        const bool placed = FLAC__stream_decoder_get_decode_position(d.flac, &before);
        const bool ok = FLAC__stream_decoder_process_single(d.flac);
        const auto state = FLAC__stream_decoder_get_state(d.flac);
        // Where it went wrong: after the last frame decoded, in samples per channel.
        const auto where = [this] {
            return juce::String(frameStart_ + frameLength_) + " of its " + juce::String(lengthInSamples) + " samples";
        };
        if (d.error.isNotEmpty())
            damage_ = "its FLAC stream is damaged after " + where() + " (" + d.error + ")";
        else if (! ok)
            damage_ = state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR
                          ? "its FLAC decoder ran out of memory"
                          : "its FLAC stream cannot be decoded after " + where();
        else if (! d.frameWritten && state == FLAC__STREAM_DECODER_END_OF_STREAM)
            damage_ = "its FLAC stream ends after " + where();
        else if (! d.frameWritten && placed && FLAC__stream_decoder_get_decode_position(d.flac, &after) &&
                 after == before)
            damage_ = "its FLAC stream cannot be decoded after " + where();
    }
    return d.frameWritten && damage_.isEmpty();
}

bool FlacStreamReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    if (startSampleInFile < frameStart_)
        return false;
    auto at = startSampleInFile;
    const auto end = startSampleInFile + numSamples;
    while (at < end)
    {
        if (at >= frameStart_ + frameLength_)
        {
            if (! decodeNextFrame())
                return false;
            continue;
        }
        const auto n = std::min(end, frameStart_ + frameLength_) - at;
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destSamples[ch] != nullptr)
            {
                int* out = destSamples[ch] + startOffsetInDestBuffer + (at - startSampleInFile);
                if (ch < static_cast<int>(frame_.size()))
                    std::memcpy(out, frame_[static_cast<size_t>(ch)].data() + (at - frameStart_),
                                static_cast<size_t>(n) * sizeof(int));
                else
                    std::fill(out, out + n, 0);
            }
        at += n;
    }
    return true;
}

#endif
