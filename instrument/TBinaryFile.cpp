#include "instrument/TBinaryFile.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace
{
#if JUCE_WINDOWS
// Windows opens files by UTF-16 path (a UTF-8 one would be read in the ANSI code
// page), and its off_t is 32 bits: positions go through the 64-bit calls.
bool isRegularFile(const juce::File& file)
{
    struct _stat64 info
    {
    };
    return ::_wstat64(file.getFullPathName().toWideCharPointer(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
std::FILE* openForReading(const juce::File& file)
{
    return ::_wfopen(file.getFullPathName().toWideCharPointer(), L"rb");
}
int seekTo(std::FILE* stream, int64_t offset, int origin) noexcept
{
    return ::_fseeki64(stream, offset, origin);
}
int64_t positionOf(std::FILE* stream) noexcept
{
    return ::_ftelli64(stream);
}
#else
bool isRegularFile(const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}
std::FILE* openForReading(const juce::File& file)
{
    return std::fopen(file.getFullPathName().toRawUTF8(), "rb");
}
int seekTo(std::FILE* stream, int64_t offset, int origin) noexcept
{
    return fseeko(stream, static_cast<off_t>(offset), origin);
}
int64_t positionOf(std::FILE* stream) noexcept
{
    return static_cast<int64_t>(ftello(stream));
}
#endif
}   // namespace

bool TBinaryFile::open(const juce::File& file)
{
    close();
    // Only regular files: a device or a pipe named by an instrument could block
    // the reader for ever.
    if (! isRegularFile(file))
        return false;
    stream = openForReading(file);
    if (stream == nullptr)
        return false;
    if (seekTo(stream, 0, SEEK_END) != 0 || (fileSize = positionOf(stream)) < 0 || seekTo(stream, 0, SEEK_SET) != 0)
    {
        close();
        return false;
    }
    return true;
}

void TBinaryFile::close() noexcept
{
    if (stream != nullptr)
        std::fclose(stream);
    stream = nullptr;
    fileSize = 0;
}

size_t TBinaryFile::read(void* destination, size_t bytes) noexcept
{
    if (stream == nullptr || bytes == 0)
        return 0;
    return std::fread(destination, 1, bytes, stream);
}

bool TBinaryFile::seek(int64_t offset) noexcept
{
    return stream != nullptr && offset >= 0 && seekTo(stream, offset, SEEK_SET) == 0;
}

int64_t TBinaryFile::tell() const noexcept
{
    return stream != nullptr ? positionOf(stream) : -1;
}
