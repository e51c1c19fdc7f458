// The player panel built from layout XML: the format, its defaults and edge
// cases, the default layout, and layouts that nobody should have written.
#include "GuiSupport.h"
#include "gui/BuiltInImages.h"
#include "gui/CKnob.h"
#include "gui/CLookAndFeel.h"
#include "gui/CPlayerGUI.h"
#include "gui/LayoutInput.h"
#include "engine/TInstrument.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace gui_test;

namespace
{
// The layout's memory-block text of a picture file.
juce::String imageText(const juce::Image& image)
{
    return pngOf(image).toBase64Encoding();
}

juce::String imageElement(int number, const juce::Image& image)
{
    return "<" + juce::String(number) + ">" + imageText(image) + "</" + juce::String(number) + ">";
}

struct Alert
{
    juce::String title, message;
};

struct LayoutFixture : ::testing::Test
{
    LayoutFixture()
    {
        panel.onAlert = [this](const juce::String& title, const juce::String& message) {
            alerts.push_back({ title, message });
        };
    }

    // Builds the panel from a layout text.
    void load(const std::string& xml)
    {
        instrument.layoutXml = xml;
        alerts.clear();
        panel.loadLayout();
    }
    // Builds a panel of one element inside a Player root.
    juce::Component& loadOne(const juce::String& element, const juce::String& images = {})
    {
        load(("<Player>" + images + element + "</Player>").toStdString());
        EXPECT_EQ(panel.components.size(), 1) << element;
        static juce::Component none;
        return panel.components.isEmpty() ? none : *panel.components.getFirst();
    }

    TInstrument instrument;
    CPlayerGUI panel { &instrument, nullptr };
    std::vector<Alert> alerts;
};

juce::var property(juce::Component& c, const char* name)
{
    return c.getProperties().getWithDefault(name, juce::var());
}
}   // namespace

TEST_F(LayoutFixture, TheDefaultLayoutBuildsTheDefaultPanel)
{
    load(std::string(TInstrument::defaultLayout()));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(panel.getWidth(), 593);
    EXPECT_EQ(panel.getHeight(), 242);
    EXPECT_EQ(panel.components.size(), 12);
    EXPECT_EQ(panel.getNumChildComponents(), 12);
    EXPECT_TRUE(panel.isOpaque());
    EXPECT_EQ(panel.background.getWidth(), 593);
    EXPECT_EQ(panel.background.getHeight(), 242);

    ASSERT_EQ(panel.labels.size(), 2);
    EXPECT_EQ(panel.labels[0]->getBounds(), juce::Rectangle<int>(173, 62, 286, 21));
    EXPECT_EQ(panel.labels[1]->getBounds(), juce::Rectangle<int>(149, 82, 317, 23));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(panel.labels[i]->findColour(juce::Label::textColourId), juce::Colours::white);
        EXPECT_EQ(static_cast<int>(property(*panel.labels[i], "2")), i + 1);
        EXPECT_EQ(panel.labels[i]->getText(), "");
    }

    ASSERT_EQ(panel.keyboards.size(), 1);
    auto& keyboard = *panel.keyboards[0];
    EXPECT_EQ(keyboard.getBounds(), juce::Rectangle<int>(9, 180, 574, 60));
    EXPECT_EQ(keyboard.getRangeStart(), 36);
    EXPECT_EQ(keyboard.getRangeEnd(), 95);
    EXPECT_FALSE(keyboard.getShowNoteNames());
    EXPECT_EQ(keyboard.getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);

    ASSERT_EQ(panel.knobs.size(), 6);
    const int bindings[] = { 101, 102, 103, 104, 2, 3 };
    for (int i = 0; i < 6; ++i)
    {
        auto& knob = *panel.knobs[i];
        EXPECT_EQ(dynamic_cast<CKnob*>(&knob), nullptr) << "the default knobs are plain sliders";
        EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ(knob.getWidth(), 40);
        EXPECT_EQ(knob.getHeight(), 40);
        EXPECT_EQ(knob.findColour(juce::Slider::rotarySliderOutlineColourId), juce::Colour(0x66dfc4c4));
        EXPECT_EQ(knob.findColour(juce::Slider::rotarySliderFillColourId), juce::Colour(0x7fdadadc));
        EXPECT_EQ(static_cast<int>(property(knob, "2")), bindings[i]);
        EXPECT_FALSE(knob.getProperties().contains("1"));
        EXPECT_EQ(property(knob, "16782198").toString(), "66dfc4c4");
    }
    EXPECT_EQ(panel.knobs[0]->getPosition(), juce::Point<int>(75, 123));
    EXPECT_EQ(panel.knobs[5]->getPosition(), juce::Point<int>(477, 124));

    ASSERT_EQ(panel.buttons.size(), 1);
    auto* button = dynamic_cast<juce::ImageButton*>(panel.buttons[0]);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getName(), "button");
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(471, 82, 24, 22));
    EXPECT_EQ(static_cast<int>(property(*button, "2")), 9);
    EXPECT_EQ(static_cast<int>(property(*button, "1")), 0);
    EXPECT_EQ(button->getNormalImage().getWidth(), 17);   // a half of the built-in button
    EXPECT_EQ(button->getDownImage().getHeight(), 17);

    ASSERT_EQ(panel.meters.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(panel.meters[i]->getBounds(), juce::Rectangle<int>(479 + 6 * i, 67, 2, 14));
        EXPECT_EQ(static_cast<int>(property(*panel.meters[i], "2")), i + 1);
        EXPECT_EQ(panel.meters[i]->getMeterImage().getWidth(), 2);
        EXPECT_EQ(dynamic_cast<RVUMeter*>(panel.meters[i]), nullptr);
    }
    EXPECT_TRUE(panel.images.isEmpty());
    EXPECT_TRUE(panel.website.isEmpty());

    // In document order, each in front of those before it.
    EXPECT_EQ(panel.components.getFirst(), panel.labels[0]);
    EXPECT_EQ(panel.components.getLast(), panel.meters[1]);
    EXPECT_EQ(panel.getChildComponent(11), panel.meters[1]);
}

