// The plug-in window on a real processor with instruments written by our own
// writer: its life (fallback panel, loading overlay, size), the controls through
// the editor, MIDI reflection, menus and choosers (through the editor's seams,
// so nothing modal opens), the meters, the keyboard and the about box. Pictures
// of the editor go to editor-pictures/ in the test's working folder.
#include "GuiSupport.h"
#include "gui/CTSPGUI.h"
#include "gui/PanelValues.h"
#include "plugin/PluginFixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
// Every kind of control the bindings know, on a 500 x 300 panel.
const char* const testLayout = R"(<Player width="500" height="300">
<Label x="10" y="5" width="200" height="20" 2="1"/>
<Label x="10" y="25" width="200" height="20" 2="2"/>
<Label x="10" y="45" width="300" height="20" 2="3"/>
<knob x="10" y="70" width="40" height="40" 2="2"/>
<knob x="60" y="70" width="40" height="40" 2="207"/>
<knob x="110" y="70" width="40" height="40" 2="9"/>
<knob x="160" y="70" width="40" height="40" 2="100" 9="5"/>
<fader x="210" y="70" width="20" height="80" 2="3"/>
<Combo x="240" y="70" width="100" height="20" 2="3"/>
<Combo x="240" y="95" width="100" height="20" 2="101"/>
<Button x="10" y="120" width="30" height="20" 2="10" 10="62" 8="D"/>
<Button x="45" y="120" width="30" height="20" 2="10" 10="62" 8="D'"/>
<Button x="80" y="120" width="30" height="20" 2="10" 10="64" 3="1" 8="E"/>
<Button x="115" y="120" width="30" height="20" 2="201" 3="1" 8="Dly"/>
<Button x="150" y="120" width="30" height="20" 2="201" 8="Dly"/>
<Button x="185" y="120" width="30" height="20" 2="4" 8="&lt;"/>
<Button x="220" y="120" width="30" height="20" 2="5" 8="&gt;"/>
<Button x="255" y="120" width="30" height="20" 2="6" 8="-"/>
<Button x="290" y="120" width="30" height="20" 2="7" 8="+"/>
<Button x="325" y="120" width="30" height="20" 2="102" 3="1" 9="2" 8="G2"/>
<Button x="360" y="120" width="30" height="20" 2="3" 8="..."/>
<Button x="395" y="120" width="30" height="20" 2="9" 8="!"/>
<Button x="430" y="120" width="30" height="20" 2="-5" 8="www"/>
<meter x="400" y="10" width="8" height="60" 2="1"/>
<meter x="410" y="10" width="8" height="60" 2="35"/>
<meter x="420" y="10" width="8" height="60" 2="0"/>
<keyboard x="0" y="230" width="500" height="70" 4="36,84"/>
</Player>)";

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::File pictureFile(const juce::String& name)
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("editor-pictures");
    folder.createDirectory();
    return folder.getChildFile(name + ".png");
}

void savePicture(const juce::Image& image, const juce::String& name)
{
    const auto file = pictureFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

template <typename T>
T* withBinding(const juce::OwnedArray<T>& controls, int binding, int nth = 0)
{
    for (auto* c : controls)
        if (PanelValues::bindingOf(*c) == binding && nth-- == 0)
            return c;
    return nullptr;
}

juce::TextButton* findTextButton(juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == text)
            return b;
        if (auto* found = findTextButton(*child, text))
            return found;
    }
    return nullptr;
}

// Stands between the processor and its instrument and holds a load, reading its
// first zone, until the test lets it go: "during a load" without a race against a
// fast load. Installed while no load runs; the processor's own answers follow.
class LoadHolder : public TSEDelegate
{
public:
    explicit LoadHolder(CTSP& p) : processor(p) { processor.getInstrument().setDelegate(this); }
    ~LoadHolder() override { processor.getInstrument().setDelegate(&processor); }

    bool loadProgress(float fraction) override
    {
        if (holding.load())
            released.wait(10000);
        return processor.loadProgress(fraction);
    }
    void groupsChanged() override { processor.groupsChanged(); }
    void locateMissingFile(const char* path, char* buffer) override { processor.locateMissingFile(path, buffer); }
    void settingsChanged() override { processor.settingsChanged(); }

    std::atomic<bool> holding { false };
    juce::WaitableEvent released { true };

private:
    CTSP& processor;
};

struct Chooser
{
    std::vector<CTSPGUI::FileRequest> requests;
    juce::File answer;
};

class EditorFixture : public PluginFixture
{
protected:
    // Instruments in the folder (names, each in its own sub-folder when given
    // as "Sub/Name"), with the test layout.
    void install(std::initializer_list<std::string> names, int groups = 3)
    {
        for (const auto& name : names)
            write(folder.file(name + ".tse"), { .name = juce::File(name).getFileName().toStdString(),
                                                .groups = groups,
                                                .edit = [](TInstrument& i) { i.layoutXml = testLayout; } });
        useInstrumentFolder(folder.get().getFullPathName());
    }

