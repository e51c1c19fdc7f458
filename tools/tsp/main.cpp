// tsp: the command-line tool for building, inspecting and hearing instruments and
// the built plug-in.
#include "InstrumentCommands.h"
#include "PluginInspector.h"

#include <juce_events/juce_events.h>

#include <iostream>

#if JUCE_WINDOWS
#include <windows.h>
#include <shellapi.h>
#endif

namespace
{
// The one usage text: `tsp --help` prints it and the manual page (tsp.1) is made from that.
int usage(std::ostream& outStream = std::cerr)
{
    outStream << "usage:\n"
                 "  tsp pack INPUT.sfz OUT.tse [--embed] [--float] [--memory] [--voices N]\n"
                 "                [--interpolation linear|cubic|optimal] [--set NAME=VALUE]...\n"
                 "                [--name N] [--vendor V] [--layout FILE.xml] [--background FILE.png]\n"
                 "                [--accent AARRGGBB]\n"
                 "      Build an instrument from an SFZ file and its samples; with --embed the\n"
                 "      samples go inside the instrument (16-bit, or floats with --float). Samples the\n"
                 "      player does not read (AIFF, FLAC, Ogg, float or extensible WAV) are converted\n"
                 "      to PCM WAV beside it, or embedded. The voice count (default: what the SFZ\n"
                 "      can sound at once), samples held in memory instead of streamed, the\n"
                 "      interpolation, and any setting or group field by name (G.NAME or *.NAME for\n"
                 "      groups; tsp info shows the names). The instrument's face: a player layout (its\n"
                 "      image elements may name picture files, <1 file=\"knob.png\"/>), a background\n"
                 "      picture, the accent colour.\n"
                 "  tsp info FILE.tse\n"
                 "      Show an instrument's header, every setting and every group and zone field,\n"
                 "      and whether it is valid; list the problems of its player layout.\n"
                 "  tsp render IN.tse OUT.wav --midi FILE.mid [--seconds S] [--rate HZ] [--bits 16|24|32f]\n"
                 "      Play a MIDI file through an instrument into a stereo WAV file (32-bit float\n"
                 "      unless --bits says otherwise), offline: streaming voices wait for the disk;\n"
                 "      the waits, late fills, the peak voice count and stolen voices are reported.\n"
                 "  tsp panel FILE.tse OUT.png [--scale S] [--level DB]\n"
                 "      Draw the instrument's player panel as a musician sees it (its values, the\n"
                 "      meters lit at DB, default -6) into a PNG file, S times its size (1 to 4).\n"
                 "  tsp plugin-info PATH [--midi FILE.mid] [--seconds S] [--out OUT.wav]\n"
                 "                  [--state-in FILE] [--program N] [--param NAME=POSITION]...\n"
                 "                  [--state-out FILE] [--editor-png OUT.png]\n"
                 "      Load a built plug-in (a .vst3 or .lv2 bundle, or a VST2 .so module) the\n"
                 "      way a host does and print what the host sees, then render S seconds\n"
                 "      (default 1) of the MIDI file, or of nothing, offline as a host's export does,\n"
                 "      and print the peak of every output channel and the plug-in's streaming\n"
                 "      counts. On the way it can restore a state saved with --state-out,\n"
                 "      select a program and set parameters (host positions 0..1); --out writes\n"
                 "      output pair 0 of the render as a WAV file; --editor-png opens the plug-in's\n"
                 "      window on the display (one must be open: a desktop, or xvfb-run) once the\n"
                 "      instrument has loaded, and saves what the display shows of it.\n"
                 "  tsp --help\n"
                 "      Show this text.\n"
                 "  tsp --version\n"
                 "      Show the version.\n";
    return 2;
}

int pluginInfo(const juce::StringArray& args)
{
    juce::String path;
    InspectOptions options;
    juce::File outFile, stateOut, editorPng;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--midi" && i + 1 < args.size())
            options.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile(args[++i]);
        else if (a == "--seconds" && i + 1 < args.size())
        {
            const auto text = args[++i];
            options.seconds = text.getDoubleValue();
            if (! text.containsOnly("0123456789.") || options.seconds < 0.0 || options.seconds > 3600.0)
            {
                std::cerr << "tsp: --seconds takes a number from 0 to 3600\n";
                return 2;
            }
        }
        else if (a == "--out" && i + 1 < args.size())
            outFile = juce::File::getCurrentWorkingDirectory().getChildFile(args[++i]);
        else if (a == "--editor-png" && i + 1 < args.size())
            editorPng = juce::File::getCurrentWorkingDirectory().getChildFile(args[++i]);
        else if (a == "--state-out" && i + 1 < args.size())
            stateOut = juce::File::getCurrentWorkingDirectory().getChildFile(args[++i]);
        else if (a == "--state-in" && i + 1 < args.size())
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(args[++i]);
            if (! file.loadFileAsData(options.stateIn))
            {
                std::cerr << "tsp: cannot read " << file.getFullPathName() << "\n";
                return 1;
            }
        }
        else if (a == "--program" && i + 1 < args.size())
        {
            const auto text = args[++i];
            if (! text.containsOnly("0123456789") || text.isEmpty())
            {
                std::cerr << "tsp: --program takes a program number\n";
                return 2;
            }
            options.program = text.getIntValue();
        }
        else if (a == "--param" && i + 1 < args.size())
        {
            const auto text = args[++i];
            const auto name = text.upToLastOccurrenceOf("=", false, false);
            const auto value = text.fromLastOccurrenceOf("=", false, false);
            if (! text.containsChar('=') || name.isEmpty() || value.isEmpty() || ! value.containsOnly("0123456789.") ||
                value.getFloatValue() > 1.0f)
            {
                std::cerr << "tsp: --param takes NAME=POSITION with a position from 0 to 1\n";
                return 2;
            }
            options.parameterValues.emplace_back(name, value.getFloatValue());
        }
        else if (path.isEmpty() && ! a.startsWith("--"))
            path = a;
        else
            return usage();
    }
    if (path.isEmpty())
        return usage();

    options.keepRender = outFile != juce::File();
    options.pictureEditor = editorPng != juce::File();
    PluginReport report;
    auto result = inspectPlugin(path, options, report);
    if (result.wasOk() && outFile != juce::File())
        result = writeStereoWav(outFile, report.rendered, options.sampleRate);
    if (result.wasOk() && stateOut != juce::File() &&
        ! stateOut.replaceWithData(report.state.getData(), report.state.getSize()))
        result = juce::Result::fail("cannot write " + stateOut.getFullPathName());
    if (result.wasOk() && editorPng != juce::File())
    {
        editorPng.deleteFile();
        juce::FileOutputStream stream(editorPng);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream(report.editorPicture, stream))
            result = juce::Result::fail("cannot write " + editorPng.getFullPathName());
    }
    if (result.failed())
    {
        std::cerr << "tsp: " << result.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << formatReport(report);
    if (outFile != juce::File())
        std::cout << "Wrote:      " << outFile.getFullPathName() << " (output pair 0)\n";
    if (editorPng != juce::File())
        std::cout << "Editor:     " << editorPng.getFullPathName() << " (" << report.editorPicture.getWidth() << " x "
                  << report.editorPicture.getHeight() << ")\n";
    return 0;
}
}   // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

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
    if (args.isEmpty())
        return usage();

    const auto command = args[0];
    args.remove(0);
    if (command == "--help" || command == "help")
    {
        usage(std::cout);
        return 0;
    }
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
    return usage();
}
