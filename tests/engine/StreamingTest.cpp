// Streaming: the fill routine's loop unrolling and crossfades, the worker's life,
// and streaming voices against the same zones held in memory.
#include "engine/TVoice.h"
#include "instrument/Modes.h"
#include "instrument/StreamFill.h"
#include "instrument/TSoundFile.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

namespace
{
// A ramp: frame n holds n (left) and -n (right), 16-bit.
juce::File writeRampWav(const juce::File& file, int frames)
{
    std::vector<int16_t> samples;
    for (int n = 0; n < frames; ++n)
    {
        samples.push_back(static_cast<int16_t>(n % 30000));
        samples.push_back(static_cast<int16_t>(-(n % 30000)));
    }
    return WavBuilder().fmt(2, 44100, 16).data(WavBuilder::pcm16(samples)).write(file);
}

class FillTest : public ::testing::Test
{
protected:
    TZone& zone(bool int16, int bufferFrames, uint64_t loopStart, uint64_t loopEnd, bool crossfade)
    {
        TInstrumentSettings s;
        s.setConstructionDefaults();
        s.streamFromDisk = 0;   // the head is filled by hand below
        s.sample16Bit = int16 ? 1 : 0;
        s.streamBufferFrames = bufferFrames;
        owned = std::make_unique<TZone>();
        owned->configure(s);
        EXPECT_TRUE(owned->openSound(ramp.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
        owned->playMode = 2;
        owned->loopStartFrame = loopStart;
        owned->loopEndFrame = loopEnd;
        owned->loopCrossfade = crossfade ? 1 : 0;
        owned->clampPositions();
        return *owned;
    }

    TempFolder folder;
    juce::File ramp = writeRampWav(folder.file("ramp.wav"), 20000);
    std::unique_ptr<TZone> owned;
};

TEST_F(FillTest, AShortLoopIsUnrolledThroughTheBuffer)
{
    // A loop of 1000 frames in a buffer of 44100, filled from the loop start:
    // 44 whole passes and 100 frames.
    auto& z = zone(true, 44100, 5000, 6000, false);
    std::vector<int16_t> buffer(44100 * 2, -1);
    EXPECT_EQ(fillStreamBuffer(z, 5000, buffer.data()), 5100u);
    for (int f = 0; f < 44100; ++f)
        ASSERT_EQ(buffer[static_cast<size_t>(2 * f)], 5000 + f % 1000) << f;
}

// A WAV file stays open from one fill to the next (reopening it and reading
// its header again for every fill cost more than a short buffer's read), up to
// a bound on open files; a zone that goes away closes its file.
TEST_F(FillTest, FilesStayOpenBetweenFillsUpToTheBound)
{
#ifdef __linux__
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator {});
    };
    const auto open = [this] {
        TInstrumentSettings s;
        s.setConstructionDefaults();
        s.streamFromDisk = 0;
        s.streamBufferFrames = 8192;
        auto z = std::make_unique<TZone>();
        z->configure(s);
        EXPECT_TRUE(z->openSound(ramp.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
        z->playMode = PlayMode::normal;   // no loop to unroll
        z->clampPositions();
        return z;
    };
    std::vector<int16_t> buffer(8192 * 2);
    const auto before = openFiles();
    auto first = open();
    EXPECT_EQ(openFiles(), before);
    for (const uint64_t at : { 0, 4000, 8000 })
    {
        fillStreamBuffer(*first, at, buffer.data());
        EXPECT_EQ(openFiles(), before + 1) << at;
        EXPECT_EQ(buffer[2], static_cast<int16_t>(at + 1)) << at;   // frame 1 of the ramp from there
    }

    std::vector<std::unique_ptr<TZone>> many;
    for (int k = 0; k < keptOpenMost + 10; ++k)
    {
        many.push_back(open());
        fillStreamBuffer(*many.back(), 0, buffer.data());
        ASSERT_LE(openFiles(), before + keptOpenMost) << k;
    }
    EXPECT_EQ(openFiles(), before + keptOpenMost);
    // The first zone's file was the least recently filled: closed, and opened
    // again where its next fill needs it.
    fillStreamBuffer(*first, 12000, buffer.data());
    EXPECT_EQ(buffer[2], static_cast<int16_t>(12001));

    many.clear();
    first.reset();
    EXPECT_EQ(openFiles(), before);
#else
    GTEST_SKIP() << "counts the process's open files in /proc";
#endif
}

TEST_F(FillTest, CrossfadeLeadsEachPassIntoThePreLoopFrames)
{
    auto& z = zone(false, 44100, 5000, 6000, true);
    std::vector<float> buffer(44100 * 2, -1.0f);
    fillStreamBuffer(z, 5000, buffer.data());
    // The last 1000 frames of each pass move from the loop toward frames 4000..4999.
    for (const int pass : { 0, 17, 43 })
        for (const int i : { 0, 1, 500, 999 })
        {
            const int f = pass * 1000 + i;
            const float t = i / 1000.0f;
            const float loopFrame = (5000 + i) / 32768.0f;
            const float preFrame = (4000 + i) / 32768.0f;
            ASSERT_NEAR(buffer[static_cast<size_t>(2 * f)], (1 - t) * loopFrame + t * preFrame, 1e-6) << f;
            ASSERT_NEAR(buffer[static_cast<size_t>(2 * f + 1)], -((1 - t) * loopFrame + t * preFrame), 1e-6) << f;
        }
    // The final partial pass is not faded.
    EXPECT_EQ(buffer[2 * 44099], 5099 / 32768.0f);
}

TEST_F(FillTest, CrossfadeIn16BitTruncatesEachProduct)
{
    auto& z = zone(true, 3000, 5000, 6000, true);
    std::vector<int16_t> buffer(3000 * 2, 0);
    fillStreamBuffer(z, 5000, buffer.data());
    const int i = 333;
    const float t = i / 1000.0f;
    const auto expected = static_cast<int16_t>(static_cast<int32_t>((1 - t) * (5000 + i)) +
                                               static_cast<int32_t>(t * ((4000 + i) / 32768.0f) * 32768.0f));
    EXPECT_EQ(buffer[2 * i], expected);
}

TEST_F(FillTest, ALoopThatStartsEarlyFadesTowardSilence)
{
    auto& z = zone(false, 4000, 1000, 2000, true);
    std::vector<float> buffer(4000 * 2, -1.0f);
    fillStreamBuffer(z, 1000, buffer.data());
    EXPECT_NEAR(buffer[2 * 999], (1 - 0.999f) * 1999 / 32768.0f, 1e-7);
    EXPECT_EQ(buffer[2 * 1000], 1000 / 32768.0f);   // the next pass starts clean
}

TEST_F(FillTest, AFillPastTheLoopEndStaysInsideTheLoopAndTheBuffer)
{
    auto& z = zone(true, 2500, 5000, 6000, false);
    std::vector<int16_t> buffer(2500 * 2 + 8, 77);
    const uint64_t next = fillStreamBuffer(z, 9000, buffer.data());   // 3000 past the loop end
    EXPECT_GE(next, 5000u);
    EXPECT_LE(next, 6000u);
    for (size_t k = 2500 * 2; k < buffer.size(); ++k)
        ASSERT_EQ(buffer[k], 77);
    for (int f = 0; f < 2500; ++f)
    {
        ASSERT_GE(buffer[static_cast<size_t>(2 * f)], 5000);
        ASSERT_LT(buffer[static_cast<size_t>(2 * f)], 6000);
    }
}

TEST_F(FillTest, APlainFillReadsOnAndStopsAtTheEndOfTheFile)
{
    auto& z = zone(true, 4096, 0, 0, false);
    z.playMode = 0;
    std::vector<int16_t> buffer(4096 * 2, 5);
    EXPECT_EQ(fillStreamBuffer(z, 100, buffer.data()), 4196u);
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(fillStreamBuffer(z, 19000, buffer.data()), 20000u);   // 1000 frames were left
    EXPECT_EQ(buffer[2 * 999], 19999);
    EXPECT_EQ(buffer[2 * 1000], 1100);   // the rest keeps what the first fill put there
}

TEST(StreamWorker, LivesAsLongAsAnInstrument)
{
    EXPECT_FALSE(TSEThreadClient::isWorkerRunning());
    {
        TInstrument a;
        EXPECT_TRUE(TSEThreadClient::isWorkerRunning());
        {
            TInstrument b;
            EXPECT_EQ(TSEThreadClient::registeredClientCount(), 2);
        }
        EXPECT_TRUE(TSEThreadClient::isWorkerRunning());
    }
    EXPECT_FALSE(TSEThreadClient::isWorkerRunning());
    TInstrument again;
    EXPECT_TRUE(TSEThreadClient::isWorkerRunning());
}

//==============================================================================
// Streaming against memory

struct StreamCase
{
    const char* name;
    int playMode;
    uint64_t loopStart, loopEnd;
    int key;   // the root is 60
    bool int16;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamingMatchesMemory : public ::testing::TestWithParam<StreamCase>
{
};

void renderPaced(RenderHarness& h, int samples)
{
    h.render(samples);
    waitForFills(h.instrument);
}

// Renders a voice held in memory and the same voice streamed, block by block
// (the stream paced by its fills), releasing both at block `releaseAt`: every
// sample must be the same. `sounded` gets the sum of the magnitudes.
void renderSideBySide(RenderHarness& memory, RenderHarness& streaming, int blocks, int releaseAt, double& sounded)
{
    sounded = 0.0;
    for (int block = 0; block < blocks; ++block)
    {
        if (block == releaseAt)
        {
            memory.instrument.voicePool()[0]->release();
            streaming.instrument.voicePool()[0]->release();
        }
        memory.render(512);
        renderPaced(streaming, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_EQ(memory.sample(ch, i), streaming.sample(ch, i)) << "block " << block << " sample " << i;
                sounded += std::fabs(memory.sample(ch, i));
            }
    }
}

TEST_P(StreamingMatchesMemory, SameSamplesWithTheWorkerRunning)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("s.wav"), 60000, 2, 44100, 123.4);
    constexpr int bufferFrames = 4096;

    RenderHarness memory(2, 512), streaming(2, 512);
    holdSamples(memory.instrument, false, c.int16, bufferFrames);
    holdSamples(streaming.instrument, true, c.int16, bufferFrames);
    const auto edit = [&](TZone& z) {
        z.rootKey = 60;
        z.playMode = c.playMode;
        z.loopStartFrame = c.loopStart;
        z.loopEndFrame = c.loopEnd;
        z.releaseMs = 10.0f;
    };
    TZone* mz = addZone(memory.instrument, wav, edit);
    TZone* sz = addZone(streaming.instrument, wav, edit);
    ASSERT_NE(mz, nullptr);
    ASSERT_NE(sz, nullptr);

    memory.instrument.voicePool()[0]->start(mz, c.key, 100, 0);
    streaming.instrument.voicePool()[0]->start(sz, c.key, 100, 0);
    renderPaced(streaming, 0);

    constexpr int blocks = 400;
    double sounded = 0.0;
    ASSERT_NO_FATAL_FAILURE(renderSideBySide(memory, streaming, blocks, 300, sounded));
    EXPECT_GT(sounded, 1000.0);
    EXPECT_EQ(streaming.instrument.lateFillCount(), 0u);
    EXPECT_FALSE(streaming.instrument.voicePool()[0]->isActive());
    static_assert(blocks * 512 > 40 * bufferFrames, "the voice crosses over 40 buffer edges");
}

INSTANTIATE_TEST_SUITE_P(Zones, StreamingMatchesMemory,
                         ::testing::Values(StreamCase { "plain", 0, 0, 0, 60, true },
                                           StreamCase { "plain_octave_up_float", 0, 0, 0, 72, false },
                                           StreamCase { "loop_end_inside_the_head", 2, 1000, 3000, 60, true },
                                           StreamCase { "loop_of_1000_frames", 2, 20000, 21000, 60, true },
                                           StreamCase { "long_loop_octave_up", 2, 5000, 50000, 72, false }),
                         [](const auto& test) { return std::string(test.param.name); });

// The sinc reads seven frames before the position and eight after it: at the
// start of a stream buffer the first come from the buffer played before it,
// which the worker may already be refilling. Small buffers give many edges; the
// sine repeats exactly every 25 frames, so a loop of whole periods has the same
// frames around its wrap in the file (the memory voice) as unrolled (the
// stream), and the steps (0.5, 0.75) keep both positions exact.
struct SincStreamCase
{
    const char* name;
    int channels;
    bool int16;
    int rate;   // the file's: 33075 plays at 0.75 frames a sample at the root
    int key;    // the root is 60
    bool loops;
};

void PrintTo(const SincStreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class SincStreamingMatchesMemory : public ::testing::TestWithParam<SincStreamCase>
{
};

TEST_P(SincStreamingMatchesMemory, BitForBitAcrossBufferEdgesAndLoopWraps)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto wav = writeFineSineWav(folder.file("s.wav"), 40000, c.channels, c.rate, 25.0);
    constexpr int bufferFrames = 300;

    RenderHarness memory(2, 512), streaming(2, 512);
    holdSamples(memory.instrument, false, c.int16, bufferFrames);
    holdSamples(streaming.instrument, true, c.int16, bufferFrames);
    // A buffer lasts less than a block: offline, the voice waits for the worker
    // instead of playing a buffer not yet filled.
    streaming.instrument.setRenderingOffline(true);
    memory.instrument.settings.interpolation = Interpolation::sinc;
    streaming.instrument.settings.interpolation = Interpolation::sinc;
    const auto edit = [&](TZone& z) {
        z.rootKey = 60;
        z.playMode = c.loops ? PlayMode::loop : PlayMode::normal;
        z.loopStartFrame = 1000;
        z.loopEndFrame = 1000 + 25 * 80;
        z.releaseMs = 10.0f;
    };
    TZone* mz = addZone(memory.instrument, wav, edit);
    TZone* sz = addZone(streaming.instrument, wav, edit);
    ASSERT_NE(mz, nullptr);
    ASSERT_NE(sz, nullptr);

    memory.instrument.voicePool()[0]->start(mz, c.key, 100, 0);
    streaming.instrument.voicePool()[0]->start(sz, c.key, 100, 0);
    const double step = memory.instrument.voicePool()[0]->currentIncrement();
    ASSERT_TRUE(step == 0.5 || step == 0.75) << step;
    renderPaced(streaming, 0);

    double sounded = 0.0;
    ASSERT_NO_FATAL_FAILURE(renderSideBySide(memory, streaming, 120, 110, sounded));
    EXPECT_EQ(streaming.instrument.lateFillCount(), 0u);
    EXPECT_GT(sounded, 1000.0);
    // 61440 samples at 0.5 or 0.75 frames a sample: over 100 buffer edges.
    EXPECT_GT(61440 * step / bufferFrames, 100.0);
}

INSTANTIATE_TEST_SUITE_P(Zones, SincStreamingMatchesMemory,
                         ::testing::Values(SincStreamCase { "mono_16bit_octave_down", 1, true, 44100, 48, false },
                                           SincStreamCase { "stereo_float_octave_down", 2, false, 44100, 48, false },
                                           SincStreamCase { "mono_float_loop", 1, false, 33075, 60, true },
                                           SincStreamCase { "stereo_16bit_loop", 2, true, 33075, 60, true },
                                           SincStreamCase { "stereo_float_loop_octave_down", 2, false, 44100, 48,
                                                            true }),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Streaming, LateFillsAreCountedAndPlaySilenceUntilTheyLand)
{
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("s.wav"), 80000, 2, 44100, 100.0);
    RenderHarness memory(2, 4096), streaming(2, 4096);
    holdSamples(memory.instrument, false, true, 1024);
    holdSamples(streaming.instrument, true, true, 1024);
    const auto edit = [](TZone& zone) { zone.rootKey = 60; };
    TZone* mz = addZone(memory.instrument, wav, edit);
    TZone* sz = addZone(streaming.instrument, wav, edit);
    ASSERT_NE(mz, nullptr);
    ASSERT_NE(sz, nullptr);
    memory.instrument.voicePool()[0]->start(mz, 84, 100, 0);   // two octaves up: 4 frames a sample
    {
        // With the worker held out, every buffer the voice enters is still waiting.
        const auto workerHeld = TSEThreadClient::excludeWorker();
        streaming.instrument.voicePool()[0]->start(sz, 84, 100, 0);
        memory.render(4096);
        streaming.render(4096);   // the head, then 15 buffers' worth
    }
    EXPECT_TRUE(streaming.instrument.voicePool()[0]->isActive());
    EXPECT_EQ(streaming.instrument.lateFillCount(), 16u);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(streaming.sample(0, i), i < 256 ? memory.sample(0, i) : 0.0f) << i;

