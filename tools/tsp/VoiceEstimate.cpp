#include "VoiceEstimate.h"

#include "SfzImport.h"
#include "instrument/Modes.h"
#include "instrument/TInstrumentModel.h"
#include "instrument/TSoundFile.h"

#include <algorithm>
#include <cmath>

namespace
{
// Seconds a zone sounds after the note-off of the note that started it; for a
// release-trigger zone, seconds it sounds from that note-off.
double ringSeconds(const TZone& zone, bool releaseTrigger)
{
    const TSoundFile* sound = zone.sound();
    const double rate = sound != nullptr && sound->sampleRate() > 0 ? sound->sampleRate() : 44100.0;
    const double played = zone.endFrame >= zone.startFrame
                              ? static_cast<double>(zone.endFrame - zone.startFrame + 1) / rate
                              : 0.0;
    const double release = std::max(0.0, static_cast<double>(zone.releaseMs) / 1000.0);
    if (releaseTrigger || zone.playMode == PlayMode::oneShot)
        return played;   // the whole sample (a one-shot struck short plays it all too)
    if (zone.playMode == PlayMode::loop)
        return release;
    return std::min(release, played);
}
}   // namespace

VoiceEstimate estimateVoices(const TInstrumentModel& instrument, double notesPerSecond)
{
    VoiceEstimate e;
    e.heldKeys = voicesToSoundAtOnce(instrument);
    for (int key = 0; key < TGroup::numKeys; ++key)
    {
        double always = 0.0, switched = 0.0;
        for (const auto& g : instrument.groups)
        {
            if (g->disabled != 0 || key < g->keyLow || key > g->keyHigh)
                continue;
            double most = 0.0;
            for (int velocity = std::max(1, g->velocityLow); velocity <= std::min(127, g->velocityHigh); ++velocity)
            {
                double cell = 0.0, longest = 0.0;
                for (const TZone* z : g->cell(key, velocity))
                {
                    const double s = ringSeconds(*z, g->releaseTrigger != 0);
                    cell += s;
                    longest = std::max(longest, s);
                }
                most = std::max(most, g->zoneSelect == ZoneSelect::stack ? cell : longest);
            }
            if (g->switchMode == SwitchMode::note)
                switched = std::max(switched, most);
            else
                always += most;
        }
        e.ringSecondsPerNote = std::max(e.ringSecondsPerNote, always + switched);
    }
    // A mono or legato instrument sounds one note at a time.
    const auto mode = instrument.settings.voiceMode;
    if (mode != VoiceMode::mono && mode != VoiceMode::legato)
        e.ringing = static_cast<int>(std::min(1.0e6, std::ceil(notesPerSecond * e.ringSecondsPerNote)));
    e.voices = std::max(e.heldKeys, e.ringing);
    return e;
}
