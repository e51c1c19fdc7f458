// An instrument with its own output buffers, for engine tests.
#pragma once

#include "engine/TVoice.h"
#include "engine/TInstrument.h"

#include <vector>

class RenderHarness
{
public:
    explicit RenderHarness(int numChannels = 32, int maxSamples = 4096)
        : storage(static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(maxSamples)))
    {
        for (auto& c : storage)
            pointers.push_back(c.data());
    }

    void render(int numSamples) { instrument.render(pointers.data(), numChannels(), numSamples); }

    void cc(int number, int value, int offset = 0) { instrument.queueMidiEvent(0xB0, 0, number, value, offset); }

    float sample(int channel, int index) const
    {
        return storage[static_cast<size_t>(channel)][static_cast<size_t>(index)];
    }
    float* const* channels() { return pointers.data(); }
    int numChannels() const { return static_cast<int>(storage.size()); }

    TInstrument instrument;

private:
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
};
