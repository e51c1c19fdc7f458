// The processor's instrument library: scanning the instrument folder, loading an
// instrument or a saved state on the loader thread, and finding sample files that
// are not where the instrument file says.
#include "plugin/CTSP.h"

#include "gui/CTSPGUI.h"
#include "plugin/StateBlob.h"
#include "plugin/StreamCountsSink.h"
#include "instrument/Utf8Text.h"

namespace
{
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
// What the loader works on: this processor's instrument, parameters and host.
class CTSP::LoaderTarget final : public InstrumentLoader::Target
{
public:
    explicit LoaderTarget(CTSP& p) : owner(p) {}

    void suspendProcessing(bool suspended) override { owner.suspendProcessing(suspended); }

    bool readInstrument(const juce::String& path, const std::atomic<bool>& cancel, juce::String& error) override
    {
        owner.showWaitCursor(true);
        struct HideCursor
        {
            CTSP& p;
            ~HideCursor() { p.showWaitCursor(false); }
        } hideCursor { owner };
        owner.jobPath = path;
        const bool ok = owner.instrument.loadFromFile(toStd(path), &cancel);
        if (! ok)
            error = utf8Text(owner.instrument.lastLoadError());
        return ok;
    }

    void applyState(const juce::MemoryBlock& stateBlock) override
    {
        if (! stateBlock.isEmpty())
            tspstate::applyBlock(owner.instrument, stateBlock.getData(), stateBlock.getSize());
    }

    bool showInstrumentInParameters() override { return owner.showInstrumentInParameters(); }

    void appendCurrentState(juce::MemoryBlock& dest, const juce::String& loadedPath) override
    {
        tspstate::append(dest, loadedPath, owner.instrument);
    }

    void loadQueued(const juce::String& path) override
    {
        std::string colourText;
        const uint32_t accent = TInstrument::readHeader(toStd(path), true, colourText);
        // Any thread may ask for a load; the editor hears of it on the message
        // thread (see refreshEditor).
        owner.requestedLoadingColour.store(accent, std::memory_order_relaxed);
        owner.loadStartRequested.store(true, std::memory_order_release);
    }

    void jobEnded(const InstrumentLoader::Result& result) override
    {
        if (result.parametersChanged && result.tellHost)
            owner.tellHostParameterValuesChanged();
        if (result.kind == InstrumentLoader::JobKind::state)
        {
            // The editor stays away from the instrument while a job rewrites it.
            owner.refreshEditor();
            return;
        }
        if (result.cancelled)
            return;
        reportToHost(result);
        if (owner.editorOpen.load())
            owner.runOnMessageThreadAndWait([p = &owner, result] { p->finishLoad(result); });
    }

private:
    // A host that asks for them (the tsp tool) hears of every failed load.
    static void reportToHost(const InstrumentLoader::Result& result)
    {
        if (result.ok)
            return;
        static const auto sink = findLoadFailureSink();
        if (sink != nullptr)
            sink((result.path + ": " + result.error).toRawUTF8());
    }

    CTSP& owner;
};

std::unique_ptr<InstrumentLoader::Target> CTSP::makeLoaderTarget()
{
    return std::make_unique<LoaderTarget>(*this);
}

//==============================================================================
void CTSP::scanInstrumentFolder(const juce::String& folder)
{
    juce::String lastVendor = vendorName;
    auto found = InstrumentList::scan(folder, lastVendor);
    vendorName = lastVendor;
    const bool any = ! found.files.isEmpty();
    instrumentList.publish(std::move(found));
    loader->forgetLoadedIndex();
    instrumentFolder = folder;

    if (! any)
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
    const auto list = instrumentList.current();
    if (index < 0 || index >= list->files.size() || path.isNotEmpty())
    {
        for (int i = 0; i < list->files.size(); ++i)
            if (list->files.getReference(i).getFullPathName().equalsIgnoreCase(path))
            {
                index = i;
                break;
            }
    }
    else
    {
        path = list->files.getReference(index).getFullPathName();
    }

    InstrumentLoader::Request request;
    // A state for the host to get back while the jobs that apply it are pending.
    if (! stateBlock.isEmpty())
    {
        const juce::CharPointer_UTF8 utf8 = path.toUTF8();
        request.hostState.append(utf8.getAddress(), std::strlen(utf8.getAddress()) + 1);
        request.hostState.append(stateBlock.getData(), stateBlock.getSize());
    }
    request.path = path;
    request.index = index;
    request.stateBlock = std::move(stateBlock);
    request.applyStateToCurrent = applyStateToCurrent;
    request.tellHost = ! constructing;
    loader->request(std::move(request));
}

//==============================================================================
void CTSP::showWaitCursor(bool show)
{
    // The cursor belongs to the windows, which belong to the message thread; and
    // without an editor there is no window of ours to show it in (touching the
    // desktop from here would also create it on the wrong thread). Post it.
    if (! editorOpen.load())
        return;
    juce::MessageManager::callAsync([show] {
        if (show)
            juce::MouseCursor::showWaitCursor();
        else
            juce::MouseCursor::hideWaitCursor();
    });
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

    // The wait gives up when the loader is stopping (the processor is being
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
        if (loader->isStopping())
            return false;
    return true;
}

bool CTSP::waitForLoader(int timeoutMs)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
        return loader->waitUntilIdle(timeoutMs);

    // A job may wait for this thread: run its messages meanwhile.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! loader->isIdle())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        messageManager->runDispatchLoopUntil(5);
    }
    return true;
}

//==============================================================================
void CTSP::finishLoad(const InstrumentLoader::Result& result)
{
    // A load quicker than the editor timer's period: the editor hears that it
    // started before it hears that it ended.
    deliverEditorRequests();
    auto* editor = dynamic_cast<CTSPGUI*>(getActiveEditor());
    if (editor == nullptr)
        return;
    editor->loadFinished(result.ok);

    if (result.ok)
    {
        updateHostDisplay();
        return;
    }
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, pluginName,
                                                "Unable to load this instrument: " + result.path +
                                                    (result.error.isNotEmpty() ? "\n(" + result.error + ")" : ""));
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
