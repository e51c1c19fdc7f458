#include "gui/CKnob.h"

CKnob::CKnob()
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    setRange(0.0, 1.0, 0.0);
}

void CKnob::setFilmstrip(const juce::Image& image)
{
    filmstrip = image;
    const int w = image.getWidth(), h = image.getHeight();
    stacked = ! (w > h);
    const int side = stacked ? w : h;
    frameCount = side > 0 ? (stacked ? h : w) / side : 0;
    frameWidth = frameHeight = side;
    setSize(frameWidth, frameHeight);
    repaint();
}

void CKnob::setFrameCount(int count)
{
    const int length = stacked ? filmstrip.getHeight() : filmstrip.getWidth();
    if (count < 1 || count > length)
        return;
    frameCount = count;
    if (stacked)
    {
        frameWidth = filmstrip.getWidth();
        frameHeight = filmstrip.getHeight() / count;
    }
    else
    {
        frameHeight = filmstrip.getHeight();
        frameWidth = filmstrip.getWidth() / count;
    }
    setSize(frameWidth, frameHeight);
    repaint();
}

int CKnob::currentFrame()
{
    if (frameCount <= 0)
        return 0;
    const double p = valueToProportionOfLength(getValue());
    const double s = getMaximum() / frameCount;
    const double q = s != 0.0 ? p / s : 0.0;
    int k = q > 0.0 && q < static_cast<double>(frameCount) + 1.0 ? static_cast<int>(q) : 0;
    if (k > 0)
        --k;
    return juce::jlimit(0, frameCount - 1, k);
}

void CKnob::paint(juce::Graphics& g)
{
    if (! filmstrip.isValid() || frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0)
    {
        g.fillAll(juce::Colour(0xffd3d3d3));
        return;
    }
    const int k = currentFrame();
    const int sx = stacked ? 0 : k * frameWidth;
    const int sy = stacked ? k * frameHeight : 0;
    g.drawImage(filmstrip, 0, 0, frameWidth, frameHeight, sx, sy, frameWidth, frameHeight);
}
