// The host parameters: what the host sees, and which field each one writes.
#include "plugin/PluginFixture.h"

#include "instrument/StoredWord.h"
#include "plugin/CTSPParameter.h"

#include <atomic>
#include <cmath>
#include <set>

namespace
{
juce::RangedAudioParameter* parameterNamed(CTSP& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(256) == name)
            return dynamic_cast<juce::RangedAudioParameter*>(param);
    return nullptr;
}
}   // namespace

using Parameters = PluginFixture;

TEST_F(Parameters, NinetyThreeInTheOrderOfTheTablesWithTheirIdentifiers)
{
    const auto p = makeProcessor();
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 93);

    const char* expectedStart[][2] = {
        { "Gain", "2" },
        { "Pan", "3" },
        { "Glide Time", "1" },
        { "Filter Cutoff Frequency", "10" },
        { "LFO Rate", "4" },
        { "LFO Depth", "5" },
        { "Distortion Enable", "200" },
        { "Distortion Drive", "400" },
        { "Distortion Gain", "401" },
        { "Distortion Mix", "402" },
        { "Delay Enable", "201" },
        { "Delay Time", "405" },
        { "Delay Feedback", "406" },
        { "Delay Mix", "407" },
        { "Chorus Enable", "202" },
        { "Chorus Mod", "409" },
        { "Chorus Frequency", "408" },
        { "Chorus Mix", "410" },
        { "Reverb Enable", "203" },
        { "Reverb Size", "411" },
        { "Reverb Damping", "412" },
        { "Reverb Width", "413" },
        { "Reverb Mix", "414" },
        { "Group 1 Gain", "0 100" },
        { "Group 1 Pan", "0 106" },
        { "Group 1 Tune", "0 107" },
        { "Group 1 Attack", "0 101" },
        { "Group 1 Decay", "0 102" },
        { "Group 1 Sustain", "0 103" },
        { "Group 1 Release", "0 104" },
    };
    for (size_t i = 0; i < std::size(expectedStart); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[static_cast<int>(i)]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getName(256), expectedStart[i][0]) << i;
        EXPECT_EQ(ranged->getParameterID(), expectedStart[i][1]) << i;
    }
    auto* last = dynamic_cast<juce::RangedAudioParameter*>(params[92]);
    EXPECT_EQ(last->getName(256), "Group 10 Release");
    EXPECT_EQ(last->getParameterID(), "9 104");

    // Labels, ranges and defaults of a few.
    EXPECT_EQ(parameterNamed(*p, "Gain")->getLabel(), "dB");
    EXPECT_EQ(parameterNamed(*p, "LFO Rate")->getLabel(), "hz");
    EXPECT_EQ(parameterNamed(*p, "Group 4 Tune")->getLabel(), "semitone");
    EXPECT_EQ(parameterNamed(*p, "Delay Time")->getNormalisableRange().end, 8.0f);
    EXPECT_FLOAT_EQ(parameterNamed(*p, "Group 2 Sustain")
                        ->convertFrom0to1(parameterNamed(*p, "Group 2 Sustain")->getDefaultValue()),
                    1.0f);

    // The groups the host shows them in.
    const auto& tree = p->getParameterTree();
    ASSERT_EQ(tree.getSubgroups(false).size(), 3);
    EXPECT_EQ(tree.getSubgroups(false)[0]->getName(), "Instrument Parameters");
    EXPECT_EQ(tree.getSubgroups(false)[1]->getSubgroups(false)[2]->getID(), "chorus");
    EXPECT_EQ(tree.getSubgroups(false)[2]->getSubgroups(false)[0]->getID(), "Group 1 ");
    EXPECT_EQ(tree.getSubgroups(false)[2]->getSubgroups(false)[0]->getName(), "Group 1  Parameters");
}

struct FieldCase
{
    const char* name;
    float position;
    size_t offset;    // of the field in the settings block
    float expected;   // as stored (floats) or 0/1 (switches)
    bool isSwitch;
};

