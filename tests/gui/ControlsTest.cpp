// The filmstrip knob, the image fader and the on-screen keyboard.
#include "GuiSupport.h"
#include "gui/CKnob.h"
#include "gui/CPlayerKeyboard.h"
#include "gui/RFader.h"

#include <gtest/gtest.h>

using namespace gui_test;

namespace
{
// A strip whose frame k is painted with red = 10 k (frames of `side` pixels).
juce::Image strip(int side, int frames, bool stacked)
{
    return makeImage(stacked ? side : side * frames, stacked ? side * frames : side, [side, stacked](int x, int y) {
        return juce::Colour(static_cast<juce::uint8>(10 * ((stacked ? y : x) / side)), 0, 0);
    });
}

int shownFrame(CKnob& knob)
{
    return draw(knob).getPixelAt(knob.getFrameWidth() / 2, knob.getFrameHeight() / 2).getRed() / 10;
}

struct Recorder : RFaderDelegate
{
    std::vector<std::pair<float, bool>> calls;
    void faderValueChanged(RFader* fader, bool flag) override { calls.emplace_back(fader->getValue(), flag); }
};

// A 20 x 100 vertical fader with a 20 x 20 handle: travel 80.
struct FaderFixture : ::testing::Test
{
    FaderFixture()
    {
        fader.setSize(20, 100);
        fader.setHandle(solid(20, 20, juce::Colours::white));
        fader.setDelegate(&recorder);
    }
    void click(float y)
    {
        fader.mouseDown(mouseAt(fader, { 10.0f, y }, { 10.0f, y }));
        fader.mouseUp(mouseAt(fader, { 10.0f, y }, { 10.0f, y }));
    }
    int handleTopDrawn()
    {
        const auto drawn = draw(fader);
        for (int y = 0; y < drawn.getHeight(); ++y)
            if (drawn.getPixelAt(10, y).getAlpha() != 0)
                return y;
        return -1;
    }
    RFader fader;
    Recorder recorder;
};
}   // namespace

TEST(Knob, FramesFollowTheValueWithTheLastOnlyAtTheEnd)
{
    struct Case
    {
        double value;
        int frame;
    };
    const Case cases[] = { { 0.0, 0 }, { 0.1, 0 }, { 0.1999, 0 }, { 0.2, 1 }, { 0.55, 4 }, { 0.9999, 8 }, { 1.0, 9 } };
    for (const bool stacked : { true, false })
    {
        CKnob knob;
        knob.setFilmstrip(strip(40, 10, stacked));
        EXPECT_EQ(knob.getFrameCount(), 10);
        EXPECT_EQ(knob.isStacked(), stacked);
        EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(0, 0, 40, 40));
        for (const auto c : cases)
        {
            knob.setValue(c.value, juce::dontSendNotification);
            EXPECT_EQ(knob.currentFrame(), c.frame) << c.value << (stacked ? " stacked" : " side by side");
            EXPECT_EQ(shownFrame(knob), c.frame) << c.value;
        }
    }
}

TEST(Knob, FrameCountOverride)
{
    CKnob knob;
    knob.setFilmstrip(strip(40, 10, true));
    knob.setFrameCount(5);
    EXPECT_EQ(knob.getFrameWidth(), 40);
    EXPECT_EQ(knob.getFrameHeight(), 80);
    EXPECT_EQ(knob.getBounds().getHeight(), 80);
    knob.setValue(1.0, juce::dontSendNotification);
    EXPECT_EQ(knob.currentFrame(), 4);
    // Counts below one or beyond the strip's 400 rows would leave empty frames.
    for (const int ignored : { 0, -3, 401, 1 << 30 })
    {
        knob.setFrameCount(ignored);
        EXPECT_EQ(knob.getFrameCount(), 5) << ignored;
    }
    knob.setFrameCount(400);
    EXPECT_EQ(knob.getFrameHeight(), 1);
    draw(knob);

    CKnob bare;   // no strip: a light grey square
    bare.setSize(10, 10);
    EXPECT_EQ(draw(bare).getPixelAt(5, 5), juce::Colour(0xffd3d3d3));
    EXPECT_EQ(bare.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(bare.getMinimum(), 0.0);
    EXPECT_EQ(bare.getMaximum(), 1.0);
}

TEST_F(FaderFixture, HandleSitsAlongTheTravel)
{
    EXPECT_EQ(fader.getValue(), 1.0f);
    EXPECT_EQ(fader.travel(), 80);
    EXPECT_EQ(handleTopDrawn(), 0);
    fader.setValue(0.0f, true, false);
    EXPECT_EQ(handleTopDrawn(), 80);
    fader.setValue(0.5f, true, false);
    EXPECT_EQ(handleTopDrawn(), 40);
    EXPECT_TRUE(recorder.calls.empty());

    fader.setEnabled(false);
    EXPECT_EQ(handleTopDrawn(), -1);
    fader.setEnabled(true);

    fader.setSize(100, 20);
    fader.setVertical(false);
    fader.setValue(0.25f, true, false);
    const auto drawn = draw(fader);
    EXPECT_EQ(drawn.getPixelAt(19, 10).getAlpha(), 0);
    EXPECT_NE(drawn.getPixelAt(20, 10).getAlpha(), 0);
}

TEST_F(FaderFixture, ClickBesideTheHandleJumpsThere)
{
    click(40.0f);   // off the handle (0..20)
    EXPECT_EQ(fader.getValue(), 0.5f);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.calls[0].second);
    click(40.0f);   // the same place again: no change, no call
    EXPECT_EQ(recorder.calls.size(), 1u);
    click(200.0f);   // beyond the end: limited
    EXPECT_EQ(fader.getValue(), 0.0f);
}

