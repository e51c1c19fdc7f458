#include "engine/TVoice.h"

#include "instrument/Conversions.h"
#include "instrument/StreamFill.h"
#include "engine/TLFO.h"
#include "engine/TSEThreadClient.h"
#include "instrument/Modes.h"
#include "instrument/StoredFrames.h"
#include "instrument/StoredWord.h"
#include "instrument/TGroup.h"
#include "engine/TInstrument.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// The attack aims above 1 and the release below 0, so that both end in finite
// time on an exponential curve.
constexpr float attackTarget = 1.5873016f;
constexpr float releaseTarget = -0.5873016f;

float moveToward(double current, float target) noexcept
{
    const auto c = static_cast<float>(current);
    if (std::fabs(c - target) < 0.01f)
        return target;
    return c < target ? c + 0.01f : c - 0.01f;
}
}   // namespace

//==============================================================================
// Start and state

bool TVoice::start(TZone* zone, int key, int velocity, int channelNumber) noexcept
{
    if (zone == nullptr)
        return false;
    if (pending)
    {
        pendingZone = zone;
        pendingNote = static_cast<uint8_t>(key);
        pendingVelocity = static_cast<uint8_t>(velocity);
        pendingChannel = static_cast<uint8_t>(channelNumber);
        return false;
    }

    boundaryLeft = boundaryRight = 0.0f;
    const auto& settings = instrument.settings;
    const float sampleRate = instrument.currentSampleRate();
    const bool wasActive = isActive();

    if (! wasActive)
    {
        currentZone = zone;
        mono = zone->isMono();
        streaming = relaxedLoad(settings.streamFromDisk) != 0;
        int16Samples = relaxedLoad(settings.sample16Bit) != 0;
        bufferFrames = relaxedLoad(settings.streamBufferFrames);
        interpolation = relaxedLoad(settings.interpolation);
        position = static_cast<double>(zone->startFrame);
        level = 0.0f;
        fastReleasing = false;
        releasing = false;
        attacking = true;
        currentNote = startNote = static_cast<uint8_t>(key);
        glideRatio = 1.0f;

        const int floorDb = relaxedLoad(settings.velocityFloorDb);
        const int spanDb = relaxedLoad(settings.velocitySpanOffsetDb);
        const float curve = TLFO::velocityCurveValue(relaxedLoad(settings.velocityCurve), velocity);
        velocityGain = dbToGain(curve * static_cast<float>(std::abs(spanDb + floorDb)) + static_cast<float>(floorDb));
        // The zone's velocity and key fades scale the note like its velocity
        // does; 1 exactly, and so no change, for a zone without fades.
        const float fade = zone->fadeGain(key, velocity);
        velocityGain *= fade;
        gainLeft = zone->panLeft * zone->gain * velocityGain;
        gainRight = zone->panRight * zone->gain * velocityGain;

        const TGroup* group = zone->group();
        float semitones = ((group != nullptr ? finiteOr(relaxedLoad(group->tuneSemitones), 0.0f) : 0.0f) * 100.0f +
                           finiteOr(relaxedLoad(zone->fineTuneCents), 0.0f)) /
                          100.0f;
        if (relaxedLoad(zone->fixedPitch) == 0)
            semitones += static_cast<float>(key - relaxedLoad(zone->rootKey));
        baseIncrement = static_cast<double>(semitonesToRatio(semitones)) *
                        (static_cast<double>(zone->soundSampleRate()) / static_cast<double>(sampleRate));
        // Tunings from a damaged file can make this infinite or not a number: such
        // a zone does not play.
        if (! std::isfinite(baseIncrement) || baseIncrement <= 0.0 || baseIncrement > maxIncrement)
            return false;

        if (relaxedLoad(zone->ignoreVelocity) != 0)
            velocityGain = fade;
        delayLeft = zone->delaySamples;
        holdLeft = zone->holdSamples;
        chokeCoef = 0.0f;
    }

    const int voiceMode = relaxedLoad(settings.voiceMode);
    glideMs = voiceMode != VoiceMode::poly ? finiteOr(relaxedLoad(settings.glideTime), 0.0f) : 0.0f;
    if (wasActive)
    {
        glideTarget = semitonesToRatio(static_cast<float>(key - startNote));
        currentNote = static_cast<uint8_t>(key);
    }
    else
    {
        glideRatio = semitonesToRatio(static_cast<float>(instrument.getLastNote() - key));
        glideTarget = 1.0f;
    }
    if (glideMs > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideMs * sampleRate / 1000.0f);
    else
        glideRatio = glideTarget;
    if (voiceMode == VoiceMode::poly)
        glideRatio = glideTarget = 1.0f;

    updatePitch();

    currentChannel = static_cast<uint8_t>(channelNumber);
    active.store(true, std::memory_order_release);
    releasing = false;
    sustained = false;
    return true;
}

