// The load protocol on its own: a stand-in target whose loads can be held,
// made to throw or made to run until cancelled, driven the way hosts drive a
// processor (destroyed mid-load, states and programs changed during a load).
#include "plugin/InstrumentLoader.h"
#include "plugin/InstrumentList.h"
#include "plugin/PluginFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

class StandIn : public InstrumentLoader::Target
{
public:
    // What a load of a path does.
    enum class Behaviour
    {
        succeed,
        fail,
        throwBadAlloc,
        throwRuntime,
        untilCancelled,   // a load that would take minutes
        untilReleased,    // held until release()
    };

    void setBehaviour(const juce::String& path, Behaviour b)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        behaviours.set(path, static_cast<int>(b));
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        wake.notify_all();
    }

    // Blocks until a load of `path` has started.
    bool waitForStart(const juce::String& path)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(10), [&] { return started.contains(path); });
    }

    void suspendProcessing(bool s) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        suspendDepth += s ? 1 : -1;
        suspended = s;
    }

    bool readInstrument(const juce::String& path, const std::atomic<bool>& cancel, juce::String& error) override
    {
        Behaviour b;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            started.add(path);
            b = static_cast<Behaviour>(behaviours[path]);
            loadsRun.add(path);
            // A load half done: the old instrument is gone before the new is whole.
            instrument = "half of " + path;
        }
        wake.notify_all();
        switch (b)
        {
            case Behaviour::succeed:
                break;
            case Behaviour::fail:
                error = "the file is damaged";
                return false;
            case Behaviour::throwBadAlloc:
                throw std::bad_alloc();
            case Behaviour::throwRuntime:
                throw std::runtime_error("a sample is unreadable");
            case Behaviour::untilCancelled:
            {
                const auto giveUp = Clock::now() + std::chrono::seconds(30);
                while (! cancel.load() && Clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                error = "the load was cancelled";
                return false;
            }
            case Behaviour::untilReleased:
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
                released = false;
                break;
            }
        }
        const std::lock_guard<std::mutex> lock(mutex);
        instrument = path;
        return true;
    }

    void applyState(const juce::MemoryBlock& stateBlock) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (! stateBlock.isEmpty())
            states.add(stateBlock.toString());
    }

    bool showInstrumentInParameters() override { return true; }

    void appendCurrentState(juce::MemoryBlock& dest, const juce::String& loadedPath) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto text = "state of " + instrument + " from " + loadedPath;
        dest.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void loadQueued(const juce::String& path) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queued.add(path);
    }

    void jobEnded(const InstrumentLoader::Result& result) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        results.push_back(result);
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    juce::HashMap<juce::String, int> behaviours;
    juce::StringArray started, loadsRun, queued, states;
    juce::String instrument = "nothing";
    int suspendDepth = 0;
    bool suspended = false;
    std::vector<InstrumentLoader::Result> results;
};

InstrumentLoader::Request loadOf(const juce::String& path, int index = 0)
{
    InstrumentLoader::Request r;
    r.path = path;
    r.index = index;
    return r;
}

InstrumentLoader::Request stateFor(const juce::String& path, const juce::String& state, const juce::String& hostState)
{
    auto r = loadOf(path);
    r.stateBlock.append(state.toRawUTF8(), state.getNumBytesAsUTF8());
    r.hostState.append(hostState.toRawUTF8(), hostState.getNumBytesAsUTF8());
    r.applyStateToCurrent = true;
    return r;
}

juce::String saved(InstrumentLoader& loader)
{
    juce::MemoryBlock block;
    loader.saveState(block);
    return block.toString();
}

class InstrumentLoaderTest : public ::testing::Test
{
protected:
    StandIn target;
    CInstrumentGate gate;
};
}   // namespace

