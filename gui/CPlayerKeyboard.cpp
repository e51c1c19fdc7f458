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

void CPlayerKeyboard::resized()
{
    int whiteKeys = 0;
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        whiteKeys += juce::MidiMessage::isMidiNoteBlack(note) ? 0 : 1;
    const int length = getOrientation() == horizontalKeyboard ? getWidth() : getHeight();
    if (whiteKeys > 0 && length > 0)
        setKeyWidth(static_cast<float>(length) / static_cast<float>(whiteKeys));
    juce::MidiKeyboardComponent::resized();
}
