// The real editor of the built VST3 bundle and VST2 module, opened through
// JUCE's plug-in hosting in a window on a display (CTest runs this under Xvfb),
// captured from the X server and compared with the panel drawn in this process
// from the same instrument. Without a display the test is skipped.
#include "gui/CPlayerGUI.h"
#include "gui/PanelValues.h"
#include "WindowCapture.h"
#include "plugin/CTSP.h"
#include "support/InstrumentFiles.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

namespace
{
void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// The mean difference of the two pictures' brightness, 0..1.
double meanDifference(const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); y += 2)
        for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); x += 2, ++n)
            sum += std::abs(a.getPixelAt(x, y).getBrightness() - b.getPixelAt(x, y).getBrightness());
    return n > 0 ? sum / n : 1.0;
}

class EditorHosting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display: run under xvfb-run (CTest does)";
        tolerateXErrors();
        CTSP::settingsFile().deleteFile();
        ASSERT_TRUE(
            writeTestInstrument(library.file("Shown.tse"), { .name = "Shown", .accentColour = 0xFF8040C0 }).wasOk());
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue("TARNOVELUX:QVZ7.instruments", library.get().getFullPathName());
        ASSERT_TRUE(settings.save());
    }
    void TearDown() override { CTSP::settingsFile().deleteFile(); }

    // The panel as this process draws it from the same file, values refreshed.
    juce::Image expectedPanel()
    {
        TInstrument instrument;
        EXPECT_TRUE(instrument.loadFromFile(library.file("Shown.tse").getFullPathName().toStdString()));
        CPlayerGUI panel(&instrument, nullptr);
        panel.loadLayout();
        PanelValues::refresh(panel, instrument);
        return panel.createComponentSnapshot(panel.getLocalBounds());
    }

    void openAndCapture(juce::AudioPluginFormat& format, const juce::String& path, const juce::String& pictureName)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, path);
        ASSERT_FALSE(found.isEmpty()) << path;
        juce::String error;
        auto instance = format.createInstanceFromDescription(*found[0], 44100.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
        instance->prepareToPlay(44100.0, 512);
        pump(1500);   // the instrument loads on the plug-in's own thread

        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        pump(500);
        juce::Component window;
        window.setOpaque(true);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        pump(1500);
        window.setSize(editor->getWidth(), editor->getHeight());
        pump(1000);

        const auto picture = captureWindow(reinterpret_cast<unsigned long>(window.getWindowHandle()), window.getWidth(),
                                           window.getHeight());
        ASSERT_TRUE(picture.isValid());
        auto out =
            juce::File::getCurrentWorkingDirectory().getChildFile("editor-pictures").getChildFile(pictureName + ".png");
        out.getParentDirectory().createDirectory();
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(picture, stream);

        const auto expected = expectedPanel();
        EXPECT_EQ(editor->getWidth(), expected.getWidth());
        EXPECT_EQ(editor->getHeight(), expected.getHeight());
        EXPECT_LT(meanDifference(picture, expected), 0.06)
            << "not the instrument's panel: see " << out.getFullPathName();

        window.removeChildComponent(editor.get());
        instance->editorBeingDeleted(editor.get());
        editor.reset();
        pump(100);
        instance->releaseResources();
    }

    TempFolder library;
};
}   // namespace

TEST_F(EditorHosting, TheVst3EditorShowsTheInstrumentsPanel)
{
    juce::VST3PluginFormat format;
    openAndCapture(format, TSP_VST3_BUNDLE, "hosted-vst3");
}

TEST_F(EditorHosting, TheVst2EditorShowsTheInstrumentsPanel)
{
    juce::VSTPluginFormat format;
    openAndCapture(format, TSP_VST2_MODULE, "hosted-vst2");
}
