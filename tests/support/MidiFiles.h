// MIDI files written by the tests.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Writes one track (time stamps in ticks, 480 to the quarter note) to a new
// temporary .mid file and returns it; the caller deletes it.
inline juce::File writeMidiTrack(const juce::MidiMessageSequence& track)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    file.addTrack(track);
    auto out = juce::File::createTempFile(".mid");
    juce::FileOutputStream stream(out);
    file.writeTo(stream);
    return out;
}
