// Instrument files: what the writer writes, the reader reads back; the reader's
// refusals; missing samples and the delegate; and damaged files, which fail
// cleanly whatever their damage.
#include "engine/TVoice.h"
#include "instrument/TInstrumentWriter.h"
#include "instrument/TSoundFile.h"
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct Delegate : TSEDelegate
{
    std::vector<std::string> asked;
    std::string answer;
    int progressCalls = 0;
    int cancelAfter = -1;
    bool loadProgress(float) override { return cancelAfter < 0 || ++progressCalls <= cancelAfter; }
    void groupsChanged() override {}
    void locateMissingFile(const char* path, char* buffer) override
    {
        asked.emplace_back(path);
        std::strncpy(buffer, answer.c_str(), TSEDelegate::missingFileBufferSize - 1);
    }
    void settingsChanged() override {}
};

class InstrumentFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.file("samples").createDirectory();
        sineA = writeSineWav(folder.file("samples/a.wav"), 300, 2, 44100, 50.0);
        sineB = writeSineWav(folder.file("samples/b.wav"), 200, 1, 48000, 20.0, 64, { 20, 150 });
    }

    // A source instrument with everything a file carries; samples held in memory.
    void build(TInstrument& src, bool float32)
    {
        src.clear();
        src.name = "Round Trip";
        src.vendor = "Tests";
        src.infoText = "info";
        src.layoutXml = "<player width=\"10\" height=\"10\"/>";
        src.backgroundImage = { 1, 2, 3, 4, 5 };
        src.storedTexts = { "one", "", "three" };
        auto& s = src.settings;
        s.streamFromDisk = s.storedStreamFromDisk = 0;
        s.sample16Bit = s.storedSample16Bit = float32 ? 0 : 1;
        s.voiceCount = s.storedVoiceCount = 8;
        s.accentColour = 0xFF336699;
        s.reverbEnabled = 1;
        s.reserved192[7] = 42;
        s.opaque88[1] = 9;
        src.rebuildVoices();

        TGroup* g1 = src.addGroup("First");
        g1->zoneSelect = 1;
        g1->reserved104[3] = 7;
        TGroup* g2 = src.addGroup("Second");
        g2->active = 1;
        g2->output = 3;
        for (TGroup* g : { g1, g2 })
            src.currentGroup = g;
        addTo(src, *g1, sineA, 0, 59);
        addTo(src, *g1, sineB, 60, 127);
        addTo(src, *g2, sineA, 0, 127);   // the same sample again: embedded once
    }

    void addTo(TInstrument& src, TGroup& g, const juce::File& wav, int lo, int hi)
    {
        auto z = std::make_unique<TZone>();
        z->configure(src.settings);
        ASSERT_TRUE(z->openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
        z->keyLow = lo;
        z->keyHigh = hi;
        z->velocityHigh = 127;
        z->rootKey = 60;
        z->gainDb = -3.0f;
        z->reserved148[52] = 5;
        z->clampPositions();
        g.addZone(std::move(z), 44100.0f);
    }

    juce::File write(const TInstrument& src, const juce::String& name, bool embed)
    {
        const auto file = folder.file(name);
        TInstrumentWriter::Options o;
        o.embedSamples = embed;
        EXPECT_TRUE(TInstrumentWriter::write(src, file, o).wasOk());
        return file;
    }

    void expectSame(const TInstrumentModel& a, const TInstrumentModel& b)
    {
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.vendor, a.vendor);
        EXPECT_EQ(b.infoText, a.infoText);
        EXPECT_EQ(b.layoutXml, a.layoutXml);
        EXPECT_EQ(b.backgroundImage, a.backgroundImage);
        EXPECT_EQ(b.storedTexts, a.storedTexts);
        EXPECT_EQ(std::memcmp(&a.settings, &b.settings, sizeof(TInstrumentSettings)), 0);
        ASSERT_EQ(b.groupCount(), a.groupCount());
        for (int g = 0; g < a.groupCount(); ++g)
        {
            const TGroup& ga = *a.groupAt(g);
            const TGroup& gb = *b.groupAt(g);
            EXPECT_EQ(gb.name, ga.name);
            EXPECT_EQ(std::memcmp(&ga.block(), &gb.block(), sizeof(TGroupBlock)), 0) << "group " << g;
            ASSERT_EQ(gb.zones.size(), ga.zones.size());
            for (size_t z = 0; z < ga.zones.size(); ++z)
            {
                const TZone& za = *ga.zones[z];
                const TZone& zb = *gb.zones[z];
                EXPECT_EQ(std::memcmp(&za.block(), &zb.block(), sizeof(TZoneBlock)), 0)
                    << "group " << g << " zone " << z;
                ASSERT_EQ(zb.soundLength(), za.soundLength());
                EXPECT_EQ(zb.soundSampleRate(), za.soundSampleRate());
                EXPECT_EQ(zb.isMono(), za.isMono());
                for (int64_t f = 0; f < static_cast<int64_t>(za.soundLength()); ++f)
                {
                    float la, ra, lb, rb;
                    za.frameAt(f, la, ra);
                    zb.frameAt(f, lb, rb);
                    ASSERT_EQ(la, lb) << "frame " << f;
                    ASSERT_EQ(ra, rb) << "frame " << f;
                }
            }
        }
    }

    TempFolder folder;
    juce::File sineA, sineB;
};

