// A voice plays one zone at a time: it reads the zone's sample data at a
// fractional position, interpolates, applies the envelope, the velocity, zone and
// group gains and pans, follows bend, glide and the pitch LFO, loops or ends, and
// can hold one pending note that it starts once it has faded out.
//
// TVoice reads sample data the zone holds in memory. TDSVoice streams it: it plays
// the zone's head buffer, then two buffers of its own that the streaming worker
// refills while it plays. The instrument's pool holds one kind only.
//
// Everything here runs on the audio thread except TDSVoice::serviceFill, which
// the worker runs; the two meet without a lock (see TDSVoice).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

class TInstrument;
class TZone;

// The instrument's per-sample values over one span of a block, made once for
// every voice that sounds in it: the bend ratio and whether it moves, and the
// LFO value, indexed by the sample within the span.
struct TMasterSpan
{
    const float* bend = nullptr;
    const uint8_t* bendMoving = nullptr;
    const float* lfo = nullptr;
    float lfoDepth = 0.0f;
    bool lfoOnPitch = false;
};

class TVoice
{
public:
    // The release rate of a stolen or fast-released voice, per sample.
    static constexpr float fastReleaseRate = 0.02242f;
    // Frames a sample at the very most: ten octaves up at a file rate 16 times
    // the engine's. Beyond, a voice does not start.
    static constexpr double maxIncrement = 1024.0 * 16.0;

    explicit TVoice(TInstrument& owner) noexcept : instrument(owner) {}
    virtual ~TVoice() = default;

    TVoice(const TVoice&) = delete;
    TVoice& operator=(const TVoice&) = delete;

    // Start, retune (legato, when already active) or store as the pending note.
    // False when the voice did not start now.
    virtual bool start(TZone* zone, int note, int velocity, int channel) noexcept;

    // One output frame, with the instrument's current master values; false when
    // the voice is not sounding.
    bool renderFrame(float& left, float& right) noexcept;

    // Frames from..to-1 of a span into left[j], right[j], sample j of the span
    // taking the master values at j. Returns how many frames it made, all of
    // them sounding; it stops early after the frame where the voice ended or
    // started again (a pending note), whose zone, and so output pair, may have
    // changed. Audio thread.
    virtual int renderSpan(const TMasterSpan& master, int from, int to, float* left, float* right) noexcept;

    TZone* zone() const noexcept { return currentZone; }
    bool isActive() const noexcept { return active.load(std::memory_order_relaxed); }
    bool isReleasing() const noexcept { return releasing; }
    void release() noexcept;
    void fastRelease() noexcept;
    // Release at the given per-sample rate instead of the zone's (a choke with a
    // time of its own).
    void releaseWith(float coefficient) noexcept;
    void stop() noexcept;
    void steal() noexcept;
    void clearPending() noexcept;
    int note() const noexcept { return currentNote; }
    int channel() const noexcept { return currentChannel; }
    double startTime() const noexcept { return startMs; }
    void setStartTime(double ms) noexcept { startMs = ms; }
    bool isSustained() const noexcept { return sustained; }
    void setSustained(bool flag) noexcept { sustained = flag; }
    bool matchesPending(int note, int channel) const noexcept;
    bool isPending() const noexcept { return pending; }

    // State, for tests and meters.
    float envelopeLevel() const noexcept { return level; }
    bool isAttacking() const noexcept { return attacking; }
    double playPosition() const noexcept { return position; }
    double currentIncrement() const noexcept { return increment; }
    float currentGlideRatio() const noexcept { return glideRatio; }
    float getVelocityGain() const noexcept { return velocityGain; }

    // The interpolators, on one channel: y0 at f = 0, y1 at f = 1.
    static float interpolate(int kind, float f, float ym1, float y0, float y1, float y2) noexcept;

protected:
    void stepEnvelope() noexcept;
    // With the master values of the sample being rendered inside a span, else
    // with the instrument's current ones.
    void updatePitch() noexcept;
    // What one frame does after its read and envelope step: level, gains,
    // pitch, the advance through the zone and its end. True when it sounded.
    bool finishFrame(float& left, float& right) noexcept;
    // The frame loop of a span, around a reader of one frame at a position.
    template <typename Read>
    int spanLoop(int from, int to, float* left, float* right, Read&& read) noexcept;
    template <typename Sample, bool Mono, int Kind>
    int memorySpan(int from, int to, float* left, float* right) noexcept;
    const TMasterSpan* spanMaster = nullptr;
    uint32_t stops = 0;   // counts stop(): a span notices an end within a frame
    int spanIndex = 0;
    bool wholeStep = false;   // the increment is a whole number of frames

