// End to end through the built binaries (the VST3 bundle and the VST2 module),
// loaded with JUCE's hosting code: parameters, programs from the instrument
// folder that the settings file names, and saved states restored into fresh
// instances.
#include "PluginInspector.h"
#include "plugin/CTSP.h"
#include "plugin/StateBlob.h"
#include "support/InstrumentFiles.h"
#include "support/MidiFiles.h"
#include "support/WavBuilder.h"

#include "pluginterfaces/vst2.x/aeffectx.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace
{
juce::File writeNoteFile()
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(110)), 0);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), 960);
    return writeMidiTrack(track);
}

// The mean period of channel 0 between its first and last upward zero crossing.
double measuredPeriod(const juce::AudioBuffer<float>& audio)
{
    const float* x = audio.getReadPointer(0);
    int first = -1, last = -1, count = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    return count > 1 ? static_cast<double>(last - first) / (count - 1) : 0.0;
}

// The number a VST3 host sees for a parameter identifier.
long long vst3Number(const juce::String& identifier)
{
    uint32_t h = 0;
    for (const auto c : identifier)
        h = h * 31 + static_cast<uint32_t>(c);
    return h & 0x7fffffff;
}

class PluginHosting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CTSP::settingsFile().deleteFile();
        ASSERT_TRUE(writeTestInstrument(library.file("Alpha.tse"), { .name = "Alpha", .period = 100.0 }).wasOk());
        ASSERT_TRUE(
            writeTestInstrument(library.file("Beta.tse"), { .name = "Beta", .groups = 2, .period = 25.0 }).wasOk());
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue("TARNOVELUX:QVZ7.instruments", library.get().getFullPathName());
        ASSERT_TRUE(settings.save());
        notes = writeNoteFile();
    }

    void TearDown() override
    {
        CTSP::settingsFile().deleteFile();
        notes.deleteFile();
    }

    PluginReport inspect(const char* binary, InspectOptions options)
    {
        options.midiFile = notes;
        options.seconds = 0.5;
        options.keepRender = true;
        PluginReport report;
        const auto result = inspectPlugin(binary, options, report);
        EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
        return report;
    }

    TempFolder library;
    juce::File notes;
};

TEST_F(PluginHosting, BothFormatsListTheNinetyThreeParametersInOrderAndTheInstalledPrograms)
{
    const auto vst3 = inspect(TSP_VST3_BUNDLE, {});
    const auto vst2 = inspect(TSP_VST2_MODULE, {});

    // Behind ours, the VST3 wrapper's own: its bypass, and with two or more
    // programs its program-change parameter.
    ASSERT_EQ(vst3.parameters.size(), 95u);
    EXPECT_EQ(vst3.parameters[93].name + "," + vst3.parameters[94].name, "Bypass,Program");
    ASSERT_EQ(vst2.parameters.size(), 93u);
    for (size_t i = 0; i < 93; ++i)
    {
        EXPECT_EQ(vst2.parameters[i].name, vst3.parameters[i].name) << i;
        EXPECT_EQ(vst2.parameters[i].index, static_cast<int>(i));
    }
    EXPECT_EQ(vst3.parameters[0].name, "Gain");
    EXPECT_EQ(vst3.parameters[3].name, "Filter Cutoff Frequency");
    EXPECT_EQ(vst3.parameters[23].name, "Group 1 Gain");
    EXPECT_EQ(vst3.parameters[92].name, "Group 10 Release");
    EXPECT_EQ(vst3.parameters[0].vst3Number, 50);
    EXPECT_EQ(vst3.parameters[3].vst3Number, 1567);
    EXPECT_EQ(vst3.parameters[23].vst3Number, 45330945);
    EXPECT_EQ(vst3.parameters[92].vst3Number, vst3Number("9 104"));

    for (const auto* r : { &vst3, &vst2 })
    {
        EXPECT_EQ(r->programs, juce::StringArray({ "Alpha", "Beta" })) << r->format;
        // The first program is loaded as the instance starts, and sounds.
        EXPECT_NEAR(measuredPeriod(r->rendered), 100.0, 0.5) << r->format;
    }
}

