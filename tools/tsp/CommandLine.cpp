#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
const OptionDescription force { "--force", nullptr, "" };
const OptionDescription seconds { "--seconds", "S", "a number of seconds from 0 to 3600" };
const OptionDescription midi { "--midi", "FILE.mid", "a MIDI file" };

const std::vector<CommandDescription> commands {
    { "pack",
      "pack INPUT.sfz|drumkit.xml OUT.tse [--embed] [--float] [--memory] [--voices N]\n"
      "         [--interpolation linear|cubic|optimal|sinc] [--set NAME=VALUE]...\n"
      "         [--name N] [--vendor V] [--layout FILE.xml] [--background FILE.png]\n"
      "         [--accent AARRGGBB] [--strict] [--force] [--skip-missing] [--verbose]",
      "Build an instrument from an SFZ file or a Hydrogen drum kit and its samples;\n"
      "with --embed the samples go inside the instrument (16-bit, or floats with\n"
      "--float). Samples the\n"
      "player does not read (AIFF, FLAC, Ogg, float or extensible WAV) are converted\n"
      "to PCM WAV beside it, or embedded. The voice count (default: what the SFZ\n"
      "can sound at once), samples held in memory instead of streamed, the\n"
      "interpolation, and any setting or group field by name (G.NAME or *.NAME for\n"
      "groups; tsp info shows the names). The instrument's face: a player layout (its\n"
      "image elements may name picture files, <1 file=\"knob.png\"/>), a background\n"
      "picture, the accent colour. Layout problems are warnings, or with --strict\n"
      "errors. --skip-missing packs the regions whose samples are there; --verbose\n"
      "gives every warning its own line.",
      { { "--embed", nullptr, "" },
        { "--float", nullptr, "" },
        { "--memory", nullptr, "" },
        { "--voices", "N", "a voice count from 1 to 1024" },
        { "--interpolation", "MODE", "linear, cubic, optimal or sinc" },
        { "--set", "NAME=VALUE", "a setting or group field by the name tsp info shows, and its value", true },
        { "--name", "N", "the instrument's name" },
        { "--vendor", "V", "the instrument's vendor" },
        { "--layout", "FILE.xml", "a player layout file" },
        { "--background", "FILE.png", "a picture file (PNG, JPEG or GIF)" },
        { "--accent", "AARRGGBB", "a colour as AARRGGBB or RRGGBB hexadecimal" },
        { "--strict", nullptr, "" },
        force,
        { "--skip-missing", nullptr, "" },
        { "--verbose", nullptr, "" } } },
    { "info",
      "info FILE.tse",
      "Show an instrument's header, every setting and every group and zone field,\n"
      "and whether it is valid; list the problems of its player layout.",
      {} },
    { "render",
      "render IN.tse OUT.wav --midi FILE.mid [--seconds S] [--rate HZ] [--bits 16|24|32f]\n"
      "         [--force]",
      "Play a MIDI file through an instrument into a stereo WAV file (32-bit float\n"
      "unless --bits says otherwise), offline: streaming voices wait for the disk;\n"
      "the waits, the peak voice count and stolen voices are reported. A buffer\n"
      "the disk did not deliver within 2 s a block is a hole of silence: a render\n"
      "with holes fails, and OUT.wav stays as it was.\n"
      "S seconds (0 to 3600; default: the MIDI file and two seconds more).",
      { midi,
        seconds,
        { "--rate", "HZ", "a sample rate from 8000 to 384000 Hz" },
        { "--bits", "16|24|32f", "16, 24 or 32f (32-bit float, the default)" },
        force } },
    { "panel",
      "panel FILE.tse OUT.png [--scale S] [--level DB] [--force]",
      "Draw the instrument's player panel as a musician sees it (its values, the\n"
      "meters lit at DB, default -6) into a PNG file (JPEG when OUT ends in .jpg),\n"
      "S times its size (1 to 4).",
      { { "--scale", "S", "a number from 1 to 4" }, { "--level", "DB", "a level in dB from -100 to 20" }, force } },
    { "plugin-info",
      "plugin-info PATH [--midi FILE.mid] [--seconds S] [--out OUT.wav]\n"
      "                [--state-in FILE] [--program N] [--param NAME=POSITION]...\n"
      "                [--state-out FILE] [--editor-png OUT.png] [--force]",
      "Load a built plug-in (a .vst3 or .lv2 bundle, or a VST2 .so module) the\n"
      "way a host does and print what the host sees, then render S seconds\n"
      "(0 to 3600, default 1) of the MIDI file, or of nothing, offline as a host's\n"
      "export does, and print the peak of every output channel and the plug-in's\n"
      "streaming counts. On the way it can restore a state saved with --state-out,\n"
      "select a program and set parameters (host positions 0..1); --out writes\n"
      "output pair 1 of the render as a WAV file; --editor-png opens the plug-in's\n"
      "window on the display (one must be open: a desktop, or xvfb-run) once the\n"
      "instrument has loaded, and saves what the display shows of it.",
      { midi,
        seconds,
        { "--out", "OUT.wav", "a WAV file to write" },
        { "--state-in", "FILE", "a state file saved with --state-out" },
        { "--program", "N", "a program number, from 1 as the program list counts" },
        { "--param", "NAME=POSITION", "a parameter name and a position from 0 to 1", true },
        { "--state-out", "FILE", "a file to save the plug-in's state in" },
        { "--editor-png", "OUT.png", "a picture file to write" },
        force } },
};

