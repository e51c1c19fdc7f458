// Mistakes a user makes on the command line, and what the commands answer: an
// output that is one of the inputs, or plainly another kind of file, is refused
// and left as it was; an option that is unknown, lacks its value or is out of
// range is named with what it accepts; a missing input is named.
#include "CommandLine.h"
#include "InstrumentCommands.h"
#include "support/MidiFiles.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

namespace
{
class CommandArguments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeSineWav(folder.file("a.wav"), 4410, 1, 44100, 100.0);
        folder.file("x.sfz").replaceWithText("<region> sample=a.wav key=60\n");
        ASSERT_EQ(runCommand(packCommand, { path("x.sfz"), path("k.tse") }).exitCode, 0);
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), 480);
        writeMidiTrack(track).moveFileTo(folder.file("m.mid"));
        folder.file("sub").createDirectory();
    }

    juce::String path(const char* name) const { return folder.file(name).getFullPathName(); }

    TempFolder folder;
};

using Command = int (*)(const juce::StringArray&);

TEST_F(CommandArguments, AnOutputThatIsAnInputOrAnotherKindOfFileIsRefused)
{
    const juce::String sameSfz = path("sub") + "/../x.sfz";
    const struct
    {
        const char* what;
        Command command;
        juce::StringArray args;
        const char* says;
        const char* untouched;
    } cases[] = {
        { "pack onto its SFZ",
          packCommand,
          { path("x.sfz"), path("x.sfz") },
          "is the same file as the input",
          "x.sfz" },
        { "pack onto its SFZ, spelt otherwise",
          packCommand,
          { path("x.sfz"), sameSfz },
          "is the same file as the input",
          "x.sfz" },
        { "render onto its instrument",
          renderCommand,
          { path("k.tse"), path("k.tse"), "--midi", path("m.mid") },
          "is the same file as the input",
          "k.tse" },
        { "render onto its MIDI file",
          renderCommand,
          { path("k.tse"), path("m.mid"), "--midi", path("m.mid") },
          "is the same file as the input",
          "m.mid" },
        { "panel onto its instrument",
          panelCommand,
          { path("k.tse"), path("k.tse") },
          "is the same file as the input",
          "k.tse" },
        { "a render onto an SFZ file",
          renderCommand,
          { path("k.tse"), path("x.sfz"), "--midi", path("m.mid") },
          "exists and is not a WAV file; it is left alone (--force writes over it)",
          "x.sfz" },
        { "a picture onto a MIDI file", panelCommand, { path("k.tse"), path("m.mid") }, "is not a picture", "m.mid" },
        { "an instrument onto a WAV file",
          packCommand,
          { path("x.sfz"), path("a.wav") },
          "is not an instrument file",
          "a.wav" },
        { "pack's arguments swapped",
          packCommand,
          { path("k.tse"), path("x.sfz") },
          "is an instrument file, not an SFZ file",
          "x.sfz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto before = folder.file(c.untouched).loadFileAsString();
        const auto r = runCommand(c.command, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not an opcode"), std::string::npos) << r.err;
        EXPECT_EQ(folder.file(c.untouched).loadFileAsString(), before);
    }

    // Told to, it writes over a file of another kind.
    const auto forced = runCommand(renderCommand, { path("k.tse"), path("x.sfz"), "--midi", path("m.mid"), "--force" });
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(folder.file("x.sfz").loadFileAsString().startsWith("RIFF"));
}

TEST_F(CommandArguments, MistakesAreNamedWithWhatIsAccepted)
{
    const auto render = [&](juce::StringArray extra) {
        juce::StringArray args { path("k.tse"), path("out.wav"), "--midi", path("m.mid") };
        args.addArray(extra);
        return args;
    };
    const struct
    {
        Command command;
        juce::StringArray args;
        int exitCode;
        const char* says;
    } cases[] = {
        { renderCommand, render({ "--seconds", "abc" }), 2,
          "--seconds takes a number from 0 to 3600; \"abc\" is not a number" },
        { renderCommand, render({ "--seconds", "-1" }), 2,
          "--seconds takes a number from 0 to 3600; -1 is out of range" },
        { renderCommand, render({ "--seconds", "1e9" }), 2,
          "--seconds takes a number from 0 to 3600; 1e9 is out of range" },
        { renderCommand, render({ "--rate", "100" }), 2, "--rate takes a number from 8000 to 384000" },
        { renderCommand, render({ "--seconds" }), 2, "--seconds needs a value: a number of seconds from 0 to 3600" },
        { renderCommand, render({ "--loud" }), 2,
          "unknown option --loud (it takes --midi, --seconds, --rate, --bits, --force)" },
        { renderCommand, { path("k.tse"), path("out.wav") }, 2, "--midi FILE.mid is needed" },
        { renderCommand, { path("k.tse"), path("out.wav"), "--midi", path("none.mid") }, 1, "none.mid does not exist" },
        { packCommand,
          { path("x.sfz"), path("o.tse"), "--voices", "0" },
          2,
          "--voices takes a whole number from 1 to 1024" },
        { packCommand, { path("x.sfz"), path("o.tse"), "--voices", "many" }, 2, "\"many\" is not one" },
        { packCommand,
          { path("x.sfz"), path("o.tse"), "--voices", "8", "--voices", "9" },
          2,
          "--voices is given twice" },
        { packCommand, { path("x.sfz") }, 2, "it needs an SFZ file and an instrument file to write" },
        { packCommand, { path("none.sfz"), path("o.tse") }, 1, "none.sfz does not exist (it should be an SFZ file)" },
        { packCommand, { path("sub"), path("o.tse") }, 1, "sub is a folder, not an SFZ file" },
        { panelCommand,
          { path("k.tse"), path("p.png"), "--scale", "9" },
          2,
          "--scale takes a number from 1 to 4; 9 is out of range" },
        { panelCommand,
          { path("k.tse"), path("p.png"), "--level" },
          2,
          "--level needs a value: a level in dB from -100 to 20" },
        { infoCommand, { path("none.tse") }, 1, "none.tse does not exist" },
        { infoCommand, { path("sub") }, 1, "sub is a folder, not an instrument file" },
        { infoCommand, {}, 2, "it needs an instrument file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto r = runCommand(c.command, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(folder.file("out.wav").exists()) << "a refused render writes nothing";
    EXPECT_FALSE(folder.file("o.tse").exists());
}

TEST_F(CommandArguments, APictureIsWrittenInTheFormatItsNameSays)
{
    for (const auto* name : { "p.png", "p.jpg", "p.jpeg" })
    {
        const auto r = runCommand(panelCommand, { path("k.tse"), path(name) });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        juce::MemoryBlock bytes;
        folder.file(name).loadFileAsData(bytes);
        ASSERT_GT(bytes.getSize(), 4u);
        const auto* b = static_cast<const uint8_t*>(bytes.getData());
        const bool png = b[0] == 0x89 && b[1] == 'P', jpeg = b[0] == 0xFF && b[1] == 0xD8;
        EXPECT_EQ(png, juce::String(name).endsWith(".png")) << name;
        EXPECT_EQ(jpeg, ! juce::String(name).endsWith(".png")) << name;
    }
}

TEST(CommandUsage, TheReadmeShowsEveryCommandAsTheToolDoes)
{
    // The usage text is the tool's own table; the README's copy must not drift from it.
    const auto readme = juce::File(TSP_SOURCE_DIR).getChildFile("README.md").loadFileAsString().toStdString();
    for (const auto& command : commandDescriptions())
    {
        EXPECT_NE(readme.find("tsp " + std::string(command.synopsis) + "\n"), std::string::npos)
            << "README.md lacks, as the tool prints it:\ntsp " << command.synopsis;
        // Every option the command reads is in its synopsis.
        for (const auto& option : command.options)
            EXPECT_NE(std::string(command.synopsis).find(option.name), std::string::npos)
                << command.name << " " << option.name;
    }
}
}   // namespace
