// The process-wide streaming worker and its clients (every instrument).
//
// The first client of the process starts the worker thread and the last one
// stops it. Streaming voices wake the worker when they start and whenever they
// leave one of their buffers; on each wake-up the worker walks every client,
// under the client-list lock, and each client refills the buffers its voices
// asked for. The voices hand buffers over through atomics, never a lock, so the
// audio thread never waits for a read (see TDSVoice).
#pragma once

#include <cstdint>
#include <mutex>

class TSEThreadClient
{
public:
    TSEThreadClient();
    virtual ~TSEThreadClient();

    TSEThreadClient(const TSEThreadClient&) = delete;
    TSEThreadClient& operator=(const TSEThreadClient&) = delete;

    // One pass of the worker over this client's streaming voices. Runs on the
    // worker thread with the client-list lock held.
    virtual void serviceStreams() noexcept = 0;

    // Any thread, the audio thread included: never blocks, locks or allocates.
    // Wake-ups while one is pending fold into it; the next pass serves every
    // request anyway.
    static void wakeWorker() noexcept;
    // How often wakeWorker was called since the process started (relaxed: a
    // count for tests and measurements, ordered with nothing).
    static uint64_t wakeRequestCount() noexcept;

    static int registeredClientCount();
    static bool isWorkerRunning();

    // Keeps the worker out of every client while held: for changes to the
    // voices and zones that the worker reads. Never on the audio thread.
    [[nodiscard]] static std::unique_lock<std::mutex> excludeWorker();

protected:
    // Called by the derived class once it is fully built, and before it starts to
    // come apart, so that the worker never sees a half-made client.
    void registerClient();
    void unregisterClient();

private:
    bool registered = false;
};
