#include "gui/PictureDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace PictureDecoder
{
namespace
{
// 8-bit straight-alpha RGBA rows into a premultiplied ARGB image.
juce::Image fromRgba(const uint8_t* pixels, int width, int height, int channels)
{
    juce::Image image(channels == 4 ? juce::Image::ARGB : juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* src = pixels +
                             static_cast<size_t>(y) * static_cast<size_t>(width) * static_cast<size_t>(channels);
        for (int x = 0; x < width; ++x, src += channels)
        {
            const uint8_t alpha = channels == 4 ? src[3] : 255;
            bitmap.setPixelColour(x, y, juce::Colour(src[0], src[1], src[2], alpha));
        }
    }
    return image;
}
}   // namespace

juce::Image decodePng(const void* data, size_t size, int width, int height)
{
    // libpng's simplified reader catches its own errors and reports failure.
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (! png_image_begin_read_from_memory(&png, data, size))
        return {};
    if (static_cast<int>(png.width) != width || static_cast<int>(png.height) != height)
    {
        png_image_free(&png);
        return {};
    }
    // The rows hold at least a filter byte and one bit per pixel, and deflate
    // packs at most 1,032 bytes into one: a file too short to hold the rows it
    // declares is refused before its pixels are allocated (a 100-byte file could
    // otherwise cost the 64 MB of the largest picture, only to end short).
    constexpr uint64_t deflateMaxRatio = 1032;
    const uint64_t leastRowBytes = static_cast<uint64_t>(height) * (1u + (static_cast<uint64_t>(width) + 7u) / 8u);
    if (static_cast<uint64_t>(size) * deflateMaxRatio < leastRowBytes)
    {
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (! png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
    {
        png_image_free(&png);
        return {};
    }
    return fromRgba(pixels.data(), width, height, 4);
}

namespace
{
struct JpegFailure
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFatal(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr)
{
}

// A progressive file may hold any number of scans, each a pass over the whole
// picture: more than any real picture has is taken as damage.
void jpegProgress(j_common_ptr info)
{
    constexpr int maxScans = 256;
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxScans)
        std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Plain C from here to the end: a longjmp out of libjpeg lands here and must
// skip no destructor. The pixels are allocated by the caller.
bool readJpeg(const void* data, size_t size, int width, int height, uint8_t* pixels)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    jpeg_progress_mgr progress;
    std::memset(&info, 0, sizeof(info));
    std::memset(&progress, 0, sizeof(progress));
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFatal;
    failure.manager.output_message = jpegQuiet;
    progress.progress_monitor = jpegProgress;
    if (setjmp(failure.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (static_cast<int>(info.output_width) != width || static_cast<int>(info.output_height) != height ||
        info.output_components != 3)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(width) * 3u;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    const bool complete = info.output_scanline == info.output_height;
    if (complete)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete;
}
}   // namespace

juce::Image decodeJpeg(const void* data, size_t size, int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
    if (! readJpeg(data, size, width, height, pixels.data()))
        return {};
    return fromRgba(pixels.data(), width, height, 3);
}
}   // namespace PictureDecoder
