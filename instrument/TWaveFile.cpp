// RIFF/WAVE reader: PCM, one or two channels, 8, 16, 24 or 32 bits, with the root
// note and first loop of a "smpl" chunk. Every width converts to 16-bit integers
// and to floats.
//
// Every size in the header is checked against the file: chunks that claim more
// than the file holds end the chunk walk, a "data" chunk that runs past the end
// keeps the frames that are there, and reads never go past the data chunk.
#include "instrument/StreamFill.h"
#include "instrument/TSoundFile.h"
#include "instrument/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
uint32_t u32(const uint8_t* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t u16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int32_t s24(const uint8_t* p) noexcept
{
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16;
    return static_cast<int32_t>(v << 8) >> 8;
}

// 32-bit to 16-bit, rounded to the nearest step (halves away from zero); the
// top of the range, which would round up to 32768, stays at 32767.
int16_t s32To16(int32_t x) noexcept
{
    const auto rounded = (static_cast<int64_t>(x) + (x < 0 ? -32768 : 32768)) / 65536;
    return static_cast<int16_t>(std::clamp<int64_t>(rounded, -32768, 32767));
}

// What a file that is not RIFF/WAVE is, when its first bytes say so.
std::string containerName(const uint8_t* head, size_t bytes)
{
    const auto startsWith = [&](const char* magic) {
        const size_t n = std::strlen(magic);
        return bytes >= n && std::memcmp(head, magic, n) == 0;
    };
    if (startsWith("FORM") && bytes >= 12 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return " (an AIFF file)";
    if (startsWith("fLaC"))
        return " (a FLAC file)";
    if (startsWith("OggS"))
        return " (an Ogg file)";
    if (startsWith("ID3") || (bytes >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0))
        return " (an MP3 file)";
    const bool printableType = bytes >= 12 &&
                               std::all_of(head + 8, head + 12, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
    if ((startsWith("RIFF") || startsWith("RIFX") || startsWith("RF64")) && printableType)
        return " (a RIFF file of type \"" + std::string(reinterpret_cast<const char*>(head + 8), 4) + "\")";
    return {};
}

std::string hexTag(uint16_t tag)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(tag >> shift) & 0xF];
    return text;
}

// The reading thread's conversion buffer: a fill on the worker and a load on the
// loader thread each have their own.
std::vector<uint8_t>& scratchBuffer()
{
    thread_local std::vector<uint8_t> scratch(TWaveFile::conversionChunkBytes);
    return scratch;
}
}   // namespace

bool TWaveFile::refuseFormatTag(uint16_t tag)
{
    const std::string named = "(format tag " + hexTag(tag) + "); only PCM (format tag 0x0001) is read";
    switch (tag)
    {
        case 0xFFFE:
            return refuse(TSoundRefusal::extensible, "WAVE_FORMAT_EXTENSIBLE " + named);
        case 0x0003:
            return refuse(TSoundRefusal::floatingPoint, "floating-point samples " + named);
        default:
            return refuse(TSoundRefusal::compressed, "compressed or unknown sample format " + named);
    }
}

TWaveFile::~TWaveFile()
{
    forgetStreamFile(*this);
    close();
}

bool TWaveFile::open(const std::string& path, TBinaryFile*, int64_t)
{
    filePath = path;
    return readHeader();
}

void TWaveFile::reopen()
{
    if (! opened)
        readHeader();
}

void TWaveFile::close()
{
    file.close();
    opened = false;
}

