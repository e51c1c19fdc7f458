// The on-screen keyboard of the player panel; its C keys may carry their names.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard(juce::MidiKeyboardState& keyboardState);

    void setShowNoteNames(bool show);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    juce::String getWhiteNoteText(int midiNoteNumber) override;

private:
    bool showNoteNames = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerKeyboard)
};
