// Instrument files written by our own writer, for tests of the plug-in's
// library, loader and saved state.
#pragma once

#include "engine/TInstrument.h"
#include "instrument/TInstrumentWriter.h"
#include "support/ZoneFixture.h"

#include <functional>
#include <string>

struct TestInstrument
{
    std::string name = "Test";
    std::string vendor = "Tests";
    int groups = 1;
    double period = 100.0;    // of the sine every zone plays, in frames
    bool embed = true;        // samples inside the file, or beside it as WAV files
    std::string samplePath;   // a WAV file the zones name (embed false); made when absent
    uint32_t accentColour = 0xFF2060A0;
    // Changes to the settings and groups before the file is written.
    std::function<void(TInstrument&)> edit;
    int streamBufferFrames = 44100;   // the instrument streams its samples through buffers this long
};

// Writes an instrument whose groups are all active and each hold one zone over
// every key and velocity, playing a 16-bit mono sine of `period` frames.
inline juce::Result writeTestInstrument(const juce::File& file, const TestInstrument& wanted)
{
    file.getParentDirectory().createDirectory();
    const juce::File wav = wanted.samplePath.empty() ? file.getSiblingFile(file.getFileNameWithoutExtension() + ".wav")
                                                     : juce::File(wanted.samplePath);
    if (! wav.existsAsFile())
        // The smpl chunk names the last frame of the loop: 100 to 43999 is 439 whole periods.
        writeSineWav(wav, 44100, 1, 44100, wanted.period, 60, { 100, 43999 });

    TInstrument instrument;
    instrument.newInstrument();
    instrument.name = wanted.name;
    instrument.vendor = wanted.vendor;
    instrument.settings.accentColour = wanted.accentColour;
    instrument.settings.streamBufferFrames = instrument.settings.storedStreamBufferFrames = wanted.streamBufferFrames;
    for (int g = 1; g < wanted.groups; ++g)
        instrument.addGroup("Group " + std::to_string(g + 1));
    for (auto& group : instrument.groups)
    {
        group->active = 1;
        auto zone = std::make_unique<TZone>();
        zone->configure(instrument.settings);
        if (! zone->openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f))
            return juce::Result::fail("cannot open " + wav.getFullPathName());
        zone->keyLow = 0;
        zone->keyHigh = 127;
        zone->velocityLow = 0;
        zone->velocityHigh = 127;
        zone->rootKey = 60;
        zone->clampPositions();
        group->addZone(std::move(zone), 44100.0f);
    }
    if (wanted.edit)
        wanted.edit(instrument);
    TInstrumentWriter::Options options;
    options.embedSamples = wanted.embed;
    return TInstrumentWriter::write(instrument, file, options);
}