TEST_F(InstrumentFile, RoundTripsWithWavFilesAndEmbeddedSamples)
{
    for (const bool float32 : { false, true })
        for (const bool embed : { false, true })
        {
            SCOPED_TRACE(std::string(float32 ? "float" : "16-bit") + (embed ? ", embedded" : ", WAV files"));
            TInstrument src;
            build(src, float32);
            const auto file = write(src, "rt.tse", embed);

            TInstrument loaded;
            ASSERT_TRUE(loaded.loadFromFile(file.getFullPathName().toStdString())) << loaded.lastLoadError();
            expectSame(src, loaded);
            EXPECT_EQ(loaded.sampleSourceFile != nullptr, embed);
            // Only the group stored as active is switched on.
            ASSERT_EQ(loaded.activeGroups.size(), 1u);
            EXPECT_EQ(loaded.activeGroups.front()->name, "Second");
            EXPECT_EQ(loaded.currentGroup, loaded.groupAt(0));
            EXPECT_EQ(loaded.voicePool().size(), 8u);

            // It plays: the second group sounds on output pair 3.
            RenderHarness h(8, 256);
            ASSERT_TRUE(h.instrument.loadFromFile(file.getFullPathName().toStdString()));
            h.instrument.queueMidiEvent(0x90, 0, 60, 100, 0);
            h.render(256);
            float peak = 0;
            for (int i = 0; i < 256; ++i)
                peak = std::max(peak, std::fabs(h.sample(6, i)));
            int activeVoices = 0;
            for (const auto& v : h.instrument.voicePool())
                activeVoices += v->isActive();
            EXPECT_GT(peak, 0.1f) << "active voices " << activeVoices << ", groups active "
                                  << h.instrument.activeGroups.size() << ", ch0 " << h.sample(0, 100) << ", handled "
                                  << h.instrument.handledEventCount();
        }
}

// The stored model reads a file with nothing attached to play it. The playing
// instrument silences its voices before their zones go, whether a new
// instrument or a load replaces them, and the new zones play.
TEST_F(InstrumentFile, TheModelReadsAloneAndTheVoicesStopBeforeTheirZonesGo)
{
    TInstrument src;
    build(src, false);
    const auto path = write(src, "again.tse", true).getFullPathName().toStdString();

    TInstrumentModel model;
    ASSERT_TRUE(model.loadFromFile(path)) << model.lastLoadError();
    expectSame(src, model);

    const auto voicesSounding = [](const TInstrument& instrument) {
        int sounding = 0;
        for (const auto& v : instrument.voicePool())
            sounding += v->isActive();
        return sounding;
    };
    RenderHarness h(8, 256);
    const auto playNote = [&h](int note) {
        h.instrument.queueMidiEvent(0x90, 0, note, 100, 0);
        h.render(256);
        float peak = 0;
        for (int i = 0; i < 256; ++i)
            peak = std::max(peak, std::fabs(h.sample(6, i)));
        return peak;
    };

    ASSERT_TRUE(h.instrument.loadFromFile(path));
    EXPECT_GT(playNote(60), 0.1f);
    // Both groups sound: the note switches the first on (switch mode "always").
    ASSERT_EQ(voicesSounding(h.instrument), 2);

    h.instrument.newInstrument();
    EXPECT_EQ(voicesSounding(h.instrument), 0);
    h.render(256);

    ASSERT_TRUE(h.instrument.loadFromFile(path)) << h.instrument.lastLoadError();
    EXPECT_GT(playNote(62), 0.1f);
    ASSERT_EQ(voicesSounding(h.instrument), 2);
    ASSERT_TRUE(h.instrument.loadFromFile(path)) << h.instrument.lastLoadError();
    EXPECT_EQ(voicesSounding(h.instrument), 0);
    EXPECT_EQ(h.instrument.voicePool().size(), 8u);
    EXPECT_GT(playNote(64), 0.1f);
}

