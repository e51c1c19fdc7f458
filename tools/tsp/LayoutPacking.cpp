#include "LayoutPacking.h"

#include "gui/LayoutInput.h"
#include "gui/LayoutVocabulary.h"
#include "instrument/TInstrumentModel.h"

#include <algorithm>
#include <cstring>

namespace
{
bool isAsciiName(const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 128)
            return false;
    return true;
}

// The element's names must be ASCII; any other character of the text becomes a
// character reference, which the panel reads back as the same character.
juce::Result asciiText(const juce::XmlElement& root, std::string& out)
{
    juce::Result names = juce::Result::ok();
    std::function<void(const juce::XmlElement&)> check = [&](const juce::XmlElement& e) {
        if (! e.isTextElement() && ! isAsciiName(e.getTagName()))
            names = juce::Result::fail("the tag name \"" + e.getTagName() + "\" is not plain ASCII");
        for (int i = 0; i < e.getNumAttributes(); ++i)
            if (! isAsciiName(e.getAttributeName(i)))
                names = juce::Result::fail("the attribute name \"" + e.getAttributeName(i) + "\" is not plain ASCII");
        for (const auto* child : e.getChildIterator())
            check(*child);
    };
    check(root);
    if (names.failed())
        return names;

    const auto text = root.toString(juce::XmlElement::TextFormat().withoutHeader());
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 128)
            out.push_back(static_cast<char>(c));
        else
            out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    }
    return juce::Result::ok();
}

bool isTag(const juce::XmlElement& e, const char* tag)
{
    return e.getTagName().equalsIgnoreCase(tag);
}
}   // namespace

std::optional<uint32_t> parseColour(const juce::String& text)
{
    auto hex = text.trim();
    if (hex.startsWith("#"))
        hex = hex.substring(1);
    else if (hex.startsWithIgnoreCase("0x"))
        hex = hex.substring(2);
    if ((hex.length() != 6 && hex.length() != 8) || ! hex.containsOnly("0123456789abcdefABCDEF"))
        return std::nullopt;
    const auto value = static_cast<uint32_t>(hex.getHexValue32());
    return hex.length() == 6 ? (0xff000000u | value) : value;
}

juce::Result packLayout(const juce::File& layoutFile, std::string& layoutText)
{
    juce::MemoryBlock bytes;
    if (! layoutFile.loadFileAsData(bytes))
        return juce::Result::fail("cannot read " + layoutFile.getFullPathName());
    // The author's file is UTF-8 (JUCE's reader takes it so); its shape is checked
    // with the same bounds as the panel's.
    const auto text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                             static_cast<int>(bytes.getSize()));
    const auto shape = LayoutInput::checkDocument(text.toStdString());
    if (shape.failed())
        return juce::Result::fail(layoutFile.getFileName() + ": " + shape.getErrorMessage());
    juce::XmlDocument document(text);
    auto root = document.getDocumentElement();
    if (root == nullptr)
        return juce::Result::fail(layoutFile.getFileName() + ": " + document.getLastParseError());
    if (! isTag(*root, "Player"))
        return juce::Result::fail(layoutFile.getFileName() + ": the root element is not \"Player\"");

    // Readable attribute and binding names become the stored numbers.
    for (auto* e : root->getChildIterator())
    {
        const auto kind = LayoutVocabulary::kindOf(e->getTagName());
        if (! kind)
            continue;
        for (int i = e->getNumAttributes(); --i >= 0;)
        {
            const auto name = e->getAttributeName(i);
            const auto stored = LayoutVocabulary::storedAttribute(name);
            if (! stored || *stored == name)
                continue;
            const auto value = e->getAttributeValue(i);
            e->removeAttribute(name);
            e->setAttribute(*stored, value);
        }
        if (e->hasAttribute("2"))
        {
            const auto value = e->getStringAttribute("2");
            const auto number = LayoutVocabulary::bindingNumber(*kind, value);
            if (! number)
                return juce::Result::fail(layoutFile.getFileName() + ": <" + e->getTagName() + "> binding=\"" + value +
                                          "\" names no binding of this kind of control (docs/LAYOUT.md lists them)");
            e->setAttribute("2", *number);
        }
    }

    for (auto* images : root->getChildIterator())
    {
        if (! isTag(*images, "Images"))
            continue;
        for (auto* image : images->getChildIterator())
        {
            if (image->isTextElement() || ! image->hasAttribute("file"))
                continue;
            const auto file = layoutFile.getParentDirectory().getChildFile(image->getStringAttribute("file"));
            juce::MemoryBlock picture;
            if (! file.loadFileAsData(picture))
                return juce::Result::fail("image " + image->getTagName() + ": cannot read " + file.getFullPathName());
            if (const auto why = LayoutInput::imageRefusal(picture.getData(), picture.getSize()); why.isNotEmpty())
                return juce::Result::fail("image " + image->getTagName() + ": " + file.getFileName() +
                                          " is refused: " + why);
            image->removeAttribute("file");
            image->deleteAllTextElements();
            image->addTextElement(picture.toBase64Encoding());
        }
    }
    return asciiText(*root, layoutText);
}