// A host's export renders blocks as fast as the plug-in returns them. The
// instrument streams a looped sine through buffers of 2048 frames, far less
// than the worker needs to keep up: the plug-in, told that the host renders
// offline, waits for every fill, so the output repeats to the sample with the
// sine's period of 100 frames from its first sample to its last, and the
// plug-in reports how often it waited.
TEST_F(PluginHosting, AnOfflineRenderOfAStreamingInstrumentIsExact)
{
    ASSERT_TRUE(
        writeTestInstrument(library.file("Alpha.tse"), { .name = "Alpha", .period = 100.0, .streamBufferFrames = 2048 })
            .wasOk());
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 0);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), 480 * 2 * 4);   // 4 s at 120 bpm
    const auto longNote = writeMidiTrack(track);

    for (const auto* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
    {
        InspectOptions options;
        options.midiFile = longNote;
        options.seconds = 3.5;
        options.keepRender = true;
        PluginReport report;
        const auto result = inspectPlugin(binary, options, report);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

        const float* out = report.rendered.getReadPointer(0);
        int wrong = 0, firstWrong = -1;
        for (int i = 0; i + 100 < report.rendered.getNumSamples(); ++i)
            if (out[i] != out[i + 100])
            {
                if (firstWrong < 0)
                    firstWrong = i;
                ++wrong;
            }
        EXPECT_GT(report.rendered.getMagnitude(0, 0, 100), 0.5f) << report.format;
        EXPECT_EQ(wrong, 0) << report.format << ": first at " << firstWrong;
        EXPECT_TRUE(report.streamCountsReported) << report.format;
        EXPECT_EQ(report.lateFills, 0u) << report.format;
        EXPECT_TRUE(formatReport(report).contains("Streaming:  " + juce::String(report.fillWaits) + " wait(s)"))
            << report.format;
    }
    longNote.deleteFile();
}

