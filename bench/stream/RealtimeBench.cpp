// Streaming as a sound card plays it. A block of 256 frames is rendered every
// 5.8 ms against the wall clock (the player sleeps to the next deadline, as a
// driver's callback waits for the card), streamed notes start 64 at a time in
// bursts every half second and are held until as many voices sound as the case
// asks for, and every sample file's pages leave the page cache before the run,
// so the worker reads from the disk. Each case counts the late fills (a voice
// that reached a buffer the worker had not filled), the blocks that missed
// their deadline, the render times of a block and the longest a fill waited
// from the voice's request to its delivery. At the end it prints, for
// each stream buffer size, the most voices that played with no late fill and
// no missed deadline, and the most with no late fill.
//
//   build/bench/bench_realtime                       every buffer size and voice count
//   build/bench/bench_realtime --benchmark_filter=frames:8192/
//
// The instrument has 2,048 zones (128 keys in 16 velocity layers), each on a
// sound file of its own (mono, 16-bit, 6 s, looped after its first second), so
// the notes of a run read data no other note has read. The render thread runs
// at real-time priority when the system allows it, as hosts run their audio
// threads; the worker runs as the engine makes it. The machine's load average
// is reported with every case: other work on the machine competes with both.
#include "engine/TVoice.h"
#include "instrument/StoredWord.h"
#include "engine/TInstrument.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 256;
constexpr int burstNotes = 64;
constexpr int keys = 128;
constexpr int layers = 16;
constexpr int zoneCount = keys * layers;
constexpr int sampleFrames = 6 * 44100;
constexpr int loopStart = 44100;
constexpr double burstSeconds = 0.5;
// Played after the last voice joined, so that every voice refills its buffers
// more than once (one-second buffers: six refills each).
constexpr double steadySeconds = 6.0;

using Clock = std::chrono::steady_clock;

std::string folder()
{
    static const std::string path = [] {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tspwin-realtime-bench");
        f.createDirectory();
        return f.getFullPathName().toStdString();
    }();
    return path;
}

std::string samplePath(int zone)
{
    char name[32];
    std::snprintf(name, sizeof(name), "/z%04d.wav", zone);
    return folder() + name;
}

// Noise, different in every file, written once and kept for later runs.
bool writeSamples()
{
    constexpr int64_t dataBytes = int64_t { sampleFrames } * 2;
    std::vector<int16_t> frames(sampleFrames);
    for (int z = 0; z < zoneCount; ++z)
    {
        const std::string path = samplePath(z);
        struct stat st
        {
        };
        if (stat(path.c_str(), &st) == 0 && st.st_size == 44 + dataBytes)
            continue;
        uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(z + 1);
        for (auto& v : frames)
        {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) / 4 - 8192);
        }
        juce::MemoryOutputStream out;
        out.write("RIFF", 4);
        out.writeInt(static_cast<int>(36 + dataBytes));
        out.write("WAVEfmt ", 8);
        out.writeInt(16);
        out.writeShort(1);
        out.writeShort(1);
        out.writeInt(44100);
        out.writeInt(44100 * 2);
        out.writeShort(2);
        out.writeShort(16);
        out.write("data", 4);
        out.writeInt(static_cast<int>(dataBytes));
        out.write(frames.data(), static_cast<size_t>(dataBytes));
        const auto temporary = path + ".part";
        if (! juce::File(temporary).replaceWithData(out.getData(), out.getDataSize()) ||
            std::rename(temporary.c_str(), path.c_str()) != 0)
            return false;
    }
    return true;
}

// Writes back and drops every sample file's cached pages; returns the share of
// their pages still resident afterwards (mincore), which should be about none.
double evictSamples()
{
    size_t pages = 0, resident = 0;
    const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int z = 0; z < zoneCount; ++z)
    {
        const int fd = open(samplePath(z).c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        struct stat st
        {
        };
        fstat(fd, &st);
        const auto size = static_cast<size_t>(st.st_size);
        if (void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED)
        {
            std::vector<unsigned char> in((size + pageSize - 1) / pageSize);
            if (mincore(map, size, in.data()) == 0)
            {
                pages += in.size();
                for (auto c : in)
                    resident += c & 1u;
            }
            munmap(map, size);
        }
        close(fd);
    }
    return pages == 0 ? 1.0 : static_cast<double>(resident) / static_cast<double>(pages);
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0.0;
    in >> load;
    return load;
}

// The instrument of one buffer size, kept while the cases of that size run.
struct Rig
{
    TInstrument instrument;
    int frames = 0;
    std::string error;

