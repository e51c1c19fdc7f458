#include "gui/CTSPGUI.h"

#include "gui/ControlBindings.h"
#include "gui/PanelValues.h"
#include "instrument/Modes.h"
#include "engine/TInstrument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace
{
constexpr juce::uint32 editorBackground = 0xffd3d3d3;
const juce::Identifier& noteKey = PanelProperty::note;
const juce::Identifier wasDownKey("wasDown");
const juce::String reflectingName("reflecting");
constexpr int noteButtonVelocity = 100;

// An 8-bit name, one character per byte.
juce::String byteText(const std::string& s)
{
    juce::String out;
    for (const char c : s)
        out += static_cast<juce::juce_wchar>(static_cast<unsigned char>(c));
    return out;
}

// Shown instead of the player when no instrument is installed.
class NoInstrumentPanel : public juce::Component
{
public:
    NoInstrumentPanel(int width, int height, std::function<void()> onChoose)
    {
        setBounds(0, 0, width, height);
        label.setJustificationType(juce::Justification(36));
        label.setBounds(0, 0, width, height - 60);
        addAndMakeVisible(label);
        button.onClick = std::move(onChoose);
        addAndMakeVisible(button);
        button.setSize(150, 30);
        button.setCentrePosition(getLocalBounds().getCentre());
    }

private:
    juce::Label label { {}, "Cannot find any instruments." };
    juce::TextButton button { "Choose folder..." };
};
}   // namespace

CTSPGUI::CTSPGUI(CEditorModel& processorToShow)
    : juce::AudioProcessorEditor(processorToShow.editedProcessor()), owner(processorToShow)
{
    juce::Component::SafePointer<CTSPGUI> safe(this);
    chooseFile = [this, safe](const FileRequest& request, std::function<void(const juce::File&)> done) {
        fileChooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.filter, true);
        const int chooserFlags = juce::FileBrowserComponent::openMode |
                                 (request.folder ? juce::FileBrowserComponent::canSelectDirectories
                                                 : juce::FileBrowserComponent::canSelectFiles);
        fileChooser->launchAsync(chooserFlags, [safe, done](const juce::FileChooser& chooser) {
            if (safe != nullptr && chooser.getResult() != juce::File())
                done(chooser.getResult());
        });
    };
    showMenu = [safe](const juce::PopupMenu& menu, std::function<void(int)> picked) {
        juce::PopupMenu(menu).showMenuAsync(juce::PopupMenu::Options(), [safe, picked](int result) {
            if (safe != nullptr && result != 0)
                picked(result);
        });
    };
    openWebsite = [](const juce::String& address) { juce::URL(address).launchInDefaultBrowser(); };

    setSize(fallbackWidth, fallbackHeight);

    playerPanel = std::make_unique<CPlayerGUI>(&owner.getInstrument(), this);
    playerPanel->setBounds(0, 0, fallbackWidth, fallbackHeight);
    addAndMakeVisible(*playerPanel);

    if (owner.getInstrumentFiles().isEmpty())
    {
        buildNoInstrumentPanel();
        playerPanel->setVisible(false);
    }

    loadingOverlay = std::make_unique<CLoadingComponent>();
    loadingOverlay->setBackgroundColour(owner.currentLoadingColour());
    if (owner.isLoading())
        showOverlay();

    owner.editorOpened();

    if (! owner.isLoading() && owner.getLoadedPath().isNotEmpty())
        instrumentLoaded();
    if (! owner.lastLoadSucceeded())
        owner.openInstrument(-1, owner.getLoadedPath());
}

CTSPGUI::~CTSPGUI()
{
    owner.editorClosed(*this);
    fileChooser.reset();
    loadingOverlay.reset();
    playerPanel.reset();
    noInstrumentPanel.reset();
    stopTimer(meterTimerId);
    stopTimer(loadingTimerId);
    stopTimer(instrumentMenuTimerId);
    cancelPendingUpdate();
}