    void open()
    {
        processor = makeProcessor();
        processor->prepareToPlay(48000.0, blockSize);
        editor.reset(dynamic_cast<CTSPGUI*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        attachSeams();
        pump(50);
    }

    void attachSeams()
    {
        editor->chooseFile = [this](const CTSPGUI::FileRequest& r, std::function<void(const juce::File&)> done) {
            chooser.requests.push_back(r);
            if (chooser.answer != juce::File())
                done(chooser.answer);
        };
        editor->showMenu = [this](const juce::PopupMenu& menu, std::function<void(int)> picked) {
            shownMenus.push_back(menu);
            if (menuPick != 0)
                picked(menuPick);
        };
        editor->openWebsite = [this](const juce::String& address) { websites.add(address); };
    }

    void tearDownEditor()
    {
        editor.reset();
        processor.reset();
    }
    void TearDown() override
    {
        tearDownEditor();
        PluginFixture::TearDown();
    }

    // One block with this MIDI; the number of events the engine handled in it.
    uint64_t render(const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer(32, blockSize);
        juce::MidiBuffer copy(midi);
        const auto before = instrument().handledEventCount();
        processor->processBlock(buffer, copy);
        lastBlockPeak = buffer.getMagnitude(0, 0, blockSize);
        return instrument().handledEventCount() - before;
    }

    int activeVoices()
    {
        int n = 0;
        for (const auto& v : instrument().voicePool())
            n += v->isActive() ? 1 : 0;
        return n;
    }

    TInstrument& instrument() { return processor->getInstrument(); }
    CPlayerGUI& panel() { return *editor->getPlayerPanel(); }

    static constexpr int blockSize = 256;
    std::unique_ptr<CTSP> processor;
    std::unique_ptr<CTSPGUI> editor;
    Chooser chooser;
    std::vector<juce::PopupMenu> shownMenus;
    int menuPick = 0;
    juce::StringArray websites;
    float lastBlockPeak = 0.0f;
};

struct MenuItem
{
    int id;
    juce::String text;
    bool ticked;
    juce::String subMenu;   // the title of the submenu that holds it
    bool header = false;    // a title that cannot be picked
};

// The items of a menu and of its submenus, in order; separators left out.
std::vector<MenuItem> itemsOf(const juce::PopupMenu& menu, const juce::String& title = {})
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            const auto inner = itemsOf(*item.subMenu, item.text);
            items.insert(items.end(), inner.begin(), inner.end());
        }
        else if (! item.isSeparator)
            items.push_back({ item.itemID, item.text, item.isTicked, title, item.isSectionHeader || ! item.isEnabled });
    }
    return items;
}

// The instruments of a menu: the items that load one.
std::vector<MenuItem> instrumentsOf(const juce::PopupMenu& menu)
{
    auto items = itemsOf(menu);
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const MenuItem& item) {
                                   return item.header || item.id == CTSPGUI::openFileItemId ||
                                          item.id == CTSPGUI::chooseFolderItemId;
                               }),
                items.end());
    return items;
}
}   // namespace

TEST_F(EditorFixture, WithNoInstrumentsTheFallbackPanelAsksForTheirFolder)
{
    useInstrumentFolder(folder.get().getFullPathName());   // empty
    open();
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 250);
    auto* fallback = editor->getNoInstrumentPanel();
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->isVisible());
    EXPECT_FALSE(panel().isVisible());
    auto* button = findTextButton(*fallback, "Choose folder...");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(225, 110, 150, 30));
    auto* label = dynamic_cast<juce::Label*>(fallback->getChildComponent(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "Cannot find any instruments.");
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 0, 600, 190));
    const auto picture = gui_test::draw(*editor);
    EXPECT_EQ(picture.getPixelAt(5, 245), juce::Colour(0xffd3d3d3));
    savePicture(picture, "fallback");

    // A chosen folder that does not exist is ignored; one with instruments
    // loads the first, and the player replaces the fallback panel.
    chooser.answer = folder.file("nowhere");
    button->onClick();
    EXPECT_EQ(processor->getInstrumentFiles().size(), 0);
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Locate instrument folder");
    EXPECT_TRUE(chooser.requests[0].folder);
    EXPECT_EQ(chooser.requests[0].start, juce::File::getSpecialLocation(juce::File::userHomeDirectory));

    const auto other = folder.file("found");
    write(other.getChildFile("Found.tse"),
          { .name = "Found", .edit = [](TInstrument& i) { i.layoutXml = testLayout; } });
    chooser.answer = other;
    button->onClick();
    ASSERT_TRUE(processor->waitForLoader(10000));
    pump(100);
    EXPECT_EQ(instrument().name, "Found");
    EXPECT_FALSE(fallback->isVisible());
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(editor->getBounds().getWidth(), 500);
    EXPECT_EQ(editor->getBounds().getHeight(), 300);
}