bool TWaveFile::readHeader()
{
    close();
    dataOffset = 0;
    rate = 44100;
    numChannels = 2;
    sampleInfo = loop = false;
    sampleBytes = 0;
    loopStartFrame = loopEndFrame = 0;
    blockAlign = riffSize = frames = 0;
    root = 0;
    positionFrame = 0;

    clearRefusal();

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(utf8Text(filePath));
    if (! file.open(target))
        return target.existsAsFile() ? refuse(TSoundRefusal::cannotOpen, "cannot be opened")
                                     : refuse(TSoundRefusal::notFound, "not found");

    uint8_t riff[12] = {};
    const size_t riffBytes = file.read(riff, 12);
    if (riffBytes < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    {
        close();
        if (riffBytes >= 4 && std::memcmp(riff, "RIFF", 4) == 0 && riffBytes < 12)
            return refuse(TSoundRefusal::damagedHeader, "damaged header: the file ends inside its RIFF header");
        return refuse(TSoundRefusal::notRiffWave, "not a RIFF/WAVE file" + containerName(riff, riffBytes));
    }
    riffSize = u32(riff + 4);

    const int64_t fileSize = file.size();
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(riffSize) + 8, fileSize);
    bool haveFormat = false;
    int64_t dataStart = -1, dataBytes = 0;

    int64_t offset = 12;
    while (riffSize > 4 && offset + 8 <= end)
    {
        uint8_t header[8];
        if (! file.seek(offset) || file.read(header, 8) != 8)
            break;
        const auto size = static_cast<int32_t>(u32(header + 4));
        if (size < 0)
            break;   // a negative size would walk backwards for ever
        const int64_t body = offset + 8;
        const int64_t available = std::max<int64_t>(0, fileSize - body);
        int64_t advance = 8 + static_cast<int64_t>(size);

        if (std::memcmp(header, "fmt ", 4) == 0)
        {
            uint8_t fmt[20] = {};
            if (size < 16 || file.read(fmt, 20) < 16)
            {
                close();
                return refuse(TSoundRefusal::damagedHeader, "damaged header: the \"fmt \" chunk holds " +
                                                                std::to_string(std::min<int64_t>(size, available)) +
                                                                " bytes of at least 16");
            }
            const uint16_t formatTag = u16(fmt);
            const uint16_t channelCount = u16(fmt + 2);
            const uint32_t chunkRate = u32(fmt + 4);
            const uint16_t chunkBlockAlign = u16(fmt + 12);
            const uint16_t bits = u16(fmt + 14);
            if (formatTag != 1)
            {
                close();
                return refuseFormatTag(formatTag);
            }
            if (channelCount < 1 || chunkRate == 0 || chunkRate > 0x7FFFFFFFu)
            {
                close();
                return refuse(TSoundRefusal::damagedHeader, "damaged header: " + std::to_string(channelCount) +
                                                                " channels at a sample rate of " +
                                                                std::to_string(chunkRate));
            }
            if (channelCount > 2)
            {
                close();
                return refuse(TSoundRefusal::tooManyChannels,
                              std::to_string(channelCount) + " channels; at most 2 are read");
            }
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            {
                close();
                return refuse(TSoundRefusal::unsupportedWidth,
                              std::to_string(bits) + "-bit samples; 8, 16, 24 and 32 bits are read");
            }
            numChannels = channelCount;
            rate = static_cast<int32_t>(chunkRate);
            sampleBytes = bits / 8;
            blockAlign = chunkBlockAlign != 0 ? chunkBlockAlign : static_cast<uint64_t>(channelCount) * bits / 8;
            if (blockAlign < static_cast<uint64_t>(numChannels) * static_cast<uint64_t>(sampleBytes))
            {
                close();
                return refuse(TSoundRefusal::damagedHeader,
                              "damaged header: a block align of " + std::to_string(blockAlign) +
                                  " bytes is less than a frame of " + std::to_string(numChannels) + " channels of " +
                                  std::to_string(bits) + " bits");
            }
            haveFormat = true;
        }
        else if (std::memcmp(header, "data", 4) == 0)
        {
            // Frames are counted once the format is known, whatever the chunk order.
            dataStart = body;
            dataBytes = std::min<int64_t>(size, available);
        }
        else if (std::memcmp(header, "smpl", 4) == 0)
        {
            uint8_t smpl[36];
            if (size >= 36 && file.read(smpl, 36) == 36)
            {
                sampleInfo = true;
                root = smpl[12];
                const uint32_t loopCount = u32(smpl + 28);
                if (loopCount != 0 && size >= 36 + 24)
                {
                    uint8_t record[24];
                    if (file.read(record, 24) == 24)
                    {
                        loop = true;
                        loopStartFrame = u32(record + 8);
                        loopEndFrame = u32(record + 12);
                    }
                }
            }
        }
        else if (std::memcmp(header, "inst", 4) == 0 && size == 7)
        {
            advance = 8 + 8;
        }
        offset += advance;
    }

    if (dataStart >= 0 && haveFormat && blockAlign > 0)
    {
        if (dataStart > 0xFFFFFFFFll)
        {
            close();
            return refuse(TSoundRefusal::damagedHeader, "damaged header: the sample data starts past 4 GB");
        }
        dataOffset = static_cast<uint32_t>(dataStart);
        frames = static_cast<uint64_t>(dataBytes) / blockAlign;
    }
    // Such a file opens, but a zone cannot play it: say why.
    if (! haveFormat)
        refuse(TSoundRefusal::damagedHeader, "damaged header: no \"fmt \" chunk");
    else if (frames == 0)
        refuse(TSoundRefusal::noFrames, "no sample data (no \"data\" chunk, or an empty one)");
    // A "smpl" loop names its last frame; here a loop ends where playback wraps,
    // one frame later, but never past the data.
    if (loop)
        loopEndFrame = std::min(loopEndFrame + 1, static_cast<int64_t>(frames));

    opened = true;
    seek(0);
    return true;
}

