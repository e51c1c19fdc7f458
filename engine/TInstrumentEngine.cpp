// The engine side of the instrument: event intake, the per-sample render loop,
// controllers, pitch bend, the master stage and the hand-over of settings changes
// to the audio thread.
#include "engine/TInstrument.h"

#include "instrument/Clock.h"
#include "engine/TEffectRack.h"
#include "engine/TEventQueue.h"
#include "engine/TDSVoice.h"
#include "instrument/Conversions.h"
#include "instrument/Modes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
enum ReleaseRequest : uint32_t
{
    releaseAllNormal = 1u << 0,
    releaseAllFast = 1u << 1,
    releaseSustainedNormal = 1u << 2,
    releaseSustainedFast = 1u << 3,
};

float finiteOrSilence(float sample) noexcept
{
    return std::isfinite(sample) ? sample : 0.0f;
}

// finiteOrSilence over a run of samples, by the exponent's bits (all ones: an
// infinity or not a number): integer tests the compiler vectorises, where the
// floating-point test stays one compare and branch per sample.
void keepFinite(float* __restrict samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        bits = (bits & 0x7F800000u) == 0x7F800000u ? 0u : bits;
        std::memcpy(samples + i, &bits, sizeof bits);
    }
}

// out[n] += (voice[n] * level[n]) * gain[n]: the products in the order the
// per-sample mix made them, over separate arrays so that the compiler
// vectorises the loop.
// Steady: every frame of the span has the first frame's level and gain, which
// are then read once (the same products of the same values).
template <bool Steady>
void mixInto(float* __restrict out, const float* __restrict voice, const float* __restrict level,
             const float* __restrict gain, int count) noexcept
{
    const float steadyLevel = level[0], steadyGain = gain[0];
    for (int n = 0; n < count; ++n)
        out[n] += voice[n] * (Steady ? steadyLevel : level[n]) * (Steady ? steadyGain : gain[n]);
}

// A voice played in a lane: its frames before the gain, the gain, then the
// products in the order mixInto makes them for a voice that played alone.
template <bool Steady>
void mixLaneInto(float* __restrict out, const float* __restrict frames, float voiceGain, const float* __restrict level,
                 const float* __restrict gain, int count) noexcept
{
    const float steadyLevel = level[0], steadyGain = gain[0];
    for (int n = 0; n < count; ++n)
        out[n] += frames[n] * voiceGain * (Steady ? steadyLevel : level[n]) * (Steady ? steadyGain : gain[n]);
}

float moveToward(float current, float target, float step) noexcept
{
    if (std::fabs(current - target) < step)
        return target;
    return current < target ? current + step : current - step;
}
}   // namespace

//==============================================================================
// Hand-over of changes made on other threads

void TInstrument::setSampleRate(float rate)
{
    // The reverb's lines for the new rate are made here, off the audio thread.
    effects->prepareSampleRate(rate);
    requestedSampleRate.store(rate, std::memory_order_relaxed);
    rateDirty.store(true, std::memory_order_release);
    updateSettings();
}

void TInstrument::updateSettings() noexcept
{
    settingsDirty.store(true, std::memory_order_release);
    notifySettingsChanged();
}

void TInstrument::updateGroup(TGroup* group) noexcept
{
    if (group == nullptr)
        return;
    group->coefficientsDirty.store(true, std::memory_order_release);
    groupsDirty.store(true, std::memory_order_release);
}

void TInstrument::releaseAll(bool sustainedOnly, bool fast) noexcept
{
    const uint32_t bit = sustainedOnly ? (fast ? releaseSustainedFast : releaseSustainedNormal)
                                       : (fast ? releaseAllFast : releaseAllNormal);
    releaseRequests.fetch_or(bit, std::memory_order_acq_rel);
}

