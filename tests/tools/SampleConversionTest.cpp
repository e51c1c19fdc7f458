// `tsp pack` takes the sample files people have: what the player does not read
// (WAVE_FORMAT_EXTENSIBLE, float WAV, AIFF, FLAC, Ogg) is converted into plain
// PCM WAV, named on the way, and the source is left as it was. The files are
// made by sox, or by JUCE's writers where a loop must be in them.
#include "InstrumentCommands.h"
#include "SampleConversion.h"
#include "instrument/TSoundFile.h"
#include "support/ToolCommands.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#if JUCE_USE_FLAC
#include "support/ToolProcess.h"   // only the builds that read FLAC run the tool in a child
#endif

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class SampleConversions : public ::testing::Test
{
protected:
    CommandOutput pack(const std::string& sfz, juce::StringArray args = {})
    {
        folder.file("in.sfz").replaceWithText(sfz);
        args.insert(0, folder.file("in.sfz").getFullPathName());
        args.insert(1, folder.file("out.tse").getFullPathName());
        return runCommand(packCommand, args);
    }

    static juce::MemoryBlock contents(const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes;
    }

    // The loudest value of a zone's first frames as the player holds them.
    static float headPeak(const TZone& zone)
    {
        float peak = 0.0f;
        for (int f = 0; f < std::min<int>(zone.streamBufferFrames(), 8000); ++f)
        {
            float l, r;
            zone.frameAt(f, l, r);
            peak = std::max(peak, std::fabs(l));
        }
        return peak;
    }

    TempFolder folder;
};

