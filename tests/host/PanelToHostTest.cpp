// What the musician changes on the plug-in's own panel reaches the host: the
// built VST3 bundle and VST2 module, loaded through JUCE's plug-in hosting, their
// editor in a window on a display (CTest runs this under Xvfb) and a knob of the
// panel dragged with real mouse events. The host must hear the drag as one
// gesture with the new values (a VST2 host on Linux hears the values alone), read the same value back from the
// parameter, and find it in the state it saves.
#include "DesktopDriver.h"
#include "OnADisplay.h"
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

class PanelToHost : public PluginWithTestLibrary
{
protected:
    void SetUp() override
    {
        PluginWithTestLibrary::SetUp();
        if (IsSkipped())
            return;
        // This host's own windows may raise X errors the virtual display reports
        // (missing atoms); a host ignores them, as `tsp plugin-info` does.
        tolerateXErrors();
        useLibraryWith("Panel.tse", { .name = "Panel" });
    }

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
