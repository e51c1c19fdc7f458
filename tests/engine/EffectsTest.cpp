// The effects chain: its built-in data, and properties of each stage.
#include "engine/TEffectRack.h"
#include "instrument/TInstrumentSettings.h"
#include "resources/effects/EffectData.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <thread>

namespace
{
TInstrumentSettings quietSettings()
{
    TInstrumentSettings s;
    s.setConstructionDefaults();
    s.distortionEnabled = s.convolutionEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 0;
    return s;
}

double magnitudeDb(const float* h, int n, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(h[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * i / rate);
    return 20.0 * std::log10(std::abs(sum));
}
}   // namespace

TEST(EffectData, TheClipCurvePassesThroughItsPointsOddAndSaturating)
{
    const std::pair<double, float> points[] = { { 0.1, 0.04510f }, { 0.5, 0.09617f }, { 1.0, 0.11652f },
                                                { 2.0, 0.13593f }, { 4.0, 0.15475f }, { 4.5, 0.15791f },
                                                { 5.0, 0.16073f } };
    EXPECT_EQ(clipCurveTable[5000], 0.0f);
    for (const auto& [y, c] : points)
    {
        const int k = static_cast<int>(std::lround(y * 1000.0));
        EXPECT_FLOAT_EQ(clipCurveTable[5000 + k], c) << y;
        EXPECT_FLOAT_EQ(clipCurveTable[5000 - k], -c) << y;
        EXPECT_FLOAT_EQ(TAmpUnit::clip(static_cast<float>(y)), c) << y;
    }
    for (int i = 0; i < clipCurvePoints - 1; ++i)
        ASSERT_LT(clipCurveTable[i], clipCurveTable[i + 1]) << i;
    for (int i = 0; i < clipCurvePoints; ++i)
        ASSERT_EQ(clipCurveTable[i], -clipCurveTable[clipCurvePoints - 1 - i]) << i;
    // Between points the interpolated curve lies between its neighbours.
    const float between = TAmpUnit::clip(0.1005f);
    EXPECT_GT(between, clipCurveTable[5100]);
    EXPECT_LT(between, clipCurveTable[5101]);
}

TEST(EffectData, TheCabinetResponseMeetsItsFigures)
{
    const float* h = cabinetImpulseResponse;
    int peak = 0;
    for (int i = 1; i < cabinetImpulseLength; ++i)
        if (std::fabs(h[i]) > std::fabs(h[peak]))
            peak = i;
    EXPECT_EQ(peak, 16);
    EXPECT_FLOAT_EQ(h[16], 0.98767f);
    EXPECT_EQ(fftconvolver::trimmedLength(h, cabinetImpulseLength), 4274u);

    double total = 0.0;
    for (int i = 0; i < cabinetImpulseLength; ++i)
        total += static_cast<double>(h[i]) * h[i];
    const auto fraction = [&](int n) {
        double e = 0.0;
        for (int i = 0; i < n; ++i)
            e += static_cast<double>(h[i]) * h[i];
        return e / total;
    };
    EXPECT_GE(fraction(48), 0.50);
    EXPECT_LT(fraction(48), 0.52);
    EXPECT_GE(fraction(448), 0.99);
    EXPECT_LT(fraction(448), 0.995);

    // Strongest between 100 Hz and 4 kHz, falling away above 6 kHz.
    const int n = 4274;
    double band = -1e9, above = -1e9;
    for (double f = 100.0; f <= 4000.0; f *= 1.1)
        band = std::max(band, magnitudeDb(h, n, f, 44100.0));
    for (double f = 6000.0; f <= 20000.0; f *= 1.1)
        above = std::max(above, magnitudeDb(h, n, f, 44100.0));
    const double below = magnitudeDb(h, n, 30.0, 44100.0);
    EXPECT_GT(band, above + 10.0);
    EXPECT_GT(band, below + 10.0);
    double previous = magnitudeDb(h, n, 6000.0, 44100.0);
    for (double f : { 8000.0, 10000.0, 14000.0, 18000.0 })
    {
        const double m = magnitudeDb(h, n, f, 44100.0);
        EXPECT_LT(m, previous) << f;
        previous = m;
    }
}

TEST(EffectData, RegeneratingGivesTheSameFiles)
{
    // The script is the source of the data; the checked-in files are its output.
    const auto folder = juce::File(TSP_SOURCE_DIR).getChildFile("resources/effects");
    const juce::TemporaryFile copy(".py");
    ASSERT_TRUE(folder.getChildFile("make_effect_data.py").copyFileTo(copy.getFile()));
    juce::ChildProcess python;
    ASSERT_TRUE(python.start(juce::StringArray { "python3", copy.getFile().getFullPathName() }));
    ASSERT_TRUE(python.waitForProcessToFinish(120000));
    ASSERT_EQ(python.getExitCode(), 0u) << python.readAllProcessOutput();
    for (const char* name : { "ClipCurve.cpp", "CabinetImpulse.cpp" })
    {
        const auto made = copy.getFile().getParentDirectory().getChildFile(name);
        EXPECT_EQ(made.loadFileAsString(), folder.getChildFile(name).loadFileAsString()) << name;
        made.deleteFile();
    }
}

TEST(Smoother, ReachesItsTargetInExactlyItsSteps)
{
    TSmoother s;
    s.setTarget(1.0f);
    for (int i = 1; i < 441; ++i)
        ASSERT_LT(s.next(), 1.0f) << i;
    EXPECT_EQ(s.next(), 1.0f);
    EXPECT_EQ(s.next(), 1.0f);
    s.setTarget(0.25f);
    EXPECT_NEAR(s.next(), 1.0f - 0.75f / 441.0f, 1e-6f);
    s.rampSteps = 0;
    s.setTarget(0.5f);
    EXPECT_EQ(s.next(), 0.5f);
}

TEST(EffectRack, WithEveryStageOffPairZeroPassesUnchanged)
{
    TEffectRack rack;
    rack.setSampleRate(48000.0f);
    rack.applySettings(quietSettings());
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int i = 0; i < 10000; ++i)
    {
        const float l = d(rng), r = d(rng);
        float a = l, b = r;
        rack.process(a, b);
        ASSERT_EQ(a, l);
        ASSERT_EQ(b, r);
    }
}

