// Feeds arbitrary bytes to the instrument file reader, then plays a few notes
// through whatever loaded. Any crash, out-of-bounds access, undefined behaviour,
// hang or runaway allocation is a finding; so is an output sample, a zone gain or
// coefficient or a master gain that is not a finite number, whatever the file's
// numbers say.
#include "engine/TInstrument.h"

#include <unistd.h>

#include <cmath>

#include <vector>

namespace
{
const juce::File& scratchFile()
{
    static const juce::File file =
        juce::File("/dev/shm").isDirectory()
            ? juce::File("/dev/shm").getChildFile("tspwin-fuzz-" + juce::String(getpid()) + ".tse")
            : juce::File::createTempFile(".tse");
    return file;
}

TInstrument& instrument()
{
    static TInstrument* i = new TInstrument();   // one for the whole run: construction is not what is tested
    return *i;
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& file = scratchFile();
    file.replaceWithData(data, size);

    auto& inst = instrument();
    if (inst.loadFromFile(file.getFullPathName().toStdString()))
    {
        std::vector<float> left(256), right(256);
        float* channels[2] = { left.data(), right.data() };
        const auto expectFinite = [&] {
            for (size_t i = 0; i < left.size(); ++i)
                if (! std::isfinite(left[i]) || ! std::isfinite(right[i]))
                    __builtin_trap();
            if (! std::isfinite(inst.getLevelTarget()) || ! std::isfinite(inst.getPanLeft()) ||
                ! std::isfinite(inst.getPanRight()))
                __builtin_trap();
            for (const auto& g : inst.groups)
                for (const auto& z : g->zones)
                    for (const float v : { z->gain, z->panLeft, z->panRight, z->attackCoef, z->decayCoef,
                                           z->releaseCoef, z->sustainGain })
                        if (! std::isfinite(v))
                            __builtin_trap();
        };
        inst.queueMidiEvent(0x90, 0, 60, 100, 0);
        inst.queueMidiEvent(0x90, 0, 72, 40, 10);
        inst.render(channels, 2, 256);
        expectFinite();
        inst.queueMidiEvent(0x80, 0, 60, 0, 0);
        inst.render(channels, 2, 256);
        expectFinite();
    }
    std::string text;
    TInstrument::readHeader(file.getFullPathName().toStdString(), true, text);
    return 0;
}
