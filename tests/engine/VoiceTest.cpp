// Voices playing zones held in memory: envelopes, interpolation, pitch, loops,
// glide, pending notes and stealing, and how their output reaches the outputs.
#include "engine/TVoice.h"
#include "engine/TVoiceLanes.h"
#include "instrument/Conversions.h"
#include "instrument/Modes.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
class VoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        holdSamples(instrument(), false, false, 44100);
        sine = writeSineWav(folder.file("sine.wav"), 2000, 2, 44100, 100.0);
        mono = writeSineWav(folder.file("mono.wav"), 2000, 1, 44100, 100.0);
    }

    TInstrument& instrument() { return harness.instrument; }
    TVoice& voice(int n = 0) { return *instrument().voicePool()[static_cast<size_t>(n)]; }

    // Render one frame of a voice on its own.
    bool frame(TVoice& v, float& l, float& r) { return v.renderFrame(l, r); }
    bool frame(TVoice& v)
    {
        float l, r;
        return v.renderFrame(l, r);
    }

    TempFolder folder;
    RenderHarness harness;
    juce::File sine, mono;
};

TEST_F(VoiceTest, AttackOfZeroReachesFullLevelAtOnceAndHolds)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) { zone.rootKey = 60; });
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(voice().start(z, 60, 127, 0));
    frame(voice());
    EXPECT_EQ(voice().envelopeLevel(), 1.0f);
    EXPECT_FALSE(voice().isAttacking());
    for (int n = 0; n < 500; ++n)
        frame(voice());
    EXPECT_EQ(voice().envelopeLevel(), 1.0f);   // sustain 0 dB, no decay
}

TEST_F(VoiceTest, AttackRisesTowardItsTargetAndIsCutAtOne)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) { zone.attackMs = 10.0f; });
    voice().start(z, 0, 127, 0);
    const float coef = z->attackCoef;
    float expected = 0.0f;
    int samples = 0;
    while (voice().isAttacking() && samples < 5000)
    {
        frame(voice());
        expected += (1.5873016f - expected) * coef;
        ++samples;
        if (voice().isAttacking())
        {
            ASSERT_FLOAT_EQ(voice().envelopeLevel(), expected);
        }
    }
    EXPECT_EQ(voice().envelopeLevel(), 1.0f);
    // 10 ms toward 1.5873 crosses 1 after about one time constant (441 samples).
    EXPECT_NEAR(samples, 441, 10);
}

TEST_F(VoiceTest, SustainBelowZeroNeedsAtLeastAMillisecondOfDecay)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) { zone.sustainDb = -6.0f; });
    EXPECT_FLOAT_EQ(z->decayCoef, 1.0f - std::exp(-1.0f / 44.1f));
    voice().start(z, 0, 127, 0);
    for (int n = 0; n < 1000; ++n)
        frame(voice());
    EXPECT_NEAR(voice().envelopeLevel(), std::pow(10.0f, -6.0f / 20.0f), 1e-4);
}

TEST_F(VoiceTest, ReleaseFallsTowardItsTargetAndStopsAtZero)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) {
        zone.releaseMs = 10.0f;
        zone.playMode = 2;
    });
    voice().start(z, 0, 127, 0);
    frame(voice());
    voice().release();
    float expected = 1.0f;
    int samples = 0;
    while (voice().isActive() && samples < 5000)
    {
        frame(voice());
        expected -= (expected + 0.5873016f) * z->releaseCoef;
        ++samples;
        if (voice().isActive())
        {
            ASSERT_FLOAT_EQ(voice().envelopeLevel(), expected);
        }
    }
    EXPECT_FALSE(voice().isActive());
    EXPECT_LE(expected, 0.0f);
    EXPECT_NEAR(samples, 441 * std::log(1.5873016 / 0.5873016), 10);
}