void CTSPGUI::buildNoInstrumentPanel()
{
    juce::Component::SafePointer<CTSPGUI> safe(this);
    noInstrumentPanel = std::make_unique<NoInstrumentPanel>(getWidth(), getHeight(), [safe] {
        if (safe != nullptr)
            safe->chooseInstrumentFolder();
    });
    addAndMakeVisible(*noInstrumentPanel);
}

void CTSPGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(editorBackground));
}

void CTSPGUI::resized()
{
    if (isOverlayShown())
        loadingOverlay->setBounds(getLocalBounds());
}

//==============================================================================
// Loading

bool CTSPGUI::isOverlayShown() const noexcept
{
    return loadingOverlay != nullptr && loadingOverlay->getParentComponent() == this && loadingOverlay->isVisible();
}

void CTSPGUI::showOverlay()
{
    addAndMakeVisible(*loadingOverlay);
    loadingOverlay->toFront(false);
    loadingOverlay->setBounds(getLocalBounds());
}

void CTSPGUI::hideOverlay()
{
    if (loadingOverlay == nullptr)
        return;
    loadingOverlay->setVisible(false);
    removeChildComponent(loadingOverlay.get());
}

void CTSPGUI::loadStarted(juce::Colour accentColour)
{
    setLoadingColour(accentColour);
    if (loadingOverlay != nullptr)
        loadingOverlay->progress = -1.0;
    stopTimer(loadingTimerId);
    startTimer(loadingTimerId, loadingDelayMs);
}

void CTSPGUI::setLoadingColour(juce::Colour accentColour)
{
    if (loadingOverlay != nullptr)
        loadingOverlay->setBackgroundColour(accentColour);
}

void CTSPGUI::setLoadingProgress(double fraction)
{
    if (loadingOverlay != nullptr)
        loadingOverlay->progress = juce::jlimit(0.0, 1.0, fraction);
}

void CTSPGUI::loadFinished(bool loadedOk)
{
    hideOverlay();
    stopTimer(loadingTimerId);
    if (loadedOk)
        instrumentLoaded();
}

void CTSPGUI::instrumentLoaded()
{
    if (playerPanel == nullptr)
        return;
    // A layout without a usable root leaves the panel at the size it had, so a
    // broken instrument never shrinks the window the user was playing in.
    playerPanel->loadLayout();
    setSize(playerPanel->getWidth(), playerPanel->getHeight());
    // A window that grew shows its new part only once something draws there:
    // nothing may move on a silent panel, so draw all of it now.
    repaint();
    refreshControls();
    setResizable(false, false);
    showMenuLabelsAsClickable();
    startTimer(meterTimerId, meterIntervalMs);
    playerPanel->setVisible(true);
    if (noInstrumentPanel != nullptr)
        noInstrumentPanel->setVisible(false);
}

//==============================================================================
// Timers and refreshes

void CTSPGUI::timerCallback(int timerId)
{
    if (timerId == meterTimerId)
        updateMeters();
    else if (timerId == instrumentMenuTimerId)
    {
        stopTimer(instrumentMenuTimerId);
        showInstrumentMenu();
    }
    else if (timerId == loadingTimerId)
    {
        if (owner.isLoading())
            showOverlay();
        stopTimer(loadingTimerId);
    }
}

void CTSPGUI::updateMeters()
{
    // Every entry is taken once (read and reset in one step), however many
    // meters show it, so no peak raised meanwhile is lost.
    std::array<float, CEditorModel::numPeakEntries> peaks {};
    for (int i = 0; i < CEditorModel::numPeakEntries; ++i)
        peaks[static_cast<size_t>(i)] = owner.takePeakLevel(i);
    if (playerPanel == nullptr)
        return;
    for (auto* meter : playerPanel->meters)
    {
        const int i = PanelValues::bindingOf(*meter);
        float level = -100.0f;
        if (i >= ControlBindings::MeterChannel::first && i <= ControlBindings::MeterChannel::last)
        {
            const float p = peaks[static_cast<size_t>(i - 1)];
            level = p > 0.0f ? juce::jmax(-100.0f, 20.0f * std::log10(p)) : -100.0f;
        }
        if (level > meter->getLevelDb())
            meter->raiseLevelDb(level);
    }
}

