// Feeds arbitrary text to the player panel as an instrument's layout, builds the
// panel, moves its meters and faders, and draws it once. Any crash,
// out-of-bounds access, undefined behaviour, hang or runaway allocation is a
// finding. Inputs whose first byte is 0xb1 carry the
// instrument's background picture first (two length bytes, then the picture).
#include "gui/CPlayerGUI.h"
#include "engine/TInstrument.h"

#include <cstdlib>

// JUCE's own step of its message loop (declared in its sources, not its headers).
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
struct Panel
{
    static constexpr int thumbnailWidth = 64, thumbnailHeight = 32;
    juce::Image thumbnail { juce::Image::ARGB, thumbnailWidth, thumbnailHeight, true };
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("JUCE_FONT_PATH", "/usr/share/fonts/truetype/dejavu", 1);
    static auto* juceForTheWholeRun = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused(juceForTheWholeRun);
    // The default panel, built and drawn once before the first input, fills the
    // caches that live for the whole run (typefaces, glyphs, the built-in
    // pictures, the meters' driver): no input is then taken for a leak because
    // it was the first to need one of them.
    const auto layout = TInstrumentModel::defaultLayout();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(layout.data()), layout.size());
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

    // The meters and faders are moved first, so the one drawing shows each at a
    // level its layout's limits and frame counts must place.
    for (auto* meter : p.panel.meters)
    {
        meter->fallOneStep();
        meter->raiseLevelFromPeak(0.5f);
    }
    for (auto* fader : p.panel.faders)
        fader->setValue(0.5f, true, true);

    // The whole panel, scaled down into a thumbnail: every component's own paint
    // runs, wherever the layout put it, while the renderer fills a few thousand
    // pixels (under the sanitizers a full-size panel cost most of each input).
    const int width = p.panel.getWidth(), height = p.panel.getHeight();
    if (width > 0 && height > 0)
    {
        juce::Graphics g(p.thumbnail);
        // Pictures are sampled from their nearest pixels: the renderer's averaging
        // of a picture scaled this far down cost a quarter of every input, in the
        // framework's code, not ours.
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.addTransform(
            juce::AffineTransform::scale(static_cast<float>(Panel::thumbnailWidth) / static_cast<float>(width),
                                         static_cast<float>(Panel::thumbnailHeight) / static_cast<float>(height)));
        p.panel.paintEntireComponent(g, true);
    }

    // The panel is emptied again and the names the layout used are dropped from
    // the pool, so an input frees what it allocated: libFuzzer reruns any input
    // whose allocations outnumber its frees under the leak checker, which cost
    // more than the input itself whenever a layout had more components than
    // the one before it.
    p.instrument.backgroundImage.clear();
    p.instrument.layoutXml.clear();
    p.panel.loadLayout();
    juce::StringPool::getGlobalPool().garbageCollect();
    // The components' asynchronous updates, posted to a message loop that no one
    // runs here, would otherwise pile up for the whole run.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    return 0;
}