TEST_F(FaderFixture, DraggingTheHandleMovesItByThePixel)
{
    fader.mouseDown(mouseAt(fader, { 10.0f, 10.0f }, { 10.0f, 10.0f }));
    EXPECT_TRUE(fader.isDragging());
    fader.mouseDrag(mouseAt(fader, { 10.0f, 18.0f }, { 10.0f, 10.0f }, 1, true));
    EXPECT_FLOAT_EQ(fader.getValue(), 0.9f);
    fader.mouseUp(mouseAt(fader, { 10.0f, 18.0f }, { 10.0f, 10.0f }, 1, true));
    EXPECT_FALSE(fader.isDragging());
    EXPECT_FLOAT_EQ(fader.getValue(), 0.9f);   // a drag's release does not jump
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_FALSE(recorder.calls[0].second);
}

TEST_F(FaderFixture, WheelAndDoubleClick)
{
    fader.setValue(0.95f, true, false);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    fader.mouseWheelMove(mouseAt(fader, {}, {}), wheel);
    EXPECT_EQ(fader.getValue(), 1.0f);
    ASSERT_EQ(recorder.calls.size(), 1u);
    fader.mouseWheelMove(mouseAt(fader, {}, {}), wheel);
    EXPECT_EQ(recorder.calls.size(), 1u);

    fader.setValue(0.3f, true, false);
    fader.mouseDoubleClick(mouseAt(fader, {}, {}, 2));
    EXPECT_EQ(fader.getValue(), 1.0f);
    EXPECT_EQ(recorder.calls.size(), 2u);

    // A horizontal fader takes the sideways wheel when there is one.
    fader.setVertical(false);
    fader.setValue(0.5f, true, false);
    wheel.deltaX = -0.25f;
    fader.mouseWheelMove(mouseAt(fader, {}, {}), wheel);
    EXPECT_EQ(fader.getValue(), 0.25f);
}

TEST_F(FaderFixture, HandleAsLongAsTheFaderHasNoTravelToMapTheMouseOnto)
{
    fader.setSize(20, 20);
    fader.setValue(0.5f, true, false);
    ASSERT_EQ(fader.travel(), 0);
    click(10.0f);
    click(3.0f);
    fader.mouseDown(mouseAt(fader, { 10.0f, 5.0f }, { 10.0f, 5.0f }));
    fader.mouseDrag(mouseAt(fader, { 10.0f, 15.0f }, { 10.0f, 5.0f }, 1, true));
    fader.mouseUp(mouseAt(fader, { 10.0f, 15.0f }, { 10.0f, 5.0f }, 1, true));
    EXPECT_EQ(fader.getValue(), 0.5f);
    EXPECT_TRUE(recorder.calls.empty());
    fader.setSize(20, 10);   // a handle longer than the fader
    click(5.0f);
    EXPECT_EQ(fader.getValue(), 0.5f);
    draw(fader);
}

TEST(PlayerKeyboard, NamesTheCKeysWhenAsked)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard(state);
    EXPECT_TRUE(keyboard.getShowNoteNames());
    EXPECT_EQ(keyboard.getWhiteNoteText(24), "C0");
    EXPECT_EQ(keyboard.getWhiteNoteText(60), "C3");
    EXPECT_EQ(keyboard.getWhiteNoteText(120), "C8");
    EXPECT_EQ(keyboard.getWhiteNoteText(62), "");
    keyboard.setOctaveForMiddleC(4);
    EXPECT_EQ(keyboard.getWhiteNoteText(60), "C4");
    keyboard.setShowNoteNames(false);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(keyboard.getWhiteNoteText(note), "") << note;
}
