#include "gui/CPlayerGUI.h"

#include "gui/BuiltInImages.h"
#include "gui/CKnob.h"
#include "gui/CTSPGUI.h"
#include "gui/ControlBindings.h"
#include "gui/LayoutInput.h"
#include "engine/TInstrument.h"

#include <algorithm>
#include <cmath>

using LayoutInput::integerValue;

const std::array<int, 15> CPlayerGUI::colourIds = {
    juce::Slider::rotarySliderOutlineColourId,
    juce::Slider::rotarySliderFillColourId,
    juce::TextButton::buttonColourId,
    juce::TextButton::buttonOnColourId,
    juce::Label::textColourId,
    juce::MidiKeyboardComponent::whiteNoteColourId,
    juce::MidiKeyboardComponent::blackNoteColourId,
    juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
    juce::MidiKeyboardComponent::keyDownOverlayColourId,
    juce::MidiKeyboardComponent::keySeparatorLineColourId,
    juce::ComboBox::textColourId,
    juce::ComboBox::outlineColourId,
    juce::ComboBox::buttonColourId,
    juce::ComboBox::arrowColourId,
    juce::ComboBox::backgroundColourId,
};

namespace
{
// Attribute names of the format: numbered keys, also the property names.
const juce::Identifier &imageKey = PanelProperty::image, &bindingKey = PanelProperty::binding,
                       &flagKey = PanelProperty::flag, &rangeKey = PanelProperty::range,
                       &justificationKey = PanelProperty::justification, &typefaceKey = PanelProperty::typeface,
                       &fontHeightKey = PanelProperty::fontHeight, &textKey = PanelProperty::text,
                       &groupMaskKey = PanelProperty::groupMask, &noteKey = PanelProperty::note,
                       &frameCountKey = PanelProperty::frameCount;

bool hasTag(const juce::XmlElement& e, const char* tag)
{
    return e.getTagName().equalsIgnoreCase(tag);
}

int intAttribute(const juce::XmlElement& e, const juce::Identifier& name, int otherwise)
{
    return e.hasAttribute(name.toString()) ? integerValue(e.getStringAttribute(name)) : otherwise;
}

// The two integers of a "4" attribute: before the first comma and after it.
std::pair<int, int> rangeOf(const juce::String& text)
{
    return { integerValue(text.upToFirstOccurrenceOf(",", false, false)),
             integerValue(text.fromFirstOccurrenceOf(",", false, false)) };
}

// The editor's side of each kind of control, when it has one. Asked of the
// editor as a component, so that nothing here depends on the editor's own code.
template <typename Listener>
Listener* editorAs(juce::Component* editor)
{
    return dynamic_cast<Listener*>(editor);
}

// Bounds from the layout, kept within reach: a size never negative nor larger
// than the largest panel, a position never far outside it.
juce::Rectangle<int> boundsOf(const juce::XmlElement& e)
{
    using namespace LayoutInput;
    return { juce::jlimit(-maxPosition, maxPosition, intAttribute(e, "x", 0)),
             juce::jlimit(-maxPosition, maxPosition, intAttribute(e, "y", 0)),
             juce::jlimit(0, maxPanelSide, intAttribute(e, "width", 50)),
             juce::jlimit(0, maxPanelSide, intAttribute(e, "height", 50)) };
}
}   // namespace

CPlayerGUI::CPlayerGUI(TInstrument* instrumentToShow, CTSPGUI* owningEditor)
    : instrument(instrumentToShow), editor(owningEditor)
{
    if (auto* listener = editorAs<juce::MidiKeyboardState::Listener>(editorComponent()))
        keyboardState.addListener(listener);
    setOpaque(true);
}

juce::Component* CPlayerGUI::editorComponent() const noexcept
{
    return editor;
}

CPlayerGUI::~CPlayerGUI()
{
    if (auto* listener = editorAs<juce::MidiKeyboardState::Listener>(editorComponent()))
        keyboardState.removeListener(listener);
    removeAllChildren();
}

juce::StringArray CPlayerGUI::comboItemsFor(int binding)
{
    static const juce::StringArray delayDivisions { "Use time",
                                                    "1/1",
                                                    "1/2",
                                                    "1/4",
                                                    "1/8",
                                                    "1/16",
                                                    "1/32",
                                                    "1/64",
                                                    "1/2 Triplet (1/3)",
                                                    "1/4 Triplet (1/6)",
                                                    "1/8 Triplet (1/12)",
                                                    "1/16 Triplet (1/24)",
                                                    "1/32 Triplet (1/48)",
                                                    "1/64 Triplet (1/96)" };
    using namespace ControlBindings::ComboMode;
    switch (binding)
    {
        case interpolation:
            return { "Low", "Mid", "High", "Highest" };
        case velocityCurve:
            return { "Normal", "Weak", "Strong" };
        case voiceMode:
            return { "Poly", "Mono", "Legato" };
        case lfoShape:
            return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case lfoTarget:
            return { "None", "Pitch", "Expression", "Pan" };
        case modSource:
            return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case filterType:
            return { "None", "Low Pass", "High Pass" };
        case switchMode:
            return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case zoneSelect:
            return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case output:
        {
            juce::StringArray outputs;
            for (int n = 1; n <= 16; ++n)
                outputs.add(juce::String(n));
            return outputs;
        }
        case delaySyncLeft:
        case delaySyncRight:
            return delayDivisions;
        default:
            return {};
    }
}

