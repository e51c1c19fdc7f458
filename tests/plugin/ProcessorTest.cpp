// The processor as a host drives it: buses, layouts, MIDI into the engine, peak
// metering and the program calls.
#include "plugin/CTSP.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay(44100.0, 512); }

    void process(juce::MidiBuffer& midi, int numSamples = 256)
    {
        juce::AudioBuffer<float> buffer(32, numSamples);
        processor.processBlock(buffer, midi);
    }

    CTSP processor;
};

TEST_F(ProcessorTest, SixteenStereoOutputsAndNoInput)
{
    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 16);
    for (int k = 0; k < 16; ++k)
    {
        const auto* bus = processor.getBus(false, k);
        EXPECT_EQ(bus->getName(), "Output " + juce::String(k + 1));
        EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(bus->isEnabled());
    }
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 32);
    EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getName(), "QVZ7");
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
}

TEST_F(ProcessorTest, OnlyTheFirstBusMustBeStereo)
{
    auto layout = processor.getBusesLayout();
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout));

    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout));

    layout = processor.getBusesLayout();
    layout.outputBuses.getReference(5) = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference(9) = juce::AudioChannelSet::create5point1();
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout));
}

TEST_F(ProcessorTest, MidiReachesTheEngineAndTheBufferIsEmptied)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 6, 12), 3);
    midi.addEvent(juce::MidiMessage::programChange(2, 17), 100);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 0), 200);
    process(midi);

    EXPECT_TRUE(midi.isEmpty());
    auto& instrument = processor.getInstrument();
    EXPECT_EQ(instrument.getBendRange(), 12);
    EXPECT_EQ(instrument.getProgram(), 17);
    EXPECT_FLOAT_EQ(instrument.getBendTarget(), 0.5f);
    EXPECT_EQ(instrument.handledEventCount(), 3u);
}

TEST_F(ProcessorTest, ShortMessagesCarryZeroAndSystemExclusiveIsDropped)
{
    juce::MidiBuffer midi;
    // A controller message cut to two bytes: its missing value byte reads 0.
    const juce::uint8 shortVolume[] = { 0xB0, 7 };
    midi.addEvent(shortVolume, 2, 0);
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    midi.addEvent(sysex, sizeof(sysex), 1);
    process(midi);

    auto& instrument = processor.getInstrument();
    EXPECT_EQ(instrument.handledEventCount(), 1u);
    EXPECT_FLOAT_EQ(instrument.settings.gainDb, -60.0f);
    EXPECT_TRUE(midi.isEmpty());
}

TEST_F(ProcessorTest, EveryOutputChannelIsWrittenEveryBlock)
{
    juce::AudioBuffer<float> buffer(32, 128);
    for (int c = 0; c < 32; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 128);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(buffer.getMagnitude(c, 0, 128), 0.0f) << "channel " << c;
}

TEST_F(ProcessorTest, PeaksRiseFromAFullScaleBlockOnTheSecondBus)
{
    juce::AudioBuffer<float> buffer(32, 64);
    buffer.clear();
    buffer.setSample(2, 10, 1.0f);
    buffer.setSample(3, 20, -1.0f);
    buffer.setSample(6, 5, 0.25f);
    processor.measurePeaks(buffer);

    for (int c = 0; c < 32; ++c)
    {
        const float expected = c == 2 || c == 3 ? 1.0f : (c == 6 ? 0.25f : 0.0f);
        EXPECT_EQ(processor.getPeakLevel(c), expected) << "entry " << c;
    }
    EXPECT_EQ(processor.getPeakLevel(32), 1.0f);
    EXPECT_EQ(processor.getPeakLevel(33), 1.0f);
    EXPECT_EQ(processor.getPeakLevel(34), 0.0f);
    EXPECT_EQ(processor.getPeakLevel(-1), 0.0f);

    // Entries only rise until read; a read resets one.
    buffer.clear();
    buffer.setSample(2, 0, 0.5f);
    processor.measurePeaks(buffer);
    EXPECT_EQ(processor.getPeakLevel(2), 1.0f);
    EXPECT_EQ(processor.takePeakLevel(2), 1.0f);
    EXPECT_EQ(processor.getPeakLevel(2), 0.0f);
    EXPECT_EQ(processor.getPeakLevel(3), 1.0f);

    processor.clearPeakLevels();
    for (int i = 0; i < CTSP::numPeakEntries; ++i)
        EXPECT_EQ(processor.getPeakLevel(i), 0.0f);
}