TEST_F(EditorFixture, TheOverlayShowsAtOnceWhenOpenedDuringALoadAndNeverForAShortLoad)
{
    install({ "A", "B", "C" });
    processor = makeProcessor();
    LoadHolder load(*processor);

    // Opened during a load: the overlay is there at once, in the colour of the
    // instrument being loaded, and goes when the load ends.
    load.holding = true;
    processor->loadInstrument(1, {}, {}, false);
    editor.reset(dynamic_cast<CTSPGUI*>(processor->createEditorIfNeeded()));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isOverlayShown());
    EXPECT_EQ(editor->getLoadingOverlay()->getBounds(), editor->getLocalBounds());
    EXPECT_EQ(editor->getLoadingOverlay()->getBackgroundColour(), juce::Colour(0xFF2060A0));
    savePicture(gui_test::draw(*editor), "overlay");
    load.holding = false;
    load.released.signal();
    ASSERT_TRUE(processor->waitForLoader(10000));
    pump(100);
    EXPECT_FALSE(editor->isOverlayShown());
    EXPECT_EQ(instrument().name, "B");

    // After a load the window takes the layout's size and keeps it.
    EXPECT_EQ(editor->getWidth(), 500);
    EXPECT_EQ(editor->getHeight(), 300);
    EXPECT_FALSE(editor->isResizable());

    // A load shorter than a second never shows the overlay.
    processor->loadInstrument(2, {}, {}, false);
    bool everShown = false;
    for (int i = 0; i < 150; ++i)
    {
        pump(10);
        everShown = everShown || editor->isOverlayShown();
    }
    EXPECT_FALSE(processor->isLoading());
    EXPECT_EQ(instrument().name, "C");
    EXPECT_FALSE(everShown);
}

TEST_F(EditorFixture, ABrokenLayoutKeepsTheWindowsSize)
{
    struct Case
    {
        const char* what;
        const char* layout;
        const char* alertTitle;
    };
    const Case cases[] = {
        { "not well-formed", "<Player width=\"800\"><Label></Player", "Layout XML Format Error" },
        { "no Player root", "<Panel width=\"800\" height=\"100\"/>", "Tolvane Sampler Player" },
    };
    install({ "A" });
    for (const auto& c : cases)
        write(folder.file(juce::String("Broken ") + c.what + ".tse"),
              { .name = c.what, .edit = [layout = c.layout](TInstrument& i) { i.layoutXml = layout; } });
    useInstrumentFolder(folder.get().getFullPathName());
    open();
    juce::StringArray alerts;
    panel().onAlert = [&alerts](const juce::String& title, const juce::String&) { alerts.add(title); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        editor->instrumentMenuPicked(processor->getInstrumentFiles().indexOf(folder.file("A.tse")) + 1);
        ASSERT_TRUE(processor->waitForLoader(10000));
        pump(60);
        ASSERT_EQ(editor->getBounds().getWidth(), 500);

        alerts.clear();
        editor->instrumentMenuPicked(
            processor->getInstrumentFiles().indexOf(folder.file(juce::String("Broken ") + c.what + ".tse")) + 1);
        ASSERT_TRUE(processor->waitForLoader(10000));
        pump(60);
        EXPECT_EQ(instrument().name, c.what);
        EXPECT_EQ(alerts, juce::StringArray(c.alertTitle));
        EXPECT_EQ(editor->getWidth(), 500);
        EXPECT_EQ(editor->getHeight(), 300);
        EXPECT_EQ(panel().getBounds(), editor->getLocalBounds());
    }
}