    explicit Rig(int bufferFrames) : frames(bufferFrames)
    {
        auto& s = instrument.settings;
        relaxedStore(s.streamBufferFrames, bufferFrames);
        relaxedStore(s.streamFromDisk, 1);
        relaxedStore(s.sample16Bit, 1);
        relaxedStore(s.voiceCount, burstNotes);
        instrument.rebuildVoices();
        instrument.setSampleRate(static_cast<float>(sampleRate));
        instrument.applyPendingUpdates();
        const auto rate = static_cast<float>(sampleRate);
        for (int z = 0; z < zoneCount && error.empty(); ++z)
        {
            auto zone = std::make_unique<TZone>();
            zone->configure(s);
            if (! zone->openSound(samplePath(z), nullptr, 0, rate, TZone::HeadFill::byClampPositions))
            {
                error = samplePath(z) + ": " + zone->soundRefusal();
                break;
            }
            const int key = z % keys, layer = z / keys;
            zone->keyLow = zone->keyHigh = zone->rootKey = key;
            zone->velocityLow = layer * (128 / layers);
            zone->velocityHigh = zone->velocityLow + 128 / layers - 1;
            // Detuned up to a semitone: voices read at fractional positions and
            // a little faster than the file's rate.
            zone->fineTuneCents = static_cast<float>((z * 37) % 100);
            zone->playMode = 2;
            zone->loopStartFrame = loopStart;
            zone->loopEndFrame = sampleFrames;
            zone->endFrame = sampleFrames - 1;
            zone->releaseMs = 30.0f;
            zone->clampPositions();
            instrument.groups.front()->addZone(std::move(zone), rate);
        }
    }

    void setVoices(int voices)
    {
        relaxedStore(instrument.settings.voiceCount, voices);
        instrument.rebuildVoices();
        instrument.applyPendingUpdates();
    }
};

std::unique_ptr<Rig> rig;

// Note n of the run: a zone of its own for the first 2,048 notes, and a key and
// MIDI channel no other sounding note has.
void noteEvent(TInstrument& instrument, int n, bool on)
{
    const int zone = n % zoneCount;
    const int key = zone % keys, layer = zone / keys;
    const int velocity = layer * (128 / layers) + 128 / layers / 2;
    const int channel = (n / keys) % 16;
    instrument.queueMidiEvent(on ? 0x90 : 0x80, channel, key, on ? velocity : 0, 0);
}

struct Outcome
{
    uint64_t lateFills = 0;
    int missedDeadlines = 0;
    // Render times of a block, wall clock: the 99.9th percentile shows what the
    // engine needs, the worst adds whatever held the thread back (on a virtual
    // machine the host may stop the whole processor for milliseconds, and the
    // thread's CPU clock counts that too).
    double blockMsP999 = 0.0;
    double worstBlockMs = 0.0;
    double worstWakeMs = 0.0;
    double worstFillMs = 0.0;   // from a voice's request to the worker's delivery
    double seconds = 0.0;
    int peakVoices = 0;
    bool realtimePriority = false;
};

double millisecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The player: renders block after block at the card's pace.
Outcome play(TInstrument& instrument, int voices)
{
    Outcome out;
    sched_param param {};
    param.sched_priority = 70;
    out.realtimePriority = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;

    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[2] = { left.data(), right.data() };
    const int holdBursts = std::max(1, voices / burstNotes);
    const int bursts = holdBursts + static_cast<int>(steadySeconds / burstSeconds);
    const int blocksPerBurst = static_cast<int>(burstSeconds * sampleRate / blockFrames);
    const int blocks = bursts * blocksPerBurst;
    const double periodMs = 1000.0 * blockFrames / sampleRate;
    std::vector<double> blockMs;
    blockMs.reserve(static_cast<size_t>(blocks));
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(periodMs));
    const uint64_t lateBefore = instrument.lateFillCount();
    instrument.resetFillLatency();

    const auto begin = Clock::now();
    auto due = begin;   // when the block starts: the card asks for it then
    for (int b = 0; b < blocks; ++b)
    {
        const auto blockStart = Clock::now();
        out.worstWakeMs = std::max(out.worstWakeMs, millisecondsBetween(due, blockStart));
        if (voices > 0 && b % blocksPerBurst == 0)
        {
            const int burst = b / blocksPerBurst;
            if (burst >= holdBursts)
                for (int i = 0; i < burstNotes; ++i)
                    noteEvent(instrument, (burst - holdBursts) * burstNotes + i, false);
            for (int i = 0; i < burstNotes; ++i)
                noteEvent(instrument, burst * burstNotes + i, true);
        }
        instrument.render(channels, 2, blockFrames);
        const auto done = Clock::now();
        blockMs.push_back(millisecondsBetween(blockStart, done));
        int sounding = 0;
        for (const auto& v : instrument.voicePool())
            sounding += v->isActive() ? 1 : 0;
        out.peakVoices = std::max(out.peakVoices, sounding);

        due += period;
        if (done > due)
        {
            ++out.missedDeadlines;
            // As a driver restarts after an underrun: the next period starts now,
            // so one long block counts once.
            due = done;
        }
        std::this_thread::sleep_until(due);
    }
    out.seconds = millisecondsBetween(begin, Clock::now()) / 1000.0;
    std::sort(blockMs.begin(), blockMs.end());
    out.worstBlockMs = blockMs.back();
    out.blockMsP999 = blockMs[blockMs.size() * 999 / 1000];
    out.lateFills = instrument.lateFillCount() - lateBefore;
    out.worstFillMs = instrument.worstFillLatencyMs();

    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    return out;
}

