// The overlay that covers the plug-in window while an instrument loads: a
// turning spinner, "Please wait..." and a progress bar, on the colour of the
// instrument being loaded.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// A ring of twelve faint petals; every 75 ms the next one lights and fades out
// over half a second, so the light runs round the ring.
class CSpinner : public juce::Component, private juce::Timer
{
public:
    static constexpr int stepMs = 75;
    static constexpr int fadeMs = 500;
    static constexpr int petalCount = 12;

    CSpinner();
    ~CSpinner() override;

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;

    // One step of the turn (the timer's work, callable by tests).
    void step();
    int getLitPetal() const noexcept { return litPetal; }
    bool isTurning() const noexcept { return isTimerRunning(); }

    // The fractions of a turn at which the petals stand.
    static std::array<float, 13> makeAngles() noexcept;

    // One lit petal, faded out by the desktop's animator once it is deleted.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal(const juce::Path& petal, const juce::AffineTransform& rotation);
        void paint(juce::Graphics& g) override;

    private:
        juce::Path path;
        juce::AffineTransform transform;
    };

private:
    void timerCallback() override { step(); }
    void rebuildPetal();
    juce::AffineTransform rotationFor(float fractionOfTurn) const noexcept;

    std::array<float, 13> angles;
    int litPetal = 0;
    juce::Path petalPath;
    float petalWidth = 0.0f, petalLength = 0.0f;
    juce::Point<float> pivot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CSpinner)
};

class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();

    // The colour of the instrument being loaded; the text and the bar take
    // colours that stand out on it.
    void setBackgroundColour(juce::Colour colour);
    juce::Colour getBackgroundColour() const noexcept { return backgroundColour; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The loading fraction 0..1, or -1 while unknown (an endless busy bar). The
    // editor writes it on the message thread; the bar reads it on its own timer.
    double progress = -1.0;

    CSpinner& getSpinner() noexcept { return spinner; }
    juce::Label& getHintLabel() noexcept { return hintLabel; }
    juce::ProgressBar& getProgressBar() noexcept { return progressBar; }

private:
    juce::ProgressBar progressBar { progress };
    juce::Label hintLabel { "Hint", "Please wait..." };
    CSpinner spinner;
    juce::Colour backgroundColour { 0xffd3d3d3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CLoadingComponent)
};
