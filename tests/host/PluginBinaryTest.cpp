// End to end: the freshly built plug-in binaries loaded through JUCE's hosting
// code, as a host loads them.
#include "PluginInspector.h"
#include "host/Lv2Host.h"
#include "plugin/CTSP.h"
#include "support/InstrumentFiles.h"
#include "support/MidiFiles.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
juce::File writeMidiFile()
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    track.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 0);
    track.addEvent(juce::MidiMessage::pitchWheel(1, 12000), 48);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), 240);
    return writeMidiTrack(track);
}

void expectInstrumentShape(const PluginReport& report)
{
    EXPECT_EQ(report.name, "QVZ7");
    EXPECT_EQ(report.vendor, "TARNOVELUX");
    EXPECT_TRUE(report.isInstrument);
    EXPECT_TRUE(report.acceptsMidi);
    EXPECT_FALSE(report.producesMidi);
    EXPECT_TRUE(report.inputs.empty());
    ASSERT_EQ(report.outputs.size(), 16u);
    for (size_t k = 0; k < report.outputs.size(); ++k)
    {
        EXPECT_EQ(report.outputs[k].name, "Output " + juce::String(static_cast<int>(k + 1)));
        EXPECT_EQ(report.outputs[k].channels, 2);
    }
    ASSERT_EQ(report.outputPeaks.size(), 32u);
    for (size_t c = 0; c < report.outputPeaks.size(); ++c)
        EXPECT_EQ(report.outputPeaks[c], 0.0f) << "channel " << c;
}

TEST(PluginBinary, Vst3BundleLoadsWithSixteenSilentStereoOutputs)
{
    const auto midiFile = writeMidiFile();
    PluginReport report;
    InspectOptions options;
    options.midiFile = midiFile;
    options.seconds = 0.5;
    const auto result = inspectPlugin(TSP_VST3_BUNDLE, options, report);
    midiFile.deleteFile();
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ(report.format, "VST3");
    EXPECT_EQ(report.version, JucePlugin_VersionString);
    EXPECT_EQ(report.category, "Instrument");
    expectInstrumentShape(report);
    EXPECT_EQ(report.midiEventsPlayed, 4);
    EXPECT_EQ(report.hiddenMidiProxies, 2080);
    EXPECT_NEAR(report.renderedSeconds, 0.5, 1e-9);
}

TEST(PluginBinary, Lv2BundleLoads)
{
    PluginReport report;
    const auto result = inspectPlugin(TSP_LV2_BUNDLE, {}, report);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(report.format, "LV2");
    expectInstrumentShape(report);
}

// The parameters an LV2 bundle's description declares: its control input
// ports other than the framework's designated ones, as lilv reads them.
std::vector<juce::String> declaredLv2Parameters()
{
    Lv2Host host;
    std::vector<juce::String> names;
    for (const auto& port : host.parameterPorts())
        names.push_back(port.symbol);
    return names;
}

TEST(PluginBinary, Lv2HostsReachEveryParameterUnderItsOwnAddress)
{
    const auto declared = declaredLv2Parameters();
    const std::set<juce::String> distinct(declared.begin(), declared.end());
    EXPECT_EQ(declared.size(), 93u);
    EXPECT_EQ(distinct.size(), 93u);
    for (const char* name : { "p2", "p3", "p200", "p0_100", "p9_104" })
        EXPECT_EQ(distinct.count(name), 1u) << name;

    PluginReport lv2, vst2;
    const auto r = inspectPlugin(TSP_LV2_BUNDLE, {}, lv2);
    ASSERT_TRUE(r.wasOk()) << r.getErrorMessage();
    ASSERT_TRUE(inspectPlugin(TSP_VST2_MODULE, {}, vst2).wasOk());
    // Ours, and the bypass that JUCE's LV2 hosting makes of the plug-in's
    // "enabled" port.
    ASSERT_EQ(lv2.parameters.size(), 94u);
    std::set<juce::String> lv2Names, vst2Names;
    for (const auto& p : lv2.parameters)
        if (p.name != "Bypass")
            lv2Names.insert(p.name);
    for (const auto& p : vst2.parameters)
        vst2Names.insert(p.name);
    EXPECT_EQ(lv2Names, vst2Names);
}

// The dynamic symbols a module defines, by `nm -D --defined-only`.
std::set<juce::String> exportedSymbols(const juce::File& module)
{
    juce::ChildProcess nm;
    if (! nm.start(juce::StringArray { "nm", "-D", "--defined-only", module.getFullPathName() }))
        return { "(nm did not start)" };
    juce::StringArray lines;
    lines.addLines(nm.readAllProcessOutput());
    std::set<juce::String> symbols;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens(line, " ", "");
        if (fields.size() >= 3)
            symbols.insert(fields[fields.size() - 1]);
    }
    return symbols;
}