TEST_F(EditorFixture, KnobsFadersAndComboBoxesWriteTheModelAndTheRefreshReadsItBack)
{
    install({ "A" });
    open();
    auto& inst = instrument();
    ASSERT_EQ(inst.groupCount(), 3);
    EXPECT_EQ(editor->getWidth(), 500);
    savePicture(gui_test::draw(*editor), "player");

    auto* gain = withBinding(panel().knobs, 2);
    ASSERT_NE(gain, nullptr);
    gain->setValue(0.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(inst.settings.gainDb, -30.0f);
    EXPECT_TRUE(gain->isDoubleClickReturnEnabled());
    EXPECT_NEAR(gain->getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0, 1e-9);
    gain->setValue(0.9, juce::dontSendNotification);
    editor->refreshControls();
    EXPECT_NEAR(gain->getValue(), 0.0, 1e-6);
    EXPECT_FALSE(withBinding(panel().knobs, 207)->isDoubleClickReturnEnabled());

    // A group knob with mask "5" writes the first and third groups.
    withBinding(panel().knobs, 100)->setValue(1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(inst.groupAt(0)->gainDb, 6.0f);
    EXPECT_FLOAT_EQ(inst.groupAt(1)->gainDb, 0.0f);
    EXPECT_FLOAT_EQ(inst.groupAt(2)->gainDb, 6.0f);

    auto* pan = withBinding(panel().faders, 3);
    ASSERT_NE(pan, nullptr);
    pan->setValue(0.25f, true, true);
    EXPECT_FLOAT_EQ(inst.settings.pan, -0.5f);
    relaxedStore(inst.settings.pan, 0.5f);
    editor->refreshControls();
    EXPECT_FLOAT_EQ(pan->getValue(), 0.75f);

    auto* mode = withBinding(panel().comboBoxes, 3);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getItemText(2), "Legato");
    mode->setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(inst.settings.voiceMode, 2);
    relaxedStore(inst.settings.voiceMode, 1);
    editor->refreshControls();
    EXPECT_EQ(mode->getSelectedItemIndex(), 1);
    auto* zoneSelect = withBinding(panel().comboBoxes, 101);
    zoneSelect->setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(inst.currentGroup->zoneSelect, 3);
}

TEST_F(EditorFixture, ButtonsStepThroughInstrumentsAndGroupsAndSwitchEffects)
{
    install({ "A", "B" });
    open();
    auto click = [&](int binding, int nth = 0) {
        auto* b = withBinding(panel().buttons, binding, nth);
        ASSERT_NE(b, nullptr) << binding;
        b->setToggleState(b->getClickingTogglesState() ? ! b->getToggleState() : false, juce::dontSendNotification);
        editor->buttonClicked(b);
    };
    auto settle = [&] {
        ASSERT_TRUE(processor->waitForLoader(10000));
        pump(60);
        EXPECT_FALSE(processor->isLoading()) << instrument().name;
    };

    // Previous at the first entry and next at the last do nothing.
    click(4);
    settle();
    EXPECT_EQ(instrument().name, "A");
    EXPECT_EQ(processor->loadJobCount(), 1);
    click(5);
    settle();
    EXPECT_EQ(instrument().name, "B");
    click(5);
    settle();
    EXPECT_EQ(processor->loadJobCount(), 2);
    click(4);
    settle();
    EXPECT_EQ(instrument().name, "A");

    // Group stepping selects one group; past either end nothing changes.
    auto& inst = instrument();
    inst.currentGroup = nullptr;
    click(7);   // no current group: the first
    EXPECT_EQ(inst.currentGroup, inst.groupAt(0));
    EXPECT_EQ(inst.activeGroups, std::vector<TGroup*> { inst.groupAt(0) });
    click(6);
    EXPECT_EQ(inst.currentGroup, inst.groupAt(0));
    click(7);
    click(7);
    click(7);
    EXPECT_EQ(inst.currentGroup, inst.groupAt(2));
    EXPECT_EQ(inst.activeGroups, std::vector<TGroup*> { inst.groupAt(2) });
    pump(60);
    EXPECT_FALSE(processor->isLoading());
    EXPECT_EQ(withBinding(panel().labels, 2)->getText(), "Group 3");
    EXPECT_EQ(withBinding(panel().labels, 3)->getText(), "Group 3 ");

    // A group toggle with mask "2" switches the second group on and off.
    click(102);
    EXPECT_TRUE(inst.isGroupActive(inst.groupAt(1)));
    click(102);
    EXPECT_FALSE(inst.isGroupActive(inst.groupAt(1)));

    // A toggling effect switch sets the delay; a momentary one does nothing.
    click(201, 0);
    EXPECT_EQ(inst.settings.delayEnabled, 1);
    click(201, 1);
    EXPECT_EQ(inst.settings.delayEnabled, 1);
    click(201, 0);
    EXPECT_EQ(inst.settings.delayEnabled, 0);
    relaxedStore(inst.settings.delayEnabled, 1);
    editor->refreshControls();
    EXPECT_TRUE(withBinding(panel().buttons, 201, 0)->getToggleState());

    // Panic: every sounding voice fades out fast.
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    render(midi);
    ASSERT_GT(activeVoices(), 0);
    click(9);
    for (int i = 0; i < 20; ++i)
        render();
    EXPECT_EQ(activeVoices(), 0);
}

TEST_F(EditorFixture, LabelsShowNamesAsBytesAndActiveGroupsAsUtf8)
{
    install({ "A" });
    open();
    auto& inst = instrument();
    inst.name = "Caf\xe9";                         // one byte, one character
    inst.groupAt(0)->name = "\xc3\xa9t\xc3\xa9";   // UTF-8 "été"
    inst.groupAt(1)->name = "B";
    inst.groupAt(2)->name = "C";
    inst.clearActiveGroups();
    inst.activateGroup(inst.groupAt(0));
    inst.activateGroup(inst.groupAt(2));
    inst.currentGroup = inst.groupAt(0);
    editor->refreshControls();
    EXPECT_EQ(withBinding(panel().labels, 1)->getText(), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(withBinding(panel().labels, 2)->getText().length(), 5);   // five bytes, five characters
    EXPECT_EQ(withBinding(panel().labels, 3)->getText(), juce::String(juce::CharPointer_UTF8("\xc3\xa9t\xc3\xa9 C ")));

    // A text binding opens its address; a panel's web button opens the layout's.
    editor->buttonClicked(withBinding(panel().buttons, -1));
    EXPECT_EQ(websites, juce::StringArray { "-5" });
}

TEST_F(EditorFixture, HostMidiLightsNoteButtonsAndMovesKnobsWithoutSendingNotes)
{
    install({ "A" }, 1);
    open();
    render();
    auto* first = withBinding(panel().buttons, 10, 0);
    auto* second = withBinding(panel().buttons, 10, 1);
    ASSERT_NE(second, nullptr);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(90)), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 1);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 2);
    EXPECT_EQ(render(midi), 3u);
    pump(100);
    EXPECT_EQ(first->getState(), juce::Button::buttonDown);
    EXPECT_EQ(second->getState(), juce::Button::buttonDown);
    EXPECT_TRUE(panel().keyboardState.isNoteOn(1, 62));
    EXPECT_NEAR(withBinding(panel().knobs, 207)->getValue(), 100.0 / 127.0, 1e-9);
    EXPECT_NEAR(withBinding(panel().knobs, 9)->getValue(), 1.0, 1e-9);
    // Nothing went back to the engine: the next block handles no event.
    EXPECT_EQ(render(), 0u);
    EXPECT_EQ(activeVoices(), 1);

    // A note-on with velocity 0 shows the buttons up.
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(0)), 0);
    render(midi);
    pump(100);
    EXPECT_EQ(first->getState(), juce::Button::buttonNormal);
    EXPECT_EQ(second->getState(), juce::Button::buttonNormal);
    EXPECT_FALSE(panel().keyboardState.isNoteOn(1, 62));
    EXPECT_EQ(render(), 0u);
}

