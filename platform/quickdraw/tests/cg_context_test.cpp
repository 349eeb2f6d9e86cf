// The Core Graphics context over a graphics world's pixels.
#include "testing/support/DrawFixtures.h"

#include <cmath>

#include "quickdraw/QDCGContext.h"

using namespace composetest;

// The source world has to outlive the image, because the provider reads its pixels in place.
TEST(ComposeCoreGraphics, QuarterTurnsMapPixelsExactly) {
    // An 8 x 4 picture of distinct pixels, wrapped without copying, drawn turned into a 4 x 8
    // port in both directions.
    World src(8, 4);
    const PixMap& spm = **GetGWorldPixMap(src.gw);
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 8; ++u) {
            UInt8* px = reinterpret_cast<UInt8*>(spm.baseAddr) + v * spm.rowBytes + u * 4;
            // Byte 0 is the alpha slot, which kCGImageAlphaNoneSkipFirst tells the image to
            // ignore; the largest colours, 7 * 30 = 210, 3 * 60 = 180 and 7 * 3 = 21, all fit a
            // byte.
            px[0] = 0xFF;
            px[1] = UInt8(u * 30);
            px[2] = UInt8(v * 60);
            px[3] = UInt8(u * v);
        }
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, spm.baseAddr, size_t(spm.rowBytes) * 4, nullptr);
    CGImageRef image = CGImageCreate(8, 4, CGDisplayBitsPerSample(CGMainDisplayID()),
                                     CGDisplayBitsPerPixel(CGMainDisplayID()), size_t(spm.rowBytes),
                                     space, kCGImageAlphaNoneSkipFirst, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    ASSERT_NE(image, nullptr);

    // User space has y running up. For the first case, source pixel (u, v) has its centre at (u +
    // 0.5, 3.5 - v); a quarter turn gives (v - 3.5, u + 0.5) and the shift by 4 gives (v + 0.5, u
    // + 0.5), so column v and, counted from the top, row 7 - u.
    struct Case {
        double tx, ty, radians;
        // destination column and row of source pixel (u, v)
        int (*col)(int u, int v);
        int (*row)(int u, int v);
    } cases[] = {
        {4, 0, M_PI / 2, [](int, int v) { return v; }, [](int u, int) { return 7 - u; }},
        {0, 8, -M_PI / 2, [](int, int v) { return 3 - v; }, [](int u, int) { return u; }},
    };
    for (const Case& c : cases) {
        World dst(4, 8);
        CGContextRef ctx = nullptr;
        ASSERT_EQ(QDBeginCGContext(dst.gw, &ctx), noErr);
        // The shift is set before the turn, so points are turned first and then moved back into
        // the port; the other order would turn the shift as well.
        CGContextTranslateCTM(ctx, c.tx, c.ty);
        CGContextRotateCTM(ctx, c.radians);
        CGContextDrawImage(ctx, CGRectMake(0, 0, 8, 4), image);
        CGContextFlush(ctx);
        ASSERT_EQ(QDEndCGContext(dst.gw, &ctx), noErr);
        EXPECT_EQ(ctx, nullptr);
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 8; ++u) {
                RGB want{UInt8(u * 30), UInt8(v * 60), UInt8(u * v)};
                EXPECT_EQ(Show(dst.At(c.col(u, v), c.row(u, v))), Show(want))
                    << "turn " << c.radians << " pixel " << u << "," << v;
            }
    }
    CGImageRelease(image);
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(space);
}
