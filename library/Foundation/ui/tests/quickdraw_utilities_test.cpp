// The drawing guards on an offscreen port: ports restored in reverse order, the view
// coordinator's origin and clip seen in the pixels, colours put back.
#include "Foundation/ui/QuickDrawUtilities.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class QuickDrawGuards : public ::testing::Test {
protected:
    void SetUp() override {
        const Rect bounds{0, 0, 300, 300};
        ASSERT_EQ(NewGWorld(&fWorld, 32, &bounds, nullptr, nullptr, 0), noErr);
        ASSERT_EQ(NewGWorld(&fOther, 32, &bounds, nullptr, nullptr, 0), noErr);
    }
    void TearDown() override {
        DisposeGWorld(fWorld);
        DisposeGWorld(fOther);
    }
    UInt32 Pixel(GWorldPtr world, int x, int y) {
        PixMapHandle pm = GetGWorldPixMap(world);
        UInt32 p;
        std::memcpy(&p, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + x * 4, 4);
        return p;
    }
    int Painted(GWorldPtr world) {
        int n = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
                n += Pixel(world, x, y) != 0;
        return n;
    }
    GWorldPtr fWorld = nullptr, fOther = nullptr;
};

const RGBColor kRed{0xFFFF, 0, 0};

} // namespace

TEST_F(QuickDrawGuards, NestedPortsComeBackInReverseOrder) {
    CGrafPtr start = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&start, &device);
    {
        QDSetCurrentPort outer(fWorld, nullptr);
        {
            QDSetCurrentPort inner(fOther, nullptr);
            CGrafPtr now;
            GetGWorld(&now, &device);
            EXPECT_EQ(now, fOther);
        }
        CGrafPtr now;
        GetGWorld(&now, &device);
        EXPECT_EQ(now, fWorld);
    }
    CGrafPtr now;
    GetGWorld(&now, &device);
    EXPECT_EQ(now, start);
}

TEST_F(QuickDrawGuards, ViewCoordinatorMovesTheOriginAndClipsToTheView) {
    QDSetCurrentPort port(fWorld, nullptr);
    const Rect everything{-1000, -1000, 1000, 1000};
    {
        const Rect view{20, 10, 120, 210};
        QDViewCoordinator coordinator(&view, 0, 0);
        Rect bounds;
        GetPortBounds(fWorld, &bounds);
        EXPECT_EQ(bounds.left, -10);
        EXPECT_EQ(bounds.top, -20);
        QDSetColor red(&kRed, nullptr);
        PaintRect(&everything);
    }
    EXPECT_EQ(Painted(fWorld), 100 * 200);
    EXPECT_NE(Pixel(fWorld, 10, 20), 0u);
    EXPECT_NE(Pixel(fWorld, 209, 119), 0u);
    EXPECT_EQ(Pixel(fWorld, 9, 20), 0u);
    EXPECT_EQ(Pixel(fWorld, 210, 119), 0u);
    Rect bounds;
    GetPortBounds(fWorld, &bounds);
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    // The clip is the one before: the whole port.
    RGBColor fore;
    GetForeColor(&fore);
    EXPECT_EQ(fore.red, 0);
    PaintRect(&everything);
    EXPECT_EQ(Painted(fWorld), 300 * 300);
}

TEST_F(QuickDrawGuards, CoordinatorWithoutViewSetsTheOriginAndFreesTheClip) {
    QDSetCurrentPort port(fWorld, nullptr);
    const Rect small{0, 0, 10, 10};
    ClipRect(&small);
    {
        QDViewCoordinator coordinator(nullptr, 50, 40);
        Rect bounds;
        GetPortBounds(fWorld, &bounds);
        EXPECT_EQ(bounds.left, 50);
        EXPECT_EQ(bounds.top, 40);
        QDSetColor red(&kRed, nullptr);
        PaintRect(&bounds);
    }
    EXPECT_EQ(Painted(fWorld), 300 * 300);
    const Rect everything{-1000, -1000, 1000, 1000};
    RGBColor black{0, 0, 0};
    QDSetColor colour(&black, nullptr);
    colour.SetForeColor(&kRed);
    colour.RestoreColor();
    RGBColor fore;
    GetForeColor(&fore);
    EXPECT_EQ(fore.red, 0);
    const UInt32 red = Pixel(fWorld, 0, 0);
    EraseRect(&everything);
    // The 10 x 10 clip came back: only it was erased.
    int erased = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            erased += Pixel(fWorld, x, y) != red;
    EXPECT_EQ(erased, 100);
    EXPECT_NE(Pixel(fWorld, 9, 9), red);
}

