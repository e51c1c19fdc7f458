// The instrument library: the scan, its settings key, load requests and their
// queue, and the search for missing sample files.
#include "plugin/PluginFixture.h"

namespace
{
juce::StringArray fileNames(const CTSP& p)
{
    juce::StringArray names;
    for (const auto& f : p.getInstrumentFiles())
        names.add(f.getFullPathName()
                      .replaceCharacter('\\', '/')
                      .fromFirstOccurrenceOf("/", false, false)
                      .fromLastOccurrenceOf("tspwin-test", false, false)
                      .fromFirstOccurrenceOf("/", false, false));
    return names;
}
}   // namespace

using Library = PluginFixture;

TEST_F(Library, ScanListsInstrumentsInNaturalOrderIgnoringCaseAndDropsThoseWithoutVendor)
{
    write(folder.file("Piano 10.tse"), { .name = "Piano Ten" });
    write(folder.file("piano 2.tse"), { .name = "Piano Two" });
    write(folder.file("Organ.tse"), { .name = "Organ" });
    write(folder.file("sub/deeper/Strings.tse"), { .name = "Strings" });
    write(folder.file("Nameless.tse"), { .name = "No vendor", .vendor = "" });
    folder.file("notes.txt").replaceWithText("not an instrument");
    useInstrumentFolder(folder.get().getFullPathName());

    const auto p = makeProcessor();
    EXPECT_EQ(fileNames(*p),
              juce::StringArray({ "Organ.tse", "piano 2.tse", "Piano 10.tse", "sub/deeper/Strings.tse" }));
    EXPECT_EQ(p->getNumPrograms(), 4);
    EXPECT_EQ(p->getProgramName(0), "Organ");
    EXPECT_EQ(p->getProgramName(2), "Piano Ten");
    EXPECT_EQ(p->getProgramName(4), "");

    // The first entry is loaded at once.
    EXPECT_EQ(p->getLoadedPath(), folder.file("Organ.tse").getFullPathName());
    EXPECT_EQ(p->getLoadedIndex(), 0);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getInstrument().name, "Organ");
}

TEST_F(Library, TwoFoldersOfOneSearchPathFormOneSortedList)
{
    write(folder.file("b/Zither.tse"), {});
    write(folder.file("a/Bells.tse"), {});
    write(folder.file("a/Xylo.tse"), {});
    useInstrumentFolder(folder.file("b").getFullPathName() + ";" + folder.file("a").getFullPathName());

    const auto p = makeProcessor();
    EXPECT_EQ(fileNames(*p), juce::StringArray({ "a/Bells.tse", "a/Xylo.tse", "b/Zither.tse" }));
}

TEST_F(Library, ScanStoresTheFolderUnderOurKeyAndUnderTheVendorOfTheLastFileExamined)
{
    write(folder.file("A.tse"), { .vendor = "TARNOVELUX" });
    write(folder.file("B.tse"), { .vendor = "Fenwarth" });
    {
        // The folder chosen in a fresh instance (as "Locate instrument folder" does).
        const auto p = makeProcessor();
        EXPECT_EQ(p->getNumPrograms(), 0);
        p->scanInstrumentFolder(folder.get().getFullPathName());
        EXPECT_TRUE(p->waitForLoader(10000));
        EXPECT_EQ(p->getVendorName(), "Fenwarth");
    }
    // The key every instance reads, and the one of the last file's vendor.
    EXPECT_EQ(readSetting("TARNOVELUX:QVZ7.instruments"), folder.get().getFullPathName());
    EXPECT_EQ(readSetting("Fenwarth:QVZ7.instruments"), folder.get().getFullPathName());

    // So the next instance finds the folder again.
    const auto p = makeProcessor();
    EXPECT_EQ(p->getInstrumentFolder(), folder.get().getFullPathName());
    EXPECT_EQ(p->getNumPrograms(), 2);

    // A scan that finds nothing stores nothing and keeps the loaded instrument.
    p->getSettings().setValue("TARNOVELUX:QVZ7.instruments", "marker");
    p->getSettings().setValue("Fenwarth:QVZ7.instruments", "marker");
    const auto loaded = p->getLoadedPath();
    const TempFolder empty;
    p->scanInstrumentFolder(empty.get().getFullPathName());
    EXPECT_EQ(p->getNumPrograms(), 0);
    EXPECT_EQ(p->getLoadedPath(), loaded);
    EXPECT_EQ(p->getSettings().getValue("TARNOVELUX:QVZ7.instruments"), "marker");
    EXPECT_EQ(p->getSettings().getValue("Fenwarth:QVZ7.instruments"), "marker");
}

TEST_F(Library, ADeletedInstrumentFolderFallsBackToTheDefaultFolder)
{
    const auto gone = folder.file("gone");
    write(gone.getChildFile("A.tse"), {});
    useInstrumentFolder(gone.getFullPathName());
    EXPECT_EQ(makeProcessor()->getInstrumentFolder(), gone.getFullPathName());

    gone.deleteRecursively();
    const auto p = makeProcessor();
    EXPECT_TRUE(p->getInstrumentFolder().endsWith(".instruments")) << p->getInstrumentFolder();
    EXPECT_EQ(p->getNumPrograms(), 0);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getLoadedPath(), "");
}