TEST_F(VoiceTest, ZeroReleaseIsAMillisecondExceptForOneShots)
{
    TZone* normal = addZone(instrument(), sine, [](TZone& zone) { zone.releaseMs = 0.0f; });
    EXPECT_FLOAT_EQ(normal->releaseCoef, 1.0f - std::exp(-1.0f / 44.1f));

    TZone* oneShot = addZone(instrument(), sine, [](TZone& zone) {
        zone.releaseMs = 0.0f;
        zone.playMode = 1;
    });
    EXPECT_EQ(oneShot->releaseCoef, 0.0f);
    voice().start(oneShot, 0, 127, 0);
    frame(voice());
    voice().release();
    EXPECT_FALSE(frame(voice()));   // ends on the next sample
}

TEST_F(VoiceTest, AWholePitchPlaysTheStoredFramesUnchanged)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) { zone.rootKey = 60; });
    for (int kind = 0; kind <= Interpolation::sinc; ++kind)
    {
        instrument().settings.interpolation = kind;
        voice().start(z, 60, 127, 0);
        for (int n = 0; n < 50; ++n)
        {
            float l, r, fl, fr;
            z->frameAt(n, fl, fr);
            frame(voice(), l, r);
            ASSERT_EQ(l, fl) << "kind " << kind << " frame " << n;
            ASSERT_EQ(r, fr);
        }
        voice().stop();
    }
}

TEST_F(VoiceTest, LoopsWrapByTheExactOvershootThroughTheRelease)
{
    // A 48 kHz file in a 44.1 kHz engine: the increment is not a whole number.
    const auto fast = writeSineWav(folder.file("fast.wav"), 2000, 2, 48000, 100.0);
    TZone* z = addZone(instrument(), fast, [](TZone& zone) {
        zone.playMode = 2;
        zone.loopStartFrame = 100;
        zone.loopEndFrame = 200;
        zone.releaseMs = 1000.0f;
    });
    ASSERT_NE(z, nullptr);
    voice().start(z, 0, 127, 0);
    const double increment = voice().currentIncrement();
    EXPECT_NEAR(increment, 48000.0 / 44100.0, 1e-6);

    double expected = 0.0;
    int wraps = 0;
    for (int n = 0; n < 3000; ++n)
    {
        if (n == 1000)
            voice().release();
        ASSERT_TRUE(frame(voice()));
        const double over = expected + increment - 200.0;
        expected = over >= 0.0 ? 100.0 + over : expected + increment;
        wraps += over >= 0.0;
        ASSERT_DOUBLE_EQ(voice().playPosition(), expected) << n;
    }
    EXPECT_GT(wraps, 20);
}

TEST_F(VoiceTest, ANonLoopingZoneStopsAtTheEndOfItsDataEvenInTheAttack)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) {
        zone.attackMs = 1000.0f;
        zone.endFrame = 49;
    });
    voice().start(z, 0, 127, 0);
    int frames = 0;
    while (frame(voice()))
        ++frames;
    EXPECT_EQ(frames, 50);   // frames 0 to 49: the end frame is the last one played
    EXPECT_TRUE(voice().isAttacking());
    EXPECT_FALSE(voice().isActive());
}

TEST_F(VoiceTest, PitchFollowsKeyTuneRateAndFixedPitch)
{
    const auto fast = writeSineWav(folder.file("fast.wav"), 2000, 2, 48000, 100.0);
    TZone* z = addZone(instrument(), fast, [](TZone& zone) { zone.rootKey = 60; });
    TZone* fixed = addZone(instrument(), sine, [](TZone& zone) {
        zone.rootKey = 60;
        zone.fixedPitch = 1;
        zone.fineTuneCents = 100.0f;
    });

    struct Case
    {
        TZone* zone;
        int key;
        double increment;
    };
    const Case cases[] = {
        { z, 60, 48000.0 / 44100.0 },
        { z, 72, 2.0 * 48000.0 / 44100.0 },
        { z, 48, 0.5 * 48000.0 / 44100.0 },
        { fixed, 30, std::pow(2.0, 1.0 / 12.0) },
        { fixed, 90, std::pow(2.0, 1.0 / 12.0) },
    };
    for (const auto& c : cases)
    {
        voice().start(c.zone, c.key, 100, 0);
        EXPECT_NEAR(voice().currentIncrement(), c.increment, 1e-5) << c.key;
        voice().stop();
    }

    instrument().groups.front()->tuneSemitones = -12.0f;
    voice().start(z, 60, 100, 0);
    EXPECT_NEAR(voice().currentIncrement(), 0.5 * 48000.0 / 44100.0, 1e-5);
}

