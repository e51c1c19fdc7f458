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
// the worker runs under the voice's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TInstrument;
class TZone;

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

    // One output frame; false when the voice is not sounding.
    bool renderFrame(float& left, float& right) noexcept;

    TZone* zone() const noexcept { return currentZone; }
    bool isActive() const noexcept { return active.load(std::memory_order_relaxed); }
    bool isReleasing() const noexcept { return releasing; }
    void release() noexcept;
    void fastRelease() noexcept;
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
    void updatePitch() noexcept;
    virtual void readInterpolated(double x, float& left, float& right) noexcept;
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
};

class TDSVoice : public TVoice
{
public:
    // Two stereo stream buffers of `frames` frames each, 16-bit or float, zeroed.
    TDSVoice(TInstrument& owner, int frames, bool holdInt16);
    ~TDSVoice() override = default;

    bool start(TZone* zone, int note, int velocity, int channel) noexcept override;

    // Worker thread: serve one pending fill request, if any.
    void serviceFill() noexcept;
    // Forget the stream and its pending fills (the voice is stopped and its zone
    // is going away). Not on the audio thread.
    void cancelStream() noexcept;
    bool hasFillRequest() const noexcept { return requestCount.load(std::memory_order_acquire) > 0; }

    int streamBufferFrames() const noexcept { return frames; }
    bool usesInt16() const noexcept { return int16; }
    int playingBuffer() const noexcept { return currentBuffer; }

protected:
    void readInterpolated(double x, float& left, float& right) noexcept override;
    void readFrame(int64_t index, float& left, float& right, bool otherBuffer) noexcept override;

private:
    void fillBuffer(int b) noexcept;
    // Acquire the worker's writes to buffer b; false while its last requested
    // fill is not done.
    bool syncBuffer(int b) noexcept;

    const int frames;
    const bool int16;
    std::vector<float> floatBuffers[2];
    std::vector<int16_t> int16Buffers[2];

    // Stream state. Set up by start under voiceMutex; the worker reads it under
    // the mutex. The audio thread posts requests at buffer switches without the
    // mutex, so the request fields are atomics.
    std::mutex voiceMutex;
    TZone* streamZone = nullptr;     // guarded by voiceMutex
    uint64_t nextReadFrame = 0;      // guarded by voiceMutex
    std::atomic<int> requestCount { 0 };
    std::atomic<int> requestBuffer { -1 };

    // Fills completed per buffer (worker, release) against fills asked for (audio
    // thread): entering a buffer whose fill is not done is a late fill.
    std::atomic<uint32_t> fillsDone[2] {};
    uint32_t fillsAsked[2] {};

    double streamPosition = 0.0;     // audio thread
    int currentBuffer = -1;          // audio thread: -1 the zone's head, else 0 or 1
};
