// What the musician changes on the plug-in's own panel reaches the host: the
// built VST3 bundle and VST2 module, loaded through JUCE's plug-in hosting, their
// editor in a window on a display (CTest runs this under Xvfb) and a knob of the
// panel dragged with real mouse events. The host must hear the drag as one
// gesture with the new values (a VST2 host on Linux hears the values alone), read the same value back from the
// parameter, and find it in the state it saves. And the LV2 build, which a host hears only through the plug-in's own
// reports, must report the instrument's values.
#include "DesktopDriver.h"
#include "PluginInspector.h"
#include "WindowCapture.h"
#include "plugin/CTSP.h"
#include "plugin/StateBlob.h"
#include "support/InstrumentFiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// What a host hears from the plug-in.
struct HostEars : juce::AudioProcessorListener
{
    struct Heard
    {
        char what;   // 'b' gesture begins, 'v' value, 'e' gesture ends
        int index;
        float value;
    };
    std::vector<Heard> heard;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        heard.push_back({ 'v', index, value });
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        heard.push_back({ 'b', index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        heard.push_back({ 'e', index, 0.0f });
    }

    // What was heard of one parameter, as a word: "bvvve".
    std::string sequenceOf(int index) const
    {
        std::string s;
        for (const auto& h : heard)
            if (h.index == index && (s.empty() || s.back() != 'v' || h.what != 'v'))
                s += h.what;
        return s;
    }
};

class PanelToHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No DISPLAY: the framework would try ":0", which may be someone else's server.
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty() ||
            juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display: run under xvfb-run (CTest does)";
        // This host's own windows may raise X errors the virtual display reports
        // (missing atoms); a host ignores them, as `tsp plugin-info` does.
        tolerateXErrors();
        CTSP::settingsFile().deleteFile();
        ASSERT_TRUE(writeTestInstrument(library.file("Panel.tse"), { .name = "Panel" }).wasOk());
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue("TARNOVELUX:QVZ7.instruments", library.get().getFullPathName());
        ASSERT_TRUE(settings.save());
    }
    void TearDown() override { CTSP::settingsFile().deleteFile(); }

    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& path, const juce::String& formatName)
    {
        formats.addFormat(new juce::VST3PluginFormat());
        formats.addFormat(new juce::VSTPluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : formats.getFormats())
            if (format->getName() == formatName)
                format->findAllTypesForFile(found, path);
        if (found.isEmpty())
            return nullptr;
        juce::String error;
        auto instance = formats.createPluginInstance(*found[0], 44100.0, 512, error);
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->prepareToPlay(44100.0, 512);
            // Saving waits for the instrument the plug-in loads as it starts.
            juce::MemoryBlock settled;
            instance->getStateInformation(settled);
        }
        return instance;
    }

    juce::AudioPluginFormatManager formats;
    TempFolder library;
};

int parameterNamed(juce::AudioProcessor& instance, const juce::String& name)
{
    const auto& parameters = instance.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getName(256) == name)
            return i;
    return -1;
}

// The settings and first group that the plug-in saves in its state.
bool savedImages(juce::AudioPluginInstance& instance, const juce::String& format, TInstrumentSettings& settings,
                 TGroupBlock& firstGroup)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    const auto chunk = extractPluginChunk(format, state);
    const auto parts = tspstate::split(chunk.getData(), chunk.getSize());
    std::vector<TGroupBlock> groups;
    if (! tspstate::readImages(parts.stateBlock.getData(), parts.stateBlock.getSize(), settings, groups, 1) ||
        groups.empty())
        return false;
    firstGroup = groups[0];
    return true;
}
}   // namespace

