#include "gui/ControlBindings.h"

#include "instrument/Modes.h"
#include "engine/TInstrument.h"

#include <algorithm>
#include <cmath>

namespace ControlBindings
{
namespace
{
template <typename Field>
void eachGroup(TInstrument& instrument, const std::vector<TGroup*>& groups, Field field, float value, bool update)
{
    for (auto* g : groups)
        if (g != nullptr)
        {
            relaxedStore(g->*field, value);
            if (update)
                instrument.updateGroup(g);
        }
}

void setting(TInstrument& instrument, float TInstrumentSettings::*field, float value, bool update)
{
    relaxedStore(instrument.settings.*field, value);
    if (update)
        instrument.updateSettings();
}

void setting(TInstrument& instrument, int32_t TInstrumentSettings::*field, int32_t value, bool update)
{
    relaxedStore(instrument.settings.*field, value);
    if (update)
        instrument.updateSettings();
}
}   // namespace

int bendValueFor(float x) noexcept
{
    if (! std::isfinite(x))
        return 8192;
    return std::min(16383, static_cast<int>(std::lround(std::clamp(x, 0.0f, 1.0f) * 16384.0f)));
}

void applyControlValue(TInstrument& instrument, const std::vector<TGroup*>& groups, int b, float x, float& bendPosition)
{
    using S = TInstrumentSettings;
    using G = TGroup;
    switch (b)
    {
        case 1:
            return setting(instrument, &S::glideTime, std::fabs(x * 1000.0f), false);
        case 2:
            return setting(instrument, &S::gainDb, (x - 1.0f) * 36.0f + 6.0f, true);
        case 3:
            return setting(instrument, &S::pan, (x - 0.5f) * 2.0f, true);
        case 4:
            return setting(instrument, &S::lfoRate, std::fabs(x + 0.001f) * 20.0f, true);
        case 5:
            return setting(instrument, &S::lfoDepth, std::fabs(x), false);
        case 6:
            return setting(instrument, &S::reserved76, std::fabs(x), false);
        case 7:
            return setting(instrument, &S::velocityFloorDb, static_cast<int32_t>((x - 1.0f) * 60.0f), true);
        case 8:
            return setting(instrument, &S::velocitySpanOffsetDb, static_cast<int32_t>((x - 1.0f) * 30.0f), true);
        case bendKnob:
        {
            // The bend itself belongs to the audio thread: a pitch-bend message
            // sets it there, at the instrument's own bend range.
            bendPosition = (x - 0.5f) * 2.0f;
            const int value = bendValueFor(x);
            instrument.queueMidiEvent(MidiStatus::pitchBend, 0, value & 0x7f, value >> 7, -1);
            return;
        }
        case 10:
            return setting(instrument, &S::filterCutoff, x, true);
        case 11:
            return setting(instrument, &S::fixedVelocity, static_cast<int32_t>(x * 127.0f), false);
        case 100:
            return eachGroup(instrument, groups, &G::gainDb, (x - 1.0f) * 36.0f + 6.0f, true);
        case 101:
            return eachGroup(instrument, groups, &G::attackScale, 2.0f * x, true);
        case 102:
            return eachGroup(instrument, groups, &G::decayScale, 2.0f * x, true);
        case 103:
            return eachGroup(instrument, groups, &G::sustainScale, 2.0f * x, true);
        case 104:
            return eachGroup(instrument, groups, &G::releaseScale, 2.0f * x, true);
        case 105:
            return eachGroup(instrument, groups, &G::releaseTriggerDecayMs, x * 1000.0f, true);
        case 106:
            return eachGroup(instrument, groups, &G::pan, (x - 0.5f) * 2.0f, true);
        case 107:
            return eachGroup(instrument, groups, &G::tuneSemitones, (x - 0.5f) * 24.0f, false);
        case 400:
            return setting(instrument, &S::distortionDrive, x, true);
        case 401:
            return setting(instrument, &S::distortionGain, x, true);
        case 402:
            return setting(instrument, &S::distortionMix, x, true);
        case 405:
            return setting(instrument, &S::delayTime, x, true);
        case 406:
            return setting(instrument, &S::delayFeedback, x, true);
        case 407:
            return setting(instrument, &S::delayMix, x, true);
        case 408:
            return setting(instrument, &S::chorusFrequency, x, true);
        case 409:
            return setting(instrument, &S::chorusMod, x, true);
        case 410:
            return setting(instrument, &S::chorusMix, x, true);
        case 411:
            return setting(instrument, &S::reverbSize, x, true);
        case 412:
            return setting(instrument, &S::reverbDamping, x, true);
        case 413:
            return setting(instrument, &S::reverbWidth, x, true);
        case 414:
            return setting(instrument, &S::reverbMix, x, true);
        default:
            break;
    }
    if (b >= firstControllerKnob && b <= lastControllerKnob)
    {
        // A position that is no number sends nothing rather than a made-up value.
        if (! std::isfinite(x))
            return;
        const int value = static_cast<int>(std::lround(std::clamp(x, 0.0f, 1.0f) * 127.0f));
        instrument.queueMidiEvent(MidiStatus::controller, 0, b - firstControllerKnob, value, -1);
    }
}

void applyComboIndex(TInstrument& instrument, const std::vector<TGroup*>& groups, int b, int index)
{
    using S = TInstrumentSettings;
    auto groupField = [&](int32_t TGroup::*field, int32_t value) {
        for (auto* g : groups)
            if (g != nullptr)
                relaxedStore(g->*field, value);
    };
    switch (b)
    {
        case ComboMode::interpolation:
            return setting(instrument, &S::interpolation, index, false);
        case ComboMode::velocityCurve:
            return setting(instrument, &S::velocityCurve, index, false);
        case ComboMode::voiceMode:
            return setting(instrument, &S::voiceMode, index, false);
        case ComboMode::lfoShape:
            return setting(instrument, &S::lfoShape, index, true);
        case ComboMode::lfoTarget:
            return setting(instrument, &S::lfoTarget, index, false);
        case ComboMode::modSource:
            return setting(instrument, &S::modSource, index, false);
        case ComboMode::filterType:
            return setting(instrument, &S::filterType, index, true);
        case ComboMode::switchMode:
            return groupField(&TGroup::switchMode, index);
        case ComboMode::zoneSelect:
            return groupField(&TGroup::zoneSelect, index);
        case ComboMode::output:
            return groupField(&TGroup::output, std::min(index, 15));
        case ComboMode::delaySyncLeft:
            return setting(instrument, &S::delaySyncLeft, index, true);
        case ComboMode::delaySyncRight:
            return setting(instrument, &S::delaySyncRight, index, true);
        default:
            return;
    }
}

void applyToggle(TInstrument& instrument, const std::vector<TGroup*>& groups, int b, bool on)
{
    using S = TInstrumentSettings;
    for (auto* g : groups)
    {
        if (g == nullptr)
            continue;
        if (b == ButtonAction::releaseTrigger)
            relaxedStore(g->releaseTrigger, on ? 1 : 0);
        else if (b == ButtonAction::disabled)
            relaxedStore(g->disabled, on ? 1 : 0);
        else if (b == ButtonAction::groupActive)
        {
            if (on)
                instrument.activateGroup(g);
            else
                instrument.deactivateGroup(g);
        }
    }
    static constexpr int32_t S::*switches[] = { &S::distortionEnabled, &S::delayEnabled, &S::chorusEnabled,
                                                &S::reverbEnabled, &S::convolutionEnabled };
    if (b >= ButtonAction::firstEffectSwitch && b <= ButtonAction::lastEffectSwitch)
        setting(instrument, switches[b - ButtonAction::firstEffectSwitch], on ? 1 : 0, true);
}
}   // namespace ControlBindings
