// The player panel: the instrument's face, built from the layout XML it carries
// (or the default layout): a background picture and the labels, keyboards,
// knobs, combo boxes, buttons, faders and meters the layout places on it. Every
// component keeps its layout attributes in its properties under their numeric
// names, where the editor reads its bindings. Message thread only.
#pragma once

#include "gui/CPlayerKeyboard.h"
#include "gui/RFader.h"
#include "gui/RLevelMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>

class CTSPGUI;
class TInstrument;

// The layout's attribute names, which are also the names of the properties the
// panel keeps on each component for the editor to read.
namespace PanelProperty
{
inline const juce::Identifier image("1"), binding("2"), flag("3"), range("4"), justification("5"), typeface("6"),
    fontHeight("7"), text("8"), groupMask("9"), note("10"), frameCount("11");
}   // namespace PanelProperty

class CPlayerGUI : public juce::Component
{
public:
    // The panel's size when the layout's root does not give it.
    static constexpr int defaultWidth = 600, defaultHeight = 250;

    // The colour ids a layout may set, in the order they are applied; the
    // attribute of each is named by the decimal number id + 100.
    static const std::array<int, 15> colourIds;

    // `editor` may be null: the panel is then built and drawn without a listener.
    CPlayerGUI(TInstrument* instrument, CTSPGUI* editor);
    ~CPlayerGUI() override;

    // Rebuilds everything from the instrument's layout and background.
    void loadLayout();

    void paint(juce::Graphics& g) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}

    // The items of a combo box with this binding, in item order (ids from 1).
    static juce::StringArray comboItemsFor(int binding);
    // The image of `images` with this number, or an invalid image.
    juce::Image findImage(int number) const;
    static int imageNumber(const juce::Image& image);

    // Shared by the panel's keyboards; declared before them, which use it.
    juce::MidiKeyboardState keyboardState;

    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<juce::Slider> knobs;
    juce::OwnedArray<juce::ComboBox> comboBoxes;
    juce::OwnedArray<juce::Button> buttons;
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;   // level and VU meters
    juce::Array<juce::Image> images;
    juce::Array<juce::Component*> components;   // every component, in document order
    juce::Image background;
    juce::String website;

    // Where the two layout alerts go. Unset, they show as asynchronous alert
    // windows (when there is a display to show them on).
    std::function<void(const juce::String& title, const juce::String& message)> onAlert;

private:
    juce::Component* buildElement(const juce::XmlElement& element);
    void applyAttributes(juce::Component& component, const juce::XmlElement& element);
    void decodeImages(const juce::XmlElement& imagesElement);
    void pruneImages();
    void alert(const juce::String& title, const juce::String& message);
    juce::Component* editorComponent() const noexcept;

    TInstrument* instrument;
    CTSPGUI* editor;
    // What the layout's pictures may still take, in pixels.
    juce::int64 pixelBudget = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerGUI)
};
