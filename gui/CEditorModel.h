// What the plug-in window needs of the processor it shows, and nothing more: the
// instrument (entered only while no load job replaces it), the installed
// instruments and their loads, the settings file, the meters' peaks, the about
// box, and the link that tells the host what the controls changed. The
// processor implements it; tests give the editor a stand-in. The editor calls
// all of it on the message thread.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class TGroup;
class TInstrument;

// The controls' side of the host parameters: a control wrote its field, and the
// host must see it (as automation, and in its saved state).
class CControlLink
{
public:
    // What kind of control a binding belongs to: the same number means different
    // fields for a knob and for a button.
    enum class Control
    {
        knob,     // knobs and faders: the value bindings
        toggle,   // buttons that switch a field on and off
        combo,    // combo boxes: the mode bindings
    };

    virtual ~CControlLink() = default;

    // A drag of `control` (of this kind and binding, acting on `groups`) begins.
    virtual void beginGesture(const juce::Component& control, Control kind, int binding,
                              const std::vector<TGroup*>& groups) = 0;
    // `control` wrote its fields.
    virtual void controlChanged(const juce::Component& control, Control kind, int binding,
                                const std::vector<TGroup*>& groups) = 0;
    // The drag of `control` ends.
    virtual void endGesture(const juce::Component& control) = 0;
    // State no parameter shows has changed (a group switch, another instrument).
    virtual void stateChanged() = 0;
};

class CEditorModel
{
public:
    // Peak entries for the meters: the 32 output channels, then the left and
    // right maxima.
    static constexpr int numPeakEntries = 34;

    virtual ~CEditorModel() = default;

    // The framework's processor that the window belongs to.
    virtual juce::AudioProcessor& editedProcessor() noexcept = 0;

    //==========================================================================
    // The instrument. The editor reads and writes it only inside a visit, which
    // fails while a load job is replacing it; a visit never waits.
    virtual TInstrument& getInstrument() noexcept = 0;
    virtual bool enterInstrument() noexcept = 0;
    virtual void leaveInstrument() noexcept = 0;
    class InstrumentVisit
    {
    public:
        explicit InstrumentVisit(CEditorModel& m) noexcept : model(m), entered(m.enterInstrument()) {}
        ~InstrumentVisit()
        {
            if (entered)
                model.leaveInstrument();
        }
        explicit operator bool() const noexcept { return entered; }
        InstrumentVisit(const InstrumentVisit&) = delete;
        InstrumentVisit& operator=(const InstrumentVisit&) = delete;

    private:
        CEditorModel& model;
        const bool entered;
    };
    // Held while the editor changes what the audio thread edits too (the
    // active groups): the change waits for the block being rendered.
    virtual const juce::CriticalSection& audioCallbackLock() const noexcept = 0;
    // The last pitch-bend position set through a knob of the panel, -1 to 1; it
    // outlives the editor.
    virtual float& panelBendPosition() noexcept = 0;

    //==========================================================================
    // The installed instruments, in list order (the hosts' program order).
    virtual juce::Array<juce::File> getInstrumentFiles() const = 0;
    virtual juce::String getInstrumentName(int index) const = 0;
    // The ";"-separated folders the list comes from.
    virtual const juce::String& getInstrumentFolder() const noexcept = 0;
    virtual void scanInstrumentFolder(const juce::String& folder) = 0;
    // Loads list entry `index`, or the file `path` when it is not empty.
    virtual void openInstrument(int index, const juce::String& path) = 0;
    virtual juce::String getLoadedPath() const = 0;
    virtual int getLoadedIndex() const noexcept = 0;
    virtual bool isLoading() const noexcept = 0;
    virtual bool lastLoadSucceeded() const noexcept = 0;
    // The accent colour of the instrument asked for last.
    virtual juce::Colour currentLoadingColour() const noexcept = 0;
    // Where the file choosers start when no folder is remembered: the folder
    // that holds the plug-in file.
    virtual juce::File pluginFolder() const = 0;

    //==========================================================================
    virtual juce::PropertiesFile& getSettings() noexcept = 0;
    // The peak of entry `index` since the last call, now set back to 0.
    virtual float takePeakLevel(int index) noexcept = 0;
    virtual void showAboutBox() = 0;
    // A new link for an editor's controls.
    virtual std::unique_ptr<CControlLink> makeControlLink() = 0;

    // The editor's life: while one is open the processor sends it host MIDI and
    // its requests. `window` is about to go.
    virtual void editorOpened() = 0;
    virtual void editorClosed(juce::Component& window) = 0;
};
