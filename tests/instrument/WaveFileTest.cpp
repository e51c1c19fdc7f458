// The WAV reader: files written by sox (an independent writer) in every supported
// width, channel count and rate, compared sample for sample with the conversion
// rules; then hand-built files for the chunk rules and for damaged input.
#include "instrument/TSoundFile.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
//==============================================================================
// Against sox

struct SoxFormat
{
    int bits, channels, rate;
};

std::string formatName(const testing::TestParamInfo<SoxFormat>& info)
{
    return std::to_string(info.param.bits) + "bit_" + std::to_string(info.param.channels) + "ch_" +
           std::to_string(info.param.rate);
}

// Stored values that reach both ends of the range, zero, minus one and a spread
// of others.
std::vector<int64_t> storedValues(int bits, size_t count)
{
    const int64_t lo = bits == 8 ? 0 : -(int64_t(1) << (bits - 1));
    const int64_t hi = bits == 8 ? 255 : (int64_t(1) << (bits - 1)) - 1;
    const int64_t zero = bits == 8 ? 128 : 0;
    std::vector<int64_t> v { lo, hi, zero, zero - 1, zero + 1, lo + 1, hi - 1 };
    if (bits == 32)   // halfway between two 16-bit steps, and just either side
        v.insert(v.end(), { 32768, -32768, 32767, -32769, 98304, -98304, 3 * 32768 + 1, -3 * 32768 - 1 });
    std::mt19937_64 rng(static_cast<uint64_t>(bits));
    std::uniform_int_distribution<int64_t> any(lo, hi);
    while (v.size() < count)
        v.push_back(any(rng));
    return v;
}

int16_t expected16(int bits, int64_t x)
{
    switch (bits)
    {
        case 8:
            return static_cast<int16_t>((x - 128) * 256);
        case 16:
            return static_cast<int16_t>(x);
        case 24:
            return static_cast<int16_t>(x / 256);   // truncated toward zero
        default:
            return static_cast<int16_t>(std::clamp<long>(std::lround(static_cast<double>(x) / 65536.0), -32768, 32767));
    }
}

float expectedFloat(int bits, int64_t x)
{
    switch (bits)
    {
        case 8:
            return static_cast<float>(x - 128) / 128.0f;
        case 16:
            return static_cast<float>(x) / 32768.0f;
        case 24:
            return static_cast<float>(x) / 8388608.0f;
        default:
            return static_cast<float>(static_cast<double>(x) / 2147483648.0);
    }
}

bool runSox(const juce::StringArray& args, juce::String& output)
{
    juce::ChildProcess sox;
    juce::StringArray command { "sox" };
    command.addArray(args);
    if (! sox.start(command))
        return false;
    output = sox.readAllProcessOutput();
    return sox.waitForProcessToFinish(30000) && sox.getExitCode() == 0;
}

class SoxWave : public ::testing::TestWithParam<SoxFormat>
{
protected:
    TempFolder folder;
};

TEST_P(SoxWave, ReadsEveryStoredSampleByTheConversionRules)
{
    const auto [bits, channels, rate] = GetParam();
    constexpr size_t frames = 70000;   // more than one conversion chunk
    const auto values = storedValues(bits, frames * static_cast<size_t>(channels));

    std::vector<uint8_t> raw;
    raw.reserve(values.size() * static_cast<size_t>(bits / 8));
    for (const auto v : values)
        for (int b = 0; b < bits / 8; ++b)
            raw.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));   // little-endian
    const auto rawFile = folder.file("in.raw");
    const auto wavFile = folder.file("out.wav");
    rawFile.replaceWithData(raw.data(), raw.size());

    juce::String soxOutput;
    ASSERT_TRUE(runSox({ "-t", "raw", "-r", juce::String(rate), "-e", bits == 8 ? "unsigned-integer" : "signed-integer",
                         "-b", juce::String(bits), "-c", juce::String(channels), rawFile.getFullPathName(), "-t",
                         "wavpcm", wavFile.getFullPathName() },
                       soxOutput))
        << "sox is needed for this test (apt-get install sox): " << soxOutput;

    TWaveFile wave;
    ASSERT_TRUE(wave.open(wavFile.getFullPathName().toStdString(), nullptr, 0));
    EXPECT_EQ(wave.channels(), channels);
    EXPECT_EQ(wave.sampleRate(), rate);
    EXPECT_EQ(wave.bytesPerSample(), bits / 8);
    ASSERT_EQ(wave.lengthFrames(), frames);

    std::vector<float> asFloat(values.size(), -9.0f);
    wave.seek(0);
    EXPECT_EQ(wave.readFloat(asFloat.data(), frames), static_cast<int64_t>(frames));
    for (size_t k = 0; k < values.size(); ++k)
        ASSERT_EQ(asFloat[k], expectedFloat(bits, values[k])) << "sample " << k << " stored " << values[k];

    std::vector<int16_t> as16(values.size(), 12345);
    wave.seek(0);
    EXPECT_EQ(wave.read16(as16.data(), frames), static_cast<int64_t>(frames));
    for (size_t k = 0; k < values.size(); ++k)
        ASSERT_EQ(as16[k], expected16(bits, values[k])) << "sample " << k << " stored " << values[k];

    // A seek lands on its frame; reads stop at the end of the data.
    std::vector<float> tail(40 * static_cast<size_t>(channels), -9.0f);
    wave.seek(frames - 10);
    EXPECT_EQ(wave.readFloat(tail.data(), 40), 10);
    EXPECT_EQ(tail[0], expectedFloat(bits, values[(frames - 10) * static_cast<size_t>(channels)]));
    EXPECT_EQ(tail[10 * static_cast<size_t>(channels)], -9.0f);
}

