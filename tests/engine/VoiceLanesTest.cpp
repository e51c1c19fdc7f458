// Voices played side by side in vector lanes sound exactly as each voice
// playing alone: the same instrument, the same notes, with the lanes on and off.
#include "engine/TInstrument.h"
#include "instrument/Modes.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
// Zones by key range: a mono loop long enough for steady spans and short
// enough to wrap within the render, with a decay; a mono zone that ends
// within it; a stereo zone (never in lanes); a mono loop with a slow attack
// and a hold. Their root keys put unity and an octave on either side (whole
// steps) among the notes, beside fractional steps.
void addZones(TInstrument& instrument, const juce::File& mono, const juce::File& stereo)
{
    const auto zone = [&](const juce::File& wav, int low, int high, int root, int playMode, float sustainDb,
                          float attackMs, float holdMs) {
        ASSERT_NE(addZone(instrument, wav,
                          [&](TZone& z) {
                              z.keyLow = low;
                              z.keyHigh = high;
                              z.rootKey = root;
                              z.playMode = playMode;
                              z.loopStartFrame = 300;
                              z.loopEndFrame = 2900;
                              z.sustainDb = sustainDb;
                              z.decayMs = 20.0f;
                              z.attackMs = attackMs;
                              z.holdMs = holdMs;
                              z.releaseMs = 15.0f;
                          }),
                  nullptr);
    };
    zone(mono, 0, 47, 36, PlayMode::loop, -6.0f, 0.0f, 0.0f);
    zone(mono, 48, 71, 60, PlayMode::normal, 0.0f, 0.0f, 0.0f);
    zone(stereo, 72, 83, 72, PlayMode::loop, -3.0f, 0.0f, 0.0f);
    zone(mono, 84, 127, 96, PlayMode::loop, 0.0f, 4.0f, 2.0f);
}
}   // namespace

// Batches of one to four voices of each kind (sample width, interpolator),
// voices that leave and join the lanes at wraps, ends, releases and attacks,
// and voices that never enter them, all mixed in pool order: the outputs must
// be bit for bit those of the voices playing alone. A lane that read one frame
// wrong, a level that stepped wrong, or a mix out of pool order (float sums
// depend on their order) changes bits; so would a mix whose products were
// taken in another order, which the moving master level shows.
TEST(VoiceLanesTest, VoicesSideBySidePlayExactlyWhatEachPlaysAlone)
{
    TempFolder folder;
    const juce::File mono = writeSineWav(folder.file("mono.wav"), 24000, 1, 44100, 97.3);
    const juce::File stereo = writeSineWav(folder.file("stereo.wav"), 24000, 2, 44100, 51.7);
    // Notes in the order they start, with the block offset of each: several
    // per zone, at unity, whole and fractional steps.
    const std::array<std::pair<int, int>, 20> notes { {
        { 36, 0 },   { 60, 0 },   { 24, 0 },   { 48, 5 },   { 61, 5 },    { 73, 17 },  { 96, 17 },
        { 108, 30 }, { 40, 30 },  { 67, 64 },  { 71, 64 },  { 45, 101 },  { 84, 101 }, { 99, 200 },
        { 55, 200 }, { 30, 333 }, { 72, 333 }, { 52, 400 }, { 110, 450 }, { 47, 511 },
    } };
    constexpr int block = 512;
    constexpr int blocks = 24;

    for (const auto& [stream, int16] : { std::pair { false, true }, { false, false }, { true, true }, { true, false } })
    {
        RenderHarness on, off;
        off.instrument.setVoiceLanes(false);
        for (RenderHarness* h : { &on, &off })
        {
            holdSamples(h->instrument, stream, int16, stream ? 4096 : 44100, 32);
            h->instrument.setRenderingOffline(stream);
            addZones(h->instrument, mono, stereo);
        }
        for (int b = 0; b < blocks; ++b)
        {
            for (RenderHarness* h : { &on, &off })
            {
                TInstrument& instrument = h->instrument;
                // Each block's notes start with an interpolator of their own, so
                // every kind has voices; half of them are released later.
                instrument.settings.interpolation = b % 3;
                if (b < 6)
                    for (size_t n = static_cast<size_t>(b); n < notes.size(); n += 6)
                        instrument.queueMidiEvent(0x90, 0, notes[n].first, 90 + static_cast<int>(n), notes[n].second);
                // The expression moves the master level now and then, so the
                // mix's products are not by 1.
                if (b % 4 == 1)
                    instrument.queueMidiEvent(0xB0, 0, 11, 30 + 11 * b % 90, 7);
                if (b >= 12 && b < 18)
                    for (size_t n = static_cast<size_t>(b - 12); n < notes.size(); n += 12)
                        instrument.queueMidiEvent(0x80, 0, notes[n].first, 0, notes[n].second);
                h->render(block);
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    ASSERT_EQ(on.sample(c, i), off.sample(c, i))
                        << "streamed " << stream << ", 16-bit " << int16 << ", block " << b << ", channel " << c
                        << ", frame " << i;
        }
        EXPECT_GT(on.instrument.laneSpanCount(), 100u) << "streamed " << stream << ", 16-bit " << int16;
        EXPECT_EQ(off.instrument.laneSpanCount(), 0u);
    }
}
