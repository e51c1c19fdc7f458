#include "engine/TEffectRack.h"

#include "instrument/TInstrumentSettings.h"

void TEffectRack::applySettings(const TInstrumentSettings&) noexcept {}

void TEffectRack::process(float&, float&) noexcept {}
