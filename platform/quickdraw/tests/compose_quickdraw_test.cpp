/*
 * Draws into small offscreen worlds and reads single pixels back to check fills, clips, scaled
 * copies and pictures, and checks regions both as rectangles and as raw handle bytes. Tests that
 * draw through the current port create a World, make it current with a CurrentPort and then probe
 * pixels on both sides of an edge. CopyBits is given its two pixel maps directly, so its
 * destination need not be current. QDError holds the outcome of the last call only, so it is read
 * straight after the call under test.
 */
#include "testing/support/DrawFixtures.h"

using namespace composetest;

namespace {
constexpr RGB kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// Makes a world current for one scope and puts the old port and device back at the end. Declare it
// after its World: locals are destroyed in reverse order, so the old port is current again before
// the world goes.
struct CurrentPort {
    CGrafPtr old;
    GDHandle dev;
    explicit CurrentPort(GWorldPtr gw) {
        GetGWorld(&old, &dev);
        SetGWorld(gw, nullptr);
    }
    ~CurrentPort() { SetGWorld(old, dev); }
};
} // namespace

TEST(ComposeQuickDraw, EraseUsesBackAndPaintForeColour) {
    World w(20, 10, 0);  // depth 0 is the deepest: 32 bits
    PixMapHandle pm = GetGWorldPixMap(w.gw);
    EXPECT_EQ((*pm)->pixelSize, 32);
    EXPECT_TRUE(LockPixels(pm));
    CurrentPort port(w.gw);
    Rect all{0, 0, 10, 20};
    EraseRect(&all);  // a new port erases white
    EXPECT_EQ(Show(w.At(5, 5)), Show(kWhite));
    RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    // Rect fields run top, left, bottom, right, and the last two are exclusive: this covers rows 2
    // to 3 and columns 3 to 5. So (5, 3) is the last pixel inside, while (6, 3) and (3, 4) lie
    // just outside.
    Rect part{2, 3, 4, 6};
    PaintRect(&part);
    EXPECT_EQ(Show(w.At(3, 2)), Show(kRed));
    EXPECT_EQ(Show(w.At(5, 3)), Show(kRed));
    EXPECT_EQ(Show(w.At(6, 3)), Show(kWhite));
    EXPECT_EQ(Show(w.At(3, 4)), Show(kWhite));
    // Pixels are stored A, R, G, B, so the first byte of pixel (3, 3) is its alpha.
    EXPECT_EQ(UInt8(GetPixBaseAddr(pm)[(3 * GetPixRowBytes(pm)) + 3 * 4]), 0xFF);  // opaque
    RGBColor back;
    GetBackColor(&back);
    EXPECT_EQ(back.red, 0xFFFF);
    UnlockPixels(pm);
}

TEST(ComposeQuickDraw, ClipRectLimitsDrawing) {
    World w(20, 10, 24);
    CurrentPort port(w.gw);
    Rect all{0, 0, 10, 20};
    RGBColor black{0, 0, 0};
    RGBBackColor(&black);
    // Erased before the clip is set, so that pixels outside the clip have a known colour to keep.
    EraseRect(&all);
    Rect clip{0, 0, 10, 5};
    ClipRect(&clip);
    RGBColor blue{0, 0, 0xFFFF};
    RGBForeColor(&blue);
    PaintRect(&all);
    EXPECT_EQ(Show(w.At(2, 5)), Show(kBlue));
    EXPECT_EQ(Show(w.At(7, 5)), Show(kBlack));
    RgnHandle saved = NewRgn();
    GetClip(saved);
    Rect b;
    GetRegionBounds(saved, &b);
    EXPECT_TRUE(EqualRect(&b, &clip));
    DisposeRgn(saved);
}

