#include "engine/TSEThreadClient.h"

#include "instrument/Conversions.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A counting semaphore whose release never blocks and saturates at 999.
class WakeSignal
{
public:
    void release() noexcept
    {
        int c = count.load(std::memory_order_relaxed);
        while (c < maxCount &&
               ! count.compare_exchange_weak(c, c + 1, std::memory_order_release, std::memory_order_relaxed))
        {
        }
        count.notify_one();
    }

    void acquire() noexcept
    {
        for (;;)
        {
            int c = count.load(std::memory_order_acquire);
            if (c > 0)
            {
                if (count.compare_exchange_weak(c, c - 1, std::memory_order_acquire, std::memory_order_relaxed))
                    return;
                continue;
            }
            count.wait(0, std::memory_order_acquire);
        }
    }

    void reset() noexcept { count.store(0, std::memory_order_relaxed); }

private:
    static constexpr int maxCount = 999;
    std::atomic<int> count { 0 };
};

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

void TSEThreadClient::wakeWorker() noexcept
{
    worker().wake.release();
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