TEST_F(LayoutFixture, RootAndAttributeNames)
{
    struct Case
    {
        const char* xml;
        int width, height;
    };
    const Case cases[] = {
        { "<Player width=\"300\" height=\"200\"/>", 300, 200 },
        { "<player width=\"300\" height=\"200\"/>", 300, 200 },   // tags ignore case
        { "<PLAYER Width=\"300\" HEIGHT=\"200\"/>", 600, 250 },   // attribute names do not
        { "<Player/>", 600, 250 },
        { "<Player width=\"12abc\" height=\" 34\"/>", 12, 34 },        // the leading number
        { "<Player width=\"abc\" height=\"7\"/>", 1, 7 },              // no number reads 0, and a panel keeps a pixel
        { "<Player width=\"1000000000\" height=\"-5\"/>", 4096, 1 },   // within 1..4096
        { "<Player width=\"99999999999999999999\" height=\"4096\"/>", 4096, 4096 },
    };
    for (const auto& c : cases)
    {
        load(c.xml);
        EXPECT_TRUE(alerts.empty()) << c.xml;
        EXPECT_EQ(panel.getWidth(), c.width) << c.xml;
        EXPECT_EQ(panel.getHeight(), c.height) << c.xml;
    }
    load("<Player website=\"https://example.com/a\"/>");
    EXPECT_EQ(panel.website, "https://example.com/a");
}

TEST_F(LayoutFixture, TheTwoAlerts)
{
    load("<Player width=\"320\" height=\"100\"><Label/></Player>");
    ASSERT_EQ(panel.getWidth(), 320);

    struct Case
    {
        const char* xml;
        const char* title;
        const char* message;   // empty: any
    };
    const Case cases[] = {
        { "<Player><Label></Player", "Layout XML Format Error", "" },
        { "", "Layout XML Format Error", "" },
        { "just words", "Layout XML Format Error", "" },
        { "<Panel width=\"100\"/>", "Tolvane Sampler Player", "No Player Node found" },
        { "<?xml version=\"1.0\"?><instrument><Player/></instrument>", "Tolvane Sampler Player",
          "No Player Node found" },
    };
    for (const auto& c : cases)
    {
        load(c.xml);
        ASSERT_EQ(alerts.size(), 1u) << c.xml;
        EXPECT_EQ(alerts[0].title, c.title) << c.xml;
        if (*c.message != 0)
            EXPECT_EQ(alerts[0].message, c.message) << c.xml;
        else
            EXPECT_TRUE(alerts[0].message.isNotEmpty()) << c.xml;
        // The panel keeps its size and shows only its background.
        EXPECT_EQ(panel.getWidth(), 320) << c.xml;
        EXPECT_EQ(panel.getNumChildComponents(), 0) << c.xml;
        EXPECT_TRUE(panel.components.isEmpty()) << c.xml;
    }
}

