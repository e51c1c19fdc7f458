// Reading a player layout, which comes from an instrument file that anyone may
// have made: its text, its attribute values and its images, each within bounds
// that a layout made for a real panel never reaches.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace LayoutInput
{
// The largest panel, in pixels per side: larger layouts are drawn at this size,
// which keeps the window a host is asked for within what it can allocate.
constexpr int maxPanelSide = 4096;
// Positions of components are kept within this distance of the panel's corner.
constexpr int maxPosition = 2 * maxPanelSide;
// A document with more elements or attributes, or deeper nesting, is refused
// before it is parsed (the parser recurses once per level).
constexpr int maxElements = 4096;
constexpr int maxAttributes = 65536;
constexpr int maxDepth = 64;
// Pictures are checked for their size before they are decoded.
constexpr int maxImageSide = 65535;
constexpr juce::int64 maxImagePixels = 16 * 1024 * 1024;
// All pictures of one panel together (background included).
constexpr juce::int64 maxPanelImagePixels = 32 * 1024 * 1024;
// The text of a label or button: longer texts are cut here (every paint lays
// out every character of a text, however little of it shows).
constexpr int maxTextLength = 1024;

// The layout's bytes as text, one character per byte (each byte the character
// with that code), up to the first zero byte.
juce::String textFromBytes(const std::string& bytes);

// Checks that a layout text has the plain shape the parser handles with bounded
// depth and memory: one root element, quoted attribute values, the five named
// and the numeric character references, comments, CDATA, processing
// instructions before the root only, no document type declaration, and the
// limits above. Its failure message says what it found and where (line and
// column).
juce::Result checkDocument(const std::string& bytes);

// The root element of a layout, or null with the reason in `error`.
std::unique_ptr<juce::XmlElement> parse(const std::string& bytes, juce::String& error);

// Attribute values as the layout format reads them.
// "integer": the leading decimal number (after blanks, with an optional minus),
// 0 when there is none; beyond the range of int it saturates.
int integerValue(const juce::String& text) noexcept;
// "boolean": true when the first character after blanks is 1, t, T, y or Y.
bool booleanValue(const juce::String& text) noexcept;

// The width and height a picture file declares, for the decoder JUCE would
// pick for it (PNG, JPEG or GIF); false when no decoder would take it or its
// header cannot be read.
bool declaredImageSize(const void* data, size_t size, int& width, int& height);

// Decodes a picture file whose declared size is within the limits (and within
// `pixelBudget` when given, which it then reduces); otherwise an invalid image.
juce::Image decodeImageFile(const void* data, size_t size, juce::int64* pixelBudget = nullptr);

// Why decodeImageFile refuses a picture, for its author ("it is 5000 x 5000
// pixels, over the 16-megapixel limit of one picture"); empty when it decodes.
juce::String imageRefusal(const void* data, size_t size);

// The bytes of an image element's text (JUCE's memory-block text encoding: the
// byte count, a dot, six bits per character). False for a count that is not a
// positive number the characters can carry.
bool decodeImageText(const juce::String& text, juce::MemoryBlock& bytes);
}   // namespace LayoutInput
