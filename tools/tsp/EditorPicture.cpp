#include "EditorPicture.h"

#include "WindowCapture.h"

namespace
{
void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
}   // namespace

juce::Result canPictureEditors()
{
#if JUCE_LINUX
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return juce::Result::fail("a picture of the editor needs a display: none is open (DISPLAY is \"" +
                                  juce::SystemStats::getEnvironmentVariable("DISPLAY", {}) +
                                  "\"); run under a desktop, or xvfb-run -a");
    return juce::Result::ok();
#else
    return juce::Result::fail("a picture of the editor is read back from an X server: Linux only");
#endif
}

juce::Result pictureOfEditor(juce::AudioPluginInstance& instance, juce::Image& picture)
{
    if (auto r = canPictureEditors(); r.failed())
        return r;
    tolerateXErrors();

    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
    if (editor == nullptr)
        return juce::Result::fail("the plug-in has no editor");

    // The host's side of the window: a desktop window that holds the editor, sized
    // as the editor asks (a plug-in may resize itself once it is on screen).
    juce::Component window;
    window.setOpaque(true);
    window.setSize(editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible(*editor);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    pump(1500);
    window.setSize(editor->getWidth(), editor->getHeight());
    pump(1000);

    // On X11 the window handle is the window's id.
    const auto id = static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(window.getWindowHandle()));
    picture = captureWindow(id, window.getWidth(), window.getHeight());

    window.removeChildComponent(editor.get());
    instance.editorBeingDeleted(editor.get());
    editor.reset();
    pump(100);
    return picture.isValid() ? juce::Result::ok() : juce::Result::fail("the display gave no picture of the window");
}