void TInstrument::applyPendingUpdates() noexcept
{
    if (rateDirty.exchange(false, std::memory_order_acquire))
    {
        const float newRate = requestedSampleRate.load(std::memory_order_relaxed);
        // The render clock counts samples: carry it, and the note-on times on it,
        // over to the new rate so that it reads the same time.
        if (newRate > 0.0f && sampleRate > 0.0f && newRate != sampleRate)
        {
            const double scale = static_cast<double>(newRate) / static_cast<double>(sampleRate);
            renderedSamples = std::llround(static_cast<double>(renderedSamples) * scale);
            for (auto& at : noteOnSample)
                if (at != neverPlayed)
                    at = std::llround(static_cast<double>(at) * scale);
        }
        sampleRate = newRate;
        lfo.setSampleRate(sampleRate);
        effects->setSampleRate(sampleRate);
        effects->setTempo(tempoBpm, tempoDenominator);
        if (! isBusy())
        {
            for (auto& g : groups)
                g->coefficientsDirty.store(true, std::memory_order_relaxed);
            groupsDirty.store(true, std::memory_order_relaxed);
        }
    }

    if (groupsDirty.exchange(false, std::memory_order_acquire))
        for (auto& g : groups)
            if (g->coefficientsDirty.exchange(false, std::memory_order_acquire))
                g->updateZoneCoefficients(sampleRate);

    if (settingsDirty.exchange(false, std::memory_order_acquire))
        applySettingsNow();

    if (settleRequested.exchange(false, std::memory_order_acquire))
    {
        levelCurrent = levelTarget;
        bendCurrent = bendTarget;
        bendMoving = false;
    }

    if (const uint32_t r = releaseRequests.exchange(0, std::memory_order_acq_rel))
    {
        if (r & releaseAllNormal)
            releaseVoicesNow(false, false);
        if (r & releaseAllFast)
            releaseVoicesNow(false, true);
        if (r & releaseSustainedNormal)
            releaseVoicesNow(true, false);
        if (r & releaseSustainedFast)
            releaseVoicesNow(true, true);
    }
}

void TInstrument::applySettingsNow() noexcept
{
    // The stored words stay as they are (files and host state carry them back
    // unchanged); what is derived from them is finite.
    const auto& defaults = TInstrumentSettings::defaults();
    // Beyond its range's +6 dB a stored gain (a damaged file or state) plays at +6 dB.
    const float gainDb = std::min(finiteOr(relaxedLoad(settings.gainDb), defaults.gainDb),
                                  TInstrumentSettings::maxGainDb);
    const float gain = finiteOr(std::pow(10.0f, gainDb / 20.0f), 1.0f);
    levelTarget = gain < 1.0e-6f ? 0.0f : gain;

    panLaw(std::clamp(finiteOr(relaxedLoad(settings.pan), defaults.pan), -1.0f, 1.0f), panLeft, panRight);

    lfo.setRate(finiteOr(relaxedLoad(settings.lfoRate), defaults.lfoRate));
    lfo.setShape(relaxedLoad(settings.lfoShape));

    const int filterType = relaxedLoad(settings.filterType);
    if (filterType > FilterType::none && filterType <= 9)
    {
        const float cutoff = std::trunc(20.0f +
                                        19980.0f * finiteOr(relaxedLoad(settings.filterCutoff), defaults.filterCutoff));
        // A cut-off at or past Nyquist would turn the section unstable; keep it
        // just below.
        const double frequency = std::clamp<double>(cutoff, 1.0, 0.499 * sampleRate);
        const auto c = designBiquad(static_cast<TBiquadType>(filterType - 1), frequency, sampleRate, 1.0);
        outputFilter[0].c = c;
        outputFilter[1].c = c;
    }

    effects->applySettings(settings);
}

void TInstrument::applyGroupNow(TGroup& group) noexcept
{
    group.updateZoneCoefficients(sampleRate);
}

void TInstrument::notifySettingsChanged() noexcept
{
    if (delegate != nullptr)
        delegate->settingsChanged();
}

void TInstrument::setTempo(float bpm, int denominator) noexcept
{
    if (std::fabs(bpm - tempoBpm) <= 0.1f && denominator == tempoDenominator)
        return;
    tempoBpm = bpm;
    tempoDenominator = denominator;
    effects->setTempo(bpm, denominator);
    if (relaxedLoad(settings.delayEnabled) != 0)
        effects->applySettings(settings);
}

//==============================================================================
// Voices

void TInstrument::rebuildVoices()
{
    // The worker walks the pool: keep it out while the pool is replaced.
    const auto workerExcluded = excludeWorker();
    voices.clear();
    const int count = std::max(0, settings.voiceCount);
    voices.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        if (settings.streamFromDisk != 0)
            voices.push_back(std::make_unique<TDSVoice>(*this, settings.streamBufferFrames, settings.sample16Bit != 0));
        else
            voices.push_back(std::make_unique<TVoice>(*this));
    }
    settleSmoothersAtNextUpdate();
}

