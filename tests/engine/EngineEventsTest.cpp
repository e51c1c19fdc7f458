// Event timing: offsets within a block, the flush at the last sample, events that
// wait for those queued before them, and events queued without an offset.
#include "instrument/Clock.h"
#include "engine/TEventQueue.h"
#include "support/InstrumentFiles.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
TMidiEvent eventAt(int offset, uint8_t data1 = 0)
{
    TMidiEvent e;
    e.status = 0xB0;
    e.data1 = data1;
    e.sampleOffset = offset;
    return e;
}

// Drive the queue as the render loop does and record the sample at which each
// event (told apart by data1) is handled.
std::vector<int> handledAt(TEventQueue& queue, int blockSize)
{
    std::vector<int> at(8, -1);
    queue.beginBlock(millisecondClock(), blockSize);
    for (int i = 0; i < blockSize; ++i)
        while (const TMidiEvent* e = queue.nextDue(i, i == blockSize - 1))
            at[e->data1] = i;
    return at;
}

TEST(EventQueue, EventsAreHandledAtTheirOffsetsInQueueOrder)
{
    TEventQueue queue;
    queue.push(eventAt(5, 0), 44100.0f);
    queue.push(eventAt(3, 1), 44100.0f);   // earlier than the one before it: waits for it
    queue.push(eventAt(10, 2), 44100.0f);
    queue.push(eventAt(64, 3), 44100.0f);     // at the block length: the last sample
    queue.push(eventAt(5000, 4), 44100.0f);   // far beyond: the last sample too
    queue.push(eventAt(0, 5), 44100.0f);

    const auto at = handledAt(queue, 64);
    EXPECT_EQ(at[0], 5);
    EXPECT_EQ(at[1], 5);
    EXPECT_EQ(at[2], 10);
    EXPECT_EQ(at[3], 63);
    EXPECT_EQ(at[4], 63);
    EXPECT_EQ(at[5], 63);   // behind two late events
}

TEST(EventQueue, EventsQueuedDuringABlockWaitForTheNext)
{
    TEventQueue queue;
    queue.beginBlock(millisecondClock(), 16);
    queue.push(eventAt(0, 0), 44100.0f);
    EXPECT_EQ(queue.nextDue(0, true), nullptr);

    const auto at = handledAt(queue, 16);
    EXPECT_EQ(at[0], 0);
}

TEST(EventQueue, UnstampedEventsTakeTheirOffsetFromTheClock)
{
    TEventQueue queue;
    // The block of a second began 10 ms ago: at 48 kHz that is at least 480 samples.
    queue.beginBlock(millisecondClock() - 10.0, 48000);
    queue.push(eventAt(-1, 0), 48000.0f);
    queue.beginBlock(millisecondClock(), 48000);
    const TMidiEvent* e = queue.nextDue(0, true);
    ASSERT_NE(e, nullptr);
    EXPECT_GE(e->sampleOffset, 480);
    EXPECT_LT(e->sampleOffset, 48000);

    // Later than a block after its start (audio stopped, or no block yet): the
    // start of the next block.
    queue.beginBlock(millisecondClock() - 10.0, 256);
    queue.push(eventAt(-1, 1), 48000.0f);
    TEventQueue fresh;
    fresh.push(eventAt(-1, 2), 48000.0f);
    queue.beginBlock(millisecondClock(), 256);
    fresh.beginBlock(millisecondClock(), 256);
    EXPECT_EQ(queue.nextDue(0, false)->sampleOffset, 0);
    EXPECT_EQ(fresh.nextDue(0, false)->sampleOffset, 0);
}

TEST(EventQueue, AFullQueueDropsAndCounts)
{
    TEventQueue queue;
    for (size_t n = 0; n < TEventQueue::capacity; ++n)
        ASSERT_TRUE(queue.push(eventAt(0), 44100.0f));
    EXPECT_FALSE(queue.push(eventAt(0), 44100.0f));
    EXPECT_EQ(queue.droppedCount(), 1u);
}

// The host's audio thread, the editor and a load push at once while blocks take
// what has arrived: every event comes out once, each thread's in the order it
// pushed them, however the pushes and the blocks interleave (and, under TSan,
// without a race).
TEST(EventQueue, ProducersOnManyThreadsLoseNothingAndKeepTheirOrder)
{
    TEventQueue queue;
    constexpr int producers = 3;
    constexpr int perProducer = 30000;
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&queue, &go, p] {
            while (! go.load())
                std::this_thread::yield();
            for (int k = 0; k < perProducer; ++k)
                while (! queue.push(eventAt(k, static_cast<uint8_t>(p)), 44100.0f))
                    std::this_thread::yield();   // full: the blocks catch up
        });

    std::array<int, producers> next {};
    bool inOrder = true;
    go.store(true);
    for (int taken = 0; taken < producers * perProducer;)
    {
        queue.beginBlock(millisecondClock(), 64);
        while (const TMidiEvent* e = queue.nextDue(63, true))
        {
            ASSERT_LT(e->data1, producers);
            inOrder = inOrder && e->sampleOffset == next[e->data1];
            ++next[e->data1];
            ++taken;
        }
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(inOrder);
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ(next[static_cast<size_t>(p)], perProducer) << p;
    queue.beginBlock(millisecondClock(), 64);
    EXPECT_EQ(queue.nextDue(63, true), nullptr);
}

