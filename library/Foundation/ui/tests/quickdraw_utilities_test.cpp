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
