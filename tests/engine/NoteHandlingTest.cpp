// Note handling through the instrument's own event path: group switching, zone
// choice, voice allocation in poly, mono and legato, note-off, the sustain pedal,
// release triggers, exclusive groups and stealing.
#include "engine/TVoice.h"
#include "instrument/Clock.h"
#include "instrument/Conversions.h"
#include "engine/TLFO.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

namespace
{
double manualNow = 1000.0;
double manualClock() noexcept
{
    return manualNow;
}

class NoteHandling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        holdSamples(inst(), false, false, 44100, 32);
        looped = writeSineWav(folder.file("looped.wav"), 4000, 2, 44100, 100.0, 60, { 100, 3900 });
    }

    void TearDown() override { setMillisecondSource(nullptr); }

    TInstrument& inst() { return harness.instrument; }
    TGroup& group(int g = 0) { return *inst().groups[static_cast<size_t>(g)]; }

    TZone* zone(int keyLow, int keyHigh, const std::function<void(TZone&)>& edit = {}, int g = 0)
    {
        auto z = std::make_unique<TZone>();
        z->configure(inst().settings);
        z->openSound(looped.getFullPathName().toStdString(), nullptr, 0, 44100.0f);
        z->keyLow = keyLow;
        z->keyHigh = keyHigh;
        z->velocityHigh = 127;
        z->releaseMs = 10.0f;
        if (edit)
            edit(*z);
        z->clampPositions();
        TZone* raw = z.get();
        group(g).addZone(std::move(z), 44100.0f);
        return raw;
    }

    void event(int status, int d1, int d2, int channel = 0)
    {
        inst().queueMidiEvent(status, channel, d1, d2, 0);
        harness.render(1);
    }
    // Renders so that an event queued next is handled `ms` after the one before
    // it (each event renders its own first sample).
    void renderFor(double ms)
    {
        for (int left = static_cast<int>(std::lround(ms * 44.1)) - 1; left > 0; left -= 64)
            harness.render(std::min(left, 64));
    }
    void on(int key, int velocity = 100, int channel = 0) { event(0x90, key, velocity, channel); }
    void off(int key, int channel = 0) { event(0x80, key, 0, channel); }
    void cc(int number, int value) { event(0xB0, number, value); }

    int sounding() const
    {
        int n = 0;
        for (const auto& v : harness.instrument.voicePool())
            n += v->isActive() && ! v->isReleasing();
        return n;
    }
    int active() const
    {
        int n = 0;
        for (const auto& v : harness.instrument.voicePool())
            n += v->isActive();
        return n;
    }
    const TVoice* voicePlaying(const TZone* z) const
    {
        for (const auto& v : harness.instrument.voicePool())
            if (v->isActive() && ! v->isReleasing() && v->zone() == z)
                return v.get();
        return nullptr;
    }

    TempFolder folder;
    RenderHarness harness { 2, 64 };
    juce::File looped;
};

//==============================================================================
// Voice modes

struct ModeStep
{
    char action;   // '+' note on, '-' note off
    int key;
    int sounding[3];   // poly, mono, legato
};

TEST_F(NoteHandling, PolyMonoAndLegatoAcrossAPhrase)
{
    const ModeStep steps[] = {
        { '+', 60, { 1, 1, 1 } }, { '+', 64, { 2, 1, 1 } },   // mono: the first fades fast; legato: the voice glides
        { '-', 60, { 1, 1, 1 } },                             // legato: the voice now plays 64, so 60 finds nothing
        { '+', 67, { 2, 1, 1 } }, { '-', 67, { 1, 0, 0 } },   // legato: releases the one voice
        { '-', 64, { 0, 0, 0 } },
    };
    for (int mode = 0; mode < 3; ++mode)
    {
        RenderHarness fresh(2, 64);
        harness.instrument.clear();
        holdSamples(inst(), false, false, 44100, 32);
        inst().addGroup("G");
        inst().activateGroup(&group());
        zone(0, 127);
        inst().settings.voiceMode = mode;
        for (const auto& s : steps)
        {
            if (s.action == '+')
                on(s.key);
            else
                off(s.key);
            EXPECT_EQ(sounding(), s.sounding[mode]) << "mode " << mode << " after " << s.action << s.key;
        }
    }
}