    virtual void readInterpolated(double x, float& left, float& right) noexcept;
    // A whole position is read as the stored frame only while the voice steps by
    // whole frames: the optimal interpolator does not pass through the frames, so
    // a voice that alternates between whole and fractional positions (an octave
    // down) would jump between two curves. Unity pitch stays exact.
    bool wholeIncrement() const noexcept { return wholeStep; }
    virtual void readFrame(int64_t index, float& left, float& right, bool otherBuffer) noexcept;

    TInstrument& instrument;
    TZone* currentZone = nullptr;
    bool mono = false;
    bool streaming = false;
    bool int16Samples = true;
    int32_t bufferFrames = 0;
    int32_t interpolation = 2;
    // Read by the streaming worker to skip idle voices.
    std::atomic<bool> active { false };
    bool releasing = false;
    bool attacking = false;
    bool sustained = false;
    double startMs = 0.0;
    bool pending = false;
    bool fastReleasing = false;
    TZone* pendingZone = nullptr;
    uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannel = 0;
    double increment = 0.0;
    double baseIncrement = 0.0;
    double position = 0.0;
    uint8_t currentNote = 0;
    uint8_t startNote = 0;
    uint8_t currentChannel = 0;
    double gainLeft = 0.0, gainRight = 0.0;
    float level = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f, glideTarget = 1.0f, glideStep = 0.0f;
    float glideMs = 0.0f;
    float boundaryLeft = 0.0f, boundaryRight = 0.0f;
    int32_t delayLeft = 0, holdLeft = 0;   // envelope samples still to wait and to hold
    float chokeCoef = 0.0f;                // 0: release at the zone's rate
};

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

    // Worker thread: read every chunk the voice has asked for and not got yet.
    void serviceFill() noexcept;
    // Forget the stream and its pending fills (the voice is stopped and its zone
    // is going away). Not on the audio thread; the caller keeps the worker out.
    void cancelStream() noexcept;
    bool hasFillRequest() const noexcept;

    int streamBufferFrames() const noexcept { return frames; }
    bool usesInt16() const noexcept { return int16; }
    int playingBuffer() const noexcept { return currentChunk < 0 ? -1 : static_cast<int>(currentChunk % 2); }

    // How long an offline render waits for one fill at most, before it plays the
    // buffer as a late fill.
    static constexpr int offlineFillWaitMs = 2000;

protected:
    void readInterpolated(double x, float& left, float& right) noexcept override;
    void readFrame(int64_t index, float& left, float& right, bool otherBuffer) noexcept override;

private:
    // The stream after the zone's head is a sequence of chunks of `frames`
    // frames: chunk c plays from stream position (c + 1) * frames on and lives in
    // buffer c % 2. While the voice plays chunk c it may ask for the chunks up to
    // c + 1: the worker then reads chunk c + 1 into the buffer the voice has left
    // (chunk c - 1's), and never touches the buffer being played.
    //
    // The hand-over needs no lock. `chunksAsked` (audio thread) and `chunksDone`
    // (worker) each hold a generation in the high 32 bits and a chunk count in
    // the low 32. A start begins a new generation: it stores the stream's zone
    // and first frame, then resets both words (release). The worker reads into
    // the voice's buffer outside any lock and commits a chunk with a
    // compare-and-swap on `chunksDone` from the generation it read for; a start
    // in the meantime makes the swap fail, so a restarted voice never takes a
    // stale fill. The voice reads a chunk only once `chunksDone` (acquire) says
    // it is done, so it never reads a buffer the worker is writing.
    static uint64_t streamWord(uint32_t generation, uint64_t chunks) noexcept
    {
        return (static_cast<uint64_t>(generation) << 32) | (chunks & 0xFFFFFFFFu);
    }

    // Audio thread: whether chunk c can be read. Offline, waits for the worker
    // (bounded); a chunk not done in time is counted once as a late fill.
    bool chunkReady(int64_t chunk) noexcept;
    // After the stream position moved: the chunk switch, when it left its chunk.
    void advanceStream() noexcept;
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

    // Hand-over words (see above), and the new stream's zone and first frame,
    // published by the release store of the words that follows them.
    std::atomic<uint64_t> chunksAsked { 0 };
    std::atomic<uint64_t> chunksDone { 0 };
    std::atomic<TZone*> restartZone { nullptr };
    std::atomic<uint64_t> restartFrame { 0 };

    // Worker thread only (and cancelStream, with the worker kept out).
    uint32_t fillGeneration = 0;
    TZone* fillZone = nullptr;
    uint64_t nextReadFrame = 0;

    // Audio thread only.
    uint32_t generation = 0;
    int64_t chunksReady = 0;     // chunks of this generation known to be done
    int64_t currentChunk = -1;   // -1: the zone's head
    int64_t lateChunk = -1;      // the last chunk counted late
    double streamPosition = 0.0;
    double chunkEndPosition = 0.0;   // where the stream leaves the playing chunk
};