// Tests that run sox carry "SoxWave" in their names: the Windows test run has no
// sox (and its build no FLAC or Ogg decoder) and leaves them out.
TEST_F(SampleConversions, SoxWaveAndOtherFilesThePlayerDoesNotReadAreConvertedAndTheSourceLeftAlone)
{
    const struct
    {
        const char* file;
        juce::StringArray soxFormat;
        const char* description;
        int rate;
    } cases[] = {
        { "ext24.wav", { "-b", "24" }, "WAV, 2 channels, 24-bit at 48000 Hz -> 24-bit PCM WAV", 48000 },
        { "float.wav",
          { "-e", "floating-point", "-b", "32" },
          "WAV, 2 channels, 32-bit float at 48000 Hz -> 24-bit",
          48000 },
        { "sound.aiff", { "-b", "16" }, "AIFF, 2 channels, 16-bit at 48000 Hz -> 16-bit PCM WAV", 48000 },
        { "sound.flac", { "-b", "24" }, "FLAC, 2 channels, 24-bit at 48000 Hz -> 24-bit PCM WAV", 48000 },
        { "sound.ogg", {}, "Ogg-Vorbis, 2 channels, compressed at 48000 Hz -> 24-bit PCM WAV", 48000 },
    };
    std::string sfz;
    std::map<std::string, juce::MemoryBlock> sources;
    int key = 60;
    for (const auto& c : cases)
    {
        juce::StringArray args { "-n", "-r", "48000", "-c", "2" };
        args.addArray(c.soxFormat);
        args.addArray({ folder.file(c.file).getFullPathName(), "synth", "0.3", "sine", "441", "gain", "-6" });
        ASSERT_TRUE(runSox(args)) << c.file;
        // The player itself refuses each of them.
        TWaveFile direct;
        EXPECT_FALSE(direct.open(folder.path(c.file), nullptr, 0)) << c.file;
        sources[c.file] = contents(folder.file(c.file));
        sfz += "<region> sample=" + std::string(c.file) + " key=" + std::to_string(key++) + "\n";
    }

    for (const bool embed : { false, true })
    {
        folder.file("out samples").deleteRecursively();
        const auto r = pack(sfz, embed ? juce::StringArray { "--embed" } : juce::StringArray {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Converted:  5 sample file(s) the player does not read"), std::string::npos) << r.out;
        const auto convertedFolder = folder.file("out samples");
        for (const auto& c : cases)
        {
            EXPECT_NE(r.out.find(folder.path(c.file) + ": " + c.description), std::string::npos) << c.file << "\n"
                                                                                                 << r.out;
            EXPECT_TRUE(contents(folder.file(c.file)) == sources[c.file]) << c.file << " was touched";
            const auto converted = convertedFolder.getChildFile(juce::String(c.file) + ".wav");
            if (! embed)
            {
                // A file the player reads, named in the report.
                TWaveFile plain;
                EXPECT_TRUE(plain.open(converted.getFullPathName().toStdString(), nullptr, 0)) << plain.refusalText();
                EXPECT_NE(r.out.find(converted.getFullPathName().toStdString()), std::string::npos);
            }
        }
        // Embedded conversions leave nothing beside the instrument.
        EXPECT_EQ(convertedFolder.isDirectory(), ! embed);

        TInstrument loaded;
        ASSERT_TRUE(loaded.loadFromFile(folder.path("out.tse"))) << loaded.lastLoadError();
        EXPECT_TRUE(loaded.refusedSamples().empty());
        ASSERT_EQ(loaded.groups.front()->zones.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const TZone& zone = *loaded.groups.front()->zones[i];
            EXPECT_EQ(zone.soundSampleRate(), cases[i].rate) << cases[i].file;
            EXPECT_EQ(zone.soundChannels(), 2) << cases[i].file;
            EXPECT_NEAR(static_cast<double>(zone.soundLength()), 0.3 * cases[i].rate, 2.0) << cases[i].file;
            EXPECT_NEAR(headPeak(zone), 0.5f, 0.03f) << cases[i].file << (embed ? " embedded" : "");
        }
    }
}

TEST_F(SampleConversions, SoxWaveFilesThatCannotBeDecodedAreRefusedWithTheReason)
{
    ASSERT_TRUE(runSox(
        { "-n", "-c", "4", "-b", "16", folder.file("quad.wav").getFullPathName(), "synth", "0.1", "sine", "441" }));
    juce::MemoryOutputStream mp3;
    mp3.write("ID3\3\0\0\0\0\0\0", 10);
    mp3.writeRepeatedByte(0x55, 400);
    folder.file("song.mp3").replaceWithData(mp3.getData(), mp3.getDataSize());
    folder.file("empty.flac").create();

    const std::pair<const char*, const char*> cases[] = {
        { "quad.wav", "4 channels; at most 2 are read" },
        { "song.mp3", "not a RIFF/WAVE file (an MP3 file), and no decoder reads it (the packer converts WAV, AIFF, "
                      "FLAC, Ogg-Vorbis" },
        { "empty.flac", "and no decoder reads it" },
        { "gone.flac", "not found" },
    };
    for (const auto& [file, reason] : cases)
    {
        folder.file("out.tse").deleteFile();
        const auto r = pack(std::string("<region> sample=") + file + "\n", { "--embed" });
        EXPECT_EQ(r.exitCode, 1) << file;
        EXPECT_NE(r.err.find("line 1: the sample " + folder.path(file) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << file << "\n" << r.err;
        EXPECT_FALSE(folder.file("out.tse").existsAsFile());
        EXPECT_FALSE(folder.file("out samples").exists());
    }
}

// A FLAC file as a FLAC encoder writes it from a WAV file with its foreign
// chunks kept: the WAV's "smpl" chunk in an APPLICATION block "riff" after the
// stream information.
void addRiffSmplBlock(const juce::File& flac, uint32_t rootNote, uint32_t loopStart, uint32_t loopLast)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE(flac.loadFileAsData(bytes));
    auto* d = static_cast<uint8_t*>(bytes.getData());
    ASSERT_EQ(std::memcmp(d, "fLaC", 4), 0);
    const size_t infoEnd = 8 + ((size_t(d[5]) << 16) | (size_t(d[6]) << 8) | d[7]);
    const bool infoWasLast = (d[4] & 0x80) != 0;
    d[4] &= 0x7F;
    std::vector<uint8_t> block;
    const auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const char c : std::string("riffsmpl"))
        block.push_back(static_cast<uint8_t>(c));
    put(36 + 24);
    for (const uint32_t v : { 0u, 0u, 22675u, rootNote, 0u, 0u, 0u, 1u, 0u, 0u, 0u, loopStart, loopLast, 0u, 0u })
        put(v);
    const auto length = static_cast<uint32_t>(block.size());
    const uint8_t head[4] = { static_cast<uint8_t>(2 | (infoWasLast ? 0x80 : 0)), static_cast<uint8_t>(length >> 16),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length) };
    juce::MemoryOutputStream out;
    out.write(d, infoEnd);
    out.write(head, 4);
    out.write(block.data(), block.size());
    out.write(d + infoEnd, bytes.getSize() - infoEnd);
    ASSERT_TRUE(flac.replaceWithData(out.getData(), out.getDataSize()));
}

TEST_F(SampleConversions, RootNoteAndLoopComeAlongFromWavAiffAndFlac)
{
#if ! JUCE_USE_FLAC
    GTEST_SKIP() << "this build reads no FLAC (the Windows build leaves it out)";
#else
    // A float WAV with a "smpl" chunk and an AIFF whose instrument chunk names
    // its loop by markers, both written by JUCE's writers, and a FLAC file that
    // carries the "smpl" chunk of the WAV it was made from.
    juce::AudioBuffer<float> sine(1, 4000);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample(0, i, 0.5f * std::sin(static_cast<float>(i) * 0.0628f));

    juce::StringPairArray wavLoop;
    wavLoop.set("MidiUnityNote", "65");
    wavLoop.set("NumSampleLoops", "1");
    wavLoop.set("Loop0Start", "100");
    wavLoop.set("Loop0End", "899");   // the last frame looped
    juce::StringPairArray aiffLoop;
    aiffLoop.set("MidiUnityNote", "65");
    aiffLoop.set("Loop0Type", "1");
    aiffLoop.set("Loop0StartIdentifier", "1");
    aiffLoop.set("Loop0EndIdentifier", "2");
    aiffLoop.set("NumCuePoints", "2");
    aiffLoop.set("Cue0Identifier", "1");
    aiffLoop.set("Cue0Offset", "100");
    aiffLoop.set("Cue1Identifier", "2");
    aiffLoop.set("Cue1Offset", "900");   // the marker after the last frame looped

    const std::pair<const char*, juce::AudioFormat*> files[] = { { "loop.wav", new juce::WavAudioFormat() },
                                                                 { "loop.aiff", new juce::AiffAudioFormat() } };
    for (const auto& [name, format] : files)
    {
        std::unique_ptr<juce::AudioFormat> owned(format);
        const bool wav = juce::String(name).endsWith(".wav");
        auto stream = std::make_unique<juce::FileOutputStream>(folder.file(name));
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format->createWriterFor(stream.get(), 44100, 1, wav ? 32 : 16, wav ? wavLoop : aiffLoop, 0));
        ASSERT_NE(writer, nullptr) << name;
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sine, 0, sine.getNumSamples()));
    }
    {
        juce::FlacAudioFormat format;
        auto stream = std::make_unique<juce::FileOutputStream>(folder.file("loop.flac"));
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sine, 0, sine.getNumSamples()));
    }
    addRiffSmplBlock(folder.file("loop.flac"), 65, 100, 899);

    const auto r = pack("<region> sample=loop.wav key=60 pitch_keycenter=sample loop_mode=loop_continuous\n"
                        "<region> sample=loop.aiff key=61 pitch_keycenter=sample loop_mode=loop_continuous\n"
                        "<region> sample=loop.flac key=62 pitch_keycenter=sample loop_mode=loop_continuous\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TInstrument loaded;
    ASSERT_TRUE(loaded.loadFromFile(folder.path("out.tse"))) << loaded.lastLoadError();
    ASSERT_EQ(loaded.groups.front()->zones.size(), 3u);
    for (const auto& zone : loaded.groups.front()->zones)
    {
        const auto name = zone->sound()->fileName();
        EXPECT_EQ(zone->rootKey, 65) << name;
        EXPECT_EQ(zone->loopStartFrame, 100u) << name;
        EXPECT_EQ(zone->loopEndFrame, 900u) << name;
        EXPECT_NEAR(headPeak(*zone), 0.5f, 0.001f) << name;
    }
#endif
}