int CPlayerGUI::imageNumber(const juce::Image& image)
{
    return integerValue(image.getProperties()->getWithDefault("path", {}).toString());
}

juce::Image CPlayerGUI::findImage(int number) const
{
    for (const auto& image : images)
        if (imageNumber(image) == number)
            return image;
    return {};
}

void CPlayerGUI::alert(const juce::String& title, const juce::String& message)
{
    if (onAlert)
    {
        onAlert(title, message);
        return;
    }
    // Without a display there is nowhere to show a window.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::NoIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton("OK"),
                                 nullptr);
}

void CPlayerGUI::loadLayout()
{
    removeAllChildren();
    components.clear();
    keyboards.clear();
    labels.clear();
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
    images.clear();
    pixelBudget = LayoutInput::maxPanelImagePixels;

    if (instrument != nullptr && ! instrument->backgroundImage.empty())
        background = LayoutInput::decodeImageFile(instrument->backgroundImage.data(),
                                                  instrument->backgroundImage.size(), &pixelBudget);
    else
        background = builtInImage(BuiltInImage::background);

    if (instrument == nullptr)
    {
        repaint();
        return;
    }

    juce::String error;
    const auto root = LayoutInput::parse(instrument->layoutXml, error);
    if (root == nullptr)
    {
        alert("Layout XML Format Error", error);
        repaint();
        return;
    }
    if (! hasTag(*root, "Player"))
    {
        alert("Tolvane Sampler Player", "No Player Node found");
        repaint();
        return;
    }

    // The window a host is asked for stays within what it can give.
    setSize(juce::jlimit(1, LayoutInput::maxPanelSide, intAttribute(*root, "width", defaultWidth)),
            juce::jlimit(1, LayoutInput::maxPanelSide, intAttribute(*root, "height", defaultHeight)));
    website = root->getStringAttribute("website");

    for (const auto* child : root->getChildIterator())
    {
        if (child->isTextElement())
            continue;
        if (hasTag(*child, "Images"))
        {
            decodeImages(*child);
            continue;
        }
        if (auto* component = buildElement(*child))
        {
            applyAttributes(*component, *child);
            addAndMakeVisible(component);
            components.add(component);
        }
    }

    const uint32_t accent = instrument->settings.accentColour;
    if (accent > 0xffffffu)
    {
        auto& menus = juce::LookAndFeel::getDefaultLookAndFeel();
        menus.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(accent));
        menus.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(accent).contrasting(1.0f));
    }

    pruneImages();
    repaint();
}

void CPlayerGUI::decodeImages(const juce::XmlElement& imagesElement)
{
    for (const auto* child : imagesElement.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        juce::MemoryBlock file;
        if (! LayoutInput::decodeImageText(child->getAllSubText(), file))
            continue;
        auto image = LayoutInput::decodeImageFile(file.getData(), file.getSize(), &pixelBudget);
        if (! image.isValid())
            continue;
        image.getProperties()->set("path", child->getTagName());
        images.add(image);
    }
}

void CPlayerGUI::pruneImages()
{
    auto referenced = [this](int number) {
        auto refers = [number](const juce::Component* c) {
            const auto* value = c->getProperties().getVarPointer(imageKey);
            return value != nullptr && integerValue(value->toString()) == number;
        };
        return std::any_of(knobs.begin(), knobs.end(), refers) || std::any_of(buttons.begin(), buttons.end(), refers) ||
               std::any_of(meters.begin(), meters.end(), refers) || std::any_of(faders.begin(), faders.end(), refers);
    };
    for (int i = images.size(); --i >= 0;)
        if (! referenced(imageNumber(images.getReference(i))))
            images.remove(i);
}

