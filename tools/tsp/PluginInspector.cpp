#include "PluginInspector.h"

#include "EditorPicture.h"
#include "instrument/AtomicFile.h"

#include "plugin/StateBlob.h"
#include "plugin/StreamCountsSink.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>

namespace
{
// The latest counts a plug-in instance reported, and whether one did.
std::atomic<bool> streamCountsReceived { false };
std::atomic<unsigned long long> receivedLateFills { 0 };
std::atomic<unsigned long long> receivedFillWaits { 0 };
}   // namespace

TSP_STREAM_COUNTS_SINK_EXPORT void tspwinReceiveStreamCounts(unsigned long long lateFills, unsigned long long fillWaits)
{
    receivedLateFills.store(lateFills);
    receivedFillWaits.store(fillWaits);
    streamCountsReceived.store(true);
}
static_assert(std::is_same_v<decltype(&tspwinReceiveStreamCounts), StreamCountsSink>);

namespace
{
std::mutex loadFailuresMutex;
juce::StringArray loadFailures;
}   // namespace

TSP_STREAM_COUNTS_SINK_EXPORT void tspwinReceiveLoadFailure(const char* pathAndReason)
{
    const std::lock_guard<std::mutex> lock(loadFailuresMutex);
    loadFailures.add(juce::String::fromUTF8(pathAndReason));
}
static_assert(std::is_same_v<decltype(&tspwinReceiveLoadFailure), LoadFailureSink>);

namespace
{
bool isMidiControllerProxy(const juce::String& name)
{
    // The VST3 wrapper's hidden parameters that carry MIDI controllers, pitch bend
    // and aftertouch from hosts that cannot send them as events.
    return name.startsWith("MIDI CC ");
}

std::string canonicalPath(const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName().toStdString() : path.string();
}

// JUCE's LV2 hosting reads the folders where LV2 hosts look (~/.lv2 and the
// system's) before any other, and of two bundles that declare one plug-in URI
// the first read wins: with a copy of the plug-in installed there, the bundle
// given would not be the one inspected (lilv even mixes the two: the description
// of one, the binary of the other). The bundles there that declare `uri`, those
// of the first folder that has any.
juce::Array<juce::File> installedBundlesDeclaring(juce::AudioPluginFormat& format, const juce::String& uri)
{
    const auto locations = format.getDefaultLocationsToSearch();
    for (int i = 0; i < locations.getNumPaths(); ++i)
    {
        if (! locations[i].isDirectory())
            continue;
        juce::Array<juce::File> declaring;
        for (const auto& entry : juce::RangedDirectoryIterator(locations[i], false, "*", juce::File::findDirectories))
            if (entry.getFile().getChildFile("manifest.ttl").loadFileAsString().contains("<" + uri + ">"))
                declaring.add(entry.getFile());
        if (! declaring.isEmpty())
            return declaring;
    }
    return {};
}

juce::Result findDescription(juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                             const juce::File& scanFolder, juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (bundle.hasFileExtension("vst3"))
    {
        auto module = bundle;
#if JUCE_WINDOWS
        // JUCE's VST3 hosting on Windows loads the file it is given as a DLL: for a
        // bundle, that is the module inside it.
        if (bundle.isDirectory())
            module = bundle.getChildFile("Contents").getChildFile("x86_64-win").getChildFile(bundle.getFileName());
#endif
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST3")
                format->findAllTypesForFile(found, module.getFullPathName());
    }
    else if (bundle.hasFileExtension("lv2"))
    {
        for (auto* format : formats.getFormats())
        {
            if (format->getName() != "LV2")
                continue;
            // LV2 plug-ins are known by URI: load the bundle's folder, then find the
            // plug-ins whose URI the bundle's manifest declares. A bundle where LV2
            // hosts look has been read already (JUCE reads those folders first);
            // any other is linked into a folder of its own, so that only it is
            // read, and the plug-in is later opened through that link.
            const auto manifest = bundle.getChildFile("manifest.ttl").loadFileAsString();
            const auto locations = format->getDefaultLocationsToSearch();
            bool readAlready = false;
            for (int i = 0; i < locations.getNumPaths(); ++i)
                readAlready = readAlready || canonicalPath(locations[i]) == canonicalPath(bundle.getParentDirectory());
            if (! scanFolder.createDirectory() ||
                (! readAlready && ! bundle.createSymbolicLink(scanFolder.getChildFile(bundle.getFileName()), true)))
                return juce::Result::fail("cannot prepare a folder to scan " + bundle.getFullPathName());
            const auto uris = format->searchPathsForPlugins(juce::FileSearchPath(scanFolder.getFullPathName()), false,
                                                            true);
            for (const auto& uri : uris)
            {
                if (! manifest.contains("<" + uri + ">"))
                    continue;
                const auto installed = installedBundlesDeclaring(*format, uri);
                if (! installed.isEmpty() &&
                    (installed.size() > 1 || canonicalPath(installed[0]) != canonicalPath(bundle)))
                    return juce::Result::fail("another copy of this plug-in is installed where LV2 hosts look first (" +
                                              installed[0].getFullPathName() +
                                              "): JUCE's LV2 hosting would load that one instead of " +
                                              bundle.getFullPathName());
                format->findAllTypesForFile(found, uri);
            }
        }
    }
    else if (bundle.hasFileExtension("so") || bundle.hasFileExtension("dll"))
    {
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST")
                format->findAllTypesForFile(found, bundle.getFullPathName());
    }
    else
        return juce::Result::fail("not a plug-in (expected a .vst3 or .lv2 bundle or a VST2 .so module): " +
                                  bundle.getFullPathName());

    if (found.isEmpty())
        return juce::Result::fail("no plug-in found in " + bundle.getFullPathName());

    description = *found.getFirst();
    return juce::Result::ok();
}

void fillMidi(const juce::MidiMessageSequence& sequence, int& next, juce::int64 start, int length, double sampleRate,
              juce::MidiBuffer& midi)
{
    // Events go by frame, each at its time to the nearest frame (see `tsp render`).
    while (next < sequence.getNumEvents())
    {
        const auto& message = sequence.getEventPointer(next)->message;
        const auto frame = std::llround(message.getTimeStamp() * sampleRate);
        if (frame >= start + length)
            break;
        if (! message.isMetaEvent())
            midi.addEvent(message, static_cast<int>(juce::jmax<juce::int64>(0, frame - start)));
        ++next;
    }
}
}   // namespace

