#include "engine/TEffectRack.h"

#include "instrument/Conversions.h"
#include "instrument/StoredWord.h"
#include "instrument/TInstrumentSettings.h"

#include <utility>

TEffectRack::TEffectRack() : active(new SizedReverb())
{
    ampUnits[2].loadCabinet();
    ampUnits[3].loadCabinet();
    reverbParameters.freezeMode = 0.0f;
    active->reverb.setSampleRate(rackSampleRate);
    active->rate = static_cast<float>(rackSampleRate);
}

TEffectRack::~TEffectRack()
{
    delete active;
    delete prepared.exchange(nullptr);
    freeRetired(retired.exchange(nullptr));
}

void TEffectRack::retire(SizedReverb* reverb) noexcept
{
    // Push onto the list; the one taker takes it whole, so there is no ABA.
    reverb->nextRetired = retired.load(std::memory_order_relaxed);
    while (! retired.compare_exchange_weak(reverb->nextRetired, reverb, std::memory_order_release,
                                           std::memory_order_relaxed))
    {
    }
}

void TEffectRack::freeRetired(SizedReverb* first)
{
    while (first != nullptr)
        delete std::exchange(first, first->nextRetired);
}

void TEffectRack::prepareSampleRate(float rate)
{
    freeRetired(retired.exchange(nullptr, std::memory_order_acquire));
    auto fresh = std::make_unique<SizedReverb>();
    fresh->reverb.setSampleRate(rate);
    fresh->rate = rate;
    delete prepared.exchange(fresh.release());
}

void TEffectRack::setSampleRate(float rate) noexcept
{
    rackSampleRate = rate;

    if (SizedReverb* p = prepared.exchange(nullptr))
    {
        if (p->rate == rate)
        {
            // Lines made for this rate; the old reverb goes back for the preparing
            // thread to free.
            retire(active);
            active = p;
        }
        else
        {
            // Made for another rate: it stays prepared, unless a newer one has
            // been prepared meanwhile, which supersedes it.
            SizedReverb* empty = nullptr;
            if (! prepared.compare_exchange_strong(empty, p))
                retire(p);
        }
    }
    if (active->rate != rate)
    {
        // Nothing prepared for this rate (only tests drive the rack alone): the
        // reverb allocates its lines here.
        active->reverb.setSampleRate(rate);
        active->rate = rate;
    }
    active->reverb.setParameters(reverbParameters);
    active->reverb.reset();

    chorus.setSampleRate(rate);
    for (auto& unit : ampUnits)
        unit.setSampleRate(rate);
    delay.setSampleRate(rate);
}

void TEffectRack::applySettings(const TInstrumentSettings& s) noexcept
{
    distortionOn = relaxedLoad(s.distortionEnabled) != 0;
    delayOn = relaxedLoad(s.delayEnabled) != 0;
    chorusOn = relaxedLoad(s.chorusEnabled) != 0;
    reverbOn = relaxedLoad(s.reverbEnabled) != 0;
    convolutionOn = relaxedLoad(s.convolutionEnabled) != 0;
    const auto rate = static_cast<float>(rackSampleRate);
    // Values that are not numbers take their defaults. The distortion's and the
    // reverb's settings and the mixes act within 0..1: beyond, the drive filter
    // and the reverb's combs run away, and gains grow without bound.
    const auto& d = TInstrumentSettings::defaults();
    const auto unit = [](float value, float fallback) { return unitRange(value, fallback); };

    if (distortionOn)
        for (int i = 0; i < 2; ++i)
        {
            auto& amp = ampUnits[static_cast<size_t>(i)];
            amp.updateDrive(unit(relaxedLoad(s.distortionDrive), d.distortionDrive), rate);
            amp.setInputGain(unit(relaxedLoad(s.distortionGain), d.distortionGain));
            amp.setMix(unit(relaxedLoad(s.distortionMix), d.distortionMix));
        }
    if (delayOn)
        delay.applySettings(s, rate, rackTempoBpm, rackTempoDenominator);
    if (chorusOn)
        chorus.applySettings(s);
    if (reverbOn)
    {
        const float reverbMix = unit(relaxedLoad(s.reverbMix), d.reverbMix);
        reverbParameters.roomSize = unit(relaxedLoad(s.reverbSize), d.reverbSize);
        reverbParameters.damping = unit(relaxedLoad(s.reverbDamping), d.reverbDamping);
        reverbParameters.wetLevel = reverbMix;
        reverbParameters.dryLevel = 1.0f - reverbMix;
        reverbParameters.width = unit(relaxedLoad(s.reverbWidth), d.reverbWidth);
        reverbParameters.freezeMode = 0.0f;
        active->reverb.setParameters(reverbParameters);
    }
}

void TEffectRack::process(float& left, float& right) noexcept
{
    if (distortionOn)
    {
        TAmpUnit::processDistortionPair(ampUnits[0], ampUnits[1], left, right);
    }
    if (convolutionOn)
    {
        left = ampUnits[2].processCabinet(left);
        right = ampUnits[3].processCabinet(right);
    }
    if (delayOn)
        delay.process(left, right);
    if (chorusOn)
        chorus.process(left, right);
    if (reverbOn)
        active->reverb.processStereo(&left, &right, 1);
}
