// The file a fuzzer hands its input to the code under test through, for readers
// that take a path. One per process and per extension, in memory (/dev/shm) where
// there is one, rewritten in place for every input: a write and a truncation,
// with no temporary file and no rename, which would cost more than many of the
// reads they feed.
#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

class ScratchFile
{
public:
    explicit ScratchFile(const char* extension)
        : file(juce::File("/dev/shm").isDirectory()
                   ? juce::File("/dev/shm").getChildFile("tspwin-fuzz-" + juce::String(getpid()) + extension)
                   : juce::File::createTempFile(extension)),
          path(file.getFullPathName().toStdString()),
          descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
        if (descriptor < 0)
            std::abort();
    }

    ~ScratchFile()
    {
        ::close(descriptor);
        file.deleteFile();
    }

    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes the file hold exactly these bytes. A short write is the machine's
    // fault, not the input's: it stops the run instead of testing a cut file.
    void write(const uint8_t* data, size_t size) const
    {
        size_t done = 0;
        while (done < size)
        {
            const auto n = ::pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
        if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0)
            std::abort();
    }

    const juce::File& asFile() const noexcept { return file; }
    const std::string& pathName() const noexcept { return path; }

private:
    juce::File file;
    std::string path;
    int descriptor;
};
