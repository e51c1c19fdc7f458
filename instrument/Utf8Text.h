// Text that comes from outside (instrument files, host state, the library's
// names) as UTF-8 bytes, made into a juce::String safely.
//
// juce::String trusts its UTF-8 input: an overlong or otherwise malformed
// sequence makes it size the string by one reading and copy it by another, and
// write past the end. utf8Text decodes strictly (RFC 3629) and stands U+FFFD in
// for every byte that does not begin a well-formed sequence, so well-formed text
// comes through unchanged and anything else becomes visible instead of harmful.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

// The text up to the first zero byte, if any.
juce::String utf8Text(std::string_view bytes);

// The same bytes, repaired: well-formed UTF-8 unchanged.
std::string wellFormedUtf8(std::string_view bytes);
