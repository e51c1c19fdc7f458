// A voice plays one zone at a time: it reads the zone's sample data at a
// fractional position, interpolates, applies the envelope, the velocity, zone and
// group gains and pans, follows bend, glide and the pitch LFO, loops or ends, and
// can hold one pending note that it starts once it has faded out.
//
// TVoice reads sample data the zone holds in memory; TDSVoice (TDSVoice.h)
// streams it. The instrument's pool holds one kind only. Everything here runs
// on the audio thread.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

class TInstrument;
class TZone;
struct TLaneVoice;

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
    // The attack aims above 1 and the release below 0, so that both end in
    // finite time on an exponential curve.
    static constexpr float attackTarget = 1.5873016f;
    static constexpr float releaseTarget = -0.5873016f;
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

    // Whether the voice plays frames 0..length-1 of the span as one steady run
    // that a lane beside other voices can play (TVoiceLanes.h): the batch kind
    // it belongs to, with its state in `lane`, or -1. The caller has checked
    // that neither the bend nor the LFO moves the pitch in the span. After the
    // lanes have played it, endLaneSpan takes the state back. Audio thread.
    virtual int laneSpan(int length, TLaneVoice& lane) noexcept;
    virtual void endLaneSpan(const TLaneVoice& lane) noexcept;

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

protected:
    // A gain a step nearer its target, and the target once within a step.
    static float moveToward(double current, float target) noexcept
    {
        const auto c = static_cast<float>(current);
        if (std::fabs(c - target) < 0.01f)
            return target;
        return c < target ? c + 0.01f : c - 0.01f;
    }

    void stepEnvelope() noexcept;
    // With the master values of the sample being rendered inside a span, else
    // with the instrument's current ones.
    void updatePitch() noexcept;
    // What one frame does after its read and envelope step: level, gains,
    // pitch, the advance through the zone and its end. True when it sounded.
    bool finishFrame(float& left, float& right) noexcept;
    // The frame loop of a span, around a reader of frames (TVoiceSpan.h).
    template <bool Loops, typename Reader>
    int spanLoop(int from, int to, float* left, float* right, Reader& reader) noexcept;
    void keepState(double pos, float lvl, float gl, float gr) noexcept
    {
        position = pos;
        level = lvl;
        gainLeft = gl;
        gainRight = gr;
    }
    template <typename Sample, bool Mono, int Kind>
    int memorySpan(int from, int to, float* left, float* right) noexcept;
    // What every lane run needs of the voice besides its frames: the level
    // held or decaying, the gains settled, no glide; the lane's kind, or -1.
    int steadyLane(int length, TLaneVoice& lane) const noexcept;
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
