#include "instrument/TZone.h"

#include "instrument/Conversions.h"
#include "instrument/StreamFill.h"
#include "instrument/Modes.h"
#include "instrument/StoredWord.h"
#include "instrument/TGroup.h"
#include "instrument/TInstrumentSettings.h"
#include "instrument/TSoundFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TZone::TZone() noexcept
{
    std::memset(&block(), 0, sizeof(TZoneBlock));
    releaseMs = 100.0f;
}

TZone::~TZone() = default;

bool TZone::containsCell(int key, int velocity) const noexcept
{
    return keyLow <= key && key <= keyHigh && velocityLow <= velocity && velocity <= velocityHigh;
}

namespace
{
float smoothingCoefficient(float timeMs, float sampleRate) noexcept
{
    return 1.0f - std::exp(-1.0f / (timeMs * sampleRate / 1000.0f));
}
}   // namespace

void TZone::updateCoefficientsIfStale(float sampleRate) noexcept
{
    if (ownerGroup != nullptr && scalesSeen != ownerGroup->scaleGeneration)
        updateCoefficients(sampleRate);
}

void TZone::updateCoefficients(float sampleRate) noexcept
{
    if (ownerGroup != nullptr)
        scalesSeen = ownerGroup->scaleGeneration;
    // A stored value that is not a number counts as the value of a new group or
    // zone, so that every coefficient and gain is finite.
    const TGroup* g = ownerGroup;
    const auto groupValue = [g](const float TGroupBlock::*field, float fallback) {
        return g != nullptr ? finiteOr(relaxedLoad(g->*field), fallback) : fallback;
    };
    const float attackScale = groupValue(&TGroupBlock::attackScale, 1.0f);
    const float decayScale = groupValue(&TGroupBlock::decayScale, 1.0f);
    const float sustainScale = groupValue(&TGroupBlock::sustainScale, 1.0f);
    const float releaseScale = groupValue(&TGroupBlock::releaseScale, 1.0f);
    // Gains above their fields' ranges (a damaged or hostile file) play at the
    // top of the range, never at millions of times full scale.
    const float groupGainDb = std::min(groupValue(&TGroupBlock::gainDb, 0.0f), TGroupBlock::maxGainDb);
    const float groupPan = groupValue(&TGroupBlock::pan, 0.0f);

    const float a = attackScale * finiteOr(relaxedLoad(attackMs), 0.0f);
    float d = decayScale * finiteOr(relaxedLoad(decayMs), 0.0f);
    float r = releaseScale * finiteOr(relaxedLoad(releaseMs), 100.0f);
    const float s = std::min(0.0f, finiteOr(relaxedLoad(sustainDb), 0.0f) + (sustainScale - 1.0f) * 30.0f);

    if (s < 0.0f && d == 0.0f)
        d = 1.0f;
    if (r <= 0.0f && relaxedLoad(playMode) != PlayMode::oneShot)
        r = 1.0f;

    attackCoef = a > 0.0f ? smoothingCoefficient(a, sampleRate) : 1.0f;
    decayCoef = d > 0.0f ? smoothingCoefficient(d, sampleRate) : 0.0f;
    releaseCoef = r > 0.0f ? smoothingCoefficient(r, sampleRate) : 0.0f;
    sustainGain = std::pow(10.0f, s / 20.0f);

    const float zoneGainDb = std::min(finiteOr(relaxedLoad(gainDb), 0.0f), maxGainDb);
    if (g == nullptr)
        gain = finiteOr(std::pow(10.0f, zoneGainDb / 20.0f), 1.0f);
    else
        gain = groupGainDb <= -30.0f ? 0.0f : finiteOr(std::pow(10.0f, (groupGainDb + zoneGainDb) / 20.0f), 1.0f);

    const float p = std::clamp(finiteOr(relaxedLoad(pan), 0.0f) + groupPan, -1.0f, 1.0f);
    panLaw(p, panLeft, panRight);

    const auto samples = [sampleRate](float ms) {
        const float n = std::round(std::clamp(finiteOr(ms, 0.0f), 0.0f, 600000.0f) * sampleRate / 1000.0f);
        return static_cast<int32_t>(std::min(n, 2.0e9f));
    };
    delaySamples = samples(relaxedLoad(delayMs));
    holdSamples = samples(relaxedLoad(holdMs));
}

