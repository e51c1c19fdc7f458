#include "engine/TVoice.h"

#include <algorithm>

bool TVoice::start(TZone* zone, int note, int velocity, int channel) noexcept
{
    if (zone == nullptr)
        return false;
    if (pending)
    {
        pendingZone = zone;
        pendingNote = static_cast<uint8_t>(note);
        pendingVelocity = static_cast<uint8_t>(velocity);
        pendingChannel = static_cast<uint8_t>(channel);
        return false;
    }
    // A zone without sample data cannot sound.
    return false;
}

bool TVoice::renderFrame(float& left, float& right) noexcept
{
    left = right = 0.0f;
    return false;
}

void TVoice::release() noexcept
{
    if (active)
        releasing = true;
}

void TVoice::fastRelease() noexcept
{
    if (active)
    {
        fastReleasing = true;
        releasing = true;
    }
}

void TVoice::stop() noexcept
{
    active = false;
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

bool TVoice::matchesPending(int note, int channel) const noexcept
{
    return pending && pendingNote == note && (pendingChannel == channel || pendingChannel == 0);
}

TDSVoice::TDSVoice(TInstrument& owner, int bufferFrames, bool int16Samples)
    : TVoice(owner), frames(std::max(1, bufferFrames)), int16(int16Samples)
{
    for (int b = 0; b < 2; ++b)
    {
        if (int16)
            int16Buffers[b].assign(static_cast<size_t>(frames) * 2, 0);
        else
            floatBuffers[b].assign(static_cast<size_t>(frames) * 2, 0.0f);
    }
}
