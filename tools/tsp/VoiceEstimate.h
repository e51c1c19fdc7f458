// How many voices an instrument needs, for the packer. Two ways to run out:
// every key held at once, and notes that keep sounding after their note-off
// (one-shot zones, long releases, release triggers) piling up while the music
// goes on. A drum kit needs few of the first and many of the second.
#pragma once

class TInstrumentModel;

struct VoiceEstimate
{
    // Every key held, each starting every zone its note-on and note-off reach.
    int heldKeys = 0;
    // The most seconds of sounding voices one note leaves behind after its
    // note-off (summed over the zones it starts), and the voices that notes at
    // `notesPerSecond` keep sounding on that account: voices = notes a second x
    // seconds each voice sounds.
    double ringSecondsPerNote = 0.0;
    int ringing = 0;
    // The larger of the two.
    int voices = 0;
};

// A busy groove: sixteenth notes at 150 beats a minute.
constexpr double realisticNotesPerSecond = 10.0;

VoiceEstimate estimateVoices(const TInstrumentModel& instrument, double notesPerSecond = realisticNotesPerSecond);
