// SFZ import: a small SFZ with WAVs written by the test, packed, loaded and
// played; each supported opcode checked once where it lands in the model.
#include "SfzImport.h"
#include "instrument/TInstrumentWriter.h"
#include "instrument/TSoundFile.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"
#include "instrument/Modes.h"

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

    SfzImportResult import(const std::string& text, TInstrument& instrument, const SfzImportOptions& options = {})
    {
        const auto sfz = folder.file("test.sfz");
        sfz.replaceWithText(text);
        return importSfz(sfz, options, instrument);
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

// How the file is read, as the SFZ format's documentation defines it: where
// default_path applies, #define everywhere, sample paths as libraries write
// them, regions without a sample file, every missing sample, and warnings
// grouped by opcode.
TEST_F(SfzImport, ReadsFilesAsTheFormatDefinesThem)
{
    writeSineWav(folder.file("top.wav"), 8000, 1, 44100, 100.0);
    folder.file("part_include_one.sfz").replaceWithText("<region> sample=wavs/b.wav key=62\n");
    std::string twelveUnknown;
    for (int i = 0; i < 12; ++i)
        twelveUnknown += "<region> sample=wavs/a.wav key=" + std::to_string(40 + i) + " made_up_opcode=3\n";

    struct Case
    {
        const char* what;
        std::string sfz;
        SfzImportOptions options;
        // The packed zones' sample names in order ("" when the import fails),
        // and texts the warnings or the error must hold.
        std::vector<std::string> samples;
        std::vector<std::string> told;
        size_t mostWarnings = 100;
    };
    SfzImportOptions skip;
    skip.skipMissing = true;
    SfzImportOptions verbose;
    verbose.verbose = true;
    const Case cases[] = {
        { "default_path applies to the regions after it only",
          "<region> sample=top.wav key=60\n<control> default_path=wavs/\n<region> sample=b.wav key=61\n",
          {},
          { "top.wav", "b.wav" },
          {},
          0 },
        { "a new <control> resets default_path",
          "<control> default_path=wavs/\n<region> sample=a.wav key=60\n<control>\n<region> sample=top.wav key=61\n",
          {},
          { "a.wav", "top.wav" },
          {},
          0 },
        { "#define expands inside #include names",
          "#define $foo part\n#define $bar one\n#include \"$foo_include_$bar.sfz\"\n",
          {},
          { "b.wav" },
          {},
          0 },
        { "#define expands in names and values, the longest name first",
          "#define $K 6\n#define $KEY 61\n#define $DIR wavs\n<region> sample=$DIR/c.wav key=$KEY\n",
          {},
          { "c.wav" },
          {},
          0 },
        { "an undefined variable is named and its opcode left out",
          "<region> sample=wavs/a.wav key=$NOPE\n",
          {},
          { "a.wav" },
          { "$NOPE", "line 1" },
          1 },
        { "an undefined variable in an #include name fails by name",
          "#include \"$NOPE.sfz\"\n",
          {},
          {},
          { "$NOPE", "line 1" } },
        { "backslashes and case that differs from the disk, told once",
          "<region> sample=WAVS\\A.WAV key=60\n<region> sample=Wavs\\b.Wav key=61\n",
          {},
#if JUCE_WINDOWS
          // The system itself ignores case there: the names stay as written,
          // and there is nothing to tell.
          { "A.WAV", "b.Wav" },
          {},
          1 },
#else
          { "a.wav", "b.wav" },
          { "2 sample path(s) match their files only when case is ignored" },
          1 },
#endif
        { "built-in generators are skipped with one warning; the samples pack",
          "<region> sample=*sine key=60\n<region> sample=*noise key=61\n<region> sample=wavs/a.wav key=62\n",
          {},
          { "a.wav" },
          { "2 region(s) skipped", "*sine", "*noise" },
          1 },
        { "every missing sample is listed with its line",
          "<region> sample=wavs/a.wav key=60\n<region> sample=gone1.wav key=61\n<region> sample=gone2.wav key=62\n",
          {},
          {},
          { "2 sample file(s) not found", "line 2: ", "gone1.wav", "line 3: ", "gone2.wav" } },
        { "--skip-missing packs the rest and says what it left out",
          "<region> sample=wavs/a.wav key=60\n<region> sample=gone1.wav key=61\n<region> sample=gone2.wav key=62\n",
          skip,
          { "a.wav" },
          { "2 region(s) left out", "gone1.wav", "gone2.wav" },
          1 },
        { "an unsupported opcode on many lines is one warning with its count",
          twelveUnknown,
          {},
          std::vector<std::string>(12, "a.wav"),
          { "'made_up_opcode' is not supported", "12 lines: 1, 2, 3, 4, 5, ..." },
          1 },
        { "--verbose gives every line",
          twelveUnknown,
          verbose,
          std::vector<std::string>(12, "a.wav"),
          { "line 1: opcode 'made_up_opcode'", "line 12: opcode 'made_up_opcode'" },
          12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TInstrument inst;
        const auto r = import(c.sfz, inst, c.options);
        std::string told = r.result.getErrorMessage().toStdString();
        for (const auto& w : r.warnings)
            told += "\n" + w;
        if (c.samples.empty())
            EXPECT_TRUE(r.result.failed()) << told;
        else
        {
            EXPECT_TRUE(r.result.wasOk()) << told;
            std::vector<std::string> names;
            for (int g = 0; g < inst.groupCount(); ++g)
                for (const auto& z : inst.groupAt(g)->zones)
                    names.push_back(z->sound()->fileName());
            EXPECT_EQ(names, c.samples) << told;
            EXPECT_LE(r.warnings.size(), c.mostWarnings) << told;
        }
        for (const auto& text : c.told)
            EXPECT_NE(told.find(text), std::string::npos) << "wanted \"" << text << "\" in:\n" << told;
    }
}

// Opcodes that real libraries lean on, each where it lands: controller ranges,
// off modes and voice limits, envelope delay and hold, velocity and key
// crossfades. Cases from the format's documentation of each opcode.
TEST_F(SfzImport, MapsControllerRangesChokesLimitsAndFades)
{
    struct Case
    {
        const char* what;
        std::string sfz;
        std::function<void(const TInstrument&)> check;
        std::vector<std::string> told {};
    };
    const Case cases[] = {
        { "sustain-pedal layers become controller-switched groups",
          "<group> locc64=64 hicc64=127\n<region> sample=wavs/a.wav key=60\n"
          "<group> hicc64=63\n<region> sample=wavs/b.wav key=60\n",
          [](const TInstrument& i) {
              ASSERT_EQ(i.groupCount(), 2);
              EXPECT_EQ(i.groupAt(0)->switchMode, SwitchMode::controller);
              EXPECT_EQ(i.groupAt(0)->switchController, 64);
              EXPECT_EQ(i.groupAt(0)->switchLow, 64);
              EXPECT_EQ(i.groupAt(0)->switchHigh, 127);
              EXPECT_EQ(i.groupAt(1)->switchMode, SwitchMode::controller);
              EXPECT_EQ(i.groupAt(1)->switchLow, 0);
              EXPECT_EQ(i.groupAt(1)->switchHigh, 63);
          } },
        { "what one group cannot hold is told",
          "<region> sample=wavs/a.wav key=60 locc1=10 locc2=20\n"
          "<region> sample=wavs/b.wav key=61 sw_last=24 locc1=64\n"
          "<region> sample=wavs/c.wav key=62 on_locc64=64 on_hicc64=127\n",
          [](const TInstrument& i) {
              ASSERT_EQ(i.groupCount(), 2);
              EXPECT_EQ(i.groupAt(0)->switchController, 1);
              EXPECT_EQ(i.groupAt(1)->switchMode, SwitchMode::note);
          },
          { "locc2/hicc2' was ignored", "a group switches by one controller", "not both",
            "when the controller moves" } },
        { "off_mode: fast, normal, and time with off_time",
          "<group> group=1 off_by=2 off_mode=normal\n<region> sample=wavs/a.wav key=60\n"
          "<group> group=2 off_by=1 off_mode=time off_time=0.05\n<region> sample=wavs/b.wav key=61\n"
          "<group> group=3 off_by=1\n<region> sample=wavs/c.wav key=62\n",
          [](const TInstrument& i) {
              ASSERT_EQ(i.groupCount(), 3);
              EXPECT_EQ(i.groupAt(0)->chokeMode, ChokeMode::release);
              EXPECT_EQ(i.groupAt(1)->chokeMode, ChokeMode::time);
              EXPECT_FLOAT_EQ(i.groupAt(1)->chokeTimeMs, 50.0f);
              EXPECT_EQ(i.groupAt(2)->chokeMode, ChokeMode::fast);
          } },
        { "note_polyphony=1 on drum keys, polyphony=1 on a group",
          "<group> group=5 note_polyphony=1\n<region> sample=wavs/a.wav key=42\n<region> sample=wavs/b.wav key=42\n"
          "<region> sample=wavs/c.wav key=46\n<group> polyphony=1\n<region> sample=wavs/d.wav lokey=48 hikey=59\n"
          "<region> sample=wavs/e.wav lokey=60 hikey=72\n<group> note_polyphony=2 polyphony=4\n"
          "<region> sample=wavs/f.wav key=80\n",
          [](const TInstrument& i) {
              const auto& drums = i.groupAt(0)->zones;
              ASSERT_EQ(drums.size(), 3u);
              EXPECT_NE(drums[0]->exclusiveGroup, 0);
              EXPECT_EQ(drums[0]->exclusiveGroup, drums[1]->exclusiveGroup);   // the same key
              EXPECT_NE(drums[2]->exclusiveGroup, 0);
              EXPECT_NE(drums[2]->exclusiveGroup, drums[0]->exclusiveGroup);
              const auto& mono = i.groupAt(1)->zones;
              EXPECT_NE(mono[0]->exclusiveGroup, 0);
              EXPECT_EQ(mono[0]->exclusiveGroup, mono[1]->exclusiveGroup);
              EXPECT_NE(mono[0]->exclusiveGroup, drums[0]->exclusiveGroup);
              EXPECT_EQ(i.groupAt(2)->zones[0]->exclusiveGroup, 0);
          },
          { "'note_polyphony' is approximated", "'polyphony' is approximated" } },
        { "ampeg_delay and ampeg_hold in seconds",
          "<region> sample=wavs/a.wav ampeg_delay=0.25 ampeg_hold=1.5\n<region> sample=wavs/b.wav\n",
          [](const TInstrument& i) {
              EXPECT_FLOAT_EQ(i.groupAt(0)->zones[0]->delayMs, 250.0f);
              EXPECT_FLOAT_EQ(i.groupAt(0)->zones[0]->holdMs, 1500.0f);
              EXPECT_EQ(i.groupAt(0)->zones[1]->delayMs, 0.0f);
              EXPECT_EQ(i.groupAt(0)->zones[1]->holdMs, 0.0f);
          } },
        { "velocity crossfades between two layers",
          "<region> sample=wavs/a.wav hivel=80 xfout_lovel=40 xfout_hivel=80\n"
          "<region> sample=wavs/b.wav lovel=40 xfin_lovel=40 xfin_hivel=80 xf_velcurve=gain\n",
          [](const TInstrument& i) {
              const TZone& soft = *i.groupAt(0)->zones[0];
              const TZone& loud = *i.groupAt(0)->zones[1];
              EXPECT_EQ(soft.velocityFadeOutLow, 40);
              EXPECT_EQ(soft.velocityFadeOutHigh, 80);
              EXPECT_EQ(soft.velocityFadeCurve, FadeCurve::power);
              EXPECT_EQ(soft.velocityFadeInHigh, 0);
              EXPECT_EQ(loud.velocityFadeInLow, 40);
              EXPECT_EQ(loud.velocityFadeInHigh, 80);
              EXPECT_EQ(loud.velocityFadeCurve, FadeCurve::gain);
              EXPECT_EQ(loud.velocityFadeOutHigh, 0);
              EXPECT_FLOAT_EQ(soft.fadeGain(60, 60) * soft.fadeGain(60, 60) + loud.fadeGain(60, 60), 1.0f);
          } },
        { "key crossfades by key names, and the defaults are no fade",
          "<region> sample=wavs/a.wav xfin_lokey=c4 xfin_hikey=e4 xfout_lokey=g4 xfout_hikey=72 xf_keycurve=gain\n"
          "<region> sample=wavs/b.wav xfout_lovel=127\n",
          [](const TInstrument& i) {
              const TZone& z = *i.groupAt(0)->zones[0];
              EXPECT_EQ(z.keyFadeInLow, 60);
              EXPECT_EQ(z.keyFadeInHigh, 64);
              EXPECT_EQ(z.keyFadeOutLow, 67);
              EXPECT_EQ(z.keyFadeOutHigh, 72);
              EXPECT_FLOAT_EQ(z.fadeGain(62, 100), 0.5f);
              EXPECT_EQ(i.groupAt(0)->zones[1]->fadeGain(60, 127), 1.0f);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TInstrument inst;
        const auto r = import(c.sfz, inst);
        std::string told;
        for (const auto& w : r.warnings)
            told += w + "\n";
        EXPECT_TRUE(r.result.wasOk()) << r.result.getErrorMessage() << "\n" << told;
        if (r.result.wasOk())
            c.check(inst);
        for (const auto& text : c.told)
            EXPECT_NE(told.find(text), std::string::npos) << "wanted \"" << text << "\" in:\n" << told;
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
