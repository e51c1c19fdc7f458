// Everything at once, as a busy host does it: automation of every parameter from
// the audio thread and the message thread while notes play, programs change,
// and states are saved and restored. Run under ThreadSanitizer by
// `./test.sh --tsan`; in the plain build it checks that nothing hangs or crashes.
#include "plugin/PluginFixture.h"

#include <atomic>
#include <thread>

using Concurrency = PluginFixture;

TEST_F(Concurrency, AutomationNotesLoadsAndStatesTogether)
{
    write(folder.file("A.tse"), { .name = "A", .groups = 3, .period = 80.0 });
    write(folder.file("B.tse"), { .name = "B", .groups = 12, .period = 40.0 });
    write(folder.file("C.tse"), { .name = "C", .groups = 1, .period = 60.0, .embed = false });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    p->setRateAndBufferSizeDetails(44100.0, 256);
    p->prepareToPlay(44100.0, 256);
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 93);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // The host's audio thread: blocks under the processing lock, as the
    // plug-in wrappers call them, with automation arriving beside the audio.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(32, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (! stop.load())
        {
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 40 + n % 40, static_cast<juce::uint8>(100)), n % 256);
            midi.addEvent(juce::MidiMessage::noteOff(1, 40 + (n + 20) % 40), (n * 7) % 256);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                if (p->isSuspended())
                    buffer.clear();
                else
                    p->processBlock(buffer, midi);
            }
            for (int k = 0; k < 8; ++k)
                params[(n * 8 + k) % 93]->setValue(static_cast<float>((n + k) % 17) / 16.0f);
            ++n;
            blocks = n;
            std::this_thread::yield();
        }
    });

    // The message thread: the host's own edits, program changes and states.
    juce::MemoryBlock state;
    for (int round = 0; round < 60; ++round)
    {
        for (int i = 0; i < 93; ++i)
            params[(i + round) % 93]->setValueNotifyingHost(static_cast<float>((i * 5 + round) % 11) / 10.0f);
        if (round % 5 == 0)
            p->setCurrentProgram(round / 5 % 3);
        if (round % 3 == 0)
        {
            state.reset();
            p->getStateInformation(state);
        }
        if (round % 7 == 6)
            p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    EXPECT_TRUE(p->waitForLoader(20000));
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_FALSE(p->isLoading());
}
