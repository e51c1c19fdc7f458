// JUCE's VST2 client and VST2 hosting include the VST2 interface under this name.
// On this platform the interface comes from the fst-dev package (a free,
// reverse-engineered description of it); this file only points there.
#pragma once
// fst marks the values it has not identified as deprecated; JUCE names some of them.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
#define FST_DONT_DEPRECATE_UNKNOWN 1
#endif
#include <pluginterfaces/fst/aeffect.h>