TEST(PluginBinary, ModulesExportOnlyTheirEntryPoints)
{
    const juce::File vst3(TSP_VST3_BUNDLE "/Contents/x86_64-linux/TSPWin.so");
    const juce::File lv2(TSP_LV2_BUNDLE "/libTSPWin.so");
    const juce::File vst2(TSP_VST2_MODULE);
    using Names = std::set<juce::String>;
    EXPECT_EQ(exportedSymbols(vst3), (Names { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
    // "main" is the entry point older Linux VST2 hosts look for.
    EXPECT_EQ(exportedSymbols(vst2), (Names { "VSTPluginMain", "main" }));
    EXPECT_EQ(exportedSymbols(lv2), (Names { "lv2_descriptor", "lv2ui_descriptor" }));
}

// `tsp plugin-info` opens an LV2 bundle through a link in a scan folder of its
// own; the instance must still find the instruments in the bundle given.
TEST(PluginBinary, AnLv2BundleLoadsTheInstrumentsInsideIt)
{
    CTSP::settingsFile().deleteFile();
    const TempFolder place;
    const auto bundle = place.file("TSPWin.lv2");
    ASSERT_TRUE(juce::File(TSP_LV2_BUNDLE).copyDirectoryTo(bundle));
    const auto instrument = place.file("TSPWin.lv2/TSPWin.instruments/Beside.tse");
    ASSERT_TRUE(writeTestInstrument(instrument, { .name = "Beside" }).wasOk());

    const auto midiFile = writeMidiFile();
    PluginReport report;
    InspectOptions options;
    options.midiFile = midiFile;
    options.seconds = 0.5;
    const auto r = inspectPlugin(bundle.getFullPathName(), options, report);
    midiFile.deleteFile();
    ASSERT_TRUE(r.wasOk()) << r.getErrorMessage();
    // The instance loaded it as it started, and the report names the real file.
    EXPECT_EQ(report.loadedInstrument, instrument.getFullPathName());
    // It plays from the first block on.
    ASSERT_EQ(report.outputPeaks.size(), 32u);
    EXPECT_GT(report.outputPeaks[0], 0.1f);
}

// JUCE's LV2 hosting prefers a copy installed where LV2 hosts look (~/.lv2, in
// the tests' own home folder) to the bundle given: that is refused, not inspected.
TEST(PluginBinary, AnLv2BundleShadowedByAnInstalledCopyIsRefusedClearly)
{
    const auto installed = juce::File("~/.lv2/TSPWin-installed.lv2");
    ASSERT_TRUE(juce::File(TSP_LV2_BUNDLE).copyDirectoryTo(installed));
    PluginReport report;
    const auto shadowed = inspectPlugin(TSP_LV2_BUNDLE, {}, report);
    // The installed copy itself is what JUCE loads: that one may be inspected.
    const auto itself = inspectPlugin(installed.getFullPathName(), {}, report);
    installed.getParentDirectory().deleteRecursively();

    EXPECT_TRUE(shadowed.failed());
    EXPECT_TRUE(shadowed.getErrorMessage().contains("TSPWin-installed.lv2")) << shadowed.getErrorMessage();
    EXPECT_TRUE(itself.wasOk()) << itself.getErrorMessage();
    EXPECT_EQ(report.parameters.size(), 94u);
}

TEST(PluginBinary, APathThatIsNoPluginFailsClearly)
{
    PluginReport report;
    const auto missing = inspectPlugin("/nonexistent/TSPWin.vst3", {}, report);
    EXPECT_TRUE(missing.failed());
    EXPECT_TRUE(missing.getErrorMessage().contains("no such file"));

    const juce::TemporaryFile notABundle(".txt");
    notABundle.getFile().replaceWithText("hello");
    const auto wrongKind = inspectPlugin(notABundle.getFile().getFullPathName(), {}, report);
    EXPECT_TRUE(wrongKind.failed());
    EXPECT_TRUE(wrongKind.getErrorMessage().contains("not a plug-in"));

    const juce::TemporaryFile emptyBundle(".vst3");
    emptyBundle.getFile().createDirectory();
    const auto empty = inspectPlugin(emptyBundle.getFile().getFullPathName(), {}, report);
    emptyBundle.getFile().deleteRecursively();
    EXPECT_TRUE(empty.failed());
}
}   // namespace