INSTANTIATE_TEST_SUITE_P(Widths, SoxWave,
                         ::testing::Values(SoxFormat { 8, 1, 44100 }, SoxFormat { 8, 2, 48000 },
                                           SoxFormat { 16, 1, 48000 }, SoxFormat { 16, 2, 44100 },
                                           SoxFormat { 24, 1, 44100 }, SoxFormat { 24, 2, 48000 },
                                           SoxFormat { 32, 1, 48000 }, SoxFormat { 32, 2, 44100 }),
                         formatName);

TEST(SoxWaveFormats, ExtensibleAndAiffFilesAreRefusedWithTheReason)
{
    TempFolder folder;
    const auto file = folder.file("ext.wav");
    juce::String output;
    ASSERT_TRUE(runSox(
        { "-n", "-r", "48000", "-c", "2", "-b", "24", file.getFullPathName(), "synth", "0.01", "sine", "440" }, output))
        << output;
    TWaveFile wave;
    EXPECT_FALSE(wave.open(file.getFullPathName().toStdString(), nullptr, 0));
    EXPECT_FALSE(wave.isOpen());
    EXPECT_EQ(wave.refusal(), TSoundRefusal::extensible);
    EXPECT_NE(wave.refusalText().find("0xFFFE"), std::string::npos);

    // An AIFF written by sox is named as one.
    const auto aiff = folder.file("s.aiff");
    ASSERT_TRUE(runSox(
        { "-n", "-r", "44100", "-c", "1", "-b", "16", aiff.getFullPathName(), "synth", "0.01", "sine", "440" }, output))
        << output;
    EXPECT_FALSE(wave.open(aiff.getFullPathName().toStdString(), nullptr, 0));
    EXPECT_EQ(wave.refusalText(), "not a RIFF/WAVE file (an AIFF file)");
}

//==============================================================================
// Hand-built files

class HandBuiltWave : public ::testing::Test
{
protected:
    TWaveFile& open(const WavBuilder& builder, int64_t riffSize = INT64_MIN)
    {
        // Windows does not replace a file that the reader still holds open.
        wave.close();
        builder.write(folder.file("x.wav"), riffSize);
        opened = wave.open(folder.path("x.wav"), nullptr, 0);
        return wave;
    }

    std::vector<int16_t> readAll16()
    {
        std::vector<int16_t> out(static_cast<size_t>(wave.lengthFrames()) * static_cast<size_t>(wave.channels()));
        wave.seek(0);
        wave.read16(out.data(), static_cast<int64_t>(wave.lengthFrames()));
        return out;
    }

    TempFolder folder;
    TWaveFile wave;
    bool opened = false;
};

const std::vector<int16_t> stereoFrames { 1, -1, 1000, -1000, 32767, -32768 };

TEST_F(HandBuiltWave, SampleChunkGivesRootAndTheFirstOfTwoLoops)
{
    std::vector<int16_t> frames = stereoFrames;
    frames.resize(2 * 500, 3);
    open(WavBuilder().fmt(2, 44100, 16).smpl(61, { { 100, 200 }, { 300, 400 } }).data(WavBuilder::pcm16(frames)));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(wave.hasSampleInfo());
    EXPECT_EQ(wave.rootNote(), 61);
    EXPECT_TRUE(wave.hasLoop());
    EXPECT_EQ(wave.loopStart(), 100);
    EXPECT_EQ(wave.loopEnd(), 201);   // the chunk names the last looped frame; the loop wraps after it
    EXPECT_EQ(readAll16(), frames);

    // Never past the data.
    open(WavBuilder().fmt(2, 44100, 16).smpl(61, { { 1, 200 } }).data(WavBuilder::pcm16(stereoFrames)));
    EXPECT_EQ(wave.loopEnd(), 3);
}