TEST(EffectRack, DistortionWithMixZeroPassesTheInputOnceTheRampIsDone)
{
    TEffectRack rack;
    rack.setSampleRate(44100.0f);
    auto s = quietSettings();
    s.distortionEnabled = 1;
    s.distortionDrive = 0.8f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.0f;
    rack.applySettings(s);
    for (int i = 0; i < 441; ++i)
    {
        float l = 0.5f, r = -0.5f;
        rack.process(l, r);
    }
    for (int i = 0; i < 1000; ++i)
    {
        const float x = 0.8f * std::sin(0.01f * static_cast<float>(i));
        float l = x, r = -x;
        rack.process(l, r);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, -x);
    }

    // With the mix at 1 the output is the clipped, filtered signal: bounded by
    // the curve's end times the output gain.
    s.distortionMix = 1.0f;
    rack.applySettings(s);
    float peak = 0.0f;
    for (int i = 0; i < 5000; ++i)
    {
        float l = 0.9f * std::sin(0.05f * static_cast<float>(i)), r = l;
        rack.process(l, r);
        if (i >= 441)   // once the mix has ramped to 1
            peak = std::max(peak, std::fabs(l));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 0.16073f * TAmpUnit::outputGain * 0.38f * 1.05f);
}

TEST(EffectRack, TheDriveFilterModelsTheGainStage)
{
    double gainAt1k[2] = {};
    for (const auto& [drive, resistance] : { std::pair { 1.0, 4.7e3 }, std::pair { 0.0, 1.0047e6 } })
    {
        const auto f = TAmpUnit::designDriveFilter(drive, 44100.0);
        EXPECT_NEAR(f.inputResistance, resistance, 1e-6) << drive;
        // The digital filter's gain at 1 kHz (on the 8x rate) against the analog stage's.
        const double rate = 8 * 44100.0, w = 2 * std::numbers::pi * 1000.0;
        const auto z1 = std::polar(1.0, -w / rate);
        const double b0 = f.b0, b1 = f.b1, b2 = f.b2, a0 = f.a0, a1 = f.a1, a2 = f.a2;
        const auto digital = std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1));
        const double t1 = 0.047e-6 * resistance, tf = 1e-5;
        const std::complex<double> s(0.0, w);
        const auto analog = std::abs((1.0 + s * (t1 + tf + 0.047e-6 * 1e6) + s * s * t1 * tf) /
                                     (1.0 + s * (t1 + tf) + s * s * t1 * tf));
        EXPECT_NEAR(digital / analog, 1.0, 0.01) << drive;
        gainAt1k[drive > 0.5 ? 1 : 0] = digital;
    }
    // Full drive is the highest gain (towards 1 + Rf / R1 = 214); no drive about 2.
    EXPECT_GT(gainAt1k[1], 50.0);
    EXPECT_LT(gainAt1k[0], 3.0);
}