TEST_F(PanelToHost, DraggingAKnobIsOneGestureTheHostRecordsAndSaves)
{
    struct Knob
    {
        const char* parameter;
        juce::Point<int> centre;   // of the knob in the default layout
        float minimum, maximum;    // the parameter's range
        float TInstrumentSettings::*setting;
        float TGroupBlock::*groupField;
    };
    const Knob knobs[] = {
        { "Gain", { 413, 144 }, -60.0f, 6.0f, &TInstrumentSettings::gainDb, nullptr },
        { "Group 1 Attack", { 95, 143 }, 0.0f, 2.0f, nullptr, &TGroupBlock::attackScale },
    };
    for (const auto& [path, format] : { std::pair<juce::String, juce::String> { TSP_VST3_BUNDLE, "VST3" },
                                        std::pair<juce::String, juce::String> { TSP_VST2_MODULE, "VST" } })
    {
        SCOPED_TRACE(format.toStdString());
        auto instance = load(path, format);
        ASSERT_NE(instance, nullptr) << path;
        HostEars ears;
        instance->addListener(&ears);

        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        juce::Component window;
        window.setOpaque(true);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        pump(1500);

        for (const auto& knob : knobs)
        {
            SCOPED_TRACE(knob.parameter);
            const int index = parameterNamed(*instance, knob.parameter);
            ASSERT_GE(index, 0);
            auto* parameter = instance->getParameters()[index];
            const float before = parameter->getValue();
            ears.heard.clear();

            const auto from = window.getScreenPosition() + knob.centre;
            ASSERT_TRUE(desktop::drag(from, from + juce::Point<int>(0, 40), 8, [] { pump(60); }));
            pump(500);

            // A VST2 host on Linux hears the values without the gesture's ends (the
            // editor leaves them out there: see CHostParameterLink).
            EXPECT_EQ(ears.sequenceOf(index), format == "VST" ? "v" : "bve")
                << "the host did not hear the drag as one gesture";
            const float after = parameter->getValue();
            EXPECT_LT(after, before - 0.05f) << "dragging the knob down did not lower the host's parameter";

            TInstrumentSettings settings;
            TGroupBlock group;
            ASSERT_TRUE(savedImages(*instance, format, settings, group));
            const float saved = knob.setting != nullptr ? settings.*knob.setting : group.*knob.groupField;
            EXPECT_NEAR(saved, knob.minimum + after * (knob.maximum - knob.minimum), 1e-3f)
                << "the saved state does not hold what the host shows";
        }

        instance->removeListener(&ears);
        window.removeChildComponent(editor.get());
        instance->editorBeingDeleted(editor.get());
        editor.reset();
        pump(200);
    }
}

// The LV2 host knows a value only from the plug-in's reports: after a load, and
// after a restored state, it must show what the instrument plays with, not the
// defaults its plug-in description lists.
TEST(Lv2ParameterValues, TheHostShowsTheInstrumentsValuesAfterALoadAndAfterARestore)
{
    CTSP::settingsFile().deleteFile();
    TempFolder library;
    ASSERT_TRUE(writeTestInstrument(library.file("Quiet.tse"), { .name = "Quiet",
                                                                 .edit =
                                                                     [](TInstrument& i) {
                                                                         i.settings.gainDb = -12.0f;
                                                                         i.settings.lfoRate = 3.5f;
                                                                     } })
                    .wasOk());
    // The LV2 bundle finds its instruments in the folder the settings name.
    {
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue("TARNOVELUX:QVZ7.instruments", library.get().getFullPathName());
        ASSERT_TRUE(settings.save());
    }

    auto valueOf = [](const PluginReport& report, const juce::String& name) {
        for (const auto& p : report.parameters)
            if (p.name == name)
                return p.valueAfterRender;
        return -1.0f;
    };
    InspectOptions options;
    options.seconds = 0.1;
    PluginReport loaded;
    const auto r = inspectPlugin(TSP_LV2_BUNDLE, options, loaded);
    ASSERT_TRUE(r.wasOk()) << r.getErrorMessage();
    EXPECT_NEAR(valueOf(loaded, "Gain"), 48.0f / 66.0f, 1e-4f);   // -12 dB of -60..6
    EXPECT_NEAR(valueOf(loaded, "LFO Rate"), (3.5f - 0.001f) / (20.0f - 0.001f), 1e-4f);

    // A host restores the session's state into a fresh instance.
    InspectOptions restoring = options;
    PluginReport changed;
    restoring.parameterValues = { { "Gain", 0.25f } };
    ASSERT_TRUE(inspectPlugin(TSP_LV2_BUNDLE, restoring, changed).wasOk());
    InspectOptions reopening = options;
    reopening.stateIn = changed.state;
    PluginReport reopened;
    ASSERT_TRUE(inspectPlugin(TSP_LV2_BUNDLE, reopening, reopened).wasOk());
    EXPECT_NEAR(valueOf(reopened, "Gain"), 0.25f, 1e-4f);
    EXPECT_NEAR(valueOf(reopened, "LFO Rate"), (3.5f - 0.001f) / (20.0f - 0.001f), 1e-4f);
    CTSP::settingsFile().deleteFile();
}
