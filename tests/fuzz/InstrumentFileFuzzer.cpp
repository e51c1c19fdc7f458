// Feeds arbitrary bytes to the instrument file reader, then plays a few notes
// through whatever loaded. Any crash, out-of-bounds access, undefined behaviour,
// hang or runaway allocation is a finding.
#include "instrument/TInstrument.h"

#include <unistd.h>

#include <vector>

namespace
{
const juce::File& scratchFile()
{
    static const juce::File file = juce::File("/dev/shm").isDirectory()
                                       ? juce::File("/dev/shm").getChildFile("tspwin-fuzz-" + juce::String(getpid()) + ".tse")
                                       : juce::File::createTempFile(".tse");
    return file;
}

TInstrument& instrument()
{
    static TInstrument* i = new TInstrument();   // one for the whole run: construction is not what is tested
    return *i;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& file = scratchFile();
    file.replaceWithData(data, size);

    auto& inst = instrument();
    if (inst.loadFromFile(file.getFullPathName().toStdString()))
    {
        std::vector<float> left(256), right(256);
        float* channels[2] = { left.data(), right.data() };
        inst.queueMidiEvent(0x90, 0, 60, 100, 0);
        inst.queueMidiEvent(0x90, 0, 72, 40, 10);
        inst.render(channels, 2, 256);
        inst.queueMidiEvent(0x80, 0, 60, 0, 0);
        inst.render(channels, 2, 256);
    }
    std::string text;
    TInstrument::readHeader(file.getFullPathName().toStdString(), true, text);
    return 0;
}