TEST_F(HandBuiltWave, SampleChunkWithoutLoopsStillGivesTheRoot)
{
    open(WavBuilder().fmt(1, 44100, 16).smpl(48, {}).data(WavBuilder::pcm16({ 5, 6, 7 })));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(wave.hasSampleInfo());
    EXPECT_EQ(wave.rootNote(), 48);
    EXPECT_FALSE(wave.hasLoop());
    EXPECT_EQ(wave.lengthFrames(), 3u);
}

TEST_F(HandBuiltWave, InstrumentChunkOfSevenBytesIsFollowedEightBytesLater)
{
    open(WavBuilder()
             .fmt(2, 44100, 16)
             .chunk("inst", WavBuilder::Bytes(8, 0x7F), 7)
             .data(WavBuilder::pcm16(stereoFrames)));
    ASSERT_TRUE(opened);
    EXPECT_EQ(readAll16(), stereoFrames);
}

TEST_F(HandBuiltWave, FormatChunksOfSixteenToFortyBytes)
{
    for (const int size : { 16, 18, 20, 40 })
    {
        open(WavBuilder().fmt(2, 22050, 16, 1, size).data(WavBuilder::pcm16(stereoFrames)));
        ASSERT_TRUE(opened) << size;
        EXPECT_EQ(wave.sampleRate(), 22050);
        EXPECT_EQ(readAll16(), stereoFrames) << size;
    }
}

TEST_F(HandBuiltWave, DataBeforeFormatAndChunksBetween)
{
    WavBuilder::Bytes cue;
    WavBuilder::put32(cue, 1);
    cue.resize(4 + 24, 0);
    open(WavBuilder()
             .chunk("LIST", WavBuilder::Bytes(10, 'x'))
             .data(WavBuilder::pcm16(stereoFrames))
             .chunk("cue ", cue)
             .fmt(2, 44100, 16));
    ASSERT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 3u);
    EXPECT_EQ(readAll16(), stereoFrames);
}

TEST_F(HandBuiltWave, ZeroBlockAlignIsWorkedOutFromTheFormat)
{
    open(WavBuilder().fmt(2, 44100, 16, 1, 16, 0).data(WavBuilder::pcm16(stereoFrames)));
    ASSERT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 3u);
}

TEST_F(HandBuiltWave, EightAndTwentyFourBitEdgeValues)
{
    open(WavBuilder().fmt(1, 44100, 8).data({ 128, 255, 0 }));
    ASSERT_TRUE(opened);
    EXPECT_EQ(readAll16(), (std::vector<int16_t> { 0, 127 * 256, -128 * 256 }));
    float f[3];
    wave.seek(0);
    wave.readFloat(f, 3);
    EXPECT_EQ(f[1], 127.0f / 128.0f);

    open(WavBuilder().fmt(1, 44100, 24).data({ 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00 }));
    ASSERT_TRUE(opened);
    EXPECT_EQ(readAll16(), (std::vector<int16_t> { 0, 1 }));   // -1 truncates to 0; 256 is 1
    wave.seek(0);
    wave.readFloat(f, 2);
    EXPECT_EQ(f[0], -1.0f / 8388608.0f);
}

struct RefusedCase
{
    const char* what;
    WavBuilder builder;
    TSoundRefusal why;
    const char* said;   // part of the text the user reads
};