void CTSPGUI::handleAsyncUpdate()
{
    refreshControls();
}

void CTSPGUI::refreshControls()
{
    if (owner.isLoading() || playerPanel == nullptr)
        return;
    // A state job may be rewriting the instrument: leave it alone until it ends
    // (the job asks for a refresh then).
    const CEditorModel::InstrumentVisit visit(owner);
    if (! visit)
        return;
    PanelValues::refresh(*playerPanel, owner.getInstrument(), owner.panelBendPosition());
    updateKeyMarks();
}

void CTSPGUI::updateKeyMarks()
{
    if (playerPanel == nullptr)
        return;
    const auto marks = PanelValues::keyMarksFor(owner.getInstrument());
    for (auto* keyboard : playerPanel->keyboards)
        keyboard->setKeyMarks(marks, juce::Colour(owner.getInstrument().settings.accentColour));
}

//==============================================================================
// The on-screen keyboard and MIDI reflection

void CTSPGUI::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (feedingKeyboard || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    owner.getInstrument().queueMidiEvent(MidiStatus::noteOn, (channel - 1) & 0x0F, note,
                                         static_cast<int>(velocity * 127.0f), -1);
}

void CTSPGUI::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float)
{
    if (feedingKeyboard || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    owner.getInstrument().queueMidiEvent(MidiStatus::noteOff, (channel - 1) & 0x0F, note, 0, -1);
}

void CTSPGUI::feedKeyboard(const juce::MidiMessage& message)
{
    if (playerPanel == nullptr || ! (message.isNoteOnOrOff()))
        return;
    const juce::ScopedValueSetter<bool> feeding(feedingKeyboard, true);
    playerPanel->keyboardState.processNextMidiEvent(message);
}

void CTSPGUI::showHostMidi(const juce::MidiMessage& message)
{
    feedKeyboard(message);
    postMessage(new CNoteButtonMessage(message));
}

void CTSPGUI::handleMessage(const juce::Message& message)
{
    const auto* note = dynamic_cast<const CNoteButtonMessage*>(&message);
    if (note == nullptr || playerPanel == nullptr || note->message.getRawDataSize() < 1)
        return;
    const auto* raw = note->message.getRawData();
    const int size = note->message.getRawDataSize();
    const int s = raw[0];
    const int d1 = size > 1 ? raw[1] : 0;
    const int d2 = size > 2 ? raw[2] : 0;

    if (s >= 0x80 && s <= 0x9F)
        for (auto* button : playerPanel->buttons)
        {
            if (PanelValues::bindingOf(*button) != ControlBindings::ButtonAction::noteButton ||
                static_cast<int>(button->getProperties()[noteKey]) != d1)
                continue;
            button->setName(reflectingName);
            button->setState(s >= 0x90 && d2 > 0 ? juce::Button::buttonDown : juce::Button::buttonNormal);
            button->setName({});
        }

    for (auto* knob : playerPanel->knobs)
    {
        const int b = PanelValues::bindingOf(*knob);
        if (b >= ControlBindings::firstControllerKnob && b <= ControlBindings::lastControllerKnob)
        {
            if (s < 0xB0 || s > 0xBF)
                continue;
            if (b == d1 + ControlBindings::firstControllerKnob)
                knob->setValue(d2 / 127.0, juce::dontSendNotification);
        }
        else if (s >= 0xE0 && s <= 0xEF && b == ControlBindings::bendKnob)
            knob->setValue((d2 * 128 + d1) / 16383.0, juce::dontSendNotification);
    }
}

//==============================================================================
// Controls

std::vector<TGroup*> CTSPGUI::groupsOf(const juce::Component& control)
{
    return PanelValues::groupsForMask(owner.getInstrument(), PanelValues::maskOf(control));
}

void CTSPGUI::sliderValueChanged(juce::Slider* slider)
{
    const int binding = PanelValues::bindingOf(*slider);
    {
        const CEditorModel::InstrumentVisit visit(owner);
        if (! visit)
            return;
        ControlBindings::applyControlValue(owner.getInstrument(), groupsOf(*slider), binding,
                                           static_cast<float>(slider->getValue()), owner.panelBendPosition());
    }
    hostLink->controlChanged(*slider, CControlLink::Control::knob, binding, groupsOf(*slider));
}

void CTSPGUI::sliderDragStarted(juce::Slider* slider)
{
    hostLink->beginGesture(*slider, CControlLink::Control::knob, PanelValues::bindingOf(*slider), groupsOf(*slider));
}

void CTSPGUI::sliderDragEnded(juce::Slider* slider)
{
    hostLink->endGesture(*slider);
}

void CTSPGUI::faderValueChanged(RFader* fader, bool)
{
    const int binding = PanelValues::bindingOf(*fader);
    {
        const CEditorModel::InstrumentVisit visit(owner);
        if (! visit)
            return;
        ControlBindings::applyControlValue(owner.getInstrument(), groupsOf(*fader), binding, fader->getValue(),
                                           owner.panelBendPosition());
    }
    hostLink->controlChanged(*fader, CControlLink::Control::knob, binding, groupsOf(*fader));
}

void CTSPGUI::faderDragStarted(RFader* fader)
{
    hostLink->beginGesture(*fader, CControlLink::Control::knob, PanelValues::bindingOf(*fader), groupsOf(*fader));
}

void CTSPGUI::faderDragEnded(RFader* fader)
{
    hostLink->endGesture(*fader);
}

void CTSPGUI::comboBoxChanged(juce::ComboBox* box)
{
    const int index = box->getSelectedItemIndex();
    const int binding = PanelValues::bindingOf(*box);
    {
        const CEditorModel::InstrumentVisit visit(owner);
        if (index < 0 || ! visit)
            return;
        ControlBindings::applyComboIndex(owner.getInstrument(), groupsOf(*box), binding, index);
    }
    hostLink->controlChanged(*box, CControlLink::Control::combo, binding, groupsOf(*box));
}

void CTSPGUI::buttonClicked(juce::Button* button)
{
    using namespace ControlBindings::ButtonAction;
    const auto* binding = button->getProperties().getVarPointer(PanelProperty::binding);
    if (binding == nullptr)
        return;
    if (binding->isString())
    {
        if (binding->toString().isNotEmpty())
            openWebsite(binding->toString());
        return;
    }

    auto& instrument = owner.getInstrument();
    const int b = static_cast<int>(*binding);
    const bool on = button->getToggleState();
    const bool toggles = button->getClickingTogglesState();
    switch (b)
    {
        case instrumentMenu:
            showInstrumentMenu();
            break;
        case groupMenu:
            showGroupMenu();
            break;
        case loadInstrument:
            loadInstrumentChooser();
            break;
        case previousInstrument:
        case nextInstrument:
        {
            const int index = owner.getLoadedIndex() + (b == nextInstrument ? 1 : -1);
            if (index >= 0 && index < owner.getInstrumentFiles().size())
            {
                owner.openInstrument(index, {});
                hostLink->stateChanged();
            }
            break;
        }
        case previousGroup:
            selectSingleGroup(instrument.currentGroupIndex() - 1);
            break;
        case nextGroup:
            selectSingleGroup(instrument.currentGroupIndex() + 1);
            break;
        case about:
            owner.showAboutBox();
            break;
        case panic:
            // Every sounding voice fades out fast at the next block (not while
            // the instrument is busy being replaced).
            instrument.releaseAll(false, true);
            break;
        case noteButton:
        {
            const int note = static_cast<int>(button->getProperties()[noteKey]);
            if (toggles && note >= 1 && note <= 127)
                instrument.queueMidiEvent(on ? MidiStatus::noteOn : MidiStatus::noteOff, 0, note,
                                          on ? noteButtonVelocity : 0, -1);
            break;
        }
        case website:
            if (playerPanel != nullptr && playerPanel->website.isNotEmpty())
                openWebsite(playerPanel->website);
            break;
        case releaseTrigger:
        case disabled:
        case groupActive:
        {
            const CEditorModel::InstrumentVisit visit(owner);
            if (! visit)
                break;
            // The audio thread edits the active groups too (group switching):
            // the change waits for the block being rendered, if any.
            {
                const juce::ScopedLock audio(owner.audioCallbackLock());
                ControlBindings::applyToggle(instrument, groupsOf(*button), b, on);
            }
            hostLink->controlChanged(*button, CControlLink::Control::toggle, b, groupsOf(*button));
            break;
        }
        default:
            break;
    }
    if (toggles && b >= firstEffectSwitch && b <= lastEffectSwitch)
    {
        if (const CEditorModel::InstrumentVisit visit(owner); visit)
            ControlBindings::applyToggle(instrument, {}, b, on);
        else
            return;
        hostLink->controlChanged(*button, CControlLink::Control::toggle, b, {});
    }
}

void CTSPGUI::buttonStateChanged(juce::Button* button)
{
    if (PanelValues::bindingOf(*button) != ControlBindings::ButtonAction::noteButton)
        return;
    auto& stored = button->getProperties();
    const int note = static_cast<int>(stored[noteKey]);
    if (note < 1 || note > 127 || button->getClickingTogglesState() || button->getName() == reflectingName)
        return;

    // The note is queued here, once; the keyboard state is fed only to light the
    // key (its listener call, this editor's, is then not a key the user played).
    auto& instrument = owner.getInstrument();
    if (button->getState() == juce::Button::buttonDown)
    {
        if (static_cast<bool>(stored[wasDownKey]))
            return;   // still down: the note is already sounding
        const auto on = juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(noteButtonVelocity));
        instrument.queueMidiEvent(MidiStatus::noteOn, 0, note, noteButtonVelocity, -1);
        feedKeyboard(on);
        stored.set(wasDownKey, true);
        postMessage(new CNoteButtonMessage(on));
    }
    else if (static_cast<bool>(stored[wasDownKey]))
    {
        const auto off = juce::MidiMessage::noteOff(1, note, static_cast<juce::uint8>(0));
        instrument.queueMidiEvent(MidiStatus::noteOff, 0, note, 0, -1);
        feedKeyboard(off);
        stored.set(wasDownKey, false);
        postMessage(new CNoteButtonMessage(off));
    }
}