TEST_F(LayoutFixture, SizesAndDefaultsOfEachKind)
{
    const auto strip = solid(40, 400, juce::Colours::red);
    struct Case
    {
        juce::String element;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { "<Label/>", { 0, 0, 50, 50 } },
        { "<Combo/>", { 0, 0, 50, 50 } },   // not the 100 x 20 it is first placed with
        { "<Combo x=\"5\" y=\"6\" width=\"120\"/>", { 5, 6, 120, 50 } },
        { "<knob 1=\"7\"/>", { 0, 0, 50, 50 } },   // whatever size the frames suggest
        { "<knob 1=\"7\" 11=\"5\" x=\"3\"/>", { 3, 0, 50, 50 } },
        { "<knob 1=\"7\" width=\"40\" height=\"40\"/>", { 0, 0, 40, 40 } },
        { "<Button 1=\"7\"/>", { 0, 0, 50, 50 } },
        { "<fader/>", { 0, 0, 50, 50 } },
        { "<meter/>", { 0, 0, 50, 50 } },
        { "<vu 11=\"30\"/>", { 0, 0, 50, 50 } },
        { "<keyboard x=\"-20\" y=\"10\" width=\"300\" height=\"60\"/>", { -20, 10, 300, 60 } },
        // Sizes are never negative nor beyond the largest panel; positions stay near it.
        { "<Label x=\"-99999999\" y=\"99999999\" width=\"-5\" height=\"100000\"/>", { -8192, 8192, 0, 4096 } },
    };
    for (const auto& c : cases)
    {
        auto& component = loadOne(c.element, "<Images>" + imageElement(7, strip) + "</Images>");
        EXPECT_EQ(component.getBounds(), c.bounds) << c.element;
        EXPECT_TRUE(component.isVisible()) << c.element;
    }
}

TEST_F(LayoutFixture, FilmstripKnobs)
{
    const auto images = "<Images>" + imageElement(3, solid(40, 400, juce::Colours::red)) + "</Images>";
    auto* knob = dynamic_cast<CKnob*>(&loadOne("<knob 1=\"3\" 2=\"207\"/>", images));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getFrameCount(), 10);
    EXPECT_EQ(knob->getFrameWidth(), 40);
    EXPECT_EQ(knob->getFrameHeight(), 40);
    EXPECT_EQ(static_cast<int>(property(*knob, "1")), 3);
    EXPECT_EQ(static_cast<int>(property(*knob, "2")), 207);
    EXPECT_EQ(panel.images.size(), 1);   // referenced: kept
    EXPECT_EQ(panel.images[0].getProperties()->getWithDefault("path", {}).toString(), "3");

    knob = dynamic_cast<CKnob*>(&loadOne("<knob 1=\"3\" 11=\"5\"/>", images));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getFrameCount(), 5);
    EXPECT_EQ(knob->getFrameHeight(), 80);
    EXPECT_EQ(static_cast<int>(property(*knob, "11")), 5);

    // A frame count beyond the strip's pixels is ignored, not divided by.
    knob = dynamic_cast<CKnob*>(&loadOne("<knob 1=\"3\" 11=\"100000\"/>", images));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getFrameCount(), 10);
    draw(panel);

    // A knob whose image is missing has no frames: it is built as a plain knob.
    for (const char* missing : { "<knob 1=\"4\"/>", "<knob 1=\"0\" 11=\"9\"/>" })
    {
        auto& plain = loadOne(missing, images);
        EXPECT_EQ(dynamic_cast<CKnob*>(&plain), nullptr) << missing;
        ASSERT_NE(dynamic_cast<juce::Slider*>(&plain), nullptr) << missing;
        EXPECT_FALSE(plain.getProperties().contains("1")) << missing;
        EXPECT_TRUE(panel.images.isEmpty()) << missing;   // nothing refers to image 3 now
        draw(panel);
    }
}

TEST_F(LayoutFixture, ImagesNobodyRefersToAreReleased)
{
    const auto images = "<Images>" + imageElement(1, solid(20, 20, juce::Colours::red)) +
                        imageElement(2, solid(30, 30, juce::Colours::green)) + "<5>not an image</5>" +
                        imageElement(6, solid(10, 10, juce::Colours::blue)) + "</Images>";
    load(("<Player>" + images + "<fader 1=\"2\"/><meter 1=\"5\"/><Button 1=\"6\"/></Player>").toStdString());
    ASSERT_EQ(panel.images.size(), 2);
    EXPECT_EQ(CPlayerGUI::imageNumber(panel.images[0]), 2);
    EXPECT_EQ(CPlayerGUI::imageNumber(panel.images[1]), 6);
    EXPECT_EQ(panel.faders[0]->getHandle().getWidth(), 30);
    // Image 5 did not decode: the meter falls back to the built-in one.
    EXPECT_EQ(panel.meters[0]->getMeterImage().getWidth(), 2);
    EXPECT_EQ(panel.meters[0]->getMeterImage().getHeight(), 14);
    EXPECT_EQ(static_cast<int>(property(*panel.meters[0], "1")), 5);
}

