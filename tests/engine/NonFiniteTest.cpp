// Numbers from damaged files and hostile host state: a stored field that is not a
// finite number, or lies far outside its range, leaves the stored bytes as they
// were but never reaches the output as anything but a finite sample. Instruments
// are written by our own writer and loaded, as the user's files are.
#include "instrument/TInstrumentWriter.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Hostile
{
    const char* field;
    std::function<void(TInstrument&, TGroup&, TZone&)> set;
};

class NonFinite : public ::testing::Test
{
protected:
    // An instrument with one zone over every key (a looped sine at 0.9) held in
    // memory, every effect on, the clamp off, and `edit` applied to its stored
    // fields.
    juce::File write(const std::function<void(TInstrument&, TGroup&, TZone&)>& edit)
    {
        TInstrument src;
        src.newInstrument();
        auto& s = src.settings;
        s.streamFromDisk = s.storedStreamFromDisk = 0;
        s.clipOutput = 0;
        s.distortionEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = s.convolutionEnabled = 1;
        s.filterType = 1;
        s.filterCutoff = 0.5f;
        s.lfoTarget = 2;
        s.lfoDepth = 0.5f;
        s.voiceMode = 1;
        s.glideTime = 5.0f;
        TGroup& g = *src.groups.front();
        g.active = 1;
        auto zone = std::make_unique<TZone>();
        zone->configure(s);
        EXPECT_TRUE(zone->openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
        zone->keyHigh = 127;
        zone->velocityHigh = 127;
        zone->rootKey = 60;
        zone->playMode = 2;
        zone->clampPositions();
        TZone& z = *zone;
        g.addZone(std::move(zone), 44100.0f);
        if (edit)
            edit(src, g, z);
        const auto file = folder.file("i.tse");
        EXPECT_TRUE(TInstrumentWriter::write(src, file, {}).wasOk());
        return file;
    }

    // Plays two notes for `blocks` blocks; false at the first sample that is not
    // finite. `peak` is the largest magnitude heard.
    bool playFinite(RenderHarness& h, int blocks, float& peak)
    {
        peak = 0.0f;
        h.instrument.queueMidiEvent(0x90, 0, 60, 127, 0);
        h.instrument.queueMidiEvent(0x90, 0, 67, 90, 100);
        for (int b = 0; b < blocks; ++b)
        {
            h.render(512);
            for (int c = 0; c < h.numChannels(); ++c)
                for (int i = 0; i < 512; ++i)
                {
                    if (! std::isfinite(h.sample(c, i)))
                        return false;
                    peak = std::max(peak, std::fabs(h.sample(c, i)));
                }
        }
        return true;
    }

    TempFolder folder;
    juce::File wav = writeSineWav(folder.file("s.wav"), 44100, 2, 44100, 100.0, 60, { 1000, 40000 });
};

TEST_F(NonFinite, StoredFieldsThatAreNotFiniteNeverReachTheOutput)
{
    const Hostile cases[] = {
        { "zone gain NaN", [](TInstrument&, TGroup&, TZone& z) { z.gainDb = nan; } },
        { "zone gain +inf", [](TInstrument&, TGroup&, TZone& z) { z.gainDb = inf; } },
        { "zone gain 1e30", [](TInstrument&, TGroup&, TZone& z) { z.gainDb = 1e30f; } },
        { "zone, group and master gain +300 dB",
          [](TInstrument& i, TGroup& g, TZone& z) { z.gainDb = g.gainDb = i.settings.gainDb = 300.0f; } },
        { "zone gain +120 dB", [](TInstrument&, TGroup&, TZone& z) { z.gainDb = 120.0f; } },
        { "master gain +60 dB", [](TInstrument& i, TGroup&, TZone&) { i.settings.gainDb = 60.0f; } },
        { "zone pan NaN", [](TInstrument&, TGroup&, TZone& z) { z.pan = nan; } },
        { "zone envelope NaN",
          [](TInstrument&, TGroup&, TZone& z) { z.attackMs = z.decayMs = z.sustainDb = z.releaseMs = nan; } },
        { "zone tuning NaN", [](TInstrument&, TGroup&, TZone& z) { z.fineTuneCents = nan; } },
        { "group gain NaN", [](TInstrument&, TGroup& g, TZone&) { g.gainDb = nan; } },
        { "group pan and tune NaN", [](TInstrument&, TGroup& g, TZone&) { g.pan = g.tuneSemitones = nan; } },
        { "group scales NaN", [](TInstrument&, TGroup& g,
                                 TZone&) { g.attackScale = g.decayScale = g.sustainScale = g.releaseScale = nan; } },
        { "master gain NaN", [](TInstrument& i, TGroup&, TZone&) { i.settings.gainDb = nan; } },
        { "master gain +inf", [](TInstrument& i, TGroup&, TZone&) { i.settings.gainDb = inf; } },
        { "master pan NaN", [](TInstrument& i, TGroup&, TZone&) { i.settings.pan = nan; } },
        { "LFO NaN", [](TInstrument& i, TGroup&, TZone&) { i.settings.lfoDepth = i.settings.lfoRate = nan; } },
        { "LFO depth huge on the pan",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.lfoTarget = 3;
              i.settings.lfoDepth = 1e30f;
          } },
        { "glide NaN", [](TInstrument& i, TGroup&, TZone&) { i.settings.glideTime = nan; } },
        { "filter cut-off NaN",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.filterType = 2;
              i.settings.filterCutoff = nan;
          } },
        { "distortion NaN",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.distortionDrive = i.settings.distortionGain = i.settings.distortionMix = nan;
          } },
        { "distortion huge",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.distortionDrive = i.settings.distortionGain = i.settings.distortionMix = 1e30f;
          } },
        { "delay NaN", [](TInstrument& i, TGroup&,
                          TZone&) { i.settings.delayTime = i.settings.delayFeedback = i.settings.delayMix = nan; } },
        { "delay mix huge", [](TInstrument& i, TGroup&, TZone&) { i.settings.delayMix = 1e30f; } },
        { "chorus NaN",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.chorusFrequency = i.settings.chorusMod = i.settings.chorusMix = nan;
          } },
        { "reverb NaN",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.reverbSize = i.settings.reverbDamping = i.settings.reverbWidth = i.settings.reverbMix = nan;
          } },
        { "reverb huge",
          [](TInstrument& i, TGroup&, TZone&) {
              i.settings.reverbSize = i.settings.reverbDamping = i.settings.reverbWidth = i.settings.reverbMix = 1e30f;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        const auto file = write(c.set);
        juce::MemoryBlock written;
        ASSERT_TRUE(file.loadFileAsData(written));

        RenderHarness h(4, 512);
        ASSERT_TRUE(h.instrument.loadFromFile(file.getFullPathName().toStdString())) << h.instrument.lastLoadError();

        // The stored bytes are carried as they were.
        const auto again = folder.file("again.tse");
        ASSERT_TRUE(TInstrumentWriter::write(h.instrument, again, {}).wasOk());
        juce::MemoryBlock rewritten;
        ASSERT_TRUE(again.loadFileAsData(rewritten));
        EXPECT_TRUE(written == rewritten);

        float peak = 0.0f;
        EXPECT_TRUE(playFinite(h, 24, peak));
        EXPECT_GT(peak, 0.05f);   // the field's default plays the notes
        EXPECT_LT(peak, 100.0f);
    }
}

