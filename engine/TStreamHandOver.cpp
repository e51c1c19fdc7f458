#include "engine/TStreamHandOver.h"

#include <chrono>

int64_t TStreamHandOver::streamClockNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TStreamHandOver::nextGeneration() noexcept
{
    if (++generation == 0)
        generation = 1;
}

void TStreamHandOver::restart(TZone* zone, uint64_t firstFrame) noexcept
{
    nextGeneration();
    restartZone.store(zone, std::memory_order_relaxed);
    restartFrame.store(firstFrame, std::memory_order_relaxed);
    askedAt.store(streamClockNs(), std::memory_order_relaxed);
    done.store(word(generation, 0), std::memory_order_release);
    asked.store(word(generation, 2), std::memory_order_release);
}

void TStreamHandOver::ask(uint64_t chunks) noexcept
{
    askedAt.store(streamClockNs(), std::memory_order_relaxed);
    asked.store(word(generation, chunks), std::memory_order_release);
}

int64_t TStreamHandOver::delivered() const noexcept
{
    const uint64_t d = done.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(d >> 32) != generation)
        return -1;
    return static_cast<int64_t>(d & 0xFFFFFFFFu);
}

bool TStreamHandOver::hasRequest() const noexcept
{
    const uint64_t a = asked.load(std::memory_order_acquire);
    const uint64_t d = done.load(std::memory_order_acquire);
    return (a >> 32) != (d >> 32) || (d & 0xFFFFFFFFu) < (a & 0xFFFFFFFFu);
}

void TStreamHandOver::cancel() noexcept
{
    nextGeneration();
    restartZone.store(nullptr, std::memory_order_relaxed);
    done.store(word(generation, 0), std::memory_order_release);
    asked.store(word(generation, 0), std::memory_order_release);
    fillGeneration = generation;
}

bool TStreamHandOver::claim(Fill& fill) noexcept
{
    const uint64_t a = asked.load(std::memory_order_acquire);
    const uint64_t d = done.load(std::memory_order_acquire);
    const auto askedGeneration = static_cast<uint32_t>(a >> 32);
    // A restart between the two loads: its wake-up brings the worker back.
    if (static_cast<uint32_t>(d >> 32) != askedGeneration)
        return false;
    const uint64_t chunk = d & 0xFFFFFFFFu;
    if (chunk >= (a & 0xFFFFFFFFu))
        return false;

    fill.claimed = d;
    fill.chunk = chunk;
    fill.askedAtNs = askedAt.load(std::memory_order_relaxed);
    fill.newStream = askedGeneration != fillGeneration;
    if (fill.newStream)
    {
        // Should yet another restart have come meanwhile, these are its values:
        // the commit then fails and the next claim reads them again.
        fillGeneration = askedGeneration;
        fill.zone = restartZone.load(std::memory_order_relaxed);
        fill.firstFrame = restartFrame.load(std::memory_order_relaxed);
    }
    return true;
}

bool TStreamHandOver::commit(const Fill& fill) noexcept
{
    uint64_t expected = fill.claimed;
    const auto g = static_cast<uint32_t>(fill.claimed >> 32);
    if (done.compare_exchange_strong(expected, word(g, fill.chunk + 1), std::memory_order_release,
                                     std::memory_order_relaxed))
        return true;
    // The next claim starts the stream afresh from the restart's values.
    fillGeneration = 0;
    return false;
}