TEST_F(LayoutFixture, AttributesOfEachKind)
{
    auto& label = dynamic_cast<juce::Label&>(loadOne("<Label 8=\"Hello\" 6=\"\" 7=\"0.01\"/>"));
    EXPECT_EQ(label.getText(), "Hello");
    EXPECT_EQ(label.getJustificationType().getFlags(), 0);
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 0.1f);
    EXPECT_EQ(label.getFont().getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    auto& big = dynamic_cast<juce::Label&>(loadOne("<Label 5=\"36\" 7=\"99999\" 6=\"DejaVu Serif\"/>"));
    EXPECT_EQ(big.getJustificationType().getFlags(), 36);
    EXPECT_FLOAT_EQ(big.getFont().getHeight(), 10000.0f);
    EXPECT_EQ(big.getFont().getTypefaceName(), "DejaVu Serif");
    EXPECT_EQ(static_cast<int>(property(big, "5")), 36);
    draw(panel);

    auto& keys = dynamic_cast<CPlayerKeyboard&>(loadOne("<keyboard 2=\"20\" 4=\"36,95\" 3=\"yes\"/>"));
    EXPECT_EQ(keys.getMidiChannel(), 16);
    EXPECT_EQ(keys.getRangeStart(), 36);
    EXPECT_EQ(keys.getRangeEnd(), 95);
    EXPECT_TRUE(keys.getShowNoteNames());
    EXPECT_EQ(property(keys, "4").toString(), "36,95");

    // A range given high to low, or beyond MIDI's keys, stays a valid range.
    auto& reversed = dynamic_cast<CPlayerKeyboard&>(loadOne("<keyboard 4=\"200,-7\" 2=\"0\"/>"));
    EXPECT_EQ(reversed.getRangeStart(), 0);
    EXPECT_EQ(reversed.getRangeEnd(), 127);
    EXPECT_EQ(reversed.getMidiChannel(), 1);
    draw(panel);

    auto& noteButton = dynamic_cast<juce::Button&>(loadOne("<Button 10=\"0\" 2=\"10\" 3=\"1\" 8=\"Go\"/>"));
    EXPECT_EQ(static_cast<int>(property(noteButton, "10")), 60);
    EXPECT_TRUE(noteButton.getClickingTogglesState());
    EXPECT_EQ(noteButton.getButtonText(), "Go");
    EXPECT_NE(dynamic_cast<juce::TextButton*>(&noteButton), nullptr);
    EXPECT_FALSE(noteButton.getProperties().contains("1"));

    auto& webButton = dynamic_cast<juce::Button&>(loadOne("<Button 2=\"-3\" 9=\"-1\" 10=\"64\"/>"));
    EXPECT_TRUE(property(webButton, "2").isString());
    EXPECT_EQ(property(webButton, "2").toString(), "-3");
    EXPECT_FALSE(webButton.getProperties().contains("9"));
    EXPECT_EQ(static_cast<int>(property(webButton, "10")), 64);
    EXPECT_FALSE(webButton.getClickingTogglesState());

    auto& grouped = loadOne("<fader 9=\"5\" 3=\"t\"/>");
    EXPECT_EQ(property(grouped, "9").toString(), "5");
    EXPECT_FALSE(dynamic_cast<RFader&>(grouped).isVertical());
    EXPECT_EQ(dynamic_cast<RFader&>(grouped).getValue(), 1.0f);
    EXPECT_EQ(dynamic_cast<RFader&>(grouped).getHandle().getWidth(), 31);

    auto& lamp = dynamic_cast<RLevelMeter&>(loadOne("<meter 3=\"Y\" 2=\"33\"/>"));
    EXPECT_TRUE(lamp.isLampMode());
    auto& vu = dynamic_cast<RVUMeter&>(loadOne("<vu 4=\"-40,3\" 3=\"1\"/>"));
    EXPECT_FALSE(vu.isLampMode());
    EXPECT_EQ(vu.getMinimumDb(), -40.0f);
    EXPECT_EQ(vu.getMaximumDb(), 3.0f);
    EXPECT_EQ(vu.getFrameCount(), 60);

    auto& box = dynamic_cast<juce::ComboBox&>(loadOne("<Combo 2=\"201\"/>"));
    ASSERT_EQ(box.getNumItems(), 14);
    EXPECT_EQ(box.getItemText(8), "1/2 Triplet (1/3)");
    EXPECT_EQ(box.getItemId(0), 1);
    EXPECT_EQ(dynamic_cast<juce::ComboBox&>(loadOne("<Combo 2=\"102\"/>")).getItemText(15), "16");
    EXPECT_EQ(dynamic_cast<juce::ComboBox&>(loadOne("<Combo 2=\"55\"/>")).getNumItems(), 0);
    EXPECT_EQ(dynamic_cast<juce::ComboBox&>(loadOne("<Combo/>")).getNumItems(), 0);
}

