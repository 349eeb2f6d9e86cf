// Small pictures and drawing worlds made at test time for the drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace composetest {

struct RGB {
    UInt8 r, g, b;
};

// A picture as A,R,G,B bytes, row bytes = width x 4.
struct Pixels {
    int width = 0, height = 0;
    std::vector<UInt8> argb;
    Pixels(int w, int h, RGB fill, UInt8 alpha = 0xFF) : width(w), height(h), argb(size_t(w * h * 4)) {
        for (int i = 0; i < w * h; ++i) {
            argb[size_t(i * 4)] = alpha;
            argb[size_t(i * 4 + 1)] = fill.r;
            argb[size_t(i * 4 + 2)] = fill.g;
            argb[size_t(i * 4 + 3)] = fill.b;
        }
    }
    // Right and bottom are exclusive, and nothing is clipped: the rectangle must lie inside the
    // picture. In a picture 4 wide, pixel (1,2) starts at byte (2 * 4 + 1) * 4 = 36.
    void Fill(int left, int top, int right, int bottom, RGB c, UInt8 alpha = 0xFF) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                UInt8* p = &argb[size_t((y * width + x) * 4)];
                p[0] = alpha;
                p[1] = c.r;
                p[2] = c.g;
                p[3] = c.b;
            }
    }
};

// PNG with alpha, through libpng's writer.
inline std::vector<UInt8> EncodePNG(const Pixels& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(p.width);
    image.height = png_uint_32(p.height);
    // Must match the byte order of Pixels; alpha is not premultiplied.
    image.format = PNG_FORMAT_ARGB;
    png_alloc_size_t size = 0;
    // The first pass only measures, and the second writes into a buffer of that size. A row stride
    // of 0 lets libpng derive it from the width.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, p.argb.data(), 0, nullptr));
    std::vector<UInt8> png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, p.argb.data(), 0, nullptr));
    png.resize(size);
    return png;
}

// Owns an offscreen world for the length of a test.
struct World {
    GWorldPtr gw = nullptr;
    explicit World(int w, int h, short depth = 32) {
        // Rect runs top, left, bottom, right, so the height comes before the width.
        Rect r{0, 0, SInt16(h), SInt16(w)};
        EXPECT_EQ(NewGWorld(&gw, depth, &r, nullptr, nullptr, 0), noErr);
    }
    ~World() { DisposeGWorld(gw); }
    RGB At(int x, int y) const {
        const PixMap& pm = **GetGWorldPixMap(gw);
        // At 32 bits the alpha byte comes first and is skipped: with 64 row bytes, pixel (3,2) is
        // read from 2 * 64 + 3 * 4 + 1 = 141.
        const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + y * pm.rowBytes +
                         x * (pm.pixelSize / 8) + (pm.pixelSize == 32 ? 1 : 0);
        return RGB{p[0], p[1], p[2]};
    }
    void Fill(RGB c) {
        CGrafPtr old;
        GDHandle dev;
        GetGWorld(&old, &dev);
        // EraseRect paints the current port in its background colour, so the world is made current
        // first and the caller's port and device are put back afterwards.
        SetGWorld(gw, nullptr);
        // Multiplying by 257 spreads 8 bits over 16: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
        RGBColor rgb{UInt16(c.r * 257), UInt16(c.g * 257), UInt16(c.b * 257)};
        RGBBackColor(&rgb);
        Rect r;
        GetPortBounds(gw, &r);
        EraseRect(&r);
        SetGWorld(old, dev);
    }
};

// Each channel is judged alone, bounds included: with the default, 10 matches 13 but not 14.
inline bool Close(RGB a, RGB b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::string Show(RGB c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%d,%d,%d)", c.r, c.g, c.b);
    return buf;
}

} // namespace composetest
