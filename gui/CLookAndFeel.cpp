#include "gui/CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xfffffafa));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xffd3d3d3));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xff00ffff));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff87ceeb));
}

void CLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                                int buttonW, int buttonH, juce::ComboBox& box)
{
    // isEnabled() answers for the parents too.
    const bool enabled = box.isEnabled();
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));

    // The focus outline keeps the outline colour: a layout sets only that one.
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    if (enabled && box.hasKeyboardFocus(false))
        g.drawRect(0, 0, width, height, 2);
    else
        g.drawRect(0, 0, width, height, 1);

    const float thickness = ! enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);
    const auto buttonColour = box.findColour(juce::ComboBox::buttonColourId);
    auto base = buttonColour.withMultipliedSaturation(box.hasKeyboardFocus(true) ? 1.3f : 0.9f);
    if (isButtonDown)
        base = base.contrasting(0.2f);
    base = base.withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    if (! buttonColour.isTransparent())
        drawGlassLozenge(g, static_cast<float>(buttonX) + thickness, static_cast<float>(buttonY) + thickness,
                         static_cast<float>(buttonW) - 2.0f * thickness, static_cast<float>(buttonH) - 2.0f * thickness,
                         base, thickness, -1.0f, true, true, true, true);

    if (! enabled)
        return;

    const auto bx = static_cast<float>(buttonX), by = static_cast<float>(buttonY);
    const auto bw = static_cast<float>(buttonW), bh = static_cast<float>(buttonH);
    juce::Path arrows;
    arrows.addTriangle(bx + 0.5f * bw, by + 0.25f * bh, bx + 0.7f * bw, by + 0.45f * bh, bx + 0.3f * bw,
                       by + 0.45f * bh);
    arrows.addTriangle(bx + 0.5f * bw, by + 0.75f * bh, bx + 0.7f * bw, by + 0.55f * bh, bx + 0.3f * bw,
                       by + 0.55f * bh);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrows);
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font(15.0f);
}

void CLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll(juce::Colour(0xffd3d3d3));
}

void CLookAndFeel::paintToolbarBackground(juce::Graphics&, int, int, juce::Toolbar&)
{
}

CLookAndFeel::SharedDefault::SharedDefault() : lookAndFeel(std::make_unique<CLookAndFeel>())
{
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
}

CLookAndFeel::SharedDefault::~SharedDefault()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
