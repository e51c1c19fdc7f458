// Our engine and FluidSynth side by side on the same material: eight looped
// mono 16-bit samples at 44.1 kHz (bench/compare/make_samples.py writes them
// with a SoundFont that maps them alike), held notes spread over every sample,
// FluidSynth with reverb and chorus off on one core. Read the results as
// ratios within one run; bench/compare.sh runs everything and prints them.
//
//   bench_compare [benchmark options]          needs TSP_COMPARE_DIR
//   bench_compare --peak-memory=ours|fluid     peak resident memory of 256
//                                              held notes (ours streaming)
#include "engine/TDSVoice.h"
#include "engine/TVoice.h"
#include "instrument/StoredWord.h"
#include "engine/TInstrument.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 44100.0;

std::string folder()
{
    const char* dir = std::getenv("TSP_COMPARE_DIR");
    return dir != nullptr ? dir : "";
}

// Voice v plays a key and a MIDI channel of its own (FluidSynth ends a note
// that starts again on its key and channel).
int keyOf(int v)
{
    return 36 + (v / 16) % 64;
}
int channelOf(int v)
{
    return v % 16;
}

struct Ours
{
    TInstrument instrument;
    std::vector<std::vector<float>> storage { 2, std::vector<float>(blockSize) };
    float* channels[2] = { storage[0].data(), storage[1].data() };

    Ours(bool stream, int interpolation, int voices, int bufferFrames = 44100)
    {
        auto& s = instrument.settings;
        relaxedStore(s.streamBufferFrames, bufferFrames);
        relaxedStore(s.streamFromDisk, stream ? 1 : 0);
        relaxedStore(s.sample16Bit, 1);
        relaxedStore(s.voiceCount, voices);
        relaxedStore(s.interpolation, interpolation);
        instrument.rebuildVoices();
        // As an offline render: a streaming voice waits for a fill the worker has
        // not finished rather than play silence (a benchmark runs many times
        // faster than real time). The waits are not counted: the times are the
        // rendering thread's CPU time.
        instrument.setRenderingOffline(true);
        instrument.setSampleRate(static_cast<float>(sampleRate));
        instrument.applyPendingUpdates();

        std::ifstream layout(folder() + "/layout.txt");
        std::string name;
        int low = 0, high = 0, root = 0;
        while (layout >> name >> low >> high >> root)
        {
            auto z = std::make_unique<TZone>();
            z->configure(s);
            z->openSound(folder() + "/" + name, nullptr, 0, static_cast<float>(sampleRate));
            z->keyLow = low;
            z->keyHigh = high;
            z->velocityLow = 0;
            z->velocityHigh = 127;
            z->rootKey = root;
            z->clampPositions();
            instrument.groups.front()->addZone(std::move(z), static_cast<float>(sampleRate));
        }
    }

    void noteOn(int v) { instrument.queueMidiEvent(0x90, channelOf(v), keyOf(v), 100, 0); }
    void noteOn(int channel, int key) { instrument.queueMidiEvent(0x90, channel, key, 100, 0); }
    void noteOff(int channel, int key) { instrument.queueMidiEvent(0x80, channel, key, 0, 0); }
    void render() { instrument.render(channels, 2, blockSize); }
    int sounding() const
    {
        int n = 0;
        for (const auto& v : instrument.voicePool())
            n += v->isActive() ? 1 : 0;
        return n;
    }
    // Every streaming voice has the two buffers a note's start asks for.
    bool started() const
    {
        for (const auto& v : instrument.voicePool())
            if (const auto* s = dynamic_cast<const TDSVoice*>(v.get()); s != nullptr && s->isActive())
                if (s->deliveredChunks() < 2)
                    return false;
        return true;
    }
};

struct Fluid
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = nullptr;
    std::vector<float> left = std::vector<float>(blockSize), right = std::vector<float>(blockSize);

    Fluid(int interpolation, int voices)
    {
        fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
        fluid_settings_setint(settings, "synth.polyphony", std::max(16, voices));
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        synth = new_fluid_synth(settings);
        const int font = fluid_synth_sfload(synth, (folder() + "/tones.sf2").c_str(), 1);
        // Channel 10 too plays the preset, not a drum kit.
        for (int channel = 0; channel < 16; ++channel)
            fluid_synth_program_select(synth, channel, font, 0, 0);
        fluid_synth_set_interp_method(synth, -1, interpolation == 0 ? FLUID_INTERP_LINEAR : FLUID_INTERP_4THORDER);
    }
    ~Fluid()
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    Fluid(const Fluid&) = delete;
    Fluid& operator=(const Fluid&) = delete;

    void noteOn(int v) { fluid_synth_noteon(synth, channelOf(v), keyOf(v), 100); }
    void noteOn(int channel, int key) { fluid_synth_noteon(synth, channel, key, 100); }
    void noteOff(int channel, int key) { fluid_synth_noteoff(synth, channel, key); }
    void render() { fluid_synth_write_float(synth, blockSize, left.data(), 0, 1, right.data(), 0, 1); }
    int sounding() const { return fluid_synth_get_active_voice_count(synth); }
    bool started() const { return true; }
};

bool haveMaterial(benchmark::State& state)
{
    if (juce::File(folder() + "/tones.sf2").existsAsFile())
        return true;
    state.SkipWithError("TSP_COMPARE_DIR does not hold the samples (run bench/compare.sh)");
    return false;
}

