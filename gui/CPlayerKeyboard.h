// The on-screen keyboard of the player panel; its C keys may carry their names,
// and the keys of its range fill its length.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard(juce::MidiKeyboardState& keyboardState);

    void setShowNoteNames(bool show);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    juce::String getWhiteNoteText(int midiNoteNumber) override;
    // The white keys of the range share the keyboard's length.
    void resized() override;

private:
    bool showNoteNames = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerKeyboard)
};