TEST_F(Parameters, HostPositionsWriteTheirOwnSettingsFieldOnly)
{
    const FieldCase cases[] = {
        { "Filter Cutoff Frequency", 0.5f, offsetof(TInstrumentSettings, filterCutoff), 0.03125f, false },
        { "Glide Time", 0.5f, offsetof(TInstrumentSettings, glideTime), 31.25f, false },
        { "Gain", 0.5f, offsetof(TInstrumentSettings, gainDb), -27.0f, false },
        { "Pan", 1.0f, offsetof(TInstrumentSettings, pan), 1.0f, false },
        { "Delay Feedback", 0.25f, offsetof(TInstrumentSettings, delayFeedback), 0.25f, false },
        { "Delay Mix", 0.75f, offsetof(TInstrumentSettings, delayMix), 0.75f, false },
        { "Delay Time", 0.5f, offsetof(TInstrumentSettings, delayTime), 4.0f, false },
        { "Reverb Width", 0.3f, offsetof(TInstrumentSettings, reverbWidth), 0.3f, false },
        { "Distortion Enable", 1.0f, offsetof(TInstrumentSettings, distortionEnabled), 1.0f, true },
        { "Chorus Enable", 1.0f, offsetof(TInstrumentSettings, chorusEnabled), 1.0f, true },
    };
    const auto p = makeProcessor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& s = p->getInstrument().settings;
        s.setConstructionDefaults();
        const TInstrumentSettings before = s;

        parameterNamed(*p, c.name)->setValueNotifyingHost(c.position);

        const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
        const auto* old = reinterpret_cast<const uint8_t*>(&before);
        if (c.isSwitch)
            EXPECT_EQ(*reinterpret_cast<const int32_t*>(bytes + c.offset), static_cast<int32_t>(c.expected));
        else
            EXPECT_NEAR(*reinterpret_cast<const float*>(bytes + c.offset), c.expected, 1e-4f);
        for (size_t i = 0; i < sizeof(TInstrumentSettings); ++i)
        {
            if (i < c.offset || i >= c.offset + 4)
            {
                ASSERT_EQ(bytes[i], old[i]) << "byte " << i << " changed";
            }
        }
    }

    // A switch turned off writes 0.
    parameterNamed(*p, "Distortion Enable")->setValueNotifyingHost(0.0f);
    EXPECT_EQ(p->getInstrument().settings.distortionEnabled, 0);
}

TEST_F(Parameters, GroupParametersActOnTheGroupAtTheirPositionWhenThereIsOne)
{
    write(folder.file("Three.tse"), { .groups = 3 });
    write(folder.file("Two.tse"), { .groups = 2 });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    auto& instrument = p->getInstrument();
    ASSERT_EQ(instrument.groupCount(), 3);

    parameterNamed(*p, "Group 3 Tune")->setValueNotifyingHost(0.0f);
    EXPECT_EQ(instrument.groupAt(2)->tuneSemitones, -12.0f);
    EXPECT_EQ(instrument.groupAt(0)->tuneSemitones, 0.0f);
    EXPECT_EQ(instrument.groupAt(1)->tuneSemitones, 0.0f);
    parameterNamed(*p, "Group 1 Release")->setValueNotifyingHost(1.0f);
    EXPECT_EQ(instrument.groupAt(0)->releaseScale, 2.0f);
    parameterNamed(*p, "Group 2 Gain")->setValueNotifyingHost(0.0f);
    EXPECT_EQ(instrument.groupAt(1)->gainDb, -60.0f);

    // Another instrument: the host parameters keep their values, the fields
    // take the file's; the same parameter now acts on that instrument's group.
    const float tunePosition = parameterNamed(*p, "Group 3 Tune")->getValue();
    p->setCurrentProgram(1);
    ASSERT_TRUE(p->waitForLoader(10000));
    ASSERT_EQ(instrument.groupCount(), 2);
    EXPECT_EQ(parameterNamed(*p, "Group 3 Tune")->getValue(), tunePosition);
    EXPECT_EQ(instrument.groupAt(0)->releaseScale, 1.0f);

    std::vector<uint8_t> before[2];
    for (int g = 0; g < 2; ++g)
        before[g].assign(reinterpret_cast<const uint8_t*>(&instrument.groupAt(g)->block()),
                         reinterpret_cast<const uint8_t*>(&instrument.groupAt(g)->block()) + sizeof(TGroupBlock));
    parameterNamed(*p, "Group 3 Tune")->setValueNotifyingHost(1.0f);   // no third group: nothing written
    for (int g = 0; g < 2; ++g)
        EXPECT_EQ(std::memcmp(before[g].data(), &instrument.groupAt(g)->block(), sizeof(TGroupBlock)), 0);
    parameterNamed(*p, "Group 2 Pan")->setValueNotifyingHost(0.0f);
    EXPECT_EQ(instrument.groupAt(1)->pan, -1.0f);
}