void TVoice::release() noexcept
{
    if (isActive())
        releasing = true;
}

void TVoice::fastRelease() noexcept
{
    if (isActive())
    {
        fastReleasing = true;
        releasing = true;
    }
}

void TVoice::releaseWith(float coefficient) noexcept
{
    if (isActive())
    {
        chokeCoef = coefficient;
        releasing = true;
    }
}

void TVoice::stop() noexcept
{
    ++stops;
    active.store(false, std::memory_order_release);
    fastReleasing = false;
    if (pending)
    {
        pending = false;
        if (pendingZone != nullptr)
            start(pendingZone, pendingNote, pendingVelocity, pendingChannel);
    }
}

void TVoice::steal() noexcept
{
    if (pending)
        stop();
    else
    {
        pending = true;
        release();
    }
}

void TVoice::clearPending() noexcept
{
    pending = false;
    pendingZone = nullptr;
}

bool TVoice::matchesPending(int key, int channelNumber) const noexcept
{
    return pending && pendingNote == key && (pendingChannel == channelNumber || pendingChannel == 0);
}

//==============================================================================
// Rendering

bool TVoice::renderFrame(float& left, float& right) noexcept
{
    left = right = 0.0f;
    const float bend = instrument.getBendCurrent();
    const uint8_t moving = instrument.isBendMoving() ? 1 : 0;
    const float lfo = instrument.getLfoValue();
    TMasterSpan master;
    master.bend = &bend;
    master.bendMoving = &moving;
    master.lfo = &lfo;
    master.lfoDepth = instrument.lfoDepthNow();
    master.lfoOnPitch = relaxedLoad(instrument.settings.lfoTarget) == LfoTarget::pitch;
    return renderSpan(master, 0, 1, &left, &right) == 1;
}

bool TVoice::finishFrame(float& left, float& right) noexcept
{
    left *= level;
    right *= level;

    const TZone& z = *currentZone;
    gainLeft = moveToward(gainLeft, z.gain * z.panLeft * velocityGain);
    gainRight = moveToward(gainRight, z.gain * z.panRight * velocityGain);
    left = static_cast<float>(left * gainLeft);
    right = static_cast<float>(right * gainRight);

    bool pitchDue = spanMaster->bendMoving[spanIndex] != 0 || spanMaster->lfoDepth > 0.0f;
    if (glideMs > 0.0f)
    {
        glideRatio = std::fabs(glideStep) > std::fabs(glideTarget - glideRatio) ? glideTarget : glideRatio + glideStep;
        pitchDue = true;
    }
    if (pitchDue)
        updatePitch();

    // The frame just made sounds even when the voice ends here.
    const bool sounded = isActive();
    const double over = position + increment - static_cast<double>(z.loopEndFrame);
    if (relaxedLoad(z.playMode) == PlayMode::loop && over >= 0.0)
        position = static_cast<double>(z.loopStartFrame) + over;
    else
        position += increment;
    // endFrame is the last frame played: the voice ends once it is past it.
    if (position >= static_cast<double>(z.endFrame) + 1.0)
        stop();

    return sounded;
}