void TInstrument::stopAllVoices() noexcept
{
    for (auto& v : voices)
    {
        v->clearPending();
        if (v->isActive())
            v->stop();
        // Drop fills still asked for: their zone is about to go.
        if (auto* streaming = dynamic_cast<TDSVoice*>(v.get()))
            streaming->cancelStream();
    }
}

void TInstrument::releaseVoicesNow(bool sustainedOnly, bool fast) noexcept
{
    if (isBusy())
        return;
    for (auto& v : voices)
    {
        if (! v->isActive() || (sustainedOnly && ! v->isSustained()))
            continue;
        if (fast)
            v->fastRelease();
        else
            v->release();
    }
}

void TInstrument::serviceStreams() noexcept
{
    if (relaxedLoad(settings.streamFromDisk) == 0 || isBusy())
        return;
    // One chunk per voice per round, in rounds until none is asked for: a burst
    // of new notes gets every voice's first chunk (due when its head runs out)
    // before any voice's second one (due a whole buffer later).
    for (bool any = true; any;)
    {
        any = false;
        for (auto& v : voices)
            if (auto* streaming = dynamic_cast<TDSVoice*>(v.get());
                streaming != nullptr && streaming->isActive() && streaming->hasFillRequest())
                any |= streaming->serviceFill(1) > 0;
    }
}

//==============================================================================
// Events

void TInstrument::queueMidiEvent(int status, int channel, int data1, int data2, int sampleOffset) noexcept
{
    TMidiEvent e;
    e.status = static_cast<uint8_t>((status & 0xF0) | (channel & 0x0F));
    e.data1 = static_cast<uint8_t>(data1);
    e.data2 = static_cast<uint8_t>(data2);
    e.sampleOffset = sampleOffset;
    events->push(e, requestedSampleRate.load(std::memory_order_relaxed));
}

void TInstrument::resetControllers() noexcept
{
    using namespace MidiController;
    // Levels, pan, the envelope and filter controllers and the reset itself keep
    // their values; so do 40, 43 and 89, which have no function here.
    constexpr int kept[] = { dataEntry,  volume,    balance,      pan, expression, 40,      43, releaseTime, attackTime,
                             brightness, decayTime, sustainLevel, 89,  reverbSend, resetAll };
    for (int n = 0; n < 128; ++n)
        if (std::find(std::begin(kept), std::end(kept), n) == std::end(kept))
            queueMidiEvent(MidiStatus::controller, 0, n, 0, -1);
}

void TInstrument::handleEvent(const TMidiEvent& e) noexcept
{
    switchGroups(e);
    handleNotes(e);

    const int s = e.status & 0xF0;
    const int c = e.status & 0x0F;
    const int d1 = e.data1 & 0x7F;
    const int d2 = e.data2 & 0x7F;

    if (s == MidiStatus::noteOff || (s == MidiStatus::noteOn && d2 == 0))
    {
        releaseNote(d1, c);
        return;
    }

    switch (s)
    {
        case MidiStatus::keyPressure:
            if (relaxedLoad(settings.modSource) == ModSource::afterTouch)
                relaxedStore(settings.lfoDepth, d2 / 127.0f);
            break;
        case MidiStatus::controller:
            handleController(d1, d2);
            break;
        case MidiStatus::programChange:
            program = d1;
            break;
        case MidiStatus::pitchBend:
        {
            const int b = d2 * 128 + d1;
            const float f = b == 8192 ? 0.0f : static_cast<float>(b) / 8192.0f - 1.0f;
            bendTarget = semitonesToRatio(static_cast<float>(bendRange) * f);
            break;
        }
        default:
            break;
    }
}

