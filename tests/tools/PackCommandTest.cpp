// What `tsp pack` lets the user decide and what `tsp info` shows of it: the
// voice count, how samples are held, every setting and group field by name, and
// SFZ opcodes mapped onto them. Each instrument is packed from an SFZ file and
// WAVs written by the test, and read back by the player's own reader.
#include "CommandLine.h"
#include "InstrumentCommands.h"
#include "InstrumentFields.h"
#include "instrument/Modes.h"
#include "support/MidiFiles.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <string>

namespace
{
class PackCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : { "a", "b" })
            writeSineWav(folder.file(juce::String(name) + ".wav"), 4410, 1, 44100, 100.0);
    }

    // Packs the SFZ text with the arguments; the instrument is read back into
    // `loaded` when the pack succeeds.
    CommandOutput pack(const std::string& sfz, juce::StringArray args = {})
    {
        folder.file("in.sfz").replaceWithText(sfz);
        args.insert(0, folder.file("in.sfz").getFullPathName());
        args.insert(1, folder.file("out.tse").getFullPathName());
        folder.file("out.tse").deleteFile();
        auto result = runCommand(packCommand, args);
        if (result.exitCode == 0)
        {
            EXPECT_TRUE(loaded.loadFromFile(folder.path("out.tse"))) << loaded.lastLoadError();
        }
        return result;
    }

    TempFolder folder;
    TInstrument loaded;
};

