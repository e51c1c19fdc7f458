#include "engine/TDSVoice.h"

#include "engine/TInstrument.h"
#include "engine/TInterpolator.h"
#include "engine/TVoiceLanes.h"
#include "engine/TVoiceSpan.h"
#include "instrument/Modes.h"
#include "instrument/StoredFrames.h"
#include "instrument/StoredWord.h"
#include "instrument/StreamFill.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>
#include <type_traits>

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
        std::fill(std::begin(earlierLeft), std::end(earlierLeft), 0.0f);
        std::fill(std::begin(earlierRight), std::end(earlierRight), 0.0f);
        const auto b = static_cast<uint64_t>(frames);
        const uint64_t start = zone->startFrame;
        const uint64_t loopStart = zone->loopStartFrame;
        const uint64_t loopEnd = zone->loopEndFrame;
        uint64_t firstFrame = start + b;
        // The head already holds the loop unrolled: continue inside the loop.
        if (relaxedLoad(zone->playMode) > 1 && loopEnd < start + b && loopEnd > loopStart)
            firstFrame = loopStart + (b + start - loopEnd) % (loopEnd - loopStart);

        handOver.restart(zone, firstFrame);
    }

    const bool started = TVoice::start(zone, key, velocity, channelNumber);
    bufferFrames = frames;
    // Woken only now that the voice is active, so the worker does not pass it by.
    if (fresh)
        askWorker();
    return started;
}

bool TDSVoice::hasFillRequest() const noexcept
{
    if (! isActive())
        return false;
    return handOver.hasRequest();
}