TEST(QuickDrawWindowScope, BufferedWindowDrawsIntoTheWindowsPort) {
    Rect bounds{100, 100, 200, 300};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    CGrafPtr before = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&before, &device);
    {
        QDBufferedWindow scope(window);
        CGrafPtr now;
        GetGWorld(&now, &device);
        EXPECT_EQ(now, GetWindowPort(window));
        const Rect r{0, 0, 10, 10};
        scope.UpdateOnScreen(&r);
    }
    CGrafPtr after;
    GetGWorld(&after, &device);
    EXPECT_EQ(after, before);
    DisposeWindow(window);
}

namespace {

GWorldPtr TestWorld(short width, short height, short depth) {
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, height, width};
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0), noErr);
    if (depth != 32)
        return world;
    PixMapHandle pm = GetGWorldPixMap(world);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            UInt8* p = reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4;
            p[0] = 0xFF;
            p[1] = static_cast<UInt8>(40 * x + 1);
            p[2] = static_cast<UInt8>(50 * y + 2);
            p[3] = 7;
        }
    return world;
}

UInt32 RGBAt(GWorldPtr world, int x, int y) {
    PixMapHandle pm = GetGWorldPixMap(world);
    const UInt8* p = reinterpret_cast<const UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4;
    return UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

} // namespace

TEST(QuartzContext, DrawsThePixMapAndCopiesItOut) {
    GWorldPtr source = TestWorld(6, 4, 32);
    GWorldPtr destination = TestWorld(6, 4, 24);
    {
        const Rect whole{0, 0, 4, 6};
        QDQuartzContext context;
        context.CreateContext(&whole, 0);
        context.CreateContext(&whole, 0);  // the first world and context go
        EXPECT_EQ(context.GetWidth(), 6);
        EXPECT_EQ(context.GetHeight(), 4);
        context.DrawPixMapImage(GetGWorldPixMap(source), GetGWorldPixMap(destination), &whole, &whole);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(RGBAt(context.GetWorld(), x, y), RGBAt(source, x, y)) << x << "," << y;
    }
    // A part of the source is read from its own place in the pixel map.
    {
        const Rect part{1, 2, 3, 5};
        const Rect box{0, 0, 2, 3};
        QDQuartzContext context;
        context.CreateContext(&box, 0);
        GWorldPtr out = TestWorld(3, 2, 32);
        context.DrawPixMapImage(GetGWorldPixMap(source), GetGWorldPixMap(out), &part, &box);
        EXPECT_EQ(RGBAt(context.GetWorld(), 0, 0), RGBAt(source, 2, 1));
        EXPECT_EQ(RGBAt(context.GetWorld(), 2, 1), RGBAt(source, 4, 2));
        EXPECT_EQ(RGBAt(out, 2, 1), RGBAt(source, 4, 2));
        DisposeGWorld(out);
    }
    DisposeGWorld(source);
    DisposeGWorld(destination);
}

TEST(QuartzContext, DrawsNothingOutsideThePixMapOrAtAnotherDepth) {
    GWorldPtr source = TestWorld(6, 4, 32);
    GWorldPtr deep = TestWorld(6, 4, 24);
    const Rect whole{0, 0, 4, 6};
    const Rect beyond{0, 0, 40, 6};
    const Rect offside{-1, 0, 4, 6};
    QDQuartzContext context;
    context.CreateContext(&whole, 0);
    GWorldPtr out = TestWorld(6, 4, 32);
    PixMapHandle pm = GetGWorldPixMap(out);
    std::memset(GetPixBaseAddr(pm), 0x11, static_cast<size_t>(GetPixRowBytes(pm)) * 4);
    for (const Rect* r : {&beyond, &offside})
        context.DrawPixMapImage(GetGWorldPixMap(source), pm, r, &whole);
    context.DrawPixMapImage(GetGWorldPixMap(deep), pm, &whole, &whole);
    EXPECT_EQ(RGBAt(out, 0, 0), 0x111111u);
    EXPECT_EQ(RGBAt(out, 5, 3), 0x111111u);
    DisposeGWorld(out);
    DisposeGWorld(source);
    DisposeGWorld(deep);
}

TEST(QuartzContext, AnglesTurnClockwise) {
    EXPECT_DOUBLE_EQ(DegreeToRadian(90), -3.14159265358979323846 / 2);
    EXPECT_DOUBLE_EQ(DegreeToRadian(-90), 3.14159265358979323846 / 2);
}
