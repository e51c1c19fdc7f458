// The hand-over between a streaming voice and the streaming worker, on its own:
// the order of its steps, a restart racing a fill, and a voice and a worker
// hammering it from two threads (run under ThreadSanitizer by test.sh --tsan,
// which sees any read of a buffer the worker may still be writing).
#include "engine/TStreamHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
// The hand-over passes a stream's zone on without reading it: distinct
// addresses stand in for zones.
struct ZoneStandIns
{
    alignas(16) unsigned char bytes[2][16] = {};
    TZone* operator[](int i) noexcept { return reinterpret_cast<TZone*>(bytes[i]); }
};
}   // namespace

TEST(StreamHandOver, DeliversTheChunksAskedForInOrder)
{
    ZoneStandIns zones;
    TZone* zone = zones[0];
    TStreamHandOver handOver;
    TStreamHandOver::Fill fill;
    EXPECT_FALSE(handOver.hasRequest());
    EXPECT_FALSE(handOver.claim(fill));

    handOver.restart(zone, 100);
    EXPECT_TRUE(handOver.hasRequest());
    EXPECT_EQ(handOver.delivered(), 0);
    // The first claim of a stream brings its zone and first frame.
    ASSERT_TRUE(handOver.claim(fill));
    EXPECT_EQ(fill.chunk, 0u);
    EXPECT_TRUE(fill.newStream);
    EXPECT_EQ(fill.zone, zone);
    EXPECT_EQ(fill.firstFrame, 100u);
    EXPECT_TRUE(handOver.commit(fill));
    EXPECT_EQ(handOver.delivered(), 1);

    ASSERT_TRUE(handOver.claim(fill));
    EXPECT_EQ(fill.chunk, 1u);
    EXPECT_FALSE(fill.newStream);
    EXPECT_TRUE(handOver.commit(fill));
    EXPECT_EQ(handOver.delivered(), 2);
    // Two chunks asked, two delivered: nothing more until the voice moves on.
    EXPECT_FALSE(handOver.hasRequest());
    EXPECT_FALSE(handOver.claim(fill));

    handOver.ask(3);
    ASSERT_TRUE(handOver.claim(fill));
    EXPECT_EQ(fill.chunk, 2u);
    EXPECT_TRUE(handOver.commit(fill));
    EXPECT_EQ(handOver.delivered(), 3);
}

TEST(StreamHandOver, AFillReadBeforeARestartIsDropped)
{
    ZoneStandIns zones;
    TZone* first = zones[0];
    TZone* second = zones[1];
    TStreamHandOver handOver;
    TStreamHandOver::Fill fill;
    handOver.restart(first, 10);
    ASSERT_TRUE(handOver.claim(fill));
    ASSERT_TRUE(handOver.commit(fill));
    ASSERT_TRUE(handOver.claim(fill));   // chunk 1 of the first stream is being read...

    handOver.restart(second, 20);   // ...when the voice starts again
    EXPECT_FALSE(handOver.commit(fill));
    EXPECT_EQ(handOver.delivered(), 0);

    // The worker starts the new stream afresh, from its own zone and frame.
    ASSERT_TRUE(handOver.claim(fill));
    EXPECT_EQ(fill.chunk, 0u);
    EXPECT_TRUE(fill.newStream);
    EXPECT_EQ(fill.zone, second);
    EXPECT_EQ(fill.firstFrame, 20u);
    EXPECT_TRUE(handOver.commit(fill));
    EXPECT_EQ(handOver.delivered(), 1);

    // A restart between a claim of a new stream and its commit: the next claim is
    // again a new stream, with the latest values.
    handOver.restart(first, 30);
    ASSERT_TRUE(handOver.claim(fill));
    handOver.restart(second, 40);
    EXPECT_FALSE(handOver.commit(fill));
    ASSERT_TRUE(handOver.claim(fill));
    EXPECT_TRUE(fill.newStream);
    EXPECT_EQ(fill.zone, second);
    EXPECT_EQ(fill.firstFrame, 40u);
}

