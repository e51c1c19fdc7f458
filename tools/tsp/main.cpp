// tsp: the command-line tool for building, inspecting and hearing instruments and
// the built plug-in.
#include "InstrumentCommands.h"
#include "CommandFiles.h"
#include "CommandLine.h"
#include "PluginInspector.h"
#include "instrument/AtomicFile.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

#if JUCE_WINDOWS
#include <windows.h>
#include <shellapi.h>
#endif

namespace
{
int pluginInfo(const juce::StringArray& args)
{
    const auto& command = *findCommand("plugin-info");
    ParsedArguments parsed;
    if (const auto stop = readArguments(command, args, parsed))
        return *stop;
    if (parsed.words.size() != 1)
        return argumentError(command, parsed.words.isEmpty() ? "it needs the path of a built plug-in"
                                                             : "unexpected \"" + parsed.words[1] + "\"");
    const auto path = parsed.words[0];
    const auto argFile = [](const juce::String& text) {
        return juce::File::getCurrentWorkingDirectory().getChildFile(text);
    };
    InspectOptions options;
    juce::File outFile, stateOut, editorPng, stateIn;
    for (const auto& [a, value] : parsed.options)
    {
        juce::Result r = juce::Result::ok();
        if (a == "--midi")
            options.midiFile = argFile(value);
        else if (a == "--seconds")
            r = parseNumber(a, value, 0.0, 3600.0, options.seconds);
        else if (a == "--out")
            outFile = argFile(value);
        else if (a == "--editor-png")
            editorPng = argFile(value);
        else if (a == "--state-out")
            stateOut = argFile(value);
        else if (a == "--state-in")
            stateIn = argFile(value);
        else if (a == "--program")
        {
            // Counted from 1, as the program list shows them.
            int number = 0;
            r = parseWholeNumber(a, value, 1, 1 << 20, number);
            options.program = number - 1;
        }
        else if (a == "--param")
        {
            const auto name = value.upToLastOccurrenceOf("=", false, false);
            double position = 0.0;
            r = ! value.containsChar('=') || name.isEmpty()
                    ? juce::Result::fail("--param takes NAME=POSITION with a position from 0 to 1; \"" + value +
                                         "\" has no NAME=")
                    : parseNumber("--param " + name, value.fromLastOccurrenceOf("=", false, false), 0.0, 1.0, position);
            options.parameterValues.emplace_back(name, static_cast<float>(position));
        }
        if (r.failed())
            return argumentError(command, r.getErrorMessage());
    }

    const auto fail = [](const juce::String& message) {
        std::cerr << "tsp: " << message << "\n";
        return 1;
    };
    juce::Array<juce::File> inputs { argFile(path), options.midiFile, stateIn };
    for (const auto& [file, what] :
         { std::pair { options.midiFile, "a MIDI file" }, std::pair { stateIn, "a state file" } })
        if (file != juce::File())
            if (const auto r = checkInput(file, what); r.failed())
                return fail(r.getErrorMessage());
    if (stateIn != juce::File() && ! stateIn.loadFileAsData(options.stateIn))
        return fail("cannot read " + stateIn.getFullPathName());
    options.stateInName = stateIn.getFullPathName();
    const bool force = parsed.has("--force");
    for (const auto& [file, kind] : { std::pair { outFile, &wavOutput }, std::pair { stateOut, &stateOutput },
                                      std::pair { editorPng, &pictureOutput } })
        if (file != juce::File())
            if (const auto r = checkOutputTarget(file, inputs, *kind, force); r.failed())
                return fail(r.getErrorMessage());

    options.keepRender = outFile != juce::File();
    options.pictureEditor = editorPng != juce::File();
    PluginReport report;
    auto result = inspectPlugin(path, options, report);
    if (result.wasOk() && outFile != juce::File())
        result = writeStereoWav(outFile, report.rendered, options.sampleRate);
    if (result.wasOk() && stateOut != juce::File())
        result = AtomicFile::replace(stateOut, report.state.getData(), report.state.getSize());
    if (result.wasOk() && editorPng != juce::File())
        result = writePicture(editorPng, report.editorPicture);
    if (result.failed())
    {
        std::cerr << "tsp: " << result.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << formatReport(report);
    if (outFile != juce::File())
        std::cout << "Wrote:      " << outFile.getFullPathName() << " (output pair 1)\n";
    if (editorPng != juce::File())
        std::cout << "Editor:     " << editorPng.getFullPathName() << " (" << report.editorPicture.getWidth() << " x "
                  << report.editorPicture.getHeight() << ")\n";
    return 0;
}
}   // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
#ifdef SIGXFSZ
    // A file size limit then fails the write (EFBIG), which the commands report
    // and clean up after, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    juce::StringArray args;
#if JUCE_WINDOWS
    // main() gets its arguments in the ANSI code page, which cannot spell every
    // file name; the UTF-16 command line can.
    juce::ignoreUnused(argc, argv);
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add(juce::String(wide[i]));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
#endif
    const auto command = args.isEmpty() ? juce::String() : args[0];
    if (command == "help" || command == "--help" || command == "-h")
    {
        if (const auto* described = args.size() > 1 ? findCommand(args[1]) : nullptr)
            return showUsage(*described);
        std::cout << usageText();
        return 0;
    }
    args.remove(0);
    if (command == "--version")
    {
        std::cout << "tsp " << JucePlugin_VersionString << "\n";
        return 0;
    }
    if (command == "plugin-info")
        return pluginInfo(args);
    if (command == "pack")
        return packCommand(args);
    if (command == "info")
        return infoCommand(args);
    if (command == "render")
        return renderCommand(args);
    if (command == "panel")
        return panelCommand(args);
    std::cerr << (command.isEmpty() ? juce::String("tsp: which command?") : "tsp: unknown command \"" + command + "\"")
              << "\n"
              << usageText();
    return 2;
}