TEST_F(PackCommand, TheVoiceCountComesFromTheUserTheSfzOrWhatTheSfzCanSound)
{
    const std::string twoLayers40Keys = "<region> sample=a.wav lokey=40 hikey=79\n"
                                        "<region> sample=b.wav lokey=40 hikey=79\n";
    const std::string releaseTriggers = "<group> sample=a.wav lokey=0 hikey=99\n<region>\n"
                                        "<group> trigger=release sample=b.wav lokey=0 hikey=99\n<region>\n";
    const std::string keySwitched = "<group> sw_last=10 sw_default=10 lokey=20 hikey=79 sample=a.wav\n<region>\n"
                                    "<group> sw_last=11 lokey=20 hikey=79 sample=b.wav\n<region>\n";
    const std::string robin = "<group> seq_length=2 lokey=0 hikey=99\n<region> sample=a.wav seq_position=1\n"
                              "<region> sample=b.wav seq_position=2\n";
    const struct
    {
        const char* what;
        std::string sfz;
        juce::StringArray args;
        int voices;
    } cases[] = {
        { "one key: the 32 of a new instrument", "<region> sample=a.wav key=60\n", {}, 32 },
        { "40 keys of two stacked layers", twoLayers40Keys, {}, 80 },
        { "note-on and release-trigger zones of 100 keys", releaseTriggers, {}, 200 },
        { "key-switched groups take turns",
          keySwitched + "<group>\n<region> sample=a.wav lokey=80 hikey=99\n",
          {},
          80 },
        { "round robin sounds one zone a note", robin, {}, 100 },
        { "the largest polyphony of <global>",
          "<global> polyphony=8\n<region> sample=a.wav\n<global> polyphony=20\n<region> "
          "sample=b.wav\n",
          {},
          20 },
        { "a group's polyphony limits the group, not the instrument",
          "<group> polyphony=4\n<region> sample=a.wav key=49\n<group>\n<region> sample=b.wav key=50\n",
          {},
          32 },
        { "--voices over polyphony", "<global> polyphony=20\n<region> sample=a.wav\n", { "--voices", "48" }, 48 },
        { "--set voiceCount", twoLayers40Keys, { "--set", "voiceCount=7" }, 7 },
        { "mono sounds one key", twoLayers40Keys, { "--set", "voiceMode=mono" }, 32 },
        { "more than the stream buffers allow: as many as they do",
          twoLayers40Keys + twoLayers40Keys,
          { "--set", "streamBufferFrames=262144" },
          64 },
        { "held in memory: as many as it can sound",
          twoLayers40Keys + twoLayers40Keys,
          { "--set", "streamBufferFrames=262144", "--memory" },
          160 },
    };
    for (const auto& c : cases)
    {
        const auto r = pack(c.sfz, c.args);
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(loaded.settings.voiceCount, c.voices) << c.what << "\n" << r.out;
        EXPECT_EQ(static_cast<int>(loaded.voicePool().size()), c.voices) << c.what;
        EXPECT_NE(r.out.find("Voices:     " + std::to_string(c.voices) + " ("), std::string::npos) << r.out;
    }

    // A cap below what the SFZ can sound is said, never silent.
    const auto capped = pack(twoLayers40Keys + twoLayers40Keys, { "--set", "streamBufferFrames=262144" });
    EXPECT_NE(capped.err.find("can sound 160 voices at once; it gets 64"), std::string::npos) << capped.err;

    const std::pair<juce::StringArray, const char*> refused[] = {
        { { "--voices", "0" }, "--voices takes a whole number from 1 to 1024" },
        { { "--voices", "2000" }, "--voices takes a whole number from 1 to 1024" },
        { { "--voices", "100", "--set", "streamBufferFrames=1048576" }, "at most 16 voices with these buffers" },
    };
    for (const auto& [args, message] : refused)
    {
        const auto r = pack("<region> sample=a.wav\n", args);
        EXPECT_NE(r.exitCode, 0) << args.joinIntoString(" ");
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST_F(PackCommand, MemoryStreamBuffersAndInterpolationAreChosenOnTheCommandLine)
{
    // Streamed instruments get stream buffers (and zone heads) of 8192 frames
    // unless the user sets them; a new instrument in the player keeps 44100.
    const struct
    {
        juce::StringArray args;
        int streamFromDisk, interpolation, bufferFrames;
    } cases[] = {
        { {}, 1, Interpolation::optimal2x, 8192 },
        { { "--memory" }, 0, Interpolation::optimal2x, 8192 },
        { { "--interpolation", "linear" }, 1, Interpolation::linear, 8192 },
        { { "--interpolation", "cubic", "--memory" }, 0, Interpolation::hermite, 8192 },
        { { "--interpolation", "optimal" }, 1, Interpolation::optimal2x, 8192 },
        { { "--interpolation", "sinc", "--memory" }, 0, Interpolation::sinc, 8192 },
        { { "--set", "streamBufferFrames=44100" }, 1, Interpolation::optimal2x, 44100 },
    };
    for (const auto& c : cases)
    {
        const auto r = pack("<region> sample=a.wav key=60\n", c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded.settings.streamFromDisk, c.streamFromDisk) << c.args.joinIntoString(" ");
        EXPECT_EQ(loaded.settings.streamBufferFrames, c.bufferFrames) << c.args.joinIntoString(" ");
        EXPECT_EQ(loaded.groups.front()->zones.front()->streamBufferFrames(), c.bufferFrames);
        EXPECT_EQ(loaded.settings.interpolation, c.interpolation) << c.args.joinIntoString(" ");
        // The zones hold what the instrument says: the whole sample in memory.
        EXPECT_EQ(loaded.groups.front()->zones.front()->isStreaming(), c.streamFromDisk != 0);
    }
    const auto bad = pack("<region> sample=a.wav\n", { "--interpolation", "lanczos" });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--interpolation takes linear, cubic, optimal or sinc; \"lanczos\" is none"),
              std::string::npos)
        << bad.err;

    // The usage names the modes the option takes, as the setting's table does
    // (and so the README, which shows the usage).
    const auto& names = findField(settingFields(), "interpolation")->choices;
    const auto& command = *findCommand("pack");
    std::string bar, words;
    for (size_t k = 0; k < names.size(); ++k)
    {
        bar += (k > 0 ? "|" : "") + std::string(names[k]);
        words += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + std::string(names[k]);
    }
    EXPECT_NE(std::string(command.synopsis).find("--interpolation " + bar + "]"), std::string::npos);
    const auto option = std::find_if(command.options.begin(), command.options.end(),
                                     [](const auto& o) { return std::string(o.name) == "--interpolation"; });
    ASSERT_NE(option, command.options.end());
    EXPECT_EQ(std::string(option->accepts), words);
}

