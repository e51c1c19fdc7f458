// Test runner with a JUCE message manager, which timers and async updates need.
//
// The tests run with a home folder of their own, so that the plug-in's settings
// file (~/.config/Tolvane Sampler Player/pluginsettings.dat) and anything else a
// test makes there never touch the user's. Windows keeps the settings file in the
// user's application-data folder, which no variable moves: there the tests run
// under a Wine prefix of their own (test.sh --windows).
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

#ifndef _WIN32
    char home[] = "/tmp/tsp-test-home-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 2;
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    // Panels are drawn with the same typeface on every machine: JUCE looks for
    // fonts only here (its default sans-serif is then DejaVu Sans).
    if (juce::File("/usr/share/fonts/truetype/dejavu").isDirectory())
        setenv("JUCE_FONT_PATH", "/usr/share/fonts/truetype/dejavu", 1);
#endif

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
#ifndef _WIN32
    juce::File(home).deleteRecursively();
#endif
    return result;
}