TEST_F(VoiceTest, GlideFromHalfToFullPitchOverTheGlideTime)
{
    instrument().settings.voiceMode = 1;
    instrument().settings.glideTime = 100.0f;
    TZone* z = addZone(instrument(), sine, [](TZone& zone) {
        zone.rootKey = 72;
        zone.playMode = 2;
    });
    // The last note is 60: a start on 72 glides up an octave.
    voice().start(z, 72, 100, 0);
    EXPECT_FLOAT_EQ(voice().currentGlideRatio(), 0.5f);
    EXPECT_NEAR(voice().currentIncrement(), 0.5, 1e-6);
    for (int n = 0; n < 4409; ++n)
        frame(voice());
    EXPECT_LT(voice().currentGlideRatio(), 1.0f);
    EXPECT_NEAR(voice().currentGlideRatio(), 1.0f, 1e-3);
    frame(voice());
    frame(voice());
    EXPECT_EQ(voice().currentGlideRatio(), 1.0f);
    EXPECT_NEAR(voice().currentIncrement(), 1.0, 1e-6);

    // Poly mode never glides.
    instrument().settings.voiceMode = 0;
    voice(1).start(z, 72, 100, 0);
    EXPECT_EQ(voice(1).currentGlideRatio(), 1.0f);
}

TEST_F(VoiceTest, OneChannelFilesSoundTheSameOnBothSides)
{
    TZone* z = addZone(instrument(), mono, [](TZone& zone) { zone.rootKey = 60; });
    EXPECT_TRUE(z->isMono());
    voice().start(z, 67, 100, 0);   // a fractional position: the interpolators run
    float l = 0, r = 0;
    bool anySound = false;
    for (int n = 0; n < 300; ++n)
    {
        frame(voice(), l, r);
        ASSERT_EQ(l, r) << n;
        anySound |= l != 0.0f;
    }
    EXPECT_TRUE(anySound);
}

TEST_F(VoiceTest, StealFadesFastThenStartsThePendingNote)
{
    TZone* a = addZone(instrument(), sine, [](TZone& zone) {
        zone.playMode = 2;
        zone.releaseMs = 5000.0f;
    });
    TZone* b = addZone(instrument(), mono, [](TZone& zone) {
        zone.playMode = 2;
        zone.attackMs = 50.0f;
    });
    TVoice& v = voice();
    v.start(a, 60, 100, 0);
    frame(v);

    v.steal();
    EXPECT_TRUE(v.isPending());
    EXPECT_TRUE(v.isReleasing());
    EXPECT_FALSE(v.start(b, 64, 90, 3));   // stored, not started
    EXPECT_TRUE(v.matchesPending(64, 3));
    EXPECT_TRUE(v.matchesPending(64, 0) == false);
    EXPECT_EQ(v.note(), 60);

    // The fade runs at the fast rate, whatever the zone's long release.
    frame(v);
    EXPECT_NEAR(v.envelopeLevel(), 1.0f - 1.5873016f * TVoice::fastReleaseRate, 1e-6);
    int samples = 1;
    while (v.zone() == a && samples < 1000)
    {
        frame(v);
        ++samples;
    }
    EXPECT_LT(samples, 60);
    EXPECT_EQ(v.zone(), b);
    EXPECT_EQ(v.note(), 64);
    EXPECT_EQ(v.channel(), 3);
    EXPECT_TRUE(v.isActive());
    EXPECT_TRUE(v.isAttacking());
    EXPECT_FALSE(v.isPending());
}