TEST(StreamHandOver, ACancelledStreamAsksForNothing)
{
    ZoneStandIns zones;
    TZone* zone = zones[0];
    TStreamHandOver handOver;
    TStreamHandOver::Fill fill;
    handOver.restart(zone, 0);
    ASSERT_TRUE(handOver.claim(fill));
    handOver.cancel();
    EXPECT_FALSE(handOver.hasRequest());
    EXPECT_FALSE(handOver.commit(fill));
    EXPECT_FALSE(handOver.claim(fill));

    // And the next stream starts clean.
    handOver.restart(zone, 5);
    ASSERT_TRUE(handOver.claim(fill));
    EXPECT_TRUE(fill.newStream);
    EXPECT_EQ(fill.firstFrame, 5u);
}

// A voice restarting streams of varied lengths while a worker fills them. Each
// chunk's buffer holds the stream positions the worker read and the zone it read
// them for: a stale fill, a lost restart or a torn hand-over shows as a wrong
// value, and a read of a buffer being written as a data race under TSan.
TEST(StreamHandOver, AVoiceAndAWorkerOnTwoThreadsNeverShareABuffer)
{
    constexpr int chunkFrames = 64;
    constexpr int streams = 3000;
    ZoneStandIns zones;
    TStreamHandOver handOver;
    std::vector<uint64_t> buffers[2] = { std::vector<uint64_t>(chunkFrames), std::vector<uint64_t>(chunkFrames) };
    const TZone* bufferZone[2] = { nullptr, nullptr };
    std::atomic<bool> finished { false };

    std::thread worker([&] {
        uint64_t position = 0;
        const TZone* zone = nullptr;
        TStreamHandOver::Fill fill;
        while (! finished.load(std::memory_order_acquire))
        {
            if (! handOver.claim(fill))
            {
                std::this_thread::yield();
                continue;
            }
            if (fill.newStream)
            {
                zone = fill.zone;
                position = fill.firstFrame;
            }
            const uint64_t readFrom = position;
            auto& buffer = buffers[fill.chunk % 2];
            for (int j = 0; j < chunkFrames; ++j)
                buffer[static_cast<size_t>(j)] = position++;
            bufferZone[fill.chunk % 2] = zone;
            if (! handOver.commit(fill))
                position = readFrom;
        }
    });

    // The voice's side; a failure ends it, so the worker is always joined.
    // A worker that delivers nothing for 20 s has stopped; one that is merely
    // slow (a sanitizer's build on a busy machine) still plays every stream.
    const auto play = [&]() -> testing::AssertionResult {
        for (int s = 0; s < streams; ++s)
        {
            const uint64_t firstFrame = static_cast<uint64_t>(s) * 1000003u;
            const TZone* zone = zones[s % 2];
            handOver.restart(zones[s % 2], firstFrame);
            // Some streams end before their first chunk, others play several.
            const int chunks = s % 7;
            for (int c = 0; c < chunks; ++c)
            {
                handOver.ask(static_cast<uint64_t>(c + 2));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (handOver.delivered() <= c)
                {
                    if (std::chrono::steady_clock::now() > deadline)
                        return testing::AssertionFailure() << "the worker stopped delivering";
                    std::this_thread::yield();
                }
                const auto& buffer = buffers[c % 2];
                if (bufferZone[c % 2] != zone)
                    return testing::AssertionFailure() << "stream " << s << " chunk " << c << ": another zone's data";
                for (int j = 0; j < chunkFrames; ++j)
                    if (buffer[static_cast<size_t>(j)] != firstFrame + static_cast<uint64_t>(c * chunkFrames + j))
                        return testing::AssertionFailure() << "stream " << s << " chunk " << c << " frame " << j << ": "
                                                           << buffer[static_cast<size_t>(j)];
            }
            // Leave with a fill under way, so restarts meet fills in flight.
            handOver.ask(static_cast<uint64_t>(chunks + 2));
        }
        return testing::AssertionSuccess();
    };
    const testing::AssertionResult played = play();
    finished.store(true, std::memory_order_release);
    worker.join();
    EXPECT_TRUE(played);
}