// A host closing the plug-in while a load runs: the destructor's join returns at
// once, the job sees the cancel flag, and nothing is left suspended or closed.
TEST_F(InstrumentLoaderTest, DestroyedMidLoadJoinsWithinAFractionOfASecond)
{
    target.setBehaviour("long.tse", StandIn::Behaviour::untilCancelled);
    auto loader = std::make_unique<InstrumentLoader>(target, gate);
    ASSERT_EQ(loader->request(loadOf("long.tse")), InstrumentLoader::Outcome::loadQueued);
    ASSERT_TRUE(target.waitForStart("long.tse"));

    const auto start = Clock::now();
    loader.reset();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(250));
    EXPECT_EQ(target.suspendDepth, 0);
    EXPECT_FALSE(target.suspended);
    EXPECT_FALSE(gate.isClosed());
    ASSERT_EQ(target.results.size(), 1u);
    EXPECT_TRUE(target.results[0].cancelled);
    EXPECT_FALSE(target.results[0].ok);
}

// A job that throws leaves everything as a failed load leaves it, reports why,
// and the next load works: processing resumes, the gate opens, the flag drops.
TEST_F(InstrumentLoaderTest, AJobThatThrowsIsReportedAndLeavesTheLoaderUsable)
{
    struct Case
    {
        StandIn::Behaviour behaviour;
        const char* reason;
    };
    for (const auto& c : { Case { StandIn::Behaviour::throwBadAlloc, "not enough memory" },
                           Case { StandIn::Behaviour::throwRuntime, "a sample is unreadable" },
                           Case { StandIn::Behaviour::fail, "the file is damaged" } })
    {
        StandIn t;
        CInstrumentGate g;
        InstrumentLoader loader(t, g);
        t.setBehaviour("bad.tse", c.behaviour);
        loader.request(loadOf("good.tse", 0));
        ASSERT_TRUE(loader.waitUntilIdle(5000));
        loader.request(loadOf("bad.tse", 1));
        ASSERT_TRUE(loader.waitUntilIdle(5000));

        EXPECT_FALSE(loader.isLoading());
        EXPECT_FALSE(loader.lastLoadSucceeded());
        EXPECT_TRUE(loader.lastError().contains(c.reason)) << loader.lastError();
        EXPECT_EQ(loader.loadedPath(), "good.tse");
        EXPECT_EQ(loader.loadedIndex(), 0);
        EXPECT_EQ(t.suspendDepth, 0);
        EXPECT_FALSE(g.isClosed());
        EXPECT_TRUE(static_cast<bool>(CInstrumentGate::Visit(g)));
        ASSERT_EQ(t.results.size(), 2u);
        EXPECT_FALSE(t.results[1].ok);
        EXPECT_EQ(t.results[1].path, "bad.tse");
        // A save never returns the job's stand-in once the job is over.
        EXPECT_EQ(saved(loader), "state of half of bad.tse from good.tse");

        loader.request(loadOf("other.tse", 2));
        ASSERT_TRUE(loader.waitUntilIdle(5000));
        EXPECT_TRUE(loader.lastLoadSucceeded());
        EXPECT_EQ(loader.lastError(), "");
        EXPECT_EQ(loader.loadedPath(), "other.tse");
        EXPECT_EQ(loader.loadedIndex(), 2);
        EXPECT_FALSE(g.isClosed());
        EXPECT_EQ(t.suspendDepth, 0);
    }
}