TEST_F(PackCommand, SetWritesEverySettingAndGroupFieldByItsName)
{
    const std::string sfz = "<group> group_label=Main\n<region> sample=a.wav key=60\n"
                            "<group> group_label=Other\n<region> sample=b.wav key=61\n";
    const auto r = pack(sfz, { "--set", "voiceMode=legato",
                               "--set", "glideTime=120",
                               "--set", "lfoShape=square",
                               "--set", "lfoTarget=pan",
                               "--set", "modSource=after touch",
                               "--set", "lfoRate=5.5",
                               "--set", "lfoDepth=0.25",
                               "--set", "velocityCurve=strong",
                               "--set", "filterType=low-pass",
                               "--set", "filterCutoff=0.5",
                               "--set", "accentColour=ff204060",
                               "--set", "reverbEnabled=on",
                               "--set", "fixedVelocity=100",
                               "--set", "*.output=4",
                               "--set", "1.zoneSelect=random robin",
                               "--set", "Other.tuneSemitones=-12",
                               "--set", "2.keyLow=c3",
                               "--set", "2.releaseTriggerDecayMs=250",
                               "--set", "Main.disabled=yes",
                               "--set", "Main.chokeMode=time",
                               "--set", "Main.1.holdMs=50",
                               "--set", "*.*.velocityFadeInHigh=40",
                               "--set", "2.*.keyFadeCurve=gain" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without --vendor the instrument is not passed off as the demo maker's.
    EXPECT_EQ(loaded.vendor, "Unknown");
    EXPECT_NE(r.out.find("--vendor names the maker"), std::string::npos) << r.out;
    const auto& s = loaded.settings;
    EXPECT_EQ(s.voiceMode, VoiceMode::legato);
    EXPECT_FLOAT_EQ(s.glideTime, 120.0f);
    EXPECT_EQ(s.lfoShape, 3);
    EXPECT_EQ(s.lfoTarget, LfoTarget::pan);
    EXPECT_EQ(s.modSource, ModSource::afterTouch);
    EXPECT_FLOAT_EQ(s.lfoRate, 5.5f);
    EXPECT_FLOAT_EQ(s.lfoDepth, 0.25f);
    EXPECT_EQ(s.velocityCurve, VelocityCurve::strong);
    EXPECT_EQ(s.filterType, FilterType::lowPass);
    EXPECT_FLOAT_EQ(s.filterCutoff, 0.5f);
    EXPECT_EQ(s.accentColour, 0xff204060u);
    EXPECT_EQ(s.reverbEnabled, 1);
    EXPECT_EQ(s.fixedVelocity, 100);
    ASSERT_EQ(loaded.groupCount(), 2);
    const TGroup& main = *loaded.groupAt(0);
    const TGroup& other = *loaded.groupAt(1);
    EXPECT_EQ(main.output, 3);
    EXPECT_EQ(other.output, 3);
    EXPECT_EQ(main.zoneSelect, ZoneSelect::randomRobin);
    EXPECT_EQ(other.zoneSelect, ZoneSelect::stack);
    EXPECT_FLOAT_EQ(other.tuneSemitones, -12.0f);
    EXPECT_FLOAT_EQ(main.tuneSemitones, 0.0f);
    EXPECT_EQ(other.keyLow, 48);
    EXPECT_FLOAT_EQ(other.releaseTriggerDecayMs, 250.0f);
    EXPECT_EQ(main.disabled, 1);
    EXPECT_EQ(main.chokeMode, ChokeMode::time);
    EXPECT_FLOAT_EQ(main.zones[0]->holdMs, 50.0f);
    EXPECT_EQ(other.zones[0]->holdMs, 0.0f);
    EXPECT_EQ(main.zones[0]->velocityFadeInHigh, 40);
    EXPECT_EQ(other.zones[0]->velocityFadeInHigh, 40);
    EXPECT_EQ(main.zones[0]->keyFadeCurve, FadeCurve::power);
    EXPECT_EQ(other.zones[0]->keyFadeCurve, FadeCurve::gain);

    // Every field the code names, shown by info under that name.
    const auto info = runCommand(infoCommand, { folder.file("out.tse").getFullPathName() });
    EXPECT_EQ(info.exitCode, 0) << info.out;
    for (const auto* fields : { &settingFields(), &groupFields(), &zoneFields() })
        for (const auto& field : *fields)
            EXPECT_NE(info.out.find(std::string(field.name) + (fields == &settingFields() ? " " : "=")),
                      std::string::npos)
                << field.name << "\n"
                << info.out;
    // Users count groups, output pairs and zones from 1, and see keys by number and name.
    for (const char* shown :
         { "voiceMode             legato (2)", "lfoShape              square (3)", "accentColour          FF204060",
           "modSource             after-touch (2)", "zoneSelect=random-robin (2)", "releaseTriggerDecayMs=250",
           "tuneSemitones=-12", "[1] \"Main\"", "[2] \"Other\"", "output 4", "output=4", "keyLow=48 (C3)",
           "zone 1: ", "60 = C4", "labels 60 as C3", "chokeMode=time (2)", "holdMs=50", "keyFadeCurve=gain (1)" })
        EXPECT_NE(info.out.find(shown), std::string::npos) << shown << "\n" << info.out;
}

TEST_F(PackCommand, SetRefusesUnknownNamesAndBadValuesClearly)
{
    const std::pair<const char*, const char*> cases[] = {
        { "nosuch=1", "\"nosuch\" is no instrument setting or group field" },
        { "voiceMode=stereo", "voiceMode=stereo: takes one of poly, mono, legato" },
        { "pan=2", "pan=2: is outside -1 to 1" },
        { "glideTime=", "glideTime=: takes a number" },
        { "glideTime=fast", "glideTime=fast: takes a number" },
        { "voiceCount=1.5", "voiceCount=1.5: takes a whole number" },
        { "clipOutput=maybe", "clipOutput=maybe: takes on or off" },
        { "accentColour=red", "accentColour=red: takes a colour" },
        { "zoneSelect=stack", "\"zoneSelect\" is a group field: write *.zoneSelect=VALUE" },
        { "7.gainDb=0", "no group is numbered or named \"7\"" },
        { "0.gainDb=0", "(the instrument has 1, numbered from 1)" },
        { "*.nosuch=0", "\"nosuch\" is no group field" },
        { "*.switchNote=h9", "switchNote=h9: takes a key" },
        { "*.output=17", "output=17: is outside 1 to 16" },
        { "*.output=0", "output=0: is outside 1 to 16" },
        { "voiceMode", "--set takes NAME=VALUE" },
        { "*.*.keyLow=3", "\"keyLow\" is no zone field that --set writes" },
        { "*.3.holdMs=1", "has no zone 3 (it has 1, numbered from 1)" },
        { "*.*.holdMs=-1", "holdMs=-1: is outside 0 to 600000 ms" },
    };
    for (const auto& [assignment, message] : cases)
    {
        const auto r = pack("<region> sample=a.wav\n", { "--set", assignment });
        EXPECT_EQ(r.exitCode, 1) << assignment;
        EXPECT_NE(r.err.find(message), std::string::npos) << assignment << "\n" << r.err;
        EXPECT_FALSE(folder.file("out.tse").existsAsFile()) << assignment;
    }
}

TEST_F(PackCommand, VelocityOpcodesMapOntoTheCurvesAndTheSpanOfLevels)
{
    // Amplitudes that follow each of the three curves (in dB, over the default
    // 48 dB span), written as SFZ points.
    const struct
    {
        const char* points;
        int curve;
        const char* name;
    } cases[] = {
        { "amp_velcurve_32=0.016 amp_velcurve_64=0.0645 amp_velcurve_96=0.26", VelocityCurve::strong, "strong" },
        { "amp_velcurve_63=0.0083 amp_velcurve_100=0.0335 amp_velcurve_120=0.166", VelocityCurve::weak, "weak" },
        { "amp_velcurve_20=0.3 amp_velcurve_64=0.56 amp_velcurve_100=0.84", VelocityCurve::normal, "normal" },
    };
    for (const auto& c : cases)
    {
        const auto r = pack(std::string("<region> sample=a.wav ") + c.points + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded.settings.velocityCurve, c.curve) << c.points;
        EXPECT_NE(r.err.find(std::string("line 1: opcode 'amp_velcurve_N' describes a curve the instrument does not "
                                         "have: played with the nearest of its three velocity curves, \"") +
                             c.name + "\""),
                  std::string::npos)
            << r.err;
    }

    // A partial velocity tracking narrows the span of levels, when the regions agree.
    const struct
    {
        const char* sfz;
        int floorDb;
        bool warning;
    } tracks[] = {
        { "<region> sample=a.wav amp_veltrack=50\n", -24, false },
        { "<region> sample=a.wav amp_veltrack=25\n<region> sample=b.wav amp_veltrack=0\n", -12, false },
        { "<region> sample=a.wav amp_veltrack=50\n<region> sample=b.wav\n", -48, true },
        { "<region> sample=a.wav amp_veltrack=50\n<region> sample=b.wav amp_veltrack=75\n", -48, true },
    };
    for (const auto& t : tracks)
    {
        const auto r = pack(t.sfz);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded.settings.velocityFloorDb, t.floorDb) << t.sfz;
        EXPECT_EQ(r.err.find("opcode 'amp_veltrack' is played as 100") != std::string::npos, t.warning)
            << t.sfz << r.err;
    }

    // The pitch-bend range is not part of an instrument: said, not dropped silently.
    const auto bend = pack("<region> sample=a.wav bend_up=1200 bend_down=-1200\n");
    ASSERT_EQ(bend.exitCode, 0);
    EXPECT_NE(bend.err.find("opcode 'bend_up' was ignored: an instrument stores no pitch-bend range"),
              std::string::npos)
        << bend.err;
}
}   // namespace

