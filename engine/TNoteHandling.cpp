// Note handling: group switching, zone choice, voice allocation, note-off, the
// sustain pedal and release triggers. Audio thread only.
#include "engine/TInstrument.h"

#include "engine/TEventQueue.h"
#include "engine/TLFO.h"
#include "engine/TVoice.h"
#include "instrument/Conversions.h"
#include "instrument/Modes.h"
#include "instrument/TGroup.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isNoteOff(int status, int velocity) noexcept
{
    return status == MidiStatus::noteOff || (status == MidiStatus::noteOn && velocity == 0);
}
}   // namespace

uint32_t TInstrument::nextRandom() noexcept
{
    // xorshift64*: uniform enough for choosing among a cell's zones.
    randomState ^= randomState >> 12;
    randomState ^= randomState << 25;
    randomState ^= randomState >> 27;
    return static_cast<uint32_t>((randomState * 0x2545F4914F6CDD1DULL) >> 32);
}

void TInstrument::switchGroups(const TMidiEvent& e) noexcept
{
    const int s = e.status & 0xF0;
    const int c = e.status & 0x0F;
    const int d1 = e.data1 & 0x7F;
    bool keySwitched = false;

    for (auto& owned : groups)
    {
        TGroup* g = owned.get();
        if (relaxedLoad(g->disabled) != 0)
        {
            deactivateGroup(g);
            continue;
        }
        switch (relaxedLoad(g->switchMode))
        {
            case SwitchMode::always:
                activateGroup(g);
                break;
            case SwitchMode::channel:
                if (c == relaxedLoad(g->switchChannel))
                    activateGroup(g);
                else
                    deactivateGroup(g);
                break;
            case SwitchMode::note:
                if (s == MidiStatus::noteOn && d1 == relaxedLoad(g->switchNote))
                {
                    if (! keySwitched)
                        clearActiveGroups();
                    keySwitched = true;
                    activateGroup(g);
                }
                break;
            case SwitchMode::controller:
            {
                const int controller = relaxedLoad(g->switchController);
                const int value = controller >= 0 && controller < 128 ? ccValues[static_cast<size_t>(controller)] : -1;
                if (relaxedLoad(g->switchLow) <= value && value <= relaxedLoad(g->switchHigh))
                    activateGroup(g);
                else
                    deactivateGroup(g);
                break;
            }
            case SwitchMode::program:
                if (program == relaxedLoad(g->switchProgram))
                    activateGroup(g);
                else
                    deactivateGroup(g);
                break;
            default:
                break;
        }
    }
}

void TInstrument::handleNotes(const TMidiEvent& e) noexcept
{
    const int s = e.status & 0xF0;
    const int d1 = e.data1 & 0x7F;
    const int d2 = e.data2 & 0x7F;

    if (s == MidiStatus::noteOn && d2 > 0)
    {
        // Starting notes never changes the list of active groups.
        for (TGroup* g : activeGroups)
            if (relaxedLoad(g->releaseTrigger) == 0)
                startNoteInGroup(*g, d1, d2);
        noteVelocity[static_cast<size_t>(d1)] = static_cast<uint8_t>(d2);
        noteOnSample[static_cast<size_t>(d1)] = renderClockSamples();
    }
    else if (isNoteOff(s, d2) && ! sustainDown)
    {
        for (TGroup* g : activeGroups)
        {
            if (relaxedLoad(g->releaseTrigger) == 0)
                continue;
            int v = noteVelocity[static_cast<size_t>(d1)];
            if (v == 0)
                v = 127;
            const float decayMs = relaxedLoad(g->releaseTriggerDecayMs);
            if (decayMs > 0.0f)
            {
                // Counted in samples and turned into time once, so that a hold of a
                // whole number of milliseconds comes out exact.
                const double held = static_cast<double>(renderClockSamples() - noteOnSample[static_cast<size_t>(d1)]) *
                                    1000.0 / sampleRate;
                v = held < decayMs ? static_cast<int>((1.0 - held / decayMs) * v) : 0;
            }
            startNoteInGroup(*g, d1, v);
        }
    }
}