juce::Result applyFace(TInstrumentModel& instrument, const FaceOptions& options)
{
    std::string layout = instrument.layoutXml;
    std::vector<uint8_t> background = instrument.backgroundImage;
    if (options.layout != juce::File())
    {
        const auto packed = packLayout(options.layout, layout);
        if (packed.failed())
            return packed;
    }
    if (options.background != juce::File())
    {
        juce::MemoryBlock picture;
        if (! options.background.loadFileAsData(picture))
            return juce::Result::fail("cannot read " + options.background.getFullPathName());
        if (const auto why = LayoutInput::imageRefusal(picture.getData(), picture.getSize()); why.isNotEmpty())
            return juce::Result::fail(options.background.getFileName() + " is refused as the background: " + why);
        const auto* data = static_cast<const uint8_t*>(picture.getData());
        background.assign(data, data + picture.getSize());
    }
    instrument.layoutXml = std::move(layout);
    instrument.backgroundImage = std::move(background);
    if (options.accentColour)
        instrument.settings.accentColour = *options.accentColour;
    return juce::Result::ok();
}

namespace
{
// Whether some control kind does something with this binding.
bool knownBinding(const juce::XmlElement& e, const juce::String& value)
{
    const auto kind = LayoutVocabulary::kindOf(e.getTagName());
    return ! kind || LayoutVocabulary::isKnown(*kind, LayoutInput::integerValue(value));
}
}   // namespace

namespace
{
// The line on which each element inside the root element starts, in document
// order. The text has passed the shape check: attribute values are quoted, and
// comments, CDATA and processing instructions are closed.
std::vector<int> childElementLines(const std::string& text)
{
    std::vector<int> lines;
    int line = 1, depth = 0;
    const auto skipTo = [&](size_t& i, const char* terminator) {
        const auto found = text.find(terminator, i);
        const auto stop = found == std::string::npos ? text.size() : found + std::strlen(terminator);
        line += static_cast<int>(
            std::count(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(stop), '\n'));
        i = stop;
    };
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] == '\n')
            ++line, ++i;
        else if (text.compare(i, 4, "<!--") == 0)
            skipTo(i, "-->");
        else if (text.compare(i, 9, "<![CDATA[") == 0)
            skipTo(i, "]]>");
        else if (text.compare(i, 2, "<?") == 0)
            skipTo(i, "?>");
        else if (text.compare(i, 2, "</") == 0)
            --depth, skipTo(i, ">");
        else if (text[i] == '<')
        {
            if (++depth == 2)
                lines.push_back(line);
            // To the end of the tag, past quoted values.
            char quote = 0;
            for (++i; i < text.size(); ++i)
            {
                if (text[i] == '\n')
                    ++line;
                if (quote != 0)
                    quote = text[i] == quote ? 0 : quote;
                else if (text[i] == '"' || text[i] == '\'')
                    quote = text[i];
                else if (text[i] == '>')
                    break;
            }
            if (i > 0 && text[i - 1] == '/')
                --depth;
            ++i;
        }
        else
            ++i;
    }
    return lines;
}
}   // namespace

