// Offscreen worlds at each depth, and what a world leaves behind when it is disposed.
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

namespace {

// Returns null when creation fails, since EXPECT_EQ records the failure and carries on; callers
// assert on the result before using it, and dispose of the world themselves.
GWorldPtr MakeWorld(short depth, short w, short h) {
    Rect r{0, 0, h, w};
    GWorldPtr gw = nullptr;
    EXPECT_EQ(NewGWorld(&gw, depth, &r, nullptr, nullptr, 0), noErr);
    return gw;
}

// The leftmost pixel is the highest bit of its byte: x = 9 reads byte 1 with mask 0x40. A set bit
// is black.
bool BitSet(GWorldPtr gw, int x, int y) {
    const PixMap& pm = **GetGWorldPixMap(gw);
    const UInt8* row = reinterpret_cast<const UInt8*>(pm.baseAddr) + y * pm.rowBytes;
    return row[x >> 3] & (0x80 >> (x & 7));
}

} // namespace

TEST(Offscreen, DepthsAndRowBytes) {
    struct Case {
        short depth, expectSize;
        OSType format;
    } cases[] = {{0, 32, k32ARGBPixelFormat}, {32, 32, k32ARGBPixelFormat},
                 {24, 24, k24RGBPixelFormat}, {1, 1, k1MonochromePixelFormat}};
    for (const Case& c : cases) {
        GWorldPtr gw = MakeWorld(c.depth, 37, 5);
        ASSERT_NE(gw, nullptr);
        PixMapHandle pm = GetGWorldPixMap(gw);
        EXPECT_EQ((*pm)->pixelSize, c.expectSize) << c.depth;
        EXPECT_EQ((*pm)->pixelFormat, c.format) << c.depth;
        // Rounds the row up to whole bytes, 37 one-bit pixels needing (37 + 7) / 8 = 5; a longer,
        // padded row is accepted too.
        EXPECT_GE((*pm)->rowBytes, (37 * c.expectSize + 7) / 8) << c.depth;
        DisposeGWorld(gw);
    }
    GWorldPtr gw = nullptr;
    Rect r{0, 0, 4, 4};
    EXPECT_EQ(NewGWorld(&gw, 8, &r, nullptr, nullptr, 0), paramErr);
    Rect empty{0, 0, 0, 4};
    EXPECT_EQ(NewGWorld(&gw, 32, &empty, nullptr, nullptr, 0), paramErr);
}

TEST(Offscreen, OneBitWorldsStartWhiteAndPaintBlack) {
    GWorldPtr gw = MakeWorld(1, 20, 3);
    ASSERT_NE(gw, nullptr);
    EXPECT_FALSE(BitSet(gw, 0, 0));
    CGrafPtr oldPort;
    GDHandle oldDevice;
    GetGWorld(&oldPort, &oldDevice);
    SetGWorld(gw, nullptr);
    RGBColor black{0, 0, 0};
    RGBForeColor(&black);
    // Row 1, columns 9 to 11: the run starts and ends inside one byte, so the neighbouring bits
    // must survive the fill.
    Rect part{1, 9, 2, 12};
    PaintRect(&part);
    SetGWorld(oldPort, oldDevice);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(BitSet(gw, x, 1), x >= 9 && x < 12) << x;
        EXPECT_FALSE(BitSet(gw, x, 0)) << x;
    }
    DisposeGWorld(gw);
}

TEST(Offscreen, ANewWorldDoesNotInheritADisposedWorldsClip) {
    CGrafPtr oldPort;
    GDHandle oldDevice;
    GetGWorld(&oldPort, &oldDevice);
    RGBColor black{0, 0, 0};
    // The second round may get its port at the address the first one freed. A clip still
    // remembered for that address would cut the fill, and pixel (15, 1) would stay white.
    for (int round = 0; round < 2; ++round) {
        GWorldPtr gw = MakeWorld(1, 16, 2);
        ASSERT_NE(gw, nullptr);
        SetGWorld(gw, nullptr);
        RGBForeColor(&black);
        Rect all{0, 0, 2, 16};
        PaintRect(&all);
        EXPECT_TRUE(BitSet(gw, 15, 1)) << "round " << round;
        Rect corner{0, 0, 1, 1};
        ClipRect(&corner);  // left behind when the world goes
        // The world must stop being the current port before it is disposed of.
        SetGWorld(oldPort, oldDevice);
        DisposeGWorld(gw);
    }
}