juce::Result inspectPlugin(const juce::String& path, const InspectOptions& options, PluginReport& report)
{
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (! bundle.exists())
        return juce::Result::fail("no such file: " + bundle.getFullPathName());
    if (options.pictureEditor)
        if (auto r = canPictureEditors(); r.failed())
            return r;

    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    formats.addFormat(new juce::LV2PluginFormat());
    formats.addFormat(new juce::VSTPluginFormat());

    const juce::TemporaryFile scanFolder;
    const struct RemoveScanFolder
    {
        const juce::File& folder;
        ~RemoveScanFolder() { folder.deleteRecursively(false); }
    } removeScanFolder { scanFolder.getFile() };

    juce::PluginDescription description;
    if (auto r = findDescription(formats, bundle, scanFolder.getFile(), description); r.failed())
        return r;

    juce::String error;
    auto instance = formats.createPluginInstance(description, options.sampleRate, options.blockSize, error);
    if (instance == nullptr)
        return juce::Result::fail("the plug-in did not load: " + error);

    juce::MidiMessageSequence sequence;
    if (options.midiFile != juce::File())
    {
        juce::FileInputStream in(options.midiFile);
        juce::MidiFile midiFile;
        if (! in.openedOk() || ! midiFile.readFrom(in))
            return juce::Result::fail("cannot read MIDI file " + options.midiFile.getFullPathName());
        midiFile.convertTimestampTicksToSeconds();
        for (int t = 0; t < midiFile.getNumTracks(); ++t)
            sequence.addSequence(*midiFile.getTrack(t), 0.0);
        sequence.updateMatchedPairs();
    }

    report.format = description.pluginFormatName;
    report.name = instance->getName();
    report.vendor = description.manufacturerName;
    report.version = description.version;
    report.category = description.category;
    report.isInstrument = description.isInstrument;
    report.acceptsMidi = instance->acceptsMidi();
    report.producesMidi = instance->producesMidi();

    instance->enableAllBuses();
    for (const bool isInput : { true, false })
        for (int b = 0; b < instance->getBusCount(isInput); ++b)
        {
            const auto* bus = instance->getBus(isInput, b);
            (isInput ? report.inputs : report.outputs)
                .push_back({ bus->getName(), bus->getNumberOfChannels(), bus->isEnabled() });
        }

    // Saving the state waits for the plug-in's loader: first for the instrument
    // the instance loads as it starts, then for a restored state and a program.
    juce::MemoryBlock settled;
    instance->getStateInformation(settled);
    if (! options.stateIn.isEmpty())
    {
        // The plug-in ignores a state it cannot read, as it must in a host; the
        // user who handed one in hears why nothing changed.
        const auto chunk = extractPluginChunk(report.format, options.stateIn);
        const auto parts = tspstate::split(chunk.getData(), chunk.getSize());
        TInstrumentSettings settings;
        std::vector<TGroupBlock> groups;
        if (! tspstate::readImages(parts.stateBlock.getData(), parts.stateBlock.getSize(), settings, groups, 0))
            return juce::Result::fail("the state was not restored: " + options.stateInName + " is not a " +
                                      report.format + " state that this plug-in saved (tsp plugin-info --state-out " +
                                      "saves one)");
        instance->setStateInformation(options.stateIn.getData(), static_cast<int>(options.stateIn.getSize()));
        instance->getStateInformation(settled);
    }
    if (options.program >= 0)
    {
        if (options.program >= instance->getNumPrograms())
            return juce::Result::fail("no program " + juce::String(options.program + 1) + " (the plug-in has " +
                                      juce::String(instance->getNumPrograms()) + ")");
        instance->setCurrentProgram(options.program);
        instance->getStateInformation(settled);
    }

    const auto& parameters = instance->getParameters();
    for (const auto& [paramName, value] : options.parameterValues)
    {
        auto* match = [&]() -> juce::AudioProcessorParameter* {
            for (auto* p : parameters)
                if (p->getName(256) == paramName)
                    return p;
            return nullptr;
        }();
        if (match == nullptr)
            return juce::Result::fail("no parameter named \"" + paramName + "\"");
        match->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
    }

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        const auto paramName = p->getName(256);
        if (isMidiControllerProxy(paramName))
        {
            ++report.hiddenMidiProxies;
            continue;
        }
        PluginReport::Parameter entry;
        entry.index = i;
        entry.name = paramName;
        entry.value = p->getValue();
        entry.text = p->getCurrentValueAsText();
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
        {
            entry.identifier = hosted->getParameterID();
            if (report.format == "VST3")
                entry.vst3Number = entry.identifier.getLargeIntValue();
        }
        report.parameters.push_back(entry);
    }

    for (int i = 0; i < instance->getNumPrograms(); ++i)
        report.programs.add(instance->getProgramName(i));

    const int numChannels = juce::jmax(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    instance->setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
    // Blocks follow each other as fast as the plug-in renders them, as in a host's export.
    instance->setNonRealtime(true);
    instance->prepareToPlay(options.sampleRate, options.blockSize);
    // JUCE's LV2 hosting makes a new plug-in instance for the rate and restores
    // the saved state into it, which loads the instrument again: wait for that
    // load too, or the first blocks are silence.
    instance->getStateInformation(settled);
    if (options.pictureEditor)
        if (auto r = pictureOfEditor(*instance, report.editorPicture); r.failed())
            return r;
    streamCountsReceived = false;

    juce::AudioBuffer<float> buffer(numChannels, options.blockSize);
    juce::MidiBuffer midi;
    report.outputPeaks.assign(static_cast<size_t>(instance->getTotalNumOutputChannels()), 0.0f);
    const auto totalSamples = static_cast<juce::int64>(options.seconds * options.sampleRate);
    if (options.keepRender)
    {
        report.rendered.setSize(numChannels, static_cast<int>(totalSamples));
        report.rendered.clear();
    }
    int nextEvent = 0;
    for (juce::int64 done = 0; done < totalSamples; done += options.blockSize)
    {
        const int n = static_cast<int>(juce::jmin<juce::int64>(options.blockSize, totalSamples - done));
        buffer.setSize(numChannels, n, false, false, true);
        buffer.clear();
        midi.clear();
        fillMidi(sequence, nextEvent, done, n, options.sampleRate, midi);
        report.midiEventsPlayed += midi.getNumEvents();
        instance->processBlock(buffer, midi);
        for (size_t c = 0; c < report.outputPeaks.size(); ++c)
            report.outputPeaks[c] = juce::jmax(report.outputPeaks[c], buffer.getMagnitude(static_cast<int>(c), 0, n));
        if (options.keepRender)
            for (int c = 0; c < numChannels; ++c)
                report.rendered.copyFrom(c, static_cast<int>(done), buffer, c, 0, n);
        report.renderedSeconds += n / options.sampleRate;
    }
    instance->releaseResources();
    // An LV2 host learns values from what the plug-in reports while it runs.
    for (auto& entry : report.parameters)
        entry.valueAfterRender = parameters[entry.index]->getValue();
    report.streamCountsReported = streamCountsReceived.load();
    {
        const std::lock_guard<std::mutex> lock(loadFailuresMutex);
        report.loadFailures = loadFailures;
        loadFailures.clear();
    }
    report.lateFills = receivedLateFills.load();
    report.fillWaits = receivedFillWaits.load();

    instance->getStateInformation(report.state);
    report.stateSize = report.state.getSize();
    report.pluginChunk = extractPluginChunk(report.format, report.state);
    report.loadedInstrument = tspstate::split(report.pluginChunk.getData(), report.pluginChunk.getSize()).path;
    // An LV2 instance ran from the scan folder's link to the bundle, and found its
    // instruments inside that: name the real files.
    if (report.format == "LV2")
    {
        const auto linked = scanFolder.getFile().getChildFile(bundle.getFileName());
        if (juce::File(report.loadedInstrument).isAChildOf(linked))
            report.loadedInstrument =
                bundle.getChildFile(juce::File(report.loadedInstrument).getRelativePathFrom(linked)).getFullPathName();
    }
    return juce::Result::ok();
}

