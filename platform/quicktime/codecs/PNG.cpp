// PNG: the size probe and decoder (shared with QuickDraw's picture reader), the embedded
// colour profile and the graphics exporter's encoder.
#include "quicktime/codecs/Codecs.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "quickdraw/PNGPixels.h"
#include "toolbox/MacErrors.h"

namespace vardo::qt::codecs {

OSErr PNGSize(const UInt8* d, size_t n, Size2* out) {
    return qd::PNGSize(d, n, &out->width, &out->height);
}

OSErr DecodePNG(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h,
                bool* hasAlpha) {
    return qd::DecodePNG(d, n, argb, rowBytes, w, h, hasAlpha);
}

namespace {

struct PNGReader {
    const std::vector<UInt8>* data;
    size_t pos;
};
} // namespace

// Answers an empty vector both when the bytes are not a readable PNG and when they carry no
// profile; the caller cannot tell the two apart.
std::vector<UInt8> PNGProfile(const std::vector<UInt8>& d) {
    std::vector<UInt8> out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return out;
    }
    PNGReader reader{&d, 0};
    // libpng reports errors by jumping back here with a nonzero value, png_error in the read
    // callback included. That skips the block and goes straight to the cleanup below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep to, png_size_t n) {
            auto* r = static_cast<PNGReader*>(png_get_io_ptr(p));
            if (r->pos + n > r->data->size())
                png_error(p, "truncated");
            std::memcpy(to, r->data->data() + r->pos, n);
            r->pos += n;
        });
        // Reads the chunks ahead of the image data, iCCP among them, so no pixels are decoded.
        png_read_info(png, info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
            out.assign(profile, profile + length);
    }
    // The profile bytes belong to info, so they must have been copied to out before this frees
    // them.
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

OSErr EncodePNG(const StraightRGBA& s, std::vector<UInt8>* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(s.width);
    image.height = png_uint_32(s.height);
    image.format = s.hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<UInt8> rows;
    const UInt8* px = s.rgba.data();
    // Without alpha the 4-byte pixels are repacked to 3 bytes, as PNG_FORMAT_RGB expects: 10 x 2
    // pixels shrink from 80 bytes to 60.
    if (!s.hasAlpha) {
        rows.reserve(size_t(s.width) * size_t(s.height) * 3);
        for (size_t i = 0; i < s.rgba.size(); i += 4)
            rows.insert(rows.end(), {s.rgba[i], s.rgba[i + 1], s.rgba[i + 2]});
        px = rows.data();
    }
    png_alloc_size_t size = 0;
    // Measuring pass: it yields the size of the buffer the second call fills. A row stride of 0
    // means tightly packed rows.
    if (!png_image_write_get_memory_size(image, size, 0, px, 0, nullptr))
        return codecErr;
    out->resize(size);
    if (!png_image_write_to_memory(&image, out->data(), &size, 0, px, 0, nullptr))
        return codecErr;
    out->resize(size);
    return noErr;
}

} // namespace vardo::qt::codecs
