// The loading overlay and its spinner.
#include "GuiSupport.h"
#include "gui/CLoadingComponent.h"

#include <gtest/gtest.h>

using namespace gui_test;

TEST(LoadingOverlay, PlacesItsChildrenAroundTheMiddle)
{
    CLoadingComponent overlay;
    overlay.setSize(600, 250);
    EXPECT_EQ(overlay.getSpinner().getBounds(), juce::Rectangle<int>(275, 62, 50, 50));
    EXPECT_EQ(overlay.getHintLabel().getBounds(), juce::Rectangle<int>(0, 122, 600, 50));
    EXPECT_EQ(overlay.getProgressBar().getBounds(), juce::Rectangle<int>(50, 182, 500, 25));
    EXPECT_EQ(overlay.getHintLabel().getName(), "Hint");
    EXPECT_EQ(overlay.getHintLabel().getText(), "Please wait...");
    EXPECT_EQ(overlay.getHintLabel().getJustificationType().getFlags(), 36);
    EXPECT_EQ(overlay.progress, -1.0);
    EXPECT_FALSE(overlay.isOpaque());
    for (auto* child : overlay.getChildren())
        EXPECT_TRUE(child->isVisible());
    // The background is the light grey until a load names a colour.
    EXPECT_EQ(draw(overlay).getPixelAt(5, 5), juce::Colour(0xffd3d3d3));
}

TEST(LoadingOverlay, TakesTheInstrumentsColour)
{
    CLoadingComponent overlay;
    overlay.setSize(600, 250);
    const juce::Colour colour(0xff204060);
    overlay.setBackgroundColour(colour);
    EXPECT_EQ(overlay.getHintLabel().findColour(juce::Label::textColourId), colour.contrasting(0.7f));
    EXPECT_EQ(overlay.getProgressBar().findColour(juce::ProgressBar::foregroundColourId), colour.contrasting(0.5f));
    EXPECT_EQ(overlay.getProgressBar().findColour(juce::ProgressBar::backgroundColourId), colour);
    EXPECT_EQ(draw(overlay).getPixelAt(5, 5), colour);
}

TEST(Spinner, TurnsOnlyWhileVisibleAndLightsThePetalsInTurn)
{
    const auto angles = CSpinner::makeAngles();
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_NEAR(angles[1], 0.0833f, 1e-6f);
    EXPECT_NEAR(angles[12], 0.9996f, 1e-4f);

    CSpinner spinner;
    spinner.setSize(50, 50);
    EXPECT_FALSE(spinner.isTurning());
    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isTurning());
    std::vector<int> lit;
    for (int i = 0; i < 14; ++i)
    {
        spinner.step();
        lit.push_back(spinner.getLitPetal());
    }
    EXPECT_EQ(lit, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2 }));
    // The lit petal goes at once (only its fading snapshot stays, on screen).
    EXPECT_EQ(spinner.getNumChildComponents(), 0);
    spinner.setVisible(false);
    EXPECT_FALSE(spinner.isTurning());

    // Twelve faint petals round the middle, none over it.
    const auto drawn = draw(spinner);
    EXPECT_EQ(drawn.getPixelAt(25, 25).getAlpha(), 0);
    int faint = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            faint += drawn.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(faint, 150);
    EXPECT_LE(drawn.getPixelAt(25, 45).getAlpha(), 0x4c + 1);
    EXPECT_GT(drawn.getPixelAt(25, 45).getAlpha(), 0x40);
}
