// Runs the built tsp tool as a user types it, in a child process, optionally
// with a limit on the size of any file it writes (RLIMIT_FSIZE with SIGXFSZ
// ignored: a write past the limit fails with EFBIG, as on a full disk) and on
// the processor time it may take (RLIMIT_CPU: past it the child is killed by
// SIGXCPU, which the exit code shows as 128 + 24), so that a command that
// would run for ever fails its test instead of stopping the run.
#pragma once

#include "support/ToolCommands.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

inline CommandOutput runTool(const juce::StringArray& args, long long fileSizeLimit = -1, int cpuSecondsLimit = 0)
{
    const auto outFile = juce::File::createTempFile(".out"), errFile = juce::File::createTempFile(".err");
    std::vector<std::string> words { TSP_TOOL };
    for (const auto& a : args)
        words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string outPath = outFile.getFullPathName().toStdString(),
                      errPath = errFile.getFullPathName().toStdString();

    const pid_t child = fork();
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        if (fileSizeLimit >= 0)
        {
            const rlimit limit { static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit) };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (cpuSecondsLimit > 0)
        {
            const rlimit limit { static_cast<rlim_t>(cpuSecondsLimit), static_cast<rlim_t>(cpuSecondsLimit) + 1 };
            ::setrlimit(RLIMIT_CPU, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    CommandOutput result { WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                           outFile.loadFileAsString().toStdString(), errFile.loadFileAsString().toStdString() };
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

// Runs a shell script as a user types it, in `folder`, with the built tool's
// folder first on PATH and HOME set to `home`: what it installs lands there.
inline CommandOutput runScript(const std::string& script, const juce::File& folder, const juce::File& home)
{
    const auto outFile = juce::File::createTempFile(".out"), errFile = juce::File::createTempFile(".err");
    const std::string outPath = outFile.getFullPathName().toStdString(),
                      errPath = errFile.getFullPathName().toStdString(), where = folder.getFullPathName().toStdString();
    std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                   "PATH=" + juce::File(TSP_TOOL).getParentDirectory().getFullPathName().toStdString() +
                                       ":/usr/local/bin:/usr/bin:/bin",
                                   "LANG=C.UTF-8" };
    // A sanitized build's tool runs under the options the test run chose (test.sh
    // turns leak detection off for the framework's own leaks), not the defaults.
    for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS" })
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    std::vector<std::string> words { "/bin/bash", "-euo", "pipefail", "-c", script };
    std::vector<char*> argv, envp;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0)
    {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(where.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    CommandOutput result { WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                           outFile.loadFileAsString().toStdString(), errFile.loadFileAsString().toStdString() };
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}