TEST_F(NonFinite, VelocityGainWordsBeyondTheirRangesPlayAsTheirRangesEnds)
{
    // The note gain rule adds the two words: at the ends of 32 bits the sum
    // overflowed (the instrument fuzzer's find) or the gain became infinite.
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min(), highest = std::numeric_limits<int32_t>::max();
    struct Case
    {
        int32_t floorDb, spanDb, heardFloorDb, heardSpanDb;
    };
    const Case cases[] = {
        { lowest, -48, -144, -48 },
        { 0, highest, 0, 144 },
        { highest, lowest, 0, -144 },
        { -200, 10, -144, 10 },
    };
    const auto render = [this](int32_t floorDb, int32_t spanDb) {
        const auto file = write([&](TInstrument& i, TGroup&, TZone&) {
            i.settings.velocityFloorDb = floorDb;
            i.settings.velocitySpanOffsetDb = spanDb;
        });
        RenderHarness h(2, 512);
        EXPECT_TRUE(h.instrument.loadFromFile(file.getFullPathName().toStdString())) << h.instrument.lastLoadError();
        std::vector<float> out;
        float peak = 0.0f;
        EXPECT_TRUE(playFinite(h, 1, peak));
        for (int c = 0; c < h.numChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                out.push_back(h.sample(c, i));
        return out;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.floorDb) + " dB floor, " + std::to_string(c.spanDb) + " dB span");
        const auto heard = render(c.floorDb, c.spanDb);
        EXPECT_TRUE(heard == render(c.heardFloorDb, c.heardSpanDb));
    }
}

