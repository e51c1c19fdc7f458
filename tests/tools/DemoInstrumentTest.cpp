// The demo instrument as a newcomer meets it: every knob and fader of its panel,
// moved from one end to the other, changes what is heard (with the panel's
// effect switches on, as a musician would try them).
#include "InstrumentCommands.h"
#include "gui/ControlBindings.h"
#include "support/RenderHarness.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

namespace
{
std::vector<float> renderDemo(const juce::File& instrument, int binding, float position)
{
    RenderHarness h;
    EXPECT_TRUE(h.instrument.loadFromFile(instrument.getFullPathName().toStdString()));
    h.instrument.setSampleRate(44100.0f);
    h.instrument.setRenderingOffline(true);
    const std::vector<TGroup*> groups { h.instrument.groups.front().get() };
    for (const int effectSwitch : { 201, 203 })   // the panel's delay and reverb switches
        ControlBindings::applyToggle(h.instrument, groups, effectSwitch, true);
    float bend = 0.0f;
    ControlBindings::applyControlValue(h.instrument, groups, binding, position, bend);
    h.instrument.queueMidiEvent(0x90, 0, 60, 100, 0);
    std::vector<float> out;
    for (int block = 0; block < 11; ++block)   // one second, the note released after a quarter
    {
        if (block == 3)
            h.instrument.queueMidiEvent(0x80, 0, 60, 0, 0);
        h.render(4096);
        for (int i = 0; i < 4096; ++i)
            out.push_back(h.sample(0, i) + h.sample(1, i));
    }
    return out;
}
}   // namespace

TEST(DemoInstrument, EveryKnobAndFaderOfItsPanelChangesTheSound)
{
    TempFolder folder;
    const auto demo = juce::File(TSP_SOURCE_DIR).getChildFile("resources/demo");
    ASSERT_TRUE(demo.getChildFile("demo.sfz").copyFileTo(folder.file("demo.sfz")));
    ASSERT_TRUE(folder.file("samples").createDirectory());
    for (const auto* name : { "pluck-c3", "pluck-c4", "pluck-c5" })
        writeSineWav(folder.file("samples").getChildFile(juce::String(name) + ".wav"), 44100, 2, 44100, 100.0);
    const auto tse = folder.file("Demo.tse");
    const auto packed = runCommand(packCommand, { folder.file("demo.sfz").getFullPathName(), tse.getFullPathName(),
                                                  "--layout", demo.getChildFile("layout.xml").getFullPathName() });
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    const auto layout = juce::XmlDocument::parse(demo.getChildFile("layout.xml"));
    ASSERT_NE(layout, nullptr);
    int controls = 0;
    for (const auto* e : layout->getChildIterator())
    {
        if (! e->hasTagName("knob") && ! e->hasTagName("fader"))
            continue;
        const int binding = e->getIntAttribute("2");
        SCOPED_TRACE(e->getTagName() + " with binding " + juce::String(binding));
        ++controls;
        const auto low = renderDemo(tse, binding, 0.0f), high = renderDemo(tse, binding, 1.0f);
        float most = 0.0f;
        for (size_t i = 0; i < low.size(); ++i)
            most = std::max(most, std::fabs(low[i] - high[i]));
        EXPECT_GT(most, 1.0e-3f) << "the control does nothing";
    }
    EXPECT_EQ(controls, 6);
}
