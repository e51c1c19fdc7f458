// The audio processor that the host talks to: sixteen stereo outputs, MIDI in,
// the one instrument, the installed instruments as programs and their loader,
// the host state, the settings file, peak metering for the editor, and the
// engine's callbacks.
#pragma once

#include "gui/CEditorModel.h"
#include "gui/CLookAndFeel.h"
#include "engine/TInstrument.h"
#include "plugin/CInstrumentGate.h"
#include "plugin/InstrumentList.h"
#include "plugin/InstrumentLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class CTSP : public juce::AudioProcessor, public juce::ListBoxModel, public TSEDelegate, public CEditorModel
{
public:
    static constexpr int numOutputBuses = 16;
    static constexpr const char* ownVendorName = "TARNOVELUX";
    static constexpr int maxGroupParameters = 10;   // the first ten groups have host parameters

    CTSP();
    ~CTSP() override;

    //==========================================================================
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==========================================================================
    // TSEDelegate
    bool loadProgress(float fraction) override;
    void groupsChanged() override;
    void locateMissingFile(const char* path, char* buffer) override;
    void settingsChanged() override;

    //==========================================================================
    // Peak since the last read, per output channel (0..31) and the left/right
    // maxima (32, 33); 0 for any other index.
    float getPeakLevel(int index) const noexcept;
    // Read an entry and set it back to 0 in one step (the editor's meter timer).
    float takePeakLevel(int index) noexcept override;
    void clearPeakLevels() noexcept;
    // Raise the entries from one rendered block (processBlock calls it unless the
    // host renders offline).
    void measurePeaks(const juce::AudioBuffer<float>& buffer) noexcept;

    //==========================================================================
    // The instrument library (message thread unless said otherwise).

    // Lists every "*.tse" below the folders of a ";"-separated search path, in
    // natural order ignoring case, keeps those whose header names a vendor, and
    // loads the first one.
    void scanInstrumentFolder(const juce::String& folder) override;

    // Queues a load of entry `index`, or of `path` when it is given (its list
    // position is looked up), on the loader thread; `stateBlock` is applied after
    // a successful load. Asking for the path requested last loads nothing, but
    // with `applyStateToCurrent` queues the state block alone. Blocks the caller
    // for at most a second while a running job finishes (see InstrumentLoader).
    void loadInstrument(int index, juce::String path, juce::MemoryBlock stateBlock, bool applyStateToCurrent);

    // The end of a load, on the message thread: tells the open editor and the
    // host; a failure shows its reason.
    void finishLoad(const InstrumentLoader::Result& result);

    // Where a missing sample file is now: below the folder its path names, below
    // the folder remembered under "missing folder" (by default the folder of the
    // instrument being loaded), or below a folder the user picks, when an editor
    // is open on a display. Empty when it is nowhere.
    juce::String findMissingFile(const juce::String& path);

    // The first file named `fileName` (a wildcard pattern) below the folders of
    // `searchPath`, depth first in each folder's order; empty when there is none.
    // An empty search path searches nothing.
    static juce::String findFileInFolders(const juce::String& searchPath, const juce::String& fileName);

    // Blocks until no load or state job is queued or running, or the timeout
    // passes; runs the message loop meanwhile when called on the message thread.
    bool waitForLoader(int timeoutMs);

    //==========================================================================
    // juce::ListBoxModel
    int getNumRows() override { return instrumentList.size(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;

    //==========================================================================
    TInstrument& getInstrument() noexcept override { return instrument; }
    CInstrumentGate& instrumentGate() noexcept { return gate; }
    InstrumentLoader& instrumentLoader() noexcept { return *loader; }
    juce::PropertiesFile& getSettings() noexcept override { return *settings; }
    const juce::String& getInstrumentFolder() const noexcept override { return instrumentFolder; }
    juce::String getLoadedPath() const override { return loader->loadedPath(); }
    int getLoadedIndex() const noexcept override { return loader->loadedIndex(); }
    juce::String getRequestedPath() const { return loader->requestedPath(); }
    bool isLoading() const noexcept override { return loader->isLoading(); }
    bool lastLoadSucceeded() const noexcept override { return loader->lastLoadSucceeded(); }
    // Why the last job failed ("" after a good one).
    juce::String lastLoadError() const { return loader->lastError(); }
    // How many load jobs have read an instrument file (state jobs not counted).
    int loadJobCount() const noexcept { return loader->loadJobCount(); }
    // The list as it is now (a copy: a scan may replace it at any time).
    juce::Array<juce::File> getInstrumentFiles() const override { return instrumentList.files(); }
    juce::String getInstrumentName(int index) const override { return instrumentList.nameAt(index); }
    const juce::String& getVendorName() const noexcept { return vendorName; }
    // The settings key under the vendor of the last scanned instrument, as a scan
    // leaves vendorName ("<vendor>:QVZ7.instruments").
    juce::String getSettingsKey() const { return vendorName + ":" + pluginName + ".instruments"; }
    // The key every instance reads the instrument folder from: the build's own
    // vendor name ("TARNOVELUX:QVZ7.instruments"). A scan writes both keys.
    juce::String getInstrumentFolderKey() const
    {
        return juce::String(ownVendorName) + ":" + pluginName + ".instruments";
    }

    //==========================================================================
    // Requests for the editor. The audio thread (controllers, group switching,
    // automation), the loader and a host's other threads never call the editor:
    // they raise atomic flags, and the message thread takes them (the
    // processor's own timer while an editor is open, see deliverEditorRequests)
    // and turns them into editor calls. Asking whether an editor exists would
    // already wait: JUCE holds the lock behind getActiveEditor() for as long as
    // it builds an editor.

    // Asks the open editor, if any, to refresh its controls. Any thread; never
    // blocks and never allocates.
    void refreshEditor() noexcept;

    struct EditorRequests
    {
        bool refresh = false;           // the controls show stale values
        bool loadStarted = false;       // a load was requested ...
        juce::Colour loadingColour;     // ... of an instrument with this accent colour
        bool progressChanged = false;   // the load reported ...
        float progress = 0.0f;          // ... this fraction
    };
    // The accent colour of the instrument asked for last (for an editor that
    // opens during its load).
    juce::Colour currentLoadingColour() const noexcept override
    {
        return juce::Colour(requestedLoadingColour.load(std::memory_order_relaxed));
    }
    // Message thread: the requests raised since the last call, now cleared.
    EditorRequests takeEditorRequests() noexcept;

    // MIDI the host played, for the open editor's keyboard, note buttons and
    // knobs: the audio thread pushes note, controller and pitch-bend messages
    // into a lock-free queue while an editor is open and the host plays in real
    // time; the message thread takes them. A message that finds the queue full
    // is not shown (the engine still plays it).
    static constexpr int hostMidiQueueSize = 512;
    void pushHostMidi(const juce::uint8* data, int size) noexcept;
    // Message thread: the next queued message, if any.
    bool takeHostMidi(juce::MidiMessage& message) noexcept;

    // The editor's life, told by the editor itself (message thread): while one
    // is open, the processor queues host MIDI for it and delivers its requests.
    void editorOpened() override;
    void editorClosed(juce::Component& window) override;

    // The last pitch-bend position set through a knob of the panel, -1 to 1.
    // Message thread only; it outlives the editor.
    float bendPosition = 0.0f;

    //==========================================================================
    // The rest of the editor's view of the processor (CEditorModel).
    juce::AudioProcessor& editedProcessor() noexcept override { return *this; }
    bool enterInstrument() noexcept override { return gate.tryEnter(); }
    void leaveInstrument() noexcept override { gate.leave(); }
    const juce::CriticalSection& audioCallbackLock() const noexcept override { return getCallbackLock(); }
    float& panelBendPosition() noexcept override { return bendPosition; }
    void openInstrument(int index, const juce::String& path) override { loadInstrument(index, path, {}, false); }
    juce::File pluginFolder() const override;
    std::unique_ptr<CControlLink> makeControlLink() override;

    //==========================================================================
    // The about box: who made the loaded instrument and which versions run.
    juce::String aboutBoxText() const;
    // Its window's background (the instrument's accent colour, opaque) and text colours.
    std::pair<juce::Colour, juce::Colour> aboutBoxColours() const;
    // The box in the loaded instrument's colour, not yet shown; it needs a
    // display (null without one).
    std::unique_ptr<juce::AlertWindow> createAboutBox() const;
    // Shows the box as a modal window; it closes itself with "OK". It runs
    // asynchronously: a nested modal loop inside a host could return into an
    // editor the host had closed meanwhile.
    void showAboutBox() override;
    const juce::String& getPluginName() const noexcept { return pluginName; }

    //==========================================================================
    // The LV2 build's control ports learn here of every value the processor
    // shows after a load, a program change or a restored state, on whichever
    // thread shows it (the loader's, the host's). Not through the framework's
    // listeners: it walks their list without its lock, which a host thread may
    // be adding to while the loader's first load ends.
    struct ShownValuesListener
    {
        virtual ~ShownValuesListener() = default;
        virtual void parameterValuesShown() noexcept = 0;
    };
    // Null to stop; once it returns, no call is in progress or will come.
    void setShownValuesListener(ShownValuesListener* listener);
    void tellShownValuesListener();

    // Where the settings file lives: the user's configuration folder, in
    // "Tolvane Sampler Player", as "pluginsettings.dat".
    static juce::PropertiesFile::Options settingsOptions();
    static juce::File settingsFile();

private:
    static BusesProperties makeBuses();
    void deliverEditorRequests();
    bool showInstrumentInParameters();
    void showStateInParameters(const juce::MemoryBlock& stateBlock);
    void tellHostParameterValuesChanged();
    void raisePeak(int index, float peak) noexcept;

    // The plug-in's look is the default for every window while any processor of
    // the process lives: the instances share one, so closing one instance
    // never takes it from another's windows. Declared first, it goes last.
    juce::SharedResourcePointer<CLookAndFeel::SharedDefault> lookAndFeel;

    class LoaderTarget;
    std::unique_ptr<InstrumentLoader::Target> makeLoaderTarget();
    bool runOnMessageThreadAndWait(std::function<void()> work);
    void showWaitCursor(bool show);

    TInstrument instrument;
    juce::String vendorName { "TARNOVELUX" };
    juce::String pluginName { "QVZ7" };
    InstrumentList instrumentList;
    juce::String missingFilePath;   // loader thread only
    // Offline holes and real-time drop-outs already told to the host's log;
    // message thread only.
    uint64_t reportedHoles = 0;
    uint64_t reportedDropOuts = 0;
    // The file the running load job reads; set by the loader thread before the
    // job may hand work to the message thread, which reads it while the job waits.
    juce::String jobPath;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::String instrumentFolder;

    // Raised by the audio thread with a compare-and-swap maximum; read and reset
    // by the editor's timer with an exchange, so a reset never loses a raise that
    // lands between the read and the reset.
    std::array<std::atomic<float>, numPeakEntries> peakLevels {};

    // Parameter writes and state saving visit the instrument through the gate; a
    // job closes it while it replaces the instrument.
    CInstrumentGate gate;

    // Work posted to the message thread runs only while the processor lives:
    // the destructor clears `alive` under the mutex.
    struct Lifetime
    {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Lifetime> lifetime = std::make_shared<Lifetime>();

    // Set and called under the mutex (never on the audio thread), so the
    // listener is never called once it has been taken away.
    std::mutex shownValuesMutex;
    ShownValuesListener* shownValuesListener = nullptr;

    // Loads and states run on the loader's thread, through the target; the
    // destructor stops and joins it before anything it uses goes.
    std::unique_ptr<InstrumentLoader::Target> loaderTarget;
    std::unique_ptr<InstrumentLoader> loader;

    // Whether an editor is open, for threads that may not ask JUCE (the loader
    // thread): set and cleared by the editor itself on the message thread.
    std::atomic<bool> editorOpen { false };

    // True while the constructor runs. Its own load does not tell the host that
    // the parameters changed: the host has read nothing yet, and is still setting
    // the instance up on its own thread (JUCE's VST3 wrapper builds its parameter
    // list then, and a change report from the message thread would read it).
    bool constructing = true;

    // Editor requests (see refreshEditor): flags that any thread raises with a
    // plain store and the message thread takes with an exchange; the colour is
    // stored before its flag (release) and read after it (acquire).
    std::atomic<bool> editorRefreshRequested { false };
    std::atomic<bool> loadStartRequested { false };
    std::atomic<juce::uint32> requestedLoadingColour { 0 };
    std::atomic<bool> progressReported { false };
    std::atomic<float> reportedProgress { 0.0f };

    // Host MIDI for the editor (see pushHostMidi): one producer (the audio
    // thread), one consumer (the message thread), a lock-free FIFO of 3-byte
    // messages. `editorShowsMidi` says whether to fill it.
    std::atomic<bool> editorShowsMidi { false };
    juce::AbstractFifo hostMidiFifo { hostMidiQueueSize };
    std::array<std::array<juce::uint8, 4>, hostMidiQueueSize> hostMidiData {};

    // Runs on the message thread while an editor is open: started by
    // createEditor, it stops itself once the editor is gone.
    struct EditorMessenger : juce::Timer
    {
        explicit EditorMessenger(CTSP& p) : owner(p) {}
        void timerCallback() override { owner.deliverEditorRequests(); }
        CTSP& owner;
    };
    static constexpr int editorRequestIntervalMs = 25;
    EditorMessenger editorMessenger { *this };

    // Tells the host's log of buffers the disk did not deliver in time. The audio
    // thread only counts them (atomics in the instrument); this timer reads the
    // counts on the message thread and writes the log there, also in the middle
    // of a long bounce, and the destructor says what is left.
    void reportLateFillsToLog();
    struct LateFillReporter : juce::Timer
    {
        explicit LateFillReporter(CTSP& p) : owner(p) {}
        void timerCallback() override { owner.reportLateFillsToLog(); }
        CTSP& owner;
    };
    static constexpr int lateFillReportIntervalMs = 1000;
    LateFillReporter lateFillReporter { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSP)
};
