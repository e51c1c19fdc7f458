// The built tool run as a user types it. Every command that writes a file, with
// its writes failing part way (a file size limit, as a full disk would): it must
// say so and exit non-zero, leave whatever was at the target as it was, and
// leave nothing of its own behind. And the help a user asks for.
#include "support/InstrumentFiles.h"
#include "support/MidiFiles.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

namespace
{
class WriteFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Ten seconds of sample: an embedded instrument or a render of it is
        // far larger than the limit below.
        writeSineWav(folder.file("long.wav"), 441000, 2, 44100, 100.0);
        folder.file("kit.sfz").replaceWithText("<region> sample=long.wav key=60\n");
        ASSERT_EQ(
            runTool({ "pack", folder.file("kit.sfz").getFullPathName(), instrument().getFullPathName() }).exitCode, 0);
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), 4800);
        midi = writeMidiTrack(track);
        ASSERT_TRUE(runSox({ folder.file("long.wav").getFullPathName(), folder.file("long.flac").getFullPathName() }));
    }
    void TearDown() override { midi.deleteFile(); }

    juce::File instrument() const { return folder.file("kit.tse"); }

    // Names in the folder, but for the inputs the fixture made.
    juce::StringArray leftovers() const
    {
        juce::StringArray names;
        for (const auto& f :
             folder.get().findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.add(f.getFileName());
        for (const auto& f : folder.get().findChildFiles(juce::File::findFilesAndDirectories, false, ".*"))
            names.add(f.getFileName());
        for (const auto* input : { "long.wav", "long.flac", "kit.sfz", "kit.tse", "flac.sfz" })
            names.removeString(input);
        return names;
    }

    TempFolder folder;
    juce::File midi;
};

TEST_F(WriteFailure, EveryWritingCommandKeepsTheOldFileAndSaysWhy)
{
    const auto path = [&](const char* name) { return folder.file(name).getFullPathName(); };
    folder.file("flac.sfz").replaceWithText("<region> sample=long.flac key=60\n");
    const struct
    {
        const char* what;
        const char* target;   // holds earlier work of the user's, kept through the failure
        juce::StringArray args;
    } cases[] = {
        { "pack --embed", "old.tse", { "pack", path("kit.sfz"), path("old.tse"), "--embed" } },
        { "pack, converting a sample beside the instrument", "old.tse", { "pack", path("flac.sfz"), path("old.tse") } },
        { "render",
          "old.wav",
          { "render", instrument().getFullPathName(), path("old.wav"), "--midi", midi.getFullPathName() } },
        { "panel", "old.png", { "panel", instrument().getFullPathName(), path("old.png"), "--scale", "4" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::String earlier = "what the user made before";
        ASSERT_TRUE(folder.file(c.target).replaceWithText(earlier));

        const auto r = runTool(c.args, 64 * 1024);
        EXPECT_NE(r.exitCode, 0) << r.out;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(folder.file(c.target).loadFileAsString(), earlier);
        folder.file(c.target).deleteFile();
        EXPECT_EQ(leftovers().joinIntoString(", "), "");

        // Without the limit the same command succeeds and replaces the file.
        ASSERT_TRUE(folder.file(c.target).replaceWithText(earlier));
        const auto fine = runTool(c.args);
        EXPECT_EQ(fine.exitCode, 0) << fine.err;
        EXPECT_NE(folder.file(c.target).loadFileAsString(), earlier);
        folder.file(c.target).deleteFile();
        folder.file("old samples").deleteRecursively();
    }
}

TEST(Readme, MakeYourOwnInstrumentWorksAsWritten)
{
    const auto readme = juce::File(TSP_SOURCE_DIR).getChildFile("README.md").loadFileAsString();
    const auto section = readme.fromFirstOccurrenceOf("## Make your own instrument", false, false);
    const auto script =
        section.fromFirstOccurrenceOf("```sh\n", false, false).upToFirstOccurrenceOf("```", false, false);
    ASSERT_TRUE(script.contains("tsp pack")) << "no commands found in the README's section";

    TempFolder folder;
    const auto home = folder.file("home");
    home.createDirectory();
    const auto r = runScript(script.toStdString(), folder.get(), home);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Verdict: valid\n"), std::string::npos) << r.out;
    EXPECT_TRUE(home.getChildFile(".vst3/TSPWin.instruments/Kit.tse").existsAsFile());
    const auto picture = juce::ImageFileFormat::loadFrom(folder.file("kit/Kit.png"));
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.getWidth(), 593);

    // The README's picture is this panel.
    const auto shown = juce::ImageFileFormat::loadFrom(
        juce::File(TSP_SOURCE_DIR).getChildFile("docs/pictures/own-panel.png"));
    if (juce::SystemStats::getEnvironmentVariable("TSP_REFRESH_REFERENCES", {}).isNotEmpty())
        folder.file("kit/Kit.png").copyFileTo(juce::File(TSP_SOURCE_DIR).getChildFile("docs/pictures/own-panel.png"));
    EXPECT_EQ(shown.getBounds(), picture.getBounds());
}

TEST(ToolHelp, HelpIsShownOnRequestAndAMistakeGetsItOnStderr)
{
    const struct
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
        bool onStdout;
    } cases[] = {
        { { "--help" }, 0, "tsp render IN.tse OUT.wav --midi FILE.mid", true },
        { { "help" }, 0, "tsp pack INPUT.sfz|drumkit.xml OUT.tse", true },
        { { "-h" }, 0, "tsp plugin-info PATH", true },
        { { "help", "panel" }, 0, "tsp panel FILE.tse OUT.png", true },
        { { "render", "--help" }, 0, "S seconds (0 to 3600", true },
        { {}, 2, "tsp: which command?", false },
        { { "rendr" }, 2, "tsp: unknown command \"rendr\"", false },
        { { "plugin-info", "x.vst3", "--seconds", "-1" },
          2,
          "--seconds takes a number from 0 to 3600; -1 is out of range",
          false },
        { { "plugin-info", "x.vst3", "--program", "two" }, 2, "--program takes a whole number", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE((c.onStdout ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}
}   // namespace
