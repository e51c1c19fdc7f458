#include "instrument/SamplePath.h"

#include <algorithm>

std::string resolveSamplePath(const std::string& samplePath, const std::string& instrumentPath)
{
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    if (samplePath.empty() || (! instrumentPath.empty() && instrumentPath[0] == '.') || isSeparator(samplePath[0]) ||
        (samplePath.size() > 1 && samplePath[1] == ':'))
        return samplePath;

    std::string sample = samplePath;
    std::replace(sample.begin(), sample.end(), '\\', '/');

    // Every "../" counts, wherever it stands; what follows the last one remains.
    int climbs = 0;
    size_t last = std::string::npos;
    for (size_t at = sample.find("../"); at != std::string::npos; at = sample.find("../", at + 3))
    {
        ++climbs;
        last = at;
    }
    if (climbs > 0)
        sample = sample.substr(last + 3);

    std::string folder = instrumentPath;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (const auto slash = folder.find_last_of('/'); slash != std::string::npos)
        folder.resize(slash);
    for (int n = 0; n < climbs; ++n)
    {
        const auto slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            break;
        folder.resize(slash);
    }
    return folder + "/" + sample;
}
