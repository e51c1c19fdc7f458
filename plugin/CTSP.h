// The audio processor that the host talks to: sixteen stereo outputs, MIDI in,
// the one instrument, peak metering for the editor, and the engine's callbacks.
#pragma once

#include "instrument/TInstrument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class CTSP : public juce::AudioProcessor,
             public TSEDelegate
{
public:
    static constexpr int numOutputBuses = 16;
    static constexpr int numPeakEntries = 34;   // 32 channels, then left and right maxima

    CTSP();
    ~CTSP() override;

    //==========================================================================
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==========================================================================
    // TSEDelegate
    bool loadProgress(float fraction) override;
    void groupsChanged() override;
    void locateMissingFile(const char* path, char* buffer) override;
    void settingsChanged() override;

    //==========================================================================
    // Peak since the last read, per output channel (0..31) and the left/right
    // maxima (32, 33); 0 for any other index.
    float getPeakLevel(int index) const noexcept;
    // Read an entry and set it back to 0 in one step (the editor's meter timer).
    float takePeakLevel(int index) noexcept;
    void clearPeakLevels() noexcept;
    // Raise the entries from one rendered block (processBlock calls it unless the
    // host renders offline).
    void measurePeaks(const juce::AudioBuffer<float>& buffer) noexcept;

    TInstrument& getInstrument() noexcept { return instrument; }
    const juce::String& getInstrumentFolder() const noexcept { return instrumentFolder; }
    const juce::String& getLoadedPath() const noexcept { return loadedPath; }
    const juce::Array<juce::File>& getInstrumentFiles() const noexcept { return instrumentFiles; }

private:
    static BusesProperties makeBuses();
    void raisePeak(int index, float peak) noexcept;

    TInstrument instrument;
    juce::String vendorName { "TARNOVELUX" };
    juce::String pluginName { "QVZ7" };
    juce::Array<juce::File> instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    juce::String loadedPath;
    int loadedIndex = -1;
    juce::String requestedPath;
    bool loading = false;
    bool loadedOk = true;
    juce::String missingFilePath;
    juce::String instrumentFolder;

    // Raised by the audio thread with a compare-and-swap maximum; read and reset
    // by the editor's timer with an exchange, so a reset never loses a raise that
    // lands between the read and the reset.
    std::array<std::atomic<float>, numPeakEntries> peakLevels {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTSP)
};
