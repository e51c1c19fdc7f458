// The playing instrument's construction and teardown: the model it builds on is
// made first; the voices, the queue and the effects follow it from then on.
#include "engine/TInstrument.h"

#include "engine/TEffectRack.h"
#include "engine/TEventQueue.h"
#include "engine/TVoice.h"

#include <chrono>

TInstrument::TInstrument() : events(std::make_unique<TEventQueue>()), effects(std::make_unique<TEffectRack>())
{
    randomState = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  reinterpret_cast<uintptr_t>(this) ^ 0x9E3779B97F4A7C15ULL;
    if (randomState == 0)
        randomState = 1;

    setPlayer(this);
    rebuildVoices();
    updateSettings();
    // Nothing renders yet: bring the derived values up to date right away.
    applyPendingUpdates();

    registerClient();
}

TInstrument::~TInstrument()
{
    busy.store(true, std::memory_order_release);
    unregisterClient();
    clear();
    setPlayer(nullptr);
    voices.clear();
}
