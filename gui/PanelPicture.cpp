#include "gui/PanelPicture.h"

#include "gui/CLookAndFeel.h"
#include "gui/CPlayerGUI.h"
#include "gui/CPlayerKeyboard.h"
#include "gui/PanelValues.h"
#include "engine/TInstrument.h"

#include <algorithm>

juce::Image drawPanelPicture(TInstrument& instrument, const PanelPictureOptions& options, juce::StringArray* alerts)
{
    // The plug-in's look, as its windows have it.
    const juce::SharedResourcePointer<CLookAndFeel::SharedDefault> lookAndFeel;
    CPlayerGUI panel(&instrument, nullptr);
    panel.onAlert = [alerts](const juce::String& title, const juce::String& message) {
        if (alerts != nullptr)
            alerts->add(title + ": " + message);
    };
    panel.loadLayout();
    PanelValues::refresh(panel, instrument);
    // The keyboard as the editor marks it: key switches, and keys that no zone
    // of an active group plays. An instrument without zones marks nothing.
    const bool anyZone = std::any_of(instrument.groups.begin(), instrument.groups.end(),
                                     [](const auto& group) { return ! group->zones.empty(); });
    if (anyZone)
        for (auto* keyboard : panel.keyboards)
            keyboard->setKeyMarks(PanelValues::keyMarksFor(instrument), juce::Colour(instrument.settings.accentColour));
    for (auto* meter : panel.meters)
    {
        while (meter->getLevelDb() > options.meterLevelDb && meter->getLevelDb() >= meter->getMinimumDb())
            meter->fallOneStep();
        meter->raiseLevelDb(options.meterLevelDb);
    }

    const float scale = juce::jlimit(1.0f, 4.0f, options.scale);
    juce::Image picture(juce::Image::ARGB,
                        juce::jmax(1, juce::roundToInt(static_cast<float>(panel.getWidth()) * scale)),
                        juce::jmax(1, juce::roundToInt(static_cast<float>(panel.getHeight()) * scale)), true);
    juce::Graphics g(picture);
    g.addTransform(juce::AffineTransform::scale(scale));
    panel.paintEntireComponent(g, true);
    return picture;
}