//==============================================================================
// Groups, menus and choosers

void CTSPGUI::selectSingleGroup(int index)
{
    const CEditorModel::InstrumentVisit visit(owner);
    if (! visit)
        return;
    auto& instrument = owner.getInstrument();
    auto* group = instrument.groupAt(index);
    if (group == nullptr)
        return;
    {
        const juce::ScopedLock audio(owner.audioCallbackLock());
        instrument.clearActiveGroups();
        instrument.activateGroup(group);
    }
    instrument.currentGroup = group;
    triggerAsyncUpdate();
    hostLink->stateChanged();
}

juce::PopupMenu CTSPGUI::buildInstrumentMenu() const
{
    const auto files = owner.getInstrumentFiles();
    const auto loaded = owner.getLoadedPath();
    juce::StringArray names;
    for (int i = 0; i < files.size(); ++i)
        names.add(owner.getInstrumentName(i));

    // The instruments as the user reads them: by name, in natural order, case
    // ignored. The list keeps the files' order, and each item its list position
    // as its id: that position is the program number hosts store.
    std::vector<int> byName(static_cast<size_t>(files.size()));
    std::iota(byName.begin(), byName.end(), 0);
    std::stable_sort(byName.begin(), byName.end(),
                     [&names](int a, int b) { return names[a].compareNatural(names[b], false) < 0; });

    juce::StringArray categories;
    juce::Array<juce::File> folders;
    for (const auto& file : files)
    {
        const auto folder = file.getParentDirectory();
        if (! categories.contains(folder.getFullPathName()))
        {
            categories.add(folder.getFullPathName());
            folders.add(folder);
        }
    }

    // In submenus, a path listed twice in two spellings of its case loads as the
    // first of its entries.
    auto itemFor = [&](int index, bool firstOfItsSpellings) {
        int first = index;
        for (int k = 0; k < index && firstOfItsSpellings; ++k)
            if (files.getReference(k).getFullPathName().equalsIgnoreCase(files.getReference(index).getFullPathName()))
            {
                first = k;
                break;
            }
        return juce::PopupMenu::Item(names[index])
            .setID(first + 1)
            .setTicked(files.getReference(index).getFullPathName() == loaded);
    };

    juce::PopupMenu menu;
    // Where the list comes from, so that a user sees where to put a file.
    const juce::FileSearchPath searched(owner.getInstrumentFolder());
    juce::StringArray searchedFolders;
    for (int i = 0; i < searched.getNumPaths(); ++i)
        searchedFolders.add(searched[i].getFullPathName());
    if (! searchedFolders.isEmpty())
        menu.addSectionHeader((files.isEmpty() ? "No instruments in " : "Instruments in ") +
                              searchedFolders.joinIntoString("; "));

    if (categories.size() <= 1)
        for (const int i : byName)
            menu.addItem(itemFor(i, false));
    else
        for (int c = 0; c < categories.size(); ++c)
        {
            juce::PopupMenu sub;
            for (const int i : byName)
                if (files.getReference(i).getParentDirectory().getFullPathName() == categories[c])
                    sub.addItem(itemFor(i, true));
            menu.addSubMenu(folders.getReference(c).getFileNameWithoutExtension(), sub);
        }

    // What the user may do besides picking an instrument: open any file, or
    // point the list at another folder.
    menu.addSeparator();
    menu.addItem(openFileItemId, juce::String::fromUTF8("Open instrument file\xe2\x80\xa6"));
    menu.addItem(chooseFolderItemId, juce::String::fromUTF8("Choose instrument folder\xe2\x80\xa6"));
    return menu;
}