TEST_F(NoteHandling, LegatoKeepsTheFirstZoneAndGlidesToTheNewKey)
{
    TZone* low = zone(0, 62);
    TZone* high = zone(63, 127);
    inst().settings.voiceMode = 2;
    on(60);
    const TVoice* v = voicePlaying(low);
    ASSERT_NE(v, nullptr);
    const double position = v->playPosition();
    on(70);
    EXPECT_EQ(voicePlaying(high), nullptr);
    EXPECT_EQ(voicePlaying(low), v);
    EXPECT_EQ(v->note(), 70);
    EXPECT_GT(v->playPosition(), position);   // the sample carries on
    EXPECT_NEAR(v->currentIncrement(), std::pow(2.0, 10.0 / 12.0), 1e-4);
}

TEST_F(NoteHandling, MonoStartsFreshAndGlidesFromThePreviousKey)
{
    zone(0, 127);
    inst().settings.voiceMode = 1;
    inst().settings.glideTime = 50.0f;
    on(60);
    on(72);
    EXPECT_EQ(active(), 2);
    EXPECT_EQ(sounding(), 1);
    const TVoice* v = nullptr;
    for (const auto& voice : inst().voicePool())
        if (voice->isActive() && ! voice->isReleasing())
            v = voice.get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->note(), 72);
    EXPECT_LT(v->currentGlideRatio(), 0.52f);   // starts near the previous key's pitch
}

//==============================================================================
// Note-off, sustain, release triggers

TEST_F(NoteHandling, VelocityZeroNoteOnIsANoteOff)
{
    zone(0, 127);
    on(60);
    EXPECT_EQ(sounding(), 1);
    on(60, 0);
    EXPECT_EQ(sounding(), 0);
}

TEST_F(NoteHandling, SustainPedalHoldsOnlyTheNotesLetGoWhileItIsDown)
{
    zone(0, 127);
    on(60);
    on(64);
    cc(64, 64);   // down
    off(60);
    EXPECT_EQ(sounding(), 2);
    cc(64, 100);   // still down
    EXPECT_EQ(sounding(), 2);
    cc(64, 63);   // up: only 60 had its note-off during the pedal
    EXPECT_EQ(sounding(), 1);
    off(64);
    EXPECT_EQ(sounding(), 0);
}

TEST_F(NoteHandling, ReleaseTriggerVelocityFallsOverItsDecay)
{
    setMillisecondSource(&manualClock);
    TZone* normal = zone(0, 127);
    TGroup* release = inst().addGroup("Release");
    release->releaseTrigger = 1;
    release->releaseTriggerDecayMs = 500.0f;
    inst().activateGroup(release);
    TZone* tail = zone(0, 127, {}, 1);

    struct Case
    {
        int velocity;
        double heldMs;
        int expected;
    };
    const Case cases[] = { { 100, 250.0, 50 }, { 100, 500.0, 0 }, { 100, 800.0, 0 }, { 127, 100.0, 101 } };
    for (const auto& c : cases)
    {
        on(60, c.velocity);
        EXPECT_NE(voicePlaying(normal), nullptr);
        EXPECT_EQ(voicePlaying(tail), nullptr);   // nothing on note-on
        // Held on the render clock (the wall clock stands still here).
        renderFor(c.heldMs);
        off(60);
        const TVoice* v = voicePlaying(tail);
        ASSERT_NE(v, nullptr) << c.heldMs;
        // The voice's gain follows the velocity curve of the triggered velocity.
        EXPECT_FLOAT_EQ(v->getVelocityGain(), dbToGain(TLFO::velocityCurveValue(0, c.expected) * 48.0f - 48.0f))
            << c.heldMs;
        inst().releaseAll(false, true);
        harness.render(64);
        harness.render(64);
    }

    // A key never played counts as velocity 127, held for ever.
    release->releaseTriggerDecayMs = 0.0f;
    off(40);
    const TVoice* v = voicePlaying(tail);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->getVelocityGain(), 1.0f);

    // With the pedal down, release triggers stay quiet.
    inst().releaseAll(false, true);
    harness.render(64);
    harness.render(64);
    cc(64, 127);
    off(41);
    EXPECT_EQ(voicePlaying(tail), nullptr);
}

