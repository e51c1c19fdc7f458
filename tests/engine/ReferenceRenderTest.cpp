// Reference renders: instruments written by our own writer over real WAV files,
// loaded back and played through fixed MIDI at several block sizes, compared
// against renders stored under tests/engine/reference/. Between them the cases
// cover every interpolator, memory and streaming voices in both sample widths,
// loops (shorter than a stream buffer, crossfaded), glide and legato, bend and
// the LFO on each target, round robin, release triggers, exclusive groups, the
// sustain pedal, stealing, output pairs, the output stage and events at every
// offset of a block.
//
// A change to the engine that is meant to change the sound re-records them:
// run the test with TSP_REFRESH_REFERENCES=1 and say in the commit which cases
// changed and why.
#include "instrument/Modes.h"
#include "instrument/TInstrumentWriter.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

namespace
{
constexpr int renderFrames = 6144;
constexpr int blockSizes[] = { 1, 7, 64, 512, 4096 };

struct Event
{
    int time;   // in frames from the start of the render
    int status, data1, data2;
};

struct Samples
{
    juce::File tone;    // mono 44.1 kHz, long loop
    juce::File pad;     // stereo 48 kHz, a 300-frame loop
    juce::File click;   // mono 22.05 kHz, no loop
};

struct ReferenceCase
{
    const char* name;
    std::function<void(TInstrument&, const Samples&)> build;
    std::vector<Event> events;
    int pairs = 1;   // output pairs stored
    bool embed = false;
};

// A rich tone, so that the interpolators sound different: three partials.
std::vector<int16_t> toneFrames(int frames, int channels, double period)
{
    std::vector<int16_t> out;
    for (int n = 0; n < frames; ++n)
    {
        const double t = 2.0 * std::numbers::pi * n / period;
        const double v = 0.5 * std::sin(t) + 0.25 * std::sin(7.13 * t + 0.3) + 0.1 * std::sin(17.9 * t);
        out.push_back(static_cast<int16_t>(std::lround(v * 32000.0)));
        if (channels == 2)
            out.push_back(static_cast<int16_t>(std::lround(-0.6 * v * 32000.0 * std::cos(0.001 * n))));
    }
    return out;
}

Samples writeSamples(const TempFolder& folder)
{
    Samples s;
    s.tone = WavBuilder()
                 .fmt(1, 44100, 16)
                 .smpl(60, { { 2000, 37999 } })
                 .data(WavBuilder::pcm16(toneFrames(40000, 1, 97.3)))
                 .write(folder.file("tone.wav"));
    s.pad = WavBuilder()
                .fmt(2, 48000, 16)
                .smpl(64, { { 9000, 9299 } })
                .data(WavBuilder::pcm16(toneFrames(30000, 2, 61.7)))
                .write(folder.file("pad.wav"));
    s.click = WavBuilder()
                  .fmt(1, 22050, 16)
                  .smpl(72, {})
                  .data(WavBuilder::pcm16(toneFrames(3000, 1, 11.3)))
                  .write(folder.file("click.wav"));
    return s;
}

// Holding mode and the settings every case shares; the rest are the defaults of
// a new instrument.
void hold(TInstrument& i, bool stream, bool int16, int interpolation, int bufferFrames = 512, int voices = 16)
{
    auto& s = i.settings;
    s.streamFromDisk = s.storedStreamFromDisk = stream ? 1 : 0;
    s.sample16Bit = s.storedSample16Bit = int16 ? 1 : 0;
    s.streamBufferFrames = s.storedStreamBufferFrames = bufferFrames;
    s.voiceCount = s.storedVoiceCount = voices;
    s.interpolation = interpolation;
    s.clipOutput = 0;
}

TZone& zone(TInstrument& i, TGroup& g, const juce::File& wav, int low, int high,
            const std::function<void(TZone&)>& edit = {})
{
    auto z = std::make_unique<TZone>();
    z->configure(i.settings);
    EXPECT_TRUE(z->openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
    z->keyLow = low;
    z->keyHigh = high;
    z->velocityLow = 0;
    z->velocityHigh = 127;
    z->releaseMs = 25.0f;
    if (edit)
        edit(*z);
    z->clampPositions();
    TZone& r = *z;
    g.addZone(std::move(z), 44100.0f);
    return r;
}

TGroup& firstGroup(TInstrument& i)
{
    TGroup& g = *i.groups.front();
    g.active = 1;
    return g;
}

TGroup& newGroup(TInstrument& i, const char* name)
{
    TGroup& g = *i.addGroup(name);
    g.active = 1;
    return g;
}

void looped(TZone& z)
{
    z.playMode = PlayMode::loop;
}

Event on(int time, int note, int velocity = 100, int channel = 0)
{
    return { time, MidiStatus::noteOn | channel, note, velocity };
}
Event off(int time, int note, int channel = 0)
{
    return { time, MidiStatus::noteOff | channel, note, 0 };
}
Event cc(int time, int number, int value)
{
    return { time, MidiStatus::controller, number, value };
}
Event bend(int time, int value)
{
    return { time, MidiStatus::pitchBend, value & 127, value >> 7 };
}

// A few notes at and away from the root (an octave down reads every other
// frame half-way), held past their loops and released.
std::vector<Event> melody()
{
    return { on(0, 60),    on(300, 48, 90), on(900, 67, 70), on(1500, 72, 127), off(2500, 67),
             on(2600, 55), off(3400, 60),   off(3500, 48),   off(4200, 72),     off(4300, 55) };
}

std::vector<ReferenceCase> cases()
{
    std::vector<ReferenceCase> list;

    list.push_back({ "linear-memory-16bit",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, false, true, Interpolation::linear);
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                     },
                     melody() });

