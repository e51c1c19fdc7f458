// The queue between the threads that produce MIDI (the host's audio thread, the
// editor's keyboard) and the render loop.
//
// Producers append under the mutex; the audio thread takes the whole pending list
// at the start of a block by swapping it with its own (emptied) list, also under
// the mutex. Both lists are allocated once with a fixed capacity, so neither side
// ever allocates; an event that finds the pending list full is dropped and
// counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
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

    TEventQueue();

    // Any thread. An offset of -1 is stamped from the time elapsed since the
    // current block began, converted at the given sample rate. False when full.
    bool push(TMidiEvent event, float sampleRate) noexcept;

    // Audio thread, at sample 0 of a block of numSamples samples.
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
    std::mutex mutex;
    std::vector<TMidiEvent> pending;   // guarded by mutex
    double blockStartMs = 0.0;         // guarded by mutex
    int blockLength = 0;               // guarded by mutex
    std::vector<TMidiEvent> block;     // audio thread only
    size_t cursor = 0;                 // audio thread only
    std::atomic<size_t> dropped { 0 };
};