TEST_F(Library, ProgramRequestsLoadOnlyWhatWasNotRequestedLast)
{
    for (const char* n : { "One.tse", "Three.tse", "Two.tse" })
        write(folder.file(n), { .name = n });
    useInstrumentFolder(folder.get().getFullPathName());
    const auto p = makeProcessor();
    ASSERT_EQ(p->loadJobCount(), 1);

    p->setCurrentProgram(2);
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->getInstrument().name, "Two.tse");
    EXPECT_EQ(p->getCurrentProgram(), 2);
    EXPECT_EQ(p->loadJobCount(), 2);

    p->setCurrentProgram(2);   // the path requested last: nothing happens
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->loadJobCount(), 2);

    p->setCurrentProgram(1);
    ASSERT_TRUE(p->waitForLoader(10000));
    p->setCurrentProgram(2);   // requested again after another one: reloaded
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->getInstrument().name, "Two.tse");
    EXPECT_EQ(p->loadJobCount(), 4);

    p->setCurrentProgram(7);   // out of range: no path, nothing to do
    ASSERT_TRUE(p->waitForLoader(10000));
    EXPECT_EQ(p->loadJobCount(), 4);
}

// A load whose sample file is missing asks the message thread to search for it
// and waits. While the test holds the message thread, that load stays under way:
// later requests wait their bounded second, queue, and replace each other.
TEST_F(Library, RequestsDuringAMissingFileSearchQueueAndReplaceEachOtherWithoutDeadlock)
{
    write(folder.file("lib/A.tse"), { .name = "A" });
    write(folder.file("lib/B.tse"), { .name = "B" });
    write(folder.file("lib/C.tse"), { .name = "C" });
    writeWithMissingSample(folder.file("elsewhere/Missing.tse"), { .name = "Missing" });
    useInstrumentFolder(folder.file("lib").getFullPathName());
    const auto p = makeProcessor();

    p->loadInstrument(-1, folder.file("elsewhere/Missing.tse").getFullPathName(), {}, false);
    // Give the job time to reach the search, which needs this (message) thread.
    juce::Thread::sleep(200);
    const auto started = juce::Time::getMillisecondCounter();
    p->setCurrentProgram(1);   // waits up to a second for the running job, then queues B
    p->setCurrentProgram(2);   // drops B, waits again, queues C
    const auto waited = juce::Time::getMillisecondCounter() - started;
    EXPECT_GE(waited, 1900u);
    EXPECT_LT(waited, 5000u);
    EXPECT_TRUE(p->isLoading());

    ASSERT_TRUE(p->waitForLoader(10000));   // runs the message loop: the search answers
    EXPECT_EQ(p->getInstrument().name, "C");
    EXPECT_EQ(p->getLoadedPath(), folder.file("lib/C.tse").getFullPathName());
    EXPECT_EQ(p->loadJobCount(), 3);   // the first instrument, Missing, C; never B
    EXPECT_FALSE(p->isLoading());
}

TEST_F(Library, DestroyingTheProcessorDuringAMissingFileSearchEndsTheLoad)
{
    writeWithMissingSample(folder.file("elsewhere/Missing.tse"), { .name = "Missing" });
    auto p = makeProcessor();
    p->loadInstrument(-1, folder.file("elsewhere/Missing.tse").getFullPathName(), {}, false);
    juce::Thread::sleep(100);

    const auto started = juce::Time::getMillisecondCounter();
    p.reset();
    EXPECT_LT(juce::Time::getMillisecondCounter() - started, 2000u);
    // The search posted to the message thread finds the processor gone.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

TEST_F(Library, MissingSamplesAreSoughtBelowTheirFolderThenTheRememberedFolderThenNowhere)
{
    for (const char* sub : { "stored/deep", "remembered/x/y" })
        ASSERT_TRUE(folder.file(sub).createDirectory());
    writeSineWav(folder.file("stored/deep/Kick.WAV"), 100, 1, 44100, 10.0);
    writeSineWav(folder.file("remembered/x/y/snare.wav"), 100, 1, 44100, 10.0);
    writeSineWav(folder.file("stored/snare.wav"), 100, 1, 44100, 10.0);

    const auto storedFolder = folder.file("stored").getFullPathName();
    storeSetting("missing folder", folder.file("remembered").getFullPathName());
    const auto q = std::make_unique<CTSP>();

    // Below the folder the stored path names, at any depth, the name's case ignored.
    EXPECT_EQ(q->findMissingFile(storedFolder + "/kick.wav"), folder.file("stored/deep/Kick.WAV").getFullPathName());
    // The stored folder first, then the remembered one.
    EXPECT_EQ(q->findMissingFile(storedFolder + "/snare.wav"), folder.file("stored/snare.wav").getFullPathName());
    EXPECT_EQ(q->findMissingFile("/no/such/folder/snare.wav"),
              folder.file("remembered/x/y/snare.wav").getFullPathName());
    // A path from another system: its folder means nothing here; the name is still sought.
    EXPECT_EQ(q->findMissingFile("C:\\Samples\\snare.wav"), folder.file("remembered/x/y/snare.wav").getFullPathName());
    // Not found anywhere, and with no editor there is nobody to ask.
    EXPECT_EQ(q->findMissingFile(storedFolder + "/hat.wav"), "");
    // A name is not a pattern.
    EXPECT_EQ(q->findMissingFile(storedFolder + "/*.wav"), "");
}

TEST(LibrarySearch, NeverWalksTheFileSystemRoot)
{
    ASSERT_TRUE(juce::File("/etc/passwd").existsAsFile());
    EXPECT_EQ(CTSP::findFileInFolders("/", "passwd"), "");
    EXPECT_EQ(CTSP::findFileInFolders("", "passwd"), "");
    EXPECT_TRUE(CTSP::findFileInFolders("/nonexistent;/etc", "passwd").endsWith("/passwd"));
}