void TInstrument::startNoteInGroup(TGroup& group, int note, int velocity) noexcept
{
    const int channel = relaxedLoad(group.switchMode) == SwitchMode::channel ? relaxedLoad(group.switchChannel) + 1 : 0;
    const int fixed = relaxedLoad(settings.fixedVelocity);
    const int played = fixed >= 1 && fixed <= 127 ? fixed : velocity;

    const bool inRange = relaxedLoad(group.keyLow) <= note && note <= relaxedLoad(group.keyHigh) &&
                         relaxedLoad(group.velocityLow) <= velocity && velocity <= relaxedLoad(group.velocityHigh);
    if (inRange)
    {
        const auto cell = group.cell(note, velocity);
        const int count = static_cast<int>(cell.size());
        const auto sound = [&](TZone* zone) {
            if (const int id = relaxedLoad(zone->exclusiveGroup); id != 0)
                chokeExclusive(id);
            if (TVoice* voice = allocateVoice())
            {
                zone->updateCoefficientsIfStale(sampleRate);
                voice->setStartTime(renderClockMs());
                voice->start(zone, note, played, channel);
                lastNote = note;
            }
        };

        const int select = relaxedLoad(group.zoneSelect);
        if (select == ZoneSelect::stack)
        {
            group.layerCursor = 0;
            for (TZone* zone : cell)
            {
                sound(zone);
                ++group.layerCursor;
            }
            group.layerCursor = 0;
        }
        else if (count > 0)
        {
            int index = 0;
            if (select == ZoneSelect::roundRobin)
                index = (group.lastZoneIndex + 1) % count;
            else
            {
                index = static_cast<int>(nextRandom() % static_cast<uint32_t>(count));
                if (select == ZoneSelect::randomRobin && count > 1 && index == group.lastZoneIndex)
                    index = (index + 1) % count;
            }
            // A negative or stale index from an earlier, larger cell never reaches the cell.
            if (index < 0)
                index = 0;
            group.lastZoneIndex = index;
            sound(cell[static_cast<size_t>(index)]);
        }
    }

    if (relaxedLoad(settings.modSource) == ModSource::velocity)
        relaxedStore(settings.lfoDepth, TLFO::velocityCurveValue(relaxedLoad(settings.velocityCurve), velocity));
}

void TInstrument::chokeExclusive(int id) noexcept
{
    for (auto& v : voices)
        if (v->isActive() && v->zone() != nullptr && relaxedLoad(v->zone()->exclusiveGroup) == id)
        {
            const TGroup* g = v->zone()->group();
            const int mode = g != nullptr ? relaxedLoad(g->chokeMode) : ChokeMode::fast;
            if (mode == ChokeMode::release)
                v->release();
            else if (mode == ChokeMode::time)
            {
                const float ms = finiteOr(relaxedLoad(g->chokeTimeMs), 0.0f);
                // The coefficient of a zone release of that time.
                if (ms > 0.0f)
                    v->releaseWith(1.0f - std::exp(-1.0f / (ms * sampleRate / 1000.0f)));
                else
                    v->fastRelease();
            }
            else
                v->fastRelease();
        }
}

TVoice* TInstrument::allocateVoice() noexcept
{
    const int mode = relaxedLoad(settings.voiceMode);
    if (mode == VoiceMode::mono && ! isBusy())
    {
        for (auto& v : voices)
            if (v->isActive())
                v->fastRelease();
    }
    else if (mode == VoiceMode::legato)
    {
        for (auto& v : voices)
            if (v->isActive())
            {
                if (v->isReleasing())
                    v->steal();
                return v.get();
            }
    }

    for (auto& v : voices)
        if (! v->isActive())
        {
            const auto sounding = std::count_if(voices.begin(), voices.end(),
                                                [](const auto& o) { return o->isActive(); });
            if (sounding + 1 > peakVoices.load(std::memory_order_relaxed))
                peakVoices.store(static_cast<int>(sounding + 1), std::memory_order_relaxed);
            return v.get();
        }

    TVoice* oldest = nullptr;
    double oldestMs = 1e37;
    for (auto& v : voices)
        if (v->startTime() < oldestMs)
        {
            oldestMs = v->startTime();
            oldest = v.get();
        }
    if (oldest != nullptr)
    {
        oldest->steal();
        stolenVoices.fetch_add(1, std::memory_order_relaxed);
    }
    return oldest;
}

TVoice* TInstrument::findVoiceForNoteOff(int note, int channel) noexcept
{
    for (auto& v : voices)
    {
        if (v->isActive() && ! v->isReleasing())
        {
            const TZone* z = v->zone();
            const bool matches = z != nullptr && relaxedLoad(z->playMode) != PlayMode::oneShot && v->note() == note &&
                                 (v->channel() == 0 || v->channel() == channel) && z->group() != nullptr &&
                                 relaxedLoad(z->group()->releaseTrigger) == 0;
            if (! matches)
                continue;
            if (! sustainDown)
                return v.get();
            if (! v->isSustained())
                v->setSustained(true);
        }
        else if (v->matchesPending(note, channel))
        {
            v->clearPending();
        }
    }
    return nullptr;
}

void TInstrument::releaseNote(int note, int channel) noexcept
{
    while (TVoice* v = findVoiceForNoteOff(note, channel + 1))
        v->release();
}

void TInstrument::setSustainPedal(bool down) noexcept
{
    sustainDown = down;
    if (! down && ! isBusy())
        for (auto& v : voices)
            if (v->isActive() && v->isSustained())
                v->release();
}
