#include "engine/TVoice.h"

#include "engine/TInstrument.h"
#include "engine/TInterpolator.h"
#include "engine/TLFO.h"
#include "engine/TVoiceLanes.h"
#include "engine/TVoiceSpan.h"
#include "instrument/Conversions.h"
#include "instrument/Modes.h"
#include "instrument/StoredWord.h"
#include "instrument/TGroup.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

        // A damaged file's words are any 32-bit numbers: each plays as the nearest
        // value of its range, where their sum cannot overflow.
        const int floorDb = std::clamp(relaxedLoad(settings.velocityFloorDb), TInstrumentSettings::minVelocityFloorDb,
                                       TInstrumentSettings::maxVelocityFloorDb);
        const int spanDb = std::clamp(relaxedLoad(settings.velocitySpanOffsetDb),
                                      TInstrumentSettings::minVelocitySpanOffsetDb,
                                      TInstrumentSettings::maxVelocitySpanOffsetDb);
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
            // In 64 bits: a damaged file's root key is any 32-bit number.
            semitones += static_cast<float>(static_cast<int64_t>(key) - relaxedLoad(zone->rootKey));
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

template <typename Sample, bool Mono, int Kind>
int TVoice::memorySpan(int from, int to, float* left, float* right) noexcept
{
    using Run = TVoiceHeldRun<Sample, Mono, Kind>;
    static constexpr int64_t before = TInterpolator::framesBefore<Kind>;
    struct Reader
    {
        TVoice& voice;
        const Sample* data;
        int64_t lastFrame;
        double quietLimit;   // the first position whose frame needs a test

        void read(double x, float& l, float& r) noexcept
        {
            // Positions are never negative: the conversion truncates, without a
            // call to trunc.
            const auto i = static_cast<int64_t>(x);
            const auto f = static_cast<float>(x - static_cast<double>(i));
            if (f == 0.0f && voice.wholeStep)
                voice.currentZone->frameAt(i, l, r);
            else if (i >= before && i + TInterpolator::framesAfter<Kind> <= lastFrame)
                TInterpolator::inside<Sample, Mono, Kind>(data, i, f, l, r);
            else
                voice.TVoice::readInterpolated(x, l, r);
        }
        int quietRun(double pos, double step, int most) const noexcept
        {
            return pos >= static_cast<double>(before) ? Run::quietRun(pos, step, most, quietLimit) : 0;
        }
        TVoiceRun run(double pos, double step, bool whole, int n, float lvl, const TRunLevel& env, float gl, float gr,
                      float* outLeft, float* outRight) const noexcept
        {
            return Run::template run<false>({ data, 0, pos, pos, step, n, lastFrame }, whole, lvl, env, gl, gr, outLeft,
                                            outRight);
        }
    };

    const TZone& z = *currentZone;
    const Sample* data;
    if constexpr (std::is_same_v<Sample, int16_t>)
        data = z.heldData16();
    else
        data = z.heldDataFloat();
    const auto lastFrame = static_cast<int64_t>(z.heldFrameCount()) - 1;
    const bool loops = relaxedLoad(z.playMode) == PlayMode::loop;
    // Below it no frame wraps, ends, or reads past the data's edges.
    double quietLimit = std::min(static_cast<double>(lastFrame - TInterpolator::framesAfter<Kind> + 1),
                                 static_cast<double>(z.endFrame) + 1.0);
    if (loops)
        quietLimit = std::min(quietLimit, static_cast<double>(z.loopEndFrame));
    Reader reader { *this, data, lastFrame, quietLimit };
    return loops ? spanLoop<true>(from, to, left, right, reader) : spanLoop<false>(from, to, left, right, reader);
}

int TVoice::steadyLane(int length, TLaneVoice& lane) const noexcept
{
    // As the span loop decides that a run may start: the level held or
    // decaying (not attacking, holding or releasing), no glide, the gains at
    // their targets; the pitch is steady over the span (the caller's check).
    if (! isActive() || length <= 0 || releasing || attacking || glideMs > 0.0f)
        return -1;
    // Linear only: the four-point kinds measured no faster in lanes than in a
    // voice's own four-frame runs (their cost is their arithmetic, the same
    // either way, not the position's steps, which lanes take side by side).
    if (interpolation != Interpolation::linear)
        return -1;
    const int kind = Interpolation::linear;
    const TZone& z = *currentZone;
    const float targetLeft = z.gain * z.panLeft * velocityGain;
    const float targetRight = z.gain * z.panRight * velocityGain;
    if (static_cast<float>(gainLeft) != targetLeft || static_cast<float>(gainRight) != targetRight)
        return -1;
    lane.pos = position;
    lane.step = increment;
    lane.level = level;
    lane.decayCoef = z.decayCoef;
    lane.sustain = z.sustainGain;
    lane.gainLeft = targetLeft;
    lane.gainRight = targetRight;
    lane.whole = wholeStep;
    return kind;
}

