// Small pictures and movies made at test time for the drawing tests.
#pragma once

#include "testing/support/TestSupport.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <png.h>
#include <turbojpeg.h>

#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"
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

inline std::vector<UInt8> EncodeJPEG(const Pixels& p, int quality = 95, int subsamp = TJSAMP_444) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, p.argb.data(), p.width, p.width * 4, p.height, TJPF_ARGB, &out,
                          &size, subsamp, quality, 0),
              0);
    std::vector<UInt8> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// PNG with alpha, through libpng's writer.
inline std::vector<UInt8> EncodePNG(const Pixels& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(p.width);
    image.height = png_uint_32(p.height);
    image.format = PNG_FORMAT_ARGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, p.argb.data(), 0, nullptr));
    std::vector<UInt8> png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, p.argb.data(), 0, nullptr));
    png.resize(size);
    return png;
}

inline Handle ImageDesc(OSType codec, int width, int height, short depth = 24) {
    Handle h = NewHandleClear(86);
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = 86;
    d->cType = codec;
    d->width = SInt16(width);
    d->height = SInt16(height);
    d->hRes = d->vRes = 0x00480000;
    d->frameCount = 1;
    d->depth = depth;
    d->clutID = -1;
    return h;
}

// A movie in memory whose tracks hold the given samples back to back.
struct TestMovie {
    Movie movie = nullptr;
    TestMovie() {
        movie = NewMovie(0);
        Handle ref = NewHandleClear(sizeof(Handle));
        EXPECT_EQ(SetMovieDefaultDataRef(movie, ref, 'hndl'), noErr);
        DisposeHandle(ref);
    }
    ~TestMovie() { DisposeMovie(movie); }

    struct Sample {
        std::vector<UInt8> bytes;
        OSType codec;
        int width, height;
        short depth = 24;
    };

    // Each sample lasts 'duration' movie units (600 per second).
    Track AddTrack(int width, int height, const std::vector<Sample>& samples, short layer = 0,
                   TimeValue duration = 60) {
        Track t = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
        Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
        EXPECT_EQ(BeginMediaEdits(m), noErr);
        for (const Sample& s : samples) {
            Handle data = NewHandle(Size(s.bytes.size()));
            std::memcpy(*data, s.bytes.data(), s.bytes.size());
            Handle desc = ImageDesc(s.codec, s.width, s.height, s.depth);
            EXPECT_EQ(AddMediaSample(m, data, 0, s.bytes.size(), duration, desc, 1, 0, nullptr),
                      noErr);
            DisposeHandle(desc);
            DisposeHandle(data);
        }
        EXPECT_EQ(EndMediaEdits(m), noErr);
        EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000), noErr);
        SetTrackLayer(t, layer);
        return t;
    }

    // One still picture as a raw 32-bit sample (keeps its alpha), or as JPEG.
    Track AddRaw(const Pixels& p, short layer = 0) {
        return AddTrack(p.width, p.height, {Sample{p.argb, kRawCodecType, p.width, p.height, 32}},
                        layer);
    }
    Track AddJPEG(const Pixels& p, short layer = 0) {
        return AddTrack(p.width, p.height, {Sample{EncodeJPEG(p), kJPEGCodecType, p.width, p.height}},
                        layer);
    }
};

struct World {
    GWorldPtr gw = nullptr;
    explicit World(int w, int h, short depth = 32) {
        Rect r{0, 0, SInt16(h), SInt16(w)};
        EXPECT_EQ(NewGWorld(&gw, depth, &r, nullptr, nullptr, 0), noErr);
    }
    ~World() { DisposeGWorld(gw); }
    RGB At(int x, int y) const {
        const PixMap& pm = **GetGWorldPixMap(gw);
        const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + y * pm.rowBytes +
                         x * (pm.pixelSize / 8) + (pm.pixelSize == 32 ? 1 : 0);
        return RGB{p[0], p[1], p[2]};
    }
    void Fill(RGB c) {
        CGrafPtr old;
        GDHandle dev;
        GetGWorld(&old, &dev);
        SetGWorld(gw, nullptr);
        RGBColor rgb{UInt16(c.r * 257), UInt16(c.g * 257), UInt16(c.b * 257)};
        RGBBackColor(&rgb);
        Rect r;
        GetPortBounds(gw, &r);
        EraseRect(&r);
        SetGWorld(old, dev);
    }
};

inline bool Close(RGB a, RGB b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::string Show(RGB c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%d,%d,%d)", c.r, c.g, c.b);
    return buf;
}

using TempDir = vardo::test::TempFolder;
using vardo::test::ReadBytes;
using vardo::test::WriteFile;

} // namespace composetest