TEST_F(VoiceTest, StealingAPendingVoiceStartsTheHeldNoteAtOnce)
{
    TZone* a = addZone(instrument(), sine, [](TZone& zone) { zone.playMode = 2; });
    TZone* b = addZone(instrument(), mono, [](TZone& zone) { zone.playMode = 2; });
    TVoice& v = voice();
    v.start(a, 60, 100, 0);
    v.steal();
    v.start(b, 62, 100, 0);
    v.steal();   // already pending: stop, which starts the held note
    EXPECT_EQ(v.zone(), b);
    EXPECT_EQ(v.note(), 62);
    EXPECT_FALSE(v.isPending());

    // A start on the active voice is a legato retune: same zone, new note.
    v.start(a, 65, 100, 0);
    EXPECT_EQ(v.zone(), b);
    EXPECT_EQ(v.note(), 65);
    v.clearPending();
    v.stop();
    EXPECT_FALSE(v.isActive());
    EXPECT_FALSE(v.start(nullptr, 60, 100, 0));
}

TEST_F(VoiceTest, VelocityCurveSetsTheGainUnlessIgnored)
{
    TZone* z = addZone(instrument(), sine);
    TZone* loud = addZone(instrument(), sine, [](TZone& zone) { zone.ignoreVelocity = 1; });
    instrument().settings.velocityCurve = 2;   // strong: v / 127
    voice().start(z, 60, 127, 0);
    EXPECT_FLOAT_EQ(voice().getVelocityGain(), 1.0f);
    voice().stop();
    voice().start(z, 60, 0, 0);
    EXPECT_FLOAT_EQ(voice().getVelocityGain(), dbToGain(-48.0f));
    voice().stop();
    voice().start(loud, 60, 0, 0);
    EXPECT_EQ(voice().getVelocityGain(), 1.0f);
}

TEST_F(VoiceTest, EnvelopeWaitsForItsDelayAndHoldsFullLevelBeforeItsDecay)
{
    // 10 ms of delay and 5 ms of hold at 44100 Hz: 441 samples at nothing, the
    // attack's first sample at full level, 220.5 -> 221 samples held, then the decay.
    TZone* z = addZone(instrument(), sine, [](TZone& zone) {
        zone.rootKey = 60;
        zone.delayMs = 10.0f;
        zone.holdMs = 5.0f;
        zone.sustainDb = -12.0f;
        zone.decayMs = 20.0f;
    });
    ASSERT_TRUE(voice().start(z, 60, 127, 0));
    std::vector<float> levels;
    for (int n = 0; n < 1200; ++n)
    {
        frame(voice());
        levels.push_back(voice().envelopeLevel());
    }
    EXPECT_EQ(z->delaySamples, 441);
    EXPECT_EQ(z->holdSamples, 221);
    for (int n = 0; n < 441; ++n)
        ASSERT_EQ(levels[static_cast<size_t>(n)], 0.0f) << n;
    for (int n = 441; n <= 441 + 221; ++n)
        ASSERT_EQ(levels[static_cast<size_t>(n)], 1.0f) << n;
    EXPECT_LT(levels[441 + 222], 1.0f);
    EXPECT_GT(levels[441 + 222], 0.99f);

    // A zone without them (both 0) starts at once, as before.
    TZone* plain = addZone(instrument(), sine, [](TZone& zone) {
        zone.rootKey = 60;
        zone.sustainDb = -12.0f;
        zone.decayMs = 20.0f;
    });
    voice().stop();
    voice().start(plain, 60, 127, 0);
    frame(voice());
    EXPECT_EQ(voice().envelopeLevel(), 1.0f);
    frame(voice());
    EXPECT_LT(voice().envelopeLevel(), 1.0f);
}