namespace
{
TEST_F(PackCommand, PitchLfoAndFilterOpcodesLandInTheInstrumentsOwn)
{
    const struct
    {
        const char* sfz;
        int lfoTarget, modSource, filterType;
        float lfoRate, lfoDepth, filterCutoff;
        const char* warning;
    } cases[] = {
        { "<region> sample=a.wav pitchlfo_freq=5 pitchlfo_depth=50\n", LfoTarget::pitch, ModSource::none,
          FilterType::none, 5.0f, 0.5f, 0.0f, nullptr },
        { "<region> sample=a.wav pitchlfo_freq=4 pitchlfo_depthcc1=100\n", LfoTarget::pitch, ModSource::modWheel,
          FilterType::none, 4.0f, 0.0f, 0.0f, nullptr },
        { "<region> sample=a.wav pitchlfo_freq=4 pitchlfo_depth=300\n", LfoTarget::pitch, ModSource::none,
          FilterType::none, 4.0f, 1.0f, 0.0f, "is more than the LFO swings (100 cents)" },
        { "<region> sample=a.wav fil_type=hpf_2p cutoff=1019\n", LfoTarget::pitch, ModSource::modWheel,
          FilterType::highPass, 3.0f, 0.0f, 0.05f, nullptr },
        { "<region> sample=a.wav cutoff=10010\n", LfoTarget::pitch, ModSource::modWheel, FilterType::lowPass, 3.0f,
          0.0f, 0.5f, nullptr },
        { "<region> sample=a.wav cutoff=1000\n<region> sample=b.wav\n", LfoTarget::pitch, ModSource::modWheel,
          FilterType::none, 3.0f, 0.0f, 0.0f,
          "opcode 'cutoff' is not the same for every region; the instrument has one output filter, so it was "
          "ignored" },
    };
    for (const auto& c : cases)
    {
        const auto r = pack(c.sfz);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto& s = loaded.settings;
        EXPECT_EQ(s.lfoTarget, c.lfoTarget) << c.sfz;
        EXPECT_EQ(s.modSource, c.modSource) << c.sfz;
        EXPECT_FLOAT_EQ(s.lfoRate, c.lfoRate) << c.sfz;
        EXPECT_FLOAT_EQ(s.lfoDepth, c.lfoDepth) << c.sfz;
        EXPECT_EQ(s.filterType, c.filterType) << c.sfz;
        EXPECT_NEAR(s.filterCutoff, c.filterCutoff, 1e-6) << c.sfz;
        if (c.warning != nullptr)
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.sfz << "\n" << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.sfz << "\n" << r.err;
    }
}

TEST_F(PackCommand, NotesThatRingOnAfterNoteOffAreCountedAndAGrooveStealsNone)
{
    // Five seconds of cymbal: a note-off does not stop a one-shot zone, nor a
    // long release, and a release trigger plays its whole sample.
    writeSineWav(folder.file("cymbal.wav"), 5 * 44100, 1, 44100, 100.0);
    const struct
    {
        const char* what;
        std::string sfz;
        int atLeast, atMost;
    } cases[] = {
        { "a one-shot cymbal beside a kick",
          "<region> sample=a.wav key=36 loop_mode=one_shot\n<region> sample=cymbal.wav key=49 loop_mode=one_shot\n", 50,
          60 },
        { "a long release", "<region> sample=cymbal.wav key=49 ampeg_release=4\n", 40, 45 },
        { "a long release trigger", "<region> sample=a.wav key=49\n<region> sample=cymbal.wav key=49 trigger=release\n",
          50, 55 },
        { "short notes released at once", "<region> sample=cymbal.wav key=49 ampeg_release=0.05\n", 32, 32 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = pack(c.sfz);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_GE(loaded.settings.voiceCount, c.atLeast) << r.out;
        EXPECT_LE(loaded.settings.voiceCount, c.atMost) << r.out;
    }

    // Sixteenths on the cymbal at ten a second for four seconds: the voices the
    // pack chose are enough.
    pack(cases[0].sfz);
    juce::MidiMessageSequence track;
    for (int n = 0; n < 40; ++n)
    {
        track.addEvent(juce::MidiMessage::noteOn(1, 49, 1.0f), n * 96.0);   // 480 ticks a beat at 120 bpm
        track.addEvent(juce::MidiMessage::noteOff(1, 49), n * 96.0 + 48.0);
    }
    const auto midi = writeMidiTrack(track);
    const auto r = runCommand(renderCommand,
                              { folder.file("out.tse").getFullPathName(), folder.file("groove.wav").getFullPathName(),
                                "--midi", midi.getFullPathName(), "--seconds", "4" });
    midi.deleteFile();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(", 0 voices stolen"), std::string::npos) << r.out;
}

TEST_F(PackCommand, SamplesWiderThan16BitsKeepTheirPrecisionUnlessToldOtherwise)
{
    // A quiet 24-bit sine: 16 bits would keep little more than its sign.
    ASSERT_TRUE(runSox(
        { "-n", "-b", "24", folder.file("deep.wav").getFullPathName(), "synth", "0.5", "sine", "441", "gain", "-80" }));
    const std::string deep = "<region> sample=deep.wav key=60\n";
    const struct
    {
        const char* what;
        std::string sfz;
        juce::StringArray args;
        int sample16Bit;
        const char* says;
    } cases[] = {
        { "16-bit samples", "<region> sample=a.wav key=60\n", {}, 1, "held as 16-bit: every sample file is 16-bit" },
        { "a 24-bit sample", deep, {}, 0, "held as floats: 1 of 1 sample file(s) are wider than 16 bits" },
        { "a 24-bit sample, embedded", deep, { "--embed" }, 0, "held as floats: 1 of 1" },
        { "told to hold 16 bits", deep, { "--set", "sample16Bit=on" }, 1, "held as 16-bit (--set)" },
        { "--float", "<region> sample=a.wav key=60\n", { "--float" }, 0, "held as floats (--float)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = pack(c.sfz, c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded.settings.sample16Bit, c.sample16Bit);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }

    // What is heard: the 24-bit sample's own values, not a 16-bit rounding of them.
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), 240);
    const auto midi = writeMidiTrack(track);
    const auto peakDifference = [&] {
        std::vector<juce::AudioBuffer<float>> renders;
        for (const juce::StringArray& args : { juce::StringArray {}, juce::StringArray { "--set", "sample16Bit=on" } })
        {
            pack(deep, args);
            const auto out = folder.file("r.wav");
            out.deleteFile();
            EXPECT_EQ(runCommand(renderCommand, { folder.file("out.tse").getFullPathName(), out.getFullPathName(),
                                                  "--midi", midi.getFullPathName(), "--seconds", "0.3" })
                          .exitCode,
                      0);
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(out));
            renders.emplace_back(2, 13230);
            if (reader != nullptr)
                reader->read(&renders.back(), 0, 13230, 0, true, true);
        }
        renders[0].addFrom(0, 0, renders[1], 0, 0, 13230, -1.0f);
        return renders[0].getMagnitude(0, 0, 13230);
    }();
    midi.deleteFile();
    EXPECT_GT(peakDifference, 1.0e-6f) << "the 24-bit sample played as 16-bit";
}