TEST_F(HandBuiltWave, UnsupportedFormatsAreRefusedWithTheReason)
{
    const RefusedCase cases[] = {
        { "extensible tag", WavBuilder().fmt(2, 44100, 16, 0xFFFE).data(WavBuilder::pcm16(stereoFrames)),
          TSoundRefusal::extensible, "WAVE_FORMAT_EXTENSIBLE (format tag 0xFFFE)" },
        { "float tag", WavBuilder().fmt(2, 44100, 32, 3).data(WavBuilder::Bytes(24, 0)), TSoundRefusal::floatingPoint,
          "floating-point samples (format tag 0x0003)" },
        { "ADPCM tag", WavBuilder().fmt(2, 44100, 4, 2).data(WavBuilder::Bytes(24, 0)), TSoundRefusal::compressed,
          "(format tag 0x0002)" },
        { "three channels", WavBuilder().fmt(3, 44100, 16).data(WavBuilder::Bytes(18, 0)),
          TSoundRefusal::tooManyChannels, "3 channels; at most 2" },
        { "no channels", WavBuilder().fmt(0, 44100, 16).data(WavBuilder::Bytes(18, 0)), TSoundRefusal::damagedHeader,
          "damaged header: 0 channels" },
        { "twelve bits", WavBuilder().fmt(1, 44100, 12, 1, 16, 2).data(WavBuilder::Bytes(18, 0)),
          TSoundRefusal::unsupportedWidth, "12-bit samples" },
        { "zero rate", WavBuilder().fmt(1, 0, 16).data(WavBuilder::Bytes(18, 0)), TSoundRefusal::damagedHeader,
          "a sample rate of 0" },
        { "block align below a frame", WavBuilder().fmt(2, 44100, 16, 1, 16, 3).data(WavBuilder::Bytes(18, 0)),
          TSoundRefusal::damagedHeader, "a block align of 3 bytes" },
        { "short format chunk", WavBuilder().chunk("fmt ", WavBuilder::Bytes(8, 1)).data(WavBuilder::Bytes(18, 0)),
          TSoundRefusal::damagedHeader, "the \"fmt \" chunk holds 8 bytes" },
    };
    for (const auto& c : cases)
    {
        open(c.builder);
        EXPECT_FALSE(opened) << c.what;
        EXPECT_FALSE(wave.isOpen()) << c.what;
        EXPECT_EQ(wave.refusal(), c.why) << c.what;
        EXPECT_NE(wave.refusalText().find(c.said), std::string::npos) << c.what << ": " << wave.refusalText();
        int16_t out[4] = { 7, 7, 7, 7 };
        EXPECT_EQ(wave.read16(out, 2), 0) << c.what;
        EXPECT_EQ(out[0], 7) << c.what;
    }

    // A good file clears the reason of the last refusal.
    open(WavBuilder().fmt(2, 44100, 16).data(WavBuilder::pcm16(stereoFrames)));
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.refusal(), TSoundRefusal::none);
    EXPECT_TRUE(wave.refusalText().empty());
}

TEST_F(HandBuiltWave, FilesThatOpenWithoutFramesSayWhy)
{
    open(WavBuilder().fmt(2, 44100, 16));
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.refusal(), TSoundRefusal::noFrames);
    EXPECT_NE(wave.refusalText().find("no sample data"), std::string::npos);

    open(WavBuilder().data(WavBuilder::pcm16(stereoFrames)));
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.refusal(), TSoundRefusal::damagedHeader);
    EXPECT_NE(wave.refusalText().find("no \"fmt \" chunk"), std::string::npos);
}

TEST_F(HandBuiltWave, DamagedFilesNeverReadPastTheirData)
{
    // The data chunk claims 1000 frames; 3 are there.
    open(WavBuilder().fmt(2, 44100, 16).data(WavBuilder::pcm16(stereoFrames), 4000));
    ASSERT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 3u);
    std::vector<int16_t> out(2000, 9);
    wave.seek(0);
    EXPECT_EQ(wave.read16(out.data(), 1000), 3);
    EXPECT_EQ(out[6], 9);

    // A chunk with a negative size ends the walk instead of going backwards.
    open(WavBuilder()
             .fmt(2, 44100, 16)
             .chunk("JUNK", WavBuilder::Bytes(4, 0), -12)
             .data(WavBuilder::pcm16(stereoFrames)));
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 0u);

    // A chunk that claims more than the file holds ends the walk too.
    open(WavBuilder()
             .fmt(2, 44100, 16)
             .chunk("JUNK", WavBuilder::Bytes(4, 0), 0x7FFFFFF0)
             .data(WavBuilder::pcm16(stereoFrames)));
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 0u);

    // No data chunk; a RIFF size of 4 or less.
    open(WavBuilder().fmt(2, 44100, 16));
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 0u);
    open(WavBuilder().fmt(2, 44100, 16).data(WavBuilder::pcm16(stereoFrames)), 4);
    EXPECT_TRUE(opened);
    EXPECT_EQ(wave.lengthFrames(), 0u);
    EXPECT_EQ(wave.readFloat(reinterpret_cast<float*>(out.data()), 10), 0);
}

