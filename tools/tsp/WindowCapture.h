// A picture of what the X server shows of a window, its children's windows
// included (a hosted plug-in draws into a window of its own). Invalid without a
// display, and on
// systems without an X server.
#pragma once

#include <juce_graphics/juce_graphics.h>

juce::Image captureWindow(unsigned long window, int width, int height);

// Xlib's default answer to a protocol error ends the process; a hosted plug-in
// and its host each talk to the server, and some of their requests fail
// harmlessly (an atom the virtual server does not know).
void tolerateXErrors();
