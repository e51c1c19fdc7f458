// The load protocol of one processor: requests for an instrument or a saved
// state, the one loader thread that carries them out, the gate that keeps
// parameter writes off the instrument while a job rewrites it, and what a saved
// state says while jobs are pending.
//
// Who may do what:
// - Any non-audio thread requests (`request`), saves (`saveState`) and reads the
//   results. Requests are taken one at a time.
// - Only the loader thread runs jobs, and only through the owner's Target.
// - The audio thread never calls the loader; it only enters the gate.
//
// The loader (under its mutex):
//
//     idle ──request──▶ pending ──thread takes the oldest job──▶ running
//      ▲                   │  ▲                                     │
//      │       a load request drops every job that has not started  │
//      │                   └──┘                                     │
//      └────────────── the job ends: done, failed, threw ◀──────────┘
//                      (pending again while jobs are queued)
//
//     any state ──stop (the destructor)──▶ stopping: queued jobs dropped, the
//     running job's cancel flag raised ──▶ stopped once the thread is joined
//
// A running job moves through three guards, each undone by its destructor in
// reverse order, so a job that throws unwinds exactly like one that returns:
//
//     replacing   the saved-state stand-in holds the state from just before
//                 the job (a save never reads a half-built instrument)
//     gate closed parameter writes skip the instrument (CInstrumentGate)
//     suspended   the host's audio callback outputs silence
//
// and the end of job: the job's result is recorded (a throw becomes a failure
// with its reason), the host's state stand-in of the job is forgotten, and the
// loading flag drops once no load job is pending. Then, outside every guard,
// the owner hears of the result.
//
// A load is cancelled only by stop: the target checks the cancel flag between
// zones and between sample reads, so the destructor's join returns within a
// fraction of a second whatever the file. Nothing is ever killed.
#pragma once

