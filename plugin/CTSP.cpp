#include "plugin/CTSP.h"

#include "gui/CTSPGUI.h"
#include "plugin/CHostParameterLink.h"
#include "plugin/CTSPParameter.h"
#include "plugin/HostWindowGuard.h"
#include "plugin/ModulePath.h"
#include "plugin/StateBlob.h"
#include "plugin/StreamCountsSink.h"
#include "instrument/Utf8Text.h"

#include <algorithm>

juce::AudioProcessor::BusesProperties CTSP::makeBuses()
{
    BusesProperties buses;
    for (int k = 1; k <= CTSP::numOutputBuses; ++k)
        buses = buses.withOutput("Output " + juce::String(k), juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::PropertiesFile::Options CTSP::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Tolvane Sampler Player";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.processLock = nullptr;
    return options;
}

juce::File CTSP::settingsFile()
{
    const auto options = settingsOptions();
#if JUCE_LINUX || JUCE_BSD
    // JUCE would put the folder straight into the home folder; per-user settings
    // belong in the configuration folder: $XDG_CONFIG_HOME when it names an
    // absolute path (JUCE's own lookup reads only ~/.config/user-dirs.dirs),
    // else ~/.config.
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const auto folder = juce::File::isAbsolutePath(xdg) ? juce::File(xdg) : juce::File("~/.config");
    return folder.getChildFile(options.folderName).getChildFile(options.applicationName + "." + options.filenameSuffix);
#else
    return options.getDefaultFile();
#endif
}

CTSP::CTSP() : juce::AudioProcessor(makeBuses())
{
    settings = std::make_unique<juce::PropertiesFile>(settingsFile(), settingsOptions());
    clearPeakLevels();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    instrumentFolder = defaultInstrumentFolder(pluginFileForModule(pluginModuleFile())).getFullPathName();
    vendorName = ownVendorName;
    pluginName = "QVZ7";

    // The remembered folder (a search path) counts while one of its folders exists.
    const juce::String stored = settings->getValue(getInstrumentFolderKey());
    const juce::FileSearchPath storedPath(stored);
    for (int i = 0; i < storedPath.getNumPaths(); ++i)
        if (storedPath[i].isDirectory())
        {
            instrumentFolder = stored;
            break;
        }

    instrument.setDelegate(this);
    loaderTarget = makeLoaderTarget();
    loader = std::make_unique<InstrumentLoader>(*loaderTarget, gate);

    // The parameters exist before the first load is queued: a load job ends by
    // showing the instrument's values in them.
    addTSPParameters(*this);
    scanInstrumentFolder(instrumentFolder);
    lateFillReporter.startTimer(lateFillReportIntervalMs);
    constructing = false;
}

CTSP::~CTSP()
{
    // A running job is asked to stop: its waits on the message thread give up,
    // its load stops at the next zone or slice of a sample, and the thread is
    // joined. Nothing the job uses has gone yet.
    loader->stop();
    lateFillReporter.stopTimer();
    reportLateFillsToLog();
    {
        const std::lock_guard<std::mutex> lock(lifetime->mutex);
        lifetime->alive = false;
    }
    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();
    instrument.setDelegate(nullptr);
}

void CTSP::prepareToPlay(double sampleRate, int)
{
    instrument.setSampleRate(static_cast<float>(sampleRate));
    // The LV2 client listens for reports only once the processor is built: the
    // first load may have ended before it did. (An editor of the LV2 build tells
    // the host every value it does not hold when it opens, so values reported
    // before the LV2 entry listened are not lost there either.)
    reportParameterValuesToLv2Host(*this);
}

void CTSP::releaseResources()
{
    // The host's own sink, when it has one (see StreamCountsSink.h).
    static const auto sink = findStreamCountsSink();
    if (sink != nullptr)
        sink(instrument.lateFillCount(), instrument.fillWaitCount());
}

void CTSP::reportLateFillsToLog()
{
    // Every host without a sink hears of silence left in the music through its
    // log. Two counts read one after the other may be a fill apart: only growth
    // is told, so a count is never told twice or as a negative number.
    const uint64_t holes = instrument.offlineHoleCount();
    const uint64_t late = instrument.lateFillCount();
    const uint64_t dropOuts = late > holes ? late - holes : 0;   // those of real-time playing
    if (holes > reportedHoles)
        juce::Logger::writeToLog(pluginName + ": an offline render has " + juce::String(holes - reportedHoles) +
                                 " hole(s) of silence: streamed buffers were not read from disk in time even "
                                 "after waiting; render it again");
    if (dropOuts > reportedDropOuts)
        juce::Logger::writeToLog(pluginName + ": " + juce::String(dropOuts - reportedDropOuts) +
                                 " streamed buffer(s) were not read from disk in time and played as silence");
    reportedHoles = std::max(reportedHoles, holes);
    reportedDropOuts = std::max(reportedDropOuts, dropOuts);
}

void CTSP::reset()
{
    instrument.releaseAll(false, false);
}

bool CTSP::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void CTSP::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto metadata : midiMessages)
    {
        const int size = metadata.numBytes;
        if (size > 3 || size < 1)
            continue;
        const juce::uint8* data = metadata.data;
        const int status = data[0];
        pushHostMidi(data, size);
        instrument.queueMidiEvent(status & 0xF0, status & 0x0F, size > 1 ? data[1] : 0, size > 2 ? data[2] : 0,
                                  metadata.samplePosition);
    }
    midiMessages.clear();

    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm())
            {
                const auto signature = position->getTimeSignature();
                instrument.setTempo(static_cast<float>(*bpm),
                                    signature ? signature->denominator : instrument.currentTempoDenominator());
            }

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    instrument.setRenderingOffline(isNonRealtime());
    instrument.render(buffer.getArrayOfWritePointers(), numChannels, numSamples);

    if (! isNonRealtime())
        measurePeaks(buffer);
}