TEST(ComposeQuickDraw, CopyBitsScalesBetweenDepths) {
    // A 4 x 2 source: left half red, right half blue, copied to 8 x 4 and 2 x 1.
    World src(4, 2, 32);
    {
        // The inner scope puts the old port back before any copying starts.
        CurrentPort port(src.gw);
        RGBColor red{0xFFFF, 0, 0}, blue{0, 0, 0xFFFF};
        Rect l{0, 0, 2, 2}, r{0, 2, 2, 4};
        RGBForeColor(&red);
        PaintRect(&l);
        RGBForeColor(&blue);
        PaintRect(&r);
    }
    struct Case {
        // Probes are columns within the copied area. At 8 wide each source column covers two, so 3
        // and 4 sit on either side of the colour seam. At 3 wide the middle column's centre maps
        // to 1.5 * 4 / 3 = 2, exactly on the seam, so only the outer columns are probed.
        short depth, w, h;
        int probeLeft, probeRight;
    } cases[] = {{24, 8, 4, 3, 4}, {32, 8, 4, 0, 7}, {32, 2, 1, 0, 1}, {24, 3, 2, 0, 2}};
    for (const Case& c : cases) {
        // Two columns wider than the copy, which starts at column 1; the margin shows any spill.
        World dst(c.w + 2, c.h, c.depth);
        Rect sr{0, 0, 2, 4}, dr{0, 1, c.h, SInt16(c.w + 1)};
        CopyBits(GetPortBitMapForCopyBits(src.gw), GetPortBitMapForCopyBits(dst.gw), &sr, &dr,
                 srcCopy, nullptr);
        EXPECT_EQ(QDError(), noErr);
        EXPECT_EQ(Show(dst.At(c.probeLeft + 1, c.h - 1)), Show(kRed)) << c.depth << " " << c.w;
        EXPECT_EQ(Show(dst.At(c.probeRight + 1, 0)), Show(kBlue)) << c.depth << " " << c.w;
        EXPECT_EQ(Show(dst.At(0, 0)), Show(kBlack)) << "outside the destination rectangle";
    }
}

TEST(ComposeQuickDraw, CopyBitsReportsBadArguments) {
    World a(4, 4), b(4, 4);
    Rect r{0, 0, 4, 4}, empty{0, 0, 0, 0};
    CopyBits(GetPortBitMapForCopyBits(a.gw), GetPortBitMapForCopyBits(b.gw), &r, &empty, srcCopy,
             nullptr);
    EXPECT_EQ(QDError(), paramErr);
    CopyBits(GetPortBitMapForCopyBits(a.gw), nullptr, &r, &r, srcCopy, nullptr);
    EXPECT_EQ(QDError(), paramErr);
    // A valid call also has to replace the error left by the one before.
    CopyBits(GetPortBitMapForCopyBits(a.gw), GetPortBitMapForCopyBits(b.gw), &r, &r, ditherCopy,
             nullptr);
    EXPECT_EQ(QDError(), noErr);
}

TEST(ComposeQuickDraw, RegionsAreUnionsOfRectangles) {
    RgnHandle a = NewRgn(), b = NewRgn(), c = NewRgn();
    EXPECT_TRUE(EmptyRgn(a));
    SetRectRgn(a, 0, 0, 10, 10);
    SetRectRgn(b, 20, 0, 30, 5);
    UnionRgn(a, b, c);
    Rect bounds;
    GetRegionBounds(c, &bounds);
    EXPECT_EQ(bounds.right, 30);
    EXPECT_EQ(bounds.bottom, 10);
    // The strip from 5 to 25 meets the first rectangle in 5 to 10 and the second in 20 to 25, so
    // the bounding box still spans 5 to 25 although the region has a hole in it.
    SetRectRgn(b, 5, 2, 25, 3);
    SectRgn(c, b, a);
    GetRegionBounds(a, &bounds);
    EXPECT_EQ(bounds.left, 5);
    EXPECT_EQ(bounds.right, 25);
    EXPECT_EQ(vardo::qd::RegionRects(a).size(), 2u);  // two pieces, the gap between stays out
    OffsetRgn(a, 1, 1);
    GetRegionBounds(a, &bounds);
    EXPECT_EQ(bounds.left, 6);
    EXPECT_EQ(bounds.top, 3);
    CopyRgn(a, b);
    EXPECT_EQ(vardo::qd::RegionRects(b).size(), 2u);
    DisposeRgn(a);
    DisposeRgn(b);
    DisposeRgn(c);
}