TEST_F(InstrumentFile, PathsLongerThan255CharactersOpen)
{
    juce::File deep = folder.get();
    while (deep.getFullPathName().length() < 300)
        deep = deep.getChildFile("a-rather-long-folder-name");
    ASSERT_TRUE(deep.createDirectory());
    const auto wav = deep.getChildFile("sample.wav");
    sineA.copyFileTo(wav);
    TInstrument src;
    src.clear();
    addTo(src, *src.addGroup("G"), wav, 0, 127);
    const auto file = deep.getChildFile("long.tse");
    TInstrumentWriter::Options o;
    ASSERT_TRUE(TInstrumentWriter::write(src, file, o).wasOk());
    ASSERT_GT(file.getFullPathName().length(), 255);
    TInstrument loaded;
    ASSERT_TRUE(loaded.loadFromFile(file.getFullPathName().toStdString())) << loaded.lastLoadError();
    EXPECT_EQ(loaded.groupAt(0)->zones.size(), 1u);
}

TEST_F(InstrumentFile, ARepeatedSamplePathSharesOneEmbeddedBlock)
{
    TInstrument src;
    build(src, false);
    const auto shared = write(src, "shared.tse", true);
    // Point the third zone at a copy of the sample: now it needs its own block.
    const auto copy = folder.file("samples/a-copy.wav");
    sineA.copyFileTo(copy);
    src.groupAt(1)->zones.clear();
    addTo(src, *src.groupAt(1), copy, 0, 127);
    const auto separate = write(src, "separate.tse", true);
    const int64_t blockSize = TSoundFile::embeddedHeaderSize + 300 * 2 * 2;
    EXPECT_EQ(separate.getSize() - shared.getSize(),
              blockSize + (copy.getFileName().length() - sineA.getFileName().length()));
}

TEST_F(InstrumentFile, ReadHeaderGivesColourAndNameOrVendor)
{
    TInstrument src;
    build(src, false);
    const auto file = write(src, "h.tse", false);
    std::string text = "unchanged";
    EXPECT_EQ(TInstrument::readHeader(file.getFullPathName().toStdString(), false, text), 0xFF336699u);
    EXPECT_EQ(text, "Round Trip");
    EXPECT_EQ(TInstrument::readHeader(file.getFullPathName().toStdString(), true, text), 0xFF336699u);
    EXPECT_EQ(text, "Tests");

    text = "unchanged";
    EXPECT_EQ(TInstrument::readHeader(sineA.getFullPathName().toStdString(), true, text), 0u);
    EXPECT_EQ(TInstrument::readHeader(folder.path("none.tse"), true, text), 0u);
    EXPECT_EQ(text, "unchanged");
}

//==============================================================================
// Refusals

juce::MemoryBlock bytesOf(const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData(b);
    return b;
}