void CTSP::measurePeaks(const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    float leftMax = 0.0f, rightMax = 0.0f;
    for (int c = 0; c < std::min(buffer.getNumChannels(), 32); ++c)
    {
        const float peak = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude(c, 0, numSamples);
        raisePeak(c, peak);
        float& side = (c % 2 == 0) ? leftMax : rightMax;
        side = std::max(side, peak);
    }
    raisePeak(32, leftMax);
    raisePeak(33, rightMax);
}

void CTSP::raisePeak(int index, float peak) noexcept
{
    auto& entry = peakLevels[static_cast<size_t>(index)];
    float current = entry.load(std::memory_order_relaxed);
    while (peak > current && ! entry.compare_exchange_weak(current, peak, std::memory_order_relaxed))
    {
    }
}

float CTSP::getPeakLevel(int index) const noexcept
{
    if (index < 0 || index >= numPeakEntries)
        return 0.0f;
    return peakLevels[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

float CTSP::takePeakLevel(int index) noexcept
{
    if (index < 0 || index >= numPeakEntries)
        return 0.0f;
    return peakLevels[static_cast<size_t>(index)].exchange(0.0f, std::memory_order_relaxed);
}

void CTSP::clearPeakLevels() noexcept
{
    for (auto& p : peakLevels)
        p.store(0.0f, std::memory_order_relaxed);
}

juce::AudioProcessorEditor* CTSP::createEditor()
{
    HostWindowGuard::protectHost();
    return new CTSPGUI(*this);
}

void CTSP::editorOpened()
{
    // What the host played before the editor opened is not shown.
    juce::MidiMessage stale;
    while (takeHostMidi(stale))
    {
    }
    editorShowsMidi.store(true, std::memory_order_relaxed);
    editorOpen.store(true);
    editorMessenger.startTimer(editorRequestIntervalMs);
}

juce::File CTSP::pluginFolder() const
{
    return pluginFileForModule(pluginModuleFile()).getParentDirectory();
}

std::unique_ptr<CControlLink> CTSP::makeControlLink()
{
    return std::make_unique<CHostParameterLink>(*this);
}

void CTSP::editorClosed(juce::Component& window)
{
    HostWindowGuard::releaseFocus(window);
    editorShowsMidi.store(false, std::memory_order_relaxed);
    editorOpen.store(false);
}

void CTSP::pushHostMidi(const juce::uint8* data, int size) noexcept
{
    if (! editorShowsMidi.load(std::memory_order_relaxed) || isNonRealtime())
        return;
    const int kind = data[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0 && kind != 0xE0)
        return;
    // The FIFO's own indices order the data: written before the index moves
    // (release), read after it is seen (acquire).
    const auto scope = hostMidiFifo.write(1);
    if (scope.blockSize1 + scope.blockSize2 != 1)
        return;
    auto& slot = hostMidiData[static_cast<size_t>(scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
    slot = { data[0], size > 1 ? data[1] : juce::uint8(0), size > 2 ? data[2] : juce::uint8(0),
             static_cast<juce::uint8>(size) };
}

bool CTSP::takeHostMidi(juce::MidiMessage& message) noexcept
{
    const auto scope = hostMidiFifo.read(1);
    if (scope.blockSize1 + scope.blockSize2 != 1)
        return false;
    const auto& slot = hostMidiData[static_cast<size_t>(scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
    const int size = juce::jlimit(1, 3, static_cast<int>(slot[3]));
    message = size == 3 ? juce::MidiMessage(slot[0], slot[1], slot[2])
                        : (size == 2 ? juce::MidiMessage(slot[0], slot[1]) : juce::MidiMessage(slot[0], 0, 0));
    return true;
}

juce::String CTSP::aboutBoxText() const
{
    const juce::String vendorLine = getLoadedPath().isNotEmpty() ? vendorName : juce::String("No instrument loaded");
    return "Vendor: " + vendorLine + "\nEngine Version: " + juce::String(TInstrument::engineVersion() / 100.0, 2) +
           "\nPlayer Version: " JucePlugin_VersionString;
}

std::pair<juce::Colour, juce::Colour> CTSP::aboutBoxColours() const
{
    const auto background =
        juce::Colour(relaxedLoad(instrument.settings.accentColour)).withAlpha(static_cast<juce::uint8>(255));
    return { background, background.contrasting(1.0f) };
}

std::unique_ptr<juce::AlertWindow> CTSP::createAboutBox() const
{
    // An alert window lays itself out on the screen it would show on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return nullptr;
    auto box = std::make_unique<juce::AlertWindow>(pluginName, aboutBoxText(), juce::MessageBoxIconType::NoIcon);
    const auto [background, text] = aboutBoxColours();
    box->setColour(juce::AlertWindow::backgroundColourId, background);
    box->setColour(juce::AlertWindow::textColourId, text);
    box->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    return box;
}

void CTSP::showAboutBox()
{
    // Deletes itself when dismissed.
    if (auto* box = createAboutBox().release())
        box->enterModalState(true, nullptr, true);
}

int CTSP::getNumPrograms()
{
    return instrumentList.size();
}

int CTSP::getCurrentProgram()
{
    // While a load is pending, the program is the one asked for last (a program
    // change or a restored state): hosts read it back at once. JUCE's VST3
    // controller sets its program parameter from what it reads and changes the
    // program when the two differ, so reading the old program while the
    // restored one loaded could load the old one over the restore.
    const juce::String path = loader->isLoading() ? loader->requestedPath() : getLoadedPath();
    const auto list = instrumentList.current();
    for (int i = 0; i < list->files.size(); ++i)
        if (list->files.getReference(i).getFullPathName() == path)
            return i;
    return 0;
}

void CTSP::setCurrentProgram(int index)
{
    loadInstrument(index, {}, {}, false);
}

const juce::String CTSP::getProgramName(int index)
{
    return getInstrumentName(index);
}

//==============================================================================
void CTSP::getStateInformation(juce::MemoryBlock& destData)
{
    // What to save while jobs are pending is the loader's to say.
    loader->saveState(destData);
}

void CTSP::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto parts = tspstate::split(data, static_cast<size_t>(sizeInBytes));
    if (parts.path.isEmpty())
        return;
    // The instrument takes the state on the loader thread, later; the parameters
    // show it now, so that a host reading them right after the restore (a VST3
    // host does, and keeps what it read) gets the restored values. The job shows
    // the instrument's own values again when it ends.
    showStateInParameters(parts.stateBlock);
    loadInstrument(-1, parts.path, std::move(parts.stateBlock), true);
}

void CTSP::showStateInParameters(const juce::MemoryBlock& stateBlock)
{
    TInstrumentSettings image;
    std::vector<TGroupBlock> groups;
    if (! tspstate::readImages(stateBlock.getData(), stateBlock.getSize(), image, groups, maxGroupParameters))
        return;
    std::vector<const TGroupBlock*> records;
    for (const auto& g : groups)
        records.push_back(&g);
    showParameterValues(*this, image, records);
}

bool CTSP::showInstrumentInParameters()
{
    // The loader thread, while it keeps other jobs and parameter writes out.
    std::array<const TGroupBlock*, maxGroupParameters> records {};
    const int n = std::min(instrument.groupCount(), maxGroupParameters);
    for (int k = 0; k < n; ++k)
        records[static_cast<size_t>(k)] = &instrument.groupAt(k)->block();
    return showParameterValues(*this, instrument.settings, std::span(records.data(), static_cast<size_t>(n)));
}

void CTSP::setShownValuesListener(ShownValuesListener* listener)
{
    const std::lock_guard<std::mutex> lock(shownValuesMutex);
    shownValuesListener = listener;
}

void CTSP::tellShownValuesListener()
{
    const std::lock_guard<std::mutex> lock(shownValuesMutex);
    if (shownValuesListener != nullptr)
        shownValuesListener->parameterValuesShown();
}

void CTSP::tellHostParameterValuesChanged()
{
    // Hosts take this as "read the parameters again" (VST2: audioMasterUpdateDisplay),
    // not as automation. Hosts expect it on the message thread.
    auto life = lifetime;
    juce::MessageManager::callAsync([this, life] {
        const std::lock_guard<std::mutex> lock(life->mutex);
        if (life->alive)
            updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
    });
}

//==============================================================================
void CTSP::refreshEditor() noexcept
{
    editorRefreshRequested.store(true, std::memory_order_relaxed);
}

CTSP::EditorRequests CTSP::takeEditorRequests() noexcept
{
    EditorRequests requests;
    requests.refresh = editorRefreshRequested.exchange(false, std::memory_order_relaxed);
    requests.loadStarted = loadStartRequested.exchange(false, std::memory_order_acquire);
    if (requests.loadStarted)
        requests.loadingColour = juce::Colour(requestedLoadingColour.load(std::memory_order_relaxed));
    requests.progressChanged = progressReported.exchange(false, std::memory_order_acquire);
    if (requests.progressChanged)
        requests.progress = reportedProgress.load(std::memory_order_relaxed);
    return requests;
}

void CTSP::deliverEditorRequests()
{
    // Message thread: here getActiveEditor() never waits, editors are built here.
    auto* editor = dynamic_cast<CTSPGUI*>(getActiveEditor());
    if (editor == nullptr)
    {
        editorShowsMidi.store(false, std::memory_order_relaxed);
        editorMessenger.stopTimer();
        return;
    }
    const auto requests = takeEditorRequests();
    if (requests.loadStarted)
        editor->loadStarted(requests.loadingColour);
    if (requests.progressChanged)
        editor->setLoadingProgress(requests.progress);
    if (requests.refresh)
        editor->triggerAsyncUpdate();
    // At most one queue's worth per tick, so a flood cannot hold the message thread.
    juce::MidiMessage message;
    for (int n = 0; n < hostMidiQueueSize && takeHostMidi(message); ++n)
        editor->showHostMidi(message);
}

bool CTSP::loadProgress(float fraction)
{
    reportedProgress.store(fraction, std::memory_order_relaxed);
    progressReported.store(true, std::memory_order_release);
    // Carry on, unless the processor is going away and has asked the job to stop.
    return ! loader->isStopping();
}

void CTSP::groupsChanged()
{
    refreshEditor();
}

void CTSP::settingsChanged()
{
    refreshEditor();
}

void CTSP::locateMissingFile(const char* path, char* buffer)
{
    buffer[0] = 0;
    missingFilePath = utf8Text(path);

    struct Exchange
    {
        juce::String path, result;
    };
    auto exchange = std::make_shared<Exchange>();
    exchange->path = missingFilePath;
    if (! runOnMessageThreadAndWait([this, exchange] { exchange->result = findMissingFile(exchange->path); }))
        return;
    missingFilePath = exchange->result;

    // A replacement path that does not fit the reader's buffer is no answer: a
    // cut path would name another file.
    const juce::CharPointer_UTF8 utf8 = missingFilePath.toUTF8();
    const size_t length = std::strlen(utf8.getAddress());
    if (length == 0 || length >= static_cast<size_t>(TSEDelegate::missingFileBufferSize))
        return;
    std::memcpy(buffer, utf8.getAddress(), length + 1);
}
