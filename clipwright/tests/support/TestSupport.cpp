/*
 * Gives the tests known input and a measure of what comes back: a synthetic picture, two JPEG
 * decoders, and a PSNR that compares their RGB24 output with the pixel map. The decoders report
 * failure as an empty vector, which the size check in PSNR turns into 0 dB, so a failed decode
 * also fails a quality threshold. MakeSettings builds the container that configures an export.
 */
#include "clipwright/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <turbojpeg.h>

#include "clipwright/client/ClipwrightClient.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

namespace clipwright::test {

GWorldPtr MakePicture(short depth, short width, short height) {
    Rect r{0, 0, height, width};
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, depth, &r, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    const int bpp = depth / 8;
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by the pixel map's row bytes, which may exceed width * bpp because of
        // padding.
        UInt8* row = reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm);
        for (int x = 0; x < width; ++x) {
            UInt8* px = row + x * bpp;
            // A 32-bit pixel starts with its alpha byte; stepping past it lets the same three
            // stores serve both depths.
            if (bpp == 4)
                *px++ = 0xFF;
            px[0] = UInt8(x * 255 / width);
            px[1] = UInt8(y * 255 / height);
            px[2] = UInt8(((x / 32 + y / 32) % 2) ? 190 : 70);
        }
    }
    return world;
}

double PSNR(GWorldPtr world, const std::vector<UInt8>& rgb) {
    const PixMap& p = **GetGWorldPixMap(world);
    const int w = p.bounds.right - p.bounds.left, h = p.bounds.bottom - p.bounds.top;
    const int bpp = p.pixelSize / 8;
    // A wrong size must stop here, since the loops index rgb by the pixel map's dimensions.
    if (rgb.size() != size_t(w) * size_t(h) * 3)
        return 0;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const UInt8* src = reinterpret_cast<const UInt8*>(p.baseAddr) + y * p.rowBytes +
                               x * bpp + (bpp == 4 ? 1 : 0);
            for (int c = 0; c < 3; ++c) {
                const double d = double(src[c]) - rgb[size_t((y * w + x) * 3 + c)];
                sum += d * d;
            }
        }
    const double mse = sum / (double(w) * h * 3);
    // Identical pictures would divide by zero, so they score a fixed 99. A mean squared error of 1
    // gives about 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<UInt8> DecodeWithTurbo(const void* data, size_t size, int* width, int* height) {
    tjhandle tj = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    std::vector<UInt8> rgb;
    auto* bytes = static_cast<const unsigned char*>(data);
    if (tjDecompressHeader3(tj, bytes, (unsigned long)size, width, height, &subsamp,
                            &colorspace) == 0) {
        rgb.resize(size_t(*width) * size_t(*height) * 3);
        // The pitch of 0 means tightly packed rows, matching the width * height * 3 buffer.
        if (tjDecompress2(tj, bytes, (unsigned long)size, rgb.data(), *width, 0, *height,
                          TJPF_RGB, 0) != 0)
            rgb.clear();
    }
    tjDestroy(tj);
    return rgb;
}

std::vector<UInt8> DecodeWithFFmpeg(const std::string& path, int width, int height) {
    const std::string raw = path + ".rgb";
    const bool ok = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt",
                                "rgb24", "-frames:v", "1", raw})
                        .ok();
    std::vector<UInt8> rgb = ok ? ReadBytes(raw) : std::vector<UInt8>{};
    // Anything but one whole frame counts as failure: a 4 x 2 picture must give exactly 24 bytes.
    if (rgb.size() != size_t(width) * size_t(height) * 3)
        rgb.clear();
    return rgb;
}

QTAtomContainer MakeSettings(long width, long height, Fixed rate, UInt32 sampleRate, short bits,
                             short channels, UInt16 tableMarker) {
    QTAtomContainer c = CreateDefaultAtom();
    // Sizes and the sample rate go in as 16.16 fixed point, so 640 becomes 640 << 16.
    EXPECT_EQ(SetClipwrightAtom(c, Fixed(width << 16), Fixed(height << 16), rate,
                                sampleRate << 16, bits, channels),
              noErr);
    UInt8 marker[2];
    endian::WriteBE16(marker, tableMarker);
    EXPECT_EQ(WriteSettingsAtom(c, kMJPGAtom, kDHTAtom, marker, 2), noErr);
    return c;
}

} // namespace clipwright::test