TEST_F(InstrumentFile, WrongMagicOrOldVersionIsRefusedAndLeavesNoGroups)
{
    TInstrument src;
    build(src, false);
    const auto good = bytesOf(write(src, "good.tse", false));
    const auto bad = folder.file("bad.tse");

    for (size_t byte = 0; byte < 4; ++byte)
    {
        auto b = good;
        b[byte] = static_cast<char>(b[byte] ^ 0x20);
        bad.replaceWithData(b.getData(), b.getSize());
        TInstrument target;
        target.name = "Before";
        EXPECT_FALSE(target.loadFromFile(bad.getFullPathName().toStdString())) << byte;
        EXPECT_EQ(target.groupCount(), 0);
        EXPECT_EQ(target.name, "Before");
    }

    auto b = good;
    const int32_t version = 199;
    std::memcpy(static_cast<char*>(b.getData()) + 4, &version, 4);
    bad.replaceWithData(b.getData(), b.getSize());
    TInstrument target;
    EXPECT_FALSE(target.loadFromFile(bad.getFullPathName().toStdString()));
    EXPECT_EQ(target.groupCount(), 0);
    EXPECT_NE(target.lastLoadError().find("199"), std::string::npos);

    // A file that does not open leaves the instrument as it was.
    TInstrument untouched;
    EXPECT_FALSE(untouched.loadFromFile(folder.path("missing.tse")));
    EXPECT_EQ(untouched.groupCount(), 1);
}

TEST_F(InstrumentFile, NoGroupsLoadsEmpty)
{
    TInstrument src;
    src.clear();
    const auto file = write(src, "empty.tse", false);
    TInstrument target;
    ASSERT_TRUE(target.loadFromFile(file.getFullPathName().toStdString()));
    EXPECT_EQ(target.groupCount(), 0);
    EXPECT_TRUE(target.activeGroups.empty());
    EXPECT_EQ(target.currentGroup, nullptr);
}

// A stored sample path is UTF-8 from a file nobody checked: malformed sequences
// (overlong, cut short, surrogates) make a path that is not found, never a read
// or write past a buffer.
TEST_F(InstrumentFile, AMalformedUtf8SamplePathIsRefusedAsNotFound)
{
    TInstrument src;
    build(src, false);
    src.groupAt(1)->zones.clear();
    src.groupAt(0)->zones.clear();
    const auto wav = folder.file("samples/XXXXXXXXXX.wav");
    sineA.copyFileTo(wav);
    addTo(src, *src.groupAt(0), wav, 0, 127);
    const auto file = write(src, "malformed.tse", false);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    std::string content(static_cast<const char*>(bytes.getData()), bytes.getSize());
    const auto at = content.find("XXXXXXXXXX");
    ASSERT_NE(at, std::string::npos);
    content.replace(at, 10, "\xC0\x80\xC1\x81\xE2\x82\xED\xA0\x80\xF5");
    ASSERT_TRUE(file.replaceWithData(content.data(), content.size()));

    TInstrumentModel target;
    ASSERT_TRUE(target.loadFromFile(file.getFullPathName().toStdString())) << target.lastLoadError();
    EXPECT_EQ(target.groupAt(0)->zones.size(), 0u);
    ASSERT_EQ(target.refusedSamples().size(), 1u);
    EXPECT_EQ(target.refusedSamples()[0].reason, "not found");
}

TEST_F(InstrumentFile, MissingSamplesAskTheDelegateThreeTimes)
{
    TInstrument src;
    build(src, false);
    src.groupAt(1)->zones.clear();
    src.groupAt(0)->zones.clear();
    for (int n = 0; n < 4; ++n)
    {
        const auto wav = folder.file("samples/gone" + juce::String(n) + ".wav");
        sineA.copyFileTo(wav);
        addTo(src, *src.groupAt(0), wav, 0, 127);
    }
    const auto file = write(src, "missing.tse", false);
    for (int n = 0; n < 4; ++n)
        folder.file("samples/gone" + juce::String(n) + ".wav").deleteFile();

    TInstrument target;
    Delegate delegate;
    target.setDelegate(&delegate);
    ASSERT_TRUE(target.loadFromFile(file.getFullPathName().toStdString()));
    EXPECT_EQ(delegate.asked.size(), 3u);
    EXPECT_EQ(target.groupAt(0)->zones.size(), 0u);
    // The same file, whichever separators the path is written with.
    EXPECT_EQ(juce::File(juce::String::fromUTF8(delegate.asked[0].c_str())), folder.file("samples/gone0.wav"))
        << delegate.asked[0];

    // An answer that opens takes the zone's place.
    TInstrument found;
    Delegate finder;
    finder.answer = sineB.getFullPathName().toStdString();
    found.setDelegate(&finder);
    ASSERT_TRUE(found.loadFromFile(file.getFullPathName().toStdString()));
    EXPECT_EQ(found.groupAt(0)->zones.size(), 4u);
    EXPECT_EQ(found.groupAt(0)->zones[0]->soundLength(), 200u);
    EXPECT_EQ(found.groupAt(0)->zones[0]->keyHigh, 127);   // the stored block still applies
}