TEST_F(EditorFixture, AMomentaryNoteButtonSendsOneNoteOnAndOneNoteOffAndLightsTheKey)
{
    install({ "A" }, 1);
    open();
    render();
    auto* first = withBinding(panel().buttons, 10, 0);
    auto* second = withBinding(panel().buttons, 10, 1);

    first->setState(juce::Button::buttonDown);
    EXPECT_TRUE(panel().keyboardState.isNoteOn(1, 62));
    EXPECT_EQ(render(), 1u);
    EXPECT_EQ(activeVoices(), 1) << "the note sounded more than once";
    EXPECT_EQ(instrument().getLastNote(), 62);
    pump(60);
    EXPECT_EQ(second->getState(), juce::Button::buttonDown) << "the other button of the note follows";
    EXPECT_EQ(render(), 0u) << "the following button sent a note";

    first->setState(juce::Button::buttonOver);   // released under the mouse
    EXPECT_FALSE(panel().keyboardState.isNoteOn(1, 62));
    EXPECT_EQ(render(), 1u);
    first->setState(juce::Button::buttonNormal);
    EXPECT_EQ(render(), 0u);
    pump(60);
    EXPECT_EQ(second->getState(), juce::Button::buttonNormal);
    EXPECT_EQ(render(), 0u);

    // A toggling note button: on and off by clicks.
    auto* toggle = withBinding(panel().buttons, 10, 2);
    toggle->setToggleState(true, juce::dontSendNotification);
    editor->buttonClicked(toggle);
    EXPECT_EQ(render(), 1u);
    EXPECT_EQ(instrument().getLastNote(), 64);
    toggle->setToggleState(false, juce::dontSendNotification);
    editor->buttonClicked(toggle);
    EXPECT_EQ(render(), 1u);
}

TEST_F(EditorFixture, TheOnScreenKeyboardPlaysOnlyFromTheMessageThread)
{
    install({ "A" }, 1);
    open();
    render();
    panel().keyboardState.noteOn(1, 60, 0.5f);
    EXPECT_EQ(render(), 1u);
    EXPECT_EQ(activeVoices(), 1);
    std::thread other([&] { panel().keyboardState.noteOn(1, 67, 0.5f); });
    other.join();
    EXPECT_EQ(render(), 0u);
    panel().keyboardState.noteOff(1, 60, 0.0f);
    EXPECT_EQ(render(), 1u);

    // The marks: three active groups with zones over every key, no key switch.
    auto* keyboard = panel().keyboards.getFirst();
    EXPECT_EQ(keyboard->getKeyMark(60), CPlayerKeyboard::KeyMark::plain);
}

TEST_F(EditorFixture, MenusListInstrumentsFlatOrByFolderAndGroupsWithTicks)
{
    install({ "A", "B" });
    open();
    auto items = instrumentsOf(editor->buildInstrumentMenu());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, 1);
    EXPECT_EQ(items[0].text, "A");
    EXPECT_TRUE(items[0].ticked);
    EXPECT_EQ(items[1].id, 2);
    EXPECT_FALSE(items[1].ticked);
    EXPECT_EQ(items[1].subMenu, "");

    // A click on the name opens the menu once no second click can follow.
    menuPick = 2;
    auto* name = withBinding(panel().labels, 1);
    editor->mouseDown(gui_test::mouseAt(*name, {}, {}));
    editor->mouseUp(gui_test::mouseAt(*name, {}, {}));
    EXPECT_TRUE(shownMenus.empty());
    pump(juce::MouseEvent::getDoubleClickTimeout() + 200);
    EXPECT_EQ(shownMenus.size(), 1u);
    ASSERT_TRUE(processor->waitForLoader(10000));
    pump(60);
    EXPECT_EQ(instrument().name, "B");

    auto groups = itemsOf(editor->buildGroupMenu());
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].text, "Group 2");
    EXPECT_EQ(groups[2].id, 3);
    EXPECT_TRUE(groups[0].ticked);
    menuPick = 2;
    editor->mouseDown(gui_test::mouseAt(*withBinding(panel().labels, 2), {}, {}));
    EXPECT_EQ(instrument().currentGroup, instrument().groupAt(1));
    EXPECT_EQ(instrument().activeGroups, std::vector<TGroup*> { instrument().groupAt(1) });
    EXPECT_TRUE(itemsOf(editor->buildGroupMenu())[1].ticked);
}

