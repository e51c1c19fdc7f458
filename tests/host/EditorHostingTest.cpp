// The real editor of the built VST3 bundle and VST2 module, opened through
// JUCE's plug-in hosting in a window on a display (CTest runs this under Xvfb),
// read back from the X server as `tsp plugin-info --editor-png` does, and
// compared with the panel drawn in this process from the same instrument.
// Without a display the test is skipped.
#include "gui/CPlayerGUI.h"
#include "gui/GuiSupport.h"
#include "gui/PanelValues.h"
#include "OnADisplay.h"
#include "PluginInspector.h"
#include "plugin/CTSP.h"
#include "support/InstrumentFiles.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

namespace
{
class EditorHosting : public PluginWithTestLibrary
{
protected:
    void SetUp() override
    {
        PluginWithTestLibrary::SetUp();
        if (! IsSkipped())
            useLibraryWith("Shown.tse", { .name = "Shown", .accentColour = 0xFF8040C0 });
    }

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

    // What `tsp plugin-info PATH --editor-png` does: load the plug-in as a host
    // does, wait for its instrument, open its editor in a window and read it back.
    void openAndCapture(const juce::String& path, const juce::String& pictureName)
    {
        InspectOptions options;
        options.seconds = 0.0;
        options.pictureEditor = true;
        PluginReport report;
        const auto result = inspectPlugin(path, options, report);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        const auto& picture = report.editorPicture;
        ASSERT_TRUE(picture.isValid());

        auto out =
            juce::File::getCurrentWorkingDirectory().getChildFile("editor-pictures").getChildFile(pictureName + ".png");
        out.getParentDirectory().createDirectory();
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(picture, stream);

        const auto expected = expectedPanel();
        EXPECT_EQ(picture.getWidth(), expected.getWidth());
        EXPECT_EQ(picture.getHeight(), expected.getHeight());
        EXPECT_LT(gui_test::meanDifference(picture, expected), 0.06)
            << "not the instrument's panel: see " << out.getFullPathName();
    }
};
}   // namespace

TEST_F(EditorHosting, TheVst3EditorShowsTheInstrumentsPanel)
{
    openAndCapture(TSP_VST3_BUNDLE, "hosted-vst3");
}

TEST_F(EditorHosting, TheVst2EditorShowsTheInstrumentsPanel)
{
    openAndCapture(TSP_VST2_MODULE, "hosted-vst2");
}

// Without a display the picture cannot be taken: the tool says so before it loads
// anything, and names the way out.
TEST(EditorPicture, WithoutADisplayTheToolSaysWhy)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "a display is open";
    InspectOptions options;
    options.seconds = 0.0;
    options.pictureEditor = true;
    PluginReport report;
    const auto result = inspectPlugin(TSP_VST3_BUNDLE, options, report);
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().contains("needs a display")) << result.getErrorMessage();
    EXPECT_TRUE(result.getErrorMessage().contains("xvfb-run")) << result.getErrorMessage();
    EXPECT_TRUE(report.name.isEmpty()) << "the plug-in was loaded first";
}