bool TDSVoice::chunkReady(int64_t chunk) noexcept
{
    if (chunk < chunksReady)
        return true;
    const auto refresh = [this] {
        if (const int64_t delivered = handOver.delivered(); delivered >= 0)
            chunksReady = delivered;
    };
    refresh();
    if (chunk < chunksReady)
        return true;
    // Counted already: a voice reads the next chunk's first frames as neighbours
    // before it enters it and the playing chunk's frames between them, so a
    // late chunk is asked for again and again, and counting it each time made
    // one hole several.
    if (chunk <= lateChunk)
        return false;
    // Whatever is asked for must reach the worker before anyone waits for it.
    instrument.postStreamWake();

    // Offline nobody hears the time it takes: wait for the worker rather than
    // play a buffer it has not refilled yet. The wait is the block's, shared by
    // all its voices: once it has run out, a voice that finds its buffer not
    // ready leaves a hole at once instead of stalling the block again.
    if (instrument.isRenderingOffline())
    {
        const auto deadline = instrument.offlineWaitDeadline();
        if (std::chrono::steady_clock::now() < deadline)
        {
            instrument.countFillWait();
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
    else if (interpolation == Interpolation::sinc)
    {
        // The frames before this buffer's first are the ones kept from the
        // buffer played before it; those past its last are the next buffer's.
        float l[TSincTable::taps], r[TSincTable::taps];
        for (int k = 0; k < TSincTable::taps; ++k)
        {
            const int64_t at = i - TSincTable::before + k;
            if (at < 0)
            {
                const auto kept = static_cast<size_t>(at + earlierFrames);
                l[k] = earlierLeft[kept];
                r[k] = earlierRight[kept];
            }
            else if (at >= frames)
                readFrame(at - frames, l[k], r[k], true);
            else
                readFrame(at, l[k], r[k], false);
        }
        left = TInterpolator::sinc(f, l);
        right = mono ? left : TInterpolator::sinc(f, r);
    }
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
        left = TInterpolator::interpolate(interpolation, f, lm1, l0, l1, l2);
        right = mono ? left : TInterpolator::interpolate(interpolation, f, rm1, r0, r1, r2);
    }

    streamPosition += increment;
    advanceStream();
}

void TDSVoice::askWorker() noexcept
{
    // The chunk asked for is played once the voice has gone through a buffer's
    // worth of frames, the head's or the chunk's it has just entered.
    instrument.wakeStreamWorker(static_cast<double>(frames) <
                                static_cast<double>(instrument.blockLength()) * increment);
}

void TDSVoice::advanceStream() noexcept
{
    const auto chunk = static_cast<int64_t>(streamPosition / static_cast<double>(frames)) - 1;
    if (chunk != currentChunk)
    {
        // The voice has left its chunk: the worker may now refill that buffer with
        // the chunk after the one it enters.
        readFrame(frames - 1, boundaryLeft, boundaryRight, false);
        if (interpolation == Interpolation::sinc)
            for (int k = 0; k < earlierFrames; ++k)
                readFrame(frames - earlierFrames + k, earlierLeft[k], earlierRight[k], false);
        currentChunk = chunk;
        chunkEndPosition = static_cast<double>((chunk + 2) * frames);
        handOver.ask(static_cast<uint64_t>(chunk + 2));
        askWorker();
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
    // The stream reads at a position of its own, which steps alongside the
    // zone's.
    using Run = TVoiceHeldRun<Sample, Mono, Kind>;
    struct Reader
    {
        TDSVoice& voice;
        const Sample* data;
        int64_t lastFrame;
        int64_t chunkStart;
        double zoneLimit;   // the zone position where it wraps or ends

        void read(double, float& l, float& r) noexcept
        {
            const auto whole = static_cast<int64_t>(voice.streamPosition);
            const int64_t i = whole - chunkStart;
            const auto f = static_cast<float>(voice.streamPosition - static_cast<double>(whole));
            if (data != nullptr && i >= TInterpolator::framesBefore<Kind> &&
                i + TInterpolator::framesAfter<Kind> <= lastFrame)
            {
                if (f == 0.0f && voice.wholeStep)
                    TInterpolator::frame<Sample, Mono>(data, i, l, r);
                else
                    TInterpolator::inside<Sample, Mono, Kind>(data, i, f, l, r);
                voice.streamPosition += voice.increment;
                if (voice.streamPosition >= voice.chunkEndPosition)
                    voice.advanceStream();
            }
            else
                voice.TDSVoice::readInterpolated(0.0, l, r);
            if (chunkStart != (voice.currentChunk + 1) * voice.frames || data == nullptr)
            {
                data = voice.playingFrames<Sample>(lastFrame);
                chunkStart = (voice.currentChunk + 1) * voice.frames;
            }
        }
        // Runs stay inside the chunk being played, away from its edges, and
        // short of the zone's loop wrap and end.
        int quietRun(double pos, double step, int most) const noexcept
        {
            const double at = voice.streamPosition;
            if (data == nullptr || ! (at >= static_cast<double>(chunkStart + TInterpolator::framesBefore<Kind>)))
                return 0;
            const double readLimit = std::min(
                static_cast<double>(chunkStart + lastFrame - TInterpolator::framesAfter<Kind> + 1),
                voice.chunkEndPosition);
            const int n = Run::quietRun(at, step, most, readLimit);
            return n > 0 ? Run::quietRun(pos, step, n, zoneLimit) : 0;
        }
        TVoiceRun run(double pos, double step, bool whole, int n, float lvl, const TRunLevel& env, float gl, float gr,
                      float* outLeft, float* outRight) noexcept
        {
            const TVoiceRun after = Run::template run<true>(
                { data, chunkStart, voice.streamPosition, pos, step, n, lastFrame }, whole, lvl, env, gl, gr, outLeft,
                outRight);
            voice.streamPosition = after.readPosition;
            return after;
        }
    };

    int64_t lastFrame = -1;
    const Sample* data = playingFrames<Sample>(lastFrame);
    const bool loops = relaxedLoad(currentZone->playMode) == PlayMode::loop;
    double zoneLimit = static_cast<double>(currentZone->endFrame) + 1.0;
    if (loops)
        zoneLimit = std::min(zoneLimit, static_cast<double>(currentZone->loopEndFrame));
    Reader reader { *this, data, lastFrame, (currentChunk + 1) * frames, zoneLimit };
    return loops ? spanLoop<true>(from, to, left, right, reader) : spanLoop<false>(from, to, left, right, reader);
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
        case 3:
            return streamSpan<Sample, Mono, 3>(from, to, left, right);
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
    static_assert(Interpolation::sinc == 3);
    const int kind = TInterpolator::spanKind(interpolation);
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

int TDSVoice::laneSpan(int length, TLaneVoice& lane) noexcept
{
    const int kind = steadyLane(length, lane);
    if (kind < 0 || ! mono)
        return -1;
    // The stream span's quiet run, over the whole span: inside the chunk being
    // played and away from its edges, short of the zone's wrap and end. The
    // lanes take whole parts in 32 bits.
    const auto play = [&](const auto* data, int64_t lastFrame) {
        const int64_t chunkStart = (currentChunk + 1) * frames;
        const double readLimit = std::min(
            static_cast<double>(chunkStart + lastFrame - TInterpolator::framesAfter<0> + 1), chunkEndPosition);
        double zoneLimit = static_cast<double>(currentZone->endFrame) + 1.0;
        if (relaxedLoad(currentZone->playMode) == PlayMode::loop)
            zoneLimit = std::min(zoneLimit, static_cast<double>(currentZone->loopEndFrame));
        using Run = TVoiceHeldRun<int16_t, true, 0>;
        if (data == nullptr || ! (streamPosition >= static_cast<double>(chunkStart + TInterpolator::framesBefore<0>)) ||
            ! (readLimit < 0x1p31) || Run::quietRun(streamPosition, increment, length, readLimit) < length ||
            Run::quietRun(position, increment, length, zoneLimit) < length)
            return -1;
        lane.data = data;
        lane.first = chunkStart;
        lane.readPos = streamPosition;
        return TVoiceLanes::kindOf(int16, kind);
    };
    int64_t lastFrame = -1;
    if (int16)
    {
        const int16_t* data = playingFrames<int16_t>(lastFrame);
        return play(data, lastFrame);
    }
    const float* data = playingFrames<float>(lastFrame);
    return play(data, lastFrame);
}

void TDSVoice::endLaneSpan(const TLaneVoice& lane) noexcept
{
    TVoice::endLaneSpan(lane);
    streamPosition = lane.readPos;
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
    handOver.cancel();
    fillZone = nullptr;
}

int TDSVoice::serviceFill(int most) noexcept
{
    TStreamHandOver::Fill fill;
    int read = 0;
    for (; read < most && handOver.claim(fill); ++read)
    {
        if (fill.newStream)
        {
            fillZone = fill.zone;
            nextReadFrame = fill.firstFrame;
        }
        const uint64_t readFrom = nextReadFrame;
        fillChunk(static_cast<int64_t>(fill.chunk));
        // The voice started again while this was read: the data is not its own.
        if (! handOver.commit(fill))
            nextReadFrame = readFrom;
        else
            instrument.recordFillLatency(TStreamHandOver::streamClockNs() - fill.askedAtNs);
    }
    return read;
}
