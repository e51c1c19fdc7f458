// The plug-in window: the instrument's player panel (or, with no instruments
// installed, a panel that asks for their folder), the loading overlay, the meter
// poll, the on-screen keyboard's notes, the instrument and group menus, the file
// choosers, and the editor's side of every control binding. Message thread
// only: the processor hands it work through its own message-thread timer.
#pragma once

#include "gui/CEditorModel.h"
#include "gui/CLoadingComponent.h"
#include "gui/CPlayerGUI.h"
#include "gui/RFader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// One MIDI message for the editor: a note that the host played or a note button
// sent, to be shown on the note buttons and controller knobs.
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage(const juce::MidiMessage& m) : message(m) {}
    const juce::MidiMessage message;
};

class CTSPGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::AsyncUpdater,
                public RFaderDelegate,
                public juce::MessageListener,
                public juce::MultiTimer
{
public:
    static constexpr int meterTimerId = 1;
    static constexpr int loadingTimerId = 2;
    // A click on the instrument name opens its menu only once a second click
    // can no longer follow: a menu that opened on the first press would take the
    // second one, and the double-click (the file chooser) could never happen.
    static constexpr int instrumentMenuTimerId = 3;
    static constexpr int meterIntervalMs = 50;
    static constexpr int loadingDelayMs = 1000;
    static constexpr int fallbackWidth = 600, fallbackHeight = 250;

    explicit CTSPGUI(CEditorModel& processor);
    ~CTSPGUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    //==========================================================================
    // What the processor tells the editor (message thread).

    // A load was requested, of an instrument with this accent colour: the
    // overlay takes it and shows a second later unless the load has ended.
    void loadStarted(juce::Colour accentColour);
    void setLoadingColour(juce::Colour accentColour);
    void setLoadingProgress(double fraction);
    // The load ended: the overlay goes, and a good load rebuilds the panel.
    void loadFinished(bool loadedOk);
    // Rebuilds the panel from the loaded instrument's layout and fits the window to it.
    void instrumentLoaded();
    // MIDI from the host: lights the on-screen keyboard without sending the
    // notes back, and reflects the message on the note buttons and knobs.
    void showHostMidi(const juce::MidiMessage& message);

    //==========================================================================
    // The editor's actions, also reached by tests.
    void refreshControls();
    void updateMeters();
    void selectSingleGroup(int index);
    juce::PopupMenu buildInstrumentMenu() const;
    juce::PopupMenu buildGroupMenu() const;
    void showInstrumentMenu();
    void showGroupMenu();
    void instrumentMenuPicked(int itemId);
    void groupMenuPicked(int itemId);
    // The instrument menu's items after the instruments (whose ids are their
    // list positions + 1, far below these).
    static constexpr int openFileItemId = 0x7fff0001;
    static constexpr int chooseFolderItemId = 0x7fff0002;

    void openInstrumentChooser();   // double-click on the instrument name, or its menu item
    void loadInstrumentChooser();   // the "Load Instrument" button
    void chooseInstrumentFolder();

    // How menus and choosers reach the user. Tests replace these seams so that
    // nothing modal opens; the defaults show them asynchronously, so a host that
    // closes the window meanwhile never returns into a deleted editor.
    struct FileRequest
    {
        juce::String title;
        juce::File start;
        juce::String filter;   // empty: every file
        bool folder = false;
    };
    std::function<void(const FileRequest&, std::function<void(const juce::File&)>)> chooseFile;
    std::function<void(const juce::PopupMenu&, std::function<void(int)>)> showMenu;
    // Opens a web address; the default hands it to the desktop's browser.
    std::function<void(const juce::String&)> openWebsite;

    //==========================================================================
    CPlayerGUI* getPlayerPanel() const noexcept { return playerPanel.get(); }
    juce::Component* getNoInstrumentPanel() const noexcept { return noInstrumentPanel.get(); }
    CLoadingComponent* getLoadingOverlay() const noexcept { return loadingOverlay.get(); }
    bool isOverlayShown() const noexcept;

    //==========================================================================
    // Listeners
    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void handleAsyncUpdate() override;
    void faderValueChanged(RFader* fader, bool flag) override;
    void faderDragStarted(RFader* fader) override;
    void faderDragEnded(RFader* fader) override;
    void handleMessage(const juce::Message& message) override;
    void timerCallback(int timerId) override;

private:
    void showOverlay();
    void hideOverlay();
    void buildNoInstrumentPanel();
    void loadChosenFile(const juce::File& file, bool rememberFolder);
    void feedKeyboard(const juce::MidiMessage& message);
    void updateKeyMarks();
    void showMenuLabelsAsClickable();
    static bool opensMenu(const juce::MouseEvent& event);

    // The groups a control acts on (its mask), for the host link.
    std::vector<TGroup*> groupsOf(const juce::Component& control);

    CEditorModel& owner;
    // What the panel changes reaches the host through it; it outlives the
    // controls, so that a drag cut short by closing still ends its gesture.
    const std::unique_ptr<CControlLink> hostLink { owner.makeControlLink() };
    std::unique_ptr<CPlayerGUI> playerPanel;
    std::unique_ptr<juce::Component> noInstrumentPanel;
    std::unique_ptr<CLoadingComponent> loadingOverlay;
    std::unique_ptr<juce::FileChooser> fileChooser;

    // True while the editor itself feeds the keyboard state (host notes, note
    // buttons): the keyboard's listener call is then not a key the user played.
    bool feedingKeyboard = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPGUI)
};
