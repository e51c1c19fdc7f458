// The saved state: its bytes, its round trip into a fresh instance, what it
// restores and what it leaves alone, damaged blobs, and saving while a load
// job replaces the instrument.
#include "plugin/PluginFixture.h"
#include "plugin/StateBlob.h"

namespace
{
int32_t int32At(const juce::MemoryBlock& b, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(b.getData()) + offset, 4);
    return v;
}

juce::MemoryBlock saveState(CTSP& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

juce::String pathOf(const juce::MemoryBlock& blob)
{
    return tspstate::split(blob.getData(), blob.getSize()).path;
}
}   // namespace

using State = PluginFixture;

TEST_F(State, NothingLoadedSavesAZeroByteTheDefaultSettingsAndRestoresNothing)
{
    const auto p = makeProcessor();
    const auto blob = saveState(*p);
    ASSERT_EQ(blob.getSize(), 1 + 592 + 8 + 580u * static_cast<size_t>(p->getInstrument().groupCount()));
    EXPECT_EQ(blob[0], 0);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(blob.getData()) + 1, &p->getInstrument().settings, 592), 0);
    EXPECT_EQ(int32At(blob, 593), p->getInstrument().groupCount());
    EXPECT_EQ(int32At(blob, 597), p->getInstrument().currentGroupIndex());

    const auto q = makeProcessor();
    q->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_TRUE(q->waitForLoader(10000));
    EXPECT_EQ(q->loadJobCount(), 0);
    EXPECT_EQ(q->getRequestedPath(), "");
}

TEST_F(State, ARestoreIntoAFreshInstanceLoadsTheFileOnceAndAppliesTheSavedSettingsAndGroups)
{
    // Non-ASCII in the path: UTF-8 both ways.
    const auto file = folder.file(juce::String::fromUTF8("Flügel – Ω/Grand.tse"));
    write(file, { .name = "Grand", .groups = 3, .accentColour = 0xFF112233 });
    useInstrumentFolder(file.getParentDirectory().getFullPathName());

    juce::MemoryBlock blob;
    {
        const auto p = makeProcessor();
        auto& in = p->getInstrument();
        ASSERT_EQ(in.groupCount(), 3);
        in.settings.gainDb = -12.5f;
        in.settings.reverbEnabled = 1;
        in.settings.delayEnabled = 1;
        in.settings.delayMix = 0.4f;
        in.settings.accentColour = 0xFFABCDEF;                          // not restored
        in.settings.clipOutput = in.settings.clipOutput == 0 ? 1 : 0;   // not restored
        in.settings.voiceCount = 99;                                    // not restored
        in.groupAt(1)->tuneSemitones = 7.0f;
        in.groupAt(2)->gainDb = -6.0f;
        in.clearActiveGroups();
        in.activateGroup(in.groupAt(2));
        in.activateGroup(in.groupAt(0));
        in.selectGroup(1);
        blob = saveState(*p);
    }
    EXPECT_EQ(pathOf(blob), file.getFullPathName());

    const auto q = makeProcessor();   // its first instrument is the same file
    ASSERT_EQ(q->loadJobCount(), 1);
    const int32_t fileClip = q->getInstrument().settings.clipOutput;
    q->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_TRUE(q->waitForLoader(10000));
    EXPECT_EQ(q->loadJobCount(), 1);   // the state alone was applied

    auto& in = q->getInstrument();
    EXPECT_EQ(in.settings.gainDb, -12.5f);
    EXPECT_EQ(in.settings.reverbEnabled, 1);
    EXPECT_EQ(in.settings.delayEnabled, 1);
    EXPECT_EQ(in.settings.delayMix, 0.4f);
    EXPECT_EQ(in.settings.accentColour, 0xFF112233u);
    EXPECT_EQ(in.settings.clipOutput, fileClip);
    EXPECT_NE(in.settings.voiceCount, 99);
    EXPECT_EQ(in.groupAt(1)->tuneSemitones, 7.0f);
    EXPECT_EQ(in.groupAt(2)->gainDb, -6.0f);
    // Active groups come back in group order.
    ASSERT_EQ(in.activeGroups.size(), 2u);
    EXPECT_EQ(in.activeGroups[0], in.groupAt(0));
    EXPECT_EQ(in.activeGroups[1], in.groupAt(2));
    EXPECT_EQ(in.currentGroupIndex(), 1);

    // Restoring the same state again applies it again without a reload.
    in.settings.gainDb = 0.0f;
    q->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_TRUE(q->waitForLoader(10000));
    EXPECT_EQ(in.settings.gainDb, -12.5f);
    EXPECT_EQ(q->loadJobCount(), 1);

    // The state saved now names the same file and carries the restored groups.
    const auto again = saveState(*q);
    EXPECT_EQ(pathOf(again), file.getFullPathName());
    const size_t groupsAt = file.getFullPathName().getNumBytesAsUTF8() + 1 + 600;
    EXPECT_EQ(std::memcmp(static_cast<const char*>(again.getData()) + groupsAt,
                          static_cast<const char*>(blob.getData()) + groupsAt, 3 * 580),
              0);
}

