#include "plugin/CTSP.h"

#include "gui/CTSPGUI.h"
#include "plugin/ModulePath.h"

juce::AudioProcessor::BusesProperties CTSP::makeBuses()
{
    BusesProperties buses;
    for (int k = 1; k <= CTSP::numOutputBuses; ++k)
        buses = buses.withOutput("Output " + juce::String(k), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CTSP::CTSP()
    : juce::AudioProcessor(makeBuses())
{
    clearPeakLevels();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    instrumentFolder = defaultInstrumentFolder(pluginFileForModule(pluginModuleFile())).getFullPathName();

    instrument.setDelegate(this);
    loading = false;
    loadedOk = true;
}

CTSP::~CTSP()
{
    instrument.setDelegate(nullptr);
}

void CTSP::prepareToPlay(double sampleRate, int)
{
    instrument.setSampleRate(static_cast<float>(sampleRate));
}

void CTSP::reset()
{
    instrument.releaseAll(false, false);
}

bool CTSP::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void CTSP::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto metadata : midiMessages)
    {
        const int size = metadata.numBytes;
        if (size > 3 || size < 1)
            continue;
        const juce::uint8* data = metadata.data;
        const int status = data[0];
        instrument.queueMidiEvent(status & 0xF0, status & 0x0F, size > 1 ? data[1] : 0, size > 2 ? data[2] : 0,
                                  metadata.samplePosition);
    }
    midiMessages.clear();

    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm())
            {
                const auto signature = position->getTimeSignature();
                instrument.setTempo(static_cast<float>(*bpm),
                                    signature ? signature->denominator : instrument.currentTempoDenominator());
            }

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    instrument.render(buffer.getArrayOfWritePointers(), numChannels, numSamples);

    if (! isNonRealtime())
        measurePeaks(buffer);
}

void CTSP::measurePeaks(const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    float leftMax = 0.0f, rightMax = 0.0f;
    for (int c = 0; c < std::min(buffer.getNumChannels(), 32); ++c)
    {
        const float peak = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude(c, 0, numSamples);
        raisePeak(c, peak);
        float& side = (c % 2 == 0) ? leftMax : rightMax;
        side = std::max(side, peak);
    }
    raisePeak(32, leftMax);
    raisePeak(33, rightMax);
}

void CTSP::raisePeak(int index, float peak) noexcept
{
    auto& entry = peakLevels[static_cast<size_t>(index)];
    float current = entry.load(std::memory_order_relaxed);
    while (peak > current && ! entry.compare_exchange_weak(current, peak, std::memory_order_relaxed))
    {
    }
}

float CTSP::getPeakLevel(int index) const noexcept
{
    if (index < 0 || index >= numPeakEntries)
        return 0.0f;
    return peakLevels[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

float CTSP::takePeakLevel(int index) noexcept
{
    if (index < 0 || index >= numPeakEntries)
        return 0.0f;
    return peakLevels[static_cast<size_t>(index)].exchange(0.0f, std::memory_order_relaxed);
}

void CTSP::clearPeakLevels() noexcept
{
    for (auto& p : peakLevels)
        p.store(0.0f, std::memory_order_relaxed);
}

juce::AudioProcessorEditor* CTSP::createEditor()
{
    return new CTSPGUI(*this);
}

int CTSP::getNumPrograms()
{
    return instrumentFiles.size();
}

int CTSP::getCurrentProgram()
{
    for (int i = 0; i < instrumentFiles.size(); ++i)
        if (instrumentFiles.getReference(i).getFullPathName() == loadedPath)
            return i;
    return 0;
}

void CTSP::setCurrentProgram(int) {}

const juce::String CTSP::getProgramName(int index)
{
    if (index < 0 || index >= instrumentFiles.size())
        return {};
    return instrumentNames[instrumentFiles.getReference(index).getFullPathName()];
}

void CTSP::getStateInformation(juce::MemoryBlock&) {}

void CTSP::setStateInformation(const void*, int) {}

bool CTSP::loadProgress(float)
{
    return true;
}

void CTSP::groupsChanged()
{
    if (auto* editor = dynamic_cast<CTSPGUI*>(getActiveEditor()))
        editor->triggerAsyncUpdate();
}

void CTSP::settingsChanged()
{
    if (auto* editor = dynamic_cast<CTSPGUI*>(getActiveEditor()))
        editor->triggerAsyncUpdate();
}

void CTSP::locateMissingFile(const char*, char* buffer)
{
    buffer[0] = 0;
}
