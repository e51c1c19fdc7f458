#include "plugin/HostWindowGuard.h"

// Xlib's declarations and the framework's X classes (Linux only; elsewhere the
// switch does nothing).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>

#include <atomic>

namespace
{
// Written once, before the handler is installed; read by the handler on
// whatever thread raised the error.
std::atomic<XErrorHandler> previousHandler { nullptr };

int onXError(Display* display, XErrorEvent* event)
{
    // The framework's connection: the question was about a window the host has
    // destroyed meanwhile, and the answer changes nothing.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (windowSystem->getDisplay() == display)
            return 0;
    if (const auto previous = previousHandler.load())
        return previous(display, event);
    return 0;
}

// The handler stays installed for the rest of the process, and a handler
// installed after it may call it in turn: the module that holds it must then
// never be unloaded.
void keepModuleLoaded()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&onXError), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
}   // namespace

void HostWindowGuard::protectHost()
{
    static bool installed = false;
    if (installed || juce::JUCEApplicationBase::isStandaloneApp())
        return;
    auto* windowSystem = juce::XWindowSystem::getInstance();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    keepModuleLoaded();
    // Xlib offers no way to read the current handler but to replace it: install
    // ours, keep what it replaced, then make that visible to ours.
    const XErrorHandler replaced = x->xSetErrorHandler(onXError);
    previousHandler.store(replaced != onXError ? replaced : nullptr);
    installed = true;
}

void HostWindowGuard::releaseFocus(juce::Component& editor)
{
    auto* peer = editor.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr ||
        juce::JUCEApplicationBase::isStandaloneApp())
        return;
    auto* display = windowSystem->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());

    ::Window focus = 0;
    int revertTo = 0;
    x->xGetInputFocus(display, &focus, &revertTo);
    if (focus != window || window == 0)
        return;
    // The pointer's window takes the keys until the window manager focuses the
    // next window: no window of the host's is named, so nothing can name one that
    // is already gone.
    x->xSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    x->xFlush(display);
}

#else

void HostWindowGuard::protectHost()
{
}
void HostWindowGuard::releaseFocus(juce::Component&)
{
}

#endif
