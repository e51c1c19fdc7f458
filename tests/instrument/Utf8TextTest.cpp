// Outside text made into a juce::String: well-formed UTF-8 unchanged, everything
// else repaired byte by byte.
#include "instrument/Utf8Text.h"

#include <gtest/gtest.h>

namespace
{
TEST(Utf8Text, KeepsWellFormedTextAndReplacesEveryMalformedByte)
{
    struct Case
    {
        std::string bytes;
        std::string expected;   // well-formed UTF-8
    };
    const std::string r = "\xEF\xBF\xBD";   // U+FFFD
    const Case cases[] = {
        { "Piano/C4.wav", "Piano/C4.wav" },
        { "Biblioth\xC3\xA8que \xE2\x82\xAC \xF0\x9D\x84\x9E", "Biblioth\xC3\xA8que \xE2\x82\xAC \xF0\x9D\x84\x9E" },
        { "", "" },
        // Overlong forms: of zero, of 'A', of '/', three and four bytes long.
        { "a\xC0\x80z", "a" + r + r + "z" },
        { "\xC1\x81", r + r },
        { "\xE0\x80\xAF", r + r + r },
        { "\xF0\x80\x80\xAF", r + r + r + r },
        // A lone continuation byte, and sequences cut short, at the end too.
        { "\x80x", r + "x" },
        { "\xE2\x82x", r + r + "x" },
        { "x\xF0\x9D\x84", "x" + r + r + r },
        // Surrogates, past U+10FFFF, and bytes that never begin a sequence.
        { "\xED\xA0\x80", r + r + r },
        { "\xF4\x90\x80\x80", r + r + r + r },
        { "\xF5\xFE\xFF", r + r + r },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(wellFormedUtf8(c.bytes), c.expected)
            << juce::String::toHexString(c.bytes.data(), (int)c.bytes.size());
        const auto text = utf8Text(c.bytes);
        EXPECT_EQ(text.toStdString(), c.expected);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), INT_MAX));
    }
    // The text ends at the first zero byte, as a C string would.
    EXPECT_EQ(utf8Text(std::string("ab\0cd", 5)), "ab");
}
}   // namespace
