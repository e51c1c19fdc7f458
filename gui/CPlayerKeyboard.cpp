#include "gui/CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard(juce::MidiKeyboardState& keyboardState)
    : juce::MidiKeyboardComponent(keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
}

void CPlayerKeyboard::setShowNoteNames(bool show)
{
    showNoteNames = show;
    repaint();
}

juce::String CPlayerKeyboard::getWhiteNoteText(int midiNoteNumber)
{
    if (! showNoteNames || midiNoteNumber % 12 != 0)
        return {};
    return juce::MidiMessage::getMidiNoteName(midiNoteNumber, true, true, getOctaveForMiddleC());
}
