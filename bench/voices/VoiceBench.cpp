// Voice costs, compared within one run: nanoseconds per voice-sample for each
// interpolator, held in memory and streamed, from 1 to 256 voices; the
// streaming worker's fill throughput from the page cache; and how long a
// streaming voice's start takes while the worker fills that voice's buffers,
// against a voice held in memory.
#include "engine/TVoice.h"
#include "instrument/StreamFill.h"
#include "instrument/StoredWord.h"
#include "engine/TInstrument.h"
#include "instrument/TSoundFile.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
// A looping 16-bit sample of 3 seconds at 44.1 kHz, mono or stereo, written
// once per run.
juce::File writeSample(int channels)
{
    const auto f = juce::File::createTempFile(".wav");
    constexpr int frames = 44100 * 3;
    juce::MemoryOutputStream data;
    for (int n = 0; n < frames; ++n)
    {
        const auto v = static_cast<short>(20000.0 * std::sin(2.0 * std::numbers::pi * n / 321.7));
        data.writeShort(v);
        if (channels == 2)
            data.writeShort(static_cast<short>(v / 2));
    }
    juce::FileOutputStream out(f);
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(36 + data.getDataSize()));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort(static_cast<short>(channels));
    out.writeInt(44100);
    out.writeInt(44100 * 2 * channels);
    out.writeShort(static_cast<short>(2 * channels));
    out.writeShort(16);
    out.write("data", 4);
    out.writeInt(static_cast<int>(data.getDataSize()));
    out.write(data.getData(), data.getDataSize());
    return f;
}

const juce::File& sampleFile(int channels = 2)
{
    static const juce::File mono = writeSample(1);
    static const juce::File stereo = writeSample(2);
    return channels == 1 ? mono : stereo;
}

struct Rig
{
    TInstrument instrument;
    TZone* zone = nullptr;
    std::vector<std::vector<float>> storage;
    std::vector<float*> channels;

    Rig(bool stream, int interpolation, int voices, int channelCount = 2)
    {
        relaxedStore(instrument.settings.streamFromDisk, stream ? 1 : 0);
        relaxedStore(instrument.settings.sample16Bit, 1);
        relaxedStore(instrument.settings.voiceCount, voices);
        relaxedStore(instrument.settings.interpolation, interpolation);
        instrument.rebuildVoices();
        // Streaming voices wait for late fills as in an offline render: the
        // benchmark runs far faster than real time. Waiting costs this thread
        // no CPU time to speak of.
        instrument.setRenderingOffline(true);
        instrument.setSampleRate(44100.0f);
        instrument.applyPendingUpdates();

        auto z = std::make_unique<TZone>();
        z->configure(instrument.settings);
        z->openSound(sampleFile(channelCount).getFullPathName().toStdString(), nullptr, 0, 44100.0f);
        z->keyLow = 0;
        z->keyHigh = z->velocityHigh = 127;
        z->rootKey = 60;
        z->playMode = 2;
        z->loopStartFrame = 1000;
        z->loopEndFrame = 44100 * 3 - 1000;
        z->clampPositions();
        zone = z.get();
        instrument.groups.front()->addZone(std::move(z), 44100.0f);

        storage.assign(32, std::vector<float>(512));
        for (auto& c : storage)
            channels.push_back(c.data());
        // Detuned keys: every voice reads at a fractional position.
        for (int v = 0; v < voices; ++v)
            instrument.voicePool()[static_cast<size_t>(v)]->start(zone, 55 + v % 11, 100, 0);
    }
};

void BM_Voices(benchmark::State& state)
{
    const int channelCount = static_cast<int>(state.range(0));
    const bool stream = state.range(1) != 0;
    const int interpolation = static_cast<int>(state.range(2));
    const int voices = static_cast<int>(state.range(3));
    Rig rig(stream, interpolation, voices, channelCount);
    for (auto _ : state)
    {
        rig.instrument.render(rig.channels.data(), 32, 512);
        benchmark::DoNotOptimize(rig.storage[0][0]);
    }
    // items/s inverted is the time per voice-sample.
    state.SetItemsProcessed(state.iterations() * 512 * voices);
    state.counters["late_fills"] = static_cast<double>(rig.instrument.lateFillCount());
    state.SetLabel(std::string(channelCount == 1 ? "mono/" : "stereo/") + (stream ? "stream" : "memory") + "/" +
                   (interpolation == 0   ? "linear"
                    : interpolation == 1 ? "cubic"
                    : interpolation == 2 ? "optimal2x"
                                         : "sinc"));
}
// Streaming stops at 256 voices: 1024 voices with one-second stereo float
// buffers would hold 700 MB.
BENCHMARK(BM_Voices)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int channels : { 1, 2 })
            for (int stream : { 0, 1 })
                for (int interpolation : { 0, 1, 2, 3 })
                    for (int voices : { 1, 16, 256, 1024 })
                        if (! (stream != 0 && voices > 256))
                            b->Args({ channels, stream, interpolation, voices });
    })
    ->ArgNames({ "channels", "stream", "interp", "voices" })
    ->Unit(benchmark::kMicrosecond);

