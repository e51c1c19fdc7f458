// The plug-in file that holds the module, and the instrument folder beside it.
#include "plugin/ModulePath.h"

#include <gtest/gtest.h>

namespace
{
TEST(ModulePath, PluginFileAndInstrumentFolderForEachFormat)
{
    struct Case
    {
        const char* module;
        const char* pluginFile;
        const char* folder;
    };
    const Case cases[] = {
        { "/opt/p/TSPWin.vst3/Contents/x86_64-linux/TSPWin.so", "/opt/p/TSPWin.vst3", "/opt/p/TSPWin.instruments" },
        { "/home/u/.lv2/TSPWin.lv2/libTSPWin.so", "/home/u/.lv2/TSPWin.lv2",
          "/home/u/.lv2/TSPWin.lv2/TSPWin.instruments" },
        { "/home/u/.vst/TSPWin.so", "/home/u/.vst/TSPWin.so", "/home/u/.vst/TSPWin.instruments" },
        { "/usr/bin/TSPWin", "/usr/bin/TSPWin", "/usr/bin/TSPWin.instruments" },
        { "/a/my.player.v2.so", "/a/my.player.v2.so", "/a/my.player.v2.instruments" },
        // A "Contents" folder that is not inside a VST3 bundle is just a folder.
        { "/a/Contents/x/TSPWin.so", "/a/Contents/x/TSPWin.so", "/a/Contents/x/TSPWin.instruments" },
    };
    for (const auto& c : cases)
    {
        const auto pluginFile = pluginFileForModule(juce::File(c.module));
        EXPECT_EQ(pluginFile.getFullPathName(), c.pluginFile);
        EXPECT_EQ(defaultInstrumentFolder(pluginFile).getFullPathName(), c.folder);
    }
    EXPECT_EQ(defaultInstrumentFolder(juce::File()), juce::File());
}

TEST(ModulePath, FindsTheBinaryThatHoldsThisCode)
{
    const auto module = pluginModuleFile();
    EXPECT_TRUE(module.existsAsFile());
    EXPECT_EQ(module, juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}
}   // namespace