    list.push_back({ "hermite-stream-16bit-two-pairs",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, true, true, Interpolation::hermite, 512);
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                         TGroup& second = newGroup(i, "pad");
                         second.output = 1;
                         second.pan = -0.4f;
                         zone(i, second, s.pad, 50, 70, [](TZone& z) {
                             looped(z);
                             z.loopCrossfade = 1;
                         });
                     },
                     melody(), 2 });

    list.push_back({ "optimal-memory-float",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, false, false, Interpolation::optimal2x);
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                     },
                     melody(), 1, true });

    list.push_back({ "optimal-stream-float-short-crossfaded-loop",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, true, false, Interpolation::optimal2x, 1024);
                         zone(i, firstGroup(i), s.pad, 0, 127, [](TZone& z) {
                             looped(z);
                             z.loopCrossfade = 1;
                         });
                     },
                     melody(), 1, true });

    list.push_back({ "optimal-stream-16bit-embedded-late-start",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, true, true, Interpolation::optimal2x, 700);
                         zone(i, firstGroup(i), s.tone, 0, 127, [](TZone& z) {
                             looped(z);
                             z.startFrame = 30000;
                             z.loopStartFrame = 31000;
                             z.loopEndFrame = 33777;
                         });
                     },
                     melody(), 1, true });

    list.push_back({ "legato-glide",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, false, true, Interpolation::optimal2x);
                         i.settings.voiceMode = VoiceMode::legato;
                         i.settings.glideTime = 20.0f;
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                     },
                     { on(0, 60), on(800, 64), off(900, 60), on(1700, 55), off(1800, 64), on(2600, 72), off(2700, 55),
                       off(3800, 72), on(4000, 62), off(5000, 62) } });

    list.push_back({ "mono-glide-stream",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, true, true, Interpolation::hermite, 600);
                         i.settings.voiceMode = VoiceMode::mono;
                         i.settings.glideTime = 12.0f;
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                     },
                     { on(0, 60), on(700, 67), on(1400, 59), off(2000, 59), off(2000, 67), off(2000, 60), on(2500, 48),
                       on(3000, 50), off(4500, 48), off(4500, 50) } });

    list.push_back(
        { "bend-and-pitch-lfo",
          [](TInstrument& i, const Samples& s) {
              hold(i, false, true, Interpolation::hermite);
              i.settings.lfoTarget = LfoTarget::pitch;
              i.settings.modSource = ModSource::modWheel;
              i.settings.lfoShape = 1;
              i.settings.lfoRate = 9.0f;
              i.settings.lfoDepth = 0.0f;
              zone(i, firstGroup(i), s.tone, 0, 127, looped);
          },
          { on(0, 60), on(200, 64, 80), bend(500, 12000), bend(900, 3000), cc(1200, 6, 12), bend(1300, 16383),
            cc(1600, 1, 90), bend(2200, 8192), cc(3000, 1, 0), cc(3400, 1, 127), off(4400, 60), off(4600, 64) } });

    list.push_back({ "lfo-expression-and-levels",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, false, true, Interpolation::linear);
                         i.settings.lfoTarget = LfoTarget::expression;
                         i.settings.modSource = ModSource::velocity;
                         i.settings.lfoShape = 4;
                         i.settings.lfoRate = 31.0f;
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                     },
                     { on(0, 60, 40), cc(400, 7, 90), cc(800, 11, 60), on(1000, 64, 120), cc(1500, 10, 20),
                       cc(2100, 8, 100), cc(2600, 7, 127), off(4000, 60), off(4100, 64) } });

    list.push_back({ "lfo-pan-square-stream",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, true, false, Interpolation::linear, 800);
                         i.settings.lfoTarget = LfoTarget::pan;
                         i.settings.lfoShape = 3;
                         i.settings.lfoRate = 40.0f;
                         i.settings.lfoDepth = 0.8f;
                         zone(i, firstGroup(i), s.pad, 0, 127, looped);
                     },
                     melody() });

    list.push_back({ "round-robin-and-exclusive",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, false, true, Interpolation::optimal2x);
                         TGroup& robin = firstGroup(i);
                         robin.zoneSelect = ZoneSelect::roundRobin;
                         robin.keyHigh = 69;
                         zone(i, robin, s.tone, 0, 127, looped);
                         zone(i, robin, s.pad, 0, 127, looped);
                         zone(i, robin, s.click, 0, 127);
                         TGroup& layers = newGroup(i, "layers");
                         layers.keyLow = 70;
                         zone(i, layers, s.tone, 70, 80, [](TZone& z) {
                             looped(z);
                             z.exclusiveGroup = 5;
                             z.fineTuneCents = 13.0f;
                         });
                         zone(i, layers, s.click, 75, 90, [](TZone& z) { z.exclusiveGroup = 5; });
                     },
                     { on(0, 60), on(400, 62), on(800, 64), on(1200, 65), off(1300, 60), on(1600, 72), on(2000, 77),
                       on(2400, 73), on(2800, 85), off(3000, 62), off(3000, 64), off(3000, 65), off(3800, 72),
                       off(3800, 77), off(3800, 73), off(3800, 85) } });

    list.push_back({ "release-trigger-and-sustain",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, false, true, Interpolation::hermite);
                         zone(i, firstGroup(i), s.tone, 0, 127, [](TZone& z) {
                             looped(z);
                             z.attackMs = 5.0f;
                             z.decayMs = 30.0f;
                             z.sustainDb = -9.0f;
                         });
                         TGroup& trigger = newGroup(i, "release");
                         trigger.releaseTrigger = 1;
                         trigger.releaseTriggerDecayMs = 60.0f;
                         zone(i, trigger, s.click, 0, 127);
                     },
                     { on(0, 60), off(700, 60), on(900, 64, 70), cc(1000, 64, 127), off(1300, 64), on(1500, 67),
                       off(1800, 67), cc(2400, 64, 0), on(3000, 62), off(4700, 62) } });

    list.push_back({ "stealing-stream",
                     [](TInstrument& i, const Samples& s) {
                         hold(i, true, true, Interpolation::optimal2x, 400, 3);
                         zone(i, firstGroup(i), s.tone, 0, 127, looped);
                     },
                     { on(0, 60), on(150, 62), on(300, 64), on(450, 65), on(600, 67), on(750, 69), off(900, 65),
                       on(1000, 71), on(1200, 72), off(3000, 60), off(3000, 62), off(3000, 64), off(3000, 67),
                       off(3000, 69), off(3000, 71), off(3000, 72) } });

    // Notes 61 frames apart land on every offset of a block of 7 and of 64, the
    // last sample of a block among them; the output stage is on throughout.
    ReferenceCase offsets { "every-offset-output-stage",
                            [](TInstrument& i, const Samples& s) {
                                hold(i, false, true, Interpolation::linear, 512, 32);
                                auto& st = i.settings;
                                st.clipOutput = 1;
                                st.filterType = FilterType::lowPass;
                                st.filterCutoff = 0.3f;
                                st.distortionEnabled = 1;
                                st.distortionDrive = 0.3f;
                                st.distortionMix = 0.5f;
                                st.delayEnabled = 1;
                                st.delayTime = 0.01f;
                                st.delayFeedback = 0.4f;
                                st.delayMix = 0.3f;
                                st.chorusEnabled = 1;
                                st.chorusMix = 0.4f;
                                st.reverbEnabled = 1;
                                st.reverbMix = 0.3f;
                                zone(i, firstGroup(i), s.click, 0, 127, [](TZone& z) { z.releaseMs = 5.0f; });
                            },
                            {} };
    for (int k = 0; k < 70; ++k)
    {
        offsets.events.push_back(on(k * 61, 40 + k % 40, 30 + k));
        offsets.events.push_back(off(k * 61 + 45, 40 + k % 40));
    }
    list.push_back(std::move(offsets));
    return list;
}

