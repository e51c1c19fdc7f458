// Engine costs, compared within one run: the table conversions against the pow
// they replace, a render block of the instrument with and without the output
// filter, and a block of envelope scale controllers (72-75) against the number
// of zones, which must not change its cost.
#include "instrument/Conversions.h"
#include "engine/TInstrument.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
void BM_SemitonesToRatioTable(benchmark::State& state)
{
    buildConversionTables();
    float s = -23.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(semitonesToRatio(s));
        s = s > 23.0f ? -23.0f : s + 0.013f;
    }
}
BENCHMARK(BM_SemitonesToRatioTable);

void BM_SemitonesToRatioPow(benchmark::State& state)
{
    float s = -23.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(std::pow(2.0f, s / 12.0f));
        s = s > 23.0f ? -23.0f : s + 0.013f;
    }
}
BENCHMARK(BM_SemitonesToRatioPow);

void BM_RenderBlock(benchmark::State& state)
{
    TInstrument instrument;
    instrument.settings.filterType = static_cast<int32_t>(state.range(0));
    instrument.settings.filterCutoff = 0.3f;
    instrument.setSampleRate(48000.0f);
    instrument.updateSettings();

    constexpr int numChannels = 32, numSamples = 512;
    std::vector<std::vector<float>> storage(numChannels, std::vector<float>(numSamples));
    std::vector<float*> channels;
    for (auto& c : storage)
        channels.push_back(c.data());

    for (auto _ : state)
    {
        instrument.queueMidiEvent(0xE0, 0, 0, 80, 100);
        instrument.render(channels.data(), numChannels, numSamples);
        benchmark::DoNotOptimize(storage[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * numSamples);
}
BENCHMARK(BM_RenderBlock)->Arg(0)->Arg(1);

// 32 scale controllers in a 512-sample block, in an instrument of N silent
// zones (no sample: only their coefficients matter here).
void BM_ScaleControllersAgainstZones(benchmark::State& state)
{
    TInstrument instrument;
    for (int z = 0; z < state.range(0); ++z)
    {
        auto zone = std::make_unique<TZone>();
        zone->keyHigh = 127;
        zone->velocityHigh = 127;
        instrument.groups.front()->appendZone(std::move(zone), 44100.0f);
    }
    instrument.groups.front()->rebuildZoneMap();

    constexpr int numChannels = 2, numSamples = 512;
    std::vector<std::vector<float>> storage(numChannels, std::vector<float>(numSamples));
    std::vector<float*> channels;
    for (auto& c : storage)
        channels.push_back(c.data());

    int value = 0;
    for (auto _ : state)
    {
        for (int e = 0; e < 32; ++e)
            instrument.queueMidiEvent(0xB0, 0, 72 + e % 4, (value += 7) % 128, e * 16);
        instrument.render(channels.data(), numChannels, numSamples);
        benchmark::DoNotOptimize(storage[0][0]);
    }
    state.counters["zones"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ScaleControllersAgainstZones)->Arg(16)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);
}   // namespace

BENCHMARK_MAIN();
