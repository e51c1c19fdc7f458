#include "instrument/TBinaryFile.h"

#include <sys/stat.h>
#include <sys/types.h>

bool TBinaryFile::open(const juce::File& file)
{
    close();
    // Only regular files: a device or a pipe named by an instrument could block
    // the reader for ever.
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG(info.st_mode))
        return false;
    stream = std::fopen(file.getFullPathName().toRawUTF8(), "rb");
    if (stream == nullptr)
        return false;
    if (fseeko(stream, 0, SEEK_END) != 0 || (fileSize = ftello(stream)) < 0 || fseeko(stream, 0, SEEK_SET) != 0)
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
    return stream != nullptr && offset >= 0 && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t TBinaryFile::tell() const noexcept
{
    return stream != nullptr ? static_cast<int64_t>(ftello(stream)) : -1;
}