TEST_F(EditorFixture, InstrumentsInSeveralFoldersGetOneSubmenuEach)
{
    install({ "Pianos/Upright", "Strings/Cello", "Pianos/Grand" });
    open();
    const auto& files = processor->getInstrumentFiles();
    ASSERT_EQ(files.size(), 3);
    const auto items = instrumentsOf(editor->buildInstrumentMenu());
    ASSERT_EQ(items.size(), 3u);
    for (const auto& item : items)
    {
        SCOPED_TRACE(item.text);
        const auto& file = files.getReference(item.id - 1);
        EXPECT_EQ(item.subMenu, file.getParentDirectory().getFileName());
        EXPECT_EQ(item.text, processor->getInstrumentName(item.id - 1));
        EXPECT_EQ(item.ticked, file.getFullPathName() == processor->getLoadedPath());
    }
    // Submenus in order of first appearance in the list.
    EXPECT_EQ(items.front().subMenu, files.getFirst().getParentDirectory().getFileName());
}

TEST_F(EditorFixture, TheInstrumentMenuNamesItsFoldersAndListsByNameKeepingProgramNumbers)
{
    struct Installed
    {
        const char* file;   // below the instrument folder
        const char* name;
    };
    struct Case
    {
        const char* what;
        std::vector<Installed> installed;
        std::vector<const char*> extraFolders;                   // more folders of the search path
        std::vector<std::pair<const char*, const char*>> menu;   // (submenu, name), in menu order
    };
    const Case cases[] = {
        { "one folder",
          { { "1.tse", "Zither" }, { "2.tse", "accordion" }, { "9.tse", "Bass 10" }, { "10.tse", "Bass 9" } },
          {},
          { { "", "accordion" }, { "", "Bass 9" }, { "", "Bass 10" }, { "", "Zither" } } },
        { "two folders",
          { { "Strings/1.tse", "Viola" }, { "Strings/2.tse", "Cello" }, { "Keys/1.tse", "Piano" } },
          {},
          { { "Keys", "Piano" }, { "Strings", "Cello" }, { "Strings", "Viola" } } },
        { "a search path of two", { { "B.tse", "b" }, { "A.tse", "a" } }, { "more" }, { { "", "a" }, { "", "b" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder installedIn;
        for (const auto& i : c.installed)
            write(installedIn.file(i.file), { .name = i.name });
        juce::StringArray searchPath { installedIn.get().getFullPathName() };
        for (const auto* extra : c.extraFolders)
        {
            ASSERT_TRUE(installedIn.file(extra).createDirectory());
            searchPath.add(installedIn.file(extra).getFullPathName());
        }
        useInstrumentFolder(searchPath.joinIntoString(";"));
        open();

        const auto items = itemsOf(editor->buildInstrumentMenu());
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(items.front().header);
        EXPECT_EQ(items.front().text, "Instruments in " + searchPath.joinIntoString("; "));

        // Each item loads the program a host knows by the same number and name.
        const auto listed = instrumentsOf(editor->buildInstrumentMenu());
        ASSERT_EQ(listed.size(), c.menu.size());
        for (size_t k = 0; k < listed.size(); ++k)
        {
            EXPECT_EQ(listed[k].subMenu, c.menu[k].first);
            EXPECT_EQ(listed[k].text, c.menu[k].second);
            EXPECT_EQ(processor->getProgramName(listed[k].id - 1), listed[k].text);
        }
        // The programs stay in the order of their files.
        const auto files = processor->getInstrumentFiles();
        for (int k = 1; k < files.size(); ++k)
            EXPECT_LT(files[k - 1].getFullPathName().compareNatural(files[k].getFullPathName(), false), 0);
        tearDownEditor();
    }

    // With nothing installed the menu still says where it looked.
    useInstrumentFolder(folder.get().getFullPathName());
    open();
    const auto items = itemsOf(editor->buildInstrumentMenu());
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().text, "No instruments in " + folder.get().getFullPathName());
}

TEST_F(EditorFixture, TheInstrumentMenuOpensAFileOrAFolderAndTheNameLooksClickable)
{
    install({ "A", "B" });
    const auto elsewhere = folder.file("elsewhere");
    write(elsewhere.getChildFile("Else.tse"),
          { .name = "Else", .edit = [](TInstrument& i) { i.layoutXml = testLayout; } });
    open();

    // The last two items, after the instruments.
    const auto items = itemsOf(editor->buildInstrumentMenu());
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2].id, CTSPGUI::openFileItemId);
    EXPECT_EQ(items[items.size() - 2].text, juce::String::fromUTF8("Open instrument file\xe2\x80\xa6"));
    EXPECT_EQ(items.back().id, CTSPGUI::chooseFolderItemId);
    EXPECT_EQ(items.back().text, juce::String::fromUTF8("Choose instrument folder\xe2\x80\xa6"));

    chooser.answer = elsewhere.getChildFile("Else.tse");
    editor->instrumentMenuPicked(CTSPGUI::openFileItemId);
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Open Instrument");
    EXPECT_FALSE(chooser.requests[0].folder);
    ASSERT_TRUE(processor->waitForLoader(10000));
    pump(60);
    EXPECT_EQ(instrument().name, "Else");

    chooser.answer = elsewhere;
    editor->instrumentMenuPicked(CTSPGUI::chooseFolderItemId);
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[1].title, "Locate instrument folder");
    EXPECT_TRUE(chooser.requests[1].folder);
    ASSERT_TRUE(processor->waitForLoader(10000));
    EXPECT_EQ(processor->getInstrumentFolder(), elsewhere.getFullPathName());
    EXPECT_EQ(processor->getInstrumentFiles(), juce::Array<juce::File> { elsewhere.getChildFile("Else.tse") });

    // The names that open menus show a pointing hand, and an underline under the mouse.
    for (const int binding : { 1, 2 })
    {
        SCOPED_TRACE(binding);
        auto* label = withBinding(panel().labels, binding);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
        editor->mouseEnter(gui_test::mouseAt(*label, {}, {}));
        EXPECT_TRUE(label->getFont().isUnderlined());
        editor->mouseExit(gui_test::mouseAt(*label, {}, {}));
        EXPECT_FALSE(label->getFont().isUnderlined());
    }
    EXPECT_EQ(withBinding(panel().labels, 3)->getMouseCursor(), juce::MouseCursor());
}