TEST_F(LayoutFixture, ColoursAreAppliedAndStoredAsShortHex)
{
    auto& box = loadOne("<Combo 16780132=\"0000ff00\" 16780900=\"FF102030\" 16777957=\"80ffffff\"/>");
    EXPECT_EQ(box.findColour(juce::ComboBox::backgroundColourId), juce::Colour(0x0000ff00));
    EXPECT_EQ(box.findColour(juce::ComboBox::arrowColourId), juce::Colour(0xff102030));
    EXPECT_EQ(property(box, "16780132").toString(), "ff00");
    EXPECT_EQ(property(box, "16780900").toString(), "ff102030");
    // Every registered id is applied to any kind of component.
    EXPECT_EQ(box.findColour(juce::Label::textColourId), juce::Colour(0x80ffffff));
    EXPECT_EQ(CPlayerGUI::colourIds.size(), 15u);
    EXPECT_EQ(CPlayerGUI::colourIds.front(), 0x1001312);
    EXPECT_EQ(CPlayerGUI::colourIds.back(), 0x1000b00);
}

TEST_F(LayoutFixture, BackgroundAndAccentColour)
{
    CLookAndFeel::SharedDefault lookAndFeel;
    instrument.settings.accentColour = 0xff3366aa;
    load("<Player width=\"100\" height=\"50\"/>");
    const auto menus = juce::LookAndFeel::getDefaultLookAndFeel().findColour(
        juce::PopupMenu::highlightedBackgroundColourId);
    EXPECT_EQ(menus, juce::Colour(0xff3366aa));
    EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::PopupMenu::highlightedTextColourId),
              juce::Colour(0xff3366aa).contrasting(1.0f));

    // The built-in background, stretched over the panel.
    EXPECT_EQ(draw(panel).getPixelAt(50, 25).getAlpha(), 255);

    // A background of the instrument's own; bytes that do not decode leave the colour.
    const auto own = pngOf(solid(10, 10, juce::Colours::yellow));
    instrument.backgroundImage.assign(static_cast<const uint8_t*>(own.getData()),
                                      static_cast<const uint8_t*>(own.getData()) + own.getSize());
    load("<Player width=\"100\" height=\"50\"/>");
    EXPECT_EQ(draw(panel).getPixelAt(70, 40), juce::Colours::yellow);
    instrument.backgroundImage = { 1, 2, 3, 4 };
    load("<Player width=\"100\" height=\"50\"/>");
    EXPECT_FALSE(panel.background.isValid());
    EXPECT_EQ(draw(panel).getPixelAt(70, 40), juce::Colour(0xff3366aa));

    // A transparent colour is drawn over black: the panel is opaque.
    instrument.settings.accentColour = 0;
    load("<Player width=\"100\" height=\"50\"/>");
    EXPECT_EQ(draw(panel).getPixelAt(70, 40), juce::Colours::black);
}

