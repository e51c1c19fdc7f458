// A fader drawn as an image handle over the panel's own picture: it moves by
// dragging the handle, by a click beside it (the handle jumps there on release),
// by the mouse wheel, and returns to its default on a double-click.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RFader;

class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    // After a change; `flag` is false after a drag, true otherwise.
    virtual void faderValueChanged(RFader* fader, bool flag) = 0;
    // A drag of the handle begins and ends: the changes between belong to one
    // gesture of the user's.
    virtual void faderDragStarted(RFader*) {}
    virtual void faderDragEnded(RFader*) {}
};

class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();

    void setHandle(const juce::Image& image);
    const juce::Image& getHandle() const noexcept { return handle; }

    // Limits x to 0..1; a change repaints and, with `notify`, tells the delegate.
    void setValue(float x, bool flag, bool notify);
    float getValue() const noexcept { return value; }
    void setDefaultValue(float x) noexcept { defaultValue = x; }
    float getDefaultValue() const noexcept { return defaultValue; }
    void setVertical(bool isVertical);
    bool isVertical() const noexcept { return vertical; }
    void setDelegate(RFaderDelegate* d) noexcept { faderDelegate = d; }
    RFaderDelegate* getDelegate() const noexcept { return faderDelegate; }
    bool isDragging() const noexcept { return dragging; }

    // The handle's travel in pixels: the fader's length less the handle's.
    int travel() const noexcept;
    // The handle's offset along the travel: its top (vertical) or left edge.
    int handleOffset() const noexcept;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

private:
    // Sets a value the user chose and tells the delegate when it changed.
    void userSets(float x, bool flag);

    juce::Image handle;
    float value = 1.0f;
    float defaultValue = 1.0f;
    bool vertical = true;
    bool dragging = false;
    int grabOffset = 0;
    RFaderDelegate* faderDelegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RFader)
};