juce::Component* CPlayerGUI::buildElement(const juce::XmlElement& e)
{
    if (hasTag(e, "Label"))
    {
        auto* label = labels.add(std::make_unique<juce::Label>());
        if (editor != nullptr)
            label->addMouseListener(editorComponent(), false);
        return label;
    }
    if (hasTag(e, "keyboard"))
    {
        auto* keyboard = keyboards.add(std::make_unique<CPlayerKeyboard>(keyboardState));
        keyboard->setShowNoteNames(true);
        return keyboard;
    }
    if (hasTag(e, "knob"))
    {
        const int n = intAttribute(e, imageKey, -1);
        const auto image = n == -1 ? juce::Image() : findImage(n);
        juce::Slider* knob = nullptr;
        // A knob whose image is missing (or was dropped) has no frames to count
        // or draw: it becomes a plain knob, drawn by the look and feel.
        if (image.isValid())
        {
            auto filmstrip = std::make_unique<CKnob>();
            filmstrip->setFilmstrip(image);
            filmstrip->getProperties().set(imageKey, n);
            knob = knobs.add(std::move(filmstrip));
        }
        else
        {
            knob = knobs.add(std::make_unique<juce::Slider>());
            knob->setSliderStyle(juce::Slider::RotaryVerticalDrag);
            knob->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
            knob->setRange(0.0, 1.0, 0.0);
            knob->getProperties().remove(imageKey);
        }
        if (auto* listener = editorAs<juce::Slider::Listener>(editorComponent()))
            knob->addListener(listener);
        return knob;
    }
    if (hasTag(e, "Combo"))
    {
        auto* box = comboBoxes.add(std::make_unique<juce::ComboBox>());
        auto first = boundsOf(e);
        if (! e.hasAttribute("width"))
            first.setWidth(100);
        if (! e.hasAttribute("height"))
            first.setHeight(20);
        box->setBounds(first);
        if (e.hasAttribute(bindingKey.toString()))
            box->addItemList(comboItemsFor(integerValue(e.getStringAttribute(bindingKey))), 1);
        if (auto* listener = editorAs<juce::ComboBox::Listener>(editorComponent()))
            box->addListener(listener);
        return box;
    }
    if (hasTag(e, "Button"))
    {
        const int n = intAttribute(e, imageKey, -1);
        juce::Button* button = nullptr;
        if (n == -1)
        {
            button = buttons.add(std::make_unique<juce::TextButton>());
            button->getProperties().remove(imageKey);
        }
        else
        {
            auto image = findImage(n);
            if (! image.isValid())
                image = builtInImage(BuiltInImage::button);
            const int half = image.getWidth() / 2;
            const auto normal = image.getClippedImage({ 0, 0, half, image.getHeight() });
            const auto pressed = image.getClippedImage({ half, 0, half, image.getHeight() });
            auto imageButton = std::make_unique<juce::ImageButton>("button");
            imageButton->setImages(true, false, true, normal, 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                                   juce::Colours::transparentBlack, pressed, 1.0f, juce::Colours::transparentBlack,
                                   0.0f);
            imageButton->getProperties().set(imageKey, n);
            button = buttons.add(std::move(imageButton));
        }
        if (auto* listener = editorAs<juce::Button::Listener>(editorComponent()))
            button->addListener(listener);
        return button;
    }
    if (hasTag(e, "fader"))
    {
        const int n = intAttribute(e, imageKey, -1);
        auto image = findImage(n);
        auto* fader = faders.add(std::make_unique<RFader>());
        fader->setVertical(true);
        fader->setDefaultValue(1.0f);
        fader->setValue(1.0f, true, true);
        fader->setHandle(image.isValid() ? image : builtInImage(BuiltInImage::fader));
        fader->setDelegate(editorAs<RFaderDelegate>(editorComponent()));
        fader->getProperties().set(imageKey, n);
        return fader;
    }
    if (hasTag(e, "meter"))
    {
        const int n = intAttribute(e, imageKey, -1);
        auto image = findImage(n);
        auto* meter = meters.add(
            std::make_unique<RLevelMeter>(image.isValid() ? image : builtInImage(BuiltInImage::meter)));
        meter->getProperties().set(imageKey, n);
        return meter;
    }
    if (hasTag(e, "vu"))
    {
        const int n = intAttribute(e, imageKey, -1);
        auto image = findImage(n);
        auto* meter = meters.add(std::make_unique<RVUMeter>(image.isValid() ? image : builtInImage(BuiltInImage::vu)));
        meter->getProperties().set(imageKey, n);
        return meter;
    }
    return nullptr;
}

