// Several instruments on threads of their own, created and destroyed while their
// streaming voices start, switch buffers, steal and stop, with the one worker
// serving them all. Meant for the ThreadSanitizer build (./test.sh --tsan); in the
// normal build it checks that nothing hangs and the output stays finite.
//
// The three players drive their voices differently: one gives the worker time
// to finish its fills between blocks, one renders on regardless and meets late
// fills, and one renders offline and waits for them.
#include "engine/TVoice.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
TEST(StreamingStress, InstrumentsComeAndGoWhileVoicesStream)
{
    TempFolder folder;
    const auto looped = writeSineWav(folder.file("looped.wav"), 30000, 2, 44100, 97.0, 60, { 2000, 9000 });
    const auto plain = writeSineWav(folder.file("plain.wav"), 12000, 1, 48000, 50.0, 64);

    std::atomic<bool> failed { false };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);

    const auto player = [&](int seed) {
        int round = 0;
        while (std::chrono::steady_clock::now() < deadline && ! failed)
        {
            RenderHarness h(4, 64);
            holdSamples(h.instrument, true, (seed + round) % 2 == 0, 512 + 256 * seed, 6);
            h.instrument.setRenderingOffline(seed == 2);
            TZone* zones[2] = {
                addZone(h.instrument, looped,
                        [](TZone& z) {
                            z.releaseMs = 5.0f;
                            z.loopCrossfade = 1;
                        }),
                addZone(h.instrument, plain, [](TZone& z) { z.releaseMs = 5.0f; }),
            };
            if (zones[0] == nullptr || zones[1] == nullptr)
            {
                failed = true;
                return;
            }
            const auto& pool = h.instrument.voicePool();
            for (int block = 0; block < 240; ++block)
            {
                auto& v = *pool[static_cast<size_t>((block + seed) % pool.size())];
                if (block % 4 == 0)
                    v.start(zones[block % 2], 48 + (block * 7 + seed) % 36, 100, 0);
                else if (block % 8 == 1 && v.isActive())
                {
                    v.steal();
                    v.start(zones[(block + 1) % 2], 60, 90, 0);
                }
                else if (block % 8 == 6)
                    v.release();
                h.render(64);
                for (int i = 0; i < 64; ++i)
                    if (! std::isfinite(h.sample(0, i)))
                        failed = true;
                if (seed == 0)
                    waitForFills(h.instrument);
            }
            ++round;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(player, t);
    for (auto& t : threads)
        t.join();

    EXPECT_FALSE(failed);
    EXPECT_FALSE(TSEThreadClient::isWorkerRunning());
}
}   // namespace

#include "engine/TSEThreadClient.h"

#include <cstdint>

namespace
{
// A client of the worker that counts requests: one pass serves all asked so far.
class CountingClient : public TSEThreadClient
{
public:
    CountingClient() { registerClient(); }
    ~CountingClient() override { unregisterClient(); }

    void serviceStreams() noexcept override
    {
        served.store(asked.load(std::memory_order_acquire), std::memory_order_release);
    }

    std::atomic<uint64_t> asked { 0 };
    std::atomic<uint64_t> served { 0 };
};

// The worker's wake-up as voices use it: a request published, then a wake, in
// bursts that race the worker's own wake-up (a wake that finds one pending
// folds into it), each burst followed by a pause in which nothing else wakes the
// worker. A wake lost anywhere leaves the burst's last request unserved for
// good, which the pause sees. Run on every system the product runs on (the
// Windows build runs it under Wine, on its own semaphore), and under TSan.
TEST(WorkerWake, NoRequestWaitsForAWakeThatWasLost)
{
    CountingClient client;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    uint32_t random = 2463534242u;
    uint64_t wakes = 0, pauses = 0;
    while (std::chrono::steady_clock::now() < end || wakes < 1000)
    {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        const int burst = 1 + static_cast<int>(random % 8);
        for (int k = 0; k < burst; ++k)
        {
            client.asked.fetch_add(1, std::memory_order_release);
            TSEThreadClient::wakeWorker();
            ++wakes;
            if ((random >> (8 + k)) & 1u)
                std::this_thread::yield();   // lets the worker wake between two of them
        }
        const uint64_t last = client.asked.load();
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (client.served.load(std::memory_order_acquire) < last && std::chrono::steady_clock::now() < patience)
            std::this_thread::yield();
        ASSERT_GE(client.served.load(), last) << "a request left waiting after " << wakes << " wakes";
        ++pauses;
    }
    EXPECT_GT(pauses, 0u);
}
}   // namespace
