// The instrument's face for authors: packing a layout with its picture files,
// the background and accent colour, the layout problems `tsp info` lists, and
// `tsp panel`.
#include "InstrumentCommands.h"
#include "LayoutPacking.h"
#include "gui/CKnob.h"
#include "gui/CPlayerGUI.h"
#include "gui/GuiSupport.h"
#include "support/InstrumentFiles.h"
#include "support/ToolCommands.h"

#include <gtest/gtest.h>

using namespace gui_test;

namespace
{
class LayoutPacking : public ::testing::Test
{
protected:
    juce::File writeLayout(const juce::String& text)
    {
        const auto file = folder.file("layout.xml");
        file.replaceWithText(text);
        return file;
    }
    void writePicture(const char* name, const juce::Image& image)
    {
        const auto png = pngOf(image);
        folder.file(name).replaceWithData(png.getData(), png.getSize());
    }
    juce::String imageText(const juce::Image& image) { return pngOf(image).toBase64Encoding(); }

    TempFolder folder;
};
}   // namespace

TEST_F(LayoutPacking, PictureFilesGoInsideTheLayout)
{
    writePicture("knob.png", solid(40, 400, juce::Colours::red));
    const auto layout = writeLayout(
        juce::CharPointer_UTF8("<Player width=\"300\">\n  <Images><1 file=\"knob.png\"/></Images>\n"
                               "  <knob 1=\"1\"/>\n  <Label 8=\"Caf\xc3\xa9 \xe2\x82\xac\"/>\n</Player>\n"));
    std::string text;
    const auto packed = packLayout(layout, text);
    ASSERT_TRUE(packed.wasOk()) << packed.getErrorMessage();
    EXPECT_EQ(text.find("file="), std::string::npos);
    for (const char c : text)
        ASSERT_LT(static_cast<unsigned char>(c), 128u) << "the stored layout is plain ASCII";

    TInstrument instrument;
    instrument.layoutXml = text;
    EXPECT_TRUE(layoutProblems(instrument).isEmpty()) << layoutProblems(instrument).joinIntoString("\n");
    CPlayerGUI panel(&instrument, nullptr);
    panel.loadLayout();
    EXPECT_EQ(panel.getWidth(), 300);
    ASSERT_EQ(panel.knobs.size(), 1);
    auto* knob = dynamic_cast<CKnob*>(panel.knobs[0]);
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getFrameCount(), 10);
    ASSERT_EQ(panel.labels.size(), 1);
    EXPECT_EQ(panel.labels[0]->getText(), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9 \xe2\x82\xac")));
}

TEST_F(LayoutPacking, RefusesWhatThePanelCannotShow)
{
    folder.file("notes.txt").replaceWithText("not a picture");
    struct Case
    {
        const char* layout;
        const char* because;
    };
    const Case cases[] = {
        { "<Player><Images><1 file=\"absent.png\"/></Images></Player>", "cannot read" },
        { "<Player><Images><1 file=\"notes.txt\"/></Images></Player>", "is not a PNG" },
        { "<Panel/>", "not \"Player\"" },
        { "<Player><Label></Player>", "layout.xml" },
    };
    for (const auto& c : cases)
    {
        std::string text;
        const auto r = packLayout(writeLayout(c.layout), text);
        ASSERT_TRUE(r.failed()) << c.layout;
        EXPECT_TRUE(r.getErrorMessage().contains(c.because)) << r.getErrorMessage();
    }

    TInstrument instrument;
    const auto before = instrument.layoutXml;
    FaceOptions face;
    face.layout = writeLayout("<Player width=\"100\"/>");
    face.background = folder.file("notes.txt");
    face.accentColour = 0xff102030u;
    EXPECT_TRUE(applyFace(instrument, face).failed());
    EXPECT_EQ(instrument.layoutXml, before);
    EXPECT_TRUE(instrument.backgroundImage.empty());
    EXPECT_NE(instrument.settings.accentColour, 0xff102030u);

    writePicture("back.png", solid(100, 50, juce::Colours::blue));
    face.background = folder.file("back.png");
    ASSERT_TRUE(applyFace(instrument, face).wasOk());
    EXPECT_EQ(instrument.settings.accentColour, 0xff102030u);
    EXPECT_FALSE(instrument.backgroundImage.empty());
    EXPECT_NE(instrument.layoutXml.find("width=\"100\""), std::string::npos);
}

