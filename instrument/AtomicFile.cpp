#include "instrument/AtomicFile.h"

#include <algorithm>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

class AtomicFile::Stream : public juce::OutputStream
{
public:
    explicit Stream(AtomicFile& f) : file(f) {}
    void flush() override {}
    bool setPosition(juce::int64 newPosition) override { return file.seek(newPosition); }
    juce::int64 getPosition() override { return file.position; }
    bool write(const void* data, size_t size) override { return file.write(data, size); }

private:
    AtomicFile& file;
};

namespace
{
juce::File temporaryBeside(const juce::File& target, int attempt)
{
    // Hidden, and named after the target, so that a leftover one (the machine
    // lost power) says what it was for.
    return target.getSiblingFile("." + target.getFileName() + ".tmp" +
                                 juce::String::toHexString(juce::Random::getSystemRandom().nextInt()) +
                                 juce::String(attempt));
}
}   // namespace

AtomicFile::AtomicFile(const juce::File& target) : targetFile(target)
{
    if (target.isDirectory())
    {
        error = target.getFullPathName() + " is a folder, not a file";
        return;
    }
    if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
    {
        fail("cannot make its folder (" + made.getErrorMessage() + ")");
        return;
    }
#if JUCE_WINDOWS
    for (int attempt = 0; attempt < 10 && out == nullptr; ++attempt)
    {
        temporaryFile = temporaryBeside(target, attempt);
        if (temporaryFile.exists())
            continue;
        out = std::make_unique<juce::FileOutputStream>(temporaryFile);
        if (! out->openedOk())
        {
            fail(out->getStatus().getErrorMessage());
            out.reset();
            return;
        }
    }
    if (out == nullptr)
        fail("no temporary file could be made beside it");
#else
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt)
    {
        temporaryFile = temporaryBeside(target, attempt);
        fd = ::open(temporaryFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
        {
            fail(std::strerror(errno));
            return;
        }
    }
    if (fd < 0)
    {
        fail("no temporary file could be made beside it");
        return;
    }
    // A file that is replaced keeps who may read it.
    struct stat old;
    if (::stat(target.getFullPathName().toRawUTF8(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
#endif
}

AtomicFile::~AtomicFile()
{
    discard();
}

juce::Result AtomicFile::status() const
{
    return error.isEmpty() ? juce::Result::ok() : juce::Result::fail(error);
}

void AtomicFile::fail(const juce::String& reason)
{
    if (error.isEmpty())
        error = "cannot write " + targetFile.getFullPathName() + ": " + reason;
}

void AtomicFile::discard()
{
    if (committed)
        return;
#if JUCE_WINDOWS
    out.reset();
#else
    if (fd >= 0)
        ::close(fd);
    fd = -1;
#endif
    if (temporaryFile != juce::File())
        temporaryFile.deleteFile();
}

bool AtomicFile::write(const void* data, size_t size)
{
    if (error.isNotEmpty())
        return false;
#if JUCE_WINDOWS
    if (! out->write(data, size) || out->getStatus().failed())
    {
        fail(out->getStatus().failed() ? out->getStatus().getErrorMessage() : juce::String("a write failed"));
        return false;
    }
    position += static_cast<int64_t>(size);
    end = std::max(end, position);
#else
    // A write may land only in part (a full disk, a file size limit): the rest is
    // written again until it lands or the system says why not.
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            fail(n < 0 ? std::strerror(errno) : "the disk took no more bytes");
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        position += n;
    }
#endif
    return true;
}

bool AtomicFile::seek(int64_t newPosition)
{
    if (error.isNotEmpty())
        return false;
#if JUCE_WINDOWS
    if (! out->setPosition(newPosition))
    {
        fail("cannot move within the file");
        return false;
    }
#else
    if (::lseek(fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
    {
        fail(std::strerror(errno));
        return false;
    }
#endif
    position = newPosition;
    return true;
}

std::unique_ptr<juce::OutputStream> AtomicFile::createStream()
{
    return std::make_unique<Stream>(*this);
}

juce::Result AtomicFile::commit()
{
    if (committed)
        return juce::Result::ok();
#if JUCE_WINDOWS
    if (error.isEmpty())
    {
        out->flush();
        if (out->getStatus().failed())
            fail(out->getStatus().getErrorMessage());
        out.reset();
        // The stream cannot say when its last buffer landed only in part; the
        // size the file has can.
        if (error.isEmpty() && temporaryFile.getSize() != end)
            fail("the disk took only part of it");
        if (error.isEmpty() && ! temporaryFile.moveFileTo(targetFile))
            fail("cannot replace it");
    }
#else
    if (error.isEmpty() && ::fsync(fd) != 0)
        fail(std::strerror(errno));
    if (fd >= 0 && ::close(fd) != 0)
        fail(std::strerror(errno));
    fd = -1;
    if (error.isEmpty() &&
        ::rename(temporaryFile.getFullPathName().toRawUTF8(), targetFile.getFullPathName().toRawUTF8()) != 0)
        fail(std::strerror(errno));
#endif
    if (error.isNotEmpty())
    {
        discard();
        return juce::Result::fail(error);
    }
    committed = true;
    return juce::Result::ok();
}

juce::Result AtomicFile::replace(const juce::File& target, const void* data, size_t size)
{
    AtomicFile file(target);
    file.write(data, size);
    return file.commit();
}
