#include "engine/TEventQueue.h"

#include "instrument/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

TEventQueue::TEventQueue()
{
    pending.reserve(capacity);
    block.reserve(capacity);
}

bool TEventQueue::push(TMidiEvent event, float sampleRate) noexcept
{
    const double now = event.sampleOffset == -1 ? millisecondClock() : 0.0;

    std::lock_guard<std::mutex> lock(mutex);
    if (pending.size() >= capacity)
    {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    if (event.sampleOffset == -1)
    {
        // Such events arrive between blocks and are played in the next block, at
        // the same distance from its start as they came after this block's start.
        // One that comes later than a block's length after it (audio was stopped,
        // or no block has run yet) plays at the start of the next block, so it
        // never holds up the events queued behind it.
        const double samples = std::max(0.0, (now - blockStartMs) * sampleRate / 1000.0);
        event.sampleOffset = samples < blockLength ? static_cast<int32_t>(samples) : 0;
    }

    pending.push_back(event);   // within the reserved capacity: no allocation
    return true;
}

void TEventQueue::beginBlock(double nowMs, int numSamples) noexcept
{
    std::lock_guard<std::mutex> lock(mutex);
    blockStartMs = nowMs;
    blockLength = numSamples;
    block.clear();
    block.swap(pending);
    cursor = 0;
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
