// Processors made the way a host makes them, with an instrument folder given by
// the settings file of the test's own home folder.
#pragma once

#include "plugin/CTSP.h"
#include "support/InstrumentFiles.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

class PluginFixture : public ::testing::Test
{
protected:
    void SetUp() override { CTSP::settingsFile().deleteFile(); }
    void TearDown() override { CTSP::settingsFile().deleteFile(); }

    // Writes a value into the settings file, as an earlier instance would have.
    static void storeSetting(const juce::String& key, const juce::String& value)
    {
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue(key, value);
        ASSERT_TRUE(settings.save());
    }

    static juce::String readSetting(const juce::String& key)
    {
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        return settings.getValue(key);
    }

    static void useInstrumentFolder(const juce::String& folder) { storeSetting("TARNOVELUX:QVZ7.instruments", folder); }

    // A processor that has finished loading its first instrument.
    static std::unique_ptr<CTSP> makeProcessor()
    {
        auto p = std::make_unique<CTSP>();
        EXPECT_TRUE(p->waitForLoader(10000));
        return p;
    }

    static void write(const juce::File& file, const TestInstrument& wanted)
    {
        const auto r = writeTestInstrument(file, wanted);
        ASSERT_TRUE(r.wasOk()) << r.getErrorMessage();
    }

    // An instrument whose sample file is gone: its load asks the message thread
    // to search for it and waits for the answer, so a test that holds that
    // thread acts while the load is under way.
    static void writeWithMissingSample(const juce::File& file, TestInstrument wanted)
    {
        wanted.embed = false;
        write(file, wanted);
        file.withFileExtension(".wav").deleteFile();
    }

    TempFolder folder;
};
