// The processor's instrument library: scanning the instrument folder, loading an
// instrument or a saved state on the loader thread, and finding sample files that
// are not where the instrument file says.
#include "plugin/CTSP.h"

#include "gui/CTSPGUI.h"
#include "plugin/StateBlob.h"
#include "instrument/Utf8Text.h"

namespace
{
struct NaturalPathOrder
{
    static int compareElements(const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareNatural(b.getFullPathName(), false);
    }
};

// A folder that may be searched: absolute, existing, and not the file system's
// root (a search must never walk the whole disk).
bool isSearchableFolder(const juce::File& folder)
{
    return folder != juce::File() && folder.isDirectory() && folder.getParentDirectory() != folder;
}

// The first file below `folder` (any depth, symbolic-link cycles skipped) whose
// name equals `fileName`, ignoring case. The name is compared as it stands: a
// sample name from an instrument file is not a pattern.
juce::String findFileBelow(const juce::File& folder, const juce::String& fileName)
{
    if (fileName.isEmpty() || ! isSearchableFolder(folder))
        return {};
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
        if (entry.getFile().getFileName().equalsIgnoreCase(fileName))
            return entry.getFile().getFullPathName();
    return {};
}

std::string toStd(const juce::String& s)
{
    return s.toStdString();
}
}   // namespace

//==============================================================================
void CTSP::scanInstrumentFolder(const juce::String& folder)
{
    instrumentFiles.clearQuick();
    instrumentFiles.minimiseStorageOverheads();
    instrumentNames.clear();
    loadedIndex = -1;
    instrumentFolder = folder;

    const juce::FileSearchPath searchPath(folder);
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
    {
        const juce::File root = searchPath[i];
        if (root.isDirectory())
            root.findChildFiles(instrumentFiles, juce::File::findFiles, true, "*.tse",
                                juce::File::FollowSymlinks::noCycles);
    }

    if (instrumentFiles.size() >= 2)
    {
        NaturalPathOrder order;
        instrumentFiles.sort(order, true);
    }

    for (int i = 0; i < instrumentFiles.size();)
    {
        const juce::String path = instrumentFiles.getReference(i).getFullPathName();
        std::string vendor;
        TInstrument::readHeader(toStd(path), true, vendor);
        vendorName = utf8Text(vendor);
        if (vendorName.isEmpty())
        {
            instrumentFiles.remove(i);
            continue;
        }
        std::string name;
        TInstrument::readHeader(toStd(path), false, name);
        instrumentNames.set(path, utf8Text(name));
        ++i;
    }

    if (instrumentFiles.isEmpty())
        return;

    loadInstrument(0, {}, {}, false);
    // Instances read the folder under the build's own vendor; the key of the last
    // file's vendor is written too, so settings files stay readable both ways.
    settings->setValue(getInstrumentFolderKey(), folder);
    settings->setValue(getSettingsKey(), folder);
    settings->saveIfNeeded();
}

//==============================================================================
void CTSP::loadInstrument(int index, juce::String path, juce::MemoryBlock stateBlock, bool applyStateToCurrent)
{
    const juce::ScopedLock request(requestLock);

    if (index < 0 || index >= instrumentFiles.size() || path.isNotEmpty())
    {
        for (int i = 0; i < instrumentFiles.size(); ++i)
            if (instrumentFiles.getReference(i).getFullPathName().equalsIgnoreCase(path))
            {
                index = i;
                break;
            }
    }
    else
    {
        path = instrumentFiles.getReference(index).getFullPathName();
    }

    // A state for the host to get back while the jobs that apply it are pending.
    juce::MemoryBlock blob;
    if (! stateBlock.isEmpty())
    {
        const juce::CharPointer_UTF8 utf8 = path.toUTF8();
        blob.append(utf8.getAddress(), std::strlen(utf8.getAddress()) + 1);
        blob.append(stateBlock.getData(), stateBlock.getSize());
    }
    const auto rememberHostState = [this, &blob] {
        const juce::ScopedLock lock(stateLock);
        // (JUCE's copy assignment of an empty block passes null to memcpy.)
        if (blob.isEmpty())
            hostState.reset();
        else
            hostState = blob;
        return ++hostStateTicket;
    };

    if (path.isNotEmpty() && path != requestedPath)
    {
        std::string colourText;
        const uint32_t accent = TInstrument::readHeader(toStd(path), true, colourText);

        // Counted before the flag is raised: a job that ends meanwhile sees that
        // a later load is coming and leaves the flag up (see runLoadJob).
        const int loadTicket = ++loadRequests;
        loading = true;
        requestedPath = path;

        // Any thread may ask for a load; the editor hears of it on the message
        // thread (see refreshEditor).
        requestedLoadingColour.store(accent, std::memory_order_relaxed);
        loadStartRequested.store(true, std::memory_order_release);

        // Drop the jobs that have not started; let a running one finish, for a
        // second at most (it is not interrupted), then queue behind it.
        loaderPool.removeAllJobs(false, 1000);

        const auto ticket = rememberHostState();
        loaderPool.addJob([this, path, index, stateBlock, ticket, loadTicket, tellHost = ! constructing] {
            runLoadJob(path, index, stateBlock, tellHost, loadTicket);
            forgetHostState(ticket);
        });
        return;
    }

    if (applyStateToCurrent && ! stateBlock.isEmpty())
    {
        const auto ticket = rememberHostState();
        loaderPool.addJob([this, stateBlock, ticket] {
            runStateJob(stateBlock);
            forgetHostState(ticket);
        });
    }
}

