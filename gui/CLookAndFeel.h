// The plug-in's look and feel: JUCE's V3 look with a few colours of our own, the
// combo box drawn with an outline in its own colour and a lozenge button, and
// 15-pixel popup menus.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& bar) override;
    void paintToolbarBackground(juce::Graphics& g, int width, int height, juce::Toolbar& toolbar) override;

    // The process's default look and feel while at least one holder lives. Each
    // processor holds one through a juce::SharedResourcePointer, so several plug-in
    // instances in one host share it and the last one to close takes it away;
    // closing one instance never pulls it from under the windows of another.
    class SharedDefault
    {
    public:
        SharedDefault();
        ~SharedDefault();
        CLookAndFeel& get() noexcept { return *lookAndFeel; }

    private:
        std::unique_ptr<CLookAndFeel> lookAndFeel;
        JUCE_DECLARE_NON_COPYABLE(SharedDefault)
    };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CLookAndFeel)
};
