#include "gui/LayoutInput.h"

#include "gui/PictureDecoder.h"

#include <climits>

namespace LayoutInput
{
juce::String textFromBytes(const std::string& bytes)
{
    std::string utf8;
    utf8.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if (c < 0x80)
            utf8.push_back(static_cast<char>(c));
        else
        {
            utf8.push_back(static_cast<char>(0xc0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

namespace
{
const char* const documentTypeRefusal =
    "a document type declaration, which a layout may not have: its entities could make a short text expand "
    "without bound or read other files, and a layout needs none";

// A strict reader of the layout's shape. It accepts only text whose structure
// every XML reader agrees on, so that the depth and counts it finds are the ones
// the parser will meet; anything unusual is refused rather than guessed at
// (JUCE's parser also never returns from a processing instruction followed by
// text inside an element, so those are refused too).
class ShapeCheck
{
public:
    explicit ShapeCheck(const std::string& bytes) : text(bytes.c_str()), end(std::strlen(bytes.c_str())) {}

    juce::Result run()
    {
        // The prolog: blanks, comments and processing instructions (the XML
        // declaration among them).
        for (;;)
        {
            skipBlanks();
            if (startsWith("<!--"))
            {
                if (! skipPast("-->", "a comment"))
                    return failure;
            }
            else if (startsWith("<?"))
            {
                if (! skipPast("?>", "a processing instruction"))
                    return failure;
            }
            else
                break;
        }
        if (startsWith("<!"))
            return fail(documentTypeRefusal);
        if (! startsWith("<"))
            return fail("no root element");
        if (! element())
            return failure;
        // What follows the root element is never read.
        return juce::Result::ok();
    }

private:
    static bool isBlank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameChar(unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    unsigned char at(size_t i) const noexcept { return i < end ? static_cast<unsigned char>(text[i]) : 0; }
    bool startsWith(const char* s) const noexcept
    {
        const size_t n = std::strlen(s);
        return pos + n <= end && std::memcmp(text + pos, s, n) == 0;
    }
    void skipBlanks() noexcept
    {
        while (pos < end && isBlank(at(pos)))
            ++pos;
    }
    bool skipPast(const char* terminator, const char* what)
    {
        const char* found = std::strstr(text + pos, terminator);
        if (found == nullptr)
            return fail(juce::String("unterminated ") + what);
        pos = static_cast<size_t>(found - text) + std::strlen(terminator);
        return true;
    }
    bool fail(const juce::String& message)
    {
        // Where an author looks: the line and column of the text.
        int line = 1, column = 1;
        for (size_t i = 0; i < pos && i < end; ++i)
            text[i] == '\n' ? (++line, column = 1) : ++column;
        failure = juce::Result::fail(message + " at line " + juce::String(line) + ", column " + juce::String(column));
        return false;
    }
    juce::Result fail(const char* message)
    {
        fail(juce::String(message));
        return failure;
    }

    // A character reference: the five named ones, or a numeric one naming a
    // Unicode character other than zero.
    bool reference()
    {
        for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            if (startsWith(named))
            {
                pos += std::strlen(named);
                return true;
            }
        if (! startsWith("&#"))
            return fail("an entity reference other than &amp; &quot; &apos; &lt; &gt; or a character number");
        size_t i = pos + 2;
        const bool hex = at(i) == 'x' || at(i) == 'X';
        if (hex)
            ++i;
        juce::int64 code = 0;
        int digits = 0;
        for (;; ++i)
        {
            const int c = at(i);
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                break;
            if (++digits > 8)
                return fail("a character number that is too long");
            code = code * (hex ? 16 : 10) + v;
        }
        if (digits == 0 || at(i) != ';' || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return fail("a malformed character number");
        pos = i + 1;
        return true;
    }

    // One element, from its '<' to the end of its end tag.
    bool element()
    {
        if (++elements > maxElements)
            return fail("more than " + juce::String(maxElements) + " elements");
        if (++depth > maxDepth)
            return fail("elements nested deeper than " + juce::String(maxDepth) + " levels");
        ++pos;   // '<'
        if (! isNameChar(at(pos)))
            return fail("a tag without a name");
        while (isNameChar(at(pos)))
            ++pos;

        for (;;)
        {
            skipBlanks();
            const auto c = at(pos);
            if (c == '/' && at(pos + 1) == '>')
            {
                pos += 2;
                --depth;
                return true;
            }
            if (c == '>')
            {
                ++pos;
                break;
            }
            if (! isNameChar(c))
                return fail("an unexpected character in a tag");
            if (++attributes > maxAttributes)
                return fail("more than " + juce::String(maxAttributes) + " attributes");
            while (isNameChar(at(pos)))
                ++pos;
            skipBlanks();
            if (at(pos) != '=')
                return fail("an attribute without '='");
            ++pos;
            skipBlanks();
            const auto quote = at(pos);
            if (quote != '"' && quote != '\'')
                return fail("an attribute value without quotes");
            ++pos;
            for (;;)
            {
                const auto v = at(pos);
                if (v == 0)
                    return fail("an unterminated attribute value");
                if (v == quote)
                {
                    ++pos;
                    break;
                }
                if (v == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                    ++pos;
            }
        }

        // The content, up to the end tag.
        for (;;)
        {
            const auto c = at(pos);
            if (c == 0)
                return fail("an element without its end tag");
            if (c == '&')
            {
                if (! reference())
                    return false;
                continue;
            }
            if (c != '<')
            {
                ++pos;
                continue;
            }
            if (startsWith("</"))
            {
                // The parser takes any end tag as the end of the open element.
                if (! skipPast(">", "an end tag"))
                    return false;
                --depth;
                return true;
            }
            if (startsWith("<!--"))
            {
                if (! skipPast("-->", "a comment"))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                if (! skipPast("]]>", "a CDATA section"))
                    return false;
            }
            else if (startsWith("<?"))
            {
                // JUCE's parser loops for ever on one followed by text here.
                return fail("a processing instruction inside an element");
            }
            else if (startsWith("<!"))
                return fail(juce::String(documentTypeRefusal));
            else if (! element())
                return false;
        }
    }

    const char* text;
    size_t end;
    size_t pos = 0;
    int elements = 0, attributes = 0, depth = 0;
    juce::Result failure = juce::Result::ok();
};
}   // namespace

juce::Result checkDocument(const std::string& bytes)
{
    return ShapeCheck(bytes).run();
}

std::unique_ptr<juce::XmlElement> parse(const std::string& bytes, juce::String& error)
{
    const auto shape = checkDocument(bytes);
    if (shape.failed())
    {
        error = shape.getErrorMessage();
        return {};
    }
    juce::XmlDocument document(textFromBytes(bytes));
    auto root = document.getDocumentElement();
    if (root == nullptr)
        error = document.getLastParseError().isNotEmpty() ? document.getLastParseError()
                                                          : juce::String("no root element");
    return root;
}

int integerValue(const juce::String& text) noexcept
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    juce::int64 v = 0;
    while (*p >= '0' && *p <= '9')
    {
        v = juce::jmin(v * 10 + static_cast<int>(*p - '0'), static_cast<juce::int64>(INT_MAX) + 1);
        ++p;
    }
    if (negative)
        v = -v;
    return static_cast<int>(juce::jlimit(static_cast<juce::int64>(INT_MIN), static_cast<juce::int64>(INT_MAX), v));
}

bool booleanValue(const juce::String& text) noexcept
{
    const auto c = *text.getCharPointer().findEndOfWhitespace();
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

namespace
{
uint32_t bigEndian32(const uint8_t* p) noexcept
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The first frame's size as JUCE's GIF reader finds it: it walks the blocks one
// byte at a time exactly like this, and sizes its image from the first image
// descriptor.
bool gifSize(const uint8_t* d, size_t size, int& width, int& height)
{
    if (size < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0))
        return false;
    if ((d[6] | d[7]) == 0 || (d[8] | d[9]) == 0)
        return false;
    size_t i = 13;
    if ((d[10] & 0x80) != 0)
        i += 3u * static_cast<size_t>(2 << (d[10] & 7));
    // One data block: its length byte and as many bytes; -1 when they are not there.
    auto dataBlock = [&](size_t& at) -> int {
        if (at >= size)
            return -1;
        const int n = d[at++];
        if (n == 0)
            return 0;
        if (size - at < static_cast<size_t>(n))
        {
            at = size;
            return -1;
        }
        at += static_cast<size_t>(n);
        return n;
    };
    while (i < size)
    {
        const uint8_t c = d[i++];
        if (c == ';')
            return false;
        if (c == '!')
        {
            if (i >= size)
                return false;
            const uint8_t type = d[i++];
            if (type == 0xf9 && dataBlock(i) < 0)
                continue;
            int n;
            do
                n = dataBlock(i);
            while (n > 0);
            if (n < 0)
                return false;
            continue;
        }
        if (c != ',')
            continue;
        if (size - i < 9)
            return false;
        width = d[i + 4] | (d[i + 5] << 8);
        height = d[i + 6] | (d[i + 7] << 8);
        return true;
    }
    return false;
}

// The frame size of a JPEG file: the first start-of-frame segment, reached
// through well-formed segments only.
bool jpegSize(const uint8_t* d, size_t size, int& width, int& height)
{
    size_t i = 2;
    for (;;)
    {
        if (i >= size || d[i] != 0xff)
            return false;
        while (i < size && d[i] == 0xff)
            ++i;
        if (i >= size)
            return false;
        const uint8_t marker = d[i++];
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || marker == 0)
            return false;
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue;
        if (size - i < 2)
            return false;
        const size_t length = (size_t(d[i]) << 8) | d[i + 1];
        if (length < 2 || size - i < length)
            return false;
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame)
        {
            if (length < 7)
                return false;
            height = (d[i + 3] << 8) | d[i + 4];
            width = (d[i + 5] << 8) | d[i + 6];
            return true;
        }
        i += length;
    }
}
}   // namespace

namespace
{
enum class PictureFormat
{
    none,
    png,
    jpeg,
    gif
};

// The reader JUCE would pick for a file, asking them in its order.
PictureFormat formatOf(const uint8_t* d, size_t size)
{
    if (size >= 4 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return PictureFormat::png;
    if (size >= 24 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff)
        return PictureFormat::jpeg;
    if (size >= 4 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F')
        return PictureFormat::gif;
    return PictureFormat::none;
}
}   // namespace

bool declaredImageSize(const void* data, size_t size, int& width, int& height)
{
    const auto* d = static_cast<const uint8_t*>(data);
    width = height = 0;
    switch (formatOf(d, size))
    {
        case PictureFormat::png:
        {
            if (size < 24 || std::memcmp(d + 12, "IHDR", 4) != 0)
                return false;
            const uint32_t w = bigEndian32(d + 16), h = bigEndian32(d + 20);
            if (w > INT_MAX || h > INT_MAX)
                return false;
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            return true;
        }
        case PictureFormat::jpeg:
            return jpegSize(d, size, width, height);
        case PictureFormat::gif:
            return gifSize(d, size, width, height);
        case PictureFormat::none:
            break;
    }
    return false;
}

juce::String imageRefusal(const void* data, size_t size)
{
    int w = 0, h = 0;
    if (data == nullptr || ! declaredImageSize(data, size, w, h))
        return "it is not a PNG, JPEG or GIF picture";
    const juce::int64 pixels = static_cast<juce::int64>(w) * h;
    const auto dimensions = juce::String(w) + " x " + juce::String(h) + " pixels";
    if (w <= 0 || h <= 0)
        return "it declares a size of " + dimensions;
    if (w > maxImageSide || h > maxImageSide)
        return "it is " + dimensions + ", wider or taller than the " + juce::String(maxImageSide) +
               " pixels a picture may have";
    if (pixels > maxImagePixels)
        return "it is " + dimensions + ", over the " + juce::String(maxImagePixels / (1024 * 1024)) +
               "-megapixel limit of one picture";
    if (! decodeImageFile(data, size).isValid())
        return "it is damaged: it does not decode";
    return {};
}

juce::Image decodeImageFile(const void* data, size_t size, juce::int64* pixelBudget)
{
    int w = 0, h = 0;
    if (data == nullptr || ! declaredImageSize(data, size, w, h))
        return {};
    if (w <= 0 || h <= 0 || w > maxImageSide || h > maxImageSide)
        return {};
    const juce::int64 pixels = static_cast<juce::int64>(w) * h;
    if (pixels > maxImagePixels || (pixelBudget != nullptr && pixels > *pixelBudget))
        return {};
    // PNG and JPEG through our own use of the system libraries; GIF through
    // JUCE's reader, which is its own code.
    juce::Image image;
    switch (formatOf(static_cast<const uint8_t*>(data), size))
    {
        case PictureFormat::png:
            image = PictureDecoder::decodePng(data, size, w, h);
            break;
        case PictureFormat::jpeg:
            image = PictureDecoder::decodeJpeg(data, size, w, h);
            break;
        case PictureFormat::gif:
        {
            juce::MemoryInputStream in(data, size, false);
            image = juce::GIFImageFormat().decodeImage(in);
            break;
        }
        case PictureFormat::none:
            break;
    }
    if (image.isValid() && pixelBudget != nullptr)
        *pixelBudget -= pixels;
    return image;
}

bool decodeImageText(const juce::String& text, juce::MemoryBlock& bytes)
{
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return false;
    const int count = integerValue(text.substring(0, dot));
    juce::int64 characters = 0;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        if (*p >= 43 && *p < 43 + 80)
            ++characters;
    if (count <= 0 || count > characters * 6 / 8 + 1)
        return false;
    // The count as we read it, so that JUCE's reader sees a plain number.
    return bytes.fromBase64Encoding(juce::String(count) + text.substring(dot));
}
}   // namespace LayoutInput
