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

void CPlayerKeyboard::setKeyMarks(const KeyMarks& marks, juce::Colour keySwitchColour)
{
    if (marks == keyMarks && keySwitchColour == switchColour)
        return;
    keyMarks = marks;
    switchColour = keySwitchColour;
    repaint();
}

CPlayerKeyboard::KeyMark CPlayerKeyboard::getKeyMark(int note) const noexcept
{
    return note >= 0 && note < 128 ? keyMarks[static_cast<size_t>(note)] : KeyMark::plain;
}

juce::Colour CPlayerKeyboard::getKeySwitchColour() const
{
    return switchColour.isTransparent() ? findColour(keyDownOverlayColourId).withAlpha(1.0f)
                                        : switchColour.withAlpha(1.0f);
}

void CPlayerKeyboard::drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                    juce::Colour lineColour, juce::Colour textColour)
{
    // Under the base drawing, so the pressed-key overlay, the lines and the names
    // stay on top.
    const auto mark = getKeyMark(note);
    if (mark == KeyMark::keySwitch)
    {
        g.setColour(getKeySwitchColour().withAlpha(0.6f));
        g.fillRect(area);
    }
    else if (mark == KeyMark::unplayable)
    {
        g.setColour(findColour(blackNoteColourId).withAlpha(0.28f));
        g.fillRect(area);
    }
    juce::MidiKeyboardComponent::drawWhiteNote(note, g, area, isDown, isOver, lineColour, textColour);
}

void CPlayerKeyboard::drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                    juce::Colour noteFillColour)
{
    juce::MidiKeyboardComponent::drawBlackNote(note, g, area, isDown, isOver, noteFillColour);
    const auto mark = getKeyMark(note);
    if (mark == KeyMark::keySwitch)
    {
        g.setColour(getKeySwitchColour());
        g.fillRect(area.reduced(area.getWidth() * 0.15f, 0.0f).withTrimmedTop(area.getHeight() * 0.45f));
    }
    else if (mark == KeyMark::unplayable)
    {
        g.setColour(findColour(whiteNoteColourId).withAlpha(0.3f));
        g.fillRect(area);
    }
}
