#include "SampleConversion.h"

#include "instrument/AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
// The root note and first loop as the WAV writer's "smpl" values; empty when the
// source names neither (then no "smpl" chunk is written and the zone keeps its
// own defaults).
juce::StringPairArray samplerValues(const juce::AudioFormatReader& reader, bool aiff)
{
    const auto& in = reader.metadataValues;
    juce::StringPairArray out;
    if (! aiff)
    {
        if (! in.containsKey("MidiUnityNote") && in.getValue("NumSampleLoops", "0").getIntValue() == 0)
            return out;
        for (const auto* key : { "MidiUnityNote", "MidiPitchFraction", "NumSampleLoops", "Loop0Identifier", "Loop0Type",
                                 "Loop0Start", "Loop0End", "Loop0Fraction", "Loop0PlayCount" })
            if (in.containsKey(key))
                out.set(key, in[key]);
        if (out.getValue("NumSampleLoops", "0").getIntValue() > 1)
            out.set("NumSampleLoops", "1");
        return out;
    }

    // AIFF: the instrument chunk names the sustain loop by two markers, which
    // sit between frames (a loop ends before its end marker's frame).
    if (! in.containsKey("MidiUnityNote"))
        return out;
    out.set("MidiUnityNote", in["MidiUnityNote"]);
    const auto markerOffset = [&](const juce::String& id) -> std::optional<int64_t> {
        const int cues = in.getValue("NumCuePoints", "0").getIntValue();
        for (int i = 0; i < cues; ++i)
            if (in["Cue" + juce::String(i) + "Identifier"] == id)
                return in["Cue" + juce::String(i) + "Offset"].getLargeIntValue();
        return std::nullopt;
    };
    if (in.getValue("Loop0Type", "0").getIntValue() != 0)
    {
        const auto start = markerOffset(in["Loop0StartIdentifier"]);
        const auto end = markerOffset(in["Loop0EndIdentifier"]);
        if (start && end && *end > *start)
        {
            out.set("NumSampleLoops", "1");
            out.set("Loop0Type", "0");
            out.set("Loop0Start", juce::String(*start));
            out.set("Loop0End", juce::String(*end - 1));
        }
    }
    return out;
}
}   // namespace

SampleConversion convertToPlainWav(const juce::File& source, const juce::File& target)
{
    SampleConversion result;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(source));
    if (reader == nullptr)
    {
        juce::StringArray names;
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            names.add(formats.getKnownFormat(i)->getFormatName().upToLastOccurrenceOf(" file", false, true));
        result.result = juce::Result::fail("no decoder reads it (the packer converts " + names.joinIntoString(", ") +
                                           ")");
        return result;
    }

    const auto formatName = reader->getFormatName().upToLastOccurrenceOf(" file", false, true);
    const int channels = static_cast<int>(reader->numChannels);
    const auto frames = reader->lengthInSamples;
    if (channels < 1 || channels > 2)
    {
        result.result = juce::Result::fail(juce::String(channels) + " channels; at most 2 are read");
        return result;
    }
    if (frames <= 0)
    {
        result.result = juce::Result::fail("it holds no frames");
        return result;
    }
    const bool floating = reader->usesFloatingPointData;
    const int sourceBits = static_cast<int>(reader->bitsPerSample);
    const bool lossy = formatName.containsIgnoreCase("Ogg") || formatName.containsIgnoreCase("MP3");
    const int bits = ! floating && ! lossy && (sourceBits == 8 || sourceBits == 16 || sourceBits == 24) ? sourceBits
                                                                                                        : 24;
    result.description = formatName.toStdString() + ", " + std::to_string(channels) +
                         (channels == 1 ? " channel, " : " channels, ") +
                         (lossy ? std::string("compressed") : std::to_string(sourceBits) + "-bit") +
                         (floating && ! lossy ? " float" : "") + " at " +
                         std::to_string(static_cast<int>(reader->sampleRate)) + " Hz -> " + std::to_string(bits) +
                         "-bit PCM WAV";

    if (floating || lossy)
    {
        // A floating-point source may go beyond full scale; the integer file clips
        // it. Count what clips so that the user hears of it.
        constexpr int chunk = 65536;
        juce::AudioBuffer<float> buffer(channels, chunk);
        for (juce::int64 at = 0; at < frames; at += chunk)
        {
            const int n = static_cast<int>(std::min<juce::int64>(chunk, frames - at));
            reader->read(&buffer, 0, n, at, true, channels > 1);
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* p = buffer.getReadPointer(ch);
                result.clippedSamples += std::count_if(p, p + n, [](float v) { return ! (std::fabs(v) <= 1.0f); });
            }
        }
    }

    AtomicFile file(target);
    auto stream = file.createStream();
    // Mono and stereo layouts give a plain "fmt " chunk (format tag 1), which is
    // what the player reads.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), reader->sampleRate, static_cast<unsigned int>(channels),
                                               bits, samplerValues(*reader, formatName.containsIgnoreCase("AIFF")), 0));
    if (writer == nullptr)
    {
        result.result = juce::Result::fail("cannot write " + target.getFullPathName());
        return result;
    }
    stream.release();   // the writer owns it now
    const bool written = writer->writeFromAudioReader(*reader, 0, frames);
    writer.reset();
    if (const auto failed = file.status(); failed.failed())
        result.result = failed;
    else if (! written)
        result.result = juce::Result::fail("it could not be decoded to its end");
    else
        result.result = file.commit();
    return result;
}