// Nanoseconds per voice-sample: the inverse of items per second. Arguments:
// interpolator (0 linear, 2 the default, 3 ours' sinc, which FluidSynth's 4-point
// is measured against), voices, and for ours memory or streaming.
template <typename Player>
void heldNotes(benchmark::State& state, Player& player, int voices)
{
    for (int v = 0; v < voices; ++v)
        player.noteOn(v);
    // Held notes, measured once they have started: streaming voices have the
    // first fills their start asks for (256 of them read 45 MB into buffers
    // touched for the first time, which the first blocks waited for). Five
    // seconds at most, so that a worker that never fills still ends the run.
    for (int b = 0; b < 20 || (! player.started() && b < 5000); ++b)
    {
        player.render();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto _ : state)
    {
        player.render();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize * voices);
    state.counters["sounding"] = player.sounding();
}

void BM_OursHeld(benchmark::State& state)
{
    if (! haveMaterial(state))
        return;
    const int voices = static_cast<int>(state.range(1));
    Ours ours(state.range(2) != 0, static_cast<int>(state.range(0)), voices);
    const uint64_t waitsBefore = ours.instrument.fillWaitCount();
    heldNotes(state, ours, voices);
    state.counters["late_fills"] = static_cast<double>(ours.instrument.lateFillCount());
    // Blocks in which a streaming voice found its next buffer not yet filled and
    // waited for the worker (an offline render's wait: the yields before it
    // sleeps count as this thread's time).
    state.counters["waits_per_block"] = benchmark::Counter(
        static_cast<double>(ours.instrument.fillWaitCount() - waitsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OursHeld)
    ->ArgsProduct({ { 0, 2, 3 }, { 16, 256 }, { 0, 1 } })
    ->ArgNames({ "interp", "voices", "stream" })
    ->Unit(benchmark::kMicrosecond);

void BM_FluidHeld(benchmark::State& state)
{
    if (! haveMaterial(state))
        return;
    const int voices = static_cast<int>(state.range(1));
    Fluid fluid(static_cast<int>(state.range(0)), voices);
    heldNotes(state, fluid, voices);
}
BENCHMARK(BM_FluidHeld)
    ->ArgsProduct({ { 0, 2 }, { 16, 256 } })
    ->ArgNames({ "interp", "voices" })
    ->Unit(benchmark::kMicrosecond);

// Nothing sounding in a 256-voice instrument: items are rendered samples.
template <typename Player>
void idle(benchmark::State& state, Player& player)
{
    for (auto _ : state)
    {
        player.render();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_OursIdle(benchmark::State& state)
{
    if (! haveMaterial(state))
        return;
    Ours ours(true, 2, 256);
    idle(state, ours);
}
BENCHMARK(BM_OursIdle)->Unit(benchmark::kMicrosecond);

void BM_FluidIdle(benchmark::State& state)
{
    if (! haveMaterial(state))
        return;
    Fluid fluid(2, 256);
    idle(state, fluid);
}
BENCHMARK(BM_FluidIdle)->Unit(benchmark::kMicrosecond);

// A 60-second song: a four-note chord every quarter second, each note held for
// a second and a half, walking over every sample. Items are rendered samples.
template <typename Player>
void song(benchmark::State& state, Player& player)
{
    constexpr int seconds = 60;
    constexpr int blocksPerChord = static_cast<int>(sampleRate / 4 / blockSize);   // about a quarter second
    constexpr int totalBlocks = static_cast<int>(seconds * sampleRate / blockSize);
    for (auto _ : state)
    {
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (b % blocksPerChord == 0)
            {
                const int chord = b / blocksPerChord;
                for (int n = 0; n < 4; ++n)
                    player.noteOn(chord % 16, 36 + (chord * 5 + n * 4) % 64);
                if (chord >= 6)
                {
                    const int old = chord - 6;
                    for (int n = 0; n < 4; ++n)
                        player.noteOff(old % 16, 36 + (old * 5 + n * 4) % 64);
                }
            }
            player.render();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * totalBlocks * blockSize);
}

void BM_OursSong(benchmark::State& state)
{
    if (! haveMaterial(state))
        return;
    Ours ours(state.range(0) != 0, 2, 64);
    song(state, ours);
}
BENCHMARK(BM_OursSong)->Arg(0)->Arg(1)->ArgName("stream")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FluidSong(benchmark::State& state)
{
    if (! haveMaterial(state))
        return;
    Fluid fluid(2, 64);
    song(state, fluid);
}
BENCHMARK(BM_FluidSong)->Unit(benchmark::kMillisecond)->Iterations(2);

long residentKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

// Peak resident memory, above what the process held before, of 256 held notes
// played for two seconds.
template <typename Player>
int peakMemory(Player& player, long before)
{
    for (int v = 0; v < 256; ++v)
        player.noteOn(v);
    for (int b = 0; b < static_cast<int>(2 * sampleRate / blockSize); ++b)
    {
        player.render();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::printf("peak_mb=%.1f sounding=%d\n", static_cast<double>(residentKb("VmHWM:") - before) / 1024.0,
                player.sounding());
    return 0;
}
}   // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--peak-memory=", 0) == 0)
        {
            // Our stream buffer size in frames may follow: --peak-memory=ours:8192.
            const auto colon = arg.find(':');
            const int frames = colon == std::string::npos ? 44100 : std::atoi(arg.c_str() + colon + 1);
            const long before = residentKb("VmRSS:");
            if (arg.rfind("--peak-memory=fluid", 0) == 0)
            {
                Fluid fluid(2, 256);
                return peakMemory(fluid, before);
            }
            Ours ours(true, 2, 256, frames);
            return peakMemory(ours, before);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