TEST(EngineEvents, EveryEventOfABlockIsHandledByItsEnd)
{
    RenderHarness h;
    h.cc(6, 12, 0);
    h.cc(5, 77, 300);   // beyond the block
    h.instrument.queueMidiEvent(0xC0, 3, 9, 0, -1);
    h.render(64);
    EXPECT_EQ(h.instrument.getBendRange(), 12);
    EXPECT_EQ(h.instrument.getControllerValue(5), 77);
    EXPECT_EQ(h.instrument.getProgram(), 9);
    EXPECT_EQ(h.instrument.handledEventCount(), 3u);
}

TEST(EngineEvents, NothingIsHandledInAnEmptyOrBusyBlock)
{
    RenderHarness h;
    h.cc(6, 12, 0);
    h.render(0);
    EXPECT_EQ(h.instrument.handledEventCount(), 0u);
    h.render(1);
    EXPECT_EQ(h.instrument.getBendRange(), 12);
}

TEST(EngineEvents, PitchBendValues)
{
    struct Case
    {
        int value;
        float ratio;
    };
    const Case cases[] = {
        { 8192, 1.0f },
        { 0, static_cast<float>(std::pow(2.0, -200.0 / 1200.0)) },
        { 16383, static_cast<float>(std::pow(2.0, 199.0 / 1200.0)) },   // 199.98 cents, truncated
        { 12288, static_cast<float>(std::pow(2.0, 100.0 / 1200.0)) },
    };
    for (const auto& c : cases)
    {
        RenderHarness h;
        h.instrument.queueMidiEvent(0xE0, 0, c.value & 127, c.value >> 7, 0);
        h.render(1);
        EXPECT_FLOAT_EQ(h.instrument.getBendTarget(), c.ratio) << c.value;
    }
}

TEST(EngineEvents, BendRangeScalesTheBend)
{
    RenderHarness h;
    h.cc(6, 12, 0);
    h.instrument.queueMidiEvent(0xE0, 0, 0, 0, 0);
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.getBendTarget(), 0.5f);
}

TEST(EngineEvents, BendAndLevelMoveByOneHundredthPerSample)
{
    RenderHarness h;
    h.instrument.queueMidiEvent(0xE0, 0, 0, 0, 0);   // target 0.8909
    h.cc(7, 0, 0);                                   // level target 0.001
    h.render(5);
    EXPECT_NEAR(h.instrument.getBendCurrent(), 0.95f, 1e-5);
    EXPECT_NEAR(h.instrument.getLevelCurrent(), 0.95f, 1e-5);

    h.render(6);   // 11 samples: within a step of the bend target, so it lands
    EXPECT_FLOAT_EQ(h.instrument.getBendCurrent(), h.instrument.getBendTarget());

    h.render(89);   // 100 samples: a full-scale level step takes 100
    EXPECT_FLOAT_EQ(h.instrument.getLevelCurrent(), h.instrument.getLevelTarget());
}
}   // namespace

// What a load sets is where the instrument starts: the first frame already plays
// at the stored level. Only changes made while playing glide.
TEST(EngineEvents, ALoadedLevelStartsAtItsTargetChangesWhilePlayingGlide)
{
    TempFolder folder;
    const auto quiet = folder.file("quiet.tse");
    ASSERT_TRUE(writeTestInstrument(quiet, { .edit = [](TInstrument& i) { i.settings.gainDb = -30.0f; } }).wasOk());
    const float quietLevel = std::pow(10.0f, -30.0f / 20.0f);

    RenderHarness h;
    h.render(16);
    ASSERT_FLOAT_EQ(h.instrument.getLevelCurrent(), 1.0f);
    ASSERT_TRUE(h.instrument.loadFromFile(quiet.getFullPathName().toStdString()));
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.getLevelTarget(), quietLevel);
    EXPECT_FLOAT_EQ(h.instrument.getLevelCurrent(), quietLevel) << "the load's level glided in";

    // The user turns the level up while playing: that glides.
    relaxedStore(h.instrument.settings.gainDb, 0.0f);
    h.instrument.updateSettings();
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.getLevelCurrent(), quietLevel + 0.01f);
}