// The loader's cancel flag stops a load between zones and inside a sample's
// read: a processor going away never waits for the rest of a long file.
TEST_F(InstrumentFile, ACancelFlagStopsTheLoadAndTheSampleRead)
{
    TInstrument src;
    build(src, false);
    const auto file = write(src, "flag.tse", false);
    const std::atomic<bool> raised { true };
    TInstrument target;
    EXPECT_FALSE(target.loadFromFile(file.getFullPathName().toStdString(), &raised));
    EXPECT_EQ(target.lastLoadError(), "the load was cancelled");
    EXPECT_TRUE(target.loadFromFile(file.getFullPathName().toStdString(), nullptr)) << target.lastLoadError();

    // A zone whose whole sample is read in memory stops between slices.
    const auto wav = writeSineWav(folder.file("long.wav"), 3 * static_cast<int>(TZone::wholeReadSliceFrames), 1, 44100,
                                  100.0);
    TZone zone;
    EXPECT_FALSE(
        zone.openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f, TZone::HeadFill::onOpen, &raised));
    EXPECT_EQ(zone.heldFrameCount(), 0u);
    EXPECT_EQ(zone.soundRefusal(), "the load was cancelled");
    EXPECT_TRUE(zone.openSound(wav.getFullPathName().toStdString(), nullptr, 0, 44100.0f));
    EXPECT_EQ(zone.heldFrameCount(), 3u * TZone::wholeReadSliceFrames);
}

TEST_F(InstrumentFile, CancellingKeepsWhatWasRead)
{
    TInstrument src;
    build(src, false);
    const auto file = write(src, "cancel.tse", false);
    TInstrument target;
    Delegate delegate;
    delegate.cancelAfter = 1;
    target.setDelegate(&delegate);
    EXPECT_FALSE(target.loadFromFile(file.getFullPathName().toStdString()));
    EXPECT_EQ(target.groupCount(), 1);
    EXPECT_EQ(target.groupAt(0)->zones.size(), 1u);
    // The zone kept is in its group's map: it plays.
    EXPECT_EQ(target.groupAt(0)->cell(30, 64).size(), 1u);
}

//==============================================================================
// Damaged files

TEST_F(InstrumentFile, EveryTruncationFailsCleanly)
{
    for (const bool embed : { false, true })
    {
        TInstrument src;
        build(src, false);
        src.backgroundImage.clear();
        const auto whole = bytesOf(write(src, "whole.tse", embed));
        const auto cut = folder.file("cut.tse");
        TInstrument target;
        target.name = "Before";
        target.settings.voiceMode = 2;
        holdSamples(target, false, true, 1, 2);   // a failed load rebuilds this pool: keep it small
        for (size_t length = 0; length < whole.getSize(); ++length)
        {
            cut.deleteFile();
            cut.create();
            cut.appendData(whole.getData(), length);
            ASSERT_FALSE(target.loadFromFile(cut.getFullPathName().toStdString())) << "length " << length;
            ASSERT_EQ(target.groupCount(), 0) << "length " << length;
            ASSERT_EQ(target.name, "Before") << "length " << length;
            ASSERT_EQ(target.settings.voiceMode, 2) << "length " << length;
            ASSERT_FALSE(target.lastLoadError().empty());
        }
        cut.replaceWithData(whole.getData(), whole.getSize());
        EXPECT_TRUE(target.loadFromFile(cut.getFullPathName().toStdString())) << target.lastLoadError();
    }
}

void putInt(juce::MemoryBlock& b, size_t at, int32_t v)
{
    std::memcpy(static_cast<char*>(b.getData()) + at, &v, 4);
}

