// What the editor does so that a host's windows going away can never end the
// host's process.
//
// On Linux the editor's windows live on an X connection of the framework's own,
// inside a window the host owns and may destroy at any moment: when the user
// closes the plug-in window, the host destroys its side first or meanwhile, and
// the framework's event handling still asks the server about windows in that
// hierarchy (the focus owner and its ancestors). Such a question about a window
// that is gone raises an X error, and Xlib hands every error of the process to
// one handler: the host's toolkit, whose handler ends the process. The standalone
// app's framework ignores those errors itself; a plug-in has to keep them away
// from the host's handler.
#pragma once

namespace juce
{
class Component;
}

namespace HostWindowGuard
{
// Installs, once per process, an Xlib error handler that ignores errors on the
// framework's own X connection, as the standalone app does, and hands every
// other error to the handler that was in place before, so the host's own error
// handling stays exactly as it was. Message thread; does nothing outside Linux
// or when no X display is open.
void protectHost();

// Hands the keyboard focus back if the editor's window holds it. A click into
// the editor makes the framework take the X input focus, reverting to the
// window's parent: when the host then destroys its window, the focus would move
// through windows that are going away. Call before the editor's window goes.
void releaseFocus(juce::Component& editor);
}   // namespace HostWindowGuard
