// Where the plug-in's own binary lives, and the instrument folder beside it.
#pragma once

#include <juce_core/juce_core.h>

// The shared object (or executable) that holds this code; empty when unknown.
juce::File pluginModuleFile();

// The file a user sees as the plug-in: the ".vst3" or ".lv2" bundle that holds
// the module, or the module itself.
juce::File pluginFileForModule(const juce::File& module);

// "<folder of the plug-in file>/<its base name>.instruments" ("<bundle>/<base
// name>.instruments" for an LV2 bundle); empty for an empty plug-in file.
juce::File defaultInstrumentFolder(const juce::File& pluginFile);