void CTSP::forgetHostState(juce::int64 ticket)
{
    const juce::ScopedLock lock(stateLock);
    if (hostStateTicket == ticket)
        hostState.reset();
}

//==============================================================================
// Loader thread.

void CTSP::beginReplacing()
{
    juce::MemoryBlock before;
    {
        const juce::ScopedLock lock(stateLock);
        if (! jobReplacing)
            appendCurrentState(before);
        stateBeforeJob = std::move(before);
        jobReplacing = true;
    }
    gate.close();
}

void CTSP::endReplacing()
{
    gate.open();
    const juce::ScopedLock lock(stateLock);
    jobReplacing = false;
    stateBeforeJob.reset();
}

void CTSP::runLoadJob(const juce::String& path, int index, const juce::MemoryBlock& stateBlock, bool tellHost,
                      int loadTicket)
{
    ++loadJobsRun;
    showWaitCursor(true);
    jobPath = path;
    beginReplacing();

    suspendProcessing(true);
    const bool ok = instrument.loadFromFile(toStd(path));
    suspendProcessing(false);
    showWaitCursor(false);

    if (ok)
    {
        {
            const juce::ScopedLock lock(stateLock);
            loadedPath = path;
        }
        loadedIndex = index;
        suspendProcessing(true);
        tspstate::applyBlock(instrument, stateBlock.getData(), stateBlock.getSize());
        suspendProcessing(false);
    }
    const bool parametersChanged = showInstrumentInParameters();
    endReplacing();
    if (parametersChanged && tellHost)
        tellHostParameterValuesChanged();
    loadedOk = ok;
    // Still loading while a later request has been made. Checked again after the
    // flag is cleared: a request counted in between raises it again, whichever
    // of the two stores lands last.
    if (loadRequests.load() == loadTicket)
    {
        loading = false;
        if (loadRequests.load() != loadTicket)
            loading = true;
    }

    if (getActiveEditor() != nullptr && ! currentJobShouldExit())
        runOnMessageThreadAndWait([this] { finishLoad(); });
}

void CTSP::runStateJob(const juce::MemoryBlock& stateBlock)
{
    beginReplacing();
    applyStateBlock(stateBlock);
    const bool parametersChanged = showInstrumentInParameters();
    endReplacing();
    if (parametersChanged)
        tellHostParameterValuesChanged();
    // The editor stays away from the instrument while a job rewrites it.
    refreshEditor();
}

void CTSP::applyStateBlock(const juce::MemoryBlock& stateBlock)
{
    if (stateBlock.isEmpty())
        return;
    const CInstrumentGate::Closed closed(gate);
    suspendProcessing(true);
    tspstate::applyBlock(instrument, stateBlock.getData(), stateBlock.getSize());
    suspendProcessing(false);
}

