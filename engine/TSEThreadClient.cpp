#include "engine/TSEThreadClient.h"

#include "instrument/Conversions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
// The worker's wake-up: a pending flag in front of the system's own counting
// semaphore. A voice on the audio thread only sets the flag and, when it was
// clear, posts the semaphore once (sem_post, ReleaseSemaphore: no lock, no
// allocation, never blocks). The worker clears the flag before each pass, so a
// release that finds it set is seen by a pass still to come: no wake is lost,
// and at most one post is outstanding. (std::atomic::wait/notify would do on
// Linux, but libstdc++ without futexes, as in the Windows build, implements it
// with a shared condition variable, broadcasts every notify and has lost wakes.)
class WakeSignal
{
public:
    WakeSignal()
    {
#if defined(_WIN32)
        semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
#else
        sem_init(&semaphore, 0, 0);
#endif
    }

    ~WakeSignal()
    {
#if defined(_WIN32)
        CloseHandle(semaphore);
#else
        sem_destroy(&semaphore);
#endif
    }

    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Any thread, the audio thread included.
    void release() noexcept
    {
        if (pending.exchange(true, std::memory_order_acq_rel))
            return;
#if defined(_WIN32)
        ReleaseSemaphore(semaphore, 1, nullptr);
#else
        sem_post(&semaphore);
#endif
    }

    // The worker: blocks until a release, then clears the flag for the next.
    void acquire() noexcept
    {
#if defined(_WIN32)
        WaitForSingleObject(semaphore, INFINITE);
#else
        while (sem_wait(&semaphore) != 0 && errno == EINTR)
        {
        }
#endif
        // An exchange, not a store: it reads the flag that the releases set
        // (acq_rel on both sides), so the pass that follows sees every request
        // published before a release that found the flag still set and left the
        // semaphore alone.
        pending.exchange(false, std::memory_order_acq_rel);
    }

    // No worker runs: forget every release.
    void reset() noexcept
    {
#if defined(_WIN32)
        while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0)
        {
        }
#else
        while (sem_trywait(&semaphore) == 0)
        {
        }
#endif
        pending.store(false, std::memory_order_relaxed);
    }

private:
    std::atomic<bool> pending { false };
#if defined(_WIN32)
    HANDLE semaphore = nullptr;
#else
    sem_t semaphore;
#endif
};

// The worker runs ahead of the machine's ordinary work: measured in real time
// on a loaded machine, a worker at normal priority waited hundreds of
// milliseconds for the processor after a burst of notes while the disk itself
// answered in under one. A raised priority where the system grants it, not a
// real-time one: a worker kept busy by tiny stream buffers must not take a
// processor from everything else.
void raisePriority() noexcept
{
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
#else
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
#endif
}

struct Worker
{
    // Serialises starting and stopping the thread, so that a client created while
    // the last one is going away finds a worker it can rely on.
    std::mutex lifecycle;
    // Guards `clients`; the worker holds it for a whole pass.
    std::mutex clientsLock;
    std::vector<TSEThreadClient*> clients;
    std::atomic<bool> stop { false };
    WakeSignal wake;
    std::thread thread;

    // A process that ends with instruments still alive stops the worker here.
    ~Worker()
    {
        if (thread.joinable())
        {
            stop.store(true, std::memory_order_release);
            wake.release();
            thread.join();
        }
    }

    void run()
    {
        raisePriority();
        for (;;)
        {
            wake.acquire();
            if (stop.load(std::memory_order_acquire))
                return;
            std::lock_guard<std::mutex> l(clientsLock);
            for (auto* c : clients)
                c->serviceStreams();
        }
    }
};

Worker& worker()
{
    static Worker w;
    return w;
}
}   // namespace

TSEThreadClient::TSEThreadClient()
{
    buildConversionTables();
}

TSEThreadClient::~TSEThreadClient()
{
    unregisterClient();
}

void TSEThreadClient::registerClient()
{
    auto& w = worker();
    std::lock_guard<std::mutex> life(w.lifecycle);
    if (registered)
        return;
    bool first = false;
    {
        std::lock_guard<std::mutex> l(w.clientsLock);
        w.clients.push_back(this);
        first = w.clients.size() == 1;
    }
    registered = true;
    if (first)
    {
        w.stop.store(false, std::memory_order_release);
        w.wake.reset();
        w.thread = std::thread([&w] { w.run(); });
    }
}

void TSEThreadClient::unregisterClient()
{
    auto& w = worker();
    std::lock_guard<std::mutex> life(w.lifecycle);
    if (! registered)
        return;
    bool last = false;
    {
        std::lock_guard<std::mutex> l(w.clientsLock);
        w.clients.erase(std::remove(w.clients.begin(), w.clients.end(), this), w.clients.end());
        last = w.clients.empty();
    }
    registered = false;
    if (last && w.thread.joinable())
    {
        w.stop.store(true, std::memory_order_release);
        w.wake.release();
        w.thread.join();
    }
}

namespace
{
std::atomic<uint64_t> wakeRequests { 0 };
}

void TSEThreadClient::wakeWorker() noexcept
{
    wakeRequests.fetch_add(1, std::memory_order_relaxed);
    worker().wake.release();
}

uint64_t TSEThreadClient::wakeRequestCount() noexcept
{
    return wakeRequests.load(std::memory_order_relaxed);
}

std::unique_lock<std::mutex> TSEThreadClient::excludeWorker()
{
    return std::unique_lock<std::mutex>(worker().clientsLock);
}

int TSEThreadClient::registeredClientCount()
{
    auto& w = worker();
    std::lock_guard<std::mutex> l(w.clientsLock);
    return static_cast<int>(w.clients.size());
}

bool TSEThreadClient::isWorkerRunning()
{
    auto& w = worker();
    std::lock_guard<std::mutex> life(w.lifecycle);
    return w.thread.joinable();
}