TEST_F(State, ARestoreOfAnotherFileLoadsItThenAppliesTheBlock)
{
    write(folder.file("lib/A.tse"), { .name = "A" });
    write(folder.file("other/B.tse"), { .name = "B", .groups = 2 });
    useInstrumentFolder(folder.file("lib").getFullPathName());
    const auto p = makeProcessor();
    p->loadInstrument(-1, folder.file("other/B.tse").getFullPathName(), {}, false);
    ASSERT_TRUE(p->waitForLoader(10000));
    p->getInstrument().settings.chorusEnabled = 1;
    p->getInstrument().groupAt(1)->pan = 0.5f;
    const auto blob = saveState(*p);

    const auto q = makeProcessor();
    EXPECT_EQ(q->getInstrument().name, "A");
    q->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_TRUE(q->waitForLoader(10000));
    EXPECT_EQ(q->getInstrument().name, "B");
    EXPECT_EQ(q->getInstrument().settings.chorusEnabled, 1);
    EXPECT_EQ(q->getInstrument().groupAt(1)->pan, 0.5f);
    EXPECT_EQ(q->getCurrentProgram(), 0);   // not in the list
    EXPECT_EQ(q->getLoadedPath(), folder.file("other/B.tse").getFullPathName());
}

TEST_F(State, AStateNamingAMissingFileLoadsNothingAndKeepsTheInstrument)
{
    write(folder.file("A.tse"), { .name = "A" });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    auto blob = saveState(*p);
    const juce::String missing = folder.file("Gone.tse").getFullPathName();
    juce::MemoryBlock damaged(missing.toRawUTF8(), missing.getNumBytesAsUTF8());
    damaged.append(static_cast<const char*>(blob.getData()) + pathOf(blob).getNumBytesAsUTF8(),
                   blob.getSize() - pathOf(blob).getNumBytesAsUTF8());
    // The gain field sits wherever the path's length puts it: written bytewise.
    const float gain = -30.0f;
    std::memcpy(static_cast<char*>(damaged.getData()) + missing.getNumBytesAsUTF8() + 1 + 48, &gain, sizeof gain);

    p->setStateInformation(damaged.getData(), static_cast<int>(damaged.getSize()));
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_FALSE(p->lastLoadSucceeded());
    EXPECT_EQ(p->getLoadedPath(), folder.file("A.tse").getFullPathName());
    EXPECT_NE(p->getInstrument().settings.gainDb, -30.0f);
}

