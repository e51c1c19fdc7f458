#include "gui/CTSPGUI.h"

#include "plugin/CTSP.h"

CTSPGUI::CTSPGUI(CTSP& owningProcessor) : juce::AudioProcessorEditor(owningProcessor), owner(owningProcessor)
{
    setSize(593, 242);
}

CTSPGUI::~CTSPGUI()
{
    cancelPendingUpdate();
}

void CTSPGUI::paint(juce::Graphics& g)
{
    g.fillAll(loadingShown ? loadingColour.withAlpha(1.0f).darker(0.8f) : juce::Colours::darkgrey);
    g.setColour(juce::Colours::white);
    g.setFont(18.0f);
    g.drawFittedText(juce::String::fromUTF8(owner.getInstrument().name.c_str()), getLocalBounds(),
                     juce::Justification::centred, 1);
}

void CTSPGUI::handleAsyncUpdate()
{
    repaint();
}

void CTSPGUI::loadStarted(juce::Colour accentColour)
{
    loadingColour = accentColour;
    loadingShown = true;
    repaint();
}

void CTSPGUI::loadFinished(bool)
{
    loadingShown = false;
    repaint();
}