TEST_F(HandBuiltWave, NotAWaveFile)
{
    const auto file = folder.file("garbage.wav");
    std::mt19937 rng(3);
    juce::MemoryBlock garbage(5000);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char>(rng());
    file.replaceWithData(garbage.getData(), garbage.getSize());
    EXPECT_FALSE(wave.open(file.getFullPathName().toStdString(), nullptr, 0));

    EXPECT_EQ(wave.refusal(), TSoundRefusal::notRiffWave);
    EXPECT_EQ(wave.refusalText(), "not a RIFF/WAVE file");

    file.replaceWithText("RIFF");
    EXPECT_FALSE(wave.open(file.getFullPathName().toStdString(), nullptr, 0));
    EXPECT_EQ(wave.refusal(), TSoundRefusal::damagedHeader);
    EXPECT_FALSE(wave.open(folder.path("missing.wav"), nullptr, 0));
    EXPECT_EQ(wave.refusal(), TSoundRefusal::notFound);
    EXPECT_EQ(wave.refusalText(), "not found");

    // Other containers are named when their first bytes say what they are.
    const std::pair<const char*, const char*> containers[] = {
        { "FORM\0\0\0\x20"
          "AIFFCOMM",
          "not a RIFF/WAVE file (an AIFF file)" },
        { "fLaC\0\0\0\x22"
          "abcdefgh",
          "not a RIFF/WAVE file (a FLAC file)" },
        { "OggS\0\x02\0\0"
          "abcdefgh",
          "not a RIFF/WAVE file (an Ogg file)" },
        { "ID3\x04\0\0\0\0"
          "abcdefgh",
          "not a RIFF/WAVE file (an MP3 file)" },
        { "RIFF\x04\0\0\0"
          "AVI LIST",
          "not a RIFF/WAVE file (a RIFF file of type \"AVI \")" },
    };
    for (const auto& [bytes, said] : containers)
    {
        file.replaceWithData(bytes, 16);
        EXPECT_FALSE(wave.open(file.getFullPathName().toStdString(), nullptr, 0));
        EXPECT_EQ(wave.refusal(), TSoundRefusal::notRiffWave) << said;
        EXPECT_EQ(wave.refusalText(), said);
    }
}

TEST_F(HandBuiltWave, ReopenReadsTheHeaderAgainAndFileNameTakesTheLastPart)
{
    open(WavBuilder().fmt(2, 44100, 16).data(WavBuilder::pcm16(stereoFrames)));
    ASSERT_TRUE(opened);
    wave.close();
    EXPECT_FALSE(wave.isOpen());
    int16_t out[2] = {};
    EXPECT_EQ(wave.read16(out, 1), 0);
    wave.reopen();
    EXPECT_TRUE(wave.isOpen());
    EXPECT_EQ(readAll16(), stereoFrames);
    EXPECT_EQ(wave.fileName(), "x.wav");
    EXPECT_EQ(wave.name, "x.wav");
}

TEST_F(HandBuiltWave, EmbeddedBlocksRoundTrip)
{
    open(WavBuilder().fmt(2, 32000, 16).data(WavBuilder::pcm16(stereoFrames)));
    ASSERT_TRUE(opened);

    // Some bytes before the block, as inside an instrument file.
    const auto container = folder.file("container.bin");
    {
        juce::FileOutputStream out(container);
        out.writeString("prefix");
        for (const int width : { 2, 4 })
            ASSERT_TRUE(wave.writeEmbedded(out, width));
    }
    TBinaryFile file;
    ASSERT_TRUE(file.open(container));

    TEmbeddedSoundFile as16;
    ASSERT_TRUE(as16.open({}, &file, 7));
    EXPECT_EQ(as16.sampleRate(), 32000);
    EXPECT_EQ(as16.channels(), 2);
    EXPECT_EQ(as16.lengthFrames(), 3u);
    std::vector<int16_t> samples(6);
    as16.seek(0);
    EXPECT_EQ(as16.read16(samples.data(), 3), 3);
    EXPECT_EQ(samples, stereoFrames);
    float f[2];
    EXPECT_EQ(as16.readFloat(f, 1), 0);   // a 16-bit block has no float form

    TEmbeddedSoundFile asFloat;
    ASSERT_TRUE(asFloat.open({}, &file, 7 + TSoundFile::embeddedHeaderSize + 12));
    asFloat.seek(2);
    EXPECT_EQ(asFloat.readFloat(f, 5), 1);
    EXPECT_EQ(f[0], 32767.0f / 32768.0f);
    EXPECT_EQ(f[1], -1.0f);

    // Blocks that do not fit the file, or claim another width, are refused.
    TEmbeddedSoundFile bad;
    EXPECT_FALSE(bad.open({}, &file, file.size() - 10));
    EXPECT_FALSE(bad.open({}, &file, 0));
    EXPECT_FALSE(bad.open({}, nullptr, 7));
}
}   // namespace
