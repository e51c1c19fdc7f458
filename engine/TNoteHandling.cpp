// Note handling: group switching, zone choice, voice allocation, note-off and the
// sustain pedal.
#include "instrument/TInstrument.h"

void TInstrument::switchGroups(const TMidiEvent&) noexcept {}

void TInstrument::handleNotes(const TMidiEvent&) noexcept {}

void TInstrument::releaseNote(int, int) noexcept {}

void TInstrument::setSustainPedal(bool down) noexcept
{
    sustainDown = down;
}
