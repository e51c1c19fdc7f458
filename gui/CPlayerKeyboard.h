// The on-screen keyboard of the player panel; its C keys may carry their names,
// the keys of its range fill its length, and it can mark the keys that matter:
// keys that switch groups in the instrument's colour, keys that play nothing
// dimmed.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>

class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    enum class KeyMark : unsigned char
    {
        plain,        // plays, or no marks are known
        unplayable,   // no zone of an active group covers it
        keySwitch,    // switches groups
    };
    using KeyMarks = std::array<KeyMark, 128>;

    explicit CPlayerKeyboard(juce::MidiKeyboardState& keyboardState);

    void setShowNoteNames(bool show);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    // Marks to draw, and the colour of key-switch keys (a transparent colour
    // gives the key-down colour instead).
    void setKeyMarks(const KeyMarks& marks, juce::Colour keySwitchColour);
    KeyMark getKeyMark(int note) const noexcept;
    juce::Colour getKeySwitchColour() const;

    juce::String getWhiteNoteText(int midiNoteNumber) override;
    // The white keys of the range share the keyboard's length.
    void resized() override;
    void drawWhiteNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour noteFillColour) override;

private:
    bool showNoteNames = true;
    KeyMarks keyMarks {};
    juce::Colour switchColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerKeyboard)
};
