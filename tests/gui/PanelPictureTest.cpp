// The default panel and the demo's panel against reference pictures kept in
// tests/gui/reference/. The comparison forgives the odd pixel of text
// anti-aliasing but not a control, caption or picture that moved.
//
// To refresh the references after an intended change of the panel's look:
//   TSP_REFRESH_REFERENCES=1 build/tests/tsp_tests --gtest_filter='PanelPicture*'
// then look at the new pictures before committing them.
#include "GuiSupport.h"
#include "LayoutPacking.h"
#include "gui/PanelPicture.h"
#include "engine/TInstrument.h"

#include <gtest/gtest.h>

namespace
{
juce::File referenceFolder()
{
    return juce::File(TSP_SOURCE_DIR).getChildFile("tests/gui/reference");
}

struct Difference
{
    double strongPixels = 0.0;   // fraction of pixels with a channel more than 48 off
    int worstBlock = 0;          // largest mean difference of an 8 x 8 block, 0..255
};

Difference compare(const juce::Image& a, const juce::Image& b)
{
    Difference d;
    int strong = 0;
    const int w = a.getWidth(), h = a.getHeight();
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8)
        {
            int sum[3] = {}, n = 0;
            for (int y = by; y < juce::jmin(h, by + 8); ++y)
                for (int x = bx; x < juce::jmin(w, bx + 8); ++x)
                {
                    const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                    const int dr = p.getRed() - q.getRed(), dg = p.getGreen() - q.getGreen(),
                              db = p.getBlue() - q.getBlue();
                    sum[0] += dr;
                    sum[1] += dg;
                    sum[2] += db;
                    ++n;
                    if (std::abs(dr) > 48 || std::abs(dg) > 48 || std::abs(db) > 48)
                        ++strong;
                }
            for (const int s : sum)
                d.worstBlock = juce::jmax(d.worstBlock, std::abs(s) / n);
        }
    d.strongPixels = static_cast<double>(strong) / (w * h);
    return d;
}

void checkAgainstReference(const juce::Image& picture, const juce::String& name)
{
    const auto reference = referenceFolder().getChildFile(name + ".png");
    if (juce::SystemStats::getEnvironmentVariable("TSP_REFRESH_REFERENCES", {}).isNotEmpty())
    {
        reference.getParentDirectory().createDirectory();
        reference.deleteFile();
        juce::FileOutputStream out(reference);
        ASSERT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(picture, out));
        std::cout << "refreshed " << reference.getFullPathName() << "\n";
        return;
    }
    const auto expected = juce::ImageFileFormat::loadFrom(reference);
    ASSERT_TRUE(expected.isValid()) << "no reference picture " << reference.getFullPathName();
    const auto actualFile =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + "-actual.png");
    auto keepActual = [&] {
        actualFile.deleteFile();
        juce::FileOutputStream out(actualFile);
        juce::PNGImageFormat().writeImageToStream(picture, out);
        return actualFile.getFullPathName();
    };
    ASSERT_EQ(picture.getBounds(), expected.getBounds()) << "the panel's size changed; drawn: " << keepActual();
    const auto d = compare(picture, expected);
    EXPECT_LE(d.strongPixels, 0.002) << "pixels moved; drawn: " << keepActual();
    EXPECT_LE(d.worstBlock, 12) << "a region changed; drawn: " << keepActual();
}
}   // namespace

TEST(PanelPicture, DefaultPanel)
{
    TInstrument instrument;   // no layout of its own: the default one, on the built-in background
    juce::StringArray alerts;
    const auto picture = drawPanelPicture(instrument, {}, &alerts);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.joinIntoString("\n");
    EXPECT_EQ(picture.getWidth(), 593);
    EXPECT_EQ(picture.getHeight(), 242);
    checkAgainstReference(picture, "default-panel");

    // Scaled, the same panel at twice the pixels.
    const auto twice = drawPanelPicture(instrument, { 2.0f, -6.0f });
    EXPECT_EQ(twice.getWidth(), 1186);
    EXPECT_EQ(twice.getHeight(), 484);
}

TEST(PanelPicture, DemoPanel)
{
    // The demo's face as resources/demo/make-demo.sh packs it.
    TInstrument instrument;
    instrument.name = "Demo Plucks";
    instrument.groups.front()->name = "Plucks";
    const auto demo = juce::File(TSP_SOURCE_DIR).getChildFile("resources/demo");
    FaceOptions face;
    face.layout = demo.getChildFile("layout.xml");
    face.background = demo.getChildFile("background.png");
    face.accentColour = 0xff1d6f66u;
    const auto applied = applyFace(instrument, face);
    ASSERT_TRUE(applied.wasOk()) << applied.getErrorMessage();
    juce::StringArray alerts;
    const auto picture = drawPanelPicture(instrument, {}, &alerts);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.joinIntoString("\n");
    checkAgainstReference(picture, "demo-panel");
}
