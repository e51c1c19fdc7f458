// JUCE's VST2 client and VST2 hosting include the VST2 interface under this name.
// On this platform the interface comes from the fst-dev package (a free,
// reverse-engineered description of it); fst-compat.h beside this file includes
// it and adapts one declaration to what JUCE expects.
#pragma once
#include "fst-compat.h"
