#include "plugin/InstrumentLoader.h"

#include <chrono>
#include <exception>
#include <new>

//==============================================================================
// The guards of a running job (see the header's diagram).

// The saved-state stand-in: a save during the job returns the state from before.
class InstrumentLoader::Replacing
{
public:
    explicit Replacing(InstrumentLoader& l) : loader(l)
    {
        juce::MemoryBlock before;
        const std::lock_guard<std::mutex> lock(loader.mutex);
        loader.target.appendCurrentState(before, loader.loaded);
        loader.stateBeforeJob = std::move(before);
        loader.jobReplacing = true;
    }
    ~Replacing()
    {
        const std::lock_guard<std::mutex> lock(loader.mutex);
        loader.jobReplacing = false;
        loader.stateBeforeJob.reset();
    }
    Replacing(const Replacing&) = delete;
    Replacing& operator=(const Replacing&) = delete;

private:
    InstrumentLoader& loader;
};

class InstrumentLoader::Suspended
{
public:
    explicit Suspended(Target& t) : target(t) { target.suspendProcessing(true); }
    ~Suspended() { target.suspendProcessing(false); }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

private:
    Target& target;
};

// The end of a job, whichever way it ends: its stand-in forgotten, the loading
// flag lowered when no load is pending, the thread free for the next job.
class InstrumentLoader::EndOfJob
{
public:
    EndOfJob(InstrumentLoader& l, const Job& j, const Result& r) : loader(l), job(j), result(r) {}
    ~EndOfJob()
    {
        {
            const std::lock_guard<std::mutex> lock(loader.mutex);
            if (loader.hostStateTicket == job.hostStateTicket)
                loader.hostState.reset();
            if (job.kind == JobKind::load)
            {
                if (result.ok)
                {
                    loader.loaded = result.path;
                    loader.loadedAt.store(result.index);
                }
                loader.lastOk.store(result.ok);
                --loader.pendingLoads;
                loader.updateLoading();
            }
            loader.error = result.ok ? juce::String() : result.error;
        }
        // The owner hears of it before the loader counts as idle, so a waiter
        // sees everything the job did.
        try
        {
            loader.target.jobEnded(result);
        }
        catch (...)
        {
        }
        {
            const std::lock_guard<std::mutex> lock(loader.mutex);
            loader.jobRunning = false;
        }
        loader.changed.notify_all();
    }
    EndOfJob(const EndOfJob&) = delete;
    EndOfJob& operator=(const EndOfJob&) = delete;

private:
    InstrumentLoader& loader;
    const Job& job;
    const Result& result;
};

//==============================================================================
InstrumentLoader::InstrumentLoader(Target& t, CInstrumentGate& g) : target(t), gate(g)
{
    thread = std::thread([this] { threadLoop(); });
}

InstrumentLoader::~InstrumentLoader()
{
    stop();
}

void InstrumentLoader::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        cancel.store(true);
        dropQueuedJobs();
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void InstrumentLoader::dropQueuedJobs()
{
    for (const auto& job : jobs)
        if (job.kind == JobKind::load)
            --pendingLoads;
    jobs.clear();
    updateLoading();
}

void InstrumentLoader::updateLoading() noexcept
{
    loading.store(pendingLoads > 0 || requesting);
}

//==============================================================================
InstrumentLoader::Outcome InstrumentLoader::request(Request r)
{
    const std::lock_guard<std::mutex> one(requestMutex);
    std::unique_lock<std::mutex> lock(mutex);
    if (stopped)
        return Outcome::nothing;

    if (r.path.isNotEmpty() && r.path != requested)
    {
        // The flag rises before anything can be dropped or waited for, so it
        // never drops while this load is on its way.
        requesting = true;
        updateLoading();
        requested = r.path;
        lock.unlock();
        target.loadQueued(r.path);
        lock.lock();

        dropQueuedJobs();
        changed.wait_for(lock, std::chrono::milliseconds(runningJobWaitMs), [this] { return ! jobRunning || stopped; });
        requesting = false;
        if (stopped)
        {
            updateLoading();
            return Outcome::nothing;
        }
        queue({ JobKind::load, r.path, r.index, std::move(r.stateBlock), r.tellHost, 0 }, r.hostState);
        return Outcome::loadQueued;
    }

    if (r.applyStateToCurrent && ! r.stateBlock.isEmpty())
    {
        queue({ JobKind::state, {}, -1, std::move(r.stateBlock), r.tellHost, 0 }, r.hostState);
        return Outcome::stateQueued;
    }
    return Outcome::nothing;
}

void InstrumentLoader::queue(Job job, const juce::MemoryBlock& hostStateBlob)
{
    // A request without a host state clears the stand-in: the state it stood in
    // for is being replaced.
    if (hostStateBlob.isEmpty())
        hostState.reset();   // (JUCE's copy of an empty block passes null to memcpy)
    else
        hostState = hostStateBlob;
    job.hostStateTicket = ++hostStateTicket;
    if (job.kind == JobKind::load)
        ++pendingLoads;
    updateLoading();
    jobs.push_back(std::move(job));
    changed.notify_all();
}

//==============================================================================
void InstrumentLoader::threadLoop()
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return stopped || ! jobs.empty(); });
            if (stopped)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            jobRunning = true;
        }

        Result result;
        result.kind = job.kind;
        result.path = job.path;
        result.index = job.index;
        result.tellHost = job.tellHost;
        const EndOfJob end(*this, job, result);
        try
        {
            run(job, result);
        }
        catch (const std::bad_alloc&)
        {
            result.ok = false;
            result.error = "there was not enough memory";
        }
        catch (const std::exception& e)
        {
            result.ok = false;
            result.error = juce::String("an error occurred (") + e.what() + ")";
        }
        catch (...)
        {
            result.ok = false;
            result.error = "an unknown error occurred";
        }
        result.cancelled = cancel.load();
    }
}

void InstrumentLoader::run(const Job& job, Result& result)
{
    const Replacing replacing(*this);
    const CInstrumentGate::Closed closed(gate);
    {
        const Suspended suspended(target);
        if (job.kind == JobKind::load)
        {
            ++loadJobsRun;
            juce::String why;
            result.ok = target.readInstrument(job.path, cancel, why);
            if (! result.ok)
                result.error = why.isNotEmpty() ? why : juce::String("the file could not be read");
        }
        if (result.ok)
            target.applyState(job.stateBlock);
    }
    result.parametersChanged = target.showInstrumentInParameters();
}

//==============================================================================
void InstrumentLoader::saveState(juce::MemoryBlock& dest)
{
    // A save right after a program change or a restore should see the result.
    waitUntilIdle(runningJobWaitMs);

    const std::lock_guard<std::mutex> lock(mutex);
    if (! hostState.isEmpty())
        dest.append(hostState.getData(), hostState.getSize());
    else if (jobReplacing)
        dest.append(stateBeforeJob.getData(), stateBeforeJob.getSize());
    else
        target.appendCurrentState(dest, loaded);
}

bool InstrumentLoader::isIdle() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return jobs.empty() && ! jobRunning;
}

bool InstrumentLoader::waitUntilIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return jobs.empty() && ! jobRunning; });
}

juce::String InstrumentLoader::requestedPath() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return requested;
}

juce::String InstrumentLoader::loadedPath() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return loaded;
}

juce::String InstrumentLoader::lastError() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return error;
}
