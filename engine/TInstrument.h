// The one loaded instrument as it plays: the stored model it builds on
// (TInstrumentModel) and everything that plays it: the event queue, the voice
// pool, controllers, pitch bend, the LFO, the master stage and the effects.
//
// Threads (see docs/ARCHITECTURE.md):
// - Loads and state restores rebuild the model while audio processing is
//   suspended, so the audio thread never sees a half-built instrument.
// - Other threads write single settings or group words (relaxedStore) and then
//   call updateSettings/updateGroup, which only raise flags. The audio thread owns
//   every derived multi-word value (filter coefficients, LFO table and increment,
//   zone coefficients, effect settings) and recomputes them at the next block
//   boundary, so it never reads a half-written set and never takes a lock for it.
// - MIDI reaches the audio thread through the event queue.
#pragma once

#include "engine/Biquad.h"
#include "engine/TLFO.h"
#include "engine/TSEThreadClient.h"
#include "engine/TVoiceLanes.h"
#include "instrument/StoredWord.h"
#include "instrument/TInstrumentModel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TEffectRack;
class TEventQueue;
class TVoice;
struct TMidiEvent;

class TInstrument : public TInstrumentModel, public TSEThreadClient, private TInstrumentModel::Player
{
public:
    TInstrument();
    ~TInstrument() override;

    static constexpr int engineVersion() noexcept { return 293; }

    //==========================================================================
    // Engine

    // Audio thread. channels[2k], channels[2k + 1] form output pair k.
    void render(float* const* channels, int numChannels, int numSamples) noexcept;

    // One sample of the master stage, after the voices have been mixed in at
    // index i: output pair 0 through the output filter and the effects, then
    // every pair clamped when the settings say so. Audio thread.
    void processOutputFrame(float* const* channels, int numChannels, int i) noexcept;

    // The output pair a group's sound goes to: its own when the block has that
    // pair, else pair 0.
    static int outputPairFor(int groupOutput, int numChannels) noexcept;

    // Any thread. sampleOffset -1: stamped from the clock.
    void queueMidiEvent(int status, int channel, int data1, int data2, int sampleOffset) noexcept;

    // Any thread; takes effect at the next block boundary.
    void setSampleRate(float rate);
    // Audio thread (the processor passes the host tempo every block).
    void setTempo(float bpm, int denominator) noexcept;
    // Any thread, after writing settings words; takes effect at the next block.
    void updateSettings() noexcept;
    // Any thread, after writing fields of the group; takes effect at the next block.
    void updateGroup(TGroup* group) noexcept;
    // Any thread: queue "all controllers off" for the next block.
    void resetControllers() noexcept;
    // Any thread; the voices are released at the next block boundary.
    void releaseAll(bool sustainedOnly, bool fast) noexcept;

    // Rebuild the voice pool from the settings. Not on the audio thread: the
    // caller suspends processing.
    void rebuildVoices();

    // Apply every pending change now. Audio thread, or with processing suspended.
    void applyPendingUpdates() noexcept;

    // Any thread: the next update puts the master level and the bend straight
    // at their targets instead of ramping to them. For
    // values that a load, a new voice pool or a restored state sets, which no
    // one should hear glide in from where the last instrument left them; changes
    // made while playing still ramp.
    void settleSmoothersAtNextUpdate() noexcept { settleRequested.store(true, std::memory_order_release); }

    void serviceStreams() noexcept override;

    bool isBusy() const noexcept { return busy.load(std::memory_order_acquire); }

    // Engine state, for the editor and for tests. Values owned by the audio
    // thread are only meaningful there or while it is idle.
    float currentSampleRate() const noexcept { return sampleRate; }
    float currentTempoBpm() const noexcept { return tempoBpm; }
    int currentTempoDenominator() const noexcept { return tempoDenominator; }
    float getLevelTarget() const noexcept { return levelTarget; }
    float getLevelCurrent() const noexcept { return levelCurrent; }
    float getBendTarget() const noexcept { return bendTarget; }
    float getBendCurrent() const noexcept { return bendCurrent; }
    int getBendRange() const noexcept { return bendRange; }
    float getPanLeft() const noexcept { return panLeft; }
    float getPanRight() const noexcept { return panRight; }
    int getProgram() const noexcept { return program; }
    int getControllerValue(int number) const noexcept { return ccValues[static_cast<size_t>(number & 127)]; }
    bool isSustainDown() const noexcept { return sustainDown; }
    const TLFO& getLFO() const noexcept { return lfo; }
    float getLfoValue() const noexcept { return lfoValue; }
    const TBiquadCoefficients& getOutputFilter() const noexcept { return outputFilter[0].c; }
    const std::vector<std::unique_ptr<TVoice>>& voicePool() const noexcept { return voices; }
    size_t droppedEventCount() const noexcept;
    bool isBendMoving() const noexcept { return bendMoving; }
    // The LFO depth the engine applies: the setting within 0..1, 0 when it is
    // not a number.
    float lfoDepthNow() const noexcept;
    int getLastNote() const noexcept { return lastNote; }

