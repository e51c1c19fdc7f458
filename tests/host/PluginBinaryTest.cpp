// End to end: the freshly built plug-in binaries loaded through JUCE's hosting
// code, as a host loads them.
#include "PluginInspector.h"
#include "support/MidiFiles.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(report.version, "2.9.3");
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
} // namespace