void CTSP::showWaitCursor(bool show)
{
    // The cursor belongs to the windows, which belong to the message thread; and
    // without an editor there is no window of ours to show it in (touching the
    // desktop from here would also create it on the wrong thread). Post it.
    if (getActiveEditor() == nullptr)
        return;
    juce::MessageManager::callAsync([show] {
        if (show)
            juce::MouseCursor::showWaitCursor();
        else
            juce::MouseCursor::hideWaitCursor();
    });
}

bool CTSP::currentJobShouldExit()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

bool CTSP::runOnMessageThreadAndWait(std::function<void()> work)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return false;
    if (messageManager->isThisTheMessageThread())
    {
        work();
        return true;
    }

    // The wait gives up when the job is asked to stop (the processor is being
    // destroyed on the message thread, which therefore cannot run the work).
    auto done = std::make_shared<juce::WaitableEvent>();
    auto life = lifetime;
    const bool posted = juce::MessageManager::callAsync([life, done, work = std::move(work)] {
        {
            const std::lock_guard<std::mutex> lock(life->mutex);
            if (life->alive)
                work();
        }
        done->signal();
    });
    if (! posted)
        return false;
    while (! done->wait(20))
        if (currentJobShouldExit())
            return false;
    return true;
}

bool CTSP::waitForLoader(int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = messageManager != nullptr && messageManager->isThisTheMessageThread();
    while (loaderPool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        if (onMessageThread)
            messageManager->runDispatchLoopUntil(5);
        else
            juce::Thread::sleep(5);
    }
    return true;
}

//==============================================================================
void CTSP::finishLoad()
{
    // A load quicker than the editor timer's period: the editor hears that it
    // started before it hears that it ended.
    deliverEditorRequests();
    if (auto* editor = dynamic_cast<CTSPGUI*>(getActiveEditor()))
        editor->loadFinished(loadedOk);

    if (loadedOk)
    {
        updateHostDisplay();
        return;
    }
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, pluginName,
                                                "Unable to load this instrument: " + requestedPath);
}

//==============================================================================
juce::String CTSP::findMissingFile(const juce::String& path)
{
    juce::String base = settings->getValue("missing folder");
    if (base.isEmpty() && juce::File::isAbsolutePath(jobPath))
        base = juce::File(jobPath).getParentDirectory().getFullPathName();

    // Stored paths may use either separator.
    juce::String normalised = path.replaceCharacter('\\', '/');
#if JUCE_WINDOWS
    // A path written on a system without drives is looked for on drive c:; a
    // network path (//server/share) stays as it is.
    if (normalised.startsWithChar('/') && ! normalised.startsWith("//"))
        normalised = "c:" + normalised;
#endif
    const juce::String fileName = normalised.fromLastOccurrenceOf("/", false, false);
    const juce::String parent = normalised.upToLastOccurrenceOf("/", false, false);

    // A path written on another system (a drive letter, a relative path) names no
    // folder here.
    if (normalised.containsChar('/') &&
        juce::File::isAbsolutePath(parent.replaceCharacter('/', juce::File::getSeparatorChar())))
        if (auto found = findFileBelow(juce::File(parent), fileName); found.isNotEmpty())
            return found;

    if (juce::File::isAbsolutePath(base))
        if (auto found = findFileBelow(juce::File(base), fileName); found.isNotEmpty())
            return found;

    // Last, ask the user, but only with an editor on a display to ask from.
    if (getActiveEditor() == nullptr || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return {};

    juce::FileChooser chooser("Locate Sample Folder for " + fileName,
                              juce::File::isAbsolutePath(base) ? juce::File(base) : juce::File());
    if (! chooser.browseForDirectory())
        return {};
    base = chooser.getResult().getFullPathName();
    settings->setValue("missing folder", base);
    return findFileBelow(juce::File(base), fileName);
}

juce::String CTSP::findFileInFolders(const juce::String& searchPath, const juce::String& fileName)
{
    const juce::FileSearchPath folders(searchPath);
    for (int i = 0; i < folders.getNumPaths(); ++i)
        if (auto found = findFileBelow(folders[i], fileName); found.isNotEmpty())
            return found;
    return {};
}

//==============================================================================
void CTSP::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll(juce::Colour(0xFF3875D7));
    else
        g.fillAll(row % 2 == 0 ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFFEDF3FE));
    g.setColour(rowIsSelected ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFF000000));
    g.drawText(getInstrumentName(row), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void CTSP::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    loadInstrument(row, {}, {}, false);
}
