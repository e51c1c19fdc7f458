// The plug-in window against a stand-in for the processor: only what the editor
// asks of it (CEditorModel), recorded, with no loader, host or audio thread
// behind it. What the editor must never do shows here directly: touch the
// instrument while a load replaces it, write without telling the host, or ask
// for a load other than the one the user chose.
#include "GuiSupport.h"
#include "engine/TInstrument.h"
#include "gui/CEditorModel.h"
#include "gui/CTSPGUI.h"
#include "gui/PanelValues.h"
#include "support/InstrumentFiles.h"

#include <gtest/gtest.h>

namespace
{
const char* const layout = R"(<Player width="300" height="120">
<Label x="0" y="0" width="200" height="20" 2="1"/>
<knob x="10" y="30" width="40" height="40" 2="2"/>
<Button x="60" y="30" width="30" height="20" 2="4" 8="&lt;"/>
<Button x="95" y="30" width="30" height="20" 2="5" 8="&gt;"/>
<meter x="200" y="30" width="8" height="60" 2="1"/>
<meter x="210" y="30" width="8" height="60" 2="35"/>
</Player>)";

// What the editor told the host, in order: "begin 2", "changed 2", "end", "state".
class RecordingLink : public CControlLink
{
public:
    explicit RecordingLink(juce::StringArray& to) : events(to) {}
    void beginGesture(const juce::Component&, Control, int binding, const std::vector<TGroup*>&) override
    {
        events.add("begin " + juce::String(binding));
    }
    void controlChanged(const juce::Component&, Control, int binding, const std::vector<TGroup*>&) override
    {
        events.add("changed " + juce::String(binding));
    }
    void endGesture(const juce::Component&) override { events.add("end"); }
    void stateChanged() override { events.add("state"); }

private:
    juce::StringArray& events;
};

class StandIn : public juce::AudioProcessor, public CEditorModel
{
public:
    explicit StandIn(const juce::Array<juce::File>& installed) : files(installed)
    {
        instrument.loadFromFile(files.getFirst().getFullPathName().toStdString());
        loadedPath = files.getFirst().getFullPathName();
        settings = std::make_unique<juce::PropertiesFile>(settingsFile.getFile(), juce::PropertiesFile::Options());
    }

    // juce::AudioProcessor, as little as the framework's editor base needs.
    const juce::String getName() const override { return "stand-in"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    // CEditorModel
    juce::AudioProcessor& editedProcessor() noexcept override { return *this; }
    TInstrument& getInstrument() noexcept override { return instrument; }
    bool enterInstrument() noexcept override
    {
        insideVisit += replacing ? 0 : 1;
        return ! replacing;
    }
    void leaveInstrument() noexcept override { --insideVisit; }
    const juce::CriticalSection& audioCallbackLock() const noexcept override { return audioLock; }
    float& panelBendPosition() noexcept override { return bend; }
    juce::Array<juce::File> getInstrumentFiles() const override { return files; }
    juce::String getInstrumentName(int index) const override { return files[index].getFileNameWithoutExtension(); }
    const juce::String& getInstrumentFolder() const noexcept override { return folder; }
    void scanInstrumentFolder(const juce::String& f) override { scans.add(f); }
    void openInstrument(int index, const juce::String& path) override { opened.add(juce::String(index) + " " + path); }
    juce::String getLoadedPath() const override { return loadedPath; }
    int getLoadedIndex() const noexcept override { return files.indexOf(juce::File(loadedPath)); }
    bool isLoading() const noexcept override { return false; }
    bool lastLoadSucceeded() const noexcept override { return true; }
    juce::Colour currentLoadingColour() const noexcept override { return juce::Colours::black; }
    juce::File pluginFolder() const override { return files.getFirst().getParentDirectory(); }
    juce::PropertiesFile& getSettings() noexcept override { return *settings; }
    float takePeakLevel(int index) noexcept override
    {
        ++peaksTaken[static_cast<size_t>(index)];
        return std::exchange(peaks[static_cast<size_t>(index)], 0.0f);
    }
    void showAboutBox() override {}
    std::unique_ptr<CControlLink> makeControlLink() override { return std::make_unique<RecordingLink>(linkEvents); }
    void editorOpened() override { ++editorsOpened; }
    void editorClosed(juce::Component&) override { --editorsOpened; }

    TInstrument instrument;
    juce::Array<juce::File> files;
    juce::String folder { "/instruments" }, loadedPath;
    bool replacing = false;   // a load job holds the instrument
    int insideVisit = 0;
    float bend = 0.0f;
    juce::CriticalSection audioLock;
    juce::TemporaryFile settingsFile { ".settings" };
    std::unique_ptr<juce::PropertiesFile> settings;
    std::array<float, numPeakEntries> peaks {};
    std::array<int, numPeakEntries> peaksTaken {};
    juce::StringArray linkEvents, opened, scans;
    int editorsOpened = 0;
};

class EditorStandIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Array<juce::File> files;
        for (const char* name : { "First", "Second" })
        {
            files.add(folder.file(juce::String(name) + ".tse"));
            ASSERT_TRUE(writeTestInstrument(files.getLast(),
                                            { .name = name, .edit = [](TInstrument& i) { i.layoutXml = layout; } })
                            .wasOk());
        }
        model = std::make_unique<StandIn>(files);
        editor = std::make_unique<CTSPGUI>(*model);
        // A chooser answers with `chosen`; an empty one is a cancelled chooser.
        editor->chooseFile = [this](const CTSPGUI::FileRequest&, std::function<void(const juce::File&)> done) {
            if (chosen != juce::File())
                done(chosen);
        };
        editor->showMenu = [this](const juce::PopupMenu&, std::function<void(int)> picked) { picked(menuPick); };
    }

    void TearDown() override
    {
        editor.reset();
        EXPECT_EQ(model->editorsOpened, 0) << "the editor did not say it closed";
        EXPECT_EQ(model->insideVisit, 0) << "a visit was not left";
    }

    CPlayerGUI& panel() { return *editor->getPlayerPanel(); }
    template <typename T>
    T* bound(const juce::OwnedArray<T>& controls, int binding)
    {
        for (auto* c : controls)
            if (PanelValues::bindingOf(*c) == binding)
                return c;
        return nullptr;
    }

    TempFolder folder;
    std::unique_ptr<StandIn> model;
    std::unique_ptr<CTSPGUI> editor;
    juce::File chosen;
    int menuPick = 0;
};
}   // namespace

