// What only Windows shows: module paths with drive letters and the VST3 bundle's
// Windows layout, the settings file in the application-data folder, missing-sample
// paths written on systems without drives, the never-walked drive root, and files
// opened by UTF-16 path with 64-bit positions.
#include "instrument/SamplePath.h"
#include "instrument/TBinaryFile.h"
#include "plugin/ModulePath.h"
#include "plugin/PluginFixture.h"

#include <cstdlib>

namespace
{
TEST(WindowsPaths, PluginFileAndInstrumentFolderForEachFormat)
{
    struct Case
    {
        const char* module;
        const char* pluginFile;
        const char* folder;
    };
    const Case cases[] = {
        // A VST3 bundle: the module is Contents\x86_64-win\<name>.vst3 inside it.
        { "C:\\Program Files\\Common Files\\VST3\\TSPWin.vst3\\Contents\\x86_64-win\\TSPWin.vst3",
          "C:\\Program Files\\Common Files\\VST3\\TSPWin.vst3",
          "C:\\Program Files\\Common Files\\VST3\\TSPWin.instruments" },
        // A VST3 module installed as a single file, as older hosts had it.
        { "C:\\Plugins\\TSPWin.vst3", "C:\\Plugins\\TSPWin.vst3", "C:\\Plugins\\TSPWin.instruments" },
        // The VST2 DLL.
        { "D:\\VstPlugins\\TSPWin.dll", "D:\\VstPlugins\\TSPWin.dll", "D:\\VstPlugins\\TSPWin.instruments" },
        { "D:\\my.player.v2.dll", "D:\\my.player.v2.dll", "D:\\my.player.v2.instruments" },
    };
    for (const auto& c : cases)
    {
        const auto pluginFile = pluginFileForModule(juce::File(c.module));
        EXPECT_EQ(pluginFile.getFullPathName(), c.pluginFile);
        EXPECT_EQ(defaultInstrumentFolder(pluginFile).getFullPathName(), c.folder);
    }
}

TEST(WindowsPaths, SettingsFileIsInTheApplicationDataFolder)
{
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(appData, nullptr);
    EXPECT_EQ(CTSP::settingsFile(), juce::File(appData).getChildFile("Tolvane Sampler Player\\pluginsettings.dat"));
}

TEST(WindowsPaths, SamplePathsWithBackslashesAndDrivesOpen)
{
    TempFolder folder;
    const auto sample = folder.file(juce::String::fromUTF8("Bibliothèque\\Samples\\C4.wav"));
    ASSERT_TRUE(sample.getParentDirectory().createDirectory());
    writeSineWav(sample, 100, 1, 44100, 10.0);
    const auto instrument =
        folder.file(juce::String::fromUTF8("Bibliothèque\\Piano\\Piano.tse")).getFullPathName().toStdString();

    for (const std::string& stored : { std::string("..\\Samples\\C4.wav"), std::string("../Samples/C4.wav"),
                                       sample.getFullPathName().toStdString() })
    {
        const juce::File resolved(juce::String::fromUTF8(resolveSamplePath(stored, instrument).c_str()));
        EXPECT_EQ(resolved, sample) << stored;
    }
}

using WindowsLibrary = PluginFixture;

TEST_F(WindowsLibrary, AMissingSamplePathWithoutADriveIsSoughtOnDriveC)
{
    // Written on a system without drives, the path names a folder of drive c:.
    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
    if (! temp.startsWithIgnoreCase("c:\\"))
        GTEST_SKIP() << "the temporary folder is not on drive c:";
    ASSERT_TRUE(folder.file("Samples\\deep").createDirectory());
    writeSineWav(folder.file("Samples\\deep\\Kick.wav"), 100, 1, 44100, 10.0);

    const auto q = std::make_unique<CTSP>();
    const auto written = folder.file("Samples").getFullPathName().substring(2).replaceCharacter('\\', '/') +
                         "/kick.wav";
    ASSERT_TRUE(written.startsWith("/"));
    // The file, on drive "c:" as the search spelled it.
    EXPECT_EQ(juce::File(q->findMissingFile(written)), folder.file("Samples\\deep\\Kick.wav"));
    // Its drive's root is not a folder to walk, nor is "no remembered folder".
    EXPECT_EQ(q->findMissingFile("/win.ini"), "");
}

TEST_F(WindowsLibrary, InstrumentFilesMatchTheirExtensionIgnoringCase)
{
    write(folder.file("One.TSE"), {});
    write(folder.file("sub\\two.tse"), {});
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    ASSERT_EQ(p->getInstrumentFiles().size(), 2);
    EXPECT_EQ(p->getInstrumentFiles()[0], folder.file("One.TSE"));
}

TEST(WindowsPaths, SearchesNeverWalkADriveRoot)
{
    const auto windows = juce::File::getSpecialLocation(juce::File::windowsSystemDirectory).getParentDirectory();
    ASSERT_TRUE(windows.getChildFile("win.ini").existsAsFile());
    const auto drive = windows.getFullPathName().substring(0, 2);
    EXPECT_EQ(CTSP::findFileInFolders(drive, "win.ini"), "");
    EXPECT_EQ(CTSP::findFileInFolders(drive + "\\", "win.ini"), "");
    EXPECT_EQ(CTSP::findFileInFolders(drive + "/", "win.ini"), "");
    EXPECT_EQ(CTSP::findFileInFolders(drive + "\\nonexistent;" + windows.getFullPathName(), "win.ini"),
              windows.getChildFile("win.ini").getFullPathName());
}

TEST(WindowsPaths, BinaryFilesOpenByUnicodePathWithPositionsPast4GiB)
{
    TempFolder folder;
    // Characters outside every ANSI code page.
    const auto file = folder.file(juce::String::fromUTF8("Клавир ✓ 音.tse"));
    ASSERT_TRUE(file.replaceWithText("0123456789"));

    TBinaryFile in;
    ASSERT_TRUE(in.open(file));
    EXPECT_EQ(in.size(), 10);
    char bytes[4] {};
    ASSERT_TRUE(in.seek(6));
    EXPECT_EQ(in.read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), "6789");
    // A 64-bit position survives (a 32-bit one would wrap).
    constexpr int64_t far = 5'000'000'000;
    ASSERT_TRUE(in.seek(far));
    EXPECT_EQ(in.tell(), far);
    EXPECT_EQ(in.read(bytes, 4), 0u);

    EXPECT_FALSE(in.open(folder.get()));
    EXPECT_FALSE(in.open(folder.file(juce::String::fromUTF8("нет.tse"))));
}
}   // namespace
