// Feeds arbitrary bytes to the WAV reader (and to the embedded-block reader) and
// reads whatever they claim to hold. Any crash, out-of-bounds access, undefined
// behaviour, hang or runaway allocation is a finding.
#include "ScratchFile.h"

#include "instrument/TSoundFile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
const ScratchFile& scratchFile()
{
    static const ScratchFile file(".wav");
    return file;
}

template <typename Source>
void readEverything(Source& source)
{
    const auto frames = static_cast<int64_t>(std::min<uint64_t>(source.lengthFrames(), 200000));
    const auto channels = static_cast<size_t>(std::clamp(source.channels(), 0, 2));
    std::vector<int16_t> as16(static_cast<size_t>(frames) * channels + 2);
    std::vector<float> asFloat(static_cast<size_t>(frames) * channels + 2);
    source.seek(0);
    source.read16(as16.data(), frames);
    source.seek(0);
    source.readFloat(asFloat.data(), frames);
    source.seek(static_cast<uint64_t>(frames / 2));
    source.readFloat(asFloat.data(), frames);   // asks for more than is left
    source.seek(source.lengthFrames() + 5);
    source.read16(as16.data(), 1);
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& file = scratchFile();
    file.write(data, size);

    TWaveFile wave;
    if (wave.open(file.pathName(), nullptr, 0))
    {
        readEverything(wave);
        (void)wave.loopStart();
        (void)wave.loopEnd();
        (void)wave.rootNote();
        wave.close();
        wave.reopen();
    }

    TBinaryFile container;
    if (container.open(file.asFile()))
    {
        TEmbeddedSoundFile embedded;
        if (embedded.open({}, &container, size > 4 ? data[0] % 5 : 0))
            readEverything(embedded);
    }
    return 0;
}