// While a load runs, parameter writes are kept out and a save returns the state
// from before the job; a host's restore made meanwhile is saved back as given
// and applied once the load is done.
TEST_F(InstrumentLoaderTest, StateRestoredDuringALoadIsSavedBackAndAppliedAfterIt)
{
    InstrumentLoader loader(target, gate);
    loader.request(loadOf("a.tse"));
    ASSERT_TRUE(loader.waitUntilIdle(5000));

    target.setBehaviour("b.tse", StandIn::Behaviour::untilReleased);
    ASSERT_EQ(loader.request(loadOf("b.tse")), InstrumentLoader::Outcome::loadQueued);
    ASSERT_TRUE(target.waitForStart("b.tse"));
    EXPECT_TRUE(gate.isClosed());
    EXPECT_FALSE(static_cast<bool>(CInstrumentGate::Visit(gate)));
    EXPECT_TRUE(loader.isLoading());
    EXPECT_EQ(saved(loader), "state of a.tse from a.tse");

    // The host restores a state of the file being loaded.
    EXPECT_EQ(loader.request(stateFor("b.tse", "S", "host state")), InstrumentLoader::Outcome::stateQueued);
    EXPECT_EQ(saved(loader), "host state");
    EXPECT_TRUE(target.states.isEmpty());

    target.release();
    ASSERT_TRUE(loader.waitUntilIdle(5000));
    EXPECT_EQ(target.states, juce::StringArray { "S" });
    EXPECT_EQ(saved(loader), "state of b.tse from b.tse");
    EXPECT_FALSE(loader.isLoading());
    EXPECT_FALSE(gate.isClosed());
}

// Program changes during a load: the running load is not interrupted, a later
// request replaces one still queued, and the loading flag stays up until the
// last load is done.
TEST_F(InstrumentLoaderTest, ProgramChangesDuringALoadLoadOnlyTheLast)
{
    InstrumentLoader loader(target, gate);
    target.setBehaviour("a.tse", StandIn::Behaviour::untilReleased);
    loader.request(loadOf("a.tse", 0));
    ASSERT_TRUE(target.waitForStart("a.tse"));

    // Each request waits for the running load (a second at most), then queues.
    std::thread host([&] {
        loader.request(loadOf("b.tse", 1));
        loader.request(loadOf("c.tse", 2));
    });
    // The same program again, while it is the one requested last, does nothing.
    host.join();
    EXPECT_EQ(loader.request(loadOf("c.tse", 2)), InstrumentLoader::Outcome::nothing);
    EXPECT_TRUE(loader.isLoading());
    EXPECT_EQ(loader.requestedPath(), "c.tse");

    target.release();
    ASSERT_TRUE(loader.waitUntilIdle(5000));
    EXPECT_EQ(target.loadsRun, (juce::StringArray { "a.tse", "c.tse" }));
    EXPECT_EQ(target.queued, (juce::StringArray { "a.tse", "b.tse", "c.tse" }));
    EXPECT_EQ(loader.loadedPath(), "c.tse");
    EXPECT_EQ(loader.loadedIndex(), 2);
    EXPECT_EQ(loader.loadJobCount(), 2);
    EXPECT_FALSE(loader.isLoading());
}

//==============================================================================
// A host asks for program names from its own thread while the editor rescans
// the instrument folder: every answer is a whole list's.
using InstrumentListTest = PluginFixture;

TEST_F(InstrumentListTest, RescanWhileTheHostAsksForProgramNames)
{
    for (const char* name : { "Alpha", "Beta", "Gamma", "Delta", "Epsilon" })
        write(folder.file(juce::String(name) + ".tse"), { .name = name });
    write(folder.file("more/Zeta.tse"), { .name = "Zeta" });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    const juce::StringArray known { "Alpha", "Beta", "Delta", "Epsilon", "Gamma", "Zeta" };

    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 }, asked { 0 };
    std::thread host([&] {
        while (! stop.load())
        {
            const int n = p->getNumPrograms();
            if (n != 0 && n != 1 && n != 6)
                ++wrong;
            for (int i = -1; i <= 6; ++i)
            {
                const auto name = p->getProgramName(i);
                if (name.isNotEmpty() && ! known.contains(name))
                    ++wrong;
            }
            const int current = p->getCurrentProgram();
            if (current < 0 || current > 5)
                ++wrong;
            ++asked;
        }
    });

    const auto whole = folder.get().getFullPathName();
    const auto part = folder.file("more").getFullPathName();
    for (int round = 0; round < 60; ++round)
        p->scanInstrumentFolder(round % 3 == 2 ? folder.file("empty").getFullPathName()
                                               : (round % 2 == 0 ? part : whole));
    stop = true;
    host.join();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(p->waitForLoader(10000));
}
