// Drives another process's windows on the X display, as a user at the desktop
// would: finds a process's window, tells where it is on the screen, and clicks.
// The clicks are real input events (XTest): the application cannot tell them
// from a mouse. Xlib's names stay inside DesktopDriver.cpp.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace desktop
{
// The largest visible top-level window that `pid` says is its own (_NET_WM_PID),
// or 0 when it has none yet.
unsigned long findWindowOf(int pid);

// The window's bounds on the screen; empty when it has gone.
juce::Rectangle<int> screenBounds(unsigned long window);

// Presses the left button at the screen point, holds it, and lets it go.
bool click(juce::Point<int> screenPoint, int holdMilliseconds);

// Presses the left button at `from`, moves to `to` in `steps` moves and lets go
// there. `wait` runs between the events (for an application in this process, it
// runs the message loop, so that the events are seen one by one).
bool drag(juce::Point<int> from, juce::Point<int> to, int steps, const std::function<void()>& wait);
}   // namespace desktop