TEST_F(EditorStandIn, AKnobWritesTheInstrumentOnlyInsideAVisitAndTellsTheHostEveryWrite)
{
    ASSERT_EQ(model->editorsOpened, 1);
    auto* gain = bound(panel().knobs, 2);
    ASSERT_NE(gain, nullptr);
    const float before = model->instrument.settings.gainDb;

    // While a load replaces the instrument, a turn of the knob writes nothing
    // and tells the host nothing.
    model->replacing = true;
    gain->setValue(0.25, juce::sendNotificationSync);
    EXPECT_EQ(model->instrument.settings.gainDb, before);
    EXPECT_TRUE(model->linkEvents.isEmpty()) << model->linkEvents.joinIntoString(", ");

    // Afterwards a drag writes the field, and the host hears it inside the gesture.
    model->replacing = false;
    editor->sliderDragStarted(gain);
    gain->setValue(0.75, juce::sendNotificationSync);
    editor->sliderDragEnded(gain);
    EXPECT_FLOAT_EQ(model->instrument.settings.gainDb, (0.75f - 1.0f) * 36.0f + 6.0f);
    EXPECT_EQ(model->linkEvents, juce::StringArray({ "begin 2", "changed 2", "end" }));
}

TEST_F(EditorStandIn, LoadsAreAskedForAsTheUserChoseThem)
{
    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* asked;   // the openInstrument call, or "" for none
    };
    const auto second = folder.file("Second.tse").getFullPathName();
    const Step steps[] = {
        { "previous at the first entry", [&] { editor->buttonClicked(bound(panel().buttons, 4)); }, "" },
        { "next", [&] { editor->buttonClicked(bound(panel().buttons, 5)); }, "1 " },
        { "a menu pick",
          [&] {
              menuPick = 2;
              editor->showInstrumentMenu();
          },
          "1 " },
        { "the menu's open-file item",
          [&] {
              menuPick = CTSPGUI::openFileItemId;
              chosen = juce::File(second);
              editor->showInstrumentMenu();
          },
          "-1 " },
        { "a double-click with the chooser cancelled",
          [&] {
              chosen = juce::File();
              editor->mouseDoubleClick(gui_test::mouseAt(*bound(panel().labels, 1), {}, {}, 2));
          },
          "" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        model->opened.clear();
        step.act();
        const juce::String asked(step.asked);
        if (asked.isEmpty())
            EXPECT_TRUE(model->opened.isEmpty()) << model->opened.joinIntoString(", ");
        else
        {
            ASSERT_EQ(model->opened.size(), 1);
            EXPECT_EQ(model->opened[0], asked == "-1 " ? asked + second : asked);
        }
    }
    // Every load the user chose is state the host must save.
    EXPECT_EQ(model->linkEvents, juce::StringArray({ "state", "state", "state" }));
}

TEST_F(EditorStandIn, AMeterPollTakesEveryPeakOnceAndRaisesOnlyTheMetersOfItsChannel)
{
    model->peaks[0] = 1.0f;
    model->peaks[CEditorModel::numPeakEntries - 1] = 1.0f;
    auto* first = bound(panel().meters, 1);
    auto* outOfRange = bound(panel().meters, 35);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(outOfRange, nullptr);
    const float restingLevel = outOfRange->getLevelDb();

    model->peaksTaken = {};
    editor->updateMeters();
    for (int i = 0; i < CEditorModel::numPeakEntries; ++i)
        EXPECT_EQ(model->peaksTaken[static_cast<size_t>(i)], 1) << i;
    EXPECT_FLOAT_EQ(first->getLevelDb(), 0.0f);
    EXPECT_LE(outOfRange->getLevelDb(), restingLevel);
}
