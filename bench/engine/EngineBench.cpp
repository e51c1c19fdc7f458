// Engine costs, compared within one run: the table conversions against the pow
// they replace, and a render block of the instrument with and without the output
// filter.
#include "instrument/Conversions.h"
#include "engine/TInstrument.h"

#include <benchmark/benchmark.h>

#include <cmath>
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
}   // namespace

BENCHMARK_MAIN();