TEST_F(ProcessorTest, ProgramsWithNoInstrumentsInstalled)
{
    EXPECT_EQ(processor.getNumPrograms(), 0);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_EQ(processor.getProgramName(-1), "");
}

TEST_F(ProcessorTest, InstrumentFolderLiesBesideTheModule)
{
    const auto module = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const auto expected = module.getParentDirectory().getChildFile(module.getFileNameWithoutExtension() +
                                                                   ".instruments");
    EXPECT_EQ(processor.getInstrumentFolder(), expected.getFullPathName());
}

TEST_F(ProcessorTest, WithoutAPlayHeadTheTempoStays)
{
    juce::MidiBuffer midi;
    process(midi);
    EXPECT_FLOAT_EQ(processor.getInstrument().currentTempoBpm(), 120.0f);
    EXPECT_EQ(processor.getInstrument().currentTempoDenominator(), 4);
}

struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(93.0);
        info.setTimeSignature(TimeSignature { 6, 8 });
        return info;
    }
};

TEST_F(ProcessorTest, TheHostTempoReachesTheEngine)
{
    FixedPlayHead playHead;
    processor.setPlayHead(&playHead);
    juce::MidiBuffer midi;
    process(midi);
    processor.setPlayHead(nullptr);
    EXPECT_FLOAT_EQ(processor.getInstrument().currentTempoBpm(), 93.0f);
    EXPECT_EQ(processor.getInstrument().currentTempoDenominator(), 8);
}

TEST_F(ProcessorTest, CreatesItsEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    processor.editorBeingDeleted(editor.get());
}
}   // namespace

#include "instrument/StreamFill.h"
#include "plugin/PluginFixture.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace
{
// What a host's log receives, and on which thread.
class CapturedLog : public juce::Logger
{
public:
    CapturedLog() { juce::Logger::setCurrentLogger(this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger(nullptr); }

    void logMessage(const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.add(message);
        allOnTheMessageThread = allOnTheMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }
    juce::StringArray taken()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool allOnTheMessageThread = true;

private:
    std::mutex mutex;
    juce::StringArray lines;
};

std::atomic<bool> disksStalled { false };
void stallWhileAsked() noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (disksStalled.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

using ProcessorLog = PluginFixture;

// A bounce whose disk fell behind has holes in it: the host's log says so while
// the bounce goes on (no call of releaseResources needed), written from the
// message thread and never from the audio thread that counted them, and each
// hole is told once.
TEST_F(ProcessorLog, HolesInAnOfflineRenderReachTheHostsLogFromTheMessageThread)
{
    write(folder.file("A.tse"), { .name = "A", .embed = false, .streamBufferFrames = 512 });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    ASSERT_NE(p->getInstrument().settings.streamFromDisk, 0);
    p->setNonRealtime(true);
    p->prepareToPlay(44100.0, 256);
    p->getInstrument().setOfflineBlockWaitMs(20);

    CapturedLog log;
    disksStalled = true;
    setStreamFillObserver(&stallWhileAsked);
    juce::AudioBuffer<float> buffer(32, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    for (int block = 0; block < 8; ++block)
    {
        p->processBlock(buffer, midi);
        midi.clear();
    }
    disksStalled = false;
    setStreamFillObserver(nullptr);
    const auto holes = p->getInstrument().offlineHoleCount();
    ASSERT_GT(holes, 0u);
    EXPECT_TRUE(log.taken().isEmpty());   // the audio thread wrote nothing

    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);
    const auto lines = log.taken();
    ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
    EXPECT_TRUE(lines[0].contains("an offline render has " + juce::String(holes) + " hole(s) of silence")) << lines[0];
    EXPECT_TRUE(log.allOnTheMessageThread);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1200);
    EXPECT_EQ(log.taken().size(), 1);
}
}   // namespace
