// Drawing components headless and looking at the pixels; mouse events made up
// for a component.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui_test
{
// The component (and its children) drawn into a transparent image of its size.
inline juce::Image draw(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

// An ARGB image whose pixel (x, y) has the colour `colourAt` gives.
inline juce::Image makeImage(int w, int h, const std::function<juce::Colour(int x, int y)>& colourAt)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt(x, y, colourAt(x, y));
    return image;
}

inline juce::Image solid(int w, int h, juce::Colour colour)
{
    return makeImage(w, h, [colour](int, int) { return colour; });
}

// The image encoded as a PNG file.
inline juce::MemoryBlock pngOf(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// The mean difference of two pictures' brightness, 0..1, over every other pixel of
// the part they share: small for the same panel read back from a display.
inline double meanDifference(const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); y += 2)
        for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); x += 2, ++n)
            sum += std::abs(a.getPixelAt(x, y).getBrightness() - b.getPixelAt(x, y).getBrightness());
    return n > 0 ? sum / n : 1.0;
}

// A mouse event at `at` on `c`, pressed at `downAt`.
inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> at, juce::Point<float> downAt, int clicks = 1,
                                bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now, clicks, dragged);
}
}   // namespace gui_test
