// Keeps short, non-blocking accesses to the instrument away from a load job that
// replaces it.
//
// Host parameters write single fields of the settings block and of the group
// records from the audio thread and the message thread, and state saving copies
// those blocks; meanwhile the loader thread may be clearing the group list and
// reading a new instrument over the settings block. Accessors enter as visitors:
// `tryEnter` fails at once while a replacement is under way, so the audio thread
// never waits. The loader closes the gate, waits for the visitors already inside
// (they only copy a few words), changes the instrument, and opens it again.
//
// Both sides use sequentially consistent operations: a visitor announces itself
// before it looks at the closed flag, the loader closes the flag before it looks
// at the visitor count, so at least one of them sees the other.
#pragma once

#include <atomic>
#include <thread>

class CInstrumentGate
{
public:
    bool tryEnter() noexcept
    {
        visitors.fetch_add(1);
        if (closed.load())
        {
            visitors.fetch_sub(1);
            return false;
        }
        return true;
    }

    void leave() noexcept { visitors.fetch_sub(1); }

    // Loader thread only; nests, so a state job inside a load job is fine.
    void close() noexcept
    {
        if (closedDepth++ > 0)
            return;
        closed.store(true);
        while (visitors.load() != 0)
            std::this_thread::yield();
    }

    void open() noexcept
    {
        if (--closedDepth == 0)
            closed.store(false);
    }

    bool isClosed() const noexcept { return closed.load(); }

    // Enter for one scope; `entered` tells whether the instrument may be touched.
    class Visit
    {
    public:
        explicit Visit(CInstrumentGate& g) noexcept : gate(g), entered(g.tryEnter()) {}
        ~Visit()
        {
            if (entered)
                gate.leave();
        }
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

        explicit operator bool() const noexcept { return entered; }

    private:
        CInstrumentGate& gate;
        bool entered;
    };

    // Close for one scope (loader thread).
    class Closed
    {
    public:
        explicit Closed(CInstrumentGate& g) noexcept : gate(g) { gate.close(); }
        ~Closed() { gate.open(); }
        Closed(const Closed&) = delete;
        Closed& operator=(const Closed&) = delete;

    private:
        CInstrumentGate& gate;
    };

private:
    std::atomic<int> visitors { 0 };
    std::atomic<bool> closed { false };
    int closedDepth = 0;   // loader thread only
};
