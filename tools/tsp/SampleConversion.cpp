#include "SampleConversion.h"

#include "FlacStreamReader.h"

#include "instrument/AtomicFile.h"
#include "instrument/TSoundFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The root note and first loop as the WAV writer's "smpl" values; empty when the
// source names neither (then no "smpl" chunk is written and the zone keeps its
// own defaults).
juce::StringPairArray samplerValues(const juce::StringPairArray& in, bool aiff)
{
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
// Where a FLAC stream's "fLaC" marker is: at the file's start, or right after
// an ID3v2 tag that some taggers put before it (the FLAC decoder skips such a
// tag itself); -1 where there is none.
juce::int64 flacMarkerAt(juce::InputStream& in)
{
    uint8_t head[10] = {};
    if (! in.setPosition(0) || in.read(head, sizeof(head)) < 4)
        return -1;
    if (std::memcmp(head, "fLaC", 4) == 0)
        return 0;
    // "ID3", the version, the flags and the tag's size in four bytes of seven
    // bits; a footer of ten bytes follows the tag when its flag is set.
    if (std::memcmp(head, "ID3", 3) != 0 || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
        return -1;
    const juce::int64 size = (juce::int64(head[6]) << 21) | (juce::int64(head[7]) << 14) | (juce::int64(head[8]) << 7) |
                             juce::int64(head[9]);
    const juce::int64 at = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    char magic[4] = {};
    if (! in.setPosition(at) || in.read(magic, 4) != 4 || std::memcmp(magic, "fLaC", 4) != 0)
        return -1;
    return at;
}

// A FLAC file made from a WAV file with its foreign chunks kept carries each RIFF
// chunk in an APPLICATION metadata block with the id "riff". The "smpl" chunk
// among them gives the root note and loops as a WAV reader names them; empty
// when there is none. Reads the metadata blocks only, each checked against the
// file's length.
juce::StringPairArray flacSamplerChunk(const juce::File& file)
{
    juce::StringPairArray values;
    juce::FileInputStream in(file);
    const auto marker = in.openedOk() ? flacMarkerAt(in) : -1;
    if (marker < 0 || ! in.setPosition(marker + 4))
        return values;
    for (bool last = false; ! last && ! in.isExhausted();)
    {
        uint8_t head[4];
        if (in.read(head, 4) != 4)
            break;
        last = (head[0] & 0x80) != 0;
        const int type = head[0] & 0x7F;
        const int64_t length = (int64_t(head[1]) << 16) | (int64_t(head[2]) << 8) | head[3];
        const int64_t next = in.getPosition() + length;
        if (next > in.getTotalLength())
            break;
        if (type == 2 && length >= 12)
        {
            juce::MemoryBlock block;
            in.readIntoMemoryBlock(block, static_cast<ssize_t>(length));
            const auto* d = static_cast<const uint8_t*>(block.getData());
            const auto word = [&](size_t at) {
                return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
                       static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
            };
            const auto size = static_cast<size_t>(length);
            // "riff", then the chunk: its id, its size and its data.
            if (std::memcmp(d, "riff", 4) == 0 && std::memcmp(d + 4, "smpl", 4) == 0 && size >= 12 + 36 &&
                word(8) <= size - 12)
            {
                const size_t chunk = 12;
                const size_t chunkSize = word(8);
                values.set("MidiUnityNote", juce::String(word(chunk + 12)));
                values.set("MidiPitchFraction", juce::String(word(chunk + 16)));
                const uint32_t loops = word(chunk + 28);
                const size_t held = chunkSize >= 36 ? (chunkSize - 36) / 24 : 0;
                const auto count = static_cast<uint32_t>(std::min<size_t>(loops, held));
                values.set("NumSampleLoops", juce::String(count));
                for (uint32_t i = 0; i < count; ++i)
                {
                    const size_t at = chunk + 36 + 24 * i;
                    const auto prefix = "Loop" + juce::String(i);
                    values.set(prefix + "Identifier", juce::String(word(at)));
                    values.set(prefix + "Type", juce::String(word(at + 4)));
                    values.set(prefix + "Start", juce::String(word(at + 8)));
                    values.set(prefix + "End", juce::String(word(at + 12)));
                    values.set(prefix + "Fraction", juce::String(word(at + 16)));
                    values.set(prefix + "PlayCount", juce::String(word(at + 20)));
                }
                return values;
            }
        }
        if (! in.setPosition(next))
            break;
    }
    return values;
}
enum class Container
{
    unknown,
    wav,
    aiff,
    flac,
    ogg,
};

// What the file is by its first bytes, whatever its name says (a FLAC stream may
// follow an ID3v2 tag).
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
    if (is("fLaC") || (std::memcmp(head, "ID3", 3) == 0 && flacMarkerAt(in) > 0))
        return Container::flac;
    if (is("OggS"))
        return Container::ogg;
    return Container::unknown;
}

// JUCE's WAV and AIFF readers allocate what a chunk's header claims before they
// read the chunk ("inst", "smpl", "cue ", "INST", lists): a damaged size would
// cost gigabytes. The reason a RIFF (little-endian sizes) or FORM (big-endian)
// file has a chunk other than its sample data that claims more bytes than the
// file holds, or nothing to say.
constexpr int maxAiffMarkersOrComments = 1024;

juce::String chunkPastTheEnd(const juce::File& source)
{
    juce::FileInputStream in(source);
    uint8_t head[12] = {};
    if (! in.openedOk() || in.read(head, sizeof(head)) != sizeof(head))
        return {};
    const bool riff = std::memcmp(head, "RIFF", 4) == 0;
    if (! riff && std::memcmp(head, "FORM", 4) != 0)
        return {};
    const juce::int64 fileSize = in.getTotalLength();
    for (juce::int64 at = 12; at + 8 <= fileSize;)
    {
        uint8_t chunk[8];
        if (! in.setPosition(at) || in.read(chunk, 8) != 8)
            break;
        const auto byte = [&](int i) { return static_cast<juce::int64>(chunk[riff ? 4 + i : 7 - i]); };
        const juce::int64 size = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        const bool data = std::memcmp(chunk, riff ? "data" : "SSND", 4) == 0;
        if (at + 8 + size > fileSize)
        {
            if (data)
                break;   // a data size past the end is read as far as the file goes
            return "its \"" + juce::String::fromUTF8(reinterpret_cast<const char*>(chunk), 4) + "\" chunk claims " +
                   juce::String(size) + " bytes, more than the file holds";
        }
        // An AIFF's markers and comments: JUCE's reader files each of their
        // entries under names of its own in a list it searches name by name, so
        // a count of tens of thousands took minutes. Each entry takes at least
        // eight bytes, and no sample has more than a few.
        if (! riff && (std::memcmp(chunk, "MARK", 4) == 0 || std::memcmp(chunk, "COMT", 4) == 0))
        {
            uint8_t count[2];
            const int entries = in.read(count, 2) == 2 ? count[0] << 8 | count[1] : 0;
            if (2 + 8 * static_cast<juce::int64>(entries) > size || entries > maxAiffMarkersOrComments)
                return "its \"" + juce::String::fromUTF8(reinterpret_cast<const char*>(chunk), 4) + "\" chunk claims " +
                       juce::String(entries) + " entries in " + juce::String(size) + " bytes (at most " +
                       juce::String(
                           std::min<juce::int64>(maxAiffMarkersOrComments, std::max<juce::int64>(0, (size - 2) / 8))) +
                       ")";
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The most channels a RIFF file's "fmt " chunks state, or 0 without one. JUCE's
// WAV reader names every channel beyond its mask's as a discrete speaker, an
// enumeration that ends at 127 of them: a damaged count past that is undefined
// behaviour in the reader's constructor, so it is refused before the reader.
int declaredWavChannels(const juce::File& source)
{
    juce::FileInputStream in(source);
    const juce::int64 fileSize = in.getTotalLength();
    int most = 0;
    for (juce::int64 at = 12; in.openedOk() && at + 8 <= fileSize;)
    {
        uint8_t chunk[12];   // the header, then the format tag and the channel count
        if (! in.setPosition(at) || in.read(chunk, 8) != 8)
            break;
        const juce::int64 size = static_cast<juce::int64>(juce::ByteOrder::littleEndianInt(chunk + 4));
        if (std::memcmp(chunk, "fmt ", 4) == 0 && in.read(chunk + 8, 4) == 4)
            most = std::max(most, static_cast<int>(juce::ByteOrder::littleEndianShort(chunk + 10)));
        at += 8 + size + (size & 1);
    }
    return most;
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
    SampleConversion result;
    const auto container = sniff(source);

    // What the player's own reader calls damaged, the converter refuses too, for
    // the same reason: decoding it anyway would turn a broken header into noise,
    // silence or a file of gigabytes.
    if (container == Container::aiff)
        if (const auto why = chunkPastTheEnd(source); why.isNotEmpty())
        {
            result.result = juce::Result::fail(why);
            return result;
        }
    if (container == Container::wav)
    {
        TWaveFile probe;
        probe.open(source.getFullPathName().toStdString(), nullptr, 0);
        const auto refusal = probe.refusal();
        if (refusal == TSoundRefusal::damagedHeader || refusal == TSoundRefusal::noFrames ||
            refusal == TSoundRefusal::cannotOpen || refusal == TSoundRefusal::notFound)
        {
            result.result = juce::Result::fail(juce::String::fromUTF8(probe.refusalText().c_str()));
            return result;
        }
        if (const auto why = chunkPastTheEnd(source); why.isNotEmpty())
        {
            result.result = juce::Result::fail(why);
            return result;
        }
        if (const int channels = declaredWavChannels(source); channels > 2)
        {
            result.result = juce::Result::fail(juce::String(channels) + " channels; at most 2 are read");
            return result;
        }
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* decoder = decoderFor(formats, container);
    std::unique_ptr<juce::AudioFormatReader> reader;
#if JUCE_USE_FLAC
    // FLAC is read frame after frame by our own reader, which never seeks (JUCE's
    // seeks, and a seek into a damaged stream can take minutes).
    const FlacStreamReader* flacReader = nullptr;
    if (container == Container::flac)
    {
        juce::String why;
        auto opened = FlacStreamReader::open(source, why);
        if (opened == nullptr)
        {
            result.result = juce::Result::fail(why);
            return result;
        }
        flacReader = opened.get();
        reader = std::move(opened);
    }
#endif
    if (decoder != nullptr && reader == nullptr)
        reader.reset(decoder->createReaderFor(new juce::FileInputStream(source), true));
    if (reader == nullptr)
    {
        juce::StringArray names;
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            names.add(formats.getKnownFormat(i)->getFormatName().upToLastOccurrenceOf(" file", false, true));
        const auto why = decoder == nullptr ? juce::String("no decoder reads it")
                                            : "its " + decoder->getFormatName() + " decoder cannot read it";
        result.result = juce::Result::fail(why + " (the packer converts " + names.joinIntoString(", ") + ")");
        return result;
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
        result.result = juce::Result::fail(juce::String(channels) + " channels; at most 2 are read");
        return result;
    }
    const bool floating = reader->usesFloatingPointData;
    const int sourceBits = static_cast<int>(reader->bitsPerSample);
    // JUCE's WAV and AIFF readers decode whole bytes of 8, 16, 24 or 32 bits. A
    // narrower width makes a frame of no bytes (the AIFF reader divides by it)
    // and any other width is read as if packed: refused, whatever the header's
    // other numbers say.
    if (! compressed && sourceBits != 8 && sourceBits != 16 && sourceBits != 24 && sourceBits != 32)
    {
        result.result = juce::Result::fail("its samples are " + juce::String(sourceBits) +
                                           " bits wide; the packer reads samples of 8, 16, 24 or 32 bits");
        return result;
    }
    if (frames <= 0)
    {
        result.result = juce::Result::fail("it holds no frames");
        return result;
    }
    const bool lossy = formatName.containsIgnoreCase("Ogg") || formatName.containsIgnoreCase("MP3");
    const int bits = ! floating && ! lossy && (sourceBits == 8 || sourceBits == 16 || sourceBits == 24) ? sourceBits
                                                                                                        : 24;
    // A WAV header states the bytes per second in 32 bits: a rate the output
    // cannot state (a damaged header's, or an AIFF's non-number) is refused
    // before the writer would compute it.
    const double rate = reader->sampleRate;
    const double bytesPerSecond = rate * channels * (bits / 8);
    if (! (rate >= 1.0 && bytesPerSecond <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    {
        const auto stated = std::isfinite(rate) ? juce::String(static_cast<juce::int64>(std::llround(rate))) + " Hz"
                                                : juce::String("not a number");
        result.result = juce::Result::fail("its sample rate (" + stated + ") is more than a WAV file can state at " +
                                           juce::String(bits) + " bits and " + juce::String(channels) +
                                           (channels == 1 ? " channel" : " channels"));
        return result;
    }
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
    const bool flac = formatName.containsIgnoreCase("FLAC");
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), reader->sampleRate, static_cast<unsigned int>(channels), bits,
        samplerValues(flac ? flacSamplerChunk(source) : reader->metadataValues, formatName.containsIgnoreCase("AIFF")),
        0));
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
    {
        juce::String why = "it could not be decoded to its end";
#if JUCE_USE_FLAC
        if (flacReader != nullptr && flacReader->damage().isNotEmpty())
            why = flacReader->damage();
#endif
        result.result = juce::Result::fail(why);
    }
    else
        result.result = file.commit();
    return result;
}