juce::MemoryBlock extractPluginChunk(const juce::String& format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (format == "VST3")
    {
        // JUCE's VST3 host keeps the component state as base 64 inside its XML.
        const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(),
                                                                static_cast<int>(hostState.getSize()));
        if (xml == nullptr)
            return {};
        const auto* component = xml->getChildByName("IComponent");
        if (component == nullptr || ! chunk.fromBase64Encoding(component->getAllSubText()))
            return {};
        // The plug-in side appends the wrapper's private data (bypass and the
        // like) behind the plug-in's state, closed by its size and a name.
        const char* const trailerName = "JUCEPrivateData";
        const auto nameLength = std::strlen(trailerName);
        const auto size = chunk.getSize();
        if (size >= nameLength + 16 &&
            std::memcmp(static_cast<const char*>(chunk.getData()) + size - nameLength, trailerName, nameLength) == 0)
        {
            juce::int64 privateSize = 0;
            std::memcpy(&privateSize, static_cast<const char*>(chunk.getData()) + size - nameLength - 8, 8);
            privateSize = static_cast<juce::int64>(
                juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint64>(privateSize)));
            const auto total = static_cast<juce::uint64>(privateSize) + 16 + nameLength;
            if (privateSize >= 0 && total <= size)
                chunk.setSize(static_cast<size_t>(size - total));
        }
        return chunk;
    }
    if (format == "LV2")
    {
        // JUCE's LV2 host saves the plug-in's state as Turtle text, in which JUCE's
        // LV2 client keeps the chunk in its own base 64 under "<uri>:StateString".
        const auto text = hostState.toString();
        const auto key = text.indexOf(":StateString>");
        if (key < 0)
            return {};
        const auto open = text.indexOfChar(key, '"');
        const auto close = open < 0 ? -1 : text.indexOfChar(open + 1, '"');
        if (close < 0 || ! chunk.fromBase64Encoding(text.substring(open + 1, close)))
            return {};
        return chunk;
    }
    if (format == "VST")
    {
        // A bank chunk: "CcnK", size, "FBCh", version, id, version, programs,
        // 128 spare bytes, then the big-endian chunk size and the chunk.
        constexpr size_t header = 160;
        const auto* bytes = static_cast<const juce::uint8*>(hostState.getData());
        if (hostState.getSize() < header || std::memcmp(bytes, "CcnK", 4) != 0 ||
            std::memcmp(bytes + 8, "FBCh", 4) != 0)
            return {};
        const auto chunkSize = static_cast<size_t>(juce::ByteOrder::bigEndianInt(bytes + 156));
        if (chunkSize > hostState.getSize() - header)
            return {};
        chunk.append(bytes + header, chunkSize);
        return chunk;
    }
    return {};
}