TEST_F(EditorFixture, ChoosersStartWhereTheyShouldAndRememberTheFolder)
{
    install({ "A" });
    const auto elsewhere = folder.file("elsewhere");
    write(elsewhere.getChildFile("Else.tse"),
          { .name = "Else", .edit = [](TInstrument& i) { i.layoutXml = testLayout; } });
    open();

    chooser.answer = elsewhere.getChildFile("Else.tse");
    editor->mouseDoubleClick(gui_test::mouseAt(*withBinding(panel().labels, 1), {}, {}, 2));
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Open Instrument");
    EXPECT_EQ(chooser.requests[0].filter, "*.tse");
    EXPECT_FALSE(chooser.requests[0].folder);
    EXPECT_EQ(chooser.requests[0].start, processor->pluginFolder());
    ASSERT_TRUE(processor->waitForLoader(10000));
    pump(60);
    EXPECT_EQ(instrument().name, "Else");
    EXPECT_EQ(processor->getSettings().getValue("load instrument"), elsewhere.getFullPathName());

    chooser.answer = juce::File();   // cancelled
    editor->mouseDoubleClick(gui_test::mouseAt(*withBinding(panel().labels, 1), {}, {}, 2));
    EXPECT_EQ(chooser.requests[1].start, elsewhere);

    // The "Load Instrument" button starts beside the plug-in and remembers nothing.
    processor->getSettings().removeValue("load instrument");
    chooser.answer = folder.file("A.tse");
    editor->buttonClicked(withBinding(panel().buttons, 3));
    EXPECT_EQ(chooser.requests[2].title, "Load Instrument");
    EXPECT_EQ(chooser.requests[2].start, processor->pluginFolder());
    ASSERT_TRUE(processor->waitForLoader(10000));
    EXPECT_EQ(processor->getSettings().getValue("load instrument"), "");
}

TEST_F(EditorFixture, MetersRiseFromThePeakTableWhichThePollClears)
{
    install({ "A" });
    open();
    juce::AudioBuffer<float> buffer(32, 64);
    buffer.clear();
    buffer.setSample(0, 10, 0.5f);
    processor->measurePeaks(buffer);
    auto* first = panel().meters[0];
    for (auto* m : panel().meters)
        while (m->getLevelDb() >= m->getMinimumDb())
            m->fallOneStep();
    const float low = panel().meters[1]->getLevelDb();
    editor->updateMeters();
    EXPECT_NEAR(first->getLevelDb(), 20.0f * std::log10(0.5f), 1e-3f);
    EXPECT_EQ(panel().meters[1]->getLevelDb(), low) << "binding 35 was raised";
    EXPECT_EQ(panel().meters[2]->getLevelDb(), low) << "binding 0 was raised";
    for (int i = 0; i < CTSP::numPeakEntries; ++i)
        EXPECT_EQ(processor->getPeakLevel(i), 0.0f);
}

TEST_F(EditorFixture, TheAboutBoxTellsVendorAndVersionsInTheInstrumentsColour)
{
    useInstrumentFolder(folder.get().getFullPathName());
    processor = makeProcessor();
    EXPECT_EQ(processor->aboutBoxText(),
              "Vendor: No instrument loaded\nEngine Version: 2.93\nPlayer Version: " JucePlugin_VersionString);
    relaxedStore(processor->getInstrument().settings.accentColour, 0u);
    EXPECT_EQ(processor->aboutBoxColours().first, juce::Colours::black);
    EXPECT_EQ(processor->aboutBoxColours().second, juce::Colours::white);
    processor.reset();

    install({ "A" });
    processor = makeProcessor();
    EXPECT_TRUE(processor->aboutBoxText().startsWith("Vendor: " + processor->getVendorName() + "\n"));
    EXPECT_EQ(processor->aboutBoxColours().first, juce::Colour(0xFF2060A0));

    // The window itself needs a display.
    auto box = processor->createAboutBox();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        EXPECT_EQ(box, nullptr);
        return;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "QVZ7");
    EXPECT_EQ(box->findColour(juce::AlertWindow::backgroundColourId), juce::Colour(0xFF2060A0));
    EXPECT_EQ(box->getNumButtons(), 1);
    savePicture(gui_test::draw(*box), "about");
}

