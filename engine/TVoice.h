// A voice plays one zone at a time. TVoice reads sample data that the zone holds
// in memory; TDSVoice streams it from disk through two buffers of its own, which
// the background worker fills. The instrument's pool holds one kind only.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class TInstrument;
class TZone;

class TVoice
{
public:
    explicit TVoice(TInstrument& owner) noexcept : instrument(owner) {}
    virtual ~TVoice() = default;

    TVoice(const TVoice&) = delete;
    TVoice& operator=(const TVoice&) = delete;

    // Start, retune (legato) or store as the pending note. False when the voice
    // did not start now.
    virtual bool start(TZone* zone, int note, int velocity, int channel) noexcept;

    // One output frame; false when the voice is not sounding.
    virtual bool renderFrame(float& left, float& right) noexcept;

    TZone* zone() const noexcept { return currentZone; }
    bool isActive() const noexcept { return active; }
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

protected:
    TInstrument& instrument;
    TZone* currentZone = nullptr;
    bool active = false;
    bool releasing = false;
    bool fastReleasing = false;
    bool sustained = false;
    bool pending = false;
    TZone* pendingZone = nullptr;
    uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannel = 0;
    uint8_t currentNote = 0;
    uint8_t currentChannel = 0;
    double startMs = 0.0;
};

class TDSVoice : public TVoice
{
public:
    // Two stereo stream buffers of `frames` frames each, 16-bit or float, zeroed.
    TDSVoice(TInstrument& owner, int frames, bool int16Samples);
    ~TDSVoice() override = default;

    int bufferFrames() const noexcept { return frames; }
    bool usesInt16() const noexcept { return int16; }

protected:
    int frames;
    bool int16;
    std::vector<float> floatBuffers[2];
    std::vector<int16_t> int16Buffers[2];
    // Guards the request fields and the buffers against the streaming worker.
    std::mutex voiceMutex;
};