namespace
{
float plainValue(CTSP& p, const juce::String& name)
{
    auto* parameter = parameterNamed(p, name);
    return parameter == nullptr ? std::nanf("") : parameter->convertFrom0to1(parameter->getValue());
}

// What a host hears from the processor's listeners: automation, and requests to
// read the parameters again.
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++automated; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.parameterInfoChanged)
            ++rereads;
    }
    std::atomic<int> automated { 0 };
    std::atomic<int> rereads { 0 };
};

void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// An instrument whose settings differ from the parameter defaults; its LFO rate
// lies beyond the parameter's range.
void editSettings(TInstrument& i)
{
    i.settings.gainDb = -12.0f;
    i.settings.glideTime = 250.0f;
    i.settings.filterCutoff = 0.03125f;
    i.settings.lfoRate = 40.0f;
    i.settings.delayEnabled = 1;
    i.settings.reverbMix = 0.75f;
    i.groups[1]->tuneSemitones = 1.0f;
    i.groups[0]->releaseScale = 0.5f;
}
}   // namespace

TEST_F(Parameters, LoadsShowTheInstrumentsValuesWithoutWritingThemBackOrAutomating)
{
    write(folder.file("A.tse"), { .name = "A" });
    write(folder.file("B.tse"), { .name = "B", .groups = 2, .edit = editSettings });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    HostListener host;
    p->addListener(&host);

    p->setCurrentProgram(1);
    ASSERT_TRUE(p->waitForLoader(10000));
    pumpMessages();

    EXPECT_NEAR(plainValue(*p, "Gain"), -12.0f, 1e-4f);
    EXPECT_NEAR(plainValue(*p, "Glide Time"), 0.25f, 1e-4f);
    EXPECT_NEAR(plainValue(*p, "Filter Cutoff Frequency"), 0.03125f, 1e-4f);
    EXPECT_EQ(plainValue(*p, "Delay Enable"), 1.0f);
    EXPECT_EQ(plainValue(*p, "Reverb Enable"), 0.0f);
    EXPECT_NEAR(plainValue(*p, "Reverb Mix"), 0.75f, 1e-6f);
    EXPECT_NEAR(plainValue(*p, "Group 2 Tune"), 1.0f, 1e-5f);
    EXPECT_NEAR(plainValue(*p, "Group 1 Release"), 0.5f, 1e-6f);
    // The parameter shows the nearest value it has; the instrument keeps its own.
    EXPECT_EQ(plainValue(*p, "LFO Rate"), 20.0f);
    const auto& s = p->getInstrument().settings;
    EXPECT_EQ(s.lfoRate, 40.0f);
    EXPECT_EQ(s.glideTime, 250.0f);
    EXPECT_EQ(p->getInstrument().groupAt(1)->tuneSemitones, 1.0f);
    // Hosts are asked to read the parameters again, and see no automation.
    EXPECT_EQ(host.automated.load(), 0);
    EXPECT_GT(host.rereads.load(), 0);

    // Back to the first instrument: its values (one group: the parameters of
    // group 2 keep theirs).
    p->setCurrentProgram(0);
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(plainValue(*p, "Gain"), 0.0f);
    EXPECT_EQ(plainValue(*p, "Delay Enable"), 0.0f);
    EXPECT_EQ(plainValue(*p, "Group 1 Release"), 1.0f);
    EXPECT_NEAR(plainValue(*p, "Group 2 Tune"), 1.0f, 1e-5f);
    EXPECT_EQ(host.automated.load(), 0);

    // Host automation still writes its field.
    parameterNamed(*p, "Gain")->setValueNotifyingHost(0.5f);
    EXPECT_EQ(p->getInstrument().settings.gainDb, -27.0f);
    EXPECT_EQ(host.automated.load(), 1);
    pumpMessages();
    p->removeListener(&host);
}