namespace
{
template <int Kind>
inline float interpolateAs(float f, float ym1, float y0, float y1, float y2) noexcept
{
    return TVoice::interpolate(Kind, f, ym1, y0, y1, y2);
}

inline float sampleValue(int16_t v) noexcept
{
    constexpr float scale = 1.0f / 32768.0f;
    return v * scale;
}

inline float sampleValue(float v) noexcept
{
    return v;
}

// Frames i - 1 .. i + 2 of interleaved data, all inside it, interpolated at f.
template <typename Sample, bool Mono, int Kind>
inline void interpolateInside(const Sample* data, int64_t i, float f, float& left, float& right) noexcept
{
    constexpr int64_t stride = Mono ? 1 : 2;
    const Sample* p = data + (i - 1) * stride;
    left = interpolateAs<Kind>(f, sampleValue(p[0]), sampleValue(p[stride]), sampleValue(p[2 * stride]),
                               sampleValue(p[3 * stride]));
    if constexpr (Mono)
        right = left;
    else
        right = interpolateAs<Kind>(f, sampleValue(p[1]), sampleValue(p[3]), sampleValue(p[5]), sampleValue(p[7]));
}

template <typename Sample, bool Mono>
inline void frameOf(const Sample* data, int64_t i, float& left, float& right) noexcept
{
    if constexpr (Mono)
        left = right = sampleValue(data[i]);
    else
    {
        left = sampleValue(data[2 * i]);
        right = sampleValue(data[2 * i + 1]);
    }
}
}   // namespace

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

template <typename Sample, bool Mono, int Kind>
int TVoice::memorySpan(int from, int to, float* left, float* right) noexcept
{
    const TZone& z = *currentZone;
    const Sample* data;
    if constexpr (std::is_same_v<Sample, int16_t>)
        data = z.heldData16();
    else
        data = z.heldDataFloat();
    const auto lastFrame = static_cast<int64_t>(z.heldFrameCount()) - 1;

    return spanLoop(from, to, left, right, [&](double x, float& l, float& r) {
        // Positions are never negative: the conversion truncates, without a call
        // to trunc.
        const auto i = static_cast<int64_t>(x);
        const auto f = static_cast<float>(x - static_cast<double>(i));
        if (f == 0.0f && wholeStep)
            z.frameAt(i, l, r);
        else if (i >= 1 && i + 2 <= lastFrame)
            interpolateInside<Sample, Mono, Kind>(data, i, f, l, r);
        else
            TVoice::readInterpolated(x, l, r);
    });
}

int TVoice::renderSpan(const TMasterSpan& master, int from, int to, float* left, float* right) noexcept
{
    if (! isActive() || from >= to)
        return 0;
    // One branch per span on the format and the interpolator.
    using Span = int (TVoice::*)(int, int, float*, float*) noexcept;
    static constexpr Span spans[2][2][4] = {
        { { &TVoice::memorySpan<float, false, 0>, &TVoice::memorySpan<float, false, 1>,
            &TVoice::memorySpan<float, false, 2>, &TVoice::memorySpan<float, false, -1> },
          { &TVoice::memorySpan<float, true, 0>, &TVoice::memorySpan<float, true, 1>,
            &TVoice::memorySpan<float, true, 2>, &TVoice::memorySpan<float, true, -1> } },
        { { &TVoice::memorySpan<int16_t, false, 0>, &TVoice::memorySpan<int16_t, false, 1>,
            &TVoice::memorySpan<int16_t, false, 2>, &TVoice::memorySpan<int16_t, false, -1> },
          { &TVoice::memorySpan<int16_t, true, 0>, &TVoice::memorySpan<int16_t, true, 1>,
            &TVoice::memorySpan<int16_t, true, 2>, &TVoice::memorySpan<int16_t, true, -1> } },
    };
    spanMaster = &master;
    const int kind = interpolation >= 0 && interpolation <= 2 ? interpolation : 3;
    const int made = (this->*spans[currentZone->holdsInt16() ? 1 : 0][currentZone->isMono() ? 1 : 0][kind])(
        from, to, left, right);
    spanMaster = nullptr;
    return made;
}