void TInstrument::handleController(int number, int value) noexcept
{
    ccValues[static_cast<size_t>(number)] = static_cast<uint8_t>(value);
    const float g = (127.0f - static_cast<float>(value)) / 127.0f;

    // Changes made here are on the audio thread already: apply them at once.
    const auto settingsUpdate = [this] {
        applySettingsNow();
        notifySettingsChanged();
    };
    // An envelope scale reaches a zone's coefficients when a voice next reads
    // them: the zones of sounding voices now, every other zone as a note starts
    // on it. The cost follows the groups and the voices, not the zones.
    const auto scaleAllGroups = [this, &settingsUpdate](float TGroupBlock::*field, float scale) {
        for (auto& group : groups)
        {
            relaxedStore(group.get()->*field, scale);
            ++group->scaleGeneration;
        }
        for (auto& voice : voices)
            if (voice->isActive() && voice->zone() != nullptr)
                voice->zone()->updateCoefficientsIfStale(sampleRate);
        settingsUpdate();
    };

    using namespace MidiController;
    switch (number)
    {
        case volume:
            relaxedStore(settings.gainDb, -60.0f * g);
            settingsUpdate();
            break;
        case balance:
        case pan:
            relaxedStore(settings.pan, (static_cast<float>(value) - 64.0f) / 64.0f);
            settingsUpdate();
            break;
        case sustainPedal:
            setSustainPedal(value >= 64);
            break;
        case allSoundOff:
        case allNotesOff:
            releaseVoicesNow(false, true);
            break;
        case modWheel:
            if (relaxedLoad(settings.modSource) == ModSource::modWheel)
                relaxedStore(settings.lfoDepth, value / 127.0f);
            break;
        case dataEntry:
            if (value > 0)
                bendRange = value;
            break;
        case expression:
            levelTarget = std::pow(10.0f, (-30.0f * g) / 20.0f);
            break;
        case releaseTime:
            scaleAllGroups(&TGroupBlock::releaseScale, value / 63.5f);
            break;
        case attackTime:
            scaleAllGroups(&TGroupBlock::attackScale, value / 63.5f);
            break;
        case decayTime:
            scaleAllGroups(&TGroupBlock::decayScale, value / 63.5f);
            break;
        case sustainLevel:
            scaleAllGroups(&TGroupBlock::sustainScale, value / 127.0f * 2.0f);
            break;
        case brightness:
            relaxedStore(settings.filterCutoff, std::pow(value / 127.0f, 5.0f));
            settingsUpdate();
            break;
        case reverbSend:
            relaxedStore(settings.reserved76, value / 127.0f);
            settingsUpdate();
            break;
        case resetAll:
            resetControllers();
            break;
        default:
            break;
    }
}

//==============================================================================
// Render

void TInstrument::render(float* const* channels, int numChannels, int numSamples) noexcept
{
    // Denormals flush to zero for the whole block, whoever calls: the plug-in, the
    // tool, the tests and the benchmarks all get the same numbers, and effect
    // tails that decay into denormals cost no more than any other sample. The
    // caller's mode comes back at the end.
    const juce::ScopedNoDenormals flushDenormals;

    for (int ch = 0; ch < numChannels; ++ch)
        std::memset(channels[ch], 0, sizeof(float) * static_cast<size_t>(std::max(0, numSamples)));

    if (isBusy() || numSamples < 1)
        return;

    applyPendingUpdates();
    currentBlockLength = numSamples;
    insideBlock.store(true, std::memory_order_relaxed);
    events->beginBlock(millisecondClock(), numSamples);
    if (isRenderingOffline())
        startOfflineBlockWait();

    const int lfoTarget = relaxedLoad(settings.lfoTarget);

    // The block in spans between events: events due at a span's first sample are
    // handled, then every sounding voice renders the whole span. The flush at the
    // last sample takes whatever is left.
    int i = 0;
    while (i < numSamples)
    {
        const bool flush = i == numSamples - 1;
        eventSample = i;
        while (const TMidiEvent* e = events->nextDue(i, flush))
        {
            handleEvent(*e);
            ++eventsHandled;
        }

        int end = std::min(numSamples, i + maxSpan);
        const int next = events->nextOffset();
        if (next != std::numeric_limits<int>::max())
            end = std::min(end, std::clamp(next, i + 1, numSamples - 1));
        renderSpan(channels, numChannels, i, end, lfoTarget);
        i = end;
    }
    renderedSamples += numSamples;
    eventSample = 0;
    insideBlock.store(false, std::memory_order_relaxed);
    postStreamWake();
}

