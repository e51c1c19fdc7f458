// The VST2 interface from the fst-dev package, as JUCE's VST2 client and host
// expect it.
//
// fst declares the speaker list of a speaker arrangement as a flexible array,
// while JUCE sizes arrangements for a fixed list of eight entries followed by
// any extra ones (sizeof(arrangement) + (n - 8) * sizeof(entry)): with fst's
// declaration that leaves no room for the first eight and JUCE writes past the
// end. The layout of the fields is the same either way; here the arrangement
// type gets its eight entries, so JUCE's size arithmetic holds.
#pragma once

// fst marks the values it has not identified as deprecated; JUCE names some of them.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
#define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#define VstSpeakerArrangement VstSpeakerArrangementWithFlexibleList
#include <pluginterfaces/fst/aeffectx.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert(sizeof(VstSpeakerArrangement) == sizeof(VstSpeakerArrangementWithFlexibleList) + 8 * sizeof(VstSpeakerProperties),
              "the fixed list follows the two counts, as in the flexible declaration");