void TVoice::stepEnvelope() noexcept
{
    const TZone& z = *currentZone;
    if (releasing)
    {
        const float releaseCoef = chokeCoef > 0.0f ? chokeCoef : z.releaseCoef;
        if (releaseCoef == 0.0f)
            level = 0.0f;
        const float rate = (pending || fastReleasing) ? fastReleaseRate : releaseCoef;
        level -= (level - releaseTarget) * rate;
        if (level <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        // The delay keeps the level at nothing, the hold at full after the
        // attack; both count down in the attack phase.
        if (delayLeft > 0)
        {
            --delayLeft;
            return;
        }
        level += (attackTarget - level) * z.attackCoef;
        if (level > 1.0f)
        {
            level = 1.0f;
            if (holdLeft > 0)
                --holdLeft;
            else
                attacking = false;
        }
    }
    else if (z.decayCoef != 0.0f)
    {
        level += (z.sustainGain - level) * z.decayCoef;
    }
}

void TVoice::updatePitch() noexcept
{
    float ratio;
    if (spanMaster != nullptr)
    {
        ratio = spanMaster->bend[spanIndex] * glideRatio;
        if (spanMaster->lfoOnPitch)
            ratio *= semitonesToRatio(spanMaster->lfo[spanIndex] * spanMaster->lfoDepth);
    }
    else
    {
        ratio = instrument.getBendCurrent() * glideRatio;
        if (relaxedLoad(instrument.settings.lfoTarget) == LfoTarget::pitch)
            ratio *= semitonesToRatio(instrument.getLfoValue() * instrument.lfoDepthNow());
    }
    const double next = static_cast<float>(baseIncrement) * ratio;
    // A depth or bend that is not a number leaves the pitch where it was.
    if (std::isfinite(next) && next > 0.0 && next <= maxIncrement)
    {
        increment = next;
        wholeStep = next == std::trunc(next);
    }
}

float TVoice::interpolate(int kind, float f, float ym1, float y0, float y1, float y2) noexcept
{
    switch (kind)
    {
        case Interpolation::linear:
            return y0 + (y1 - y0) * f;
        case Interpolation::hermite:
        {
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            return ((c3 * f + c2) * f + c1) * f + y0;
        }
        case Interpolation::optimal2x:
        {
            // Optimal 2x-oversampled 4-point, 3rd-order polynomial, z-form.
            const float z = f - 0.5f;
            const float e1 = y1 + y0, o1 = y1 - y0;
            const float e2 = y2 + ym1, o2 = y2 - ym1;
            const float c0 = e1 * 0.45868972f + e2 * 0.04131402f;
            const float c1 = o1 * 0.48068026f + o2 * 0.17577925f;
            const float c2 = e1 * -0.246185f + e2 * 0.24614027f;
            const float c3 = o1 * -0.36030924f + o2 * 0.10174986f;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }
        default:
            return 0.0f;
    }
}

void TVoice::readInterpolated(double x, float& left, float& right) noexcept
{
    const double whole = std::trunc(x);
    const auto i = static_cast<int64_t>(whole);
    const auto f = static_cast<float>(x - whole);

    if (f == 0.0f && wholeIncrement())
    {
        readFrame(i, left, right, false);
        return;
    }

    float lm1 = 0.0f, rm1 = 0.0f, l0, r0, l1, r1, l2, r2;
    if (i >= 1)
        readFrame(i - 1, lm1, rm1, false);
    readFrame(i, l0, r0, false);
    readFrame(i + 1, l1, r1, false);
    readFrame(i + 2, l2, r2, false);

    left = interpolate(interpolation, f, lm1, l0, l1, l2);
    right = mono ? left : interpolate(interpolation, f, rm1, r0, r1, r2);
}

void TVoice::readFrame(int64_t index, float& left, float& right, bool) noexcept
{
    currentZone->frameAt(index, left, right);
}

//==============================================================================
// Streaming

TDSVoice::TDSVoice(TInstrument& owner, int bufferFrameCount, bool holdInt16)
    : TVoice(owner), frames(std::max(1, bufferFrameCount)), int16(holdInt16)
{
}

bool TDSVoice::start(TZone* zone, int key, int velocity, int channelNumber) noexcept
{
    if (zone == nullptr)
        return false;
    if (pending)
        return TVoice::start(zone, key, velocity, channelNumber);

    const bool fresh = ! isActive();
    if (fresh)
    {
        streamPosition = 0.0;
        currentChunk = -1;
        chunkEndPosition = static_cast<double>(frames);
        lateChunk = -1;
        chunksReady = 0;
        const auto b = static_cast<uint64_t>(frames);
        const uint64_t start = zone->startFrame;
        const uint64_t loopStart = zone->loopStartFrame;
        const uint64_t loopEnd = zone->loopEndFrame;
        uint64_t firstFrame = start + b;
        // The head already holds the loop unrolled: continue inside the loop.
        if (relaxedLoad(zone->playMode) > 1 && loopEnd < start + b && loopEnd > loopStart)
            firstFrame = loopStart + (b + start - loopEnd) % (loopEnd - loopStart);

        // A new generation; 0 is never one, so a fresh voice's words ask for nothing.
        if (++generation == 0)
            generation = 1;
        restartZone.store(zone, std::memory_order_relaxed);
        restartFrame.store(firstFrame, std::memory_order_relaxed);
        chunksDone.store(streamWord(generation, 0), std::memory_order_release);
        chunksAsked.store(streamWord(generation, 2), std::memory_order_release);
    }

    const bool started = TVoice::start(zone, key, velocity, channelNumber);
    bufferFrames = frames;
    // Woken only now that the voice is active, so the worker does not pass it by.
    if (fresh)
        TSEThreadClient::wakeWorker();
    return started;
}

bool TDSVoice::hasFillRequest() const noexcept
{
    if (! isActive())
        return false;
    const uint64_t asked = chunksAsked.load(std::memory_order_acquire);
    const uint64_t done = chunksDone.load(std::memory_order_acquire);
    return (asked >> 32) != (done >> 32) || (done & 0xFFFFFFFFu) < (asked & 0xFFFFFFFFu);
}

bool TDSVoice::chunkReady(int64_t chunk) noexcept
{
    if (chunk < chunksReady)
        return true;
    const auto refresh = [this] {
        const uint64_t done = chunksDone.load(std::memory_order_acquire);
        if ((done >> 32) == generation)
            chunksReady = static_cast<int64_t>(done & 0xFFFFFFFFu);
    };
    refresh();
    if (chunk < chunksReady)
        return true;
    if (chunk == lateChunk)
        return false;

    // Offline nobody hears the time it takes: wait for the worker rather than
    // play a buffer it has not refilled yet.
    if (instrument.isRenderingOffline())
    {
        instrument.countFillWait();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(offlineFillWaitMs);
        for (int spin = 0; chunk >= chunksReady; ++spin)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            if (spin < 50)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            refresh();
        }
        if (chunk < chunksReady)
            return true;
    }
    lateChunk = chunk;
    instrument.countLateFill();
    return false;
}