TEST_F(Parameters, ARestoredStateIsShownAtOnceAndTheInstrumentsValuesOnceItIsApplied)
{
    write(folder.file("A.tse"), { .name = "A" });
    write(folder.file("B.tse"), { .name = "B", .groups = 2, .edit = editSettings });
    useInstrumentFolder(folder.get().getFullPathName());

    juce::MemoryBlock state;
    {
        const auto saved = makeProcessor();
        saved->setCurrentProgram(1);
        ASSERT_TRUE(saved->waitForLoader(10000));
        parameterNamed(*saved, "Gain")->setValueNotifyingHost(0.5f);            // -27 dB
        parameterNamed(*saved, "Group 2 Tune")->setValueNotifyingHost(0.75f);   // +6 semitones
        saved->getStateInformation(state);
    }

    const auto p = makeProcessor();
    ASSERT_EQ(p->getInstrument().name, "A");
    HostListener host;
    p->addListener(&host);
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Before the loader has run: a VST3 host reads the parameters right here.
    EXPECT_EQ(plainValue(*p, "Gain"), -27.0f);
    EXPECT_EQ(plainValue(*p, "Group 2 Tune"), 6.0f);
    EXPECT_NEAR(plainValue(*p, "Glide Time"), 0.25f, 1e-4f);

    ASSERT_TRUE(p->waitForLoader(10000));
    pumpMessages();
    EXPECT_EQ(p->getInstrument().name, "B");
    EXPECT_EQ(p->getInstrument().settings.gainDb, -27.0f);
    EXPECT_EQ(p->getInstrument().groupAt(1)->tuneSemitones, 6.0f);
    EXPECT_EQ(plainValue(*p, "Gain"), -27.0f);
    EXPECT_EQ(plainValue(*p, "Group 2 Tune"), 6.0f);
    EXPECT_EQ(p->getInstrument().settings.lfoRate, 40.0f);
    EXPECT_EQ(host.automated.load(), 0);
    p->removeListener(&host);
}

TEST(ParameterIdentifiers, LV2GetsItsOwnDistinctNamesAndTheOtherFormatsKeepTheNumbers)
{
    EXPECT_EQ(parameterIdentifier(2, -1, false), "2");
    EXPECT_EQ(parameterIdentifier(200, -1, false), "200");
    EXPECT_EQ(parameterIdentifier(100, 0, false), "0 100");
    EXPECT_EQ(parameterIdentifier(2, -1, true), "p2");
    EXPECT_EQ(parameterIdentifier(104, 9, true), "p9_104");

    // A processor made for the LV2 client: every identifier is a valid Turtle
    // name as it stands (letters, digits, "-", "_"; no digit first), so JUCE
    // keeps it unchanged, and all 93 differ.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_LV2);
    CTSP lv2;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_TRUE(lv2.waitForLoader(10000));
    std::set<juce::String> identifiers;
    for (auto* parameter : lv2.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter)->getParameterID();
        EXPECT_TRUE(id.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")) << id;
        EXPECT_FALSE(juce::CharacterFunctions::isDigit(id[0])) << id;
        identifiers.insert(id);
    }
    EXPECT_EQ(identifiers.size(), 93u);
    EXPECT_EQ(identifiers.count("p0_100"), 1u);
}