#include "plugin/CInstrumentGate.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class InstrumentLoader
{
public:
    enum class JobKind
    {
        load,    // read an instrument file, then apply a state block to it
        state,   // apply a state block to the loaded instrument
    };

    // How a job ended, handed to the owner and kept for the user.
    struct Result
    {
        JobKind kind = JobKind::load;
        juce::String path;   // load jobs: the file asked for
        int index = -1;      // load jobs: its place in the instrument list, or -1
        bool ok = true;
        bool cancelled = false;   // stopped by `stop`
        juce::String error;       // why it failed: the reader's reason, or what was thrown
        bool parametersChanged = false;
        bool tellHost = true;
    };

    // What the loader works on: the owner (the processor) or a test's stand-in.
    class Target
    {
    public:
        virtual ~Target() = default;

        // Switch the host's audio callback off (it outputs silence) or on.
        virtual void suspendProcessing(bool suspended) = 0;

        // With processing suspended and the gate closed: replace the instrument
        // with the file at `path`. False with `error` set when it fails. Checks
        // `cancel` between zones and sample reads and gives up when it is raised.
        virtual bool readInstrument(const juce::String& path, const std::atomic<bool>& cancel, juce::String& error) = 0;

        // With processing suspended and the gate closed: apply a state block
        // (empty: nothing to do) to the instrument.
        virtual void applyState(const juce::MemoryBlock& stateBlock) = 0;

        // With the gate closed, processing running: show the instrument in the
        // host's parameters. True when any value changed.
        virtual bool showInstrumentInParameters() = 0;

        // The state of the instrument loaded from `loadedPath`, appended to
        // `dest`. Called under the loader's state lock, so no job starts
        // replacing the instrument meanwhile; parameters may still write words.
        virtual void appendCurrentState(juce::MemoryBlock& dest, const juce::String& loadedPath) = 0;

        // A load job is about to be queued for `path` (under the request lock).
        virtual void loadQueued(const juce::String& path) = 0;

        // Loader thread, after every guard is undone: the job ended.
        virtual void jobEnded(const Result& result) = 0;
    };

    struct Request
    {
        juce::String path;   // the instrument file; empty: none
        int index = -1;      // its place in the list, or -1
        // Applied after a good load, or alone to the loaded instrument when
        // `path` is the one requested last and `applyStateToCurrent` is set.
        juce::MemoryBlock stateBlock;
        bool applyStateToCurrent = false;
        // What a save returns while the jobs of this request are pending (the
        // host's own state, so a save right after a restore gives it back);
        // empty: the request carries no host state.
        juce::MemoryBlock hostState;
        bool tellHost = true;   // whether the owner tells the host afterwards
    };

    enum class Outcome
    {
        nothing,       // the path asked for was requested last, and no state to apply
        loadQueued,    // a load job (with its state block)
        stateQueued,   // a state job for the loaded instrument
    };

    InstrumentLoader(Target& target, CInstrumentGate& gate);
    // Stops: see stop.
    ~InstrumentLoader();

    InstrumentLoader(const InstrumentLoader&) = delete;
    InstrumentLoader& operator=(const InstrumentLoader&) = delete;

    // A path other than the one requested last is loaded: jobs that have not
    // started are dropped, a running job gets up to `runningJobWaitMs` to end
    // (it is not interrupted), and the load queues behind it. The same path
    // again queues only its state block, if asked to. Blocks the caller for at
    // most that wait.
    Outcome request(Request request);
    static constexpr int runningJobWaitMs = 1000;

    // Appends what a host should save now: jobs get up to `runningJobWaitMs`
    // to end; then, while a job that applies a host's state is pending, that
    // state; while a job replaces the instrument, the state from before it;
    // otherwise the instrument's own.
    void saveState(juce::MemoryBlock& dest);

    // Drops the queued jobs, raises the running job's cancel flag, and joins the
    // thread. Later requests are ignored. Never called on the loader thread.
    void stop();

    // No job queued or running.
    bool isIdle() const;
    // Blocks until idle or the timeout passes; true when idle.
    bool waitUntilIdle(int timeoutMs) const;

    // True from a load request until no load job is pending.
    bool isLoading() const noexcept { return loading.load(); }
    // Whether the stop was asked for (the running job's cancel flag).
    bool isStopping() const noexcept { return cancel.load(); }
    const std::atomic<bool>& cancelFlag() const noexcept { return cancel; }

    // Results (any thread).
    juce::String requestedPath() const;   // the path of the last load requested
    juce::String loadedPath() const;      // of the last good load
    int loadedIndex() const noexcept { return loadedAt.load(); }
    bool lastLoadSucceeded() const noexcept { return lastOk.load(); }
    // Why the last failed job failed; empty after a good one.
    juce::String lastError() const;
    // Load jobs that have started reading a file (state jobs not counted).
    int loadJobCount() const noexcept { return loadJobsRun.load(); }

    // Forget which path was requested last (a rescan of the instrument list).
    void forgetLoadedIndex() noexcept { loadedAt.store(-1); }

private:
    struct Job
    {
        JobKind kind = JobKind::load;
        juce::String path;
        int index = -1;
        juce::MemoryBlock stateBlock;
        bool tellHost = true;
        int64_t hostStateTicket = 0;
    };

    class Replacing;
    class Suspended;
    class EndOfJob;

    void threadLoop();
    void run(const Job& job, Result& result);
    void queue(Job job, const juce::MemoryBlock& hostStateBlob);
    void dropQueuedJobs();
    void updateLoading() noexcept;

    Target& target;
    CInstrumentGate& gate;

    // One request at a time; held across a request's bounded wait.
    std::mutex requestMutex;

    // Everything below up to the thread, unless said otherwise.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Job> jobs;
    bool jobRunning = false;
    bool stopped = false;
    int pendingLoads = 0;      // load jobs queued or running
    bool requesting = false;   // a load request waits for the running job
    juce::String requested;
    juce::String loaded;
    juce::String error;
    // The host's state stand-in and the ticket of the request that set it.
    juce::MemoryBlock hostState;
    int64_t hostStateTicket = 0;
    // The state from before the running job began to replace the instrument.
    juce::MemoryBlock stateBeforeJob;
    bool jobReplacing = false;

    // Readable without the mutex; written under it (or by the loader thread).
    std::atomic<bool> loading { false };
    std::atomic<bool> cancel { false };
    std::atomic<int> loadedAt { -1 };
    std::atomic<bool> lastOk { true };
    std::atomic<int> loadJobsRun { 0 };

    std::thread thread;
};
