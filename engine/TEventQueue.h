// The queue between the threads that produce MIDI (the host's audio thread, the
// editor's keyboard and controls, a load resetting the controllers) and the
// render loop.
//
// No side ever locks, waits or allocates. The queue is a fixed ring of slots, each
// with a sequence number (a bounded multi-producer queue in the manner of
// Vyukov's): a producer claims the next slot by a compare-and-swap on the write
// position, writes the event and then publishes the slot's sequence (release);
// the audio thread, the one consumer, takes slots in order while their sequence
// says they are published (acquire) and hands each slot back for the next round.
// A producer stopped between its claim and its publication holds back the events
// queued after it until a later block; none is lost or reordered. An event that
// finds the ring full is dropped and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct TMidiEvent
{
    uint8_t status = 0;   // status nibble | channel
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int32_t sampleOffset = 0;
};

class TEventQueue
{
public:
    static constexpr size_t capacity = 8192;
    static_assert((capacity & (capacity - 1)) == 0, "slot indices wrap by a mask");

    TEventQueue();

    // Any thread. An offset of -1 is stamped from the time elapsed since the
    // current block began, converted at the given sample rate. False when full.
    bool push(TMidiEvent event, float sampleRate) noexcept;

    // Audio thread, at sample 0 of a block of numSamples samples: takes every
    // event published so far.
    void beginBlock(double nowMs, int numSamples) noexcept;

    // Audio thread: the next event due at sample index i (all remaining ones when
    // flushing), or null. Events leave strictly in queue order.
    const TMidiEvent* nextDue(int i, bool flush) noexcept;

    // Audio thread: the offset of the next event nextDue would give, or INT_MAX
    // when none is left in this block.
    int nextOffset() const noexcept
    {
        return cursor < block.size() ? block[cursor].sampleOffset : std::numeric_limits<int>::max();
    }

    size_t droppedCount() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    struct Slot
    {
        // position + 1 once the event for that position is in; position + capacity
        // once the consumer has taken it and the slot waits for the next round.
        std::atomic<size_t> sequence { 0 };
        TMidiEvent event;
    };

    // Where the current block began and how long it is, for stamping events
    // without an offset. Written by the audio thread only, read by producers under
    // a sequence count (odd while a write is under way; a reader that sees it
    // change reads again), so a pair is never torn and the writer never waits.
    void publishBlock(double startMs, int length) noexcept;
    void readBlock(double& startMs, int& length) const noexcept;
    std::atomic<uint32_t> blockVersion { 0 };
    std::atomic<double> blockStartMs { 0.0 };
    std::atomic<int> blockLength { 0 };

    const std::unique_ptr<std::array<Slot, capacity>> slots;
    alignas(64) std::atomic<size_t> writePosition { 0 };
    alignas(64) size_t readPosition = 0;   // audio thread only
    std::vector<TMidiEvent> block;         // audio thread only
    size_t cursor = 0;                     // audio thread only
    std::atomic<size_t> dropped { 0 };
};
