// Feeds arbitrary bytes to the instrument file reader, then plays a few notes
// through whatever loaded. Any crash, out-of-bounds access, undefined behaviour,
// hang or runaway allocation is a finding; so is an output sample, a zone gain or
// coefficient or a master gain that is not a finite number, whatever the file's
// numbers say.
//
// The voice pool and every stream buffer are as large as the file's holding mode
// says, and a load makes them anew. What the reader does with any other field does
// not depend on their size, so an input's voice count and stream buffer size are
// cut down to a few voices of short buffers before it is read (values the reader
// refuses are left as they are, to be refused): each input then costs what its
// groups and zones cost, not 64 MB of buffers. The limits themselves are the unit
// tests' to check.
#include "ScratchFile.h"

#include "engine/TInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int32_t fuzzVoices = 4;
constexpr int32_t fuzzStreamBufferFrames = 512;
// Each render is one span of the engine, long enough for every effect to
// process a block and the streaming voices to pass from a zone's head into
// their chunks when a note plays fast.
constexpr int renderFrames = 128;

// Where the settings block starts: after the magic, the version, the sample flag
// and two texts that end with a zero byte. 0 when the input ends before it.
size_t settingsOffset(const std::vector<uint8_t>& bytes)
{
    size_t at = 4 + 4 + 1;
    for (int text = 0; text < 2; ++text)
    {
        const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), bytes.end(),
                                   uint8_t { 0 });
        if (end == bytes.end())
            return 0;
        at = static_cast<size_t>(end - bytes.begin()) + 1;
    }
    return at + sizeof(TInstrumentSettings) <= bytes.size() ? at : 0;
}

void cutDown(std::vector<uint8_t>& bytes, size_t field, int32_t low, int32_t high, int32_t most)
{
    int32_t v;
    std::memcpy(&v, bytes.data() + field, sizeof(v));
    if (v >= low && v <= high)
    {
        v = std::min(v, most);
        std::memcpy(bytes.data() + field, &v, sizeof(v));
    }
}

struct Shared
{
    ScratchFile file { ".tse" };
    TInstrument instrument;
    std::vector<uint8_t> bytes;
    std::vector<float> left = std::vector<float>(renderFrames), right = std::vector<float>(renderFrames);

    TInstrumentSettings fresh {};
    std::string freshName, freshVendor, freshLayout;

    Shared()
    {
        // A failed load goes back to the holding mode it found: a small one.
        instrument.settings.voiceCount = instrument.settings.storedVoiceCount = fuzzVoices;
        instrument.settings.streamBufferFrames = instrument.settings.storedStreamBufferFrames = fuzzStreamBufferFrames;
        instrument.rebuildVoices();
        std::memcpy(&fresh, &instrument.settings, sizeof(fresh));
        freshName = instrument.name;
        freshVendor = instrument.vendor;
        freshLayout = instrument.layoutXml;
    }

    // Every input meets the same small, empty instrument: a finding replays from
    // its input alone, and an input frees what it allocated, so libFuzzer's leak
    // check (which reruns every input whose allocations outnumber its frees) runs
    // only where something really stayed behind, not after every input that
    // loaded more zones than the one before it.
    void startAfresh()
    {
        auto& s = instrument.settings;
        instrument.clear();
        const bool sameHolding = s.voiceCount == fresh.voiceCount && s.streamBufferFrames == fresh.streamBufferFrames &&
                                 s.streamFromDisk == fresh.streamFromDisk && s.sample16Bit == fresh.sample16Bit;
        std::memcpy(&s, &fresh, sizeof(fresh));
        if (! sameHolding)
            instrument.rebuildVoices();
        instrument.updateSettings();
        instrument.resetControllers();
        for (auto [text, freshText] :
             { std::pair { &instrument.name, &freshName }, std::pair { &instrument.vendor, &freshVendor },
               std::pair { &instrument.layoutXml, &freshLayout } })
        {
            *text = *freshText;
            text->shrink_to_fit();
        }
    }
};

Shared& shared()
{
    static Shared s;   // one for the whole run: construction is not what is tested
    return s;
}

void expectFinite(const Shared& s)
{
    for (size_t i = 0; i < s.left.size(); ++i)
        if (! std::isfinite(s.left[i]) || ! std::isfinite(s.right[i]))
            __builtin_trap();
    const auto& inst = s.instrument;
    if (! std::isfinite(inst.getLevelTarget()) || ! std::isfinite(inst.getPanLeft()) ||
        ! std::isfinite(inst.getPanRight()))
        __builtin_trap();
    for (const auto& g : inst.groups)
        for (const auto& z : g->zones)
            for (const float v :
                 { z->gain, z->panLeft, z->panRight, z->attackCoef, z->decayCoef, z->releaseCoef, z->sustainGain })
                if (! std::isfinite(v))
                    __builtin_trap();
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& s = shared();
    s.bytes.assign(data, data + size);
    if (const size_t at = settingsOffset(s.bytes); at != 0)
    {
        // Within the reader's limits (1024 voices, 2^20 frames) only.
        cutDown(s.bytes, at + offsetof(TInstrumentSettings, storedVoiceCount), 0, 1024, fuzzVoices);
        cutDown(s.bytes, at + offsetof(TInstrumentSettings, storedStreamBufferFrames), 1, 1 << 20,
                fuzzStreamBufferFrames);
    }
    s.file.write(s.bytes.data(), s.bytes.size());

    auto& inst = s.instrument;
    if (inst.loadFromFile(s.file.pathName()))
    {
        float* channels[2] = { s.left.data(), s.right.data() };
        inst.queueMidiEvent(0x90, 0, 60, 100, 0);
        inst.queueMidiEvent(0x90, 0, 72, 40, 10);
        inst.render(channels, 2, renderFrames);
        expectFinite(s);
        inst.queueMidiEvent(0x80, 0, 60, 0, 0);
        inst.render(channels, 2, renderFrames);
        expectFinite(s);
    }
    std::string text;
    TInstrument::readHeader(s.file.pathName(), true, text);
    s.startAfresh();
    return 0;
}