TEST_F(LayoutPacking, ProblemsOfALayout)
{
    const auto goodImage = imageText(solid(8, 8, juce::Colours::red));
    struct Case
    {
        juce::String layout;
        const char* problem;   // a part of the one problem reported; empty: none
    };
    const Case cases[] = {
        { juce::String(TInstrument::defaultLayout().data()), "" },
        { "<Player><Label></Player>", "not well-formed" },
        { "<Panel/>", "not \"Player\"" },
        { "<Player width=\"0\"/>", "width 0 is outside" },
        { "<Player><Slider/></Player>", "no such element" },
        { "<Player><Images><1>12.ABCDEFG</1></Images></Player>", "image 1 is refused: its text is not a picture" },
        { "<Player><knob 1=\"4\"/></Player>", "image 4 is missing (a plain knob" },
        { "<Player><knob 1=\"2\"/><Images><2>" + goodImage + "</2></Images></Player>", "image 2 is missing" },
        { "<Player><Images><2>" + goodImage + "</2></Images><fader 1=\"2\"/><Button 1=\"-1\"/></Player>", "" },
        { "<Player><knob 2=\"999\"/></Player>", "binding 999 does nothing" },
        { "<Player><meter 2=\"35\"/></Player>", "binding 35" },
        { "<Player><Combo 2=\"50\"/></Player>", "binding 50" },
        { "<Player><Label 2=\"7\"/></Player>", "binding 7" },
        { "<Player><keyboard 2=\"17\"/></Player>", "binding 17" },
        { "<Player><Button 2=\"-3\"/><Label/><knob 2=\"327\"/><Combo 2=\"201\"/><vu 2=\"34\"/></Player>", "" },
    };
    for (const auto& c : cases)
    {
        TInstrument instrument;
        instrument.layoutXml = c.layout.toStdString();
        const auto problems = layoutProblems(instrument);
        if (*c.problem == 0)
            EXPECT_TRUE(problems.isEmpty()) << c.layout << ": " << problems.joinIntoString("\n");
        else
        {
            ASSERT_EQ(problems.size(), 1) << c.layout << ": " << problems.joinIntoString("\n");
            EXPECT_TRUE(problems[0].contains(c.problem)) << problems[0];
        }
    }

    // A fader, button or meter without its image shows the built-in one: a note.
    TInstrument fallback;
    fallback.layoutXml = "<Player><fader 1=\"3\"/><Button 1=\"0\"/></Player>";
    juce::StringArray notes;
    EXPECT_TRUE(layoutProblems(fallback, &notes).isEmpty());
    EXPECT_EQ(notes.size(), 2);

    TInstrument withBadBackground;
    withBadBackground.backgroundImage = { 1, 2, 3 };
    ASSERT_EQ(layoutProblems(withBadBackground).size(), 1);
    EXPECT_TRUE(layoutProblems(withBadBackground)[0].contains("background"));

    // The demo's own layout has none.
    TInstrument demo;
    FaceOptions face;
    face.layout = juce::File(TSP_SOURCE_DIR).getChildFile("resources/demo/layout.xml");
    ASSERT_TRUE(applyFace(demo, face).wasOk());
    EXPECT_TRUE(layoutProblems(demo).isEmpty()) << layoutProblems(demo).joinIntoString("\n");
}

TEST(LayoutColours, ParseColour)
{
    EXPECT_EQ(parseColour("ff1d6f66"), 0xff1d6f66u);
    EXPECT_EQ(parseColour("#1d6f66"), 0xff1d6f66u);
    EXPECT_EQ(parseColour("0x801d6f66"), 0x801d6f66u);
    for (const char* bad : { "", "12345", "ff1d6f6g", "1d6f66ff00", "red" })
        EXPECT_FALSE(parseColour(bad).has_value()) << bad;
}

TEST_F(LayoutPacking, PanelCommandDrawsThePanel)
{
    const auto tse = folder.file("plain.tse");
    ASSERT_TRUE(writeTestInstrument(tse, {}).wasOk());
    const auto out = folder.file("panel.png");
    EXPECT_EQ(panelCommand({ tse.getFullPathName(), out.getFullPathName(), "--scale", "2", "--level", "-12" }), 0);
    const auto picture = juce::ImageFileFormat::loadFrom(out);
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.getWidth(), 1186);
    EXPECT_EQ(picture.getHeight(), 484);
    EXPECT_EQ(picture.getPixelAt(20, 20).getAlpha(), 255);

    EXPECT_EQ(panelCommand({ tse.getFullPathName() }), 2);
    EXPECT_EQ(panelCommand({ tse.getFullPathName(), out.getFullPathName(), "--scale", "9" }), 2);
    EXPECT_EQ(panelCommand({ folder.file("absent.tse").getFullPathName(), out.getFullPathName() }), 1);
}