void TInstrument::renderSpan(float* const* channels, int numChannels, int from, int to, int lfoTarget) noexcept
{
    const int length = to - from;
    const float depth = lfoDepthNow();

    // Steady master values (no bend or level moving, the LFO on nothing that
    // changes a sample) are the same at every sample of the span; with nothing
    // sounding nobody reads them at all, and the LFO just moves on.
    const bool lfoMatters = lfoTarget == LfoTarget::expression || lfoTarget == LfoTarget::pan ||
                            (lfoTarget == LfoTarget::pitch && depth > 0.0f);
    const bool steady = bendCurrent == bendTarget && levelCurrent == levelTarget && ! lfoMatters;
    spanSteady = steady;
    if (steady)
    {
        bool anySounding = false;
        for (const auto& voice : voices)
            if (voice->isActive())
            {
                anySounding = true;
                break;
            }
        if (! anySounding)
        {
            bendMoving = false;
            lfoValue = lfo.skip(length);
            processOutput(channels, numChannels, from, to, 0);
            return;
        }
    }

    // The master values, once per sample for every voice. Steady, they are the
    // values the loop below would write: the bend and the level stay where they
    // are (moving a value toward itself leaves it), the pan is moved only by the
    // LFO on pan. The LFO's values are read only by voices with the LFO on
    // pitch; otherwise it moves on to where the loop would leave it.
    if (steady)
    {
        bendMoving = false;
        std::memset(spanBendMoving.data(), 0, static_cast<size_t>(length));
        std::fill_n(spanBend.data(), length, bendCurrent);
        std::fill_n(spanLevel.data(), length, levelCurrent);
        std::fill_n(spanPanLeft.data(), length, panLeft);
        std::fill_n(spanPanRight.data(), length, panRight);
        if (lfoTarget == LfoTarget::pitch)
            for (int j = 0; j < length; ++j)
                spanLfo[static_cast<size_t>(j)] = lfoValue = lfo.step();
        else
            lfoValue = lfo.skip(length);
    }
    else
        for (int j = 0; j < length; ++j)
        {
            bendMoving = bendCurrent != bendTarget;
            spanBendMoving[static_cast<size_t>(j)] = bendMoving ? 1 : 0;
            if (bendMoving)
                bendCurrent = moveToward(bendCurrent, bendTarget, 0.01f);
            spanBend[static_cast<size_t>(j)] = bendCurrent;

            levelCurrent = moveToward(levelCurrent, levelTarget, 0.01f);

            lfoValue = lfo.step();
            spanLfo[static_cast<size_t>(j)] = lfoValue;
            if (lfoTarget == LfoTarget::expression)
            {
                levelCurrent = std::fabs(0.5f + 0.5f * depth * lfoValue);
            }
            else if (lfoTarget == LfoTarget::pan)
            {
                const float p = lfoValue * depth;
                panLaw(p, panLeft, panRight);
                if (j == length - 1)
                    relaxedStore(settings.pan, p);
            }
            spanLevel[static_cast<size_t>(j)] = levelCurrent;
            spanPanLeft[static_cast<size_t>(j)] = panLeft;
            spanPanRight[static_cast<size_t>(j)] = panRight;
        }

    TMasterSpan master;
    master.bend = spanBend.data();
    master.bendMoving = spanBendMoving.data();
    master.lfo = spanLfo.data();
    master.lfoDepth = depth;
    master.lfoOnPitch = lfoTarget == LfoTarget::pitch;

    // Voice-major: each sounding voice renders the span, then is mixed into its
    // output pair. Silent voices cost one test per span.
    // Indices below are within the span: frame j is sample from + j of the block.
    uint32_t pairsUsed = 0;
    float* const voiceLeft = spanVoiceLeft.data();
    float* const voiceRight = spanVoiceRight.data();
    const float* const level = spanLevel.data();
    const float* const gainLeft = spanPanLeft.data();
    const float* const gainRight = spanPanRight.data();
    const auto pairOf = [numChannels](const TZone* z) {
        return outputPairFor(z != nullptr && z->group() != nullptr ? relaxedLoad(z->group()->output) : 0, numChannels);
    };
    // Where nothing moves the pitch in the span, voices whose span is one
    // steady run play side by side (each voice checks the rest).
    const bool lanes = voiceLanes.load(std::memory_order_relaxed) && TVoiceLanes::available() && ! (depth > 0.0f) &&
                       std::memchr(spanBendMoving.data(), 1, static_cast<size_t>(length)) == nullptr;
    for (auto& batch : laneBatches)
        batch.count = batch.mixed = 0;
    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        if (lanes && voice->isActive() &&
            (mixFromLanes(v, channels, numChannels, from, length, pairsUsed) ||
             playInLanes(v, channels, numChannels, from, length, pairsUsed)))
            continue;
        int j = 0;
        while (j < length && voice->isActive())
        {
            const TZone* before = voice->zone();
            const int made = voice->renderSpan(master, j, length, voiceLeft, voiceRight);
            if (made == 0 || numChannels < 2)
            {
                j += std::max(made, 1);
                continue;
            }
            // The last frame goes where the voice is now: it may have started its
            // pending note on another group's pair.
            const int k = pairOf(before);
            const int kLast = pairOf(voice->zone());
            const int last = j + made - 1;
            const auto mix = steady ? mixInto<true> : mixInto<false>;
            mix(channels[2 * k] + from + j, voiceLeft + j, level + j, gainLeft + j, last - j);
            mix(channels[2 * k + 1] + from + j, voiceRight + j, level + j, gainRight + j, last - j);
            channels[2 * kLast][from + last] += voiceLeft[last] * level[last] * gainLeft[last];
            channels[2 * kLast + 1][from + last] += voiceRight[last] * level[last] * gainRight[last];
            pairsUsed |= (1u << (k & 31)) | (1u << (kLast & 31));
            j += made;
        }
    }

    processOutput(channels, numChannels, from, to, pairsUsed);
}

