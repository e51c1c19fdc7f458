// Hydrogen drum kits packed as a user does (`tsp pack drumkit.xml OUT.tse`): a
// small kit written here, packed, loaded and played one hit per layer; and,
// where Debian's hydrogen-drumkits is installed, every kit it holds.
#include "HydrogenImport.h"
#include "InstrumentCommands.h"
#include "instrument/Modes.h"
#include "support/RenderHarness.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <numeric>

namespace
{
// A sine of the given period, as a FLAC file (16-bit, mono).
void writeSineFlac(const juce::File& file, int frames, double period)
{
    juce::AudioBuffer<float> sine(1, frames);
    for (int i = 0; i < frames; ++i)
        sine.setSample(0, i, 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * i / period)));
#if JUCE_USE_FLAC
    juce::FlacAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sine, 0, frames));
#else
    (void)file;
#endif
}

// Left channel samples of a sound file.
std::vector<float> samplesOf(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    std::vector<float> out;
    if (reader == nullptr)
        return out;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    out.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
    return out;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n && i < a.size() && i < b.size(); ++i)
    {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

class HydrogenKit : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if ! JUCE_USE_FLAC
        GTEST_SKIP() << "this build reads no FLAC (the Windows build leaves it out)";
#endif
        writeSineWav(folder.file("kick_soft.wav"), 4000, 1, 44100, 80.0);
        writeSineFlac(folder.file("kick_hard.flac"), 4000, 50.0);
        writeSineWav(folder.file("snare.wav"), 4000, 2, 44100, 33.0);
        writeSineWav(folder.file("hat_closed.wav"), 4000, 1, 44100, 20.0);
        writeSineWav(folder.file("hat_open.wav"), 4000, 1, 44100, 25.0);
        folder.file("drumkit.xml").replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info>
 <name>Test Kit</name>
 <instrumentList>
  <instrument>
   <id>0</id><name>Kick</name><volume>1</volume><pan_L>1</pan_L><pan_R>1</pan_R><gain>0.5</gain>
   <muteGroup>-1</muteGroup><midiOutNote>36</midiOutNote>
   <instrumentComponent>
    <component_id>0</component_id><gain>1</gain>
    <layer><filename>kick_soft.wav</filename><min>0</min><max>0.5</max><gain>0.5</gain><pitch>0</pitch></layer>
    <layer><filename>kick_hard.flac</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>1</id><name>Snare</name><volume>1</volume><pan_L>0.5</pan_L><pan_R>1</pan_R><gain>1</gain>
   <muteGroup>-1</muteGroup><midiOutNote>36</midiOutNote>
   <layer><filename>snare.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
   <layer><filename>gone.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
  </instrument>
  <instrument>
   <id>2</id><name>Hat Closed</name><volume>0.8</volume><pan>-0.25</pan><gain>1</gain>
   <muteGroup>1</muteGroup><midiOutNote>42</midiOutNote>
   <instrumentComponent><layer><filename>hat_closed.wav</filename><min>0</min><max>1</max><gain>1</gain></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>3</id><name>Hat Open</name><volume>1</volume><pan>0</pan><gain>1</gain>
   <muteGroup>1</muteGroup><midiOutNote>46</midiOutNote>
   <instrumentComponent><layer><filename>hat_open.wav</filename><min>0</min><max>1</max><gain>1</gain></layer>
   </instrumentComponent>
  </instrument>
  <instrument><id>4</id><name>Empty</name><volume>1</volume></instrument>
 </instrumentList>
</drumkit_info>
)");
    }

    TempFolder folder;
};

