// Instrument load time against zone count. Each run writes an instrument file
// with N zones, then times loadFromFile. Loading must grow linearly with the zone
// count: compare the times of one run with each other (and the fitted BigO line),
// never with a fixed number.
//
// Two layouts of zones:
// - stack: every zone covers every key and velocity (round-robin or layered
//   instruments), the worst case for the zone map;
// - keyboard: zones spread over the 88 keys of a piano, in as many velocity
//   layers as the count needs, as a multi-sampled piano or a drum kit is laid out;
// and the layouts a hostile file would choose against the zone map:
// - banded: 128 one-key zones and 128 one-velocity zones cut the map into its
//   finest bands, and every further zone covers every key and velocity;
// - narrow: every zone one key and one velocity, spread over all cells.
// Besides the time, each run reports the map's size in bytes per zone
// ("mapBytesPerZone"), which must stay flat as the zones grow.
// The instrument streams its samples with the default holding mode (16-bit heads
// of 44,100 frames), as instrument files usually do. The zones share 64 WAV files
// of 2 s (stereo, 16-bit): what is timed is the reading of the zones and their
// head buffers, which does not depend on how many distinct files there are.
#include "engine/TInstrument.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace
{
constexpr int sampleFiles = 64;
constexpr int sampleFrames = 88200;

enum Layout
{
    stack = 0,
    keyboard = 1,
    banded = 2,
    narrow = 3
};

void putInt(juce::OutputStream& out, int32_t v)
{
    out.writeInt(v);
}

void putText(juce::OutputStream& out, const std::string& text)
{
    out.write(text.data(), text.size());
    out.writeByte(0);
}

juce::File writeSample(const juce::File& folder, int index, const juce::String& prefix = "s", int channels = 2)
{
    const auto file = folder.getChildFile(prefix + juce::String(index) + ".wav");
    if (file.existsAsFile())
        return file;
    juce::MemoryOutputStream out;
    const int bytes = sampleFrames * channels * 2;
    out.write("RIFF", 4);
    putInt(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    putInt(out, 16);
    out.writeShort(1);
    out.writeShort(static_cast<short>(channels));
    putInt(out, 44100);
    putInt(out, 44100 * channels * 2);
    out.writeShort(static_cast<short>(channels * 2));
    out.writeShort(16);
    out.write("data", 4);
    putInt(out, bytes);
    for (int n = 0; n < sampleFrames * channels; ++n)
        out.writeShort(static_cast<short>((n * 37 + index * 101) % 20000 - 10000));
    file.replaceWithData(out.getData(), out.getDataSize());
    return file;
}

// The instrument file, written field by field in the stored layout. Zone z
// plays the sample `sampleName(z)`, in stream buffers of `bufferFrames`.
juce::File writeInstrument(const juce::File& folder, int zones, Layout layout,
                           const std::function<std::string(int)>& sampleName, int bufferFrames, const juce::String& tag)
{
    const auto file = folder.getChildFile("load-" + juce::String(zones) + "-" + juce::String(layout) + tag + ".tse");
    if (file.existsAsFile())
        return file;

    juce::MemoryOutputStream out;
    out.write("TSE ", 4);
    putInt(out, 200);
    out.writeByte(0);
    putText(out, "Load");
    putText(out, "Bench");
    TInstrumentSettings settings;
    settings.setConstructionDefaults();
    settings.resetToDefaults();
    settings.streamBufferFrames = settings.storedStreamBufferFrames = bufferFrames;
    out.write(&settings, sizeof(settings));
    putText(out, "");
    putInt(out, 0);
    putText(out, std::string(TInstrument::defaultLayout()));
    putInt(out, 0);

    putInt(out, 1);
    putText(out, "Group");
    TGroup group("Group");
    group.active = 1;
    out.write(&group.block(), sizeof(TGroupBlock));
    putInt(out, zones);

    const int layers = (zones + 87) / 88;
    for (int z = 0; z < zones; ++z)
    {
        putText(out, sampleName(z));
        TZone zone;
        zone.rootKey = 60;
        zone.endFrame = sampleFrames - 1;
        zone.loopEndFrame = sampleFrames - 1;
        if (layout == stack || (layout == banded && z >= 256))
        {
            zone.keyHigh = 127;
            zone.velocityHigh = 127;
        }
        else if (layout == banded)
        {
            const bool oneKey = z < 128;
            zone.keyLow = oneKey ? z : 0;
            zone.keyHigh = oneKey ? z : 127;
            zone.velocityLow = oneKey ? 0 : z - 128;
            zone.velocityHigh = oneKey ? 127 : z - 128;
        }
        else if (layout == narrow)
        {
            zone.keyLow = zone.keyHigh = z % 128;
            zone.velocityLow = zone.velocityHigh = (z / 128 * 37) % 128;
        }
        else
        {
            const int key = 21 + z % 88, layer = z / 88;
            zone.keyLow = zone.keyHigh = key;
            zone.velocityLow = 1 + layer * 127 / layers;
            zone.velocityHigh = (layer + 1) * 127 / layers;
        }
        out.write(&zone.block(), sizeof(TZoneBlock));
    }
    file.replaceWithData(out.getData(), out.getDataSize());
    return file;
}

const juce::File& benchFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tspwin-load-bench");
        f.createDirectory();
        for (int i = 0; i < sampleFiles; ++i)
            writeSample(f, i);
        return f;
    }();
    return folder;
}

