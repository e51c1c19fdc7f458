// Decoding the PNG and JPEG pictures of a layout with the system's libpng and
// libjpeg directly, with their errors handled as those libraries require. (The
// framework's own readers, built against the system libraries, return from a
// library's fatal error into freed stack or let the library carry on: a damaged
// picture from an instrument file could bring the host down.)
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace PictureDecoder
{
// The picture, or an invalid image when the file is damaged or its size is not
// `width` x `height` (the size its header declared, already checked by the caller).
juce::Image decodePng(const void* data, size_t size, int width, int height);
juce::Image decodeJpeg(const void* data, size_t size, int width, int height);
}   // namespace PictureDecoder