// An instrument with nothing sounding: the cost of a block of 512 samples with
// a pool of silent voices, held in memory or streamed.
void BM_Idle(benchmark::State& state)
{
    const bool stream = state.range(0) != 0;
    const int voices = static_cast<int>(state.range(1));
    Rig rig(stream, 2, voices);
    for (const auto& v : rig.instrument.voicePool())
        v->stop();
    for (auto _ : state)
    {
        rig.instrument.render(rig.channels.data(), 32, 512);
        benchmark::DoNotOptimize(rig.storage[0][0]);
    }
    // items/s inverted is the time per rendered sample.
    state.SetItemsProcessed(state.iterations() * 512);
    state.SetLabel(stream ? "stream" : "memory");
}
BENCHMARK(BM_Idle)
    ->ArgsProduct({ { 0, 1 }, { 256, 1024 } })
    ->ArgNames({ "stream", "voices" })
    ->Unit(benchmark::kMicrosecond);

void BM_FillFromPageCache(benchmark::State& state)
{
    TInstrumentSettings settings;
    settings.setConstructionDefaults();
    settings.streamFromDisk = 0;
    settings.sample16Bit = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int>(state.range(1));
    settings.streamBufferFrames = frames;
    TZone zone;
    zone.configure(settings);
    zone.openSound(sampleFile().getFullPathName().toStdString(), nullptr, 0, 44100.0f);
    std::vector<int16_t> b16(static_cast<size_t>(frames) * 2);
    std::vector<float> bf(static_cast<size_t>(frames) * 2);
    uint64_t position = 0;
    for (auto _ : state)
    {
        position = settings.sample16Bit ? fillStreamBuffer(zone, position, b16.data())
                                        : fillStreamBuffer(zone, position, bf.data());
        if (position + static_cast<uint64_t>(frames) >= zone.soundLength())
            position = 0;
    }
    // Bytes of file data read.
    state.SetBytesProcessed(state.iterations() * frames * 4);
    state.SetLabel(settings.sample16Bit ? "int16" : "float");
}
// Arguments: 16-bit or float, and the buffer's frames (a new instrument's, and
// what tsp pack writes): a fill's fixed cost shows in the short one.
BENCHMARK(BM_FillFromPageCache)
    ->ArgsProduct({ { 1, 0 }, { 44100, 8192 } })
    ->ArgNames({ "int16", "frames" })
    ->Unit(benchmark::kMicrosecond);

// A note-on restarts a voice just as the worker has begun to read the buffers
// the voice's previous start asked for: the time of that start (the audio
// thread's side), on average and at worst. Arguments: streamed or held in
// memory, and the stream buffer size in frames.
std::atomic<int> fillsBegun { 0 };

void countFillBegun() noexcept
{
    fillsBegun.fetch_add(1, std::memory_order_release);
}

void BM_StartWhileFilling(benchmark::State& state)
{
    const bool stream = state.range(0) != 0;
    const auto frames = static_cast<int>(state.range(1));
    TInstrument instrument;
    relaxedStore(instrument.settings.streamFromDisk, stream ? 1 : 0);
    relaxedStore(instrument.settings.sample16Bit, 1);
    relaxedStore(instrument.settings.streamBufferFrames, frames);
    relaxedStore(instrument.settings.voiceCount, 1);
    instrument.rebuildVoices();
    instrument.applyPendingUpdates();

    auto z = std::make_unique<TZone>();
    z->configure(instrument.settings);
    z->openSound(sampleFile().getFullPathName().toStdString(), nullptr, 0, 44100.0f);
    z->keyLow = 0;
    z->keyHigh = z->velocityHigh = 127;
    z->rootKey = 60;
    z->playMode = 2;
    z->loopStartFrame = 1000;
    z->loopEndFrame = 44100 * 3 - 1000;
    z->clampPositions();
    TZone* zone = z.get();
    instrument.groups.front()->addZone(std::move(z), 44100.0f);

    TVoice& voice = *instrument.voicePool().front();
    setStreamFillObserver(&countFillBegun);
    double worst = 0.0;
    for (auto _ : state)
    {
        voice.stop();
        voice.start(zone, 60, 100, 0);
        const int before = fillsBegun.load(std::memory_order_acquire);
        // Until the worker is inside a read for this voice (a voice in memory has none).
        for (int spin = 0; stream && fillsBegun.load(std::memory_order_acquire) == before && spin < 10000000; ++spin)
        {
        }
        const auto t0 = std::chrono::steady_clock::now();
        voice.stop();
        voice.start(zone, 62, 100, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
    }
    setStreamFillObserver(nullptr);
    voice.stop();
    state.counters["worst_us"] = worst * 1.0e6;
    state.SetLabel(stream ? "stream" : "memory");
}
BENCHMARK(BM_StartWhileFilling)
    ->Args({ 0, 44100 })
    ->Args({ 1, 4096 })
    ->Args({ 1, 44100 })
    ->Args({ 1, 441000 })
    ->ArgNames({ "stream", "frames" })
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
}   // namespace

BENCHMARK_MAIN();