juce::PopupMenu CTSPGUI::buildGroupMenu() const
{
    const auto& instrument = owner.getInstrument();
    juce::PopupMenu menu;
    const CEditorModel::InstrumentVisit visit(owner);
    if (! visit)
        return menu;
    for (int i = 0; i < instrument.groupCount(); ++i)
        if (const auto* g = instrument.groupAt(i))
            menu.addItem(i + 1, byteText(g->name), true, g == instrument.currentGroup);
    return menu;
}

void CTSPGUI::showInstrumentMenu()
{
    juce::Component::SafePointer<CTSPGUI> safe(this);
    showMenu(buildInstrumentMenu(), [safe](int id) {
        if (safe != nullptr)
            safe->instrumentMenuPicked(id);
    });
}

void CTSPGUI::showGroupMenu()
{
    juce::Component::SafePointer<CTSPGUI> safe(this);
    showMenu(buildGroupMenu(), [safe](int id) {
        if (safe != nullptr)
            safe->groupMenuPicked(id);
    });
}

void CTSPGUI::instrumentMenuPicked(int itemId)
{
    if (itemId == openFileItemId)
        openInstrumentChooser();
    else if (itemId == chooseFolderItemId)
        chooseInstrumentFolder();
    else if (itemId >= 1 && itemId <= owner.getInstrumentFiles().size())
    {
        owner.openInstrument(itemId - 1, {});
        hostLink->stateChanged();
    }
}

