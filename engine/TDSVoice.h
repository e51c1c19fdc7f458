// A voice that streams its zone from disk: it plays the zone's head buffer, then
// two buffers of its own that the streaming worker refills while it plays.
//
// Everything here runs on the audio thread except serviceFill, which the worker
// runs; the two meet without a lock, through a TStreamHandOver.
#pragma once

#include "engine/TInterpolator.h"
#include "engine/TStreamHandOver.h"
#include "engine/TVoice.h"

#include <cstdint>
#include <vector>

class TDSVoice : public TVoice
{
public:
    // Two stream buffers of `frames` frames each, 16-bit or float. The worker
    // sizes them by the channel count of the first zone it fills them for (and
    // grows them for a zone with more channels), so a pool that plays mono
    // samples holds mono buffers and a voice that never plays holds none.
    TDSVoice(TInstrument& owner, int frames, bool holdInt16);
    ~TDSVoice() override = default;

    bool start(TZone* zone, int note, int velocity, int channel) noexcept override;
    int renderSpan(const TMasterSpan& master, int from, int to, float* left, float* right) noexcept override;
    int laneSpan(int length, TLaneVoice& lane) noexcept override;
    void endLaneSpan(const TLaneVoice& lane) noexcept override;

    // Worker thread: read the chunks the voice has asked for and not got yet, at
    // most `most` of them; returns how many it read.
    int serviceFill(int most = 1 << 30) noexcept;
    // Forget the stream and its pending fills (the voice is stopped and its zone
    // is going away). Not on the audio thread; the caller keeps the worker out.
    void cancelStream() noexcept;
    bool hasFillRequest() const noexcept;

    int streamBufferFrames() const noexcept { return frames; }
    bool usesInt16() const noexcept { return int16; }
    // Chunks of the current stream the worker has delivered (-1: none of this
    // stream's yet known). Audio thread, or a thread that starts the voice.
    int64_t deliveredChunks() const noexcept { return handOver.delivered(); }
    int playingBuffer() const noexcept { return currentChunk < 0 ? -1 : static_cast<int>(currentChunk % 2); }

protected:
    void readInterpolated(double x, float& left, float& right) noexcept override;
    void readFrame(int64_t index, float& left, float& right, bool otherBuffer) noexcept override;

private:
    // The stream after the zone's head is a sequence of chunks of `frames`
    // frames: chunk c plays from stream position (c + 1) * frames on and lives in
    // buffer c % 2. While the voice plays chunk c it may ask for the chunks up to
    // c + 1: the worker then reads chunk c + 1 into the buffer the voice has left
    // (chunk c - 1's), and never touches the buffer being played. The voice reads
    // a chunk only once the hand-over says it is delivered.

    // Audio thread: whether chunk c can be read. Offline, waits for the worker
    // within what is left of the block's wait (TInstrument::offlineWaitDeadline);
    // a chunk not done in time is counted once as a late fill.
    bool chunkReady(int64_t chunk) noexcept;
    // After the stream position moved: the chunk switch, when it left its chunk.
    void advanceStream() noexcept;
    // Tells the worker of a request: at the block's end where the voice will not
    // reach the chunk asked for before then, else at once.
    void askWorker() noexcept;
    // The frames of the chunk being played when they can be read directly (the
    // zone's head, or a delivered buffer), else null; and the last frame they hold.
    template <typename Sample>
    const Sample* playingFrames(int64_t& lastFrame) noexcept;
    template <typename Sample, bool Mono, int Kind>
    int streamSpan(int from, int to, float* left, float* right) noexcept;
    template <typename Sample, bool Mono>
    int streamSpanWith(int kind, int from, int to, float* left, float* right) noexcept;
    void fillChunk(int64_t chunk) noexcept;   // worker

    const int frames;
    const bool int16;
    std::vector<float> floatBuffers[2];
    std::vector<int16_t> int16Buffers[2];

    TStreamHandOver handOver;

    // Worker thread only (and cancelStream, with the worker kept out).
    TZone* fillZone = nullptr;
    uint64_t nextReadFrame = 0;

    // Audio thread only.
    int64_t chunksReady = 0;     // chunks of this stream known to be done
    int64_t currentChunk = -1;   // -1: the zone's head
    int64_t lateChunk = -1;      // the highest chunk counted late
    double streamPosition = 0.0;
    double chunkEndPosition = 0.0;   // where the stream leaves the playing chunk
    // The last frames of the chunk played before this one, which the sinc reads
    // at the start of this one: the worker refills that buffer as soon as the
    // voice leaves it. Zeros before the head, as the memory voice reads frames
    // before the sample's first.
    static constexpr int earlierFrames = TSincTable::before;
    float earlierLeft[earlierFrames] = {};
    float earlierRight[earlierFrames] = {};
};