int TVoice::laneSpan(int length, TLaneVoice& lane) noexcept
{
    const int kind = steadyLane(length, lane);
    if (kind < 0 || ! currentZone->isMono())
        return -1;
    // The memory span's quiet run, over the whole span: no frame wraps, ends
    // or reads past the data's edges. The lanes take whole parts in 32 bits.
    const TZone& z = *currentZone;
    const auto lastFrame = static_cast<int64_t>(z.heldFrameCount()) - 1;
    double quietLimit = std::min(static_cast<double>(lastFrame - TInterpolator::framesAfter<0> + 1),
                                 static_cast<double>(z.endFrame) + 1.0);
    if (relaxedLoad(z.playMode) == PlayMode::loop)
        quietLimit = std::min(quietLimit, static_cast<double>(z.loopEndFrame));
    if (! (position >= static_cast<double>(TInterpolator::framesBefore<0>)) || ! (quietLimit < 0x1p31) ||
        TVoiceHeldRun<int16_t, true, 0>::quietRun(position, increment, length, quietLimit) < length)
        return -1;
    const bool int16 = z.holdsInt16();
    lane.data = int16 ? static_cast<const void*>(z.heldData16()) : static_cast<const void*>(z.heldDataFloat());
    lane.first = 0;
    lane.readPos = position;
    return TVoiceLanes::kindOf(int16, kind);
}

void TVoice::endLaneSpan(const TLaneVoice& lane) noexcept
{
    position = lane.pos;
    level = lane.level;
}

int TVoice::renderSpan(const TMasterSpan& master, int from, int to, float* left, float* right) noexcept
{
    if (! isActive() || from >= to)
        return 0;
    // One branch per span on the format and the interpolator.
    using Span = int (TVoice::*)(int, int, float*, float*) noexcept;
    static constexpr Span spans[2][2][5] = {
        { { &TVoice::memorySpan<float, false, 0>, &TVoice::memorySpan<float, false, 1>,
            &TVoice::memorySpan<float, false, 2>, &TVoice::memorySpan<float, false, 3>,
            &TVoice::memorySpan<float, false, -1> },
          { &TVoice::memorySpan<float, true, 0>, &TVoice::memorySpan<float, true, 1>,
            &TVoice::memorySpan<float, true, 2>, &TVoice::memorySpan<float, true, 3>,
            &TVoice::memorySpan<float, true, -1> } },
        { { &TVoice::memorySpan<int16_t, false, 0>, &TVoice::memorySpan<int16_t, false, 1>,
            &TVoice::memorySpan<int16_t, false, 2>, &TVoice::memorySpan<int16_t, false, 3>,
            &TVoice::memorySpan<int16_t, false, -1> },
          { &TVoice::memorySpan<int16_t, true, 0>, &TVoice::memorySpan<int16_t, true, 1>,
            &TVoice::memorySpan<int16_t, true, 2>, &TVoice::memorySpan<int16_t, true, 3>,
            &TVoice::memorySpan<int16_t, true, -1> } },
    };
    static_assert(Interpolation::sinc == 3);
    spanMaster = &master;
    const int spanKind = TInterpolator::spanKind(interpolation);
    const int kind = spanKind < 0 ? 4 : spanKind;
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

    if (interpolation == Interpolation::sinc)
    {
        // As the four-point reads do: frames before the first are silent, and
        // frames past the last (readFrame) read the last.
        float l[TSincTable::taps], r[TSincTable::taps];
        for (int k = 0; k < TSincTable::taps; ++k)
        {
            const int64_t at = i - TSincTable::before + k;
            if (at >= 0)
                readFrame(at, l[k], r[k], false);
            else
                l[k] = r[k] = 0.0f;
        }
        left = TInterpolator::sinc(f, l);
        right = mono ? left : TInterpolator::sinc(f, r);
        return;
    }

    float lm1 = 0.0f, rm1 = 0.0f, l0, r0, l1, r1, l2, r2;
    if (i >= 1)
        readFrame(i - 1, lm1, rm1, false);
    readFrame(i, l0, r0, false);
    readFrame(i + 1, l1, r1, false);
    readFrame(i + 2, l2, r2, false);

    left = TInterpolator::interpolate(interpolation, f, lm1, l0, l1, l2);
    right = mono ? left : TInterpolator::interpolate(interpolation, f, rm1, r0, r1, r2);
}

void TVoice::readFrame(int64_t index, float& left, float& right, bool) noexcept
{
    currentZone->frameAt(index, left, right);
}
