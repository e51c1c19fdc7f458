// The effects chain at 48 kHz, compared within one run: nanoseconds per stereo
// sample for each stage and for the whole chain with every stage on; and the
// cabinet convolution as shipped beside the literal scheme that transforms the
// block in progress for every sample.
//
// Whole chain at 48 kHz: percent of one core = ns per stereo sample * 48000 / 1e7.
#include "engine/TEffectRack.h"
#include "engine/convolution/ImprovConv.h"
#include "instrument/TInstrumentSettings.h"
#include "resources/effects/EffectData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int samplesPerRun = 48000;

const std::vector<float>& testSignal()
{
    static const std::vector<float> signal = [] {
        std::vector<float> s(samplesPerRun);
        for (int i = 0; i < samplesPerRun; ++i)
            s[static_cast<size_t>(i)] = 0.5f * std::sin(0.031f * static_cast<float>(i)) +
                                        0.2f * std::sin(0.0071f * static_cast<float>(i));
        return s;
    }();
    return signal;
}

void perStereoSample(benchmark::State& state)
{
    state.counters["per_stereo_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * samplesPerRun,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

TInstrumentSettings settingsWith(bool distortion, bool cabinet, bool delay, bool chorus, bool reverb)
{
    TInstrumentSettings s;
    s.setConstructionDefaults();
    s.distortionEnabled = distortion;
    s.distortionDrive = 0.7f;
    s.distortionGain = 0.8f;
    s.distortionMix = 0.6f;
    s.convolutionEnabled = cabinet;
    s.delayEnabled = delay;
    s.delayTime = 0.3f;
    s.delaySyncLeft = 3;
    s.delayFeedback = 0.4f;
    s.delayMix = 0.3f;
    s.chorusEnabled = chorus;
    s.chorusFrequency = 0.5f;
    s.chorusMod = 0.5f;
    s.chorusMix = 0.4f;
    s.reverbEnabled = reverb;
    s.reverbSize = 0.6f;
    s.reverbDamping = 0.4f;
    s.reverbWidth = 1.0f;
    s.reverbMix = 0.25f;
    return s;
}

void runRack(benchmark::State& state, const TInstrumentSettings& settings)
{
    TEffectRack rack;
    rack.setSampleRate(48000.0f);
    rack.applySettings(settings);
    const auto& x = testSignal();
    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerRun; ++i)
        {
            float l = x[static_cast<size_t>(i)], r = -l;
            rack.process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    perStereoSample(state);
}

void BM_Distortion(benchmark::State& s)
{
    runRack(s, settingsWith(true, false, false, false, false));
}
void BM_Cabinet(benchmark::State& s)
{
    runRack(s, settingsWith(false, true, false, false, false));
}
void BM_Delay(benchmark::State& s)
{
    runRack(s, settingsWith(false, false, true, false, false));
}
void BM_Chorus(benchmark::State& s)
{
    runRack(s, settingsWith(false, false, false, true, false));
}
void BM_Reverb(benchmark::State& s)
{
    runRack(s, settingsWith(false, false, false, false, true));
}
void BM_WholeChain(benchmark::State& s)
{
    runRack(s, settingsWith(true, true, true, true, true));
}
void BM_AllStagesOff(benchmark::State& s)
{
    runRack(s, settingsWith(false, false, false, false, false));
}

//==============================================================================
// The literal scheme, for comparison only: every call transforms the block in
// progress (one forward and one inverse transform of 2B points per call, even
// for one sample), as a uniformly partitioned convolver does without our direct
// path for the block being filled.
class LiteralConvolver
{
public:
    void init(size_t block, const float* ir, size_t length)
    {
        b = block;
        segments = (length + b - 1) / b;
        fft.init(2 * b);
        work.resize(2 * b);
        irSpectra = std::make_unique<fftconvolver::ComplexBins[]>(segments);
        inputSpectra = std::make_unique<fftconvolver::ComplexBins[]>(segments);
        for (size_t i = 0; i < segments; ++i)
        {
            irSpectra[i].resize(b + 1);
            inputSpectra[i].resize(b + 1);
            work.setZero();
            std::copy_n(ir + i * b, std::min(b, length - i * b), work.data());
            fft.fft(work.data(), irSpectra[i].re.data(), irSpectra[i].im.data());
        }
        pre.resize(b + 1);
        sum.resize(b + 1);
        overlap.resize(b);
        input.resize(b);
    }

    float process(float x) noexcept
    {
        const bool wasEmpty = fill == 0;
        input[fill] = x;
        std::copy_n(input.data(), b, work.data());
        std::fill_n(work.data() + b, b, 0.0f);
        fft.fft(work.data(), inputSpectra[current].re.data(), inputSpectra[current].im.data());
        if (wasEmpty)
        {
            pre.setZero();
            for (size_t i = 1; i < segments; ++i)
                multiplyAdd(pre, irSpectra[i], inputSpectra[(current + i) % segments]);
        }
        std::copy_n(pre.re.data(), b + 1, sum.re.data());
        std::copy_n(pre.im.data(), b + 1, sum.im.data());
        multiplyAdd(sum, inputSpectra[current], irSpectra[0]);
        fft.ifft(work.data(), sum.re.data(), sum.im.data());
        const float y = work[fill] + overlap[fill];
        if (++fill == b)
        {
            input.setZero();
            fill = 0;
            std::copy_n(work.data() + b, b, overlap.data());
            current = (current > 0 ? current : segments) - 1;
        }
        return y;
    }

private:
    static void multiplyAdd(fftconvolver::ComplexBins& acc, const fftconvolver::ComplexBins& a,
                            const fftconvolver::ComplexBins& c) noexcept
    {
        for (size_t k = 0; k < acc.size; ++k)
        {
            acc.re[k] += a.re[k] * c.re[k] - a.im[k] * c.im[k];
            acc.im[k] += a.re[k] * c.im[k] + a.im[k] * c.re[k];
        }
    }

    size_t b = 0, segments = 0, current = 0, fill = 0;
    audiofft::R4Fft fft;
    fftconvolver::Buffer<float> work, overlap, input;
    std::unique_ptr<fftconvolver::ComplexBins[]> irSpectra, inputSpectra;
    fftconvolver::ComplexBins pre, sum;
};

// The head of the cabinet response (its first 4096 samples, block 128), one
// sample per call, two channels: the part whose per-sample cost differs.
void BM_CabinetHeadShipped(benchmark::State& state)
{
    fftconvolver::Convolver left, right;
    left.init(128, cabinetImpulseResponse, 4096);
    right.init(128, cabinetImpulseResponse, 4096);
    const auto& x = testSignal();
    for (auto _ : state)
        for (int i = 0; i < samplesPerRun; ++i)
        {
            float a = x[static_cast<size_t>(i)], b = -a, ya, yb;
            left.process(&a, &ya, 1);
            right.process(&b, &yb, 1);
            benchmark::DoNotOptimize(ya);
            benchmark::DoNotOptimize(yb);
        }
    perStereoSample(state);
}

void BM_CabinetHeadLiteral(benchmark::State& state)
{
    LiteralConvolver left, right;
    left.init(128, cabinetImpulseResponse, 4096);
    right.init(128, cabinetImpulseResponse, 4096);
    const auto& x = testSignal();
    for (auto _ : state)
        for (int i = 0; i < samplesPerRun; ++i)
        {
            const float a = x[static_cast<size_t>(i)];
            benchmark::DoNotOptimize(left.process(a));
            benchmark::DoNotOptimize(right.process(-a));
        }
    perStereoSample(state);
}
}   // namespace

BENCHMARK(BM_AllStagesOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distortion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cabinet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chorus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CabinetHeadShipped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CabinetHeadLiteral)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
