#include "engine/TEventQueue.h"

#include "instrument/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

TEventQueue::TEventQueue() : slots(std::make_unique<std::array<Slot, capacity>>())
{
    for (size_t i = 0; i < capacity; ++i)
        (*slots)[i].sequence.store(i, std::memory_order_relaxed);
    block.reserve(capacity);
}

bool TEventQueue::push(TMidiEvent event, float sampleRate) noexcept
{
    if (event.sampleOffset == -1)
    {
        // Such events arrive between blocks and are played in the next block, at
        // the same distance from its start as they came after this block's start.
        // One that comes later than a block's length after it (audio was stopped,
        // or no block has run yet) plays at the start of the next block, so it
        // never holds up the events queued behind it.
        double startMs = 0.0;
        int length = 0;
        readBlock(startMs, length);
        const double samples = std::max(0.0, (millisecondClock() - startMs) * sampleRate / 1000.0);
        event.sampleOffset = samples < length ? static_cast<int32_t>(samples) : 0;
    }

    size_t position = writePosition.load(std::memory_order_relaxed);
    for (;;)
    {
        Slot& slot = (*slots)[position & (capacity - 1)];
        const size_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
        if (lag == 0)
        {
            // Free for this position: claim it (a failed exchange reloads position).
            if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                slot.event = event;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lag < 0)
        {
            // Still holds the event of the previous round: the ring is full.
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            position = writePosition.load(std::memory_order_relaxed);
        }
    }
}

void TEventQueue::beginBlock(double nowMs, int numSamples) noexcept
{
    publishBlock(nowMs, numSamples);
    block.clear();   // within the reserved capacity: no allocation
    cursor = 0;
    while (block.size() < capacity)
    {
        Slot& slot = (*slots)[readPosition & (capacity - 1)];
        if (slot.sequence.load(std::memory_order_acquire) != readPosition + 1)
            break;
        block.push_back(slot.event);
        slot.sequence.store(readPosition + capacity, std::memory_order_release);
        ++readPosition;
    }
}

const TMidiEvent* TEventQueue::nextDue(int i, bool flush) noexcept
{
    if (cursor >= block.size())
        return nullptr;
    const TMidiEvent& e = block[cursor];
    if (! flush && i < e.sampleOffset)
        return nullptr;
    ++cursor;
    return &e;
}

// The sequence count's ordering comes from the values' own release stores and
// acquire loads, not from fences: ThreadSanitizer models no fence, and on x86
// either way is plain moves. A reader that loads a value of a newer write
// synchronises with it, so it then sees that write's odd count and reads again.
void TEventQueue::publishBlock(double startMs, int length) noexcept
{
    const uint32_t version = blockVersion.load(std::memory_order_relaxed);
    blockVersion.store(version + 1, std::memory_order_relaxed);
    blockStartMs.store(startMs, std::memory_order_release);
    blockLength.store(length, std::memory_order_release);
    blockVersion.store(version + 2, std::memory_order_release);
}

void TEventQueue::readBlock(double& startMs, int& length) const noexcept
{
    for (;;)
    {
        const uint32_t before = blockVersion.load(std::memory_order_acquire);
        startMs = blockStartMs.load(std::memory_order_acquire);
        length = blockLength.load(std::memory_order_acquire);
        if ((before & 1u) == 0 && blockVersion.load(std::memory_order_relaxed) == before)
            return;
    }
}