bool TInstrument::mixFromLanes(size_t v, float* const* channels, int numChannels, int from, int length,
                               uint32_t& pairsUsed) noexcept
{
    for (size_t kind = 0; kind < laneBatches.size(); ++kind)
    {
        TLaneBatch& batch = laneBatches[kind];
        if (batch.mixed >= batch.count || batch.index[static_cast<size_t>(batch.mixed)] != v)
            continue;
        const auto lane = static_cast<size_t>(batch.mixed++);
        if (numChannels >= 2)
        {
            const TZone* z = voices[v]->zone();
            const int k = outputPairFor(z != nullptr && z->group() != nullptr ? relaxedLoad(z->group()->output) : 0,
                                        numChannels);
            const float* frames = laneFrames[kind * TVoiceLanes::width + lane].data();
            const auto mixLane = spanSteady ? mixLaneInto<true> : mixLaneInto<false>;
            mixLane(channels[2 * k] + from, frames, batch.lanes[lane].gainLeft, spanLevel.data(), spanPanLeft.data(),
                    length);
            mixLane(channels[2 * k + 1] + from, frames, batch.lanes[lane].gainRight, spanLevel.data(),
                    spanPanRight.data(), length);
            pairsUsed |= 1u << (k & 31);
        }
        return true;
    }
    return false;
}

bool TInstrument::playInLanes(size_t v, float* const* channels, int numChannels, int from, int length,
                              uint32_t& pairsUsed) noexcept
{
    TLaneVoice first;
    const int kind = voices[v]->laneSpan(length, first);
    if (kind < 0)
        return false;
    // The batch: this voice and the next ones of its kind, looking a bounded
    // way ahead so that a pool with few of them does not ask every voice.
    constexpr size_t lookAhead = 16;
    TLaneBatch& batch = laneBatches[static_cast<size_t>(kind)];
    batch.count = 1;
    batch.mixed = 0;
    batch.index[0] = v;
    batch.lanes[0] = first;
    for (size_t w = v + 1, asked = 0; w < voices.size() && asked < lookAhead && batch.count < TVoiceLanes::width; ++w)
    {
        if (! voices[w]->isActive())
            continue;
        ++asked;
        TLaneVoice lane;
        if (voices[w]->laneSpan(length, lane) == kind)
        {
            batch.index[static_cast<size_t>(batch.count)] = w;
            batch.lanes[static_cast<size_t>(batch.count)] = lane;
            ++batch.count;
        }
    }
    float* rows[TVoiceLanes::width];
    for (size_t k = 0; k < TVoiceLanes::width; ++k)
        rows[k] = laneFrames[static_cast<size_t>(kind) * TVoiceLanes::width + k].data();
    TVoiceLanes::render(kind, batch.lanes.data(), batch.count, length, rows);
    laneSpans.store(laneSpans.load(std::memory_order_relaxed) + static_cast<uint64_t>(batch.count),
                    std::memory_order_relaxed);
    // Voices are independent of each other: the later ones take their state
    // now and are mixed at their turn.
    for (int k = 0; k < batch.count; ++k)
        voices[batch.index[static_cast<size_t>(k)]]->endLaneSpan(batch.lanes[static_cast<size_t>(k)]);
    return mixFromLanes(v, channels, numChannels, from, length, pairsUsed);
}

