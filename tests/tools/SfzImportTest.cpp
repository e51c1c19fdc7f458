// SFZ import: a small SFZ with WAVs written by the test, packed, loaded and
// played; each supported opcode checked once where it lands in the model.
#include "SfzImport.h"
#include "instrument/TInstrumentWriter.h"
#include "instrument/TSoundFile.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

namespace
{
class SfzImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.file("wavs").createDirectory();
        for (const char* name : { "a", "b", "c", "d", "e", "f" })
            writeSineWav(folder.file(juce::String("wavs/") + name + ".wav"), 8000, 2, 44100, 100.0);
    }

    SfzImportResult import(const std::string& text, TInstrument& instrument)
    {
        const auto sfz = folder.file("test.sfz");
        sfz.replaceWithText(text);
        return importSfz(sfz, {}, instrument);
    }

    const TZone& zoneOf(const TInstrument& i, int group, int zone)
    {
        return *i.groupAt(group)->zones[static_cast<size_t>(zone)];
    }

    TempFolder folder;
};

TEST_F(SfzImport, OpcodesLandWhereTheyBelong)
{
    TInstrument inst;
    const auto r = import(R"(
// comment
#define $VOL -6
<control> default_path=wavs/
<global> ampeg_release=0.25
<group> group_label=Main lovel=10 hivel=100
<region> sample=a.wav lokey=c3 hikey=59 pitch_keycenter=57 volume=$VOL pan=-50 tune=25 transpose=-1
         ampeg_attack=0.01 ampeg_decay=0.2 ampeg_sustain=50 loop_mode=loop_continuous loop_start=100 loop_end=999
         offset=10 end=7000 amp_veltrack=0
<region> sample=b.wav key=60 loop_mode=one_shot pitch_keytrack=0 group=1 off_by=2
<region> sample=c.wav key=61 group=2 fil_type=lpf_2p
<group> trigger=release rt_decay=12
<region> sample=d.wav key=62
<group> seq_length=2
<region> sample=e.wav key=63 seq_position=1
<region> sample=f.wav key=63 seq_position=2
<group> sw_last=24 sw_lokey=24 sw_hikey=25
<region> sample=a.wav key=64 lorand=0 hirand=0.5
<region> sample=b.wav key=64 lorand=0.5 hirand=1
<global> sw_default=24
)",
                          inst);
    ASSERT_TRUE(r.result.wasOk()) << r.result.getErrorMessage();
    EXPECT_EQ(r.regions, 8);
    ASSERT_EQ(inst.groupCount(), 4);

    const TZone& a = zoneOf(inst, 0, 0);
    EXPECT_EQ(a.keyLow, 48);
    EXPECT_EQ(a.keyHigh, 59);
    EXPECT_EQ(a.rootKey, 57);
    EXPECT_EQ(a.velocityLow, 10);
    EXPECT_EQ(a.velocityHigh, 100);
    EXPECT_FLOAT_EQ(a.gainDb, -6.0f);
    EXPECT_FLOAT_EQ(a.pan, -0.5f);
    EXPECT_FLOAT_EQ(a.fineTuneCents, -75.0f);
    EXPECT_FLOAT_EQ(a.attackMs, 10.0f);
    EXPECT_FLOAT_EQ(a.decayMs, 200.0f);
    EXPECT_NEAR(a.sustainDb, -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(a.releaseMs, 250.0f);
    EXPECT_EQ(a.playMode, 2);
    EXPECT_EQ(a.loopStartFrame, 100u);
    EXPECT_EQ(a.loopEndFrame, 1000u);   // SFZ's loop end is the last looped frame
    EXPECT_EQ(a.startFrame, 10u);
    EXPECT_EQ(a.endFrame, 7000u);   // and its end the last frame played
    EXPECT_EQ(a.ignoreVelocity, 1);
    EXPECT_EQ(inst.groupAt(0)->name, "Main");

    const TZone& b = zoneOf(inst, 0, 1);
    const TZone& c = zoneOf(inst, 0, 2);
    EXPECT_EQ(b.keyLow, 60);
    EXPECT_EQ(b.keyHigh, 60);
    EXPECT_EQ(b.rootKey, 60);
    EXPECT_EQ(b.playMode, 1);
    EXPECT_EQ(b.fixedPitch, 1);
    EXPECT_NE(b.exclusiveGroup, 0);
    EXPECT_EQ(b.exclusiveGroup, c.exclusiveGroup);   // group 2 cuts group 1 (off_by)
    EXPECT_EQ(a.exclusiveGroup, 0);

    const TGroup& release = *inst.groupAt(1);
    EXPECT_EQ(release.releaseTrigger, 1);
    EXPECT_FLOAT_EQ(release.releaseTriggerDecayMs, 4000.0f);   // 48 dB at 12 dB a second

    const TGroup& robin = *inst.groupAt(2);
    EXPECT_EQ(robin.zoneSelect, 1);
    // Position 2 is stored first, so that the first note plays position 1.
    EXPECT_EQ(robin.zones[1]->sound()->fileName(), "e.wav");

    const TGroup& switched = *inst.groupAt(3);
    EXPECT_EQ(switched.switchMode, 2);
    EXPECT_EQ(switched.switchNote, 24);
    EXPECT_EQ(switched.zoneSelect, 3);
    EXPECT_EQ(switched.active, 1);   // sw_default

    // Each ignored opcode is named once, with its line.
    bool warnedFilter = false;
    for (const auto& w : r.warnings)
        warnedFilter |= w.find("line 11") != std::string::npos && w.find("fil_type") != std::string::npos;
    EXPECT_TRUE(warnedFilter);
    EXPECT_EQ(r.warnings.size(), 1u);
}

TEST_F(SfzImport, PackedInstrumentsLoadAndPlay)
{
    TInstrument inst;
    const auto r = import("<region> sample=wavs/a.wav lokey=0 hikey=127 pitch_keycenter=60 loop_mode=loop_continuous\n",
                          inst);
    ASSERT_TRUE(r.result.wasOk());
    for (const bool embed : { false, true })
    {
        const auto file = folder.file(embed ? "e.tse" : "p.tse");
        TInstrumentWriter::Options o;
        o.embedSamples = embed;
        ASSERT_TRUE(TInstrumentWriter::write(inst, file, o).wasOk());
        RenderHarness h(2, 512);
        ASSERT_TRUE(h.instrument.loadFromFile(file.getFullPathName().toStdString())) << h.instrument.lastLoadError();
        h.instrument.queueMidiEvent(0x90, 0, 60, 127, 0);
        h.render(512);
        waitForFills(h.instrument);
        h.render(512);
        float peak = 0;
        for (int i = 0; i < 512; ++i)
            peak = std::max(peak, std::fabs(h.sample(0, i)));
        EXPECT_GT(peak, 0.5f) << (embed ? "embedded" : "WAV files");
    }
}

TEST_F(SfzImport, MissingSamplesAndEmptyFilesAreErrors)
{
    TInstrument inst;
    auto r = import("<region> sample=nothere.wav\n", inst);
    EXPECT_TRUE(r.result.failed());
    EXPECT_TRUE(r.result.getErrorMessage().contains("nothere.wav"));
    r = import("// nothing\n<region> lokey=3\n", inst);
    EXPECT_TRUE(r.result.failed());
    r = import("<region sample=a.wav", inst);
    EXPECT_TRUE(r.result.failed());
}
}   // namespace
