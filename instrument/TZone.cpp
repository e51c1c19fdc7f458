#include "instrument/TZone.h"

#include "engine/Conversions.h"
#include "instrument/StoredWord.h"
#include "instrument/TGroup.h"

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
} // namespace

void TZone::updateCoefficients(float sampleRate) noexcept
{
    const TGroup* g = ownerGroup;
    const float attackScale = g ? relaxedLoad(g->attackScale) : 1.0f;
    const float decayScale = g ? relaxedLoad(g->decayScale) : 1.0f;
    const float sustainScale = g ? relaxedLoad(g->sustainScale) : 1.0f;
    const float releaseScale = g ? relaxedLoad(g->releaseScale) : 1.0f;
    const float groupGainDb = g ? relaxedLoad(g->gainDb) : 0.0f;
    const float groupPan = g ? relaxedLoad(g->pan) : 0.0f;

    const float a = attackScale * relaxedLoad(attackMs);
    float d = decayScale * relaxedLoad(decayMs);
    float r = releaseScale * relaxedLoad(releaseMs);
    const float s = std::min(0.0f, relaxedLoad(sustainDb) + (sustainScale - 1.0f) * 30.0f);

    if (s < 0.0f && d == 0.0f)
        d = 1.0f;
    if (r <= 0.0f && relaxedLoad(playMode) != 1)
        r = 1.0f;

    attackCoef = a > 0.0f ? smoothingCoefficient(a, sampleRate) : 1.0f;
    decayCoef = d > 0.0f ? smoothingCoefficient(d, sampleRate) : 0.0f;
    releaseCoef = r > 0.0f ? smoothingCoefficient(r, sampleRate) : 0.0f;
    sustainGain = std::pow(10.0f, s / 20.0f);

    if (g == nullptr)
        gain = std::pow(10.0f, relaxedLoad(gainDb) / 20.0f);
    else
        gain = groupGainDb <= -30.0f ? 0.0f : std::pow(10.0f, (groupGainDb + relaxedLoad(gainDb)) / 20.0f);

    const float p = std::clamp(relaxedLoad(pan) + groupPan, -1.0f, 1.0f);
    panLaw(p, panLeft, panRight);
}
