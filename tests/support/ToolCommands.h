// Runs tsp's subcommands in the test process with their printed output caught,
// and sox for sample files in the formats other programs write.
#pragma once

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>

struct CommandOutput
{
    int exitCode;
    std::string out, err;
};

template <typename Command>
CommandOutput runCommand(Command command, const juce::StringArray& args)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = command(args);
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    return { code, out, err };
}

inline bool runSox(const juce::StringArray& args)
{
    juce::ChildProcess sox;
    juce::StringArray command { "sox" };
    command.addArray(args);
    return sox.start(command) && (sox.readAllProcessOutput(), sox.waitForProcessToFinish(30000)) &&
           sox.getExitCode() == 0;
}