float TZone::fadeGain(int key, int velocity) const noexcept
{
    // Position x in [0, 1] of a fade in over low..high (out: 1 - x), shaped by
    // the curve; 1 where the zone has no such fade.
    const auto fade = [](int value, int32_t low, int32_t high, bool in, int32_t curve) {
        if (high == 0)
            return 1.0f;
        // The stored ends come from the file and may be any 32-bit numbers: their
        // differences are taken in 64 bits.
        const auto span = static_cast<float>(int64_t { high } - low);
        float x;
        if (in)
            x = value >= high ? 1.0f : (value <= low ? 0.0f : static_cast<float>(int64_t { value } - low) / span);
        else
            x = value <= low ? 1.0f : (value >= high ? 0.0f : static_cast<float>(int64_t { high } - value) / span);
        return curve == FadeCurve::gain ? x : std::sqrt(x);
    };
    const int32_t velocityCurve = relaxedLoad(velocityFadeCurve);
    const int32_t keyCurve = relaxedLoad(keyFadeCurve);
    return fade(velocity, relaxedLoad(velocityFadeInLow), relaxedLoad(velocityFadeInHigh), true, velocityCurve) *
           fade(velocity, relaxedLoad(velocityFadeOutLow), relaxedLoad(velocityFadeOutHigh), false, velocityCurve) *
           fade(key, relaxedLoad(keyFadeInLow), relaxedLoad(keyFadeInHigh), true, keyCurve) *
           fade(key, relaxedLoad(keyFadeOutLow), relaxedLoad(keyFadeOutHigh), false, keyCurve);
}

//==============================================================================
// Sample data

void TZone::configure(const TInstrumentSettings& settings) noexcept
{
    streaming = settings.streamFromDisk != 0;
    int16Samples = settings.sample16Bit != 0;
    bufferFrames = std::max<int32_t>(1, settings.streamBufferFrames);
}

bool TZone::openSound(const std::string& path, TBinaryFile* file, int64_t position, float sampleRate, HeadFill headFill,
                      const std::atomic<bool>* cancel)
{
    const bool hadSound = soundFile != nullptr;
    soundFile.reset();
    data16.clear();
    dataFloat.clear();
    heldFrames = 0;
    loaded = false;

    soundChannelCount = soundRate = 0;
    soundFrames = 0;

    std::unique_ptr<TSoundFile> source;
    if (file != nullptr)
        source = std::make_unique<TEmbeddedSoundFile>();
    else
        source = std::make_unique<TWaveFile>();

    // A sound without frames has no positions to play: it counts as not opened.
    const bool opened = source->open(path, file, position) && source->lengthFrames() > 0;
    mono = source->channels() == 1;
    if (! opened)
    {
        refusal = source->refusalText().empty() ? std::string("holds no sample frames") : source->refusalText();
        return false;
    }
    refusal.clear();
    soundFile = std::move(source);
    soundChannelCount = soundFile->channels();
    soundRate = soundFile->sampleRate();
    soundFrames = soundFile->lengthFrames();

    endFrame = soundFile->lengthFrames() - 1;
    if (! hadSound)
    {
        playMode = PlayMode::normal;
        attackMs = 0.0f;
        sustainDb = 0.0f;
        releaseMs = 100.0f;
    }
    if (soundFile->hasLoop())
    {
        loopStartFrame = static_cast<uint64_t>(soundFile->loopStart());
        loopEndFrame = static_cast<uint64_t>(soundFile->loopEnd());
        if (! hadSound)
            playMode = PlayMode::loop;
    }
    else
    {
        // The whole sample, up to and with its last frame.
        loopStartFrame = 0;
        loopEndFrame = endFrame + 1;
    }
    if (soundFile->hasSampleInfo() && ! hadSound)
        rootKey = soundFile->rootNote();

    if (! streaming)
    {
        if (! loadWhole(cancel))
        {
            refusal = "the load was cancelled";
            soundFile.reset();
            return false;
        }
    }
    else if (headFill == HeadFill::onOpen)
        prefillHead();

    updateCoefficients(sampleRate);
    loaded = true;
    return true;
}

