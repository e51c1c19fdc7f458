// Test runner with a JUCE message manager, which timers and async updates need.
//
// The tests run with a home folder of their own, so that the plug-in's settings
// file (~/.config/Tolvane Sampler Player/pluginsettings.dat) and anything else a
// test makes there never touch the user's.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    char home[] = "/tmp/tsp-test-home-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 2;
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    // Panels are drawn with the same typeface on every machine: JUCE looks for
    // fonts only here (its default sans-serif is then DejaVu Sans).
    if (juce::File("/usr/share/fonts/truetype/dejavu").isDirectory())
        setenv("JUCE_FONT_PATH", "/usr/share/fonts/truetype/dejavu", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    juce::File(home).deleteRecursively();
    return result;
}
