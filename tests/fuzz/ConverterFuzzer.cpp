// Feeds arbitrary bytes to the packer's sample converter as a sound file of any
// kind (it tells WAV, AIFF, FLAC and Ogg Vorbis apart by their first bytes). Any
// crash, out-of-bounds access, undefined behaviour, hang or runaway allocation is a
// finding; so is a conversion that succeeds with a file the player cannot read or
// that outgrows what the source can hold, and one that fails and leaves its output
// behind.
#include "ScratchFile.h"

#include "instrument/TSoundFile.h"
#include "tools/tsp/SampleConversion.h"

#include <cstdint>

namespace
{
// The most bytes a converted file may take per byte of its source: 24-bit output
// from 8-bit data is three, a compressed stream expands by at most 256 decoded
// bytes of 16-bit samples per byte, written as 24-bit. The header and the
// "smpl" chunk come on top.
constexpr int64_t mostOutputPerSourceByte = 384;
constexpr int64_t mostHeaderBytes = 4096;

struct Shared
{
    ScratchFile source { ".wav" };
    juce::File target = source.asFile().withFileExtension(".converted.wav");
    ~Shared() { target.deleteFile(); }
};

Shared& shared()
{
    static Shared s;
    return s;
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& s = shared();
    s.source.write(data, size);
    s.target.deleteFile();

    const auto converted = convertToPlainWav(s.source.asFile(), s.target);
    if (converted.result.failed())
    {
        if (s.target.exists())
            __builtin_trap();
        return 0;
    }

    if (s.target.getSize() > mostOutputPerSourceByte * static_cast<int64_t>(size) + mostHeaderBytes)
        __builtin_trap();
    TWaveFile wave;
    if (! wave.open(s.target.getFullPathName().toStdString(), nullptr, 0) || wave.lengthFrames() == 0 ||
        wave.channels() < 1 || wave.channels() > 2)
        __builtin_trap();
    return 0;
}