juce::Result writeStereoWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    if (audio.getNumChannels() < 2)
        return juce::Result::fail("nothing was rendered");
    AtomicFile out(file);
    {
        auto stream = out.createStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail("cannot write " + file.getFullPathName());
        stream.release();   // the writer owns it now
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return out.commit();
}

juce::String formatReport(const PluginReport& r)
{
    juce::String out;
    out << "Format:     " << r.format << "\n"
        << "Name:       " << r.name << "\n"
        << "Vendor:     " << r.vendor << "\n"
        << "Version:    " << r.version << "\n"
        << "Category:   " << r.category << (r.isInstrument ? " (instrument)" : "") << "\n"
        << "MIDI:       " << (r.acceptsMidi ? "accepts MIDI" : "no MIDI input") << ", "
        << (r.producesMidi ? "produces MIDI" : "no MIDI output") << "\n";

    out << "Inputs:     " << static_cast<int>(r.inputs.size()) << " bus(es)\n";
    for (const auto& b : r.inputs)
        out << "  " << b.name << ": " << b.channels << " channel(s)" << (b.enabled ? "" : ", disabled") << "\n";
    out << "Outputs:    " << static_cast<int>(r.outputs.size()) << " bus(es)\n";
    for (const auto& b : r.outputs)
        out << "  " << b.name << ": " << b.channels << " channel(s)" << (b.enabled ? "" : ", disabled") << "\n";

    out << "Parameters: " << static_cast<int>(r.parameters.size()) << " (and " << r.hiddenMidiProxies
        << " hidden MIDI controller proxies left out)\n";
    for (const auto& p : r.parameters)
    {
        out << "  " << juce::String(p.index).paddedLeft(' ', 4) << "  " << p.name << " = " << p.text;
        if (p.vst3Number >= 0)
            out << "  [VST3 " << juce::String(p.vst3Number) << "]";
        out << "\n";
    }

    out << "Programs:   " << r.programs.size() << " (numbered from 1, as --program takes them)\n";
    for (int i = 0; i < r.programs.size(); ++i)
        out << "  " << juce::String(i + 1).paddedLeft(' ', 4) << "  " << r.programs[i] << "\n";

    out << "Instrument: " << (r.loadedInstrument.isEmpty() ? juce::String("(none loaded)") : r.loadedInstrument)
        << "\n";
    for (const auto& failure : r.loadFailures)
        out << "Load failed: " << failure << "\n";
    out << "Rendered:   " << juce::String(r.renderedSeconds, 3) << " s offline, " << r.midiEventsPlayed
        << " MIDI event(s)\n";
    out << "Streaming:  "
        << (r.streamCountsReported
                ? juce::String(r.fillWaits) + " wait(s) for the worker, " + juce::String(r.lateFills) +
                      " hole(s) (buffers not read from disk in time, rendered as silence)"
                : juce::String("(not reported)"))
        << "\n";
    out << "Peaks:\n";
    for (size_t c = 0; c < r.outputPeaks.size(); ++c)
    {
        const float peak = r.outputPeaks[c];
        out << "  channel " << juce::String(static_cast<int>(c)).paddedLeft(' ', 2) << ": "
            << (peak > 0.0f
                    ? juce::String(juce::Decibels::gainToDecibels(peak), 2) + " dBFS (" + juce::String(peak, 6) + ")"
                    : juce::String("silence"))
            << "\n";
    }
    out << "State:      " << static_cast<juce::int64>(r.stateSize) << " bytes\n";
    return out;
}
