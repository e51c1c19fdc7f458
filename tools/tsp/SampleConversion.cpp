#include "SampleConversion.h"

#include "instrument/TSoundFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
enum class Container
{
    unknown,
    wav,
    aiff,
    flac,
    ogg,
};

// What the file is by its first bytes, whatever its name says.
Container sniff(const juce::File& source)
{
    uint8_t head[12] = {};
    juce::FileInputStream in(source);
    if (! in.openedOk() || in.read(head, sizeof(head)) < 4)
        return Container::unknown;
    const auto is = [&](const char* magic, int at = 0) { return std::memcmp(head + at, magic, 4) == 0; };
    if ((is("RIFF") || is("RF64")) && is("WAVE", 8))
        return Container::wav;
    if (is("FORM") && (is("AIFF", 8) || is("AIFC", 8)))
        return Container::aiff;
    if (is("fLaC"))
        return Container::flac;
    if (is("OggS"))
        return Container::ogg;
    return Container::unknown;
}

// The decoder for the container, if this build has one.
juce::AudioFormat* decoderFor(juce::AudioFormatManager& formats, Container container)
{
    const char* name = nullptr;
    switch (container)
    {
        case Container::wav:
            name = "WAV";
            break;
        case Container::aiff:
            name = "AIFF";
            break;
        case Container::flac:
            name = "FLAC";
            break;
        case Container::ogg:
            name = "Ogg";
            break;
        case Container::unknown:
            return nullptr;
    }
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat(i)->getFormatName().startsWithIgnoreCase(name))
            return formats.getKnownFormat(i);
    return nullptr;
}

// A lossless or lossy decoder gives more frames than its file has bytes; how many
// more is bounded here, so that a damaged frame count costs at most this much
// output per byte of input (silence in FLAC packs about this tightly).
constexpr juce::int64 maxDecodedBytesPerSourceByte = 256;
}   // namespace

SampleConversion convertToPlainWav(const juce::File& source, const juce::File& target)
{
    SampleConversion out;
    const auto container = sniff(source);

    // What the player's own reader calls damaged, the converter refuses too, for
    // the same reason: decoding it anyway would turn a broken header into noise,
    // silence or a file of gigabytes.
    if (container == Container::wav)
    {
        TWaveFile probe;
        probe.open(source.getFullPathName().toStdString(), nullptr, 0);
        const auto refusal = probe.refusal();
        if (refusal == TSoundRefusal::damagedHeader || refusal == TSoundRefusal::noFrames ||
            refusal == TSoundRefusal::cannotOpen || refusal == TSoundRefusal::notFound)
        {
            out.result = juce::Result::fail(juce::String::fromUTF8(probe.refusalText().c_str()));
            return out;
        }
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* decoder = decoderFor(formats, container);
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (decoder != nullptr)
        reader.reset(decoder->createReaderFor(new juce::FileInputStream(source), true));
    if (reader == nullptr)
    {
        juce::StringArray names;
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            names.add(formats.getKnownFormat(i)->getFormatName().upToLastOccurrenceOf(" file", false, true));
        const auto why = decoder == nullptr ? juce::String("no decoder reads it")
                                            : "its " + decoder->getFormatName() + " decoder cannot read it";
        out.result = juce::Result::fail(why + " (the packer converts " + names.joinIntoString(", ") + ")");
        return out;
    }

    const auto formatName = reader->getFormatName().upToLastOccurrenceOf(" file", false, true);
    const int channels = static_cast<int>(reader->numChannels);
    // No more frames than the file can hold: uncompressed data has its bytes in
    // the file; a compressed stream expands by a bounded factor.
    const bool compressed = container == Container::flac || container == Container::ogg;
    const auto bytesPerFrame = std::max<juce::int64>(1, channels) *
                               std::max<juce::int64>(1, static_cast<juce::int64>(reader->bitsPerSample) / 8);
    const auto sourceBytes = source.getSize();
    const auto framesHeld = (compressed
                                 ? sourceBytes * maxDecodedBytesPerSourceByte / std::max<juce::int64>(1, channels * 2)
                                 : sourceBytes / bytesPerFrame);
    const auto frames = std::min(reader->lengthInSamples, framesHeld);
    if (channels < 1 || channels > 2)
    {
        out.result = juce::Result::fail(juce::String(channels) + " channels; at most 2 are read");
        return out;
    }
    if (frames <= 0)
    {
        out.result = juce::Result::fail("it holds no frames");
        return out;
    }
    const bool floating = reader->usesFloatingPointData;
    const int sourceBits = static_cast<int>(reader->bitsPerSample);
    const bool lossy = formatName.containsIgnoreCase("Ogg") || formatName.containsIgnoreCase("MP3");
    const int bits = ! floating && ! lossy && (sourceBits == 8 || sourceBits == 16 || sourceBits == 24) ? sourceBits
                                                                                                        : 24;
    out.description = formatName.toStdString() + ", " + std::to_string(channels) +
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
                out.clippedSamples += std::count_if(p, p + n, [](float v) { return ! (std::fabs(v) <= 1.0f); });
            }
        }
    }

    target.deleteFile();
    if (! target.getParentDirectory().createDirectory())
    {
        out.result = juce::Result::fail("cannot create " + target.getParentDirectory().getFullPathName());
        return out;
    }
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(target);
    if (! stream->openedOk())
    {
        out.result = juce::Result::fail("cannot write " + target.getFullPathName());
        return out;
    }
    // Mono and stereo layouts give a plain "fmt " chunk (format tag 1), which is
    // what the player reads.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), reader->sampleRate, static_cast<unsigned int>(channels), bits,
                            samplerValues(*reader, formatName.containsIgnoreCase("AIFF")), 0));
    if (writer == nullptr)
    {
        out.result = juce::Result::fail("cannot write " + target.getFullPathName());
        return out;
    }
    stream.release();   // the writer owns it now
    const bool written = writer->writeFromAudioReader(*reader, 0, frames);
    writer.reset();
    if (! written)
    {
        target.deleteFile();
        out.result = juce::Result::fail("it could not be decoded to its end");
    }
    return out;
}