TEST_F(LayoutPacking, PackAndPanelSayEveryProblemByTheLineOfTheLayoutFile)
{
    writeSineWav(folder.file("a.wav"), 4410, 1, 44100, 100.0);
    folder.file("in.sfz").replaceWithText("<region> sample=a.wav key=60\n");
    // A PNG header that declares 5000 x 5000 pixels: refused before any decoding.
    juce::MemoryOutputStream huge;
    huge.write("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    huge.writeIntBigEndian(5000);
    huge.writeIntBigEndian(5000);
    huge.write("\x08\x06\0\0\0\0\0\0\0", 9);
    folder.file("huge.png").replaceWithData(huge.getData(), huge.getDataSize());

    const struct
    {
        const char* what;
        const char* layout;
        const char* says;
        bool refused;   // pack fails at once; else a warning, an error with --strict
    } cases[] = {
        { "an unknown element", "<Player>\n  <Label/>\n  <Slider/>\n</Player>", "line 3 <Slider>: no such element",
          false },
        { "a binding no knob has", "<Player>\n\n  <knob 2=\"999\"/>\n</Player>",
          "line 3 <knob>: binding 999 does nothing", false },
        { "a missing image", "<Player>\n  <knob\n    1=\"4\"/>\n</Player>", "line 2 <knob>: image 4 is missing",
          false },
        { "a width of 9000", "<Player width=\"9000\">\n</Player>", "width 9000 is outside 1 to 4096", false },
        { "a document type declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE Player>\n<Player/>",
          "a document type declaration, which a layout may not have: its entities could make a short text expand "
          "without bound or read other files, and a layout needs none at line 2, column 1",
          true },
        { "a 5000 x 5000 picture", "<Player>\n  <Images><1 file=\"huge.png\"/></Images>\n</Player>",
          "huge.png is refused: it is 5000 x 5000 pixels, over the 16-megapixel limit of one picture", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeLayout(c.layout);
        for (const bool strict : { true, false })   // the instrument of the last one is drawn
        {
            juce::StringArray args { folder.file("in.sfz").getFullPathName(), folder.file("out.tse").getFullPathName(),
                                     "--layout", folder.file("layout.xml").getFullPathName() };
            if (strict)
                args.add("--strict");
            folder.file("out.tse").deleteFile();
            const auto r = runCommand(packCommand, args);
            EXPECT_EQ(r.exitCode, c.refused || strict ? 1 : 0) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("offset"), std::string::npos) << r.err;
        }
        if (c.refused)
            continue;
        // Packed without --strict, its panel is drawn and the problem said again.
        const auto drawn = runCommand(
            panelCommand, { folder.file("out.tse").getFullPathName(), folder.file("panel.png").getFullPathName() });
        EXPECT_EQ(drawn.exitCode, 1);
        EXPECT_TRUE(folder.file("panel.png").existsAsFile());
        // The stored layout has lines of its own: the problem, not the line, is the same.
        const juce::String says(c.says);
        const auto problem = says.containsChar('>') ? says.fromFirstOccurrenceOf(">", false, false) : says;
        EXPECT_NE(drawn.err.find(problem.toStdString()), std::string::npos) << drawn.err;
    }
}

TEST_F(LayoutPacking, ReadableNamesAreStoredAsTheNumbersThePanelReads)
{
    writeSineWav(folder.file("a.wav"), 4410, 1, 44100, 100.0);
    folder.file("in.sfz").replaceWithText("<region> sample=a.wav key=60\n");
    const struct
    {
        const char* element;
        const char* stored;   // empty: refused
    } cases[] = {
        { "<knob image=\"1\" binding=\"gain\"/>", "<knob 1=\"1\" 2=\"2\"/>" },
        { "<knob binding=\"cc7\" knobFillColour=\"ff35c2b0\"/>", "<knob 2=\"207\" 16782197=\"ff35c2b0\"/>" },
        { "<keyboard binding=\"channel3\" range=\"36,95\" option=\"1\"/>", "<keyboard 2=\"3\" 4=\"36,95\" 3=\"1\"/>" },
        { "<meter binding=\"output2\"/>", "<meter 2=\"2\"/>" },
        { "<Label binding=\"groupName\" text=\"x\" fontHeight=\"9\" textColour=\"ffffffff\"/>",
          "<Label 2=\"2\" 8=\"x\" 7=\"9\" 16777957=\"ffffffff\"/>" },
        { "<Button 2=\"9\" 1=\"0\"/>", "<Button 2=\"9\" 1=\"0\"/>" },
        { "<knob binding=\"gian\"/>", "" },
        { "<meter binding=\"output35\"/>", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element);
        writeLayout(juce::String("<Player>") + c.element + "</Player>");
        std::string stored;
        const auto r = packLayout(folder.file("layout.xml"), stored);
        if (*c.stored == 0)
        {
            EXPECT_TRUE(r.failed());
            EXPECT_TRUE(r.getErrorMessage().contains("names no binding of this kind of control"))
                << r.getErrorMessage();
            continue;
        }
        ASSERT_TRUE(r.wasOk()) << r.getErrorMessage();
        // The same attributes, in any order.
        const auto document = juce::XmlDocument::parse(juce::String(stored));
        ASSERT_NE(document, nullptr);
        const auto* got = document->getFirstChildElement();
        const auto want = juce::XmlDocument::parse(juce::String(c.stored));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->getNumAttributes(), want->getNumAttributes()) << stored;
        for (int i = 0; i < want->getNumAttributes(); ++i)
            EXPECT_EQ(got->getStringAttribute(want->getAttributeName(i)), want->getAttributeValue(i)) << stored;
    }
}