TEST_F(InstrumentFile, UntrustedSizesAndCountsFailWithAReason)
{
    TInstrument src;
    src.clear();
    src.name = "N";
    src.vendor = "V";
    src.infoText = "";
    src.layoutXml = "L";
    src.storedTexts.clear();
    const auto emptyFile = bytesOf(write(src, "e.tse", false));
    // magic, version, flag, "N\0", "V\0", settings, "\0": then the image size.
    const size_t imageSizeAt = 4 + 4 + 1 + 2 + 2 + sizeof(TInstrumentSettings) + 1;
    const size_t groupCountAt = emptyFile.getSize() - 4;

    TInstrument withGroup;
    withGroup.clear();
    withGroup.addGroup("G");
    const auto groupFile = bytesOf(write(withGroup, "g.tse", false));
    const size_t zoneCountAt = groupFile.getSize() - 4;

    TInstrument embedded;
    build(embedded, false);
    embedded.groupAt(1)->zones.clear();
    embedded.groupAt(0)->zones.resize(1);
    const auto embeddedFile = bytesOf(write(embedded, "x.tse", true));
    const std::string firstPath = "samples/a.wav";
    const auto* raw = static_cast<const char*>(embeddedFile.getData());
    const size_t pathAt = std::string(raw, embeddedFile.getSize()).find(firstPath);
    ASSERT_NE(pathAt, std::string::npos);
    const size_t blockAt = pathAt + firstPath.size() + 1;

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    const auto patched = [](juce::MemoryBlock b, size_t at, int32_t v) {
        putInt(b, at, v);
        return b;
    };
    cases.push_back({ "negative image size", patched(emptyFile, imageSizeAt, -5), "background image size" });
    cases.push_back({ "huge image size", patched(emptyFile, imageSizeAt, 0x7FFFFFF0), "background image size" });
    cases.push_back({ "huge group count", patched(emptyFile, groupCountAt, 0x7FFFFFFF), "group count" });
    cases.push_back({ "huge zone count", patched(groupFile, zoneCountAt, 100000), "zone count" });
    cases.push_back({ "huge embedded block", patched(embeddedFile, blockAt + 16, 0x40000000), "runs past the end" });
    cases.push_back({ "negative channels", patched(embeddedFile, blockAt + 8, -2), "runs past the end" });
    {
        auto b = emptyFile;
        putInt(b, 4 + 4 + 1 + 2 + 2 + 28, 100000000);   // storedVoiceCount
        cases.push_back({ "absurd voice count", b, "voice count" });
    }
    {
        // More zones than a group may hold, with the bytes for all of them.
        auto b = patched(groupFile, zoneCountAt, TGroup::maxZones + 1);
        b.setSize(b.getSize() + (static_cast<size_t>(TGroup::maxZones) + 1) * (1 + sizeof(TZoneBlock)), true);
        cases.push_back({ "more zones than a group holds", b, "a group holds at most 65536" });
    }
    {
        // A name with no zero byte within its limit of 1024.
        juce::MemoryOutputStream out;
        out.write("TSE ", 4);
        out.writeInt(200);
        out.writeByte(0);
        for (int i = 0; i < 3000; ++i)
            out.writeByte('a');
        cases.push_back({ "unterminated name", out.getMemoryBlock(), "limit" });
    }

    const auto file = folder.file("damaged.tse");
    for (const auto& c : cases)
    {
        file.replaceWithData(c.bytes.getData(), c.bytes.getSize());
        TInstrument target;
        EXPECT_FALSE(target.loadFromFile(file.getFullPathName().toStdString())) << c.what;
        EXPECT_NE(target.lastLoadError().find(c.reason), std::string::npos) << c.what << ": " << target.lastLoadError();
        EXPECT_EQ(target.groupCount(), 0) << c.what;
    }

    // Negative counts read as no entries.
    file.replaceWithData(patched(emptyFile, groupCountAt, -3).getData(), emptyFile.getSize());
    TInstrument target;
    EXPECT_TRUE(target.loadFromFile(file.getFullPathName().toStdString()));
}
}   // namespace
