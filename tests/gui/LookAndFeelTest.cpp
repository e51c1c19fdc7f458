// The plug-in's look and feel: its colours, the combo box, menus, and its life
// as the process's default.
#include "GuiSupport.h"
#include "gui/CLoadingComponent.h"
#include "gui/CLookAndFeel.h"
#include "plugin/PluginFixture.h"

#include <gtest/gtest.h>

using namespace gui_test;

namespace
{
const juce::Colour background { 0xff000000 }, outline { 0xffff0000 }, arrow { 0xff00ff00 };

juce::Image drawBox(juce::Colour buttonColour, bool enabled)
{
    CLookAndFeel lookAndFeel;
    juce::ComboBox box;
    box.setLookAndFeel(&lookAndFeel);
    box.setBounds(0, 0, 120, 24);
    box.setColour(juce::ComboBox::backgroundColourId, background);
    box.setColour(juce::ComboBox::outlineColourId, outline);
    box.setColour(juce::ComboBox::arrowColourId, arrow);
    box.setColour(juce::ComboBox::buttonColourId, buttonColour);
    box.setEnabled(enabled);
    auto image = draw(box);
    box.setLookAndFeel(nullptr);
    return image;
}

int countPixels(const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt(x, y) == colour ? 1 : 0;
    return n;
}
}   // namespace

TEST(LookAndFeel, OwnColours)
{
    CLookAndFeel lookAndFeel;
    EXPECT_EQ(lookAndFeel.findColour(juce::TextButton::buttonColourId), juce::Colour(0xfffffafa));
    EXPECT_EQ(lookAndFeel.findColour(juce::ScrollBar::thumbColourId), juce::Colour(0xffd3d3d3));
    EXPECT_EQ(lookAndFeel.findColour(juce::ProgressBar::backgroundColourId), juce::Colour(0xff00ffff));
    EXPECT_EQ(lookAndFeel.findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xff87ceeb));
    EXPECT_EQ(lookAndFeel.getPopupMenuFont().getHeight(), 15.0f);

    // The loading overlay's bar, unless recoloured, is sky blue on cyan.
    CLoadingComponent overlay;
    overlay.setLookAndFeel(&lookAndFeel);
    EXPECT_EQ(overlay.getProgressBar().findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xff87ceeb));
    EXPECT_EQ(overlay.getProgressBar().findColour(juce::ProgressBar::backgroundColourId), juce::Colour(0xff00ffff));
    overlay.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, ComboBoxOutlineButtonAndArrows)
{
    // A transparent button colour: no lozenge, only the arrows over the background.
    const auto plain = drawBox(juce::Colours::transparentBlack, true);
    EXPECT_EQ(plain.getPixelAt(0, 12), outline);   // a one-pixel outline
    EXPECT_EQ(plain.getPixelAt(1, 12), background);
    EXPECT_EQ(plain.getPixelAt(60, 0), outline);
    EXPECT_EQ(plain.getPixelAt(60, 1), background);
    EXPECT_GT(countPixels(plain, arrow), 10);
    int notBoxColours = 0;
    for (int y = 1; y < 23; ++y)
        for (int x = 1; x < 119; ++x)
        {
            const auto p = plain.getPixelAt(x, y);
            notBoxColours += (p != background && p.getRed() != 0) ? 1 : 0;
        }
    EXPECT_EQ(notBoxColours, 0) << "something besides the arrows was drawn";

    // An opaque button colour draws the lozenge where the button is.
    const auto withButton = drawBox(juce::Colours::blue, true);
    int bluish = 0;
    for (int y = 1; y < 23; ++y)
        for (int x = 1; x < 119; ++x)
            bluish += withButton.getPixelAt(x, y).getBlue() > 100 ? 1 : 0;
    EXPECT_GT(bluish, 50);

    // Disabled: no arrows at all.
    const auto disabled = drawBox(juce::Colours::transparentBlack, false);
    EXPECT_EQ(countPixels(disabled, arrow), 0);
    int greenish = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 120; ++x)
            greenish += disabled.getPixelAt(x, y).getGreen() > 0 ? 1 : 0;
    EXPECT_EQ(greenish, 0);
    EXPECT_EQ(disabled.getPixelAt(0, 12), outline);
}

class SharedLookAndFeel : public PluginFixture
{
};

TEST_F(SharedLookAndFeel, IsTheDefaultWhileAnyProcessorLives)
{
    auto isOurs = [] { return dynamic_cast<CLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };
    ASSERT_FALSE(isOurs());
    auto first = std::make_unique<CTSP>();
    EXPECT_TRUE(isOurs());
    auto* shared = &juce::LookAndFeel::getDefaultLookAndFeel();
    auto second = std::make_unique<CTSP>();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    // Closing the first instance leaves the second's windows their look.
    first.reset();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    second.reset();
    EXPECT_FALSE(isOurs());
}
