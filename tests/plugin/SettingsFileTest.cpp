// Where the plug-in keeps its settings file on Linux: the configuration folder
// the XDG rule names.
#include "plugin/CTSP.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(SettingsFile, FollowsXdgConfigHomeElseDotConfig)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string before = saved != nullptr ? saved : "";
    const struct
    {
        const char* xdg;   // nullptr: unset
        juce::File folder;
    } cases[] = {
        { "/tmp/tspwin-xdg-test", juce::File("/tmp/tspwin-xdg-test") },
        { nullptr, juce::File("~/.config") },
        { "", juce::File("~/.config") },
        { "relative/path", juce::File("~/.config") },   // the rule takes absolute paths only
    };
    for (const auto& c : cases)
    {
        if (c.xdg != nullptr)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(CTSP::settingsFile(), c.folder.getChildFile("Tolvane Sampler Player/pluginsettings.dat"))
            << (c.xdg != nullptr ? c.xdg : "(unset)");
    }
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
