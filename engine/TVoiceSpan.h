// The frame loop of a voice's span, shared by the memory voice and the
// streaming voice, which differ only in how they read a frame.
#pragma once

#include "engine/TInstrument.h"
#include "engine/TInterpolator.h"
#include "engine/TSincRun.h"
#include "engine/TVoice.h"
#include "instrument/Modes.h"
#include "instrument/StoredWord.h"

#include <cmath>
#include <cstring>
#include <type_traits>

// What a reader of frames gives the span loop: `read(x, left, right)` reads one
// frame at position x, with every test it needs; `quietRun(pos, step, most)`
// says how many of the next frames (at most `most`) are known to need no test at
// all (no loop wrap, no end, no read past the data's edges), and `run` renders
// that many with a run's arithmetic. A reader with no such run returns 0.
//
// Over a run the level either holds or follows one stage of the envelope (the
// decay, the attack, the release), by the very recurrence the envelope runs
// frame by frame. The decay recurrence stops at its fixed point: once a step
// leaves the level unchanged, every later step would too (the same operation
// on the same values), so the run keeps it constant. An attack run ends before
// the frame that would pass full level and a release run before the frame that
// would reach nothing: the voice's full frame takes those.
struct TRunLevel
{
    enum Stage
    {
        held,
        decay,
        attack,
        release
    };
    int stage = held;
    float coef = 0.0f;
    float target = 0.0f;
};

struct TVoiceRun
{
    double position;   // after the run
    float level;
    bool settled;              // the decay has reached its fixed point (or there is none)
    double readPosition = 0;   // a stream's own position after the run
    int frames = 0;            // made (fewer than asked where an attack or a release ends)
};

template <bool Loops, typename Reader>
int TVoice::spanLoop(int from, int to, float* __restrict outLeft, float* __restrict outRight, Reader& reader) noexcept
{
    const TZone& z = *currentZone;
    const float targetLeft = z.gain * z.panLeft * velocityGain;
    const float targetRight = z.gain * z.panRight * velocityGain;
    const auto loopStart = static_cast<double>(z.loopStartFrame);
    const auto loopEnd = static_cast<double>(z.loopEndFrame);
    const double endAfter = static_cast<double>(z.endFrame) + 1.0;
    const float decayCoef = z.decayCoef;
    const float sustainGain = z.sustainGain;
    const bool lfoPitchDue = spanMaster->lfoDepth > 0.0f;
    const bool gliding = glideMs > 0.0f;

    // The hot state lives in locals; the members are brought up to date before
    // anything that reads or writes them (the envelope's attack and release,
    // pitch, stop) and when the span ends. The gains always hold float values,
    // so a float product rounds exactly as the double one did.
    double pos = position;
    float lvl = level;
    auto gl = static_cast<float>(gainLeft);
    auto gr = static_cast<float>(gainRight);

    for (int j = from; j < to; ++j)
    {
        // Runs: the gains settled, no glide and no pitch change due; the level
        // held, decaying, attacking or releasing. The same arithmetic as below,
        // in runs without tests where the reader can; near wraps and edges a
        // held or decaying level goes frame by frame here, an attack or a
        // release in the full frame. Hands back to the full frame where the
        // bend moves.
        TRunLevel env;
        bool runs = ! gliding && ! lfoPitchDue && gl == targetLeft && gr == targetRight;
        if (releasing)
        {
            // As the envelope steps: a release time of nothing drops the level
            // to nothing at once, which the full frame does.
            const float releaseCoef = chokeCoef > 0.0f ? chokeCoef : z.releaseCoef;
            runs = runs && releaseCoef != 0.0f;
            env = { TRunLevel::release, pending || fastReleasing ? fastReleaseRate : releaseCoef, releaseTarget };
        }
        else if (attacking)
        {
            runs = runs && delayLeft == 0;
            env = { TRunLevel::attack, z.attackCoef, attackTarget };
        }
        else if (decayCoef != 0.0f)
            env = { TRunLevel::decay, decayCoef, sustainGain };
        if (runs)
        {
            const uint8_t* bendMoving = spanMaster->bendMoving;
            const double step = increment;   // changes only with the pitch
            const bool whole = wholeStep;
            const bool stages = env.stage == TRunLevel::attack || env.stage == TRunLevel::release;
            // The flags are 0 or 1: the C library's search scans many at once,
            // where a loop here took a tenth of a held voice's time.
            const void* moving = std::memchr(bendMoving + j, 1, static_cast<size_t>(to - j));
            const int quietEnd = moving != nullptr ? static_cast<int>(static_cast<const uint8_t*>(moving) - bendMoving)
                                                   : to;
            int k = j;
            while (k < quietEnd)
            {
                if (const int n = reader.quietRun(pos, step, quietEnd - k); n > 0)
                {
                    const TVoiceRun after = reader.run(pos, step, whole, n, lvl, env, gl, gr, outLeft + k,
                                                       outRight + k);
                    pos = after.position;
                    lvl = after.level;
                    if (after.settled)
                        env.stage = TRunLevel::held;
                    k += after.frames;
                    if (after.frames < n)
                        break;
                    continue;
                }
                if (stages)
                    break;
                float left, right;
                reader.read(pos, left, right);
                if (decayCoef != 0.0f)
                    lvl += (sustainGain - lvl) * decayCoef;
                outLeft[k] = left * lvl * gl;
                outRight[k] = right * lvl * gr;
                const double over = pos + step - loopEnd;
                pos = Loops && over >= 0.0 ? loopStart + over : pos + step;
                if (pos >= endAfter)
                {
                    spanIndex = k;
                    keepState(pos, lvl, gl, gr);
                    stop();
                    return k - from + 1;
                }
                ++k;
            }
            j = k;
            if (j == to)
                break;
        }

        spanIndex = j;
        float left, right;
        reader.read(pos, left, right);

        if (releasing || attacking)
        {
            keepState(pos, lvl, gl, gr);
            const uint32_t stopsBefore = stops;
            stepEnvelope();
            if (stops != stopsBefore)
            {
                // Ended, or ended and started its pending note: the rest of the
                // frame follows the voice as it is now.
                if (! finishFrame(left, right))
                    return j - from;
                outLeft[j] = left;
                outRight[j] = right;
                return j - from + 1;
            }
            lvl = level;
        }
        else if (decayCoef != 0.0f)
            lvl += (sustainGain - lvl) * decayCoef;

        left *= lvl;
        right *= lvl;
        if (gl != targetLeft)
            gl = moveToward(gl, targetLeft);
        if (gr != targetRight)
            gr = moveToward(gr, targetRight);
        outLeft[j] = left * gl;
        outRight[j] = right * gr;

        bool pitchDue = lfoPitchDue || spanMaster->bendMoving[j] != 0;
        if (gliding)
        {
            glideRatio = std::fabs(glideStep) > std::fabs(glideTarget - glideRatio) ? glideTarget
                                                                                    : glideRatio + glideStep;
            pitchDue = true;
        }
        if (pitchDue)
            updatePitch();

        const double over = pos + increment - loopEnd;
        pos = Loops && over >= 0.0 ? loopStart + over : pos + increment;
        if (pos >= endAfter)
        {
            keepState(pos, lvl, gl, gr);
            stop();
            return j - from + 1;
        }
    }
    keepState(pos, lvl, gl, gr);
    return to - from;
}

