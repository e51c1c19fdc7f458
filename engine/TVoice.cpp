#include "engine/TVoice.h"

#include "engine/Conversions.h"
#include "engine/StreamFill.h"
#include "engine/TLFO.h"
#include "engine/TSEThreadClient.h"
#include "instrument/Modes.h"
#include "instrument/StoredFrames.h"
#include "instrument/StoredWord.h"
#include "instrument/TGroup.h"
#include "instrument/TInstrument.h"

#include <algorithm>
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
            velocityGain = 1.0f;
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

void TVoice::stop() noexcept
{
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
    if (! isActive())
        return false;

    left = right = 0.0f;
    readInterpolated(position, left, right);

    stepEnvelope();
    left *= level;
    right *= level;

    const TZone& z = *currentZone;
    gainLeft = moveToward(gainLeft, z.gain * z.panLeft * velocityGain);
    gainRight = moveToward(gainRight, z.gain * z.panRight * velocityGain);
    left = static_cast<float>(left * gainLeft);
    right = static_cast<float>(right * gainRight);

    bool pitchDue = instrument.isBendMoving() || instrument.lfoDepthNow() > 0.0f;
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

void TVoice::stepEnvelope() noexcept
{
    const TZone& z = *currentZone;
    if (releasing)
    {
        if (z.releaseCoef == 0.0f)
            level = 0.0f;
        const float rate = (pending || fastReleasing) ? fastReleaseRate : z.releaseCoef;
        level -= (level - releaseTarget) * rate;
        if (level <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        level += (attackTarget - level) * z.attackCoef;
        if (level > 1.0f)
        {
            level = 1.0f;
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
    float ratio = instrument.getBendCurrent() * glideRatio;
    if (relaxedLoad(instrument.settings.lfoTarget) == LfoTarget::pitch)
        ratio *= semitonesToRatio(instrument.getLfoValue() * instrument.lfoDepthNow());
    const double next = static_cast<float>(baseIncrement) * ratio;
    // A depth or bend that is not a number leaves the pitch where it was.
    if (std::isfinite(next) && next > 0.0 && next <= maxIncrement)
        increment = next;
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
    for (int b = 0; b < 2; ++b)
    {
        if (int16)
            int16Buffers[b].assign(static_cast<size_t>(frames) * 2, 0);
        else
            floatBuffers[b].assign(static_cast<size_t>(frames) * 2, 0.0f);
    }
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
    const auto chunk = static_cast<int64_t>(streamPosition / b) - 1;
    if (chunk != currentChunk)
    {
        // The voice has left its chunk: the worker may now refill that buffer with
        // the chunk after the one it enters.
        readFrame(frames - 1, boundaryLeft, boundaryRight, false);
        currentChunk = chunk;
        chunksAsked.store(streamWord(generation, static_cast<uint64_t>(chunk + 2)), std::memory_order_release);
        TSEThreadClient::wakeWorker();
        chunkReady(chunk);
    }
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
    if (int16)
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
