// The plug-in's saved state, as hosts store it in their projects:
//
//   offset 0      the loaded instrument's path, UTF-8, then one zero byte
//                 (at most 4095 bytes of whole characters)
//   then          the state block:
//     +0            the 592-byte settings block
//     +592          int32 n, the number of groups
//     +596          int32 index of the current group, or -1
//     +600          n group records of 580 bytes each
//
// Little-endian, no magic number or version.
#pragma once

#include "engine/TInstrument.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tspstate
{
constexpr size_t maxPathBytes = 4095;
constexpr size_t settingsBytes = sizeof(TInstrumentSettings);
constexpr size_t groupCountOffset = 592;
constexpr size_t currentGroupOffset = 596;
constexpr size_t groupsOffset = 600;
constexpr size_t groupBytes = sizeof(TGroupBlock);

// Appends the state of `instrument` loaded from `path`. Fields are read word by
// word with relaxed atomic loads, so parameters may be written meanwhile; the
// group list must not change (the caller keeps load jobs out).
void append(juce::MemoryBlock& dest, const juce::String& path, const TInstrument& instrument);

// The path text (bytes before the first zero byte) and the state block (every
// byte after it). A blob without a zero byte is damaged: both come back empty.
struct Parts
{
    juce::String path;
    juce::MemoryBlock stateBlock;
};
Parts split(const void* data, size_t size);

// What a state block held that was whole enough to apply.
struct Applied
{
    bool settings = false;   // the block holds a whole settings image
    bool groups = false;     // n matched the instrument and every record was there
};

// Applies a state block to the loaded instrument: the player-facing settings
// fields (not the streaming and voice fields, the accent colour, the clip flag
// or reserved bytes), then, when the block's group count equals the
// instrument's and all its records are present, the group records, the active
// groups and the current group. Nothing is read past `size`.
// Call with processing suspended and parameter writes kept out.
Applied applyBlock(TInstrument& instrument, const void* data, size_t size);

// The settings image and the group records that a state block holds, read
// without an instrument: false when the block has no whole settings image. At
// most `maxGroups` records come back, and only whole ones.
bool readImages(const void* data, size_t size, TInstrumentSettings& settings, std::vector<TGroupBlock>& groups,
                size_t maxGroups);
}   // namespace tspstate