void TDSVoice::readInterpolated(double, float& left, float& right) noexcept
{
    const auto b = static_cast<double>(frames);
    const double whole = std::trunc(streamPosition);
    const auto i = static_cast<int64_t>(std::fmod(whole, b));
    const auto f = static_cast<float>(streamPosition - whole);

    if (f == 0.0f && wholeIncrement())
        readFrame(i, left, right, false);
    else
    {
        float lm1 = 0.0f, rm1 = 0.0f, l0, r0, l1, r1, l2, r2;
        if (i >= 1)
            readFrame(i - 1, lm1, rm1, false);
        readFrame(i, l0, r0, false);
        if (i == 0)
        {
            lm1 = boundaryLeft;
            rm1 = boundaryRight;
        }
        if (i + 1 == frames)
        {
            readFrame(0, l1, r1, true);
            readFrame(1, l2, r2, true);
        }
        else
        {
            readFrame(i + 1, l1, r1, false);
            if (i + 2 == frames)
                readFrame(0, l2, r2, true);
            else
                readFrame(i + 2, l2, r2, false);
        }
        left = interpolate(interpolation, f, lm1, l0, l1, l2);
        right = mono ? left : interpolate(interpolation, f, rm1, r0, r1, r2);
    }

    streamPosition += increment;
    advanceStream();
}

void TDSVoice::advanceStream() noexcept
{
    const auto chunk = static_cast<int64_t>(streamPosition / static_cast<double>(frames)) - 1;
    if (chunk != currentChunk)
    {
        // The voice has left its chunk: the worker may now refill that buffer with
        // the chunk after the one it enters.
        readFrame(frames - 1, boundaryLeft, boundaryRight, false);
        currentChunk = chunk;
        chunkEndPosition = static_cast<double>((chunk + 2) * frames);
        chunksAsked.store(streamWord(generation, static_cast<uint64_t>(chunk + 2)), std::memory_order_release);
        TSEThreadClient::wakeWorker();
        chunkReady(chunk);
    }
}