void CTSPGUI::groupMenuPicked(int itemId)
{
    selectSingleGroup(itemId - 1);
}

bool CTSPGUI::opensMenu(const juce::MouseEvent& event)
{
    if (event.eventComponent == nullptr || dynamic_cast<juce::Label*>(event.eventComponent) == nullptr)
        return false;
    const int b = PanelValues::bindingOf(*event.eventComponent);
    return b == ControlBindings::LabelText::instrumentName || b == ControlBindings::LabelText::currentGroupName;
}

void CTSPGUI::mouseDown(const juce::MouseEvent& event)
{
    if (event.eventComponent == nullptr || event.eventComponent == this)
        return;
    const int b = PanelValues::bindingOf(*event.eventComponent);
    if (b == ControlBindings::LabelText::instrumentName)
    {
        // The second press of a double-click: the menu the first one would have
        // opened stays closed.
        if (event.getNumberOfClicks() > 1)
            stopTimer(instrumentMenuTimerId);
    }
    else if (b == ControlBindings::LabelText::currentGroupName)
        showGroupMenu();
}

void CTSPGUI::mouseUp(const juce::MouseEvent& event)
{
    if (event.eventComponent == nullptr || event.eventComponent == this ||
        PanelValues::bindingOf(*event.eventComponent) != ControlBindings::LabelText::instrumentName)
        return;
    if (event.getNumberOfClicks() == 1 && event.mouseWasClicked())
        startTimer(instrumentMenuTimerId, juce::MouseEvent::getDoubleClickTimeout());
}

