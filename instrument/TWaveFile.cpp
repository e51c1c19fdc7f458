// RIFF/WAVE reader: PCM, one or two channels, 8, 16, 24 or 32 bits, with the root
// note and first loop of a "smpl" chunk.
//
// Every size in the header is checked against the file: chunks that claim more
// than the file holds end the chunk walk, a "data" chunk that runs past the end
// keeps the frames that are there, and reads never go past the data chunk.
#include "instrument/TSoundFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
uint32_t u32(const uint8_t* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t u16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int32_t s24(const uint8_t* p) noexcept
{
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return static_cast<int32_t>(v << 8) >> 8;
}

// The reading thread's conversion buffer: a fill on the worker and a load on the
// loader thread each have their own.
std::vector<uint8_t>& scratchBuffer()
{
    thread_local std::vector<uint8_t> scratch(TWaveFile::conversionChunkBytes);
    return scratch;
}
} // namespace

TWaveFile::~TWaveFile()
{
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

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(filePath.c_str()));
    if (! file.open(target))
        return false;

    uint8_t riff[12];
    if (file.read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    {
        close();
        return false;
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
                return false;
            }
            const uint16_t formatTag = u16(fmt);
            const uint16_t channelCount = u16(fmt + 2);
            const uint32_t chunkRate = u32(fmt + 4);
            const uint16_t chunkBlockAlign = u16(fmt + 12);
            const uint16_t bits = u16(fmt + 14);
            const bool supportedBits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
            if (formatTag != 1 || channelCount < 1 || channelCount > 2 || ! supportedBits || chunkRate == 0
                || chunkRate > 0x7FFFFFFFu)
            {
                close();
                return false;
            }
            numChannels = channelCount;
            rate = static_cast<int32_t>(chunkRate);
            sampleBytes = bits / 8;
            blockAlign = chunkBlockAlign != 0 ? chunkBlockAlign : static_cast<uint64_t>(channelCount) * bits / 8;
            if (blockAlign < static_cast<uint64_t>(numChannels) * static_cast<uint64_t>(sampleBytes))
            {
                close();
                return false;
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
            return false;
        }
        dataOffset = static_cast<uint32_t>(dataStart);
        frames = static_cast<uint64_t>(dataBytes) / blockAlign;
    }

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

int64_t TWaveFile::read16(int16_t* out, int64_t wanted)
{
    switch (sampleBytes)
    {
        case 1: return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>((p[0] - 128) * 256); });
        case 2: return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>(u16(p)); });
        case 3: return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>(s24(p) / 256); });
        default: return 0;   // 32-bit data has no 16-bit form here
    }
}

int64_t TWaveFile::readFloat(float* out, int64_t wanted)
{
    switch (sampleBytes)
    {
        case 1: return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<float>(p[0] - 128) / 128.0f; });
        case 2: return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<int16_t>(u16(p)) / 32768.0f; });
        case 3: return readConverted(out, wanted, [](const uint8_t* p) { return static_cast<float>(s24(p)) / 8388608.0f; });
        case 4: return readConverted(out, wanted, [](const uint8_t* p) {
            return static_cast<float>(static_cast<double>(static_cast<int32_t>(u32(p))) / 2147483648.0);
        });
        default: return 0;
    }
}
