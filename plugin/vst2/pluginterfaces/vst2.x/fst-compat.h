// The VST2 interface from the fst-dev package, as JUCE's VST2 client and host
// expect it. Two of fst's declarations are shorter than the structures JUCE
// (and hosts) work with; the fields and their offsets are the same, only the
// sizes differ, so the two types are declared again here with their full size:
//
// - A speaker arrangement: fst declares its speaker list as a flexible array,
//   while JUCE sizes arrangements for a fixed list of eight entries followed by
//   any extra ones (sizeof(arrangement) + (n - 8) * sizeof(entry)); with fst's
//   declaration that leaves no room for the first eight and JUCE writes past the
//   end.
// - Pin properties: fst stops after the short label; the structure hosts pass
//   has 48 reserved bytes after it, and JUCE writes the short label with its
//   terminating zero, one byte past the eight.
#pragma once

// fst marks the values it has not identified as deprecated; JUCE names some of them.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
#define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#define VstSpeakerArrangement VstSpeakerArrangementWithFlexibleList
#define VstPinProperties VstPinPropertiesWithoutReserve
#include <pluginterfaces/fst/aeffectx.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert(sizeof(VstSpeakerArrangement) ==
                  sizeof(VstSpeakerArrangementWithFlexibleList) + 8 * sizeof(VstSpeakerProperties),
              "the fixed list follows the two counts, as in the flexible declaration");

struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char reserved[48];
};

static_assert(sizeof(VstPinProperties) == sizeof(VstPinPropertiesWithoutReserve) + 48,
              "the reserve follows the short label, as in the declaration without it");
