// Instruments with real zones made from WAV files written by the test.
#pragma once

#include "engine/TDSVoice.h"
#include "instrument/StoredWord.h"
#include "engine/TInstrument.h"
#include "support/WavBuilder.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

// A sine of the given period in frames, 16-bit, one or two channels (the right
// channel at half the amplitude of the left).
inline juce::File writeSineWav(const juce::File& file, int frames, int channels, int rate, double period,
                               int rootNote = -1, std::pair<uint32_t, uint32_t> loop = { 0, 0 })
{
    std::vector<int16_t> samples;
    for (int n = 0; n < frames; ++n)
    {
        const double v = std::sin(2.0 * std::numbers::pi * n / period);
        samples.push_back(static_cast<int16_t>(std::lround(v * 30000.0)));
        if (channels == 2)
            samples.push_back(static_cast<int16_t>(std::lround(v * 15000.0)));
    }
    WavBuilder b;
    b.fmt(channels, rate, 16);
    if (rootNote >= 0)
        b.smpl(rootNote, loop.second > 0 ? std::vector<std::pair<uint32_t, uint32_t>> { loop }
                                         : std::vector<std::pair<uint32_t, uint32_t>> {});
    b.data(WavBuilder::pcm16(samples));
    return b.write(file);
}

// A sine of the given period in frames as 24-bit samples, one or two channels
// (the right at half the amplitude of the left), for measures finer than 16
// bits allow. Each frame is computed from its place in the period, so a whole
// period repeats exactly and a loop of whole periods joins without a seam.
inline juce::File writeFineSineWav(const juce::File& file, int frames, int channels, int rate, double period)
{
    WavBuilder::Bytes pcm;
    const auto put24 = [&pcm](double v) {
        const auto s = static_cast<int32_t>(std::lround(v * 8000000.0));
        for (int b = 0; b < 3; ++b)
            pcm.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> (8 * b)));
    };
    for (int n = 0; n < frames; ++n)
    {
        const double v = std::sin(2.0 * std::numbers::pi * std::fmod(static_cast<double>(n), period) / period);
        put24(v);
        if (channels == 2)
            put24(v * 0.5);
    }
    WavBuilder b;
    b.fmt(channels, rate, 24);
    b.data(pcm);
    return b.write(file);
}

// Sets how an instrument holds its samples and rebuilds its voice pool.
// The streaming worker reads these words while it runs.
inline void holdSamples(TInstrument& instrument, bool stream, bool int16, int bufferFrames, int voices = 4)
{
    relaxedStore(instrument.settings.streamFromDisk, stream ? 1 : 0);
    relaxedStore(instrument.settings.sample16Bit, int16 ? 1 : 0);
    relaxedStore(instrument.settings.streamBufferFrames, bufferFrames);
    relaxedStore(instrument.settings.voiceCount, voices);
    instrument.rebuildVoices();
}

// Waits (a bounded time) until the worker has served every fill the streaming
// voices asked for, so that the next block finds its buffers filled.
inline bool waitForFills(const TInstrument& instrument)
{
    for (int wait = 0; wait < 2000; ++wait)
    {
        bool pending = false;
        for (const auto& v : instrument.voicePool())
            if (auto* s = dynamic_cast<const TDSVoice*>(v.get()))
                pending |= s->hasFillRequest();
        if (! pending)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Opens a zone on the file, lets `edit` change its stored fields, clamps its
// positions and adds it to the instrument's first group.
inline TZone* addZone(TInstrument& instrument, const juce::File& wav, const std::function<void(TZone&)>& edit = {})
{
    auto zone = std::make_unique<TZone>();
    zone->configure(instrument.settings);
    if (! zone->openSound(wav.getFullPathName().toStdString(), nullptr, 0, instrument.currentSampleRate()))
        return nullptr;
    zone->keyLow = 0;
    zone->keyHigh = 127;
    zone->velocityLow = 0;
    zone->velocityHigh = 127;
    if (edit)
        edit(*zone);
    zone->clampPositions();
    TZone* z = zone.get();
    instrument.groups.front()->addZone(std::move(zone), instrument.currentSampleRate());
    return z;
}