TEST(EffectRack, DelayLengthsFollowTheTempoDivisionsAndIgnoreTooLongTimes)
{
    TEffectRack rack;
    rack.setSampleRate(44100.0f);
    rack.setTempo(120.0f, 4);
    auto s = quietSettings();
    s.delayEnabled = 1;
    s.delayTime = 1.0f;
    s.delaySyncLeft = 3;    // 1/4
    s.delaySyncRight = 8;   // 1/2 triplet
    rack.applySettings(s);
    EXPECT_FLOAT_EQ(rack.delayStage().timeLeft(), 0.5f);
    EXPECT_EQ(rack.delayStage().lengthLeft(), 22050);
    EXPECT_NEAR(rack.delayStage().timeRight(), 2.0f / 3.0f, 1e-6f);
    EXPECT_EQ(rack.delayStage().lengthRight(), 29400);

    s.delaySyncLeft = 0;
    s.delayTime = 9.0f;   // above 8 s: the left time stays
    rack.applySettings(s);
    EXPECT_FLOAT_EQ(rack.delayStage().timeLeft(), 0.5f);

    rack.setTempo(0.0f, 4);   // no tempo: synced times fall back to the delay time
    s.delayTime = 0.25f;
    rack.applySettings(s);
    EXPECT_FLOAT_EQ(rack.delayStage().timeRight(), 0.25f);
    EXPECT_EQ(rack.delayStage().lengthRight(), 11025);

    // Every division at 120 bpm in 4/4.
    const int divisions[] = { 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
    for (int sync = 1; sync <= 13; ++sync)
        EXPECT_FLOAT_EQ(TStereoDelay::timeFor(sync, 1.0f, 120.0f, 4), 2.0f / static_cast<float>(divisions[sync - 1]))
            << sync;
}

TEST(EffectRack, ALengthOfZeroIsAOneSampleDelay)
{
    TEffectRack rack;
    rack.setSampleRate(44100.0f);
    auto s = quietSettings();
    s.delayEnabled = 1;
    s.delayTime = 0.0f;
    s.delayMix = 1.0f;
    rack.applySettings(s);
    for (int i = 0; i < 441; ++i)   // the mix ramp
    {
        float l = 0, r = 0;
        rack.process(l, r);
    }
    // The echo path is band-limited; compare with the same filters on a sample delay.
    TBiquad lp, hp;
    lp.c = designBiquad(TBiquadType::lowPass, 12000.0, 44100.0, 1.0 / std::sqrt(2.0));
    hp.c = designBiquad(TBiquadType::highPass, 150.0, 44100.0, 1.0 / std::sqrt(2.0));
    for (int i = 0; i < 441; ++i)
    {
        hp.process(lp.process(0.0f));
    }
    float previous = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        const float x = i == 10 ? 1.0f : 0.0f;
        float l = x, r = 0.0f;
        rack.process(l, r);
        ASSERT_NEAR(l, hp.process(lp.process(previous)), 1e-6f) << i;
        previous = x;
    }
}

#if defined(__linux__)
namespace
{
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}
}   // namespace

