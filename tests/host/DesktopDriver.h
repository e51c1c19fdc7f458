// Drives another process's windows on the X display, as a user at the desktop
// would: finds a process's window, tells where it is on the screen, and clicks.
// The clicks are real input events (XTest): the application cannot tell them
// from a mouse. Xlib's names stay inside DesktopDriver.cpp.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace desktop
{
// The largest visible top-level window that `pid` says is its own (_NET_WM_PID),
// or 0 when it has none yet.
unsigned long findWindowOf(int pid);

// The window's bounds on the screen; empty when it has gone.
juce::Rectangle<int> screenBounds(unsigned long window);

// A visible top-level window: its title (WM_NAME, empty for menus and the like)
// and where it lies on the screen.
struct ShownWindow
{
    unsigned long id = 0;
    juce::String title;
    juce::Rectangle<int> bounds;
};
// Every visible top-level window that `pid` says is its own, bottom to top.
std::vector<ShownWindow> windowsOf(int pid);

// Presses the left button at the screen point, holds it, and lets it go;
// `count` times, `gapMilliseconds` between a release and the next press.
bool click(juce::Point<int> screenPoint, int holdMilliseconds, int count = 1, int gapMilliseconds = 0);

// Moves the pointer to the screen point.
bool moveTo(juce::Point<int> screenPoint);

// Whether the keyboard's input goes to this top-level window (to it or to a
// window inside it): where a key pressed now would go.
bool hasKeyboardFocus(unsigned long window);

// Presses the key with this X key name ("Up", "Return", ...), holds it and lets
// it go. (The framework fires a button's key shortcut only if the key is still
// down when it handles the press: hold it as long as a slow build needs.)
bool pressKey(const char* keyName, int holdMilliseconds = 30);

// Presses the key and holds it until `done` says what it was pressed for has
// happened, or for `mostMilliseconds`, then lets it go: as a hand holds a key
// until the window answers. `done` runs every 20 ms; returns its last answer.
bool holdKeyUntil(const char* keyName, int mostMilliseconds, const std::function<bool()>& done);

// Presses the left button at `from`, moves to `to` in `steps` moves and lets go
// there. `wait` runs between the events (for an application in this process, it
// runs the message loop, so that the events are seen one by one).
bool drag(juce::Point<int> from, juce::Point<int> to, int steps, const std::function<void()>& wait);
}   // namespace desktop
