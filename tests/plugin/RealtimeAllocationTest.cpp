// The audio thread allocates nothing and takes no lock: processBlock with notes,
// controllers, pitch bend, program changes and a controller reset, counted by the
// test binary's own C allocator (malloc and free, which JUCE's containers call
// directly), operator new and pthread_mutex_lock.
#include "engine/TVoice.h"
#include "plugin/CTSP.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace
{
TEST(RealtimeAllocation, ProcessBlockNeverAllocates)
{
    CTSP processor;
    processor.prepareToPlay(48000.0, 256);
    auto& instrument = processor.getInstrument();
    instrument.settings.filterType = 1;
    instrument.settings.lfoTarget = 3;
    instrument.updateSettings();

    juce::AudioBuffer<float> buffer(32, 256);
    juce::MidiBuffer midi;
    // Room for every block's events, reserved before counting starts.
    midi.ensureSize(4096);

    size_t allocations = 0, frees = 0, locks = 0;
    for (int block = 0; block < 500; ++block)
    {
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60 + block % 12, static_cast<juce::uint8>(100)), 0);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, block % 128), 17);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, (block * 3) % 128), 30);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 73, block % 128), 31);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, (block * 97) % 16384), 64);
        midi.addEvent(juce::MidiMessage::programChange(1, block % 128), 100);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60 + block % 12), 200);
        if (block % 50 == 0)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 121, 0), 250);

        AllocationCounter counter;
        processor.processBlock(buffer, midi);
        allocations += counter.count();
        frees += counter.frees();
        locks += counter.locks();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(instrument.droppedEventCount(), 0u);
}

TEST(RealtimeAllocation, TheCounterSeesAllocations)
{
    AllocationCounter counter;
    // Called directly, operator new cannot be optimised away.
    void* p = ::operator new(16);
    ::operator delete(p);
    EXPECT_EQ(counter.count(), 1u);
    if (AllocationCounter::seesTheCAllocator())
    {
        // What JUCE's HeapBlock does, without operator new.
        void* volatile q = std::malloc(24);
        std::free(q);
        EXPECT_EQ(counter.count(), 2u);
        EXPECT_EQ(counter.frees(), 2u);
    }
    if (AllocationCounter::seesLocks())
    {
        std::mutex m;
        m.lock();
        m.unlock();
        if (m.try_lock())
            m.unlock();
        juce::CriticalSection section;
        {
            const juce::ScopedLock held(section);
        }
        EXPECT_EQ(counter.locks(), 3u);
    }
}
}   // namespace

#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

namespace
{
TEST(RealtimeAllocation, StreamingVoicesNeverAllocateOnTheAudioThread)
{
    TempFolder folder;
    const auto looped = writeSineWav(folder.file("looped.wav"), 30000, 2, 44100, 97.0, 60, { 2000, 9000 });
    const auto plain = writeSineWav(folder.file("plain.wav"), 20000, 1, 48000, 50.0, 64);

    for (const bool int16 : { true, false })
    {
        RenderHarness h(32, 128);
        holdSamples(h.instrument, true, int16, 512, 8);
        TZone* zones[2] = { addZone(h.instrument, looped, [](TZone& z) { z.loopCrossfade = 1; }),
                            addZone(h.instrument, plain) };
        ASSERT_NE(zones[0], nullptr);
        ASSERT_NE(zones[1], nullptr);
        const auto& pool = h.instrument.voicePool();

        size_t allocations = 0;
        for (int block = 0; block < 400; ++block)
        {
            AllocationCounter counter;
            auto& v = *pool[static_cast<size_t>(block % pool.size())];
            if (block % 3 == 0)
                v.start(zones[block % 2], 40 + block % 40, 100, 0);   // starts, wakes the worker
            else if (block % 7 == 0 && v.isActive())
                v.steal();
            else if (block % 5 == 0)
                v.release();
            h.render(128);   // buffer switches post refills
            allocations += counter.count();
            waitForFills(h.instrument);
        }
        EXPECT_EQ(allocations, 0u) << (int16 ? "16-bit" : "float");
    }
}
}   // namespace