// The converter reads untrusted files: what the player's reader calls damaged is
// refused with the player's reason, sizes the file cannot back cost nothing, and
// the decoder follows the content, not the name.
// FLAC is decoded frame after frame, never by seeking: every sample exactly as
// the reference decoder (sox, through libFLAC) gives it, and a damaged stream
// refused at once with where it breaks instead of padded with silence, or
// searched for minutes by a seek (the fuzzer's find, 425 bytes).
TEST_F(SampleConversions, SoxWaveFlacIsReadExactlyFrameByFrameAndADamagedStreamIsRefusedWithWhereItBreaks)
{
#if ! JUCE_USE_FLAC
    GTEST_SKIP() << "this build reads no FLAC (the Windows build leaves it out)";
#else
    const auto samplesOf = [](const juce::File& wav) {
        std::unique_ptr<juce::AudioFormatReader> reader(
            juce::WavAudioFormat().createReaderFor(new juce::FileInputStream(wav), true));
        std::vector<std::vector<int>> frames;
        if (reader == nullptr)
            return frames;
        const auto length = static_cast<int>(reader->lengthInSamples);
        frames.assign(reader->numChannels, std::vector<int>(static_cast<size_t>(length)));
        std::vector<int*> channels;
        for (auto& ch : frames)
            channels.push_back(ch.data());
        reader->read(channels.data(), static_cast<int>(channels.size()), 0, length, false);
        return frames;
    };
    for (const int bits : { 8, 16, 24 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channel(s)");
            const auto flac = folder.file("exact.flac"), reference = folder.file("reference.wav"),
                       converted = folder.file("exact.wav");
            ASSERT_TRUE(
                runSox({ "-n", "-r", "44100", "-c", juce::String(channels), "-b", juce::String(bits),
                         flac.getFullPathName(), "synth", "0.37", "sine", "440", "sine", "523", "gain", "-3" }));
            ASSERT_TRUE(runSox({ flac.getFullPathName(), "-t", "wavpcm", reference.getFullPathName() }));
            const auto result = convertToPlainWav(flac, converted);
            ASSERT_TRUE(result.result.wasOk()) << result.result.getErrorMessage();
            const auto expected = samplesOf(reference), got = samplesOf(converted);
            ASSERT_EQ(expected.size(), static_cast<size_t>(channels));
            ASSERT_EQ(expected.front().size(), 16317u);
            EXPECT_TRUE(got == expected);

            // The same stream after an ID3v2 tag (some taggers write one there;
            // the FLAC decoder skips it): still a FLAC file, the same samples.
            juce::MemoryOutputStream tagged;
            const uint8_t tag[10] = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20 };
            tagged.write(tag, sizeof(tag));
            tagged.writeRepeatedByte(0, 20);   // the tag's padding
            tagged << flac;
            const auto taggedFile = folder.file("tagged.wav");   // named as it should not be
            ASSERT_TRUE(taggedFile.replaceWithData(tagged.getData(), tagged.getDataSize()));
            const auto fromTagged = convertToPlainWav(taggedFile, folder.file("tagged-converted.wav"));
            ASSERT_TRUE(fromTagged.result.wasOk()) << fromTagged.result.getErrorMessage();
            EXPECT_EQ(fromTagged.description.rfind("FLAC, ", 0), 0u) << fromTagged.description;
            EXPECT_TRUE(samplesOf(folder.file("tagged-converted.wav")) == expected);
        }

    // Five seconds of 16-bit stereo (undithered: the same bytes every time),
    // then damaged three ways; each packed by the tool as a user runs it, with a
    // limit on its processor time.
    const auto whole = folder.file("whole.flac");
    ASSERT_TRUE(runSox({ "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", whole.getFullPathName(), "synth", "5",
                         "sine", "440", "sine", "523", "gain", "-3" }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(whole.loadFileAsData(bytes));
    const auto middle = bytes.getSize() / 2;
    // The last byte of the frame that follows the middle: half its checksum.
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    const auto syncAfter = [&](size_t from) {
        for (size_t i = from; i + 1 < bytes.getSize(); ++i)
            if (data[i] == 0xFF && data[i + 1] == 0xF8)
                return i;
        return bytes.getSize();
    };
    const auto checksumByte = syncAfter(syncAfter(middle) + 2) - 1;
    ASSERT_LT(checksumByte + 1, bytes.getSize());
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason;
    } cases[] = {
        { "cut.flac", juce::MemoryBlock(bytes.getData(), middle),
          "its FLAC stream is damaged after 106496 of its 220500 samples (lost frame sync)" },
        { "checksum.flac",
          [&] {
              juce::MemoryBlock b(bytes);
              static_cast<uint8_t*>(b.getData())[checksumByte] ^= 0x5A;
              return b;
          }(),
          "of its 220500 samples (a frame whose checksum does not match its data)" },
        { "endless-seek.flac",
          [] {
              juce::MemoryBlock b;
              juce::File(TSP_SOURCE_DIR)
                  .getChildFile("tests/fuzz/converter-corpus/found-flac-seek-that-never-ends.flac")
                  .loadFileAsData(b);
              return b;
          }(),
          "its FLAC stream ends inside its metadata" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.getSize(), 400u);
        ASSERT_TRUE(folder.file(c.name).replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        folder.file("in.sfz").replaceWithText(std::string("<region> sample=") + c.name + "\n");
        folder.file("out.tse").deleteFile();
        const auto r = runTool(
            { "pack", folder.file("in.sfz").getFullPathName(), folder.file("out.tse").getFullPathName() }, -1, 60);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("the sample " + folder.path(c.name) + ": not a RIFF/WAVE file (a FLAC file), and "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(folder.file("out.tse").exists());
        EXPECT_FALSE(folder.file("out samples").getChildFile(juce::String(c.name) + ".wav").exists());
    }
#endif
}

TEST_F(SampleConversions, DamagedFilesAreRefusedAsThePlayerRefusesThemAndSizesAreBoundedByTheFile)
{
    const auto frames = [](int n) {
        std::vector<int16_t> v;
        for (int i = 0; i < n; ++i)
            v.push_back(static_cast<int16_t>((i * 977) % 20000 - 10000));
        return WavBuilder::pcm16(v);
    };
    struct Case
    {
        const char* what;
        WavBuilder::Bytes bytes;
    };
    const Case damaged[] = {
        { "a header and no data", WavBuilder().fmt(1, 44100, 8).build() },
        { "a short fmt chunk", WavBuilder().fmt(1, 44100, 16, 1, 12).data(frames(100)).build() },
        { "zero channels", WavBuilder().fmt(0, 44100, 16).data(frames(100)).build() },
        { "a block align below a frame", WavBuilder().fmt(2, 44100, 16, 1, 16, 1).data(frames(100)).build() },
        { "an empty data chunk", WavBuilder().fmt(1, 44100, 16).data({}).build() },
    };
    for (const auto& c : damaged)
    {
        SCOPED_TRACE(c.what);
        const auto source = folder.file("damaged.wav");
        source.replaceWithData(c.bytes.data(), c.bytes.size());
        TWaveFile player;
        player.open(source.getFullPathName().toStdString(), nullptr, 0);
        ASSERT_FALSE(player.refusalText().empty());
        const auto target = folder.file("converted.wav");
        const auto result = convertToPlainWav(source, target);
        EXPECT_TRUE(result.result.failed());
        EXPECT_EQ(result.result.getErrorMessage().toStdString(), player.refusalText());
        EXPECT_FALSE(target.exists());
    }

    // Float data whose data chunk claims 4 GB: the player does not read float
    // samples, the converter does, and writes no more frames than are there.
    {
        std::vector<uint8_t> floats;
        for (int i = 0; i < 3000; ++i)
        {
            const float v = 0.25f * std::sin(0.01f * static_cast<float>(i));
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            floats.insert(floats.end(), b, b + 4);
        }
        const auto source = WavBuilder().fmt(1, 44100, 32, 3).data(floats, 0xFFFFFFFFll).write(folder.file("huge.wav"));
        const auto target = folder.file("huge-converted.wav");
        const auto result = convertToPlainWav(source, target);
        ASSERT_TRUE(result.result.wasOk()) << result.result.getErrorMessage();
        EXPECT_LT(target.getSize(), 2 * source.getSize());
        TWaveFile converted;
        ASSERT_TRUE(converted.open(target.getFullPathName().toStdString(), nullptr, 0)) << converted.refusalText();
        EXPECT_LE(converted.lengthFrames(), static_cast<uint64_t>(source.getSize()) / 4);
    }

    // Float data at a rate no WAV header can state in its 32-bit byte rate (a
    // damaged rate field; the fuzzer's find): refused, with the rate, and nothing
    // written.
    {
        std::vector<uint8_t> floats(400, 0);
        const auto source = WavBuilder().fmt(1, 1128679745, 32, 3).data(floats).write(folder.file("rate.wav"));
        const auto target = folder.file("rate-converted.wav");
        const auto result = convertToPlainWav(source, target);
        EXPECT_TRUE(result.result.failed());
        EXPECT_NE(
            result.result.getErrorMessage().indexOf("sample rate (1128679745 Hz) is more than a WAV file can state"),
            -1)
            << result.result.getErrorMessage();
        EXPECT_FALSE(target.exists());
    }

    // An "inst" chunk whose size claims 3 GB in a file of 168 bytes (the
    // fuzzer's find): JUCE's reader would allocate the claim. Refused, naming
    // the chunk.
    {
        const auto source =
            juce::File(TSP_SOURCE_DIR).getChildFile("tests/fuzz/converter-corpus/found-inst-chunk-of-3-gb.wav");
        ASSERT_TRUE(source.existsAsFile());
        const auto target = folder.file("inst-converted.wav");
        const auto result = convertToPlainWav(source, target);
        EXPECT_TRUE(result.result.failed());
        EXPECT_EQ(result.result.getErrorMessage(),
                  "its \"inst\" chunk claims 3145728007 bytes, more than the file holds");
        EXPECT_FALSE(target.exists());
    }

    // An extensible WAV whose header states 15,618 channels (the fuzzer's find):
    // JUCE's reader names each channel past the 127th with a speaker its
    // enumeration does not have. Refused from the header, before the reader.
    {
        const auto source = juce::File(TSP_SOURCE_DIR)
                                .getChildFile("tests/fuzz/converter-corpus/found-thousands-of-extensible-channels.wav");
        ASSERT_TRUE(source.existsAsFile());
        const auto target = folder.file("channels-converted.wav");
        const auto result = convertToPlainWav(source, target);
        EXPECT_EQ(result.result.getErrorMessage(), "15618 channels; at most 2 are read");
        EXPECT_FALSE(target.exists());
    }

    // An AIFF "COMT" chunk of 239 bytes that claims 49,140 comments (the
    // fuzzer's find): JUCE's reader took tens of seconds over it. Refused.
    {
        const auto source = juce::File(TSP_SOURCE_DIR)
                                .getChildFile(
                                    "tests/fuzz/converter-corpus/found-aiff-comments-by-the-ten-thousand.aiff");
        ASSERT_TRUE(source.existsAsFile());
        const auto target = folder.file("comments-converted.wav");
        const auto result = convertToPlainWav(source, target);
        EXPECT_EQ(result.result.getErrorMessage(), "its \"COMT\" chunk claims 49140 entries in 239 bytes (at most 29)");
        EXPECT_FALSE(target.exists());
    }

    // The same in an AIFF file's "INST" chunk (its sizes are big-endian).
    {
        const auto source =
            juce::File(TSP_SOURCE_DIR).getChildFile("tests/fuzz/converter-corpus/found-aiff-inst-chunk-of-2-gb.aiff");
        ASSERT_TRUE(source.existsAsFile());
        const auto target = folder.file("aiff-inst-converted.wav");
        const auto result = convertToPlainWav(source, target);
        EXPECT_TRUE(result.result.failed());
        EXPECT_NE(result.result.getErrorMessage().indexOf("more than the file holds"), -1)
            << result.result.getErrorMessage();
        EXPECT_FALSE(target.exists());
    }

    // Sample widths the decoders do not read whole: a 4-bit AIFF whose data
    // chunk comes before its "COMM" chunk (the fuzzer's find: the decoder
    // divided by its zero-byte frame and the packer died of SIGFPE), the same
    // before the data, and a 12-bit AIFF (decoded as if packed, into noise).
    {
        const auto aiff = [](int bits, bool dataFirst) {
            const auto be = [](std::vector<uint8_t>& v, uint32_t x, int bytes) {
                for (int i = bytes - 1; i >= 0; --i)
                    v.push_back(static_cast<uint8_t>(x >> (8 * i)));
            };
            std::vector<uint8_t> comm = { 'C', 'O', 'M', 'M' };
            be(comm, 18, 4);
            be(comm, 1, 2);     // channels
            be(comm, 400, 4);   // frames
            be(comm, static_cast<uint32_t>(bits), 2);
            for (const uint8_t b : { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 })   // 44100 Hz
                comm.push_back(b);
            std::vector<uint8_t> ssnd = { 'S', 'S', 'N', 'D' };
            be(ssnd, 8 + 200, 4);
            be(ssnd, 0, 4);   // offset
            be(ssnd, 0, 4);   // block size
            for (int i = 0; i < 200; ++i)
                ssnd.push_back(static_cast<uint8_t>(i * 37));
            std::vector<uint8_t> body = { 'A', 'I', 'F', 'F' };
            for (const auto* chunk : dataFirst ? std::array { &ssnd, &comm } : std::array { &comm, &ssnd })
                body.insert(body.end(), chunk->begin(), chunk->end());
            std::vector<uint8_t> file = { 'F', 'O', 'R', 'M' };
            be(file, static_cast<uint32_t>(body.size()), 4);
            file.insert(file.end(), body.begin(), body.end());
            return file;
        };
        const struct
        {
            int bits;
            bool dataFirst;
        } widths[] = { { 4, true }, { 4, false }, { 12, false } };
        for (const auto& w : widths)
        {
            SCOPED_TRACE(std::to_string(w.bits) + (w.dataFirst ? " bits, data first" : " bits"));
            const auto bytes = aiff(w.bits, w.dataFirst);
            const auto source = folder.file("narrow.aiff");
            source.replaceWithData(bytes.data(), bytes.size());
            const auto target = folder.file("narrow-converted.wav");
            const auto result = convertToPlainWav(source, target);
            EXPECT_EQ(result.result.getErrorMessage(),
                      "its samples are " + juce::String(w.bits) +
                          " bits wide; the packer reads samples of 8, 16, 24 or 32 bits");
            EXPECT_FALSE(target.exists());
        }
    }

    // An AIFF file named .wav is decoded as the AIFF it is.
    {
        const auto aiff = folder.file("real.aiff");
        {
            auto stream = std::make_unique<juce::FileOutputStream>(aiff);
            std::unique_ptr<juce::AudioFormatWriter> writer(
                juce::AiffAudioFormat().createWriterFor(stream.get(), 44100, 1, 16, {}, 0));
            ASSERT_NE(writer, nullptr);
            stream.release();
            juce::AudioBuffer<float> tone(1, 500);
            for (int i = 0; i < 500; ++i)
                tone.setSample(0, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, 500));
        }
        const auto misnamed = folder.file("misnamed.wav");
        ASSERT_TRUE(aiff.copyFileTo(misnamed));
        const auto target = folder.file("misnamed-converted.wav");
        const auto result = convertToPlainWav(misnamed, target);
        ASSERT_TRUE(result.result.wasOk()) << result.result.getErrorMessage();
        EXPECT_NE(result.description.find("AIFF"), std::string::npos) << result.description;
        TWaveFile converted;
        ASSERT_TRUE(converted.open(target.getFullPathName().toStdString(), nullptr, 0));
        EXPECT_EQ(converted.lengthFrames(), 500u);
    }
}
}   // namespace