void CPlayerGUI::applyAttributes(juce::Component& c, const juce::XmlElement& e)
{
    auto& stored = c.getProperties();
    auto* label = dynamic_cast<juce::Label*>(&c);
    auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&c);
    auto* button = dynamic_cast<juce::Button*>(&c);
    auto* knob = dynamic_cast<CKnob*>(&c);
    auto* fader = dynamic_cast<RFader*>(&c);
    auto* meter = dynamic_cast<RLevelMeter*>(&c);
    auto* vu = dynamic_cast<RVUMeter*>(&c);
    auto has = [&e](const juce::Identifier& name) { return e.hasAttribute(name.toString()); };
    auto text = [&e](const juce::Identifier& name) { return e.getStringAttribute(name); };

    const auto bounds = boundsOf(e);
    c.setBounds(bounds);

    if (label != nullptr)
    {
        label->setJustificationType(juce::Justification(intAttribute(e, justificationKey, 0)));
        if (has(justificationKey))
            stored.set(justificationKey, integerValue(text(justificationKey)));

        auto typeface = text(typefaceKey);
        if (typeface.isEmpty())
            typeface = juce::Font::getDefaultSansSerifFontName();
        float height = 12.0f;
        if (has(fontHeightKey))
        {
            const double h = text(fontHeightKey).getDoubleValue();
            height = std::isnan(h) ? 12.0f : static_cast<float>(juce::jlimit(0.1, 10000.0, h));
            stored.set(fontHeightKey, height);
        }
        if (has(typefaceKey))
            stored.set(typefaceKey, text(typefaceKey));
        label->setFont(juce::Font(typeface, "Regular", height));
    }

    if (has(rangeKey) && text(rangeKey).isNotEmpty())
    {
        const auto [a, b] = rangeOf(text(rangeKey));
        if (keyboard != nullptr)
        {
            // A range given high to low is taken low to high.
            const int lowest = juce::jlimit(0, 127, a), highest = juce::jlimit(0, 127, b);
            keyboard->setAvailableRange(juce::jmin(lowest, highest), juce::jmax(lowest, highest));
        }
        else if (vu != nullptr)
        {
            vu->setMinimumDb(static_cast<float>(a));
            vu->setMaximumDb(static_cast<float>(b));
        }
        stored.set(rangeKey, text(rangeKey));
    }

    if (button != nullptr)
    {
        int note = 60;
        if (has(noteKey) && text(noteKey).isNotEmpty())
            note = integerValue(text(noteKey));
        stored.set(noteKey, note == 0 ? 60 : note);
    }

    for (const int id : colourIds)
    {
        const juce::String name(id + 100);
        if (! e.hasAttribute(name))
            continue;
        const auto value = static_cast<juce::uint32>(e.getStringAttribute(name).getHexValue32());
        c.setColour(id, juce::Colour(value));
        stored.set(name, juce::String::toHexString(static_cast<int>(value)));
    }

    if (has(textKey))
    {
        const auto shown = text(textKey).substring(0, LayoutInput::maxTextLength);
        if (button != nullptr)
            button->setButtonText(shown);
        else if (label != nullptr)
            label->setText(shown, juce::dontSendNotification);
        if (button != nullptr || label != nullptr)
            stored.set(textKey, shown);
    }

    {
        const bool flag = has(flagKey) && LayoutInput::booleanValue(text(flagKey));
        if (button != nullptr)
            button->setClickingTogglesState(flag);
        else if (keyboard != nullptr)
            keyboard->setShowNoteNames(flag);
        else if (fader != nullptr)
            fader->setVertical(! flag);
        else if (meter != nullptr && vu == nullptr)
            meter->setLampMode(flag);
        if (has(flagKey) && (button != nullptr || keyboard != nullptr || fader != nullptr || meter != nullptr))
            stored.set(flagKey, flag);
    }

    if (has(bindingKey))
    {
        const int binding = integerValue(text(bindingKey));
        if (binding >= 0)
            stored.set(bindingKey, binding);
        else
            stored.set(bindingKey, text(bindingKey));
        if (keyboard != nullptr && binding != keyboard->getMidiChannel())
            keyboard->setMidiChannel(juce::jlimit(1, 16, binding));
    }
    if (has(groupMaskKey) && text(groupMaskKey) != "-1")
        stored.set(groupMaskKey, text(groupMaskKey));

    if (has(frameCountKey))
    {
        const int count = integerValue(text(frameCountKey));
        if (knob != nullptr && knob->getFilmstrip().isValid())
            knob->setFrameCount(count);
        else if (vu != nullptr && count > 1)
            vu->setFrameCount(count);
        if (knob != nullptr || vu != nullptr)
            stored.set(frameCountKey, count);
        // The layout's own bounds stay final, whatever size the frames suggest.
        c.setBounds(bounds);
    }
}

void CPlayerGUI::paint(juce::Graphics& g)
{
    // The panel is opaque: a colour that is not gets black beneath it rather than
    // whatever the window held before.
    g.fillAll(juce::Colours::black);
    g.fillAll(instrument != nullptr ? juce::Colour(instrument->settings.accentColour) : juce::Colour(0xffd3d3d3));
    if (background.isValid())
        g.drawImage(background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
