// The hand-over between a streaming voice (on the audio thread) and the
// streaming worker: which chunks of the voice's stream the worker may read, and
// which it has delivered, without a lock.
//
// The stream after the zone's head is a sequence of chunks; chunk c lives in
// the voice's buffer c % 2. Two words carry the hand-over, each a generation in
// the high 32 bits and a chunk count in the low 32: `asked` (written by the
// voice: the worker may fill chunks below this count) and `done` (written by the
// worker: chunks below this count are in their buffers).
//
// States of one generation, and who moves them:
//   restart (voice)   a new generation: the stream's zone and first frame are
//                     stored, then `done` = (g, 0) and `asked` = (g, 2), both
//                     release, so a worker that sees the generation sees them.
//   ask (voice)       `asked` = (g, n), release, once the voice has left the
//                     buffer chunk n - 1 will be read into.
//   claim (worker)    reads `asked` then `done` (acquire); a chunk is due when
//                     both hold the same generation and done < asked.
//   commit (worker)   after the read, a compare-and-swap of `done` from the value
//                     claimed to (g, chunk + 1), release. A restart meanwhile
//                     changed `done`, so the swap fails: a restarted voice never
//                     takes a stale fill.
//   delivered (voice) reads `done` (acquire): the chunks of its generation it may
//                     read, after which the worker no longer writes them.
//   cancel            a new generation that asks for nothing, with the worker
//                     kept out by the caller.
// Generation 0 is never used, so a fresh hand-over asks for nothing.
#pragma once

#include <atomic>
#include <cstdint>

class TZone;

class TStreamHandOver
{
public:
    // Audio thread: begin a new stream of `zone` from `firstFrame`, asking for
    // its first two chunks.
    void restart(TZone* zone, uint64_t firstFrame) noexcept;
    // Audio thread: let the worker fill the chunks below `chunks`.
    void ask(uint64_t chunks) noexcept;
    // Audio thread: how many chunks of the current stream are delivered, or -1
    // when `done` belongs to another generation.
    int64_t delivered() const noexcept;
    // Any thread: whether chunks are asked for and not delivered.
    bool hasRequest() const noexcept;
    // Not on the audio thread, with the worker kept out: forget the stream.
    void cancel() noexcept;

    // What the worker is to read next.
    struct Fill
    {
        uint64_t claimed = 0;     // `done` as claimed, for the commit
        uint64_t chunk = 0;       // the chunk to read
        int64_t askedAtNs = 0;    // when the voice last asked (streamClockNs)
        bool newStream = false;   // first claim of this generation: zone and frame follow
        TZone* zone = nullptr;
        uint64_t firstFrame = 0;
    };
    // Worker: the next chunk to read, if any.
    bool claim(Fill& fill) noexcept;
    // Worker: publish the chunk read; false when the voice restarted meanwhile
    // and the data is not its own.
    bool commit(const Fill& fill) noexcept;

    // The clock requests are stamped on: steady, in nanoseconds, cheap enough for
    // the audio thread (no system call where the system offers a fast clock).
    static int64_t streamClockNs() noexcept;

    static uint64_t word(uint32_t generation, uint64_t chunks) noexcept
    {
        return (static_cast<uint64_t>(generation) << 32) | (chunks & 0xFFFFFFFFu);
    }

private:
    void nextGeneration() noexcept;

    std::atomic<uint64_t> asked { 0 };
    std::atomic<uint64_t> done { 0 };
    // The new stream's zone and first frame, published by the release stores of
    // the words that follow them.
    std::atomic<TZone*> restartZone { nullptr };
    std::atomic<uint64_t> restartFrame { 0 };
    // When the voice last asked, for the worker's measure of how long a fill
    // waited; published like the zone by the release store that follows it.
    std::atomic<int64_t> askedAt { 0 };

    uint32_t generation = 0;       // audio thread (and cancel)
    uint32_t fillGeneration = 0;   // worker (and cancel)
};