// A run of frames that need no test, read from frames held in memory (the
// zone's data, or a stream buffer): interpolated, or, while the voice steps by
// whole frames, read as stored where the position is whole. A stream reads at a
// position of its own (`readPos`, frame `first` of the data at its start),
// which steps alongside the zone's.
template <typename Sample, bool Mono, int Kind>
struct TVoiceHeldRun
{
    struct Frames
    {
        const Sample* data;
        int64_t first;   // the position of data's first frame
        double readPos;
        double pos;
        double step;
        int n;
        int64_t last;   // the last frame of data that may be read, counted from its first
    };

    // The most 16-bit frames a run converts to float before it plays them: a
    // span's 256 frames two octaves up, and the neighbours (8 KB of stereo
    // floats on the audio thread's stack).
    static constexpr int64_t convertedMost = 1024 + 8;

    // The level of the next frame by the stage's recurrence; false where the
    // stage ends before that frame (the attack would pass full level, the
    // release reach nothing).
    template <int Stage>
    static bool nextLevel(float& lvl, const TRunLevel& env, bool& settled) noexcept
    {
        if constexpr (Stage == TRunLevel::decay)
        {
            const float next = lvl + (env.target - lvl) * env.coef;
            settled = next == lvl;
            lvl = next;
        }
        else if constexpr (Stage == TRunLevel::attack)
        {
            const float next = lvl + (env.target - lvl) * env.coef;
            if (next > 1.0f)
                return false;
            lvl = next;
        }
        else if constexpr (Stage == TRunLevel::release)
        {
            const float next = lvl - (lvl - env.target) * env.coef;
            if (next <= 0.0f)
                return false;
            lvl = next;
        }
        return true;
    }

#if TSP_INTERPOLATOR_LANES
    // The stored frame where a lane's position is whole (the voice stepping by
    // whole frames), else the interpolated value: as the scalar read chooses.
    template <bool Whole>
    static TInterpolatorLanes wholeOr(TInterpolatorLanes f, TInterpolatorLanes y0, TInterpolatorLanes y) noexcept
    {
        if constexpr (Whole)
        {
            const __m128 atFrame = _mm_cmpeq_ps(f.v, _mm_setzero_ps());
            return _mm_or_ps(_mm_and_ps(atFrame, y0.v), _mm_andnot_ps(atFrame, y.v));
        }
        else
            return y;
    }
#endif

