// What the processor asks of the editor travels through the message thread. JUCE
// holds the lock behind getActiveEditor() for as long as it builds an editor, so
// a thread that merely asks whether an editor exists waits for the whole build:
// the audio thread (controllers, automation) must not, and neither must a host
// thread that asks for a load.
#include "plugin/PluginFixture.h"

#include "gui/CTSPGUI.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Its editor takes long to build, as a player panel with large pictures may: the
// build waits until the test's other thread is done, for two seconds at most.
// (Made with no instruments to load: a load job started by the base constructor
// would use the object while the derived constructor finishes it.)
class SlowEditorProcessor : public CTSP
{
public:
    juce::AudioProcessorEditor* createEditor() override
    {
        building.signal();
        otherThreadDoneDuringBuild = otherThreadDone.wait(2000);
        return CTSP::createEditor();
    }

    juce::WaitableEvent building, otherThreadDone;
    std::atomic<bool> otherThreadDoneDuringBuild { false };
};

// How long a block may take here: a block's duration, or, in a build that a
// sanitizer slows down many times over, still far less than the editor's build.
double allowedMilliseconds(double blockMs)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return 100.0 * blockMs;
#else
    return blockMs;
#endif
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class CountingEditor : public CTSPGUI
{
public:
    using CTSPGUI::CTSPGUI;
    void handleAsyncUpdate() override
    {
        ++refreshes;
        CTSPGUI::handleAsyncUpdate();
    }
    int refreshes = 0;
};

// Opens a CountingEditor in place of the plain one.
class CountingEditorProcessor : public CTSP
{
public:
    juce::AudioProcessorEditor* createEditor() override
    {
        // The processor's own createEditor also starts the delivery of requests.
        std::unique_ptr<juce::AudioProcessorEditor>(CTSP::createEditor()).reset();
        return new CountingEditor(*this);
    }
};

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
}   // namespace

using EditorHandOff = PluginFixture;

TEST_F(EditorHandOff, ABlockRenderedWhileAnEditorIsBuiltReturnsWithinABlocksTime)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr double blockMs = 1000.0 * blockSize / sampleRate;   // 5.3 ms

    SlowEditorProcessor p;
    ASSERT_TRUE(p.waitForLoader(10000));
    p.prepareToPlay(sampleRate, blockSize);

    // The host's audio thread: one block with the controllers that recompute
    // settings and groups (and so ask for a refresh), then automation of an
    // instrument, an effect and a group parameter.
    std::atomic<double> elapsedMs { -1.0 };
    std::thread audio([&] {
        if (! p.building.wait(5000))
            return;
        juce::AudioBuffer<float> buffer(32, blockSize);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);   // the first block takes over the new rate's effects
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 90), 0);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, 60), 10);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 73, 30), 20);
        const auto start = std::chrono::steady_clock::now();
        p.processBlock(buffer, midi);
        for (const int index : { 0, 12, 23 })
            p.getParameters()[index]->setValue(0.25f);
        elapsedMs = millisecondsSince(start);
        p.otherThreadDone.signal();
    });

    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    audio.join();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(p.otherThreadDoneDuringBuild.load()) << "the audio thread waited for the editor to be built";
    EXPECT_GE(elapsedMs.load(), 0.0);
    EXPECT_LT(elapsedMs.load(), allowedMilliseconds(blockMs));
    editor.reset();
}

TEST_F(EditorHandOff, ALoadAskedForOnAnotherThreadWhileAnEditorIsBuiltDoesNotWaitForIt)
{
    write(folder.file("A.tse"), { .name = "A" });
    write(folder.file("B.tse"), { .name = "B" });
    SlowEditorProcessor p;
    p.scanInstrumentFolder(folder.get().getFullPathName());
    ASSERT_TRUE(p.waitForLoader(10000));
    ASSERT_EQ(p.getInstrument().name, "A");

    std::atomic<double> elapsedMs { -1.0 };
    std::thread host([&] {
        if (! p.building.wait(5000))
            return;
        const auto start = std::chrono::steady_clock::now();
        p.setCurrentProgram(1);
        elapsedMs = millisecondsSince(start);
        p.otherThreadDone.signal();
    });

    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    host.join();
    EXPECT_TRUE(p.otherThreadDoneDuringBuild.load()) << "the load request waited for the editor to be built";
    // No load job was running: nothing else to wait for either.
    EXPECT_LT(elapsedMs.load(), 1000.0);
    EXPECT_GE(elapsedMs.load(), 0.0);
    EXPECT_TRUE(p.waitForLoader(10000));
    EXPECT_EQ(p.getInstrument().name, "B");
    editor.reset();
}

TEST_F(EditorHandOff, RequestsFromOtherThreadsReachTheOpenEditorOnTheMessageThread)
{
    CountingEditorProcessor p;
    ASSERT_TRUE(p.waitForLoader(10000));

    // Without an editor, a request waits for one.
    p.refreshEditor();
    pumpMessages(100);

    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    auto* counting = dynamic_cast<CountingEditor*>(editor.get());
    ASSERT_NE(counting, nullptr);
    pumpMessages(200);
    const int afterOpening = counting->refreshes;
    EXPECT_EQ(afterOpening, 1);

    // Automation on another thread: the refreshes it asks for are coalesced
    // into one for the editor.
    std::thread automation([&] {
        for (int i = 0; i < 50; ++i)
            p.getParameters()[i % 93]->setValue(static_cast<float>(i % 7) / 6.0f);
    });
    automation.join();
    pumpMessages(200);
    EXPECT_EQ(counting->refreshes, afterOpening + 1);

    // Once the editor is gone, requests stay with the processor.
    editor.reset();
    pumpMessages(100);
    p.refreshEditor();
    pumpMessages(100);
    EXPECT_TRUE(p.takeEditorRequests().refresh);
}
