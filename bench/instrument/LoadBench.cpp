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

#include <cstring>
#include <map>
#include <memory>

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

juce::File writeSample(const juce::File& folder, int index)
{
    const auto file = folder.getChildFile("s" + juce::String(index) + ".wav");
    if (file.existsAsFile())
        return file;
    juce::MemoryOutputStream out;
    const int channels = 2, bytes = sampleFrames * channels * 2;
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

// The instrument file, written field by field in the stored layout.
juce::File writeInstrument(const juce::File& folder, int zones, Layout layout)
{
    const auto file = folder.getChildFile("load-" + juce::String(zones) + "-" + juce::String(layout) + ".tse");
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
        putText(out, "s" + std::to_string(z % sampleFiles) + ".wav");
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
    const auto file = writeInstrument(benchFolder(), zones, layout);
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
}   // namespace

BENCHMARK_MAIN();