TEST_F(EditorFixture, AtTwiceTheDisplayScaleTheWindowIsTwiceTheSizeWithThePanelScaled)
{
    install({ "A" });
    open();
    editor->setScaleFactor(2.0f);
    // A load after the host set the scale keeps it.
    processor->loadInstrument(-1, folder.file("A.tse").getFullPathName(), {}, false);
    processor->setCurrentProgram(0);
    ASSERT_TRUE(processor->waitForLoader(10000));
    pump(60);
    EXPECT_EQ(editor->getWidth(), 500);
    EXPECT_EQ(editor->getBoundsInParent(), juce::Rectangle<int>(0, 0, 1000, 600));

    juce::Component host;
    host.setSize(1000, 600);
    host.addAndMakeVisible(*editor);
    const auto scaled = host.createComponentSnapshot(host.getLocalBounds());
    host.removeChildComponent(editor.get());
    editor->setScaleFactor(1.0f);
    const auto plain = editor->createComponentSnapshot(editor->getLocalBounds());
    savePicture(scaled, "scale-200");
    // Every part of the panel is where the plain one has it, twice as far out.
    int differing = 0;
    for (int y = 1; y < 300; y += 7)
        for (int x = 1; x < 500; x += 7)
        {
            const auto a = plain.getPixelAt(x, y), b = scaled.getPixelAt(2 * x, 2 * y);
            differing += std::abs(a.getBrightness() - b.getBrightness()) > 0.25f ? 1 : 0;
        }
    EXPECT_LT(differing, 60) << "of about 3000 points";
}

TEST_F(EditorFixture, OpeningAndClosingWhileAudioRendersAndTheHostAutomates)
{
    install({ "A", "B" });
    processor = makeProcessor();
    processor->prepareToPlay(48000.0, blockSize);
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(32, blockSize);
        int n = 0;
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + n % 24, static_cast<juce::uint8>(90)), 0);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, n % 128), 5);
            midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (n + 12) % 24), 9);
            {
                const juce::ScopedLock lock(processor->getCallbackLock());
                if (! processor->isSuspended())
                    processor->processBlock(buffer, midi);
            }
            processor->getParameters()[n % 93]->setValue(static_cast<float>(n % 11) / 10.0f);
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> e(processor->createEditorIfNeeded());
        if (i % 20 == 5)
            processor->setCurrentProgram((i / 20) % 2);
        if (i % 20 == 15)
            processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        pump(i % 4 == 0 ? 30 : 2);
        processor->editorBeingDeleted(e.get());
        e.reset();
        pump(1);
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(processor->waitForLoader(10000));
    pump(50);
}

TEST_F(EditorFixture, TheKeyboardMarksKeySwitchesAndDimsKeysThatPlayNothing)
{
    write(folder.file("Switched.tse"), { .name = "Switched", .groups = 3, .edit = [](TInstrument& i) {
                                            i.layoutXml = testLayout;
                                            for (auto& zone : i.groups[0]->zones)
                                            {
                                                zone->keyLow = 48;
                                                zone->keyHigh = 72;
                                            }
                                            for (int g = 1; g < 3; ++g)
                                            {
                                                i.groups[static_cast<size_t>(g)]->active = 0;
                                                i.groups[static_cast<size_t>(g)]->switchMode = 2;   // by note
                                                i.groups[static_cast<size_t>(g)]->switchNote = 36 + 2 * (g - 1);
                                            }
                                        } });
    useInstrumentFolder(folder.get().getFullPathName());
    open();
    auto* keyboard = panel().keyboards.getFirst();
    ASSERT_NE(keyboard, nullptr);
    using KeyMark = CPlayerKeyboard::KeyMark;
    EXPECT_EQ(keyboard->getKeyMark(36), KeyMark::keySwitch);
    EXPECT_EQ(keyboard->getKeyMark(38), KeyMark::keySwitch);
    EXPECT_EQ(keyboard->getKeyMark(41), KeyMark::unplayable);
    EXPECT_EQ(keyboard->getKeyMark(60), KeyMark::plain);
    EXPECT_EQ(keyboard->getKeyMark(80), KeyMark::unplayable);

    const auto picture = gui_test::draw(*keyboard);
    savePicture(picture, "keyboard-marks");
    auto keyCentre = [&](int note) {
        const auto area = keyboard->getRectangleForKey(note);
        return picture.getPixelAt(static_cast<int>(area.getCentreX()), static_cast<int>(area.getBottom() - 8));
    };
    const auto plain = keyCentre(60), dimmed = keyCentre(79), switching = keyCentre(36);
    EXPECT_LT(dimmed.getBrightness(), plain.getBrightness() - 0.1f);
    const auto accent = juce::Colour(0xFF2060A0);
    EXPECT_GT(switching.getBlue(), switching.getRed() + 40) << "not in the instrument's colour";
    EXPECT_LT(std::abs(switching.getHue() - accent.getHue()), 0.05f);

    // The marks follow the active groups.
    {
        const juce::ScopedLock audio(processor->getCallbackLock());
        instrument().clearActiveGroups();
    }
    editor->refreshControls();
    EXPECT_EQ(keyboard->getKeyMark(60), KeyMark::unplayable);
}
