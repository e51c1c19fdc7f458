// The frame loop of a voice's span, shared by the memory voice and the
// streaming voice, which differ only in how they read a frame.
#pragma once

#include "engine/TInstrument.h"
#include "engine/TInterpolator.h"
#include "engine/TVoice.h"
#include "instrument/Modes.h"
#include "instrument/StoredWord.h"

#include <cmath>
#include <cstring>

// What a reader of frames gives the span loop: `read(x, left, right)` reads one
// frame at position x, with every test it needs; `quietRun(pos, step, most)`
// says how many of the next frames (at most `most`) are known to need no test at
// all (no loop wrap, no end, no read past the data's edges), and `run` renders
// that many with the steady state's arithmetic. A reader with no such run
// returns 0.
//
// The decay recurrence stops at its fixed point: once a step leaves the level
// unchanged, every later step would too (the same operation on the same
// values), so the run keeps it constant.
struct TVoiceRun
{
    double position;   // after the run
    float level;
    bool settled;              // the decay has reached its fixed point (or there is none)
    double readPosition = 0;   // a stream's own position after the run
    int frames = 0;            // made (fewer than asked where the decay settles part way)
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
        // The steady state of a held note: no attack or release under way, the
        // gains settled, no glide and no pitch change due. The same arithmetic as
        // below, in runs without tests where the reader can, frame by frame
        // near wraps and edges; it hands back to the full frame where the bend
        // moves.
        if (! releasing && ! attacking && ! gliding && ! lfoPitchDue && gl == targetLeft && gr == targetRight)
        {
            const uint8_t* bendMoving = spanMaster->bendMoving;
            const double step = increment;   // changes only with the pitch
            const bool whole = wholeStep;
            // The flags are 0 or 1: the C library's search scans many at once,
            // where a loop here took a tenth of a held voice's time.
            const void* moving = std::memchr(bendMoving + j, 1, static_cast<size_t>(to - j));
            const int quietEnd = moving != nullptr ? static_cast<int>(static_cast<const uint8_t*>(moving) - bendMoving)
                                                   : to;
            bool settled = decayCoef == 0.0f;
            int k = j;
            while (k < quietEnd)
            {
                if (const int n = reader.quietRun(pos, step, quietEnd - k); n > 0)
                {
                    const TVoiceRun after = reader.run(pos, step, whole, n, lvl, settled, decayCoef, sustainGain, gl,
                                                       gr, outLeft + k, outRight + k);
                    pos = after.position;
                    lvl = after.level;
                    settled = after.settled;
                    k += n;
                    continue;
                }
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
    };

    // Frames of the run until the decay settles (Settled false), or all of
    // them at a settled level.
    template <bool Whole, bool Settled, bool Stream>
    static TVoiceRun frames(Frames run, float lvl, float decayCoef, float sustainGain, float gl, float gr,
                            float* __restrict outLeft, float* __restrict outRight) noexcept
    {
        bool settled = Settled;
        double readPos = Stream ? run.readPos : run.pos;
        double pos = run.pos;
        const double step = run.step;
        int k = 0;
#if TSP_INTERPOLATOR_LANES
        if constexpr (Mono && ! Whole && Settled && Kind >= Interpolation::linear && Kind <= Interpolation::optimal2x)
        {
            // Four frames at once, one per lane: the positions step one by one as
            // below, and each lane then runs the scalar sequence of its frame.
            using L = TInterpolatorLanes;
            for (; k + 4 <= run.n; k += 4)
            {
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
                const L y = TInterpolator::interpolate<Kind, L>(L(_mm_load_ps(fs)), L(taps[0]), L(taps[1]), L(taps[2]),
                                                                L(taps[3]));
                const L scaled = y * lvl;
                _mm_storeu_ps(outLeft + k, (scaled * gl).v);
                _mm_storeu_ps(outRight + k, (scaled * gr).v);
            }
        }
        else if constexpr (! Mono && ! Whole && Settled && Kind >= Interpolation::linear &&
                           Kind <= Interpolation::optimal2x)
        {
            // Two stereo frames at once: lanes 0 and 1 the first frame's left and
            // right, lanes 2 and 3 the second's, each the scalar sequence of its
            // channel and frame.
            using L = TInterpolatorLanes;
            const L gains(_mm_setr_ps(gl, gr, gl, gr));
            for (; k + 2 <= run.n; k += 2)
            {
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
                const L y = TInterpolator::interpolate<Kind, L>(
                    L(_mm_setr_ps(firstF, firstF, secondF, secondF)), L(_mm_movelh_ps(earlyA, earlyB)),
                    L(_mm_movehl_ps(earlyB, earlyA)), L(_mm_movelh_ps(lateA, lateB)), L(_mm_movehl_ps(lateB, lateA)));
                const __m128 out = ((y * lvl) * gains).v;   // left, right, left, right
                alignas(16) float frames2[4];
                _mm_store_ps(frames2, out);
                outLeft[k] = frames2[0];
                outRight[k] = frames2[1];
                outLeft[k + 1] = frames2[2];
                outRight[k + 1] = frames2[3];
            }
        }
#endif
        for (; k < run.n && (Settled || ! settled); ++k)
        {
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
            if constexpr (! Settled)
            {
                const float next = lvl + (sustainGain - lvl) * decayCoef;
                settled = next == lvl;
                lvl = next;
            }
            outLeft[k] = left * lvl * gl;
            outRight[k] = right * lvl * gr;
            readPos += step;
            if constexpr (Stream)
                pos += step;
        }
        return { Stream ? pos : readPos, lvl, settled, readPos, k };
    }

    template <bool Whole, bool Stream>
    static TVoiceRun runAs(Frames run, float lvl, bool settled, float decayCoef, float sustainGain, float gl, float gr,
                           float* outLeft, float* outRight) noexcept
    {
        if (! settled)
        {
            const TVoiceRun first = frames<Whole, false, Stream>(run, lvl, decayCoef, sustainGain, gl, gr, outLeft,
                                                                 outRight);
            if (first.frames == run.n)
                return first;
            // Settled part way: the rest at the level it settled at.
            run.pos = first.position;
            run.readPos = first.readPosition;
            run.n -= first.frames;
            TVoiceRun rest = frames<Whole, true, Stream>(run, first.level, decayCoef, sustainGain, gl, gr,
                                                         outLeft + first.frames, outRight + first.frames);
            rest.frames += first.frames;
            return rest;
        }
        return frames<Whole, true, Stream>(run, lvl, decayCoef, sustainGain, gl, gr, outLeft, outRight);
    }

    template <bool Stream>
    static TVoiceRun run(const Frames& run, bool whole, float lvl, bool settled, float decayCoef, float sustainGain,
                         float gl, float gr, float* outLeft, float* outRight) noexcept
    {
        return whole ? runAs<true, Stream>(run, lvl, settled, decayCoef, sustainGain, gl, gr, outLeft, outRight)
                     : runAs<false, Stream>(run, lvl, settled, decayCoef, sustainGain, gl, gr, outLeft, outRight);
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