TEST_F(PackCommand, GroupsThatPlayFromTheFirstNoteAreActiveWhenLoaded)
{
    // A kit of three groups: all play at once; with key switches, the default
    // one; a disabled group never.
    const struct
    {
        const char* what;
        std::string sfz;
        std::vector<bool> active;
    } cases[] = {
        { "three drum groups",
          "<group> group_label=Kick\n<region> sample=a.wav key=36\n<group> group_label=Snare\n<region> sample=a.wav "
          "key=38\n<group> group_label=Hats\n<region> sample=b.wav key=42\n",
          { true, true, true } },
        { "key-switched groups",
          "<group> sw_last=10 sw_default=11\n<region> sample=a.wav key=60\n<group> sw_last=11\n<region> sample=b.wav "
          "key=60\n",
          { false, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(pack(c.sfz).exitCode, 0);
        ASSERT_EQ(loaded.groupCount(), static_cast<int>(c.active.size()));
        for (int g = 0; g < loaded.groupCount(); ++g)
            EXPECT_EQ(loaded.isGroupActive(loaded.groupAt(g)), c.active[static_cast<size_t>(g)]) << "group " << g + 1;
    }
}
}   // namespace

namespace
{
TEST_F(PackCommand, MissingSamplesAreAllListedAndSkippedOnRequest)
{
    const std::string sfz = "<region> sample=a.wav key=60 made_up=1\n<region> sample=gone1.wav key=61\n"
                            "<region> sample=gone2.wav key=62 made_up=2\n";
    const auto refused = pack(sfz);
    EXPECT_EQ(refused.exitCode, 1);
    for (const char* told : { "2 sample file(s) not found", "line 2: ", "gone1.wav", "line 3: ", "gone2.wav" })
        EXPECT_NE(refused.err.find(told), std::string::npos) << told << "\n" << refused.err;
    EXPECT_FALSE(folder.file("out.tse").existsAsFile());

    const auto skipped = pack(sfz, { "--skip-missing" });
    ASSERT_EQ(skipped.exitCode, 0) << skipped.err;
    EXPECT_EQ(loaded.groupAt(0)->zones.size(), 1u);
    for (const char* told :
         { "2 region(s) left out", "gone1.wav", "gone2.wav", "'made_up' is not supported", "(2 lines: 1, 3)" })
        EXPECT_NE(skipped.err.find(told), std::string::npos) << told << "\n" << skipped.err;
    EXPECT_NE(skipped.out.find("Opcodes:    2 mapped, 0 approximated, 1 ignored"), std::string::npos) << skipped.out;
}
}   // namespace
