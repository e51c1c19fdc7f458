#include "gui/BuiltInImages.h"

#include <TSPImages.h>

namespace
{
struct File
{
    const char* data;
    int size;
};

File fileOf(BuiltInImage which)
{
    switch (which)
    {
        case BuiltInImage::background:
            return { TSPImages::background_png, TSPImages::background_pngSize };
        case BuiltInImage::vu:
            return { TSPImages::vu_png, TSPImages::vu_pngSize };
        case BuiltInImage::meter:
            return { TSPImages::meter_png, TSPImages::meter_pngSize };
        case BuiltInImage::fader:
            return { TSPImages::fader_png, TSPImages::fader_pngSize };
        case BuiltInImage::button:
            return { TSPImages::button_png, TSPImages::button_pngSize };
    }
    return { nullptr, 0 };
}
}   // namespace

juce::Image builtInImage(BuiltInImage which)
{
    // The cache decodes each picture once and shares it while it is in use.
    const auto file = fileOf(which);
    return juce::ImageCache::getFromMemory(file.data, file.size);
}

juce::MemoryBlock builtInImageFile(BuiltInImage which)
{
    const auto file = fileOf(which);
    return { file.data, static_cast<size_t>(file.size) };
}