    // Whether the host renders offline (faster or slower than real time, with no
    // one listening): streaming voices then wait for a refill that is not done
    // yet instead of playing on. Any thread; the processor passes it every block.
    void setRenderingOffline(bool offline) noexcept { renderingOffline.store(offline, std::memory_order_relaxed); }
    bool isRenderingOffline() const noexcept { return renderingOffline.load(std::memory_order_relaxed); }

    // Whether voices may play side by side in vector lanes (TVoiceLanes.h), as
    // they do unless this is turned off. Off, each voice plays alone, to the
    // same bits: for the tests and benchmarks that compare the two. Any thread
    // (relaxed: a single flag the audio thread reads once per span).
    void setVoiceLanes(bool on) noexcept { voiceLanes.store(on, std::memory_order_relaxed); }
    // Voice spans played in lanes since the instrument was made. Written by the
    // audio thread only, read by any (relaxed: one word).
    uint64_t laneSpanCount() const noexcept { return laneSpans.load(std::memory_order_relaxed); }

    // Streaming voices that reached a buffer whose refill was not done in time
    // (in real time, or after the block's offline wait ran out); they play it as
    // silence until the fill lands. Each is counted once. Those of offline
    // renders are also counted as holes: silence that is now part of a bounce,
    // which nobody heard happen. And the times an offline render waited for a
    // fill. Counted by the audio thread, read by any (relaxed: single words).
    void countLateFill() noexcept
    {
        lateFills.fetch_add(1, std::memory_order_relaxed);
        if (isRenderingOffline())
            offlineHoles.fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t lateFillCount() const noexcept { return lateFills.load(std::memory_order_relaxed); }
    uint64_t offlineHoleCount() const noexcept { return offlineHoles.load(std::memory_order_relaxed); }
    void countFillWait() noexcept { fillWaits.fetch_add(1, std::memory_order_relaxed); }
    uint64_t fillWaitCount() const noexcept { return fillWaits.load(std::memory_order_relaxed); }

    // Streaming voices ask the worker for fills while a block renders. A wake-up
    // is a system call on the audio thread, so inside a block one for a fill
    // not needed before the block ends is noted and posted once, when the
    // block ends; one needed sooner (buffers shorter than a block), or asked
    // outside a block (a voice started by another thread), is posted at once,
    // and a voice about to wait for a fill or finding one late posts what is
    // noted. The flags are atomics, relaxed: the audio thread sets and reads
    // them; the hand-over carries the requests themselves.
    void wakeStreamWorker(bool neededInThisBlock) noexcept
    {
        if (! neededInThisBlock && insideBlock.load(std::memory_order_relaxed))
            streamWakeDue.store(true, std::memory_order_relaxed);
        else
            TSEThreadClient::wakeWorker();
    }
    // Audio thread: the samples of the block being rendered.
    int blockLength() const noexcept { return currentBlockLength; }
    // Posts a noted wake now.
    void postStreamWake() noexcept
    {
        if (streamWakeDue.load(std::memory_order_relaxed))
        {
            streamWakeDue.store(false, std::memory_order_relaxed);
            TSEThreadClient::wakeWorker();
        }
    }

    // How long one block of an offline render may wait for the worker, all its
    // voices together: a disk that cannot keep up stalls a bounce by at most this
    // much a block, and what it still misses becomes counted holes. Any thread;
    // the next block takes it.
    static constexpr int defaultOfflineBlockWaitMs = 2000;
    void setOfflineBlockWaitMs(int ms) noexcept
    {
        offlineBlockWaitMs.store(ms < 0 ? 0 : ms, std::memory_order_relaxed);
    }
    // Audio thread, at the start of each block rendered offline: the block's
    // voices may wait until the returned deadline, together.
    void startOfflineBlockWait() noexcept
    {
        blockWaitDeadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(offlineBlockWaitMs.load(std::memory_order_relaxed));
    }
    // Audio thread: until when the block being rendered may still wait.
    std::chrono::steady_clock::time_point offlineWaitDeadline() const noexcept { return blockWaitDeadline; }

    // The longest a streaming fill waited, from the voice's request to the
    // worker's delivery, in milliseconds. Written by the worker only (a relaxed
    // load and store: there is one writer); any thread reads or resets it.
    void recordFillLatency(int64_t ns) noexcept
    {
        if (ns > worstFillNs.load(std::memory_order_relaxed))
            worstFillNs.store(ns, std::memory_order_relaxed);
    }
    double worstFillLatencyMs() const noexcept
    {
        return static_cast<double>(worstFillNs.load(std::memory_order_relaxed)) / 1e6;
    }
    void resetFillLatency() noexcept { worstFillNs.store(0, std::memory_order_relaxed); }

    // Notes that took a sounding voice because every voice was busy, and the
    // most voices sounding at once, since the instrument was made: a voice count
    // too small for the music shows here. Written by the audio thread, read by any
    // (relaxed: each is one word and nothing else is read along with it).
    uint64_t stolenVoiceCount() const noexcept { return stolenVoices.load(std::memory_order_relaxed); }
    int peakVoiceCount() const noexcept { return peakVoices.load(std::memory_order_relaxed); }

    // Output samples the clamp (`clipOutput`) changed since the instrument was
    // made, and the largest magnitude it cut down: what a render must say when
    // its peak reads full scale. Written by the audio thread only, read by any
    // (relaxed: each is one word; a reader that sees one before the other sees a
    // count or peak of at most one block earlier).
    uint64_t clippedSampleCount() const noexcept { return clippedSamples.load(std::memory_order_relaxed); }
    float largestClippedMagnitude() const noexcept { return largestClipped.load(std::memory_order_relaxed); }

    // The render clock: samples rendered over the sample rate, kept by the audio
    // thread, at the sample whose events are being handled. In real time it keeps
    // pace with the wall clock; offline it follows the music however fast the
    // render runs. Note-on times and voice ages are taken on it.
    int64_t renderClockSamples() const noexcept { return renderedSamples + eventSample; }
    double renderClockMs() const noexcept { return static_cast<double>(renderClockSamples()) * 1000.0 / sampleRate; }
    uint64_t handledEventCount() const noexcept { return eventsHandled; }

private:
    // What the model asks of its player, always with processing suspended.
    float zoneSampleRate() const noexcept override { return sampleRate; }
    std::unique_lock<std::mutex> holdBackgroundReaders() override { return excludeWorker(); }
    void stopEverySound() noexcept override { stopAllVoices(); }
    void holdingModeChanged() override { rebuildVoices(); }
    void controllersReset() noexcept override
    {
        resetControllers();
        settleSmoothersAtNextUpdate();
    }
    void settingsChanged() noexcept override { updateSettings(); }
    void groupChanged(TGroup& group) noexcept override { updateGroup(&group); }

    // One span of a block without events inside it, and the output stage over it.
    static constexpr int maxSpan = TVoiceLanes::maxFrames;
    void renderSpan(float* const* channels, int numChannels, int from, int to, int lfoTarget) noexcept;
    void processOutput(float* const* channels, int numChannels, int from, int to, uint32_t pairsUsed) noexcept;

    void stopAllVoices() noexcept;
    void handleEvent(const TMidiEvent& e) noexcept;
    void handleController(int number, int value) noexcept;
    void applySettingsNow() noexcept;
    void applyGroupNow(TGroup& group) noexcept;
    void releaseVoicesNow(bool sustainedOnly, bool fast) noexcept;
    void notifySettingsChanged() noexcept;

    // Note handling: group switching, zone choice and voice allocation.
    void switchGroups(const TMidiEvent& e) noexcept;
    void handleNotes(const TMidiEvent& e) noexcept;
    void startNoteInGroup(TGroup& group, int note, int velocity) noexcept;
    void chokeExclusive(int id) noexcept;
    TVoice* allocateVoice() noexcept;
    TVoice* findVoiceForNoteOff(int note, int channel) noexcept;
    // Release every voice that a note-off of (note, MIDI channel) reaches.
    void releaseNote(int note, int channel) noexcept;
    void setSustainPedal(bool down) noexcept;
    uint32_t nextRandom() noexcept;

    std::vector<std::unique_ptr<TVoice>> voices;

    // Behind pointers, so that the model's users do not compile the effects and
    // the queue; made with the instrument and never replaced.
    const std::unique_ptr<TEventQueue> events;

    // Written by any thread, read by the audio thread at block boundaries.
    std::atomic<bool> busy { false };
    std::atomic<bool> settingsDirty { false };
    std::atomic<bool> groupsDirty { false };
    std::atomic<bool> rateDirty { false };
    std::atomic<bool> settleRequested { false };
    std::atomic<float> requestedSampleRate { 44100.0f };
    std::atomic<uint32_t> releaseRequests { 0 };
    std::atomic<uint64_t> lateFills { 0 };
    std::atomic<uint64_t> offlineHoles { 0 };
    std::atomic<uint64_t> fillWaits { 0 };
    std::atomic<int> offlineBlockWaitMs { defaultOfflineBlockWaitMs };
    std::atomic<int64_t> worstFillNs { 0 };
    std::atomic<uint64_t> stolenVoices { 0 };
    std::atomic<int> peakVoices { 0 };
    std::atomic<uint64_t> clippedSamples { 0 };
    std::atomic<float> largestClipped { 0.0f };
    void countClipped(uint64_t count, float magnitude) noexcept
    {
        clippedSamples.store(clippedSamples.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
        if (magnitude > largestClipped.load(std::memory_order_relaxed))
            largestClipped.store(magnitude, std::memory_order_relaxed);
    }
    std::atomic<bool> renderingOffline { false };
    std::atomic<bool> insideBlock { false };
    std::atomic<bool> streamWakeDue { false };
    std::atomic<bool> voiceLanes { true };
    std::atomic<uint64_t> laneSpans { 0 };

    // Audio thread state.
    std::array<uint8_t, 128> ccValues {};
    int32_t program = 0;
    std::array<uint8_t, 128> noteVelocity {};
    // The render clock at each key's last note-on; a key never played counts as
    // held for ever.
    static constexpr int64_t neverPlayed = std::numeric_limits<int64_t>::min() / 4;
    std::array<int64_t, 128> noteOnSample = [] {
        std::array<int64_t, 128> never;
        never.fill(neverPlayed);
        return never;
    }();
    int64_t renderedSamples = 0;   // before the current block
    std::chrono::steady_clock::time_point blockWaitDeadline {};
    int eventSample = 0;   // index in the block of the events being handled
    int currentBlockLength = 0;
    bool sustainDown = false;
    int32_t lastNote = 60;
    int32_t bendRange = 2;
    float bendTarget = 1.0f, bendCurrent = 1.0f;
    bool bendMoving = false;
    float levelTarget = 1.0f, levelCurrent = 1.0f;
    float panLeft = 1.0f, panRight = 1.0f;
    float sampleRate = 44100.0f;
    float tempoBpm = 120.0f;
    int32_t tempoDenominator = 4;
    TLFO lfo;
    float lfoValue = 0.0f;
    uint64_t eventsHandled = 0;
    // Random Robin and Total Random draw from it; seeded from the clock.
    uint64_t randomState = 0;
    TBiquad outputFilter[2];
    const std::unique_ptr<TEffectRack> effects;

    // Audio thread: the master values of the span being rendered, and one
    // voice's frames before they are mixed.
    std::array<float, maxSpan> spanBend {}, spanLfo {}, spanLevel {}, spanPanLeft {}, spanPanRight {};
    std::array<uint8_t, maxSpan> spanBendMoving {};
    bool spanSteady = false;   // the span's level and pans hold at every frame
    std::array<float, maxSpan> spanVoiceLeft {}, spanVoiceRight {};
    // Audio thread: per batch kind, the voices played side by side in this
    // span that are not mixed yet (pool indices, rising), their states and, in
    // laneFrames, their frames. A kind's batch is mixed out before the next
    // one of its kind starts.
    struct TLaneBatch
    {
        int count = 0;
        int mixed = 0;
        std::array<size_t, TVoiceLanes::width> index {};
        std::array<TLaneVoice, TVoiceLanes::width> lanes {};
    };
    std::array<TLaneBatch, TVoiceLanes::kinds> laneBatches {};
    std::array<std::array<float, maxSpan>, TVoiceLanes::kinds * TVoiceLanes::width> laneFrames {};
    // Mixes voice v from its batch when it was played in one; false otherwise.
    bool mixFromLanes(size_t v, float* const* channels, int numChannels, int from, int length,
                      uint32_t& pairsUsed) noexcept;
    // Plays voice v and the next few of its kind side by side, when its span
    // is one steady run, and mixes it; false when it is not.
    bool playInLanes(size_t v, float* const* channels, int numChannels, int from, int length,
                     uint32_t& pairsUsed) noexcept;
};
