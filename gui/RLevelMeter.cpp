#include "gui/RLevelMeter.h"

#include <cmath>

RLevelMeter::RLevelMeter(const juce::Image& image)
{
    setMeterImage(image);
    // A new meter is at rest, where a fall ends: nothing lit, the needle down.
    // It shows a level only once the editor raises one from what was played.
    levelDb = restingLevelDb();
    RLevelMeterDriver::getInstance()->add(this);
}

RLevelMeter::~RLevelMeter()
{
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->remove(this);
}

void RLevelMeter::setMeterImage(const juce::Image& image)
{
    meterImage = image;
    setSize(image.getWidth(), image.getHeight());
    horizontal = image.getHeight() < image.getWidth();
    repaint();
}

float RLevelMeter::peakToDb(float peak) noexcept
{
    if (! (peak > 0.0f))
        return -100.0f;
    return juce::jlimit(-100.0f, 100.0f, 20.0f * std::log10(peak));
}

void RLevelMeter::raiseLevelDb(float db)
{
    if (db > levelDb)
    {
        levelDb = db;
        repaint();
    }
}

void RLevelMeter::raiseLevelFromPeak(float peak)
{
    raiseLevelDb(peakToDb(peak));
}

void RLevelMeter::setMinimumDb(float db)
{
    // A meter at rest stays at rest below its new minimum.
    const bool resting = levelDb < minimumDb;
    minimumDb = db;
    if (resting)
        levelDb = juce::jmin(levelDb, restingLevelDb());
    repaint();
}

void RLevelMeter::setMaximumDb(float db)
{
    if (maximumDb > minimumDb)
    {
        maximumDb = db;
        repaint();
    }
}

void RLevelMeter::setLampMode(bool lamp)
{
    lampMode = lamp;
    repaint();
}

void RLevelMeter::fallOneStep()
{
    if (levelDb >= minimumDb)
    {
        levelDb -= 1.0f;
        repaint();
    }
}

float RLevelMeter::limitedRatio(float a, float b) noexcept
{
    const float r = std::abs(a / b);
    return r < 1.0f ? r : 1.0f;   // NaN (0/0) lands here as 1
}

void RLevelMeter::paint(juce::Graphics& g)
{
    if (! meterImage.isValid())
        return;
    const int w = meterImage.getWidth(), h = meterImage.getHeight();
    if (lampMode)
    {
        g.setOpacity(1.0f - limitedRatio(levelDb, minimumDb));
        g.drawImageAt(meterImage, 0, 0);
    }
    else if (horizontal)
    {
        // Below the minimum the ratio would grow again: nothing is lit there.
        if (! (levelDb >= minimumDb))
            return;
        const int lit = static_cast<int>(static_cast<float>(w) *
                                         limitedRatio(minimumDb - levelDb, minimumDb - maximumDb));
        if (lit > 0)
            g.drawImage(meterImage, 0, 0, lit, h, 0, 0, lit, h);
    }
    else
    {
        const int firstRow = static_cast<int>(static_cast<float>(h) * limitedRatio(levelDb, minimumDb - maximumDb));
        if (firstRow < h)
            g.drawImage(meterImage, 0, firstRow, w, h - firstRow, 0, firstRow, w, h - firstRow);
    }
}

//==============================================================================
RVUMeter::RVUMeter(const juce::Image& image) : RLevelMeter(image)
{
    minimumDb = -20.0f;
    // An image wider than tall holds one frame, not none.
    frameCount = juce::jmax(1, image.getWidth() > 0 ? image.getHeight() / image.getWidth() : 1);
    setSize(image.getWidth(), image.getWidth());
}

void RVUMeter::setFrameCount(int count)
{
    if (count < 2 || count > meterImage.getHeight())
        return;
    frameCount = count;
    setSize(meterImage.getWidth(), meterImage.getHeight() / count);
    repaint();
}

int RVUMeter::frameTopRow() const noexcept
{
    const int imageHeight = meterImage.getHeight();
    const int frameHeight = imageHeight / frameCount;
    if (frameHeight <= 0)
        return 0;
    const float e = limitedRatio(levelDb, minimumDb - maximumDb);
    return frameHeight * static_cast<int>(static_cast<float>(imageHeight - frameHeight) * (1.0f - e) /
                                          static_cast<float>(frameHeight));
}

void RVUMeter::paint(juce::Graphics& g)
{
    const int frameHeight = meterImage.getHeight() / frameCount;
    if (! meterImage.isValid() || frameHeight <= 0)
        return;
    const int w = meterImage.getWidth();
    g.drawImage(meterImage, 0, 0, w, frameHeight, 0, frameTopRow(), w, frameHeight);
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON(RLevelMeterDriver)

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    clearSingletonInstance();
}

void RLevelMeterDriver::add(RLevelMeter* meter)
{
    const juce::ScopedLock sl(lock);
    meters.addIfNotAlreadyThere(meter);
    if (meters.size() == 1)
        startTimer(tickMs);
}

void RLevelMeterDriver::remove(RLevelMeter* meter)
{
    const juce::ScopedLock sl(lock);
    meters.removeFirstMatchingValue(meter);
    if (meters.isEmpty())
        stopTimer();
}

int RLevelMeterDriver::meterCount() const
{
    const juce::ScopedLock sl(lock);
    return meters.size();
}

void RLevelMeterDriver::timerCallback()
{
    // One entry at a time under the lock: a meter that a repaint's side effects
    // remove is simply not visited again.
    for (int i = 0;; ++i)
    {
        const juce::ScopedLock sl(lock);
        if (i >= meters.size())
            break;
        meters.getUnchecked(i)->fallOneStep();
    }
}
