// The tool's commands and their options, in one table: the usage text, each
// command's help and the manual page come from it, and every command reads its
// arguments through it, so a mistake is answered with the option's name and
// what it accepts.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct OptionDescription
{
    const char* name;       // "--seconds"
    const char* value;      // "S"; nullptr for a switch
    const char* accepts;    // "a number of seconds from 0 to 3600", for messages
    bool repeats = false;   // may be given more than once
};

struct CommandDescription
{
    const char* name;          // "render"
    const char* synopsis;      // the usage line(s) after "tsp "
    const char* description;   // what it does, indented by six spaces
    std::vector<OptionDescription> options;
};

// Every command, in the order the usage text lists them.
const std::vector<CommandDescription>& commandDescriptions();
const CommandDescription* findCommand(const juce::String& name);

// "usage:" and every command's synopsis and description.
std::string usageText();
// One command's synopsis and description.
std::string commandUsage(const CommandDescription& command);

// A command's arguments, read against its description: the words that are not
// options, in order, and each option with its value, in order.
struct ParsedArguments
{
    juce::StringArray words;
    std::vector<std::pair<juce::String, juce::String>> options;
    bool help = false;   // --help or -h was given: show the command's usage

    bool has(const char* option) const;
    juce::String value(const char* option) const;   // the last one given
};

// Fails, naming the option, for an option the command does not take, a value
// that is missing, and an option given twice that may be given once.
juce::Result parseArguments(const CommandDescription& command, const juce::StringArray& args, ParsedArguments& parsed);

// Numbers as a user types them: the whole text, in range, or a message that
// names the option and the range.
juce::Result parseNumber(const juce::String& option, const juce::String& text, double low, double high, double& value);
juce::Result parseWholeNumber(const juce::String& option, const juce::String& text, int low, int high, int& value);

// Prints the command's usage to stdout; returns 0.
int showUsage(const CommandDescription& command);

// Reads a command's arguments; when the command ends there (a mistake, or a
// request for its usage, already printed) the exit code it ends with.
std::optional<int> readArguments(const CommandDescription& command, const juce::StringArray& args,
                                 ParsedArguments& parsed);

// Prints "tsp COMMAND: MESSAGE" and the command's usage line to stderr; returns 2.
int argumentError(const CommandDescription& command, const juce::String& message);
