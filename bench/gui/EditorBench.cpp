// What the open editor costs the message thread while audio plays: the meter
// poll (every 50 ms: take the 34 peaks, raise the meters) with the drawing of
// the meters it raised, and a refresh of every control (once per change of
// settings, coalesced). The panel is the default instrument's. Per second, the
// meters cost 20 polls; compare the figures with each other, not with a limit.
#include "gui/CTSPGUI.h"
#include "instrument/TInstrumentWriter.h"
#include "plugin/CTSP.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        // A settings file of its own, naming a folder with one instrument.
        setenv("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
        TInstrument instrument;
        instrument.newInstrument();
        instrument.name = "Bench";
        const auto file = home.getChildFile("instruments").getChildFile("Bench.tse");
        file.getParentDirectory().createDirectory();
        TInstrumentWriter::write(instrument, file, {});
        {
            juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
            settings.setValue("TARNOVELUX:QVZ7.instruments", file.getParentDirectory().getFullPathName());
            settings.save();
        }
        processor = std::make_unique<CTSP>();
        processor->waitForLoader(10000);
        editor.reset(dynamic_cast<CTSPGUI*>(processor->createEditorIfNeeded()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        buffer.clear();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample(c, 7, 0.7f);
    }
    ~OpenEditor()
    {
        editor.reset();
        processor.reset();
        home.deleteRecursively();
    }

    juce::File home = juce::File::createTempFile("tsp-bench");
    std::unique_ptr<CTSP> processor;
    std::unique_ptr<CTSPGUI> editor;
    juce::AudioBuffer<float> buffer { 32, 64 };
};

void BM_MeterPollWithDrawing(benchmark::State& state)
{
    OpenEditor open;
    auto& meters = open.editor->getPlayerPanel()->meters;
    juce::Image canvas(juce::Image::ARGB, 64, 64, true);
    for (auto _ : state)
    {
        open.processor->measurePeaks(open.buffer);
        open.editor->updateMeters();
        for (auto* meter : meters)
        {
            juce::Graphics g(canvas);
            meter->paintEntireComponent(g, true);
            meter->fallOneStep();
        }
    }
    state.counters["meters"] = static_cast<double>(meters.size());
}
BENCHMARK(BM_MeterPollWithDrawing)->Unit(benchmark::kMicrosecond);

void BM_RefreshAllControls(benchmark::State& state)
{
    OpenEditor open;
    for (auto _ : state)
        open.editor->refreshControls();
}
BENCHMARK(BM_RefreshAllControls)->Unit(benchmark::kMicrosecond);
}   // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