std::string indented(const char* text, const char* indent)
{
    std::string out = indent;
    for (const char* p = text; *p != 0; ++p)
    {
        out += *p;
        if (*p == '\n')
            out += indent;
    }
    return out + "\n";
}

const OptionDescription* findOption(const CommandDescription& command, const juce::String& name)
{
    for (const auto& option : command.options)
        if (name == option.name)
            return &option;
    return nullptr;
}
}   // namespace

const std::vector<CommandDescription>& commandDescriptions()
{
    return commands;
}

const CommandDescription* findCommand(const juce::String& name)
{
    for (const auto& c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string commandUsage(const CommandDescription& command)
{
    return indented(("tsp " + std::string(command.synopsis)).c_str(), "  ") + indented(command.description, "      ");
}

std::string usageText()
{
    std::string out = "usage:\n";
    for (const auto& c : commands)
        out += commandUsage(c);
    out += "  tsp help [COMMAND]\n      Show this text, or one command's.\n";
    out += "  tsp --version\n      Show the version.\n";
    return out;
}

bool ParsedArguments::has(const char* option) const
{
    for (const auto& [name, value] : options)
        if (name == option)
            return true;
    return false;
}

juce::String ParsedArguments::value(const char* option) const
{
    juce::String found;
    for (const auto& [name, v] : options)
        if (name == option)
            found = v;
    return found;
}

juce::Result parseArguments(const CommandDescription& command, const juce::StringArray& args, ParsedArguments& parsed)
{
    parsed = {};
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--help" || a == "-h")
        {
            parsed.help = true;
            continue;
        }
        // "-" alone, and negative numbers, are words; anything else starting
        // with "-" is meant as an option.
        if (! a.startsWith("-") || a == "-" || a.substring(1).containsOnly("0123456789."))
        {
            parsed.words.add(a);
            continue;
        }
        const auto* option = findOption(command, a);
        if (option == nullptr)
        {
            juce::StringArray names;
            for (const auto& o : command.options)
                names.add(o.name);
            return juce::Result::fail("unknown option " + a +
                                      (names.isEmpty() ? juce::String(" (it takes none)")
                                                       : " (it takes " + names.joinIntoString(", ") + ")"));
        }
        if (! option->repeats && parsed.has(option->name))
            return juce::Result::fail(a + " is given twice");
        if (option->value == nullptr)
        {
            parsed.options.emplace_back(a, juce::String());
            continue;
        }
        if (i + 1 >= args.size())
            return juce::Result::fail(a + " needs a value: " + option->accepts);
        parsed.options.emplace_back(a, args[++i]);
    }
    return juce::Result::ok();
}

juce::Result parseNumber(const juce::String& option, const juce::String& text, double low, double high, double& value)
{
    const auto bytes = text.trim().toStdString();
    char* end = nullptr;
    const double v = bytes.empty() ? 0.0 : std::strtod(bytes.c_str(), &end);
    if (bytes.empty() || end != bytes.c_str() + bytes.size() || ! std::isfinite(v))
        return juce::Result::fail(option + " takes a number from " + juce::String(low) + " to " + juce::String(high) +
                                  "; \"" + text + "\" is not a number");
    if (v < low || v > high)
        return juce::Result::fail(option + " takes a number from " + juce::String(low) + " to " + juce::String(high) +
                                  "; " + text + " is out of range");
    value = v;
    return juce::Result::ok();
}

juce::Result parseWholeNumber(const juce::String& option, const juce::String& text, int low, int high, int& value)
{
    const auto t = text.trim();
    const bool digits = t.isNotEmpty() && t.substring(t.startsWith("-") ? 1 : 0).containsOnly("0123456789") &&
                        t.length() <= 10 && t != "-";
    if (! digits)
        return juce::Result::fail(option + " takes a whole number from " + juce::String(low) + " to " +
                                  juce::String(high) + "; \"" + text + "\" is not one");
    const auto v = t.getLargeIntValue();
    if (v < low || v > high)
        return juce::Result::fail(option + " takes a whole number from " + juce::String(low) + " to " +
                                  juce::String(high) + "; " + text + " is out of range");
    value = static_cast<int>(v);
    return juce::Result::ok();
}

int argumentError(const CommandDescription& command, const juce::String& message)
{
    std::cerr << "tsp " << command.name << ": " << message << "\n"
              << "usage:\n"
              << indented(("tsp " + std::string(command.synopsis)).c_str(), "  ") << "(tsp help " << command.name
              << " says more)\n";
    return 2;
}

int showUsage(const CommandDescription& command)
{
    std::cout << "usage:\n" << commandUsage(command);
    return 0;
}

std::optional<int> readArguments(const CommandDescription& command, const juce::StringArray& args,
                                 ParsedArguments& parsed)
{
    if (const auto r = parseArguments(command, args, parsed); r.failed())
        return argumentError(command, r.getErrorMessage());
    if (parsed.help)
        return showUsage(command);
    return std::nullopt;
}