    // Frames of the run at the stage's level: a decay until it settles, an
    // attack or a release until the stage ends, a held level to the end.
    template <bool Whole, int Stage, bool Stream>
    static TVoiceRun frames(Frames run, float lvl, const TRunLevel& env, float gl, float gr, float* __restrict outLeft,
                            float* __restrict outRight) noexcept
    {
        if constexpr (std::is_same_v<Sample, int16_t> && ! Whole && Kind >= Interpolation::linear &&
                      Kind <= Interpolation::optimal2x)
        {
            // A four-point read converts each 16-bit value it reads, and a value
            // is read by four frames in turn at unity pitch: the run's frames are
            // converted once, exactly as a read converts them, and played from
            // floats. The frames read lie between the one before the run's first
            // position and three past the position a whole step beyond its last
            // (the repeated additions stay well within a frame of the product).
            const double start = Stream ? run.readPos : run.pos;
            const double reach = start + static_cast<double>(run.n) * run.step;
            const int64_t low = static_cast<int64_t>(start) - run.first - 1;
            if (low >= 0 && reach < 0x1p52)
            {
                const int64_t high = std::min(static_cast<int64_t>(reach) - run.first + 4, run.last + 1);
                if (high - low <= convertedMost)
                {
                    constexpr int64_t channels = Mono ? 1 : 2;
                    alignas(16) float converted[convertedMost * channels];
                    for (int64_t j = low * channels; j < high * channels; ++j)
                        converted[j - low * channels] = TInterpolator::sampleValue(run.data[j]);
                    using Floats = TVoiceHeldRun<float, Mono, Kind>;
                    return Floats::template frames<Whole, Stage, Stream>(
                        { converted, run.first + low, run.readPos, run.pos, run.step, run.n, high - low - 1 }, lvl, env,
                        gl, gr, outLeft, outRight);
                }
            }
        }
        constexpr bool held = Stage == TRunLevel::held;
        bool settled = held;
        double readPos = Stream ? run.readPos : run.pos;
        double pos = run.pos;
        const double step = run.step;
        int k = 0;
        if constexpr (Whole)
        {
            // A whole step from a whole position stays on whole positions (sums
            // of whole numbers below 2^53 are exact), so every frame is read as
            // stored and the positions after the run are those sums formed at
            // once: no position per frame, and a held level's frames in lanes.
            if (readPos == std::trunc(readPos) && (! Stream || pos == std::trunc(pos)) && step < 0x1p20 &&
                readPos < 0x1p52 && pos < 0x1p52)
            {
                const auto stride = static_cast<int64_t>(step);
                const Sample* at = run.data + (Mono ? 1 : 2) * (static_cast<int64_t>(readPos) - run.first);
#if TSP_INTERPOLATOR_LANES
                if constexpr (held && Mono)
                {
                    if (stride == 1)
                        for (; k + 4 <= run.n; k += 4)
                        {
                            const __m128 scaled = _mm_mul_ps(TInterpolator::fourValues(at + k), _mm_set1_ps(lvl));
                            _mm_storeu_ps(outLeft + k, _mm_mul_ps(scaled, _mm_set1_ps(gl)));
                            _mm_storeu_ps(outRight + k, _mm_mul_ps(scaled, _mm_set1_ps(gr)));
                        }
                }
#endif
                for (; k < run.n && ! (Stage == TRunLevel::decay && settled); ++k)
                {
                    float next = lvl;
                    if (! nextLevel<Stage>(next, env, settled))
                        break;
                    float left, right;
                    TInterpolator::frame<Sample, Mono>(at, k * stride, left, right);
                    lvl = next;
                    outLeft[k] = left * lvl * gl;
                    outRight[k] = right * lvl * gr;
                }
                const double moved = static_cast<double>(k) * step;
                readPos += moved;
                if constexpr (Stream)
                    pos += moved;
                return { Stream ? pos : readPos, lvl, settled, readPos, k };
            }
        }
#if TSP_INTERPOLATOR_LANES
        if constexpr (Mono && ! Whole && Kind >= Interpolation::linear && Kind <= Interpolation::optimal2x)
        {
            // Four frames at once, one per lane: the levels and positions step
            // one by one as below, and each lane then runs the scalar sequence
            // of its frame.
            using L = TInterpolatorLanes;
            for (; k + 4 <= run.n; k += 4)
            {
                alignas(16) float levels[4];
                if constexpr (! held)
                {
                    float next = lvl;
                    bool on = true;
                    for (int j = 0; j < 4 && on; ++j)
                    {
                        on = nextLevel<Stage>(next, env, settled);
                        levels[j] = next;
                    }
                    if (! on)
                        break;
                    lvl = next;
                }
                alignas(16) float fs[4];
                __m128 taps[4];
                for (int j = 0; j < 4; ++j)
                {
                    const auto whole = static_cast<int64_t>(readPos);
                    fs[j] = static_cast<float>(readPos - static_cast<double>(whole));
                    taps[j] = TInterpolator::fourValues(run.data + (whole - run.first - 1));
                    readPos += step;
                    if constexpr (Stream)
                        pos += step;
                }
                _MM_TRANSPOSE4_PS(taps[0], taps[1], taps[2], taps[3]);
                const L f(_mm_load_ps(fs));
                const L y = wholeOr<Whole>(
                    f, L(taps[1]),
                    TInterpolator::interpolate<Kind, L>(f, L(taps[0]), L(taps[1]), L(taps[2]), L(taps[3])));
                const L scaled = [&] {
                    if constexpr (held)
                        return y * lvl;
                    else
                        return y * L(_mm_load_ps(levels));
                }();
                _mm_storeu_ps(outLeft + k, (scaled * gl).v);
                _mm_storeu_ps(outRight + k, (scaled * gr).v);
                if (Stage == TRunLevel::decay && settled)
                {
                    k += 4;
                    break;
                }
            }
        }
        else if constexpr (! Mono && ! Whole && Kind >= Interpolation::linear && Kind <= Interpolation::optimal2x)
        {
            // Two stereo frames at once: lanes 0 and 1 the first frame's left and
            // right, lanes 2 and 3 the second's, each the scalar sequence of its
            // channel and frame.
            using L = TInterpolatorLanes;
            const L gains(_mm_setr_ps(gl, gr, gl, gr));
            for (; k + 2 <= run.n; k += 2)
            {
                float firstLevel = lvl, secondLevel = lvl;
                if constexpr (! held)
                {
                    firstLevel = lvl;
                    if (! nextLevel<Stage>(firstLevel, env, settled))
                        break;
                    secondLevel = firstLevel;
                    if (! nextLevel<Stage>(secondLevel, env, settled))
                        break;
                    lvl = secondLevel;
                }
                const auto first = static_cast<int64_t>(readPos);
                const auto firstF = static_cast<float>(readPos - static_cast<double>(first));
                readPos += step;
                const auto second = static_cast<int64_t>(readPos);
                const auto secondF = static_cast<float>(readPos - static_cast<double>(second));
                readPos += step;
                if constexpr (Stream)
                {
                    pos += step;
                    pos += step;
                }
                const Sample* a = run.data + 2 * (first - run.first - 1);
                const Sample* b = run.data + 2 * (second - run.first - 1);
                const __m128 earlyA = TInterpolator::fourValues(a), lateA = TInterpolator::fourValues(a + 4);
                const __m128 earlyB = TInterpolator::fourValues(b), lateB = TInterpolator::fourValues(b + 4);
                const L f(_mm_setr_ps(firstF, firstF, secondF, secondF));
                const L y0(_mm_movehl_ps(earlyB, earlyA));
                const L y = wholeOr<Whole>(f, y0,
                                           TInterpolator::interpolate<Kind, L>(f, L(_mm_movelh_ps(earlyA, earlyB)), y0,
                                                                               L(_mm_movelh_ps(lateA, lateB)),
                                                                               L(_mm_movehl_ps(lateB, lateA))));
                const L scaled = [&] {
                    if constexpr (held)
                        return y * lvl;
                    else
                        return y * L(_mm_setr_ps(firstLevel, firstLevel, secondLevel, secondLevel));
                }();
                const __m128 out = (scaled * gains).v;   // left, right, left, right
                alignas(16) float frames2[4];
                _mm_store_ps(frames2, out);
                outLeft[k] = frames2[0];
                outRight[k] = frames2[1];
                outLeft[k + 1] = frames2[2];
                outRight[k + 1] = frames2[3];
                if (Stage == TRunLevel::decay && settled)
                {
                    k += 2;
                    break;
                }
            }
        }
#endif
        if constexpr (Kind == Interpolation::sinc && ! Whole)
        {
            // The sinc's reads a batch at a time, then the levels frame by frame
            // as below. Where a stage ends inside a batch, the frames read past
            // it are left unused and the loop below takes over.
            constexpr int batch = 64;
            float values[2][batch];
            while (k < run.n && ! (Stage == TRunLevel::decay && settled))
            {
                const int m = std::min(batch, run.n - k);
                const float* right = values[Mono ? 0 : 1];
                if constexpr (held)
                {
                    // Every frame read is played: the reads step the positions.
                    TSincRun::read<Sample, Mono>(run.data, run.first, readPos, pos, step, m, values[0], values[1]);
                    for (int j = 0; j < m; ++j, ++k)
                    {
                        outLeft[k] = values[0][j] * lvl * gl;
                        outRight[k] = right[j] * lvl * gr;
                    }
                    continue;
                }
                double readAfter = readPos, posAfter = pos;
                TSincRun::read<Sample, Mono>(run.data, run.first, readAfter, posAfter, step, m, values[0], values[1]);
                int j = 0;
                for (; j < m && ! (Stage == TRunLevel::decay && settled); ++j, ++k)
                {
                    float next = lvl;
                    if (! nextLevel<Stage>(next, env, settled))
                        break;
                    lvl = next;
                    outLeft[k] = values[0][j] * lvl * gl;
                    outRight[k] = right[j] * lvl * gr;
                    readPos += step;
                    if constexpr (Stream)
                        pos += step;
                }
                if (j < m)
                    break;
            }
        }
        for (; k < run.n && ! (Stage == TRunLevel::decay && settled); ++k)
        {
            float next = lvl;
            if (! nextLevel<Stage>(next, env, settled))
                break;
            // Positions are never negative: the conversion truncates, without a
            // call to trunc.
            const auto whole = static_cast<int64_t>(readPos);
            const auto f = static_cast<float>(readPos - static_cast<double>(whole));
            const int64_t i = whole - run.first;
            float left, right;
            if (Whole && f == 0.0f)
                TInterpolator::frame<Sample, Mono>(run.data, i, left, right);
            else
                TInterpolator::inside<Sample, Mono, Kind>(run.data, i, f, left, right);
            lvl = next;
            outLeft[k] = left * lvl * gl;
            outRight[k] = right * lvl * gr;
            readPos += step;
            if constexpr (Stream)
                pos += step;
        }
        return { Stream ? pos : readPos, lvl, settled, readPos, k };
    }