TEST(ComposeQuickDraw, RegionsKeepTheClassicLayout) {
    // An L: the top 10 rows 10 wide, the next 10 rows 5 wide.
    RgnHandle a = NewRgn(), b = NewRgn(), l = NewRgn();
    SetRectRgn(a, 0, 0, 10, 10);
    SetRectRgn(b, 0, 10, 5, 20);
    UnionRgn(a, b, l);
    const SInt16 expected[] = {36, 0, 0, 20, 10, 0, 0, 10, 0x7FFF, 10, 5, 10, 0x7FFF,
                               20, 0, 5, 0x7FFF, 0x7FFF};
    // Has to stop the test on a mismatch, or the comparison below could read past the handle.
    ASSERT_EQ(GetHandleSize(reinterpret_cast<Handle>(l)), Size(sizeof expected));
    EXPECT_EQ(std::memcmp(*l, expected, sizeof expected), 0);

    auto inside = [](RgnHandle r, int h, int v) {
        for (const Rect& x : vardo::qd::RegionRects(r))
            if (h >= x.left && h < x.right && v >= x.top && v < x.bottom)
                return true;
        return false;
    };
    EXPECT_TRUE(inside(l, 8, 5));
    EXPECT_TRUE(inside(l, 3, 15));
    EXPECT_FALSE(inside(l, 8, 15));
    EXPECT_FALSE(inside(l, 3, 20));

    // Two halves that fill their bounding box make a plain rectangle.
    SetRectRgn(b, 10, 0, 20, 10);
    UnionRgn(a, b, l);
    // Only the size word and the four box words remain: 5 * 2 = 10 bytes, with no inversion lines.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(l)), 10);
    Rect bounds;
    GetRegionBounds(l, &bounds);
    EXPECT_EQ(bounds.right, 20);
    DisposeRgn(a);
    DisposeRgn(b);
    DisposeRgn(l);
}

TEST(ComposeQuickDraw, PNGPicturesDrawScaledIntoTheirRectangle) {
    Pixels p(4, 2, kRed);
    p.Fill(2, 0, 4, 2, kBlue);
    std::vector<UInt8> png = EncodePNG(p);
    PicHandle pic = VardoNewPictureFromPNG(png.data(), png.size());
    ASSERT_NE(pic, nullptr);
    Rect frame;
    QDGetPictureBounds(pic, &frame);
    EXPECT_EQ(frame.right, 4);
    EXPECT_EQ(frame.bottom, 2);
    World w(12, 8);
    w.Fill(kWhite);
    CurrentPort port(w.gw);
    // An 8 x 4 area at (2, 2), twice the picture's size: red fills columns 2 to 5, blue 6 to 9,
    // and column 10 and row 6 are the first ones outside.
    Rect dst{2, 2, 6, 10};
    DrawPicture(pic, &dst);
    EXPECT_EQ(QDError(), noErr);
    EXPECT_EQ(Show(w.At(2, 2)), Show(kRed));
    EXPECT_EQ(Show(w.At(5, 5)), Show(kRed));
    EXPECT_EQ(Show(w.At(6, 2)), Show(kBlue));
    EXPECT_EQ(Show(w.At(9, 5)), Show(kBlue));
    EXPECT_EQ(Show(w.At(10, 3)), Show(kWhite));
    EXPECT_EQ(Show(w.At(4, 6)), Show(kWhite));
    KillPicture(pic);
}
