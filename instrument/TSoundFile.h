// Sources of sample frames: WAV files on disk (TWaveFile) and sample blocks
// embedded in an instrument file (TEmbeddedSoundFile). Both deliver frames from
// any position as interleaved 16-bit integers or 32-bit floats.
#pragma once

#include "instrument/TBinaryFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

// Why a source was refused, so that the user can be told which: a missing file
// and a recording in a format this player does not read need different fixes.
enum class TSoundRefusal
{
    none,
    notFound,
    cannotOpen,
    notRiffWave,     // AIFF, FLAC, Ogg, MP3 or anything else
    extensible,      // WAVE_FORMAT_EXTENSIBLE
    floatingPoint,   // IEEE float data
    compressed,      // any other format tag
    tooManyChannels,
    unsupportedWidth,
    damagedHeader,
    noFrames,
    badEmbeddedBlock,
};

class TSoundFile
{
public:
    // An embedded sample block starts with this header: bytes per sample,
    // sample rate, channels, 4 reserved bytes, then the frame count (int64).
    static constexpr int embeddedHeaderSize = 24;

    virtual ~TSoundFile() = default;

    // Open the source: a WAV file by `path`, or embedded data in `file` at `position`.
    virtual bool open(const std::string& path, TBinaryFile* file, int64_t position) = 0;
    // Make the source readable again after close (a WAV file reads its header again).
    virtual void reopen() = 0;
    virtual void close() = 0;

    // Write this source as an embedded sample block of 2 (16-bit) or 4 (float)
    // bytes per sample. Opens the source for the purpose when it is closed.
    bool writeEmbedded(juce::OutputStream& out, int storedBytesPerSample);

    // Frames from the current position, interleaved; the result is the number of
    // frames delivered (0 for a format this reader cannot deliver).
    virtual int64_t read16(int16_t* out, int64_t frames) = 0;
    virtual int64_t readFloat(float* out, int64_t frames) = 0;
    virtual void seek(uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int32_t sampleRate() const = 0;
    virtual int32_t channels() const = 0;
    virtual uint64_t lengthFrames() const = 0;
    virtual uint64_t byteSize() const = 0;
    virtual int32_t bytesPerSample() const = 0;
    virtual std::string path() const = 0;

    // Sets and returns `name`: the path after its last separator.
    std::string fileName();

    virtual bool hasSampleInfo() const { return false; }
    virtual bool hasLoop() const { return false; }
    // The loop's first frame, and the frame where playback wraps back to it (the
    // frame after the last one looped).
    virtual int64_t loopStart() const { return 0; }
    virtual int64_t loopEnd() const { return 0; }
    virtual uint8_t rootNote() const { return 0; }

    // Around every streaming fill: a WAV file reopens and closes, embedded data
    // holds the shared file for itself.
    virtual void beginAccess() = 0;
    virtual void endAccess() = 0;

    // Why the last open refused the source, or why it holds no frames; none and
    // an empty text after a good open. The text is for the user, such as
    // "not a RIFF/WAVE file (an AIFF file)".
    TSoundRefusal refusal() const noexcept { return refusalKind; }
    const std::string& refusalText() const noexcept { return refusalMessage; }

    std::string name;

protected:
    // Records the reason and gives false, for `return refuse(...)`.
    bool refuse(TSoundRefusal kind, std::string text);
    void clearRefusal() noexcept;

private:
    TSoundRefusal refusalKind = TSoundRefusal::none;
    std::string refusalMessage;
};

class TWaveFile : public TSoundFile
{
public:
    // Data read per conversion step; each step reads into a scratch buffer of
    // this size that belongs to the reading thread.
    static constexpr size_t conversionChunkBytes = 264600;

    ~TWaveFile() override;

    bool open(const std::string& path, TBinaryFile* file, int64_t position) override;
    void reopen() override;
    void close() override;
    int64_t read16(int16_t* out, int64_t frames) override;
    int64_t readFloat(float* out, int64_t frames) override;
    void seek(uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t sampleRate() const override { return rate; }
    int32_t channels() const override { return numChannels; }
    uint64_t lengthFrames() const override { return frames; }
    uint64_t byteSize() const override { return riffSize; }
    int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return filePath; }
    bool hasSampleInfo() const override { return sampleInfo; }
    bool hasLoop() const override { return loop; }
    int64_t loopStart() const override { return loopStartFrame; }
    int64_t loopEnd() const override { return loopEndFrame; }
    uint8_t rootNote() const override { return root; }

    void beginAccess() override { reopen(); }
    void endAccess() override { close(); }

private:
    bool readHeader();
    bool refuseFormatTag(uint16_t tag);
    int64_t readStraight(int16_t* out, int64_t frames);
    template <typename Sample, typename Convert>
    int64_t readConverted(Sample* out, int64_t frames, Convert convert);

    TBinaryFile file;
    std::string filePath;
    uint32_t dataOffset = 0;
    int32_t rate = 44100;
    int32_t numChannels = 2;
    bool opened = false;
    bool sampleInfo = false;
    bool loop = false;
    int32_t sampleBytes = 0;
    int64_t loopStartFrame = 0;
    int64_t loopEndFrame = 0;
    uint64_t blockAlign = 0;
    uint64_t riffSize = 0;
    uint64_t frames = 0;
    uint8_t root = 0;
    uint64_t positionFrame = 0;
};

class TEmbeddedSoundFile : public TSoundFile
{
public:
    // `file` is the instrument file, shared and not owned.
    bool open(const std::string& path, TBinaryFile* file, int64_t position) override;
    void reopen() override {}
    void close() override {}
    int64_t read16(int16_t* out, int64_t frames) override;
    int64_t readFloat(float* out, int64_t frames) override;
    void seek(uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t sampleRate() const override { return rate; }
    int32_t channels() const override { return numChannels; }
    uint64_t lengthFrames() const override { return static_cast<uint64_t>(frames); }
    // The size of the block's sample data.
    uint64_t byteSize() const override;
    int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return name; }

    void beginAccess() override;
    void endAccess() override;

private:
    template <typename Sample>
    int64_t readRaw(Sample* out, int64_t frames, int32_t width);

    TBinaryFile* file = nullptr;
    int64_t blockPosition = 0;
    bool opened = false;
    int32_t sampleBytes = 0;
    int32_t rate = 0;
    int32_t numChannels = 0;
    int64_t frames = 0;
    uint64_t positionFrame = 0;
    bool holdsAccess = false;
};