juce::File referenceFile(const char* name)
{
    return juce::File(TSP_SOURCE_DIR)
        .getChildFile("tests/engine/reference")
        .getChildFile(juce::String(name) + ".f32.gz");
}

using Render = std::vector<std::vector<float>>;

Render renderCase(const juce::File& instrumentFile, const ReferenceCase& c, int blockSize)
{
    RenderHarness h(2 * c.pairs, 4096);
    EXPECT_TRUE(h.instrument.loadFromFile(instrumentFile.getFullPathName().toStdString()))
        << h.instrument.lastLoadError();
    // Offline, a streaming voice waits for its fills: the render does not depend
    // on how fast the worker runs.
    h.instrument.setRenderingOffline(true);

    Render out(static_cast<size_t>(h.numChannels()), std::vector<float>(renderFrames));
    size_t next = 0;
    for (int start = 0; start < renderFrames; start += blockSize)
    {
        const int n = std::min(blockSize, renderFrames - start);
        for (; next < c.events.size() && c.events[next].time < start + n; ++next)
        {
            const auto& e = c.events[next];
            h.instrument.queueMidiEvent(e.status & 0xF0, e.status & 0x0F, e.data1, e.data2, e.time - start);
        }
        h.render(n);
        for (int ch = 0; ch < h.numChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                out[static_cast<size_t>(ch)][static_cast<size_t>(start + i)] = h.sample(ch, i);
    }
    EXPECT_EQ(h.instrument.lateFillCount(), 0u);
    return out;
}

void store(const juce::File& file, const Render& r)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream raw(file);
    ASSERT_TRUE(raw.openedOk());
    juce::GZIPCompressorOutputStream zip(raw, 9);
    zip.writeInt(static_cast<int>(r.size()));
    zip.writeInt(static_cast<int>(r.front().size()));
    for (const auto& channel : r)
        zip.write(channel.data(), channel.size() * sizeof(float));
}