juce::StringArray layoutProblems(const TInstrumentModel& instrument, juce::StringArray* notes,
                                 const std::string* authorsText)
{
    const auto lines = childElementLines(authorsText != nullptr ? *authorsText : instrument.layoutXml);
    juce::StringArray problems;
    if (! instrument.backgroundImage.empty() &&
        ! LayoutInput::decodeImageFile(instrument.backgroundImage.data(), instrument.backgroundImage.size()).isValid())
        problems.add("the background picture is refused (the panel shows its colour instead): " +
                     LayoutInput::imageRefusal(instrument.backgroundImage.data(), instrument.backgroundImage.size()));

    juce::String error;
    const auto root = LayoutInput::parse(instrument.layoutXml, error);
    if (root == nullptr)
    {
        problems.add("the layout is not well-formed: " + error);
        return problems;
    }
    if (! isTag(*root, "Player"))
    {
        problems.add("the layout's root element is \"" + root->getTagName() + "\", not \"Player\"");
        return problems;
    }
    for (const char* size : { "width", "height" })
        if (root->hasAttribute(size))
        {
            const int v = LayoutInput::integerValue(root->getStringAttribute(size));
            if (v < 1 || v > LayoutInput::maxPanelSide)
                problems.add(juce::String("the panel's ") + size + " " + juce::String(v) + " is outside 1 to " +
                             juce::String(LayoutInput::maxPanelSide));
        }

    juce::Array<int> images;
    const char* kinds[] = { "Label", "keyboard", "knob", "Combo", "Button", "fader", "meter", "vu" };
    int index = 0;
    for (const auto* e : root->getChildIterator())
    {
        if (e->isTextElement())
            continue;
        ++index;
        const auto where = (static_cast<size_t>(index) <= lines.size()
                                ? "line " + juce::String(lines[static_cast<size_t>(index - 1)])
                                : "element " + juce::String(index)) +
                           " <" + e->getTagName() + ">";
        if (isTag(*e, "Images"))
        {
            for (const auto* image : e->getChildIterator())
            {
                if (image->isTextElement())
                    continue;
                juce::MemoryBlock file;
                if (! LayoutInput::decodeImageText(image->getAllSubText(), file) ||
                    ! LayoutInput::decodeImageFile(file.getData(), file.getSize()).isValid())
                {
                    const auto why = file.isEmpty() ? juce::String("its text is not a picture's encoding")
                                                    : LayoutInput::imageRefusal(file.getData(), file.getSize());
                    problems.add("image " + image->getTagName() + " is refused: " + why);
                }
                else
                    images.add(LayoutInput::integerValue(image->getTagName()));
            }
            continue;
        }
        if (std::none_of(std::begin(kinds), std::end(kinds), [e](const char* k) { return isTag(*e, k); }))
        {
            problems.add(where + ": no such element (it is skipped)");
            continue;
        }
        if (e->hasAttribute("1") && ! isTag(*e, "Label") && ! isTag(*e, "keyboard") && ! isTag(*e, "Combo"))
        {
            const int n = LayoutInput::integerValue(e->getStringAttribute("1"));
            if (n != -1 && ! images.contains(n))
            {
                if (isTag(*e, "knob"))
                    problems.add(where + ": image " + juce::String(n) + " is missing (a plain knob is drawn)");
                else if (notes != nullptr)
                    notes->add(where + ": no image " + juce::String(n) + ", so the built-in picture is used");
            }
        }
        for (int i = 0; i < e->getNumAttributes(); ++i)
            if (! LayoutVocabulary::storedAttribute(e->getAttributeName(i)))
                problems.add(where + ": the attribute " + e->getAttributeName(i) +
                             " is not one the panel reads (it is ignored)");
        if (e->hasAttribute("2") && ! knownBinding(*e, e->getStringAttribute("2")))
            problems.add(where + ": binding " + e->getStringAttribute("2") + " does nothing on this kind of control");
    }
    return problems;
}