void TWaveFile::seek(uint64_t frame)
{
    if (! opened)
        return;
    positionFrame = frame;
    if (blockAlign > 0 && frame <= frames)
        file.seek(static_cast<int64_t>(dataOffset + frame * blockAlign));
}

template <typename Sample, typename Convert>
int64_t TWaveFile::readConverted(Sample* out, int64_t wanted, Convert convert)
{
    if (! opened || wanted <= 0 || blockAlign == 0 || positionFrame >= frames)
        return 0;
    wanted = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), frames - positionFrame));

    auto& scratch = scratchBuffer();
    const int64_t framesPerChunk = std::max<int64_t>(1, static_cast<int64_t>(conversionChunkBytes / blockAlign));
    int64_t done = 0;
    while (done < wanted)
    {
        const int64_t n = std::min(framesPerChunk, wanted - done);
        const size_t got = file.read(scratch.data(), static_cast<size_t>(n) * blockAlign);
        const int64_t gotFrames = static_cast<int64_t>(got / blockAlign);
        for (int64_t f = 0; f < gotFrames; ++f)
        {
            const uint8_t* frame = scratch.data() + static_cast<size_t>(f) * blockAlign;
            Sample* dst = out + (done + f) * numChannels;
            for (int c = 0; c < numChannels; ++c)
                dst[c] = convert(frame + c * sampleBytes);
        }
        done += gotFrames;
        positionFrame += static_cast<uint64_t>(gotFrames);
        if (gotFrames < n)
            break;
    }
    return done;
}

int64_t TWaveFile::readStraight(int16_t* out, int64_t wanted)
{
    if (! opened || wanted <= 0 || positionFrame >= frames)
        return 0;
    wanted = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), frames - positionFrame));
    const size_t got = file.read(out, static_cast<size_t>(wanted) * blockAlign);
    const auto gotFrames = static_cast<int64_t>(got / blockAlign);
    positionFrame += static_cast<uint64_t>(gotFrames);
    return gotFrames;
}

int64_t TWaveFile::read16(int16_t* out, int64_t wanted)
{
    // Frames of 16-bit samples with nothing between them are already what the
    // caller wants (the stored blocks assume a little-endian machine too).
    if (sampleBytes == 2 && blockAlign == 2 * static_cast<uint64_t>(numChannels))
        return readStraight(out, wanted);
    switch (sampleBytes)
    {
        case 1:
            return readConverted(out, wanted,
                                 [](const uint8_t* p) { return static_cast<int16_t>((p[0] - 128) * 256); });
        case 2:
            return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>(u16(p)); });
        case 3:
            return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>(s24(p) / 256); });
        case 4:
            return readConverted(out, wanted, [](const uint8_t* p) { return s32To16(static_cast<int32_t>(u32(p))); });
        default:
            return 0;
    }
}

int64_t TWaveFile::readFloat(float* out, int64_t wanted)
{
    switch (sampleBytes)
    {
        case 1:
            return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<float>(p[0] - 128) / 128.0f; });
        case 2:
            return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>(u16(p)) / 32768.0f; });
        case 3:
            return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<float>(s24(p)) / 8388608.0f; });
        case 4:
            return readConverted(out, wanted, [](const uint8_t* p) {
                return static_cast<float>(static_cast<double>(static_cast<int32_t>(u32(p))) / 2147483648.0);
            });
        default:
            return 0;
    }
}
