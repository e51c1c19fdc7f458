// How cleanly voices read a sample between its frames: the same quality late in
// a long sample as at its start, and no second curve where positions alternate
// between whole and fractional frames.
#include "instrument/Modes.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <string>

namespace
{
// Signal-to-noise ratio in dB of `x` against the best-fitting sine of
// `cyclesPerSample` (amplitude and phase fitted by least squares).
double sineSnrDb(const std::vector<float>& x, double cyclesPerSample)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double w = 2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n);
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[n] * s;
        xc += x[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double w = 2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n);
        const double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        noise += (x[n] - fit) * (x[n] - fit);
    }
    return 10.0 * std::log10(signal / noise);
}

class ReadQuality : public ::testing::TestWithParam<bool>   // streaming or memory
{
protected:
    // Plays `note` on a zone over `wav` and returns `frames` frames of the left
    // output from frame `skip` on, with the voice's increment in `increment`.
    std::vector<float> play(const juce::File& wav, int interpolation, int note, const std::function<void(TZone&)>& edit,
                            int skip, int frames, double& increment)
    {
        RenderHarness h(2, 4096);
        holdSamples(h.instrument, GetParam(), false, 4096, 2);
        h.instrument.setRenderingOffline(true);
        h.instrument.settings.interpolation = interpolation;
        EXPECT_NE(addZone(h.instrument, wav, edit), nullptr);
        h.instrument.queueMidiEvent(MidiStatus::noteOn, 0, note, 127, 0);
        std::vector<float> out;
        for (int done = 0; done < skip + frames; done += 512)
        {
            h.render(512);
            increment = h.instrument.voicePool().front()->currentIncrement();
            for (int i = 0; i < 512; ++i)
                if (done + i >= skip && done + i < skip + frames)
                    out.push_back(h.sample(0, i));
        }
        EXPECT_EQ(h.instrument.lateFillCount(), 0u);
        return out;
    }

    TempFolder folder;
};

TEST_P(ReadQuality, ALongSampleReadLateSoundsAsCleanAsReadEarly)
{
    // 2450 Hz, 18 frames a period, for 2.3 s; the same 18000-frame loop at the
    // start and 1.5 s in, played 7.3 semitones up.
    const auto wav = writeSineWav(folder.file("long.wav"), 101000, 1, 44100, 18.0);
    const auto loopAt = [](uint64_t start) {
        return [start](TZone& z) {
            z.rootKey = 60;
            z.fineTuneCents = 30.0f;
            z.playMode = PlayMode::loop;
            z.startFrame = start;
            z.loopStartFrame = start;
            z.loopEndFrame = start + 18000;
        };
    };
    double early = 0, late = 0;
    const auto earlyOut = play(wav, Interpolation::hermite, 67, loopAt(0), 2048, 8192, early);
    const auto lateOut = play(wav, Interpolation::hermite, 67, loopAt(66150), 2048, 8192, late);
    ASSERT_EQ(early, late);
    const double earlySnr = sineSnrDb(earlyOut, early / 18.0);
    const double lateSnr = sineSnrDb(lateOut, late / 18.0);
    EXPECT_GT(earlySnr, 60.0);
    EXPECT_GT(lateSnr, earlySnr - 1.0) << "early " << earlySnr << " dB";
}

TEST_P(ReadQuality, AnOctaveDownStaysOnOneCurveAndTheRootPlaysTheStoredFrames)
{
    // A sine of 32 frames a period played an octave down: every other position
    // falls on a whole frame.
    const auto wav = writeSineWav(folder.file("octave.wav"), 44100, 1, 44100, 32.0);
    const auto root = [](TZone& z) { z.rootKey = 72; };
    double increment = 0;
    for (int kind : { Interpolation::linear, Interpolation::hermite, Interpolation::optimal2x })
    {
        SCOPED_TRACE("interpolation " + std::to_string(kind));
        const auto down = play(wav, kind, 60, root, 1024, 8192, increment);
        ASSERT_EQ(increment, 0.5);
        const double snr = sineSnrDb(down, 0.5 / 32.0);
        EXPECT_GT(snr, kind == Interpolation::linear ? 40.0 : 60.0);

        // At the root every interpolator plays the stored frames: the same output
        // as the linear one, bit for bit.
        const auto atRoot = play(wav, kind, 72, root, 1000, 2000, increment);
        const auto linearAtRoot = play(wav, Interpolation::linear, 72, root, 1000, 2000, increment);
        EXPECT_EQ(atRoot, linearAtRoot);
    }
}

TEST_P(ReadQuality, EachInterpolatorOnTransposedFineSines)
{
    // 24-bit sines, clean far beyond what any interpolator here reaches, so the
    // measure is the interpolator's: transposed down and up, and a loop read
    // late in a long sample. The sinc must stay above 100 dB on every one.
    const auto octave = writeFineSineWav(folder.file("octave.wav"), 44100, 1, 44100, 32.0);
    const auto longSine = writeFineSineWav(folder.file("long.wav"), 101000, 1, 44100, 18.0);
    struct Case
    {
        const char* name;
        const juce::File& wav;
        double period;
        int note;
        std::function<void(TZone&)> edit;
    };
    const auto rootAt72 = [](TZone& z) { z.rootKey = 72; };
    const auto lateLoop = [](TZone& z) {
        z.rootKey = 60;
        z.fineTuneCents = 30.0f;
        z.playMode = PlayMode::loop;
        z.startFrame = 66150;
        z.loopStartFrame = 66150;
        z.loopEndFrame = 66150 + 18000;
    };
    const Case cases[] = {
        { "octave down", octave, 32.0, 60, rootAt72 }, { "fifth down", octave, 32.0, 65, rootAt72 },
        { "root", octave, 32.0, 72, rootAt72 },        { "fifth up", octave, 32.0, 79, rootAt72 },
        { "octave up", octave, 32.0, 84, rootAt72 },   { "7.3 up, loop read late", longSine, 18.0, 67, lateLoop },
    };
    const char* names[] = { "linear", "cubic", "optimal", "sinc" };
    std::string table = "| transposition | linear | cubic | optimal | sinc |\n";
    for (const auto& c : cases)
    {
        table += std::string("| ") + c.name;
        for (int kind = Interpolation::linear; kind <= Interpolation::sinc; ++kind)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + names[kind]);
            double increment = 0;
            const auto out = play(c.wav, kind, c.note, c.edit, 2048, 8192, increment);
            const double snr = sineSnrDb(out, increment / c.period);
            table += " | " + juce::String(snr, 1).toStdString();
            if (kind == Interpolation::sinc)
                EXPECT_GT(snr, 100.0);
            else
                EXPECT_GT(snr, kind == Interpolation::linear ? 30.0 : 50.0);
        }
        table += " |\n";
    }
    std::cout << "SNR in dB, " << (GetParam() ? "streaming" : "memory") << ":\n" << table;
}

INSTANTIATE_TEST_SUITE_P(Voices, ReadQuality, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Streaming" : "Memory"; });
}   // namespace
