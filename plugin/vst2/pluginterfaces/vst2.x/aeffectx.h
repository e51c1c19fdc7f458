// See aeffect.h beside this file.
#pragma once
// fst marks the values it has not identified as deprecated; JUCE names some of them.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
#define FST_DONT_DEPRECATE_UNKNOWN 1
#endif
#include <pluginterfaces/fst/aeffectx.h>
