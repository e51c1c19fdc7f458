#include "WindowCapture.h"

#if JUCE_LINUX
// Xlib's macros (None, Bool, Status, ...) stay in this file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

juce::Image captureWindow(unsigned long window, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    juce::Image picture;
    if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap))
    {
        picture = juce::Image(juce::Image::RGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto p = XGetPixel(image, x, y);
                picture.setPixelAt(x, y,
                                   juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                                static_cast<juce::uint8>((p >> 8) & 0xff),
                                                static_cast<juce::uint8>(p & 0xff)));
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return picture;
}

namespace
{
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
}   // namespace

void tolerateXErrors()
{
    XSetErrorHandler(ignoreXError);
}
#else
juce::Image captureWindow(unsigned long, int, int)
{
    return {};
}

void tolerateXErrors()
{
}
#endif
