#include "gui/RFader.h"

#include <cmath>
#include <utility>

RFader::RFader() = default;

void RFader::setHandle(const juce::Image& image)
{
    handle = image;
    repaint();
}

void RFader::setValue(float x, bool flag, bool notify)
{
    if (std::isnan(x))
        return;
    const float limited = juce::jlimit(0.0f, 1.0f, x);
    if (limited == value)
        return;
    value = limited;
    repaint();
    if (notify && faderDelegate != nullptr)
        faderDelegate->faderValueChanged(this, flag);
}

void RFader::setVertical(bool isVertical)
{
    vertical = isVertical;
    repaint();
}

int RFader::travel() const noexcept
{
    return vertical ? getHeight() - handle.getHeight() : getWidth() - handle.getWidth();
}

int RFader::handleOffset() const noexcept
{
    const auto t = static_cast<float>(travel());
    return static_cast<int>(vertical ? (1.0f - value) * t : value * t);
}

void RFader::userSets(float x, bool flag)
{
    setValue(x, flag, true);
}

void RFader::mouseDown(const juce::MouseEvent& e)
{
    const int top = handleOffset();
    const int along = juce::roundToInt(vertical ? e.position.y : e.position.x);
    const int length = vertical ? handle.getHeight() : handle.getWidth();
    if (top <= along && along <= top + length)
    {
        grabOffset = top;
        dragging = true;
        if (faderDelegate != nullptr)
            faderDelegate->faderDragStarted(this);
    }
}

void RFader::mouseDrag(const juce::MouseEvent& e)
{
    // A handle as long as the fader (or longer) has no travel to map the mouse onto.
    const int t = travel();
    if (! dragging || t <= 0)
        return;
    const auto moved = e.position - e.mouseDownPosition;
    const int d = juce::roundToInt(vertical ? moved.y : moved.x);
    const float along = static_cast<float>(d + grabOffset) / static_cast<float>(t);
    setValue(vertical ? 1.0f - along : along, false, true);
}

void RFader::mouseUp(const juce::MouseEvent& e)
{
    const int t = travel();
    if (! dragging && t > 0)
    {
        const float along = (vertical ? e.position.y : e.position.x) / static_cast<float>(t);
        userSets(vertical ? 1.0f - along : along, true);
    }
    if (std::exchange(dragging, false) && faderDelegate != nullptr)
        faderDelegate->faderDragEnded(this);
}

void RFader::mouseDoubleClick(const juce::MouseEvent&)
{
    userSets(defaultValue, true);
}

void RFader::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float stepSize = wheel.deltaY;
    if (! vertical && std::abs(wheel.deltaX) > 0.001f)
        stepSize = wheel.deltaX;
    userSets(value + stepSize, true);
}

void RFader::paint(juce::Graphics& g)
{
    if (! handle.isValid() || ! isEnabled())
        return;
    if (vertical)
        g.drawImageAt(handle, 0,
                      static_cast<int>(static_cast<float>(getHeight() - handle.getHeight()) * (1.0f - value)));
    else
        g.drawImageAt(handle, static_cast<int>(static_cast<float>(getWidth() - handle.getWidth()) * value), 0);
}
