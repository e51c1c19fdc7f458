#include "instrument/TSoundFile.h"

#include <vector>

bool TSoundFile::refuse(TSoundRefusal kind, std::string text)
{
    refusalKind = kind;
    refusalMessage = std::move(text);
    return false;
}

void TSoundFile::clearRefusal() noexcept
{
    refusalKind = TSoundRefusal::none;
    refusalMessage.clear();
}

std::string TSoundFile::fileName()
{
    const std::string full = path();
    const auto slash = full.find_last_of("\\/");
    name = slash == std::string::npos ? full : full.substr(slash + 1);
    return name;
}

bool TSoundFile::writeEmbedded(juce::OutputStream& out, int storedBytesPerSample)
{
    if (storedBytesPerSample != 2 && storedBytesPerSample != 4)
        return false;
    const bool wasOpen = isOpen();
    if (! wasOpen)
        reopen();
    if (! isOpen())
        return false;

    const auto frames = static_cast<int64_t>(lengthFrames());
    const int32_t numChannels = channels();
    bool ok = out.writeInt(storedBytesPerSample) && out.writeInt(sampleRate()) && out.writeInt(numChannels) &&
              out.writeInt(0) && out.writeInt64(frames);

    seek(0);
    const auto samples = static_cast<size_t>(frames) * static_cast<size_t>(numChannels);
    if (storedBytesPerSample == 2)
    {
        std::vector<int16_t> data(samples, 0);
        read16(data.data(), frames);
        ok = ok && out.write(data.data(), samples * sizeof(int16_t));
    }
    else
    {
        std::vector<float> data(samples, 0.0f);
        readFloat(data.data(), frames);
        ok = ok && out.write(data.data(), samples * sizeof(float));
    }

    if (! wasOpen)
        close();
    return ok;
}