bool TZone::loadWhole(const std::atomic<bool>* cancel)
{
    if (! soundFile || ! soundFile->isOpen())
        return true;
    const uint64_t n = soundFile->lengthFrames();
    const auto width = static_cast<size_t>(soundFile->channels());
    const auto samples = static_cast<size_t>(n) * width;
    soundFile->beginAccess();
    soundFile->seek(0);
    if (int16Samples)
    {
        dataFloat.clear();
        data16.assign(samples, 0);
    }
    else
    {
        data16.clear();
        dataFloat.assign(samples, 0.0f);
    }
    bool whole = true;
    for (uint64_t done = 0; done < n;)
    {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        {
            whole = false;
            break;
        }
        const auto slice = static_cast<int64_t>(std::min<uint64_t>(n - done, wholeReadSliceFrames));
        const int64_t got = int16Samples ? soundFile->read16(data16.data() + done * width, slice)
                                         : soundFile->readFloat(dataFloat.data() + done * width, slice);
        if (got <= 0)
            break;   // the rest stays silent, as a short file reads
        done += static_cast<uint64_t>(got);
    }
    soundFile->endAccess();
    if (! whole)
    {
        data16 = {};
        dataFloat = {};
        heldFrames = 0;
        return false;
    }
    heldFrames = n;
    return true;
}

void TZone::prefillHead()
{
    if (! soundFile)
        return;
    soundFile->reopen();
    if (! soundFile->isOpen())
        return;
    const auto samples = static_cast<size_t>(bufferFrames) * static_cast<size_t>(soundFile->channels());
    if (int16Samples)
    {
        dataFloat.clear();
        data16.assign(samples, 0);
        fillStreamBuffer(*this, startFrame, data16.data());
    }
    else
    {
        data16.clear();
        dataFloat.assign(samples, 0.0f);
        fillStreamBuffer(*this, startFrame, dataFloat.data());
    }
    heldFrames = static_cast<uint64_t>(bufferFrames);
    // Closed until a voice streams it: a large library's heads would otherwise
    // fill the list of files kept open.
    forgetStreamFile(*soundFile);
    soundFile->close();
}

void TZone::clampPositions()
{
    const uint64_t length = soundLength();
    if (length == 0)
        return;

    if (endFrame >= length)
        endFrame = length - 1;
    if (startFrame >= length)
        startFrame = length - 1;
    if (endFrame == 0)
        endFrame = 1;
    if (startFrame >= endFrame)
        startFrame = endFrame - 1;
    // The loop may take in the last frame played: it wraps one frame after it.
    if (loopEndFrame > endFrame + 1)
        loopEndFrame = endFrame + 1;
    if (loopStartFrame < startFrame)
        loopStartFrame = startFrame;
    if (loopEndFrame == 0)
        loopEndFrame = 1;
    if (loopStartFrame >= loopEndFrame)
        loopStartFrame = loopEndFrame - 1;

    if (loopCrossfade != 0)
    {
        // Only crossfading zones carry the buffer: large instruments have thousands of zones.
        preLoopBuffer.assign(static_cast<size_t>(std::max(1, soundChannelCount)) * preLoopFrames, 0.0f);
        if (loopStartFrame >= static_cast<uint64_t>(preLoopFrames))
        {
            soundFile->reopen();
            soundFile->beginAccess();
            soundFile->seek(loopStartFrame - preLoopFrames);
            soundFile->readFloat(preLoopBuffer.data(), preLoopFrames);
            soundFile->endAccess();
            soundFile->close();
        }
    }

    if (streaming)
        prefillHead();
}