// Every length of a damaged state block: whole parts apply, nothing is read
// past the end (the sanitizer build checks the reads).
TEST(StateBlock, EveryShortLengthAppliesOnlyWhatIsWhole)
{
    TInstrument source;
    source.newInstrument();
    source.addGroup("Second");
    source.settings.gainDb = -9.0f;
    source.groupAt(1)->tuneSemitones = 3.0f;
    juce::MemoryBlock blob;
    tspstate::append(blob, "x", source);
    const auto parts = tspstate::split(blob.getData(), blob.getSize());
    ASSERT_EQ(parts.stateBlock.getSize(), 600u + 2 * 580u);

    TInstrument target;
    target.newInstrument();
    target.addGroup("Second");
    for (size_t length = 0; length <= parts.stateBlock.getSize(); ++length)
    {
        SCOPED_TRACE(length);
        // Exactly the bytes of this length, in a buffer of their own.
        std::vector<uint8_t> bytes(static_cast<const uint8_t*>(parts.stateBlock.getData()),
                                   static_cast<const uint8_t*>(parts.stateBlock.getData()) + length);
        target.settings.gainDb = 0.0f;
        target.groupAt(1)->tuneSemitones = 0.0f;
        const auto applied = tspstate::applyBlock(target, bytes.data(), bytes.size());
        EXPECT_EQ(applied.settings, length >= 592);
        EXPECT_EQ(applied.groups, length == parts.stateBlock.getSize());
        EXPECT_EQ(target.settings.gainDb, length >= 592 ? -9.0f : 0.0f);
        EXPECT_EQ(target.groupAt(1)->tuneSemitones, applied.groups ? 3.0f : 0.0f);
    }
}

// A restored level is where the instrument is from its first frame, not a
// level to glide to from wherever the instrument was.
TEST(StateBlock, ARestoredLevelStartsAtItsTarget)
{
    TInstrument source;
    source.newInstrument();
    source.settings.gainDb = -30.0f;
    juce::MemoryBlock blob;
    tspstate::append(blob, "x", source);
    const auto parts = tspstate::split(blob.getData(), blob.getSize());

    TInstrument target;
    target.newInstrument();
    float left[8] {}, right[8] {};
    float* channels[2] = { left, right };
    target.render(channels, 2, 8);
    ASSERT_FLOAT_EQ(target.getLevelCurrent(), 1.0f);
    tspstate::applyBlock(target, parts.stateBlock.getData(), parts.stateBlock.getSize());
    target.render(channels, 2, 1);
    EXPECT_FLOAT_EQ(target.getLevelCurrent(), std::pow(10.0f, -30.0f / 20.0f));
}

TEST(StateBlock, DamagedCountsAndBlobsWithoutAZeroByteApplyNoGroups)
{
    TInstrument target;
    target.newInstrument();
    juce::MemoryBlock blob;
    tspstate::append(blob, "p", target);
    auto block = tspstate::split(blob.getData(), blob.getSize()).stateBlock;
    auto* bytes = static_cast<uint8_t*>(block.getData());

    for (const int32_t n : { -1, 0, 2, 0x7FFFFFFF, static_cast<int32_t>(0x80000000) })
    {
        std::memcpy(bytes + 592, &n, 4);
        EXPECT_FALSE(tspstate::applyBlock(target, block.getData(), block.getSize()).groups) << n;
    }
    std::memcpy(bytes + 592, "\1\0\0\0", 4);
    std::memcpy(bytes + 596, "\x07\0\0\0", 4);   // current group out of range: none
    EXPECT_TRUE(tspstate::applyBlock(target, block.getData(), block.getSize()).groups);
    EXPECT_EQ(target.currentGroup, nullptr);

    const char noZero[] = { 'a', 'b', 'c' };
    const auto parts = tspstate::split(noZero, sizeof(noZero));
    EXPECT_TRUE(parts.path.isEmpty());
    EXPECT_TRUE(parts.stateBlock.isEmpty());
    EXPECT_TRUE(tspstate::split(nullptr, 0).path.isEmpty());
}

