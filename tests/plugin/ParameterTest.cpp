// The host parameters: what the host sees, and which field each one writes.
#include "plugin/PluginFixture.h"

#include "instrument/StoredWord.h"

namespace
{
juce::RangedAudioParameter* parameterNamed(CTSP& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(256) == name)
            return dynamic_cast<juce::RangedAudioParameter*>(param);
    return nullptr;
}
} // namespace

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
    EXPECT_FLOAT_EQ(parameterNamed(*p, "Group 2 Sustain")->convertFrom0to1(parameterNamed(*p, "Group 2 Sustain")->getDefaultValue()), 1.0f);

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
    size_t offset;          // of the field in the settings block
    float expected;         // as stored (floats) or 0/1 (switches)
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
