// The fixtures of the tests that open real windows: CTest runs them under Xvfb,
// and without a display they are skipped (the framework would otherwise try
// ":0", which may be someone else's server).
#pragma once

#include "plugin/CTSP.h"
#include "support/InstrumentFiles.h"

#include <gtest/gtest.h>

class OnADisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty() ||
            juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display: run under xvfb-run (CTest does)";
    }
};

// A plug-in whose settings point it at a folder holding the one instrument the
// test writes there, and that finds no settings of an earlier test.
class PluginWithTestLibrary : public OnADisplay
{
protected:
    void useLibraryWith(const char* fileName, const TestInstrument& instrument)
    {
        CTSP::settingsFile().deleteFile();
        ASSERT_TRUE(writeTestInstrument(library.file(fileName), instrument).wasOk());
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue("TARNOVELUX:QVZ7.instruments", library.get().getFullPathName());
        ASSERT_TRUE(settings.save());
    }
    void TearDown() override { CTSP::settingsFile().deleteFile(); }

    TempFolder library;
};