TEST_F(VoiceTest, VelocityAndKeyFadesScaleTheNote)
{
    const struct
    {
        const char* what;
        std::function<void(TZone&)> edit;
        int key, velocity;
        float gain;   // relative to the same note on a zone without fades
    } cases[] = {
        { "no fades", [](TZone&) {}, 60, 60, 1.0f },
        { "below a velocity fade-in", [](TZone& z) { z.velocityFadeInLow = 40, z.velocityFadeInHigh = 80; }, 60, 40,
          0.0f },
        { "half-way through it, equal power", [](TZone& z) { z.velocityFadeInLow = 40, z.velocityFadeInHigh = 80; }, 60,
          60, std::sqrt(0.5f) },
        { "half-way, linear gain",
          [](TZone& z) { z.velocityFadeInLow = 40, z.velocityFadeInHigh = 80, z.velocityFadeCurve = 1; }, 60, 60,
          0.5f },
        { "above it", [](TZone& z) { z.velocityFadeInLow = 40, z.velocityFadeInHigh = 80; }, 60, 100, 1.0f },
        { "a quarter into a velocity fade-out",
          [](TZone& z) { z.velocityFadeOutLow = 40, z.velocityFadeOutHigh = 80, z.velocityFadeCurve = 1; }, 60, 50,
          0.75f },
        { "at its end", [](TZone& z) { z.velocityFadeOutLow = 40, z.velocityFadeOutHigh = 80; }, 60, 80, 0.0f },
        { "a key fade-in and fade-out together",
          [](TZone& z) {
              z.keyFadeInLow = 48, z.keyFadeInHigh = 58, z.keyFadeOutLow = 62, z.keyFadeOutHigh = 72;
              z.keyFadeCurve = 1;
          },
          53, 60, 0.5f },
        { "a fade with ignored velocity still fades",
          [](TZone& z) { z.ignoreVelocity = 1, z.velocityFadeInLow = 40, z.velocityFadeInHigh = 80; }, 60, 60,
          std::sqrt(0.5f) },
    };
    TZone* plain = addZone(instrument(), sine);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TZone* z = addZone(instrument(), sine, c.edit);
        voice().start(plain, c.key, c.velocity, 0);
        const float full = z->ignoreVelocity != 0 ? 1.0f : voice().getVelocityGain();
        voice().stop();
        voice().start(z, c.key, c.velocity, 0);
        EXPECT_NEAR(voice().getVelocityGain(), full * c.gain, 1e-6f);
        voice().stop();
    }
}

TEST_F(VoiceTest, VoicesSoundOnTheirGroupsOutputPairAndAreClamped)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) {
        zone.playMode = 2;
        zone.gainDb = 12.0f;
    });
    instrument().groups.front()->output = 1;
    voice().start(z, 60, 127, 0);
    harness.render(400);
    float peak[4] = {};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 400; ++i)
            peak[c] = std::max(peak[c], std::fabs(harness.sample(c, i)));
    EXPECT_EQ(peak[0], 0.0f);
    EXPECT_EQ(peak[2], 1.0f);   // +12 dB of a 0.92 sine, clamped
    EXPECT_GT(peak[3], 0.5f);

    // With two channels only, the group falls back to pair 0.
    RenderHarness narrow(2, 64);
    holdSamples(narrow.instrument, false, false, 44100);
    TZone* nz = addZone(narrow.instrument, sine, [](TZone& zone) { zone.playMode = 2; });
    narrow.instrument.groups.front()->output = 5;
    narrow.instrument.voicePool()[0]->start(nz, 60, 127, 0);
    narrow.render(64);
    EXPECT_NE(narrow.sample(0, 30), 0.0f);
}

TEST_F(VoiceTest, TuningsThatAreNotNumbersPlayUntunedAndRunawayOnesNever)
{
    // Found by fuzzing: such tunings used to reach integer conversions of the
    // play position. A tuning that is not a finite number counts as none; one
    // far beyond any pitch does not play.
    TZone* z = addZone(instrument(), sine, [](TZone& zone) {
        zone.playMode = 2;
        zone.rootKey = 60;
    });
    for (const float tune : { std::nanf(""), INFINITY, -INFINITY })
    {
        instrument().groups.front()->tuneSemitones = tune;
        EXPECT_TRUE(voice().start(z, 60, 100, 0)) << tune;
        EXPECT_NEAR(voice().currentIncrement(), 1.0, 1e-6) << tune;
        voice().stop();
    }
    for (const float tune : { 1.0e30f, -1.0e30f })
    {
        instrument().groups.front()->tuneSemitones = tune;
        EXPECT_FALSE(voice().start(z, 60, 100, 0)) << tune;
        EXPECT_FALSE(voice().isActive());
    }
    instrument().groups.front()->tuneSemitones = 0.0f;
    ASSERT_TRUE(voice().start(z, 60, 100, 0));
    instrument().settings.lfoDepth = std::nanf("");   // recomputes the pitch every sample
    harness.render(64);
    EXPECT_TRUE(voice().isActive());
    EXPECT_NEAR(voice().currentIncrement(), 1.0, 1e-6);
}