// Layouts from files nobody checked: each must build something sensible (or
// nothing, with the format alert) without crashing or allocating without bound.
TEST_F(LayoutFixture, UnsafeLayoutsAreMended)
{
    // A PNG header that claims 100000 x 100000 pixels (40 GB decoded).
    auto hugePng = pngOf(solid(4, 4, juce::Colours::red));
    auto* ihdr = static_cast<uint8_t*>(hugePng.getData()) + 16;
    for (int i = 0; i < 2; ++i)
    {
        const uint32_t v = 100000;
        ihdr[4 * i] = static_cast<uint8_t>(v >> 24);
        ihdr[4 * i + 1] = static_cast<uint8_t>(v >> 16);
        ihdr[4 * i + 2] = static_cast<uint8_t>(v >> 8);
        ihdr[4 * i + 3] = static_cast<uint8_t>(v);
    }
    load(("<Player><Images><1>" + hugePng.toBase64Encoding() + "</1></Images><fader 1=\"1\"/></Player>").toStdString());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(panel.images.isEmpty());
    ASSERT_EQ(panel.faders.size(), 1);
    EXPECT_EQ(panel.faders[0]->getHandle().getWidth(), 31);   // the built-in handle

    // Image texts whose byte count the characters cannot carry.
    for (const char* text : { "-5.ABCD", "2147483647.ABCD", "99999999999999999999.ABCD", "0.", ".", "12" })
    {
        load("<Player><Images><1>" + std::string(text) + "</1></Images><meter 1=\"1\"/></Player>");
        EXPECT_TRUE(panel.images.isEmpty()) << text;
        EXPECT_EQ(panel.meters.size(), 1) << text;
    }

    // Thousands of elements, deep nesting, entities: refused before parsing.
    std::string many = "<Player>";
    for (int i = 0; i < 5000; ++i)
        many += "<Label/>";
    many += "</Player>";
    std::string deep = "<Player>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    std::string withEntities = "<!DOCTYPE p [<!ENTITY a \"&a;&a;\">]><Player><Label 8=\"&a;\"/></Player>";
    for (const auto& text : { many, deep, withEntities, std::string("<Player><Label 8=\"&bogus;\"/></Player>"),
                              std::string("<Player><Label 8=unquoted/></Player>"), std::string("\x01\x02\xff") })
    {
        load(text);
        ASSERT_EQ(alerts.size(), 1u) << text.substr(0, 60);
        EXPECT_EQ(alerts[0].title, "Layout XML Format Error");
        EXPECT_TRUE(panel.components.isEmpty());
    }

    // 4096 elements are still a panel (under the largest panel's drawing).
    std::string allowed = "<Player>";
    for (int i = 0; i < 4000; ++i)
        allowed += "<Label x=\"" + std::to_string(i % 500) + "\"/>";
    allowed += "</Player>";
    load(allowed);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(panel.labels.size(), 4000);

    // Bytes 128-255 in attribute values are characters 128-255.
    load("<Player><Label 8=\"\xe9t\xe9 \xff\"/></Player>");
    ASSERT_EQ(panel.labels.size(), 1);
    EXPECT_EQ(panel.labels[0]->getText(), juce::String(juce::CharPointer_UTF8("\xc3\xa9t\xc3\xa9 \xc3\xbf")));
    draw(panel);

    // A label's text is cut at 1024 characters.
    load("<Player><Label 8=\"" + std::string(100000, 'x') + "\"/></Player>");
    ASSERT_EQ(panel.labels.size(), 1);
    EXPECT_EQ(panel.labels[0]->getText().length(), 1024);

    // Degenerate meters and faders still draw.
    load("<Player><vu 4=\"0,0\"/><vu 4=\"-10,-10\" 11=\"6000\"/><meter 4=\"5,1\"/>"
         "<fader height=\"34\"/><fader height=\"0\" width=\"0\"/></Player>");
    EXPECT_EQ(panel.components.size(), 5);
    panel.faders[0]->mouseUp(mouseAt(*panel.faders[0], { 5.0f, 5.0f }, { 5.0f, 5.0f }));
    EXPECT_EQ(panel.faders[0]->getValue(), 1.0f);
    draw(panel);
}

TEST(LayoutInput, ShapeChecksAgreeWithTheParserOnPlainXml)
{
    struct Case
    {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<player a='1' b=\"x&amp;y&#65;&#x42;\"><!-- note "
          "--><![CDATA[<raw>]]>text</player>",
          true },
        { "<Player><?pi x?>text</Player>", false },   // JUCE's parser would never return
        { "<!-- first --><Player/>trailing <junk", true },
        { "<Player><a></b></Player>", true },   // any end tag ends the open element
        { "<Player>", false },
        { "<Player a=1/>", false },
        { "<Player a/>", false },
        { "< Player/>", false },
        { "<Player><!DOCTYPE x></Player>", false },
        { "<Player>&#0;</Player>", false },
        { "<Player>&#x110000;</Player>", false },
        { "<Player>&#123456789;</Player>", false },
        { "<Player a=\"\xe9\"/>", true },
        { "<Pl\xe9yer/>", false },
    };
    for (const auto& c : cases)
    {
        const auto result = LayoutInput::checkDocument(c.text);
        EXPECT_EQ(result.wasOk(), c.ok) << c.text << ": " << result.getErrorMessage();
        juce::String error;
        if (c.ok)
        {
            EXPECT_TRUE(LayoutInput::parse(c.text, error) != nullptr) << c.text << ": " << error;
        }
    }
}

