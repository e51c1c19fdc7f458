#include "instrument/Utf8Text.h"

namespace
{
// The length of the well-formed sequence that starts at bytes[i], or 0.
size_t sequenceLength(std::string_view bytes, size_t i) noexcept
{
    const auto at = [&bytes](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;   // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;   // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;   // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;   // no overlong forms
        else if (lead == 0xF4)
            high = 0x8F;   // nothing past U+10FFFF
    }
    else
        return 0;

    if (bytes.size() - i < length)
        return 0;
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}
}   // namespace

std::string wellFormedUtf8(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();)
    {
        if (const size_t length = sequenceLength(bytes, i); length > 0)
        {
            text.append(bytes.substr(i, length));
            i += length;
        }
        else
        {
            text.append(replacement);
            ++i;
        }
    }
    return text;
}

juce::String utf8Text(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    const std::string text = wellFormedUtf8(bytes);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