TEST_F(State, DamagedBlobsThroughTheProcessorNeverCrash)
{
    write(folder.file("A.tse"), { .name = "A", .groups = 2 });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    const auto blob = saveState(*p);
    for (size_t length = 0; length <= blob.getSize(); length += 7)
    {
        std::vector<char> bytes(static_cast<const char*>(blob.getData()),
                                static_cast<const char*>(blob.getData()) + length);
        p->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    }
    p->setStateInformation(nullptr, 0);
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->loadJobCount(), 1);
    EXPECT_EQ(p->getInstrument().groupCount(), 2);
}

TEST_F(State, PathsLongerThan4095BytesAreCutAtACharacterBoundary)
{
    TInstrument instrument;
    instrument.newInstrument();
    juce::String path = "/";
    while (path.getNumBytesAsUTF8() < 5000)
        path += juce::String::fromUTF8("é");   // two bytes each, from an odd start
    juce::MemoryBlock blob;
    tspstate::append(blob, path, instrument);
    const auto parts = tspstate::split(blob.getData(), blob.getSize());
    EXPECT_EQ(parts.path.getNumBytesAsUTF8(), 4095u);
    EXPECT_TRUE(path.startsWith(parts.path));
    EXPECT_EQ(parts.stateBlock.getSize(), 600u + 580u);
}

// While a load job replaces the instrument, saving gives the state from before
// the job began; it never reads the instrument being replaced.
TEST_F(State, SavingDuringALoadGivesTheStateFromBeforeTheLoad)
{
    write(folder.file("lib/A.tse"), { .name = "A" });
    writeWithMissingSample(folder.file("elsewhere/Missing.tse"), { .name = "Missing", .groups = 4 });
    useInstrumentFolder(folder.file("lib").getFullPathName());
    const auto p = makeProcessor();
    p->getInstrument().settings.gainDb = -3.0f;
    const auto before = saveState(*p);

    p->loadInstrument(-1, folder.file("elsewhere/Missing.tse").getFullPathName(), {}, false);
    juce::Thread::sleep(200);   // the job now waits for this thread, mid-load
    ASSERT_TRUE(p->isLoading());
    EXPECT_EQ(saveState(*p), before);

    ASSERT_TRUE(p->waitForLoader(10000));
    const auto after = saveState(*p);
    EXPECT_EQ(pathOf(after), folder.file("elsewhere/Missing.tse").getFullPathName());
    EXPECT_EQ(int32At(after, pathOf(after).getNumBytesAsUTF8() + 1 + 592), 4);
}

// A host reads the program back right after it restores a state or chooses a
// program, while the instrument still loads (JUCE's VST3 controller sets its
// program parameter from what it reads and changes the program when the two
// differ: reading the old program there loaded it again over the restore). The
// second instrument's sample is missing, so its load waits for this thread.
TEST_F(State, AHostReadsBackTheProgramItRestoredOrChoseWhileItStillLoads)
{
    write(folder.file("lib/A.tse"), { .name = "A" });
    writeWithMissingSample(folder.file("lib/B.tse"), { .name = "B", .groups = 2 });
    useInstrumentFolder(folder.file("lib").getFullPathName());
    const auto p = makeProcessor();
    ASSERT_EQ(p->getCurrentProgram(), 0);

    juce::MemoryBlock namingB;
    tspstate::append(namingB, folder.file("lib/B.tse").getFullPathName(), p->getInstrument());
    p->setStateInformation(namingB.getData(), static_cast<int>(namingB.getSize()));
    juce::Thread::sleep(200);   // the job now waits for this thread, mid-load
    ASSERT_TRUE(p->isLoading());
    EXPECT_EQ(p->getCurrentProgram(), 1);
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->getCurrentProgram(), 1);

    p->setCurrentProgram(0);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    ASSERT_TRUE(p->waitForLoader(10000));
    p->setCurrentProgram(1);
    juce::Thread::sleep(200);
    ASSERT_TRUE(p->isLoading());
    EXPECT_EQ(p->getCurrentProgram(), 1);
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->getInstrument().name, "B");
}