size_t TInstrument::droppedEventCount() const noexcept
{
    return events->droppedCount();
}

int TInstrument::outputPairFor(int groupOutput, int numChannels) noexcept
{
    // Compared as a pair index: a damaged file's output number doubled would overflow.
    return groupOutput < 0 || groupOutput >= numChannels / 2 ? 0 : groupOutput;
}

float TInstrument::lfoDepthNow() const noexcept
{
    return std::clamp(finiteOr(relaxedLoad(settings.lfoDepth), 0.0f), 0.0f, 1.0f);
}

void TInstrument::processOutput(float* const* channels, int numChannels, int from, int to, uint32_t pairsUsed) noexcept
{
    const bool clip = relaxedLoad(settings.clipOutput) != 0;
    const bool filter = relaxedLoad(settings.filterType) > FilterType::none;
    for (int k = 0; k < numChannels / 2; ++k)
    {
        // A pair no voice reached holds zeros, which the stage leaves as they
        // are unless pair 0's filter or effects may still ring.
        const bool reached = k < 32 && (pairsUsed & (1u << k)) != 0;
        float* l = channels[2 * k];
        float* r = channels[2 * k + 1];
        // Without the filter and the effects the stage is the finite check
        // below, which a second time changes nothing.
        if (k == 0 && (filter || effects->anyEnabled()))
        {
            for (int i = from; i < to; ++i)
            {
                // A sample that is not a number would stay in the filter's and the
                // effects' memory for good: it never reaches them.
                float a = finiteOrSilence(l[i]);
                float b = finiteOrSilence(r[i]);
                if (filter)
                {
                    a = outputFilter[0].process(a);
                    b = outputFilter[1].process(b);
                }
                effects->process(a, b);
                l[i] = a;
                r[i] = b;
            }
        }
        else if (! reached)
            continue;
        // Nothing but finite samples leaves the instrument (std::clamp lets NaN through).
        keepFinite(l + from, to - from);
        keepFinite(r + from, to - from);
        if (clip)
        {
            uint64_t over = 0;
            float most = 0.0f;
            for (int i = from; i < to; ++i)
            {
                const float a = std::fabs(l[i]), b = std::fabs(r[i]);
                over += (a > 1.0f ? 1u : 0u) + (b > 1.0f ? 1u : 0u);
                most = std::max(most, std::max(a, b));
                l[i] = std::clamp(l[i], -1.0f, 1.0f);
                r[i] = std::clamp(r[i], -1.0f, 1.0f);
            }
            if (over > 0)
                countClipped(over, most);
        }
    }
}

void TInstrument::processOutputFrame(float* const* channels, int numChannels, int i) noexcept
{
    const bool clip = relaxedLoad(settings.clipOutput) != 0;
    for (int k = 0; k < numChannels / 2; ++k)
    {
        float& l = channels[2 * k][i];
        float& r = channels[2 * k + 1][i];
        if (k == 0)
        {
            // A sample that is not a number would stay in the filter's and the
            // effects' memory for good: it never reaches them.
            l = finiteOrSilence(l);
            r = finiteOrSilence(r);
            if (relaxedLoad(settings.filterType) > FilterType::none)
            {
                l = outputFilter[0].process(l);
                r = outputFilter[1].process(r);
            }
            effects->process(l, r);
        }
        // Nothing but finite samples leaves the instrument (std::clamp lets NaN through).
        l = finiteOrSilence(l);
        r = finiteOrSilence(r);
        if (clip)
        {
            const float a = std::fabs(l), b = std::fabs(r);
            if (a > 1.0f || b > 1.0f)
                countClipped((a > 1.0f ? 1u : 0u) + (b > 1.0f ? 1u : 0u), std::max(a, b));
            l = std::clamp(l, -1.0f, 1.0f);
            r = std::clamp(r, -1.0f, 1.0f);
        }
    }
}