    template <bool Whole, bool Stream>
    static TVoiceRun runAs(Frames run, float lvl, const TRunLevel& env, float gl, float gr, float* outLeft,
                           float* outRight) noexcept
    {
        switch (env.stage)
        {
            case TRunLevel::decay:
            {
                const TVoiceRun first = frames<Whole, TRunLevel::decay, Stream>(run, lvl, env, gl, gr, outLeft,
                                                                                outRight);
                if (first.frames == run.n)
                    return first;
                // Settled part way: the rest at the level it settled at.
                run.pos = first.position;
                run.readPos = first.readPosition;
                run.n -= first.frames;
                TVoiceRun rest = frames<Whole, TRunLevel::held, Stream>(
                    run, first.level, env, gl, gr, outLeft + first.frames, outRight + first.frames);
                rest.frames += first.frames;
                return rest;
            }
            case TRunLevel::attack:
                return frames<Whole, TRunLevel::attack, Stream>(run, lvl, env, gl, gr, outLeft, outRight);
            case TRunLevel::release:
                return frames<Whole, TRunLevel::release, Stream>(run, lvl, env, gl, gr, outLeft, outRight);
            default:
                return frames<Whole, TRunLevel::held, Stream>(run, lvl, env, gl, gr, outLeft, outRight);
        }
    }

    template <bool Stream>
    static TVoiceRun run(const Frames& run, bool whole, float lvl, const TRunLevel& env, float gl, float gr,
                         float* outLeft, float* outRight) noexcept
    {
        return whole ? runAs<true, Stream>(run, lvl, env, gl, gr, outLeft, outRight)
                     : runAs<false, Stream>(run, lvl, env, gl, gr, outLeft, outRight);
    }

    // How many steps from pos on, at most `most`, keep the position below
    // `limit` (the first position that needs a test), with a guard larger than
    // the rounding the repeated additions can gather.
    static int quietRun(double pos, double step, int most, double limit) noexcept
    {
        const double guard = limit * 0x1p-50 * static_cast<double>(most + 2);
        const double steps = (limit - pos - guard) / step;
        if (! (steps >= 1.0))
            return 0;
        return steps >= static_cast<double>(most) ? most : static_cast<int>(steps);
    }
};
