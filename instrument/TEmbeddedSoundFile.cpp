// Sample data stored inside an instrument file: a 24-byte header, then the frames
// as 16-bit integers or 32-bit floats. All embedded sources of an instrument read
// through its one open file; each read seeks and reads under the file's mutex.
#include "instrument/TSoundFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
int32_t s32(const uint8_t* p) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
}   // namespace

bool TEmbeddedSoundFile::open(const std::string&, TBinaryFile* sharedFile, int64_t position)
{
    opened = false;
    clearRefusal();
    if (sharedFile == nullptr || ! sharedFile->isOpen() || position < 0)
        return refuse(TSoundRefusal::cannotOpen, "the instrument file holding the sample is not open");
    file = sharedFile;
    blockPosition = position;

    uint8_t header[embeddedHeaderSize];
    {
        std::lock_guard<std::mutex> lock(file->accessMutex());
        if (! file->seek(position) || file->read(header, sizeof(header)) != sizeof(header))
            return refuse(TSoundRefusal::badEmbeddedBlock,
                          "the instrument file ends inside an embedded sample's header");
    }
    sampleBytes = s32(header);
    rate = s32(header + 4);
    numChannels = s32(header + 8);
    int64_t count = 0;
    std::memcpy(&count, header + 16, sizeof(count));
    frames = count;

    const std::string block = "embedded sample block of ";
    if (sampleBytes != 2 && sampleBytes != 4)
        return refuse(TSoundRefusal::badEmbeddedBlock, "an " + block + std::to_string(sampleBytes) +
                                                           " bytes a sample; 2 (16-bit) and 4 (float) are read");
    if (numChannels < 1 || numChannels > 2 || rate <= 0 || frames < 0)
        return refuse(TSoundRefusal::badEmbeddedBlock, "a damaged " + block + std::to_string(numChannels) +
                                                           " channels at " + std::to_string(rate) + " Hz with " +
                                                           std::to_string(frames) + " frames");
    // The frames must lie inside the file.
    const int64_t room = file->size() - position - embeddedHeaderSize;
    const int64_t frameBytes = static_cast<int64_t>(numChannels) * sampleBytes;
    if (room < 0 || frames > room / frameBytes)
        return refuse(TSoundRefusal::badEmbeddedBlock,
                      "an " + block + std::to_string(frames) + " frames runs past the end of the file");
    if (frames == 0)
        refuse(TSoundRefusal::noFrames, "no sample data (an embedded block of 0 frames)");

    opened = true;
    positionFrame = 0;
    return true;
}

uint64_t TEmbeddedSoundFile::byteSize() const
{
    return static_cast<uint64_t>(frames) * static_cast<uint64_t>(numChannels) * static_cast<uint64_t>(sampleBytes);
}

void TEmbeddedSoundFile::seek(uint64_t frame)
{
    if (opened)
        positionFrame = frame;
}

template <typename Sample>
int64_t TEmbeddedSoundFile::readRaw(Sample* out, int64_t wanted, int32_t width)
{
    if (! opened || sampleBytes != width || wanted <= 0 || positionFrame >= static_cast<uint64_t>(frames))
        return 0;
    wanted = std::min<int64_t>(wanted, frames - static_cast<int64_t>(positionFrame));
    const int64_t frameBytes = static_cast<int64_t>(numChannels) * sampleBytes;

    size_t got = 0;
    {
        std::lock_guard<std::mutex> lock(file->accessMutex());
        if (! file->seek(blockPosition + embeddedHeaderSize + static_cast<int64_t>(positionFrame) * frameBytes))
            return 0;
        got = file->read(out, static_cast<size_t>(wanted * frameBytes));
    }
    const int64_t gotFrames = static_cast<int64_t>(got) / frameBytes;
    positionFrame += static_cast<uint64_t>(gotFrames);
    return gotFrames;
}

int64_t TEmbeddedSoundFile::read16(int16_t* out, int64_t wanted)
{
    return readRaw(out, wanted, 2);
}

int64_t TEmbeddedSoundFile::readFloat(float* out, int64_t wanted)
{
    return readRaw(out, wanted, 4);
}

void TEmbeddedSoundFile::beginAccess()
{
}

void TEmbeddedSoundFile::endAccess()
{
}
