// A knob drawn from a filmstrip: one picture per position, side by side or
// stacked, drawn unscaled at the knob's corner.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CKnob : public juce::Slider
{
public:
    CKnob();

    // Takes the strip and derives square frames from it: side by side when the
    // image is wider than tall, else stacked. The knob takes one frame's size.
    void setFilmstrip(const juce::Image& image);
    // Overrides the number of frames. Ignored below 1, and above the strip's
    // length in pixels (a frame needs at least one pixel).
    void setFrameCount(int count);

    const juce::Image& getFilmstrip() const noexcept { return filmstrip; }
    int getFrameCount() const noexcept { return frameCount; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isStacked() const noexcept { return stacked; }
    // The frame the current value shows.
    int currentFrame();

    void paint(juce::Graphics& g) override;

private:
    juce::Image filmstrip;
    int frameCount = 0;
    int frameWidth = 0, frameHeight = 0;
    bool stacked = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKnob)
};