template <typename Sample>
const Sample* TDSVoice::playingFrames(int64_t& lastFrame) noexcept
{
    if (currentChunk < 0)
    {
        if (currentZone->holdsInt16() != std::is_same_v<Sample, int16_t>)
            return nullptr;
        lastFrame = std::min<int64_t>(static_cast<int64_t>(currentZone->heldFrameCount()), frames) - 1;
        if constexpr (std::is_same_v<Sample, int16_t>)
            return currentZone->heldData16();
        else
            return currentZone->heldDataFloat();
    }
    // Only a chunk already known to be delivered: the general read asks (and
    // waits, offline) for the others.
    if (currentChunk >= chunksReady)
        return nullptr;
    const auto b = static_cast<size_t>(currentChunk % 2);
    const size_t needed = static_cast<size_t>(frames) * (mono ? 1u : 2u);
    lastFrame = frames - 1;
    if constexpr (std::is_same_v<Sample, int16_t>)
        return int16Buffers[b].size() >= needed ? int16Buffers[b].data() : nullptr;
    else
        return floatBuffers[b].size() >= needed ? floatBuffers[b].data() : nullptr;
}

template <typename Sample, bool Mono, int Kind>
int TDSVoice::streamSpan(int from, int to, float* left, float* right) noexcept
{
    int64_t lastFrame = -1;
    const Sample* data = playingFrames<Sample>(lastFrame);
    int64_t chunkStart = (currentChunk + 1) * frames;

    return spanLoop(from, to, left, right, [&](double, float& l, float& r) {
        const auto whole = static_cast<int64_t>(streamPosition);
        const int64_t i = whole - chunkStart;
        const auto f = static_cast<float>(streamPosition - static_cast<double>(whole));
        if (data != nullptr && i >= 1 && i + 2 <= lastFrame)
        {
            if (f == 0.0f && wholeStep)
                frameOf<Sample, Mono>(data, i, l, r);
            else
                interpolateInside<Sample, Mono, Kind>(data, i, f, l, r);
            streamPosition += increment;
            if (streamPosition >= chunkEndPosition)
                advanceStream();
        }
        else
            TDSVoice::readInterpolated(0.0, l, r);
        if (chunkStart != (currentChunk + 1) * frames || data == nullptr)
        {
            data = playingFrames<Sample>(lastFrame);
            chunkStart = (currentChunk + 1) * frames;
        }
    });
}

template <typename Sample, bool Mono>
int TDSVoice::streamSpanWith(int kind, int from, int to, float* left, float* right) noexcept
{
    switch (kind)
    {
        case 0:
            return streamSpan<Sample, Mono, 0>(from, to, left, right);
        case 1:
            return streamSpan<Sample, Mono, 1>(from, to, left, right);
        case 2:
            return streamSpan<Sample, Mono, 2>(from, to, left, right);
        default:
            return streamSpan<Sample, Mono, -1>(from, to, left, right);
    }
}

int TDSVoice::renderSpan(const TMasterSpan& master, int from, int to, float* left, float* right) noexcept
{
    if (! isActive() || from >= to)
        return 0;
    // One branch per span on the format and the interpolator. (A switch, not a
    // table of member pointers: GCC's UndefinedBehaviorSanitizer reports a call
    // through such a table of a derived class's members as a null access.)
    spanMaster = &master;
    const int kind = interpolation >= 0 && interpolation <= 2 ? interpolation : 3;
    int made = 0;
    if (int16)
        made = mono ? streamSpanWith<int16_t, true>(kind, from, to, left, right)
                    : streamSpanWith<int16_t, false>(kind, from, to, left, right);
    else
        made = mono ? streamSpanWith<float, true>(kind, from, to, left, right)
                    : streamSpanWith<float, false>(kind, from, to, left, right);
    spanMaster = nullptr;
    return made;
}