TEST_F(PluginHosting, SelectingProgramOneLoadsTheSecondInstrument)
{
    for (const char* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
    {
        SCOPED_TRACE(binary);
        const auto report = inspect(binary, { .program = 1 });
        EXPECT_NEAR(measuredPeriod(report.rendered), 25.0, 0.2);
        EXPECT_EQ(tspstate::split(report.pluginChunk.getData(), report.pluginChunk.getSize()).path,
                  library.file("Beta.tse").getFullPathName());
    }
}

TEST_F(PluginHosting, ASavedStateRestoredIntoAFreshInstanceBringsBackInstrumentGainEffectsAndGroups)
{
    for (const char* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
    {
        SCOPED_TRACE(binary);
        InspectOptions first { .program = 1 };
        first.parameterValues = { { "Gain", 0.5f },
                                  { "Reverb Enable", 1.0f },
                                  { "Delay Enable", 1.0f },
                                  { "Group 2 Tune", 1.0f },
                                  { "Group 1 Gain", 0.0f } };
        const auto saved = inspect(binary, first);
        ASSERT_FALSE(saved.pluginChunk.isEmpty());

        InspectOptions second;
        second.stateIn = saved.state;
        const auto restored = inspect(binary, second);
        // The same bytes: path, settings (gain -27 dB, the switches) and group records.
        EXPECT_EQ(restored.pluginChunk, saved.pluginChunk);
        // And the same sound: group 1 silenced, group 2 an octave up, at -27 dB.
        EXPECT_NEAR(measuredPeriod(restored.rendered), 12.5, 0.2);
        // The level glides to the gain as the instance starts: compare the end.
        const int tail = 4410;
        const int from = saved.rendered.getNumSamples() - tail;
        const float savedLevel = saved.rendered.getMagnitude(0, from, tail);
        const float restoredLevel = restored.rendered.getMagnitude(0, from, tail);
        ASSERT_GT(savedLevel, 0.0f);
        EXPECT_NEAR(restoredLevel, savedLevel, savedLevel * 1e-3f);
        // -27 dB of a 0.9 sine, panned, through the enabled reverb (whose dry level
        // of 1 doubles the signal).
        EXPECT_LT(restoredLevel, 0.1f);
    }
}

const PluginReport::Parameter* findParameter(const PluginReport& report, const juce::String& name)
{
    for (const auto& p : report.parameters)
        if (p.name == name)
            return &p;
    return nullptr;
}

TEST_F(PluginHosting, ParametersReadBackARestoredStateInAFreshInstance)
{
    for (const char* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
    {
        SCOPED_TRACE(binary);
        InspectOptions first;
        first.parameterValues = { { "Gain", 0.5f }, { "Group 1 Tune", 0.75f } };
        const auto saved = inspect(binary, first);

        InspectOptions second;
        second.stateIn = saved.state;
        const auto restored = inspect(binary, second);
        // The sound came back ...
        EXPECT_EQ(restored.pluginChunk, saved.pluginChunk);
        // ... and the parameters show it: -27 dB and +6 semitones; the others
        // keep the instrument's (here the defaults).
        const struct
        {
            const char* name;
            float value;
            const char* text;
        } expected[] = { { "Gain", 0.5f, "-27" },
                         { "Group 1 Tune", 0.75f, "6" },
                         { "Pan", 0.5f, "0" },
                         { "Group 1 Release", 0.5f, "1" } };
        for (const auto& e : expected)
        {
            const auto* p = findParameter(restored, e.name);
            ASSERT_NE(p, nullptr) << e.name;
            EXPECT_NEAR(p->value, e.value, 1e-6f) << e.name;
            EXPECT_EQ(p->text.getFloatValue(), juce::String(e.text).getFloatValue()) << e.name << ": " << p->text;
        }
    }
}

TEST_F(PluginHosting, AStateNamingAMissingFileLoadsNothingAndDoesNotCrash)
{
    std::vector<juce::MemoryBlock> states;
    for (const char* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
        states.push_back(inspect(binary, { .program = 1 }).state);
    ASSERT_TRUE(library.file("Beta.tse").deleteFile());

    size_t i = 0;
    for (const char* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
    {
        SCOPED_TRACE(binary);
        InspectOptions options;
        options.stateIn = states[i++];
        const auto report = inspect(binary, options);
        // The instance keeps the instrument it had (the first of the list).
        EXPECT_NEAR(measuredPeriod(report.rendered), 100.0, 0.5);
        EXPECT_EQ(tspstate::split(report.pluginChunk.getData(), report.pluginChunk.getSize()).path,
                  library.file("Alpha.tse").getFullPathName());
    }
}

TEST_F(PluginHosting, AStateFileThatIsNoStateIsSaidNotToBeRestored)
{
    const auto vst3State = inspect(TSP_VST3_BUNDLE, {}).state;
    const struct
    {
        const char* binary;
        juce::MemoryBlock state;
    } cases[] = {
        { TSP_VST3_BUNDLE, juce::MemoryBlock("garbage, not a state", 20) },
        { TSP_VST2_MODULE, juce::MemoryBlock("garbage, not a state", 20) },
        { TSP_VST2_MODULE, vst3State },   // another format's state
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.binary);
        InspectOptions options;
        options.stateIn = c.state;
        options.stateInName = "state.bin";
        PluginReport report;
        const auto result = inspectPlugin(c.binary, options, report);
        ASSERT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().startsWith("the state was not restored: state.bin is not a "))
            << result.getErrorMessage();
    }
}

// A load that fails reaches the host that asks (tsp plugin-info) with its file
// and the reason, and the instance goes on with the instrument it had.
TEST_F(PluginHosting, AFailedLoadIsReportedWithItsReason)
{
    // Beta's header still names it (so it is listed) but the rest is cut off.
    juce::MemoryBlock whole;
    ASSERT_TRUE(library.file("Beta.tse").loadFileAsData(whole));
    ASSERT_TRUE(library.file("Beta.tse").replaceWithData(whole.getData(), 700));
    for (const char* binary : { TSP_VST3_BUNDLE, TSP_VST2_MODULE })
    {
        SCOPED_TRACE(binary);
        const auto report = inspect(binary, { .program = 1 });
        ASSERT_EQ(report.loadFailures.size(), 1) << report.loadFailures.joinIntoString("\n");
        EXPECT_TRUE(report.loadFailures[0].startsWith(library.file("Beta.tse").getFullPathName() + ": "))
            << report.loadFailures[0];
        EXPECT_TRUE(report.loadFailures[0].contains("the file ends inside")) << report.loadFailures[0];
        EXPECT_TRUE(formatReport(report).contains("Load failed: " + library.file("Beta.tse").getFullPathName()));
    }
}

TEST_F(PluginHosting, TheVst2EffectDescriptionMatchesTheIdentity)
{
    void* module = dlopen(TSP_VST2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);

    const audioMasterCallback host = [](AEffect*, int opcode, int, VstIntPtr, void*, float) -> VstIntPtr {
        return opcode == audioMasterVersion ? 2400 : 0;
    };
    AEffect* effect = entry(host);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->magic, 0x56737450);
    EXPECT_EQ(effect->uniqueID, 0x42484F68);
    EXPECT_EQ(effect->version, 0x020903);
    EXPECT_EQ(effect->flags, 0x131);
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 32);
    EXPECT_EQ(effect->numParams, 93);
    EXPECT_EQ(effect->numPrograms, 2);

    char text[256] = {};
    effect->dispatcher(effect, effGetEffectName, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "QVZ7");
    effect->dispatcher(effect, effGetProductString, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "QVZ7");
    effect->dispatcher(effect, effGetVendorString, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "TARNOVELUX");
    EXPECT_EQ(effect->dispatcher(effect, effGetVendorVersion, 0, 0, nullptr, 0.0f), 0x020903);
    EXPECT_EQ(effect->dispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0.0f), kPlugCategSynth);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    dlclose(module);
}

TEST(PluginHostingWithoutInstruments, TheVst2ModuleStillOffersOneProgram)
{
    CTSP::settingsFile().deleteFile();
    PluginReport report;
    const auto result = inspectPlugin(TSP_VST2_MODULE, {}, report);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(report.programs.size(), 1);
    EXPECT_EQ(report.parameters.size(), 93u);
}
}   // namespace
