// The per-user install (scripts/install-user.sh, what ./run.sh installs with) in a
// throw-away home folder: an LV2 host that scans ~/.lv2 afterwards finds no
// folder it takes for a broken bundle, an older install's LV2 instruments have
// moved into the bundle without losing a file, and a reinstall keeps them.
#include "engine/TInstrument.h"
#include "support/InstrumentFiles.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

namespace
{
juce::String quoted(const juce::File& f)
{
    return f.getFullPathName().quoted('\'');
}

struct Kept
{
    const char* path;   // below the folder it ends in
    const char* name;   // the instrument it must still be
};
}   // namespace

TEST(UserInstall, LeavesNoFolderAnLv2HostTakesForABundleAndLosesNoInstrument)
{
    const TempFolder place;
    const auto home = place.file("home");
    ASSERT_TRUE(home.createDirectory());
    const auto build = juce::File(TSP_LV2_BUNDLE).getParentDirectory();
    const auto demo = place.file("demo/Demo.tse");
    const auto made = runScript(
        "TSP=" + juce::String(TSP_TOOL).quoted('\'').toStdString() + " " +
            quoted(juce::File(TSP_SOURCE_DIR).getChildFile("resources/demo/make-demo.sh")).toStdString() + " " +
            quoted(demo.getParentDirectory()).toStdString(),
        place.get(), home);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto install = quoted(juce::File(TSP_SOURCE_DIR).getChildFile("scripts/install-user.sh")).toStdString() +
                         " " + quoted(build).toStdString() + " " + quoted(demo).toStdString();
    const std::string inspectLv2 = "tsp plugin-info ~/.lv2/TSPWin.lv2 --seconds 0 2>&1";

    // A first install, then what an older one left: instruments in
    // ~/.lv2/TSPWin.instruments, one of them named as one the bundle holds.
    auto first = runScript(install, place.get(), home);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto bundleFolder = home.getChildFile(".lv2/TSPWin.lv2/TSPWin.instruments");
    const auto oldFolder = home.getChildFile(".lv2/TSPWin.instruments");
    ASSERT_TRUE(writeTestInstrument(bundleFolder.getChildFile("Kept.tse"), { .name = "Kept" }).wasOk());
    ASSERT_TRUE(writeTestInstrument(oldFolder.getChildFile("Mine.tse"), { .name = "Mine" }).wasOk());
    ASSERT_TRUE(writeTestInstrument(oldFolder.getChildFile("Drums/Deep.tse"), { .name = "Deep" }).wasOk());
    ASSERT_TRUE(writeTestInstrument(oldFolder.getChildFile("Kept.tse"), { .name = "Other Kept" }).wasOk());
    ASSERT_TRUE(bundleFolder.getChildFile("Demo.tse").copyFileTo(oldFolder.getChildFile("Demo.tse")));

    // The fault this install mends is visible to this test: an LV2 host
    // complains about the old folder.
    const auto before = runScript(inspectLv2, place.get(), home);
    EXPECT_NE(before.out.find("manifest.ttl"), std::string::npos) << before.out;

    // Installed twice: the second time is a reinstall over the first.
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE(run);
        const auto installed = runScript(install, place.get(), home);
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        EXPECT_FALSE(oldFolder.exists());

        const Kept kept[] = {
            { "Demo.tse", "Demo Plucks" }, { "Kept.tse", "Kept" },       { "Kept (2).tse", "Other Kept" },
            { "Mine.tse", "Mine" },        { "Drums/Deep.tse", "Deep" },
        };
        for (const auto& k : kept)
        {
            SCOPED_TRACE(k.path);
            const auto file = bundleFolder.getChildFile(k.path);
            ASSERT_TRUE(file.existsAsFile());
            TInstrument instrument;
            ASSERT_TRUE(instrument.loadFromFile(file.getFullPathName().toStdString()));
            EXPECT_EQ(instrument.name, k.name);
        }
        EXPECT_EQ(bundleFolder.getNumberOfChildFiles(juce::File::findFiles, "*.tse"), 4);

        const auto inspected = runScript(inspectLv2, place.get(), home);
        EXPECT_EQ(inspected.exitCode, 0) << inspected.out;
        EXPECT_EQ(inspected.out.find("manifest.ttl"), std::string::npos) << inspected.out;
        EXPECT_NE(
            inspected.out.find("Instrument: " + bundleFolder.getChildFile("Demo.tse").getFullPathName().toStdString()),
            std::string::npos)
            << inspected.out;
    }
    // The other formats keep their folders beside the plug-ins.
    EXPECT_TRUE(home.getChildFile(".vst3/TSPWin.instruments/Demo.tse").existsAsFile());
    EXPECT_TRUE(home.getChildFile(".vst/TSPWin.instruments/Demo.tse").existsAsFile());
}
