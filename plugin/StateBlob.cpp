#include "plugin/StateBlob.h"

#include "instrument/StoredWord.h"
#include "instrument/Utf8Text.h"

#include <algorithm>
#include <cstring>

namespace tspstate
{
namespace
{
// Copies whole 32-bit words with relaxed atomic loads: the stored blocks are
// made of 32-bit fields (and byte arrays that nobody writes while playing).
void copyWordsRelaxed(void* dest, const void* source, size_t bytes) noexcept
{
    static_assert(sizeof(uint32_t) == 4);
    auto* d = static_cast<uint32_t*>(dest);
    const auto* s = static_cast<const uint32_t*>(source);
    for (size_t i = 0; i < bytes / 4; ++i)
        d[i] = relaxedLoad(s[i]);
}

void appendInt32(juce::MemoryBlock& dest, int32_t value)
{
    uint8_t bytes[4];
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(u >> (8 * i));
    dest.append(bytes, 4);
}

int32_t readInt32(const uint8_t* p) noexcept
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// The settings fields that a saved state restores, as byte ranges of the block:
// interpolation .. lfoDepth, velocityFloorDb, velocitySpanOffsetDb, filterType,
// filterCutoff, and distortionEnabled .. reverbMix.
struct Range
{
    size_t begin, end;
};
constexpr Range restoredSettings[] = {
    { offsetof(TInstrumentSettings, interpolation), offsetof(TInstrumentSettings, reserved76) },
    { offsetof(TInstrumentSettings, velocityFloorDb), offsetof(TInstrumentSettings, opaque88) },
    { offsetof(TInstrumentSettings, filterType), offsetof(TInstrumentSettings, accentColour) },
    { offsetof(TInstrumentSettings, distortionEnabled), offsetof(TInstrumentSettings, reserved192) },
};
}   // namespace

void append(juce::MemoryBlock& dest, const juce::String& path, const TInstrument& instrument)
{
    // The path, cut at a character boundary so that text and zero byte fit 4096.
    const juce::CharPointer_UTF8 utf8 = path.toUTF8();
    size_t length = std::strlen(utf8.getAddress());
    if (length > maxPathBytes)
    {
        length = maxPathBytes;
        while (length > 0 && (static_cast<uint8_t>(utf8.getAddress()[length]) & 0xC0) == 0x80)
            --length;
    }
    dest.append(utf8.getAddress(), length);
    const char zero = 0;
    dest.append(&zero, 1);

    TInstrumentSettings settings;
    copyWordsRelaxed(&settings, &instrument.settings, sizeof(settings));
    dest.append(&settings, sizeof(settings));

    appendInt32(dest, instrument.groupCount());
    appendInt32(dest, instrument.currentGroupIndex());
    for (const auto& group : instrument.groups)
    {
        TGroupBlock block;
        copyWordsRelaxed(&block, &group->block(), sizeof(block));
        dest.append(&block, sizeof(block));
    }
}

Parts split(const void* data, size_t size)
{
    Parts parts;
    if (data == nullptr || size == 0)
        return parts;
    const auto* bytes = static_cast<const char*>(data);
    const auto* zero = static_cast<const char*>(std::memchr(bytes, 0, size));
    if (zero == nullptr)
        return parts;
    const auto pathLength = static_cast<size_t>(zero - bytes);
    parts.path = utf8Text(std::string_view(bytes, pathLength));
    parts.stateBlock.append(zero + 1, size - pathLength - 1);
    return parts;
}

Applied applyBlock(TInstrument& instrument, const void* data, size_t size)
{
    Applied applied;
    if (data == nullptr || size < settingsBytes)
        return applied;
    const auto* bytes = static_cast<const uint8_t*>(data);

    auto* settings = reinterpret_cast<uint8_t*>(&instrument.settings);
    for (const auto& r : restoredSettings)
        std::memcpy(settings + r.begin, bytes + r.begin, r.end - r.begin);
    applied.settings = true;
    instrument.updateSettings();
    // A restored level is where the instrument is, not somewhere to glide to.
    instrument.settleSmoothersAtNextUpdate();

    if (size < groupsOffset)
        return applied;
    const int32_t n = readInt32(bytes + groupCountOffset);
    const int32_t current = readInt32(bytes + currentGroupOffset);
    if (n < 0 || n != instrument.groupCount())
        return applied;
    if ((size - groupsOffset) / groupBytes < static_cast<size_t>(n))
        return applied;

    instrument.clearActiveGroups();
    for (int32_t i = 0; i < n; ++i)
    {
        TGroup* group = instrument.groupAt(i);
        std::memcpy(&group->block(), bytes + groupsOffset + groupBytes * static_cast<size_t>(i), groupBytes);
        instrument.updateGroup(group);
        if (group->active != 0)
            instrument.activateGroup(group);
    }
    instrument.selectGroup(current >= 0 && current < n ? current : -1);
    applied.groups = true;
    return applied;
}

bool readImages(const void* data, size_t size, TInstrumentSettings& settings, std::vector<TGroupBlock>& groups,
                size_t maxGroups)
{
    groups.clear();
    if (data == nullptr || size < settingsBytes)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(&settings, bytes, settingsBytes);
    if (size < groupsOffset)
        return true;
    // As applyBlock: the records count only when all n of them are there.
    const int32_t n = readInt32(bytes + groupCountOffset);
    if (n <= 0 || (size - groupsOffset) / groupBytes < static_cast<size_t>(n))
        return true;
    const size_t count = std::min(static_cast<size_t>(n), maxGroups);
    groups.resize(count);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(&groups[i], bytes + groupsOffset + groupBytes * i, groupBytes);
    return true;
}
}   // namespace tspstate
