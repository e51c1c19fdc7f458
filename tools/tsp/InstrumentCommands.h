// The instrument subcommands of tsp: pack, info, render and panel.
#pragma once

#include <juce_core/juce_core.h>

int packCommand(const juce::StringArray& args);
int infoCommand(const juce::StringArray& args);
int renderCommand(const juce::StringArray& args);
int panelCommand(const juce::StringArray& args);