TEST(LayoutInput, IntegersAndBooleans)
{
    struct IntCase
    {
        const char* text;
        int value;
    };
    for (const auto c :
         { IntCase { "42", 42 }, IntCase { "  -7x", -7 }, IntCase { "x7", 0 }, IntCase { "", 0 }, IntCase { "+5", 0 },
           IntCase { "2147483647", 2147483647 }, IntCase { "2147483648", 2147483647 },
           IntCase { "-2147483648", -2147483647 - 1 }, IntCase { "-99999999999999999999", -2147483647 - 1 } })
        EXPECT_EQ(LayoutInput::integerValue(c.text), c.value) << c.text;
    for (const char* yes : { "1", "true", "T", " yes", "Y" })
        EXPECT_TRUE(LayoutInput::booleanValue(yes)) << yes;
    for (const char* no : { "0", "false", "", "no", "2" })
        EXPECT_FALSE(LayoutInput::booleanValue(no)) << no;
}

TEST(LayoutInput, PictureSizesAreReadBeforeDecoding)
{
    const auto png = pngOf(solid(7, 5, juce::Colours::red));
    int w = 0, h = 0;
    ASSERT_TRUE(LayoutInput::declaredImageSize(png.getData(), png.getSize(), w, h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);

    juce::MemoryOutputStream jpegOut;
    juce::JPEGImageFormat().writeImageToStream(solid(33, 12, juce::Colours::red), jpegOut);
    ASSERT_TRUE(LayoutInput::declaredImageSize(jpegOut.getData(), jpegOut.getDataSize(), w, h));
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 12);
    EXPECT_TRUE(LayoutInput::decodeImageFile(jpegOut.getData(), jpegOut.getDataSize()).isValid());

    // A GIF: 3 x 2, one image descriptor claiming 60000 x 60000 after an extension.
    const uint8_t gif[] = { 'G', 'I', 'F', '8', '9', 'a', 3, 0,    2,    0,    0,    0, 0, '!', 0xf9, 4,    1, 0,  0,
                            0,   0,   ',', 0,   0,   0,   0, 0x60, 0xea, 0x60, 0xea, 0, 2, 2,   0x4c, 0x01, 0, ';' };
    ASSERT_TRUE(LayoutInput::declaredImageSize(gif, sizeof(gif), w, h));
    EXPECT_EQ(w, 60000);
    EXPECT_EQ(h, 60000);
    EXPECT_FALSE(LayoutInput::decodeImageFile(gif, sizeof(gif)).isValid());

    const uint8_t junk[] = { 1, 2, 3, 4, 5 };
    EXPECT_FALSE(LayoutInput::declaredImageSize(junk, sizeof(junk), w, h));

    // The budget of a panel runs out.
    juce::int64 budget = 40;
    EXPECT_TRUE(LayoutInput::decodeImageFile(png.getData(), png.getSize(), &budget).isValid());
    EXPECT_EQ(budget, 5);
    EXPECT_FALSE(LayoutInput::decodeImageFile(png.getData(), png.getSize(), &budget).isValid());
}

