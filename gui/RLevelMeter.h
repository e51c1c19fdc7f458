// Image meters of the player panel: the level meter (a lit bar revealed from the
// bottom or from the left, or a lamp whose opacity follows the level), the VU
// meter (a strip of needle frames) and the one process-wide timer that lets
// every meter fall back 1 dB per 50 ms. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter(const juce::Image& image);
    ~RLevelMeter() override;

    void setMeterImage(const juce::Image& image);
    const juce::Image& getMeterImage() const noexcept { return meterImage; }

    // Raises the shown level; a lower level leaves it to fall on its own.
    void raiseLevelDb(float db);
    // The level of a peak amplitude: 20 log10 p, no lower than -100 dB.
    void raiseLevelFromPeak(float peak);
    static float peakToDb(float peak) noexcept;

    void setMinimumDb(float db);
    // Ignored unless the current maximum lies above the minimum.
    void setMaximumDb(float db);
    void setLampMode(bool lamp);

    float getLevelDb() const noexcept { return levelDb; }
    // Where a meter rests: 1 dB below its minimum, as a fall ends.
    float restingLevelDb() const noexcept { return minimumDb - 1.0f; }
    float getMinimumDb() const noexcept { return minimumDb; }
    float getMaximumDb() const noexcept { return maximumDb; }
    bool isHorizontal() const noexcept { return horizontal; }
    bool isLampMode() const noexcept { return lampMode; }

    // One step of the fall (the driver's tick): 1 dB down while at or above the minimum.
    void fallOneStep();

    void paint(juce::Graphics& g) override;

protected:
    // |a / b| limited to 1; a zero range (b == 0) counts as beyond it, so a layout
    // whose limits meet draws no NaN fraction.
    static float limitedRatio(float a, float b) noexcept;

    juce::Image meterImage;
    bool horizontal = false;
    bool lampMode = false;
    float minimumDb = -30.0f;
    float maximumDb = 0.0f;
    float levelDb = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RLevelMeter)
};

// A needle meter: its image holds square frames stacked top to bottom, the first
// for the lowest level and the last for the highest.
class RVUMeter : public RLevelMeter
{
public:
    explicit RVUMeter(const juce::Image& image);

    // Ignored below 2, and above the image's height (a frame needs a row).
    void setFrameCount(int count);
    int getFrameCount() const noexcept { return frameCount; }
    // The top row of the frame the current level shows.
    int frameTopRow() const noexcept;

    void paint(juce::Graphics& g) override;

private:
    int frameCount = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RVUMeter)
};

// Lets the meters fall: one 50 ms timer for every meter of the process, running
// while at least one meter exists. The meter list is guarded by a lock because
// meters come and go while a tick walks it.
class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    static constexpr int tickMs = 50;

    RLevelMeterDriver() = default;
    ~RLevelMeterDriver() override;

    void add(RLevelMeter* meter);
    void remove(RLevelMeter* meter);
    int meterCount() const;

    // One tick: every meter falls one step. The timer calls it; tests call it too.
    void timerCallback() override;

    JUCE_DECLARE_SINGLETON(RLevelMeterDriver, false)

private:
    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;

    JUCE_DECLARE_NON_COPYABLE(RLevelMeterDriver)
};