    // Once the worker has caught up, the voice plays on from where it is.
    waitForFills(streaming.instrument);
    memory.render(256);
    streaming.render(256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(streaming.sample(0, i), memory.sample(0, i)) << i;
    EXPECT_EQ(streaming.instrument.lateFillCount(), 16u);
}

// Sixteen voices an octave up leave a 1024-frame buffer every 512-sample block,
// all in the same block: the audio thread tells the worker once a block (a
// system call each time it sleeps), not once for every buffer left, and every
// fill still lands before its voice reaches it.
TEST(Streaming, VoicesLeavingTheirBuffersInOneBlockWakeTheWorkerOnce)
{
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("s.wav"), 40000, 1, 44100, 123.4, 60, { 2000, 39000 });
    constexpr int voices = 16;
    RenderHarness memory(2, 512), streaming(2, 512);
    holdSamples(memory.instrument, false, true, 1024, voices);
    holdSamples(streaming.instrument, true, true, 1024, voices);
    const auto edit = [](TZone& z) { z.playMode = PlayMode::loop; };
    TZone* mz = addZone(memory.instrument, wav, edit);
    TZone* sz = addZone(streaming.instrument, wav, edit);
    ASSERT_NE(mz, nullptr);
    ASSERT_NE(sz, nullptr);
    for (int v = 0; v < voices; ++v)
    {
        memory.instrument.voicePool()[static_cast<size_t>(v)]->start(mz, 72, 100, 0);
        streaming.instrument.voicePool()[static_cast<size_t>(v)]->start(sz, 72, 100, 0);
    }
    ASSERT_TRUE(waitForFills(streaming.instrument));