// An offline render, the way a host or `tsp render` drives it: big blocks, MIDI
// at sample offsets, far faster than real time. The release trigger's level
// follows how long the key was held in the music.
TEST_F(NoteHandling, ReleaseTriggerLevelsInAnOfflineRenderFollowTheHoldTime)
{
    RenderHarness offline(4, 4096);
    TInstrument& instrument = offline.instrument;
    holdSamples(instrument, false, false, 44100, 32);
    instrument.setRenderingOffline(true);
    TGroup* release = instrument.addGroup("Release");
    release->releaseTrigger = 1;
    release->releaseTriggerDecayMs = 1000.0f;
    release->output = 1;   // its own output pair, measured alone
    instrument.activateGroup(release);
    const auto everyKey = [](TZone& z) { z.releaseMs = 10.0f; };
    addZone(instrument, looped, everyKey);
    auto tail = std::make_unique<TZone>();
    tail->configure(instrument.settings);
    ASSERT_TRUE(tail->openSound(looped.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
    tail->keyHigh = tail->velocityHigh = 127;
    tail->clampPositions();
    release->addZone(std::move(tail), 44100.0f);

    for (const double heldMs : { 250.0, 600.0 })
    {
        const int offAt = 100 + static_cast<int>(heldMs * 44.1);
        instrument.queueMidiEvent(0x90, 0, 60, 100, 100);
        float peak = 0.0f;
        for (int blockStart = 0; blockStart < offAt + 3 * 4096; blockStart += 4096)
        {
            if (offAt >= blockStart && offAt < blockStart + 4096)
                instrument.queueMidiEvent(0x80, 0, 60, 0, offAt - blockStart);
            offline.render(4096);
            for (int i = 0; i < 4096; ++i)
                peak = std::max(peak, std::fabs(offline.sample(2, i)));
        }
        const int velocity = static_cast<int>((1.0 - heldMs / 1000.0) * 100);
        const float dueDb = TLFO::velocityCurveValue(0, velocity) * 48.0f - 48.0f;
        // The sample peaks at 30000 of 32768.
        EXPECT_NEAR(peak, 30000.0f / 32768.0f * dbToGain(dueDb), 1e-5)
            << heldMs << " ms: " << 20.0 * std::log10(peak / (30000.0f / 32768.0f)) << " dB, " << dueDb << " dB due";
        instrument.releaseAll(false, true);
        offline.render(4096);
    }
}

TEST_F(NoteHandling, OneShotsIgnoreNoteOff)
{
    TZone* shot = zone(0, 127, [](TZone& z) {
        z.playMode = 1;
        z.loopEndFrame = z.endFrame;
    });
    on(60);
    off(60);
    EXPECT_NE(voicePlaying(shot), nullptr);
}

//==============================================================================
// Zone choice

TEST_F(NoteHandling, RoundRobinWalksTheWholeGroup)
{
    group().zoneSelect = 1;
    TZone* a0 = zone(60, 60);
    TZone* a1 = zone(60, 60);
    TZone* b0 = zone(62, 62);
    zone(62, 62);
    on(60);
    EXPECT_NE(voicePlaying(a1), nullptr);   // index 1 in A's cell
    on(62);
    EXPECT_NE(voicePlaying(b0), nullptr);   // then index 0 in B's cell
    on(60);
    EXPECT_NE(voicePlaying(a1), nullptr);
    EXPECT_EQ(group().lastZoneIndex, 1);
    (void)a0;
}

TEST_F(NoteHandling, RandomRobinNeverRepeatsAndStackPlaysEveryLayer)
{
    group().zoneSelect = 2;
    for (int n = 0; n < 3; ++n)
        zone(60, 60);
    int last = -1;
    for (int n = 0; n < 50; ++n)
    {
        on(60);
        EXPECT_NE(group().lastZoneIndex, last);
        last = group().lastZoneIndex;
        inst().releaseAll(false, true);
        harness.render(64);
    }

    group().zoneSelect = 0;
    harness.render(64);
    on(60);
    EXPECT_EQ(sounding(), 3);
    EXPECT_EQ(group().layerCursor, 0);
}

TEST_F(NoteHandling, ExclusiveGroupsChokeEachOther)
{
    TZone* hat = zone(42, 42, [](TZone& z) { z.exclusiveGroup = 5; });
    TZone* open = zone(46, 46, [](TZone& z) { z.exclusiveGroup = 5; });
    TZone* other = zone(50, 50, [](TZone& z) { z.exclusiveGroup = 6; });
    on(46);
    on(50);
    on(42);
    EXPECT_EQ(voicePlaying(open), nullptr);
    EXPECT_NE(voicePlaying(hat), nullptr);
    EXPECT_NE(voicePlaying(other), nullptr);
    on(42);   // cuts its own earlier voice
    int hats = 0;
    for (const auto& v : inst().voicePool())
        hats += v->isActive() && ! v->isReleasing() && v->zone() == hat;
    EXPECT_EQ(hats, 1);
}

TEST_F(NoteHandling, AChokeCutsAsTheChokedGroupSays)
{
    // A release falls by (level + 0.587) * rate a sample: from 1 it ends after
    // ln(1.587 / 0.587) / rate, about one time constant.
    const struct
    {
        const char* what;
        int mode;
        float timeMs;
        int lowest, highest;   // samples until the choked voice ends
    } cases[] = {
        { "fast, as before", 0, 0.0f, 30, 60 },
        { "with the zone's release of 200 ms", 1, 0.0f, 8300, 9300 },
        { "over a time of its own, 50 ms", 2, 50.0f, 2050, 2350 },
        { "a time of 0 is fast", 2, 0.0f, 30, 60 },
    };
    int next = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int key = 30 + 2 * next, id = 1 + next++;
        const int chokedGroup = inst().groupCount();
        TGroup* g = inst().addGroup("Choked");
        inst().addGroup("Choking");
        g->chokeMode = c.mode;
        g->chokeTimeMs = c.timeMs;
        TZone* choked = zone(
            key, key, [&](TZone& z) { z.exclusiveGroup = id, z.releaseMs = 200.0f; }, chokedGroup);
        zone(
            key + 1, key + 1, [&](TZone& z) { z.exclusiveGroup = id; }, chokedGroup + 1);
        on(key);
        const TVoice* v = voicePlaying(choked);
        ASSERT_NE(v, nullptr);
        harness.render(50);
        harness.render(50);
        on(key + 1);
        EXPECT_TRUE(v->isReleasing());
        int samples = 1;
        while (v->isActive() && v->zone() == choked && samples < 20000)
        {
            harness.render(1);
            ++samples;
        }
        EXPECT_GE(samples, c.lowest);
        EXPECT_LE(samples, c.highest);
    }
}

TEST_F(NoteHandling, TheOldestOfThirtyTwoIsStolenAndItsPendingNoteCanBeCancelled)
{
    setMillisecondSource(&manualClock);
    zone(0, 127);
    for (int key = 30; key < 62; ++key)
    {
        manualNow += 1.0;
        on(key);
    }
    EXPECT_EQ(sounding(), 32);
    const TVoice* oldest = inst().voicePool()[0].get();
    EXPECT_EQ(oldest->note(), 30);

    manualNow += 1.0;
    on(90);
    EXPECT_TRUE(oldest->isReleasing());
    EXPECT_TRUE(oldest->isPending());
    EXPECT_TRUE(oldest->matchesPending(90, 1));

    off(90);   // before the fade ends: the new note is cancelled
    EXPECT_FALSE(oldest->isPending());
    for (int block = 0; block < 40; ++block)   // the rest of the zone's own release
        harness.render(64);
    EXPECT_FALSE(oldest->isActive());
    EXPECT_EQ(sounding(), 31);

    // Without the note-off, the stolen voice starts the new note after its fade.
    manualNow += 1.0;
    on(91);   // takes the free voice
    manualNow += 1.0;
    on(92);   // steals the oldest sounding one (key 31)
    harness.render(64);
    bool found = false;
    for (const auto& v : inst().voicePool())
        found |= v->isActive() && v->note() == 92 && ! v->isReleasing();
    EXPECT_TRUE(found);
}

// Voice ages are taken on the render clock: even with the wall clock standing
// still (a render far faster than real time), the voice stolen is the one
// started first in the music, not the first in the pool.
TEST_F(NoteHandling, TheVoiceStolenIsTheOldestOnTheRenderClock)
{
    setMillisecondSource(&manualClock);
    holdSamples(inst(), false, false, 44100, 2);
    zone(0, 127);
    on(60);   // voice 0
    on(62);   // voice 1
    off(60);
    renderFor(100.0);   // voice 0 fades out and is free
    on(64);             // voice 0 again, now the younger
    ASSERT_EQ(inst().voicePool()[0]->note(), 64);
    on(65);   // steals voice 1, which has sounded longest
    EXPECT_TRUE(inst().voicePool()[1]->isPending());
    EXPECT_FALSE(inst().voicePool()[0]->isReleasing());
    EXPECT_EQ(inst().voicePool()[0]->note(), 64);
}

//==============================================================================
// Group switching

TEST_F(NoteHandling, KeySwitchesArePlayedByTheGroupTheySwitchOn)
{
    group().switchMode = 2;
    group().switchNote = 24;
    TGroup* second = inst().addGroup("B");
    second->switchMode = 2;
    second->switchNote = 25;
    TZone* aZone = zone(0, 127);
    TZone* bZone = zone(0, 127, {}, 1);

    on(25);   // switches to B and is played by it
    EXPECT_TRUE(inst().isGroupActive(second));
    EXPECT_FALSE(inst().isGroupActive(&group()));
    EXPECT_NE(voicePlaying(bZone), nullptr);
    EXPECT_EQ(voicePlaying(aZone), nullptr);

    on(24, 0);   // a velocity-0 key switch still switches
    EXPECT_TRUE(inst().isGroupActive(&group()));
    EXPECT_FALSE(inst().isGroupActive(second));
}

TEST_F(NoteHandling, ControllerAndProgramSwitchingActFromTheNextEvent)
{
    group().switchMode = 3;
    group().switchController = 1;
    group().switchLow = 64;
    group().switchHigh = 127;
    TGroup* byProgram = inst().addGroup("P");
    byProgram->switchMode = 4;
    byProgram->switchProgram = 3;
    TGroup* byChannel = inst().addGroup("C");
    byChannel->switchMode = 1;
    byChannel->switchChannel = 9;
    TGroup* disabled = inst().addGroup("D");
    disabled->disabled = 1;
    inst().activateGroup(disabled);

    cc(1, 100);
    EXPECT_FALSE(inst().isGroupActive(&group()));   // the controller's own event saw the old value
    EXPECT_FALSE(inst().isGroupActive(disabled));
    cc(2, 0);
    EXPECT_TRUE(inst().isGroupActive(&group()));

    event(0xC0, 3, 0);
    EXPECT_FALSE(inst().isGroupActive(byProgram));
    cc(2, 0);
    EXPECT_TRUE(inst().isGroupActive(byProgram));

    TZone* drum = zone(0, 127, {}, 2);
    on(38, 100, 9);
    EXPECT_TRUE(inst().isGroupActive(byChannel));
    const TVoice* v = voicePlaying(drum);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->channel(), 10);   // channel-bound voices carry the channel + 1
    off(38, 3);
    EXPECT_NE(voicePlaying(drum), nullptr);   // another channel's note-off does not reach it
    off(38, 9);
    EXPECT_EQ(voicePlaying(drum), nullptr);
}

TEST_F(NoteHandling, FixedVelocityAndVelocityAsTheDepthSource)
{
    TZone* z = zone(0, 127);
    inst().settings.fixedVelocity = 127;
    inst().settings.modSource = 3;
    inst().settings.velocityCurve = 2;
    on(60, 20);
    EXPECT_FLOAT_EQ(voicePlaying(z)->getVelocityGain(), 1.0f);
    EXPECT_FLOAT_EQ(inst().settings.lfoDepth, 20.0f / 127.0f);   // the played velocity sets the depth

    group().keyHigh = 50;   // outside the group's keys nothing sounds, but the depth still follows
    on(70, 127);
    EXPECT_FLOAT_EQ(inst().settings.lfoDepth, 1.0f);
}
}   // namespace