void BM_LoadInstrument(benchmark::State& state)
{
    const int zones = static_cast<int>(state.range(0));
    const auto layout = static_cast<Layout>(state.range(1));
    const auto file = writeInstrument(
        benchFolder(), zones, layout,
        [](int z) { return juce::String("s" + juce::String(z % sampleFiles) + ".wav").toStdString(); }, 44100, "");
    const std::string path = file.getFullPathName().toStdString();

    TInstrument instrument;
    for (auto _ : state)
    {
        if (! instrument.loadFromFile(path))
        {
            state.SkipWithError(instrument.lastLoadError().c_str());
            break;
        }
        benchmark::DoNotOptimize(instrument.groups.front()->zones.size());
    }
    state.SetComplexityN(zones);
    state.counters["zones"] = zones;
    const auto& group = *instrument.groups.front();
    state.counters["mapBytesPerZone"] = static_cast<double>(group.zoneMapEntries() * sizeof(TZone*)) /
                                        static_cast<double>(zones);
}
BENCHMARK(BM_LoadInstrument)
    ->ArgNames({ "zones", "keyboard" })
    ->ArgsProduct({ { 250, 500, 1000, 2000 }, { keyboard } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadInstrument)
    ->ArgNames({ "zones", "keyboard" })
    ->ArgsProduct({ { 250, 500, 1000, 2000 }, { stack } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadInstrument)
    ->ArgNames({ "zones", "banded" })
    ->ArgsProduct({ { 500, 1000, 2000 }, { banded } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadInstrument)
    ->ArgNames({ "zones", "narrow" })
    ->ArgsProduct({ { 500, 1000, 2000 }, { narrow } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);

// A streamed library as large libraries are: 2,000 zones, each on a sample file
// of its own (mono, 16-bit, 2 s), loaded with the page cache warm and with every
// file's pages dropped first (cold: the heads come from the disk). Arguments:
// the stream buffer size, which is also each zone's head, and cold or warm.
// Reports the memory the loaded instrument holds: "held_mb", the heap in use
// after the load less before (allocated, resident or not), and "resident_mb",
// how much the process's resident memory grew with the first load: freed
// memory is reused, so only the first case a process runs reports it
// (--benchmark_filter=BM_LoadStreamedLibrary/frames:8192/cold:1 for one).
constexpr int libraryZones = 2000;

void dropFromPageCache(const juce::File& file)
{
    const int fd = open(file.getFullPathName().toRawUTF8(), O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

size_t heapInUse()
{
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_LoadStreamedLibrary(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    std::vector<juce::File> samples;
    for (int z = 0; z < libraryZones; ++z)
        samples.push_back(writeSample(benchFolder(), z, "d", 1));
    const auto file = writeInstrument(
        benchFolder(), libraryZones, keyboard,
        [](int z) { return juce::String("d" + juce::String(z) + ".wav").toStdString(); }, frames,
        "-own-" + juce::String(frames));
    const std::string path = file.getFullPathName().toStdString();

    double heldMb = 0.0, firstResidentMb = -1.0;
    for (auto _ : state)
    {
        if (cold)
        {
            dropFromPageCache(file);
            for (const auto& f : samples)
                dropFromPageCache(f);
        }
        const size_t before = heapInUse();
        const double residentBefore = residentMb();
        const auto start = std::chrono::steady_clock::now();
        auto instrument = std::make_unique<TInstrument>();
        if (! instrument->loadFromFile(path))
        {
            state.SkipWithError(instrument->lastLoadError().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        heldMb = static_cast<double>(heapInUse() - before) / (1024.0 * 1024.0);
        if (firstResidentMb < 0.0)
            firstResidentMb = residentMb() - residentBefore;
    }
    state.counters["held_mb"] = heldMb;
    state.counters["resident_mb"] = firstResidentMb;
    state.SetLabel(cold ? "cold page cache" : "warm page cache");
}
BENCHMARK(BM_LoadStreamedLibrary)
    ->ArgNames({ "frames", "cold" })
    ->ArgsProduct({ { 44100, 16384, 8192 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
}   // namespace

BENCHMARK_MAIN();