TEST_F(LayoutPacking, TheLayoutDocumentsWorkedExamplePacksAndDraws)
{
    const auto doc = juce::File(TSP_SOURCE_DIR).getChildFile("docs/LAYOUT.md").loadFileAsString();
    const auto example = doc.fromFirstOccurrenceOf("```xml\n", false, false).upToFirstOccurrenceOf("```", false, false);
    ASSERT_TRUE(example.contains("<Player"));
    writeLayout(example);
    writeSineWav(folder.file("a.wav"), 4410, 1, 44100, 100.0);
    folder.file("kit.sfz").replaceWithText("<region> sample=a.wav key=60\n");
    const auto packed = runCommand(packCommand,
                                   { folder.file("kit.sfz").getFullPathName(), folder.file("Kit.tse").getFullPathName(),
                                     "--strict", "--layout", folder.file("layout.xml").getFullPathName() });
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const auto drawn = runCommand(
        panelCommand, { folder.file("Kit.tse").getFullPathName(), folder.file("kit-panel.png").getFullPathName() });
    EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_EQ(juce::ImageFileFormat::loadFrom(folder.file("kit-panel.png")).getWidth(), 400);
}

TEST_F(LayoutPacking, PanelMarksTheKeysOfEveryGroupThatPlaysFromTheFirstNote)
{
    writeSineWav(folder.file("a.wav"), 4410, 1, 44100, 100.0);
    // The default layout's keyboard shows keys 36 to 95 at (9, 180), 574 x 60.
    const auto keyboardOf = [&](const char* sfz) {
        folder.file("in.sfz").replaceWithText(sfz);
        const auto tse = folder.file("in.tse"), png = folder.file("in.png");
        EXPECT_EQ(
            runCommand(packCommand, { folder.file("in.sfz").getFullPathName(), tse.getFullPathName(), "--name", "Kit" })
                .exitCode,
            0);
        EXPECT_EQ(runCommand(panelCommand, { tse.getFullPathName(), png.getFullPathName() }).exitCode, 0);
        return juce::ImageFileFormat::loadFrom(png).getClippedImage({ 9, 180, 574, 60 }).createCopy();
    };
    const auto threeGroups = keyboardOf("<group> group_label=Kick\n<region> sample=a.wav key=36\n"
                                        "<group> group_label=Snare\n<region> sample=a.wav key=38\n"
                                        "<group> group_label=Hat\n<region> sample=a.wav key=42\n");
    const auto oneGroup = keyboardOf("<group> group_label=Kick\n<region> sample=a.wav key=36\n"
                                     "<region> sample=a.wav key=38\n<region> sample=a.wav key=42\n");
    const auto kickOnly = keyboardOf("<group> group_label=Kick\n<region> sample=a.wav key=36\n");
    const auto differing = [](const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(differing(threeGroups, oneGroup), 0) << "the drums of the other groups are dimmed";
    EXPECT_GT(differing(threeGroups, kickOnly), 100) << "the panel marks no keys";
}