TEST(StereoDelay, HoldsInMemoryWhatItsTimesReachAndClearsWhatItWroteOnARateChange)
{
    const long before = residentBytes();
    auto delay = std::make_unique<TStereoDelay>();
    auto s = quietSettings();
    s.delayTime = 0.1f;
    s.delayFeedback = 0.5f;
    s.delayMix = 1.0f;
    delay->setSampleRate(48000.0f);
    delay->applySettings(s, 48000.0f, 120.0f, 4);
    for (int i = 0; i < 48000; ++i)
    {
        float l = 0.5f, r = -0.5f;
        delay->process(l, r);
    }
    // Two lines of 0.1 s at 48 kHz are 38 KB; the whole lines, 8 s at 192 kHz,
    // would be 12 MB. (ThreadSanitizer writes its shadow of every block it hands
    // out, touched or not, so there the resident size says nothing of ours.)
#if ! defined(__SANITIZE_THREAD__)
    EXPECT_LT(residentBytes() - before, 2L * 1024 * 1024);
#else
    static_cast<void>(before);
#endif

    // After a rate change nothing of the old echoes comes back.
    delay->setSampleRate(44100.0f);
    delay->applySettings(s, 44100.0f, 120.0f, 4);
    float loudest = 0.0f;
    for (int i = 0; i < 44100; ++i)
    {
        float l = 0.0f, r = 0.0f;
        delay->process(l, r);
        if (i > 2000)
            loudest = std::max({ loudest, std::fabs(l), std::fabs(r) });
    }
    EXPECT_LT(loudest, 1e-6f);
}
#endif

TEST(EffectRack, ChorusSitsAtAFixedDoublingAtDepthZeroAndItsLfosResetWithTheRate)
{
    TEffectRack rack;
    rack.setSampleRate(44100.0f);
    EXPECT_NEAR(rack.chorusStage().lfoLeft().frequency, 0.7f, 1e-6f);
    EXPECT_NEAR(rack.chorusStage().lfoRight().frequency, 0.9f, 1e-6f);
    EXPECT_NEAR(rack.chorusStage().lfoLeft().phaseStep, 2.0f * std::numbers::pi_v<float> * 0.7f / 44100.0f, 1e-9f);

    auto s = quietSettings();
    s.chorusEnabled = 1;
    s.chorusMod = 0.0f;
    s.chorusFrequency = 2.0f;
    rack.applySettings(s);
    EXPECT_NEAR(rack.chorusStage().lfoRight().frequency, 2.4f, 1e-6f);
    for (int i = 0; i < 441 + 100; ++i)
    {
        float l = 0.1f, r = 0.1f;
        rack.process(l, r);
    }
    EXPECT_NEAR(rack.chorusStage().currentDelayLeft(), 100.002f, 1e-4f);
    EXPECT_NEAR(rack.chorusStage().currentDelayRight(), 110.0015f, 1e-4f);

    rack.setSampleRate(48000.0f);
    EXPECT_NEAR(rack.chorusStage().lfoLeft().frequency, 0.7f, 1e-6f);
    EXPECT_NEAR(rack.chorusStage().lfoRight().frequency, 0.9f, 1e-6f);
    EXPECT_EQ(rack.chorusStage().lfoLeft().lfoSampleRate, 48000.0f);
}

TEST(EffectRack, TheCabinetStageIsTheScaledConvolutionWithTheResponse)
{
    TEffectRack rack;
    rack.setSampleRate(44100.0f);
    auto s = quietSettings();
    s.convolutionEnabled = 1;
    rack.applySettings(s);
    for (int i = 0; i < 4400; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
        rack.process(l, r);
        const float expected = i < 4274 ? cabinetImpulseResponse[i] * 0.02f * 2.7f : 0.0f;
        ASSERT_NEAR(l, expected, 1e-6f) << i;
        ASSERT_EQ(r, 0.0f);
    }
}

#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

namespace
{
// A note rendered through an instrument whose only group plays on `pair`, with
// every effect on or off; returns the 32 channels.
std::vector<std::vector<float>> renderNote(const juce::File& wav, int pair, bool effects)
{
    RenderHarness h(32, 4096);
    h.instrument.newInstrument();
    holdSamples(h.instrument, false, false, 44100);
    addZone(h.instrument, wav, [](TZone& z) { z.rootKey = 60; });
    h.instrument.groupAt(0)->output = pair;
    auto& s = h.instrument.settings;
    s.distortionEnabled = s.convolutionEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = effects ? 1 : 0;
    s.distortionMix = s.delayMix = s.chorusMix = s.reverbMix = 0.5f;
    h.instrument.updateGroup(h.instrument.groupAt(0));
    h.instrument.updateSettings();
    h.instrument.queueMidiEvent(0x90, 0, 60, 100, 0);
    h.render(4096);
    std::vector<std::vector<float>> out(32);
    for (int c = 0; c < 32; ++c)
        for (int i = 0; i < 4096; ++i)
            out[static_cast<size_t>(c)].push_back(h.sample(c, i));
    return out;
}
}   // namespace

