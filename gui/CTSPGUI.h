// The plug-in window.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CTSP;

class CTSPGUI : public juce::AudioProcessorEditor,
                public juce::AsyncUpdater
{
public:
    explicit CTSPGUI(CTSP& processor);
    ~CTSPGUI() override;

    void paint(juce::Graphics& g) override;
    void handleAsyncUpdate() override;

private:
    CTSP& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSPGUI)
};
