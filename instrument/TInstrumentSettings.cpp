#include "instrument/TInstrumentSettings.h"

#include "instrument/Modes.h"

#include <cstring>

void TInstrumentSettings::setConstructionDefaults() noexcept
{
    std::memset(this, 0, sizeof(*this));
    streamBufferFrames = storedStreamBufferFrames = 44100;
    sample16Bit = storedSample16Bit = 1;
    streamFromDisk = storedStreamFromDisk = 1;
    voiceCount = storedVoiceCount = 32;
}

void TInstrumentSettings::resetToDefaults() noexcept
{
    interpolation = Interpolation::optimal2x;
    velocityCurve = VelocityCurve::normal;
    gainDb = 0.0f;
    pan = 0.0f;
    lfoShape = 0;
    lfoTarget = LfoTarget::pitch;
    modSource = ModSource::modWheel;
    lfoRate = 3.0f;
    lfoDepth = 0.0f;
    reserved76 = 0.0f;
    velocityFloorDb = -48;
    velocitySpanOffsetDb = 0;
    clipOutput = 1;
    distortionDrive = 1.0f;
    distortionGain = 0.7f;
    distortionMix = 0.5f;
    delayTime = 0.25f;
    delayFeedback = 0.01f;
    delayMix = 0.5f;
    chorusFrequency = 0.5f;
    chorusMod = 0.5f;
    chorusMix = 0.5f;
    reverbSize = 0.6f;
    reverbDamping = 1.0f;
    reverbWidth = 0.7f;
    reverbMix = 0.5f;
}

void TInstrumentSettings::applyStoredSettings() noexcept
{
    streamBufferFrames = storedStreamBufferFrames;
    sample16Bit = storedSample16Bit;
    streamFromDisk = storedStreamFromDisk;
    voiceCount = storedVoiceCount;
}

const TInstrumentSettings& TInstrumentSettings::defaults() noexcept
{
    static const TInstrumentSettings block = [] {
        TInstrumentSettings d;
        d.setConstructionDefaults();
        d.resetToDefaults();
        return d;
    }();
    return block;
}