TEST_F(HydrogenKit, InstrumentsBecomeGroupsOnTheirKeysWithTheirLayersAndMuteGroups)
{
    const auto r = runCommand(packCommand, { folder.file("drumkit.xml").getFullPathName(),
                                             folder.file("kit.tse").getFullPathName(), "--memory" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A layer file the kit lacks is left out, named by its instrument.
    EXPECT_NE(r.err.find("instrument \"Snare\": the sample " + folder.path("gone.wav") + ": not found"),
              std::string::npos)
        << r.err;
    TInstrument kit;
    ASSERT_TRUE(kit.loadFromFile(folder.path("kit.tse"))) << kit.lastLoadError();
    EXPECT_EQ(kit.name, "Test Kit");
    ASSERT_EQ(kit.groupCount(), 4);   // the instrument without layers makes none

    const struct
    {
        const char* name;
        int key;
        float gainDb, pan;
        std::vector<std::pair<int, int>> velocities;
    } expected[] = {
        { "Kick", 36, -6.0206f, 0.0f, { { 0, 63 }, { 64, 127 } } },
        { "Snare", 37, 0.0f, 0.5f, { { 0, 127 } } },   // 36 is the kick's: the next free key
        { "Hat Closed", 42, -1.9382f, -0.25f, { { 0, 127 } } },
        { "Hat Open", 46, 0.0f, 0.0f, { { 0, 127 } } },
    };
    for (int g = 0; g < 4; ++g)
    {
        const auto& e = expected[g];
        const TGroup& group = *kit.groupAt(g);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(group.name, e.name);
        EXPECT_NEAR(group.gainDb, e.gainDb, 1e-3);
        EXPECT_FLOAT_EQ(group.pan, e.pan);
        ASSERT_EQ(group.zones.size(), e.velocities.size());
        for (size_t z = 0; z < group.zones.size(); ++z)
        {
            EXPECT_EQ(group.zones[z]->keyLow, e.key);
            EXPECT_EQ(group.zones[z]->keyHigh, e.key);
            EXPECT_EQ(group.zones[z]->rootKey, e.key);
            EXPECT_EQ(group.zones[z]->velocityLow, e.velocities[z].first);
            EXPECT_EQ(group.zones[z]->velocityHigh, e.velocities[z].second);
            EXPECT_EQ(group.zones[z]->playMode, PlayMode::oneShot);
        }
    }
    EXPECT_NEAR(kit.groupAt(0)->zones[0]->gainDb, -6.0206f, 1e-3);   // the soft layer's gain
    EXPECT_EQ(kit.groupAt(0)->zones[0]->exclusiveGroup, 0);
    EXPECT_NE(kit.groupAt(2)->zones[0]->exclusiveGroup, 0);   // mute group 1: the hats cut each other
    EXPECT_EQ(kit.groupAt(2)->zones[0]->exclusiveGroup, kit.groupAt(3)->zones[0]->exclusiveGroup);
}

TEST_F(HydrogenKit, EachHitPlaysItsLayerFile)
{
    const auto r = runCommand(packCommand, { folder.file("drumkit.xml").getFullPathName(),
                                             folder.file("kit.tse").getFullPathName(), "--embed", "--memory" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const struct
    {
        int key, velocity;
        const char* layer;
    } hits[] = { { 36, 30, "kick_soft.wav" },
                 { 36, 100, "kick_hard.flac" },
                 { 37, 90, "snare.wav" },
                 { 42, 90, "hat_closed.wav" },
                 { 46, 90, "hat_open.wav" } };
    for (const auto& hit : hits)
    {
        SCOPED_TRACE(hit.layer);
        RenderHarness h(2, 2048);
        ASSERT_TRUE(h.instrument.loadFromFile(folder.path("kit.tse"))) << h.instrument.lastLoadError();
        h.instrument.queueMidiEvent(0x90, 0, hit.key, hit.velocity, 0);
        h.render(2048);
        std::vector<float> played;
        for (int i = 0; i < 2048; ++i)
            played.push_back(h.sample(0, i));
        const double peak = std::accumulate(played.begin(), played.end(), 0.0,
                                            [](double m, float v) { return std::max(m, double(std::fabs(v))); });
        EXPECT_GT(peak, 1e-3);
        for (const auto& h2 : hits)
        {
            const double c = correlation(played, samplesOf(folder.file(h2.layer)), 2048);
            if (std::string(h2.layer) == hit.layer)
                EXPECT_GT(c, 0.9999) << h2.layer;
            else
                EXPECT_LT(std::fabs(c), 0.5) << h2.layer;
        }
    }
}

TEST(HydrogenKits, EveryKitDebianShipsPacks)
{
#if ! JUCE_USE_FLAC
    GTEST_SKIP() << "this build reads no FLAC (the Windows build leaves it out), and the kits are FLAC";
#endif
    const juce::File kits("/usr/share/hydrogen/data/drumkits");
    if (! kits.isDirectory())
        GTEST_SKIP() << "Debian's hydrogen-drumkits is not installed";
    TempFolder folder;
    int packed = 0;
    for (const auto& xml : kits.findChildFiles(juce::File::findFiles, true, "drumkit.xml"))
    {
        SCOPED_TRACE(xml.getFullPathName().toStdString());
        const auto out = folder.file("kit.tse");
        const auto r = runCommand(packCommand, { xml.getFullPathName(), out.getFullPathName(), "--embed" });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        TInstrument kit;
        EXPECT_TRUE(kit.loadFromFile(out.getFullPathName().toStdString())) << kit.lastLoadError();
        EXPECT_GT(kit.groupCount(), 0);
        out.deleteFile();
        ++packed;
    }
    EXPECT_GT(packed, 0);
}
}   // namespace