TEST_F(NonFinite, StateCopiedIntoTheSettingsIsMadeSafeByTheEngine)
{
    // A host state is copied into the settings block as it stands; the engine
    // works out what it derives from the block at the next block boundary.
    RenderHarness h(2, 512);
    ASSERT_TRUE(h.instrument.loadFromFile(write({}).getFullPathName().toStdString()));
    TInstrumentSettings restored;
    std::memcpy(&restored, &h.instrument.settings, sizeof(restored));
    restored.gainDb = nan;
    restored.pan = inf;
    restored.clipOutput = 1;
    std::memcpy(&h.instrument.settings, &restored, sizeof(restored));
    h.instrument.updateSettings();

    float peak = 0.0f;
    EXPECT_TRUE(playFinite(h, 20, peak));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);   // not pinned at the clamp
    // The words stay as the state had them.
    EXPECT_TRUE(std::isnan(h.instrument.settings.gainDb));
    EXPECT_EQ(h.instrument.settings.pan, inf);
}

TEST_F(NonFinite, DelayFeedbackAboveOneDoesNotRunAway)
{
    // The echoes of a short note at feedback 1.5 would grow by half every 0.1 s.
    RenderHarness h(2, 512);
    ASSERT_TRUE(h.instrument.loadFromFile(write([](TInstrument& i, TGroup&, TZone& z) {
                                              i.settings.distortionEnabled = i.settings.chorusEnabled =
                                                  i.settings.reverbEnabled = i.settings.convolutionEnabled = 0;
                                              i.settings.filterType = 0;
                                              i.settings.lfoDepth = 0.0f;
                                              i.settings.delayTime = 0.1f;
                                              i.settings.delayFeedback = 1.5f;
                                              i.settings.delayMix = 0.5f;
                                              z.playMode = 0;
                                              z.endFrame = 2000;
                                          })
                                              .getFullPathName()
                                              .toStdString()));

    float peak = 0.0f;
    ASSERT_TRUE(playFinite(h, 1800, peak));   // about 21 s
    // Limited below 1, the echoes of a note at most 2 loud stay below 2 / (1 - 0.99).
    EXPECT_LT(peak, 200.0f);
    float last = 0.0f;
    for (int i = 0; i < 512; ++i)
        last = std::max(last, std::fabs(h.sample(0, i)));
    EXPECT_LT(last, 2.0f);
}

TEST(OutputStage, SamplesThatAreNotFiniteLeaveAsSilence)
{
    for (const int clip : { 1, 0 })
    {
        SCOPED_TRACE(clip);
        RenderHarness h(4, 4);
        h.instrument.settings.clipOutput = clip;
        h.instrument.settings.filterType = 1;
        h.instrument.settings.filterCutoff = 0.3f;
        h.instrument.settings.delayEnabled = 1;
        h.instrument.updateSettings();
        h.render(1);
        const float bad[] = { nan, inf, -inf, nan };
        for (int c = 0; c < 4; ++c)
            h.channels()[c][0] = bad[c];
        h.instrument.processOutputFrame(h.channels(), 4, 0);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(h.sample(c, 0), 0.0f) << "channel " << c;

        // Nothing of it stays in the filter or the delay of pair 0.
        for (int i = 1; i < 4; ++i)
        {
            for (int c = 0; c < 4; ++c)
                h.channels()[c][i] = 0.25f;
            h.instrument.processOutputFrame(h.channels(), 4, i);
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(std::isfinite(h.sample(c, i))) << "channel " << c << " sample " << i;
        }
    }
}
}   // namespace
