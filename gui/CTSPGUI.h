// The plug-in window.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CTSP;

class CTSPGUI : public juce::AudioProcessorEditor, public juce::AsyncUpdater
{
public:
    explicit CTSPGUI(CTSP& processor);
    ~CTSPGUI() override;

    void paint(juce::Graphics& g) override;
    void handleAsyncUpdate() override;

    // A load was requested: the colour of the instrument being loaded.
    void loadStarted(juce::Colour accentColour);
    // The load ended (message thread).
    void loadFinished(bool loadedOk);

private:
    CTSP& owner;
    juce::Colour loadingColour;
    bool loadingShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPGUI)
};