// A PNG whose header declares 4096 x 4096 pixels and whose data is a few dozen
// bytes: refused before the 64 MB of its pixels are allocated, as it would end
// short of them anyway. The decoder runs in a child whose address space may
// grow by no more than 32 MB.
TEST(LayoutInput, APictureCostsNoMoreMemoryThanItsBytesCanHold)
{
#if ! defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs fork and an address-space limit, which the sanitizers' reservations exceed";
#else
    auto png = pngOf(solid(7, 5, juce::Colours::red));
    auto* bytes = static_cast<uint8_t*>(png.getData());
    const auto put32 = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    const auto crc32 = [](const uint8_t* p, size_t n) {
        uint32_t crc = 0xffffffffu;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    ASSERT_EQ(std::memcmp(bytes + 12, "IHDR", 4), 0);
    put32(16, 4096);   // width and height
    put32(20, 4096);
    put32(29, crc32(bytes + 12, 17));   // the chunk's CRC over its type and data
    int w = 0, h = 0;
    ASSERT_TRUE(LayoutInput::declaredImageSize(png.getData(), png.getSize(), w, h));
    ASSERT_EQ(w, 4096);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r"))
        {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlimit limit { static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20),
                             RLIM_INFINITY };
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        try
        {
            const bool decoded = LayoutInput::decodeImageFile(png.getData(), png.getSize()).isValid();
            _exit(decoded ? 2 : 0);
        }
        catch (...)   // the allocation failed: never back into the test runner
        {
            _exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the decoder died of signal " + std::to_string(WTERMSIG(status))
                                : "the child exited " + std::to_string(WEXITSTATUS(status)) +
                                      " (2: decoded, 3: no limit set, 4: an allocation failed)");
#endif
}

TEST(LayoutInput, DamagedPicturesFailQuietly)
{
    // Every byte of a small PNG and JPEG changed in turn, and every length cut:
    // each decodes or fails, never crashes (the framework's own readers crash on
    // some of these; found by the layout fuzzer).
    const auto picture = makeImage(16, 12, [](int x, int y) {
        return juce::Colour(static_cast<juce::uint8>(x * 16), static_cast<juce::uint8>(y * 20), 99,
                            static_cast<juce::uint8>(200 + x));
    });
    juce::MemoryOutputStream jpegOut;
    juce::JPEGImageFormat().writeImageToStream(picture, jpegOut);
    const juce::MemoryBlock files[] = { pngOf(picture), jpegOut.getMemoryBlock() };
    for (const auto& file : files)
    {
        const auto decoded = LayoutInput::decodeImageFile(file.getData(), file.getSize());
        ASSERT_TRUE(decoded.isValid());
        EXPECT_EQ(decoded.getWidth(), 16);
        for (size_t i = 0; i < file.getSize(); ++i)
        {
            auto damaged = file;
            static_cast<uint8_t*>(damaged.getData())[i] ^= 0x5a;
            LayoutInput::decodeImageFile(damaged.getData(), damaged.getSize());
            LayoutInput::decodeImageFile(file.getData(), i);
        }
    }
    // The PNG decodes to the pixels it was made of (within the rounding of
    // premultiplied alpha, there and back).
    const auto again = LayoutInput::decodeImageFile(files[0].getData(), files[0].getSize());
    for (const auto at : { juce::Point<int>(5, 7), juce::Point<int>(15, 0), juce::Point<int>(0, 11) })
    {
        const auto a = again.getPixelAt(at.x, at.y), b = picture.getPixelAt(at.x, at.y);
        EXPECT_EQ(a.getAlpha(), b.getAlpha());
        EXPECT_NEAR(a.getRed(), b.getRed(), 2);
        EXPECT_NEAR(a.getGreen(), b.getGreen(), 2);
        EXPECT_NEAR(a.getBlue(), b.getBlue(), 2);
    }
}

TEST(BuiltInImages, HaveTheirSizes)
{
    struct Case
    {
        BuiltInImage which;
        int w, h;
    };
    for (const auto c : { Case { BuiltInImage::background, 593, 242 }, Case { BuiltInImage::vu, 100, 6000 },
                          Case { BuiltInImage::meter, 2, 14 }, Case { BuiltInImage::fader, 31, 34 },
                          Case { BuiltInImage::button, 34, 17 } })
    {
        const auto image = builtInImage(c.which);
        EXPECT_EQ(image.getWidth(), c.w);
        EXPECT_EQ(image.getHeight(), c.h);
    }
    // The background is opaque: the panel draws it over its own colour.
    const auto background = builtInImage(BuiltInImage::background);
    for (int y = 0; y < 242; y += 11)
        for (int x = 0; x < 593; x += 13)
            ASSERT_EQ(background.getPixelAt(x, y).getAlpha(), 255);
}

TEST(BuiltInImages, RegeneratingGivesTheSameFiles)
{
    // The scripts are the source of the pictures (the built-in ones and the
    // demo's); the checked-in files are their output.
    struct Script
    {
        const char* folder;
        const char* script;
        std::vector<const char*> files;
    };
    const Script scripts[] = {
        { "resources/images",
          "make_panel_images.py",
          { "background.png", "vu.png", "meter.png", "fader.png", "button.png" } },
        { "resources/demo",
          "make_demo_images.py",
          { "background.png", "knob.png", "switch.png", "leds.png", "lamp.png" } },
    };
    for (const auto& s : scripts)
    {
        const auto folder = juce::File(TSP_SOURCE_DIR).getChildFile(s.folder);
        const juce::TemporaryFile out;
        ASSERT_TRUE(out.getFile().createDirectory());
        juce::ChildProcess python;
        ASSERT_TRUE(python.start(juce::StringArray { "python3", folder.getChildFile(s.script).getFullPathName(),
                                                     "--out", out.getFile().getFullPathName() }));
        ASSERT_TRUE(python.waitForProcessToFinish(180000));
        ASSERT_EQ(python.getExitCode(), 0u) << python.readAllProcessOutput();
        for (const char* name : s.files)
        {
            juce::MemoryBlock made, kept;
            ASSERT_TRUE(out.getFile().getChildFile(name).loadFileAsData(made)) << s.script << ": " << name;
            ASSERT_TRUE(folder.getChildFile(name).loadFileAsData(kept)) << s.folder << "/" << name;
            EXPECT_TRUE(made == kept) << s.folder << "/" << name << " differs from what " << s.script << " makes";
        }
        out.getFile().deleteRecursively();
    }
}