void CTSPGUI::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (event.eventComponent == nullptr || event.eventComponent == this)
        return;
    if (PanelValues::bindingOf(*event.eventComponent) == ControlBindings::LabelText::instrumentName)
    {
        stopTimer(instrumentMenuTimerId);
        openInstrumentChooser();
    }
}

// The names that open menus show it as links do: a pointing hand over them, and
// an underline while the mouse is there.
void CTSPGUI::showMenuLabelsAsClickable()
{
    if (playerPanel == nullptr)
        return;
    for (auto* label : playerPanel->labels)
    {
        const int b = PanelValues::bindingOf(*label);
        if (b == ControlBindings::LabelText::instrumentName || b == ControlBindings::LabelText::currentGroupName)
            label->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }
}

void CTSPGUI::mouseEnter(const juce::MouseEvent& event)
{
    if (! opensMenu(event))
        return;
    auto& label = static_cast<juce::Label&>(*event.eventComponent);
    label.setFont(label.getFont().withStyle(label.getFont().getStyleFlags() | juce::Font::underlined));
}

void CTSPGUI::mouseExit(const juce::MouseEvent& event)
{
    if (! opensMenu(event))
        return;
    auto& label = static_cast<juce::Label&>(*event.eventComponent);
    label.setFont(label.getFont().withStyle(label.getFont().getStyleFlags() & ~juce::Font::underlined));
}

void CTSPGUI::loadChosenFile(const juce::File& file, bool rememberFolder)
{
    if (! file.existsAsFile())
        return;
    owner.openInstrument(-1, file.getFullPathName());
    hostLink->stateChanged();
    if (rememberFolder)
        owner.getSettings().setValue("load instrument", file.getParentDirectory().getFullPathName());
}

void CTSPGUI::openInstrumentChooser()
{
    const auto remembered = owner.getSettings().getValue("load instrument");
    const auto start = remembered.isNotEmpty() ? juce::File(remembered) : owner.pluginFolder();
    juce::Component::SafePointer<CTSPGUI> safe(this);
    chooseFile({ "Open Instrument", start, "*.tse", false }, [safe](const juce::File& file) {
        if (safe != nullptr)
            safe->loadChosenFile(file, true);
    });
}

void CTSPGUI::loadInstrumentChooser()
{
    juce::Component::SafePointer<CTSPGUI> safe(this);
    chooseFile({ "Load Instrument", owner.pluginFolder(), "*.tse", false }, [safe](const juce::File& file) {
        if (safe != nullptr)
            safe->loadChosenFile(file, false);
    });
}

void CTSPGUI::chooseInstrumentFolder()
{
    juce::Component::SafePointer<CTSPGUI> safe(this);
    chooseFile({ "Locate instrument folder", juce::File::getSpecialLocation(juce::File::userHomeDirectory), {}, true },
               [safe](const juce::File& folder) {
                   if (safe != nullptr && folder.getFullPathName().isNotEmpty() && folder.isDirectory())
                       safe->owner.scanInstrumentFolder(folder.getFullPathName());
               });
}