TEST_F(VoiceTest, AGroupAtMinusThirtyDecibelsIsSilent)
{
    TZone* z = addZone(instrument(), sine, [](TZone& zone) { zone.playMode = 2; });
    instrument().groups.front()->gainDb = -30.0f;
    instrument().updateGroup(instrument().groups.front().get());
    instrument().applyPendingUpdates();
    voice().start(z, 60, 127, 0);
    harness.render(200);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(harness.sample(0, i), 0.0f);
}
}   // namespace

namespace
{
struct SpanCase
{
    const char* name;
    int channels;
    int playMode;
    int key;   // root 60
    float sustainDb;
    float attackMs;
    int releaseAt = -1;   // the first span from this frame on starts released
    int releaseHow = 0;   // 0 the zone's release, 1 a fast release, 2 a choke's rate
    float holdMs = 0.0f;
};
}   // namespace

// Long spans run without tests between wraps, ends, the data's edges and a
// stream's chunk switches, with the level held, decaying (kept once it stops
// moving), attacking or releasing. They must play exactly what the full
// frame-by-frame path plays (which a bend that moves, to the same value, forces
// on every frame), for every format and interpolator: a run that went one
// frame too far would read past a wrap or an edge, a level held too early
// would drift, and an attack or a release run one frame too long would miss
// the full level or the voice's end.
TEST_F(VoiceTest, SteadyRunsPlayExactlyWhatTheFullPathPlays)
{
    const SpanCase cases[] = {
        { "unity, short loop", 2, 2, 60, 0.0f, 0.0f },
        { "octave down, short loop, decay", 1, 2, 48, -6.0f, 2.0f },
        { "octave up, to the end", 2, 0, 72, 0.0f, 0.0f },
        { "a semitone up, to the end, decay", 1, 0, 61, -12.0f, 0.0f },
        { "a fifth down, short loop", 2, 2, 53, -3.0f, 1.0f },
        { "five octaves down, loop", 1, 2, 0, 0.0f, 0.0f },
        { "a fourth up, loop, released", 1, 2, 65, 0.0f, 0.0f, 1500 },
        { "unity, loop, slow attack and hold, released", 2, 2, 60, -6.0f, 30.0f, 3000, 0, 2.0f },
        { "a tone down, to the end, fast release", 1, 0, 58, 0.0f, 3.0f, 1000, 1 },
        { "octave down, loop, choked", 2, 2, 48, -3.0f, 0.0f, 2000, 2 },
        // Whole steps held below full level: each frame read as stored, scaled
        // by the level and then the gain, as the full path scales it.
        { "unity, loop, held below full", 1, 2, 60, -7.0f, 0.0f },
        { "octave up, to the end, held below full", 2, 0, 72, -5.0f, 0.0f },
    };
    constexpr int frames = 6000;
    const std::vector<float> bend(frames, 1.0f), lfo(frames, 0.0f);
    const std::vector<uint8_t> still(frames, 0), moving(frames, 1);
    int lanedSpans = 0;
    const auto render = [&](TZone* z, const SpanCase& c, const uint8_t* bendMoving, std::vector<float>& left,
                            std::vector<float>& right, bool lanes = false) {
        TMasterSpan master;
        master.bend = bend.data();
        master.bendMoving = bendMoving;
        master.lfo = lfo.data();
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        voice().start(z, c.key, 100, 0);
        int made = 0;
        bool released = false;
        // Spans of uneven lengths, so runs begin and end everywhere.
        for (int span = 1; made < frames && voice().isActive(); span = span * 3 % 1021)
        {
            const int to = std::min(frames, made + span);
            if (c.releaseAt >= 0 && made >= c.releaseAt && ! released)
            {
                released = true;
                if (c.releaseHow == 1)
                    voice().fastRelease();
                else if (c.releaseHow == 2)
                    voice().releaseWith(0.003f);
                else
                    voice().release();
            }
            // Each span is a block of its own: an offline block may wait for the disk.
            instrument().startOfflineBlockWait();
            // In lanes, where the voice says the whole span is one steady run:
            // in the last lane of a batch of one to four, beside copies of itself.
            // Spans longer than the lanes take are cut, not moved: the release
            // falls where it does without them.
            TLaneVoice lane;
            const int length = std::min(to - made, TVoiceLanes::maxFrames);
            if (const int kind = lanes ? voice().laneSpan(length, lane) : -1; kind >= 0)
            {
                const int count = 1 + span % TVoiceLanes::width;
                std::array<TLaneVoice, TVoiceLanes::width> batch;
                batch.fill(lane);
                std::vector<float> rows(static_cast<size_t>(TVoiceLanes::width * length));
                float* out[TVoiceLanes::width];
                for (int k = 0; k < TVoiceLanes::width; ++k)
                    out[k] = rows.data() + k * length;
                TVoiceLanes::render(kind, batch.data(), count, length, out);
                voice().endLaneSpan(batch[static_cast<size_t>(count - 1)]);
                for (int n = 0; n < length; ++n)
                {
                    left[static_cast<size_t>(made + n)] = out[count - 1][n] * lane.gainLeft;
                    right[static_cast<size_t>(made + n)] = out[count - 1][n] * lane.gainRight;
                }
                made += length;
                ++lanedSpans;
                if (made < to)
                    made += voice().renderSpan(master, made, to, left.data(), right.data());
                continue;
            }
            made += voice().renderSpan(master, made, to, left.data(), right.data());
            if (made < to)
                break;
        }
        voice().stop();
        return made;
    };

    for (const auto& [stream, int16] : { std::pair { false, true }, { false, false }, { true, true }, { true, false } })
    {
        // Streamed through short buffers, so runs meet many chunk switches; the
        // offline render waits for every fill.
        holdSamples(instrument(), stream, int16, stream ? 256 : 44100);
        instrument().setRenderingOffline(stream);
        for (const auto& c : cases)
        {
            TZone* z = addZone(instrument(), c.channels == 2 ? sine : mono, [&](TZone& zone) {
                zone.rootKey = 60;
                zone.playMode = c.playMode;
                zone.loopStartFrame = 100;
                zone.loopEndFrame = 137;
                zone.sustainDb = c.sustainDb;
                zone.decayMs = 2.0f;   // settles within the render
                zone.attackMs = c.attackMs;
                zone.holdMs = c.holdMs;
                zone.releaseMs = 20.0f;   // ends within the render
            });
            ASSERT_NE(z, nullptr);
            for (int kind = 0; kind <= Interpolation::sinc; ++kind)
            {
                instrument().settings.interpolation = kind;
                std::vector<float> fullLeft, fullRight;
                const int full = render(z, c, moving.data(), fullLeft, fullRight);
                for (const bool lanes : { false, true })
                {
                    std::vector<float> left, right;
                    const int made = render(z, c, still.data(), left, right, lanes);
                    ASSERT_EQ(made, full) << c.name << ", kind " << kind << ", lanes " << lanes;
                    for (int i = 0; i < made; ++i)
                    {
                        ASSERT_EQ(left[static_cast<size_t>(i)], fullLeft[static_cast<size_t>(i)])
                            << c.name << ", streamed " << stream << ", 16-bit " << int16 << ", kind " << kind
                            << ", lanes " << lanes << ", frame " << i;
                        ASSERT_EQ(right[static_cast<size_t>(i)], fullRight[static_cast<size_t>(i)])
                            << c.name << ", streamed " << stream << ", 16-bit " << int16 << ", kind " << kind
                            << ", lanes " << lanes << ", frame " << i;
                    }
                }
            }
        }
    }
    // The lanes' path was taken, where runs fit between wraps and ends.
    EXPECT_GT(lanedSpans, 50);
}