bool load(const juce::File& file, Render& r)
{
    juce::FileInputStream raw(file);
    if (! raw.openedOk())
        return false;
    juce::GZIPDecompressorInputStream zip(raw);
    const int channels = zip.readInt();
    const int frames = zip.readInt();
    if (channels < 1 || channels > 32 || frames < 1 || frames > 1 << 20)
        return false;
    r.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (auto& channel : r)
    {
        const auto bytes = static_cast<int>(channel.size() * sizeof(float));
        if (zip.read(channel.data(), bytes) != bytes)
            return false;
    }
    return true;
}

bool refreshing()
{
    const char* v = std::getenv("TSP_REFRESH_REFERENCES");
    return v != nullptr && std::string(v) == "1";
}
}   // namespace

TEST(ReferenceRender, EveryCaseAtEveryBlockSizeMatchesItsStoredRender)
{
    TempFolder folder;
    const Samples samples = writeSamples(folder);

    for (const auto& c : cases())
    {
        SCOPED_TRACE(c.name);
        TInstrument source;
        source.newInstrument();
        c.build(source, samples);
        const auto file = folder.file(juce::String(c.name) + ".tse");
        TInstrumentWriter::Options options;
        options.embedSamples = c.embed;
        ASSERT_TRUE(TInstrumentWriter::write(source, file, options).wasOk());

        const auto refFile = referenceFile(c.name);
        Render reference;
        if (refreshing())
        {
            reference = renderCase(file, c, 64);
            store(refFile, reference);
        }
        ASSERT_TRUE(load(refFile, reference))
            << "no stored render at " << refFile.getFullPathName() << " (TSP_REFRESH_REFERENCES=1 records it)";

        float loudest = 0.0f;
        for (const auto& channel : reference)
            for (float v : channel)
                loudest = std::max(loudest, std::fabs(v));
        EXPECT_GT(loudest, 0.01f) << "the case is silent";

        // The references are recorded by the Linux build. The Windows runtime's
        // trigonometry differs from glibc's in the last bit, which the output stage's
        // filter design carries into its output (about 3e-7 in one case); every
        // other path is bit for bit the same there too.
#if JUCE_WINDOWS
        constexpr float referenceTolerance = 1.0e-6f;
#else
        constexpr float referenceTolerance = 0.0f;
#endif
        for (int blockSize : blockSizes)
        {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            const Render r = renderCase(file, c, blockSize);
            ASSERT_EQ(r.size(), reference.size());
            for (size_t ch = 0; ch < r.size(); ++ch)
                for (size_t i = 0; i < r[ch].size(); ++i)
                    if (! (std::fabs(r[ch][i] - reference[ch][i]) <= referenceTolerance))
                    {
                        ADD_FAILURE() << "channel " << ch << " frame " << i << ": " << r[ch][i] << " instead of "
                                      << reference[ch][i];
                        break;
                    }
        }
    }
}
