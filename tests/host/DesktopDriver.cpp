#include "DesktopDriver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <thread>

namespace
{
struct CloseDisplay
{
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

DisplayPtr openDisplay()
{
    return DisplayPtr(XOpenDisplay(nullptr));
}

long processOf(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == 0)
        return -1;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr)
    {
        if (format == 32 && items == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}
}   // namespace

namespace desktop
{
unsigned long findWindowOf(int pid)
{
    auto display = openDisplay();
    if (display == nullptr)
        return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count) == 0)
        return 0;
    Window best = 0;
    long bestArea = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display.get(), children[i], &attributes) == 0 || attributes.map_state != IsViewable ||
            processOf(display.get(), children[i]) != pid)
            continue;
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (area > bestArea)
        {
            best = children[i];
            bestArea = area;
        }
    }
    if (children != nullptr)
        XFree(children);
    return best;
}

juce::Rectangle<int> screenBounds(unsigned long window)
{
    auto display = openDisplay();
    if (display == nullptr || window == 0)
        return {};
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

std::vector<ShownWindow> windowsOf(int pid)
{
    std::vector<ShownWindow> found;
    auto display = openDisplay();
    if (display == nullptr)
        return found;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display.get(), children[i], &attributes) == 0 || attributes.map_state != IsViewable ||
            processOf(display.get(), children[i]) != pid)
            continue;
        ShownWindow window;
        window.id = children[i];
        XTextProperty name {};
        if (XGetWMName(display.get(), children[i], &name) != 0 && name.value != nullptr)
        {
            window.title = juce::String::fromUTF8(reinterpret_cast<const char*>(name.value),
                                                  static_cast<int>(name.nitems));
            XFree(name.value);
        }
        window.bounds = { attributes.x, attributes.y, attributes.width, attributes.height };
        found.push_back(window);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

bool click(juce::Point<int> screenPoint, int holdMilliseconds, int count, int gapMilliseconds)
{
    auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        return false;
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), screenPoint.x, screenPoint.y, CurrentTime);
    XFlush(display.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMilliseconds));
        XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
        XFlush(display.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds));
        XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
        XFlush(display.get());
    }
    return true;
}

bool moveTo(juce::Point<int> screenPoint)
{
    auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        return false;
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), screenPoint.x, screenPoint.y, CurrentTime);
    XFlush(display.get());
    return true;
}

bool hasKeyboardFocus(unsigned long window)
{
    auto display = openDisplay();
    if (display == nullptr || window == 0)
        return false;
    ::Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display.get(), &focus, &revertTo);
    // Up from the focused window to the root, which is never a top-level window.
    const ::Window rootWindow = DefaultRootWindow(display.get());
    while (focus != 0 && focus != PointerRoot && focus != rootWindow)
    {
        if (focus == window)
            return true;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display.get(), focus, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        focus = parent;
    }
    return false;
}

// Presses the key, runs `whileDown` and lets the key go; false where there is
// no display, no XTest or no such key (nothing is pressed then).
static bool withKeyDown(const char* keyName, const std::function<void()>& whileDown)
{
    auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        return false;
    const auto code = XKeysymToKeycode(display.get(), XStringToKeysym(keyName));
    if (code == 0)
        return false;
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XFlush(display.get());
    whileDown();
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XFlush(display.get());
    return true;
}

bool pressKey(const char* keyName, int holdMilliseconds)
{
    return withKeyDown(keyName, [&] { std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds)); });
}

bool holdKeyUntil(const char* keyName, int mostMilliseconds, const std::function<bool()>& done)
{
    bool happened = false;
    return withKeyDown(keyName,
                       [&] {
                           happened = done();
                           for (int held = 0; ! happened && held < mostMilliseconds; held += 20)
                           {
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               happened = done();
                           }
                       }) &&
           happened;
}

bool drag(juce::Point<int> from, juce::Point<int> to, int steps, const std::function<void()>& wait)
{
    auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || steps < 1 || ! XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        return false;
    const int screen = DefaultScreen(display.get());
    auto send = [&] {
        XFlush(display.get());
        wait();
    };
    XTestFakeMotionEvent(display.get(), screen, from.x, from.y, CurrentTime);
    send();
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    send();
    for (int i = 1; i <= steps; ++i)
    {
        const auto p = from + (to - from) * i / steps;
        XTestFakeMotionEvent(display.get(), screen, p.x, p.y, CurrentTime);
        send();
    }
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    send();
    return true;
}
}   // namespace desktop