    uint64_t mostInABlock = 0;
    for (int block = 0; block < 200; ++block)
    {
        const uint64_t before = TSEThreadClient::wakeRequestCount();
        memory.render(512);
        streaming.render(512);
        mostInABlock = std::max(mostInABlock, TSEThreadClient::wakeRequestCount() - before);
        ASSERT_TRUE(waitForFills(streaming.instrument));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(memory.sample(ch, i), streaming.sample(ch, i)) << "block " << block << " sample " << i;
    }
    EXPECT_EQ(mostInABlock, 1u);
    EXPECT_EQ(streaming.instrument.lateFillCount(), 0u);
    EXPECT_NE(streaming.sample(0, 100), 0.0f);
}

//==============================================================================
// A note-on never waits for the disk

// Holds every fill at its start until released; a hold lasts two seconds at
// most, so that a start that waits for it ends the test instead of hanging it.
std::atomic<bool> fillHeld { false };
std::atomic<bool> fillReleased { false };

void holdFill() noexcept
{
    fillHeld.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (! fillReleased.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    fillReleased.store(true);
}

TEST(Streaming, AStartNeverWaitsForAFillInProgressAndDropsWhatItRead)
{
    TempFolder folder;
    const auto first = writeSineWav(folder.file("first.wav"), 60000, 2, 44100, 123.4);
    const auto second = writeSineWav(folder.file("second.wav"), 60000, 2, 44100, 77.7);
    RenderHarness memory(2, 512), streaming(2, 512);
    holdSamples(memory.instrument, false, true, 4096);
    holdSamples(streaming.instrument, true, true, 4096);
    const auto edit = [](TZone& z) { z.rootKey = 60; };
    TZone* oldZone = addZone(streaming.instrument, first, edit);
    TZone* mz = addZone(memory.instrument, second, edit);
    TZone* sz = addZone(streaming.instrument, second, edit);
    ASSERT_NE(oldZone, nullptr);
    ASSERT_NE(mz, nullptr);
    ASSERT_NE(sz, nullptr);
    TVoice& voice = *streaming.instrument.voicePool()[0];

    fillHeld = false;
    fillReleased = false;
    setStreamFillObserver(&holdFill);
    voice.start(oldZone, 60, 100, 0);   // the worker starts on this voice's buffers and is held there
    for (int wait = 0; wait < 2000 && ! fillHeld; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fillHeld);

    // The same voice, cut and started again as a new note of another sample while
    // the worker reads for the old one.
    voice.stop();
    voice.start(sz, 72, 100, 0);
    const bool startedDuringTheRead = ! fillReleased;
    fillReleased = true;
    setStreamFillObserver(nullptr);
    EXPECT_TRUE(startedDuringTheRead);

    // What the held fill read belongs to the old note: the new one plays its own frames.
    memory.instrument.voicePool()[0]->start(mz, 72, 100, 0);
    waitForFills(streaming.instrument);
    for (int block = 0; block < 100; ++block)
    {
        memory.render(512);
        renderPaced(streaming, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(memory.sample(ch, i), streaming.sample(ch, i)) << "block " << block << " sample " << i;
    }
    EXPECT_EQ(streaming.instrument.lateFillCount(), 0u);
}

//==============================================================================
// Offline renders

// Frames that never repeat in a way a stale or misplaced buffer could match.
std::vector<int16_t> noiseFrames(int frames)
{
    std::vector<int16_t> samples;
    uint32_t state = 12345;
    for (int n = 0; n < 2 * frames; ++n)
    {
        state = state * 1664525u + 1013904223u;
        samples.push_back(static_cast<int16_t>(state >> 16));
    }
    return samples;
}

struct OfflineCase
{
    const char* name;
    bool int16;
    int key;   // the root is 60; an octave up reads every other frame
};

void PrintTo(const OfflineCase& c, std::ostream* os)
{
    *os << c.name;
}

class OfflineStreaming : public ::testing::TestWithParam<OfflineCase>
{
};

// Rendering offline runs far faster than the worker can refill buffers of a few
// thousand frames: every voice that reaches a buffer not yet refilled waits for
// it, and the output is the sample, frame for frame, on every run.
TEST_P(OfflineStreaming, ALongSampleRendersAsItIsEveryTime)
{
    const auto& c = GetParam();
    constexpr int frames = 44100 * 5;
    constexpr int bufferFrames = 2048;
    const auto samples = noiseFrames(frames);
    TempFolder folder;
    const auto wav = WavBuilder().fmt(2, 44100, 16).data(WavBuilder::pcm16(samples)).write(folder.file("long.wav"));
    const int step = c.key == 72 ? 2 : 1;
    // The last frames are left out: where a sample's end stops a voice is not
    // what this is about.
    const int compared = frames / step - bufferFrames;

    for (int run = 0; run < 3; ++run)
    {
        RenderHarness h(2, 512);
        holdSamples(h.instrument, true, c.int16, bufferFrames);
        ASSERT_NE(addZone(h.instrument, wav, [](TZone& z) { z.rootKey = 60; }), nullptr);
        h.instrument.setRenderingOffline(true);
        h.instrument.queueMidiEvent(0x90, 0, c.key, 127, 0);

        int wrong = 0, firstWrong = -1;
        for (int done = 0; done < compared; done += 512)
        {
            h.render(512);
            for (int i = 0; i < 512 && done + i < compared; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto frame = static_cast<size_t>(done + i) * static_cast<size_t>(step);
                    if (h.sample(ch, i) != samples[2 * frame + static_cast<size_t>(ch)] / 32768.0f)
                    {
                        if (firstWrong < 0)
                            firstWrong = done + i;
                        ++wrong;
                    }
                }
        }
        EXPECT_EQ(wrong, 0) << "run " << run << ", first wrong sample " << firstWrong;
        EXPECT_EQ(h.instrument.lateFillCount(), 0u) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, OfflineStreaming,
                         ::testing::Values(OfflineCase { "int16", true, 60 }, OfflineCase { "float", false, 60 },
                                           OfflineCase { "int16_octave_up", true, 72 },
                                           OfflineCase { "float_octave_up", false, 72 }),
                         [](const auto& test) { return std::string(test.param.name); });

// A disk that cannot keep up: every fill waits on the worker until released (for
// three seconds at most, so that nothing waits for it for ever).
std::atomic<bool> fillsStalled { false };

void stallFill() noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (fillsStalled.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The offline wait belongs to the block, not to each buffer: two voices that both
// find their first buffer not read wait once between them, and what the disk
// still has not delivered becomes one hole per buffer, each counted; once the
// disk catches up the voices play on and no more holes come.
TEST(OfflineStreamingHoles, ABlockWaitsOnceForAllItsVoicesAndEveryMissIsAHole)
{
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("s.wav"), 20000, 2, 44100, 100.0);
    RenderHarness h(2, 512);
    holdSamples(h.instrument, true, true, 256);
    TZone* zone = addZone(h.instrument, wav, [](TZone& z) { z.rootKey = 60; });
    ASSERT_NE(zone, nullptr);
    h.instrument.setRenderingOffline(true);
    h.instrument.setOfflineBlockWaitMs(100);

    fillsStalled = true;
    setStreamFillObserver(&stallFill);
    h.instrument.queueMidiEvent(0x90, 0, 60, 100, 0);
    h.instrument.queueMidiEvent(0x90, 0, 64, 100, 0);
    // Both leave their head (the one a third up sooner), into buffers the worker
    // holds; neither reaches the next buffer in this block.
    h.render(300);
    EXPECT_EQ(h.instrument.fillWaitCount(), 1u);
    EXPECT_EQ(h.instrument.offlineHoleCount(), 2u);
    EXPECT_EQ(h.instrument.lateFillCount(), 2u);
    for (int i = 260; i < 300; ++i)
        ASSERT_EQ(h.sample(0, i), 0.0f) << i;

    // The next block waits anew, once; both voices read into their next buffer
    // (its first frames as neighbours of the last ones of this), one more hole
    // each however often they ask for it.
    h.render(300);
    fillsStalled = false;
    setStreamFillObserver(nullptr);
    EXPECT_EQ(h.instrument.fillWaitCount(), 2u);
    EXPECT_EQ(h.instrument.offlineHoleCount(), 4u);
    EXPECT_EQ(h.instrument.lateFillCount(), 4u);

    ASSERT_TRUE(waitForFills(h.instrument));
    for (int block = 0; block < 20; ++block)
        h.render(512);
    EXPECT_EQ(h.instrument.offlineHoleCount(), 4u);
    EXPECT_NE(h.sample(0, 100), 0.0f);

    // Holes are an offline render's: a real-time late fill is a drop-out only.
    RenderHarness live(2, 512);
    holdSamples(live.instrument, true, true, 256);
    ASSERT_NE(addZone(live.instrument, wav, [](TZone& z) { z.rootKey = 60; }), nullptr);
    {
        const auto workerHeld = TSEThreadClient::excludeWorker();
        live.instrument.queueMidiEvent(0x90, 0, 60, 100, 0);
        live.render(300);
    }
    EXPECT_EQ(live.instrument.lateFillCount(), 1u);
    EXPECT_EQ(live.instrument.offlineHoleCount(), 0u);
    EXPECT_EQ(live.instrument.fillWaitCount(), 0u);
}
}   // namespace

namespace
{
// Lets fills through one by one up to `fillsAllowed` and holds the next one
// (two seconds at most, so that a fault ends the test instead of hanging it).
std::atomic<int> fillsBegun { 0 };
std::atomic<int> fillsAllowed { 0 };

void gateFills() noexcept
{
    const int n = fillsBegun.fetch_add(1) + 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (n > fillsAllowed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool waitUntil(const std::function<bool()>& done)
{
    for (int wait = 0; wait < 2000 && ! done(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}
}   // namespace

TEST(Streaming, ABurstOfNotesGetsEveryFirstChunkBeforeAnySecondAndTheWaitIsMeasured)
{
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("long.wav"), 60000, 1, 44100, 123.4);
    constexpr int voices = 8;
    RenderHarness harness(2, 512);
    holdSamples(harness.instrument, true, true, 4096, voices);
    TZone* zone = addZone(harness.instrument, wav, [](TZone& z) { z.rootKey = 60; });
    ASSERT_NE(zone, nullptr);
    harness.instrument.resetFillLatency();

    fillsBegun = 0;
    fillsAllowed = 0;
    setStreamFillObserver(&gateFills);
    // The worker takes the first voice's first chunk and is held there while
    // the rest of the burst starts.
    const auto& pool = harness.instrument.voicePool();
    for (const auto& v : pool)
        v->start(zone, 60, 100, 0);
    ASSERT_TRUE(waitUntil([] { return fillsBegun.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));

    // As many fills as voices, then the worker is held again: each fill was
    // some voice's first chunk, due when its head runs out.
    fillsAllowed = voices;
    const bool heldAgain = waitUntil([] { return fillsBegun.load() > voices; });
    std::vector<int64_t> delivered;
    for (const auto& v : pool)
        delivered.push_back(static_cast<const TDSVoice&>(*v).deliveredChunks());
    fillsAllowed = 1 << 30;
    setStreamFillObserver(nullptr);
    EXPECT_TRUE(waitForFills(harness.instrument));

    ASSERT_TRUE(heldAgain);
    for (int v = 0; v < voices; ++v)
        EXPECT_EQ(delivered[static_cast<size_t>(v)], 1) << "voice " << v;
    // The first fill was held for 40 ms after its voice asked.
    EXPECT_GE(harness.instrument.worstFillLatencyMs(), 40.0);
}