struct Result
{
    int frames = 0;
    int voices = 0;
    bool noLateFill = false;
    bool noMissedDeadline = false;
};
std::vector<Result> results;

// The ladder of voice counts stops at the first late fill. A missed deadline
// does not stop it: the machine's own stalls miss deadlines with no voice at
// all (the case of 0 voices shows how many).
bool failedBelow(int frames, int voices)
{
    return std::any_of(results.begin(), results.end(),
                       [&](const Result& r) { return r.frames == frames && r.voices < voices && ! r.noLateFill; });
}

void BM_RealTime(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    if (failedBelow(frames, voices))
    {
        state.SkipWithError("fewer voices already failed with these buffers");
        return;
    }
    if (! writeSamples())
    {
        state.SkipWithError(("cannot write the samples in " + folder()).c_str());
        return;
    }
    if (rig == nullptr || rig->frames != frames)
    {
        rig.reset();
        rig = std::make_unique<Rig>(frames);
    }
    if (! rig->error.empty())
    {
        state.SkipWithError(rig->error.c_str());
        return;
    }
    // Room for the notes of a burst while the ones they replace fade out.
    rig->setVoices(std::max(1, voices) + burstNotes);
    const double loadBefore = loadAverage();

    for (auto _ : state)
    {
        state.counters["resident_after_evict"] = evictSamples();
        const Outcome o = play(rig->instrument, voices);
        state.SetIterationTime(o.seconds);
        state.counters["late_fills"] = static_cast<double>(o.lateFills);
        state.counters["missed_deadlines"] = o.missedDeadlines;
        state.counters["block_ms_p999"] = o.blockMsP999;
        state.counters["worst_block_ms"] = o.worstBlockMs;
        state.counters["worst_wake_ms"] = o.worstWakeMs;
        state.counters["worst_fill_ms"] = o.worstFillMs;
        state.counters["peak_voices"] = o.peakVoices;
        state.counters["rt_priority"] = o.realtimePriority ? 1 : 0;
        results.push_back({ frames, voices, o.lateFills == 0, o.missedDeadlines == 0 });
    }
    // Release everything and let the voices end before the next case.
    rig->instrument.releaseAll(false, true);
    std::vector<float> scratch(blockFrames * 2);
    float* channels[2] = { scratch.data(), scratch.data() + blockFrames };
    for (int b = 0; b < 100; ++b)
        rig->instrument.render(channels, 2, blockFrames);
    state.counters["load"] = (loadBefore + loadAverage()) / 2.0;
}
// Buffer size by buffer size (the instrument is loaded once for each), the
// voice counts rising; 0 voices measures the machine's own missed deadlines.
BENCHMARK(BM_RealTime)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int frames : { 44100, 16384, 8192, 4096, 2048 })
            for (int voices : { 0, 64, 128, 256, 512, 1024, 1536, 2048 })
                b->Args({ frames, voices });
    })
    ->ArgNames({ "frames", "voices" })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
}   // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig.reset();

    // Per buffer size: the most voices with no late fill and no missed deadline,
    // and with no late fill whatever the deadlines.
    std::map<int, std::pair<int, int>> largest;
    for (const auto& r : results)
    {
        auto& best = largest[r.frames];
        if (r.voices == 0 || ! r.noLateFill || failedBelow(r.frames, r.voices))
            continue;
        best.second = std::max(best.second, r.voices);
        const bool missedBelow = std::any_of(results.begin(), results.end(), [&](const Result& o) {
            return o.frames == r.frames && o.voices > 0 && o.voices < r.voices && ! o.noMissedDeadline;
        });
        if (r.noMissedDeadline && ! missedBelow)
            best.first = std::max(best.first, r.voices);
    }
    std::printf("\nmost streaming voices (buffer frames: no late fill and no missed deadline / no late fill):\n");
    for (auto it = largest.rbegin(); it != largest.rend(); ++it)
        std::printf("  %6d: %d / %d\n", it->first, it->second.first, it->second.second);
    return 0;
}
