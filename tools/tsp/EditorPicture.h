// Opens a hosted plug-in's editor in a window of its own on the display, lets it
// draw, and reads the window back from the display: the picture a musician sees
// in a host. The message thread must be this thread.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Whether this machine can take the picture; a reason to show the user when not.
juce::Result canPictureEditors();

// The editor's window as the display shows it, children's windows included (a
// hosted plug-in draws into a window of its own).
juce::Result pictureOfEditor(juce::AudioPluginInstance& instance, juce::Image& picture);
