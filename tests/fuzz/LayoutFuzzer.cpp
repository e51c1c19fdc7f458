// Feeds arbitrary text to the player panel as an instrument's layout, builds the
// panel and draws it. Any crash, out-of-bounds access, undefined behaviour, hang
// or runaway allocation is a finding. Inputs whose first byte is 0xb1 carry the
// instrument's background picture first (two length bytes, then the picture).
#include "gui/CPlayerGUI.h"
#include "engine/TInstrument.h"

#include <cstdlib>

namespace
{
struct Panel
{
    TInstrument instrument;
    CPlayerGUI panel { &instrument, nullptr };
    Panel()
    {
        panel.onAlert = [](const juce::String&, const juce::String&) {};
    }
};

Panel& shared()
{
    static Panel* p = new Panel();   // one for the whole run: construction is not what is tested
    return *p;
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("JUCE_FONT_PATH", "/usr/share/fonts/truetype/dejavu", 1);
    static auto* juceForTheWholeRun = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused(juceForTheWholeRun);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& p = shared();
    p.instrument.backgroundImage.clear();
    if (size >= 3 && data[0] == 0xb1)
    {
        const size_t length = std::min<size_t>(size - 3, static_cast<size_t>(data[1]) << 8 | data[2]);
        p.instrument.backgroundImage.assign(data + 3, data + 3 + length);
        data += 3 + length;
        size -= 3 + length;
    }
    p.instrument.settings.accentColour = size > 0 ? 0x80000000u | data[0] : 0;
    p.instrument.layoutXml.assign(reinterpret_cast<const char*>(data), size);
    p.panel.loadLayout();

    // Drawn as the window would show its top-left corner.
    juce::Image image(juce::Image::ARGB, juce::jlimit(1, 320, p.panel.getWidth()),
                      juce::jlimit(1, 240, p.panel.getHeight()), true);
    juce::Graphics g(image);
    p.panel.paintEntireComponent(g, true);
    for (auto* meter : p.panel.meters)
    {
        meter->fallOneStep();
        meter->raiseLevelFromPeak(0.5f);
    }
    for (auto* fader : p.panel.faders)
        fader->setValue(0.5f, true, true);
    p.panel.paintEntireComponent(g, true);
    return 0;
}
