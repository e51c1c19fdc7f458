// A file opened for binary reading through the C runtime's buffered streams, with
// 64-bit positions. An instrument file that carries embedded samples is one such
// file shared by all of its sound files: they take `accessMutex` around every
// seek-and-read so that the loader and the streaming worker never interleave.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

class TBinaryFile
{
public:
    TBinaryFile() = default;
    ~TBinaryFile() { close(); }

    TBinaryFile(const TBinaryFile&) = delete;
    TBinaryFile& operator=(const TBinaryFile&) = delete;

    bool open(const juce::File& file);
    void close() noexcept;
    bool isOpen() const noexcept { return stream != nullptr; }

    // Bytes actually read; fewer at the end of the file or on an error.
    size_t read(void* destination, size_t bytes) noexcept;
    bool seek(int64_t offset) noexcept;
    int64_t tell() const noexcept;
    int64_t size() const noexcept { return fileSize; }

    std::mutex& accessMutex() noexcept { return mutex; }

private:
    std::FILE* stream = nullptr;
    int64_t fileSize = 0;
    std::mutex mutex;
};
