/*
 * Converts between PNG data in memory and 8-bit ARGB pixels through libpng's simplified API. A
 * caller gets the dimensions from PNGSize, provides a buffer of that size and passes the same
 * dimensions to DecodePNG; EncodePNG goes the other way.
 */
#include "quickdraw/PNGPixels.h"

#include <png.h>

#include "toolbox/MacErrors.h"

namespace vardo::qd {

OSErr PNGSize(const UInt8* d, size_t n, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d, n))
        return codecErr;
    *width = int(image.width);
    *height = int(image.height);
    png_image_free(&image);
    return noErr;
}

OSErr DecodePNG(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h,
                bool* hasAlpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d, n))
        return codecErr;
    // Checked before any pixel is written, since libpng fills the buffer by the image's own
    // dimensions, not the caller's.
    if (int(image.width) != w || int(image.height) != h) {
        png_image_free(&image);
        return codecErr;
    }
    *hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Replaces the file's own format with the wanted output, so the alpha flag has to be read
    // first.
    image.format = PNG_FORMAT_ARGB;
    if (!png_image_finish_read(&image, nullptr, argb, png_int_32(rowBytes), nullptr)) {
        png_image_free(&image);
        return codecErr;
    }
    return noErr;
}

OSErr EncodePNG(const UInt8* argb, long rowBytes, int w, int h, std::vector<UInt8>* out) {
    if (!argb || !out || w <= 0 || h <= 0)
        return paramErr;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_ARGB;
    png_alloc_size_t size = 0;
    // This pass only computes the size; the second writes, and sets size to the bytes used.
    if (!png_image_write_get_memory_size(image, size, 0, argb, png_int_32(rowBytes), nullptr))
        return codecErr;
    out->resize(size);
    if (!png_image_write_to_memory(&image, out->data(), &size, 0, argb, png_int_32(rowBytes), nullptr))
        return codecErr;
    out->resize(size);
    return noErr;
}

} // namespace vardo::qd