void TDSVoice::readFrame(int64_t index, float& left, float& right, bool otherBuffer) noexcept
{
    const int64_t chunk = otherBuffer ? currentChunk + 1 : currentChunk;
    if (chunk < 0)
    {
        currentZone->frameAt(index, left, right);
        return;
    }
    // A chunk the worker has not delivered plays as silence: its buffer may be
    // being written.
    if (! chunkReady(chunk))
    {
        left = right = 0.0f;
        return;
    }

    const auto b = static_cast<size_t>(chunk % 2);
    const auto f = static_cast<size_t>(std::clamp<int64_t>(index, 0, frames - 1));
    // A buffer the worker could not make large enough plays as silence.
    const size_t needed = static_cast<size_t>(frames) * (mono ? 1u : 2u);
    if (int16 ? int16Buffers[b].size() < needed : floatBuffers[b].size() < needed)
        left = right = 0.0f;
    else if (int16)
        storedFrame(int16Buffers[b].data(), f, mono, left, right);
    else
        storedFrame(floatBuffers[b].data(), f, mono, left, right);
}

void TDSVoice::fillChunk(int64_t chunk) noexcept
{
    const auto b = static_cast<size_t>(chunk % 2);
    // A zone made for other buffers than this voice's gives silence rather than
    // a fill past the end.
    if (fillZone == nullptr || fillZone->holdsInt16() != int16 || fillZone->streamBufferFrames() > frames)
    {
        if (int16)
            std::fill(int16Buffers[b].begin(), int16Buffers[b].end(), int16_t { 0 });
        else
            std::fill(floatBuffers[b].begin(), floatBuffers[b].end(), 0.0f);
        return;
    }
    // Sized here, on the worker, by the zone's channel count: the voice reads
    // this buffer only once the fill is committed (see serviceFill).
    const size_t needed = static_cast<size_t>(frames) * static_cast<size_t>(std::max(1, fillZone->soundChannels()));
    try
    {
        if (int16 && int16Buffers[b].size() < needed)
            int16Buffers[b].assign(needed, 0);
        else if (! int16 && floatBuffers[b].size() < needed)
            floatBuffers[b].assign(needed, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        // Left as it was: the voice plays a buffer too small for the zone as silence.
        return;
    }
    if (int16)
        nextReadFrame = fillStreamBuffer(*fillZone, nextReadFrame, int16Buffers[b].data());
    else
        nextReadFrame = fillStreamBuffer(*fillZone, nextReadFrame, floatBuffers[b].data());
}

void TDSVoice::cancelStream() noexcept
{
    if (++generation == 0)
        generation = 1;
    restartZone.store(nullptr, std::memory_order_relaxed);
    chunksDone.store(streamWord(generation, 0), std::memory_order_release);
    chunksAsked.store(streamWord(generation, 0), std::memory_order_release);
    fillGeneration = generation;
    fillZone = nullptr;
}

void TDSVoice::serviceFill() noexcept
{
    for (;;)
    {
        const uint64_t asked = chunksAsked.load(std::memory_order_acquire);
        uint64_t done = chunksDone.load(std::memory_order_acquire);
        const auto askedGeneration = static_cast<uint32_t>(asked >> 32);
        // A start between the two loads: its wake-up brings the worker back.
        if (static_cast<uint32_t>(done >> 32) != askedGeneration)
            return;
        const uint64_t chunk = done & 0xFFFFFFFFu;
        if (chunk >= (asked & 0xFFFFFFFFu))
            return;

        if (askedGeneration != fillGeneration)
        {
            // A new stream. Should yet another start have come meanwhile, these are
            // its values: the commit below then fails and the next turn reads again.
            fillGeneration = askedGeneration;
            fillZone = restartZone.load(std::memory_order_relaxed);
            nextReadFrame = restartFrame.load(std::memory_order_relaxed);
        }

        const uint64_t readFrom = nextReadFrame;
        fillChunk(static_cast<int64_t>(chunk));
        if (! chunksDone.compare_exchange_strong(done, streamWord(askedGeneration, chunk + 1),
                                                 std::memory_order_release, std::memory_order_relaxed))
        {
            // The voice started again while this was read: the data is not its own.
            nextReadFrame = readFrom;
            fillGeneration = 0;
        }
    }
}
