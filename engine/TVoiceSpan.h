// The frame loop of a voice's span, shared by the memory voice and the
// streaming voice, which differ only in how they read a frame.
#pragma once

#include "engine/TInstrument.h"
#include "engine/TVoice.h"
#include "instrument/Modes.h"
#include "instrument/StoredWord.h"

#include <cmath>

template <typename Read>
int TVoice::spanLoop(int from, int to, float* __restrict outLeft, float* __restrict outRight, Read&& read) noexcept
{
    const TZone& z = *currentZone;
    const float targetLeft = z.gain * z.panLeft * velocityGain;
    const float targetRight = z.gain * z.panRight * velocityGain;
    const bool loops = relaxedLoad(z.playMode) == PlayMode::loop;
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
    const auto store = [&] {
        position = pos;
        level = lvl;
        gainLeft = gl;
        gainRight = gr;
    };
    // One frame on, wrapping at the loop's end; true once past the last frame.
    const auto advance = [&](double step) {
        const double over = pos + step - loopEnd;
        if (loops && over >= 0.0)
            pos = loopStart + over;
        else
            pos += step;
        return pos >= endAfter;
    };

    for (int j = from; j < to; ++j)
    {
        // The steady state of a held note: no attack or release under way, the
        // gains settled, no glide and no pitch change due. The same arithmetic as
        // below, in a loop that keeps few enough values alive to stay in registers;
        // it hands back to the full frame where the bend moves.
        if (! releasing && ! attacking && ! gliding && ! lfoPitchDue && gl == targetLeft && gr == targetRight)
        {
            const uint8_t* bendMoving = spanMaster->bendMoving;
            const double step = increment;   // changes only with the pitch
            int k = j;
            for (; k < to && bendMoving[k] == 0; ++k)
            {
                float left, right;
                read(pos, left, right);
                if (decayCoef != 0.0f)
                    lvl += (sustainGain - lvl) * decayCoef;
                outLeft[k] = left * lvl * gl;
                outRight[k] = right * lvl * gr;
                if (advance(step))
                {
                    spanIndex = k;
                    store();
                    stop();
                    return k - from + 1;
                }
            }
            j = k;
            if (j == to)
                break;
        }

        spanIndex = j;
        float left, right;
        read(pos, left, right);

        if (releasing || attacking)
        {
            store();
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

        if (advance(increment))
        {
            store();
            stop();
            return j - from + 1;
        }
    }
    store();
    return to - from;
}