TEST(EffectRack, OnlyOutputPairZeroPassesTheEffects)
{
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("sine.wav"), 8000, 2, 44100, 100.0);
    for (const int pair : { 1, 3, 15 })
    {
        const auto dry = renderNote(wav, pair, false);
        const auto wet = renderNote(wav, pair, true);
        EXPECT_EQ(dry, wet) << "pair " << pair;
        EXPECT_GT(
            *std::max_element(dry[static_cast<size_t>(2 * pair)].begin(), dry[static_cast<size_t>(2 * pair)].end()),
            0.1f);
    }
    EXPECT_NE(renderNote(wav, 0, false), renderNote(wav, 0, true));
}

TEST(EffectRack, TheDistortionPairMatchesTwoUnitsRunAlone)
{
    TAmpUnit a, b, c, d;
    for (TAmpUnit* u : { &a, &b, &c, &d })
    {
        u->setSampleRate(48000.0f);
        u->updateDrive(0.8f, 48000.0f);
        u->setInputGain(0.6f);
        u->setMix(0.7f);
    }
    for (int i = 0; i < 3000; ++i)
    {
        float l = 0.9f * std::sin(0.02f * static_cast<float>(i)), r = 0.5f * std::cos(0.013f * static_cast<float>(i));
        const float aloneL = a.processDistortion(l), aloneR = b.processDistortion(r);
        TAmpUnit::processDistortionPair(c, d, l, r);
        ASSERT_EQ(l, aloneL) << i;
        ASSERT_EQ(r, aloneR) << i;
    }
}

// Settings from a damaged instrument file: every stage stays finite in time
// (no endless loop), well-defined (the sanitizer build checks the casts) and in
// its output, which stays within reach of its input.
TEST(EffectRack, HostileSettingsNeitherHangNorMisbehave)
{
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              7.0f,
                              -3.0f };
    for (const float v : hostile)
    {
        SCOPED_TRACE(v);
        TEffectRack rack;
        rack.setSampleRate(44100.0f);
        auto s = quietSettings();
        s.distortionEnabled = s.convolutionEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
        s.distortionDrive = s.distortionGain = s.distortionMix = v;
        s.delayTime = s.delayFeedback = s.delayMix = v;
        s.delaySyncLeft = static_cast<int32_t>(v > 0 ? 1000 : -1000);
        s.chorusFrequency = s.chorusMod = s.chorusMix = v;
        s.reverbSize = s.reverbDamping = s.reverbWidth = s.reverbMix = v;
        rack.setTempo(v, 4);
        rack.applySettings(s);
        for (int i = 0; i < 2000; ++i)
        {
            float l = 0.5f, r = -0.5f;
            rack.process(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "sample " << i;
            ASSERT_LT(std::max(std::fabs(l), std::fabs(r)), 1000.0f) << "sample " << i;
        }
    }
}

// The reverb for a new rate is built on the preparing thread while the audio
// thread swaps it in: however the two interleave, every reverb made is freed,
// and a prepared reverb for a rate that is not in use waits, not lost.
TEST(EffectRack, ReverbHandOverLosesNoReverbWhateverTheInterleaving)
{
    const int before = TEffectRack::reverbsAlive();
    {
        TEffectRack rack;
        std::atomic<bool> stop { false };
        std::thread audio([&] {
            for (int n = 0; ! stop.load(); ++n)
                rack.setSampleRate(n % 3 == 0 ? 44100.0f : 48000.0f);
        });
        for (int n = 0; n < 3000; ++n)
        {
            rack.prepareSampleRate(n % 2 == 0 ? 44100.0f : 48000.0f);
            // Reverbs alive: the active one, at most one prepared, and the retired
            // ones this preparation has not freed yet.
            EXPECT_LE(TEffectRack::reverbsAlive() - before, 64) << "after " << n << " preparations";
        }
        stop = true;
        audio.join();
        rack.prepareSampleRate(44100.0f);
        rack.setSampleRate(44100.0f);
        rack.prepareSampleRate(48000.0f);
        // The active reverb and the prepared one.
        EXPECT_EQ(TEffectRack::reverbsAlive() - before, 2);
    }
    EXPECT_EQ(TEffectRack::reverbsAlive(), before);
}
