// Writing a file so that nothing the user has is lost. The bytes go into a
// temporary file beside the target; every write, the flush to the disk and the
// close are checked, and only a complete file is renamed over the target. Until
// then, and whenever anything fails, what was at the target stays as it was and
// the temporary file is removed again.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class AtomicFile
{
public:
    // Opens the temporary file at once; `status()` says whether that worked.
    explicit AtomicFile(const juce::File& target);
    // Removes the temporary file unless `commit()` has put it in place.
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const juce::File& target() const { return targetFile; }

    // Ok while every write so far has landed; else why not, naming the target.
    juce::Result status() const;

    bool write(const void* data, size_t size);

    // A stream into the temporary file for writers that insist on owning and
    // deleting their stream (JUCE's audio writers): it may outlive nothing but
    // this object, and its failures are remembered here.
    std::unique_ptr<juce::OutputStream> createStream();

    // Flushes the file to the disk, closes it and renames it over the target.
    // Fails, with the reason, when any write, the flush, the close or the rename
    // failed; the target then is untouched.
    juce::Result commit();

    // Writes `size` bytes as the whole new content of `target`.
    static juce::Result replace(const juce::File& target, const void* data, size_t size);

private:
    class Stream;
    bool seek(int64_t position);
    void fail(const juce::String& reason);
    void discard();

    juce::File targetFile, temporaryFile;
    juce::String error;
    int64_t position = 0;
    bool committed = false;
#if JUCE_WINDOWS
    std::unique_ptr<juce::FileOutputStream> out;
    int64_t end = 0;
#else
    int fd = -1;
#endif
};