namespace
{
// Every effect on, ten groups, and all 93 parameters moved by the host while
// blocks render, as automation arriving with the audio data.
TEST(RealtimeAllocation, TheEffectsChainWithEveryStageAndEveryParameterAutomatedNeverAllocates)
{
    CTSP processor;
    ASSERT_TRUE(processor.waitForLoader(10000));
    auto& instrument = processor.getInstrument();
    while (instrument.groupCount() < CTSP::maxGroupParameters)
        instrument.activateGroup(instrument.addGroup("Group " + std::to_string(instrument.groupCount() + 1)));
    processor.prepareToPlay(48000.0, 256);
    auto& s = instrument.settings;
    s.distortionEnabled = s.convolutionEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
    s.delaySyncLeft = 3;
    instrument.updateSettings();
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), 93);

    juce::AudioBuffer<float> buffer(32, 256);
    juce::MidiBuffer midi;
    size_t allocations = 0;
    for (int block = 0; block < 300; ++block)
    {
        buffer.clear();
        for (int i = 0; i < 256; ++i)
            buffer.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(block * 256 + i)));
        AllocationCounter counter;
        for (int k = 0; k < params.size(); ++k)
            params[k]->setValue(static_cast<float>((block + k) % 10) / 10.0f);
        processor.processBlock(buffer, midi);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // The automation reached the groups.
    EXPECT_FLOAT_EQ(instrument.groupAt(9)->releaseScale, 2.0f * static_cast<float>((299 + 92) % 10) / 10.0f);
}
}   // namespace

#include "plugin/PluginFixture.h"

namespace
{
using RealtimeAllocationInAHost = PluginFixture;

// Everything at once, as a host plays: a streamed instrument, an editor open
// (host MIDI queued for it), all 93 parameters automated with the audio, and
// program changes whose loads run meanwhile. Nothing the audio thread does in
// a block allocates, frees or takes a lock (a lock the loader or the editor holds
// would make it wait).
TEST_F(RealtimeAllocationInAHost, EditorOpenStreamingAutomationAndProgramChanges)
{
    write(folder.file("A.tse"), { .name = "A", .groups = 3, .period = 80.0, .embed = false });
    write(folder.file("B.tse"), { .name = "B", .groups = 2, .period = 40.0 });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    ASSERT_NE(p->getInstrument().settings.streamFromDisk, 0);
    p->setRateAndBufferSizeDetails(44100.0, 256);
    p->prepareToPlay(44100.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 93);

    juce::AudioBuffer<float> buffer(32, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    size_t allocations = 0, frees = 0, locks = 0, blocks = 0;
    for (int block = 0; block < 400; ++block)
    {
        if (block % 100 == 50)
            p->setCurrentProgram(block / 100 % 2);
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 40 + block % 40, static_cast<juce::uint8>(100)), block % 256);
        midi.addEvent(juce::MidiMessage::noteOff(1, 40 + (block + 20) % 40), (block * 7) % 256);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, block % 128), 9);
        {
            // As the wrappers do it: the block under the callback lock, silence
            // while a load has processing suspended.
            const juce::ScopedLock lock(p->getCallbackLock());
            if (p->isSuspended())
                continue;
            AllocationCounter counter;
            for (int k = 0; k < params.size(); ++k)
                params[k]->setValue(static_cast<float>((block + k) % 17) / 16.0f);
            p->processBlock(buffer, midi);
            allocations += counter.count();
            frees += counter.frees();
            locks += counter.locks();
            ++blocks;
        }
        if (block % 20 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    EXPECT_GT(blocks, 100u);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_TRUE(p->waitForLoader(10000));
    editor.reset();
}
}   // namespace
