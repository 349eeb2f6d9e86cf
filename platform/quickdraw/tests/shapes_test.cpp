// Pens, lines, frames, round rectangles, arcs, polygons, region algebra, patterns, the origin
// and recorded pictures, read back as exact pixels ('#' fore, '.' back).
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives each test a fresh white 8 x 8 world as the current port, so the drawing calls need no port
// argument and the whole result can be compared as text.
class Shapes : public ::testing::Test {
protected:
    void SetUp() override {
        GetGWorld(&fSavedPort, &fSavedDevice);
        Rect r{0, 0, 8, 8};
        ASSERT_EQ(NewGWorld(&fWorld, 32, &r, nullptr, nullptr, 0), noErr);
        SetGWorld(fWorld, nullptr);
        // A new port's back colour is white, so this sets every pixel to '.'.
        EraseRect(&r);
    }
    void TearDown() override {
        // The saved port comes back first, so that the current port is not a world about to be
        // disposed of.
        SetGWorld(fSavedPort, fSavedDevice);
        DisposeGWorld(fWorld);
    }
    // Rows of the world, '#' where the pixel is black, '.' where white, '?' otherwise.
    std::string Picture(GWorldPtr world = nullptr, int w = 8, int h = 8) const {
        // Null stands for the fixture's own world. The loop steps 4 bytes a pixel and skips byte
        // 0, the alpha, so it suits 32-bit worlds only, and w and h must stay within the world's
        // size.
        const PixMap& pm = (world ? world : fWorld)->pixMap;
        std::string out;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + y * pm.rowBytes + x * 4;
                out += (p[1] == 0 && p[2] == 0 && p[3] == 0) ? '#' : (p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) ? '.' : '?';
            }
            out += '\n';
        }
        return out;
    }
    GWorldPtr fWorld = nullptr;
    CGrafPtr fSavedPort = nullptr;
    GDHandle fSavedDevice = nullptr;
};

// Ends each row with a newline, as Picture does, so the two strings compare directly.
std::string Rows(std::initializer_list<const char*> rows) {
    std::string s;
    for (const char* r : rows)
        s += std::string(r) + "\n";
    return s;
}

} // namespace

TEST_F(Shapes, ExactPixelsOfThePrimitives) {
    // The draw functions are plain pointers, so the lambdas cannot capture anything. All cases
    // share one port: a case that changes the pen size has to call PenNormal, and one that draws
    // lines starts with MoveTo, because the pen stays where the last case left it.
    struct Case {
        const char* name;
        void (*draw)();
        std::string expect;
    } cases[] = {
        {"frame with a 2x2 pen", [] { Rect r{1, 1, 7, 7}; PenSize(2, 2); FrameRect(&r); PenNormal(); },
         Rows({"........", ".######.", ".######.", ".##..##.", ".##..##.", ".######.", ".######.", "........"})},
        {"line with a 1x1 pen, both ends drawn", [] { MoveTo(0, 0); LineTo(3, 3); },
         Rows({"#.......", ".#......", "..#.....", "...#....", "........", "........", "........", "........"})},
        {"line with a 2x1 pen hangs right of each point", [] { PenSize(2, 1); MoveTo(1, 6); Line(3, 0); PenNormal(); },
         Rows({"........", "........", "........", "........", "........", "........", ".#####..", "........"})},
        {"polygon filled where pixel centres lie inside", [] {
             PolyHandle p = OpenPoly();
             // The slanted edge is x + y = 4. In row 0 the centres 0.5, 1.5 and 2.5 lie inside,
             // while 3.5 + 0.5 = 4 falls on the edge and is left out, so the rows hold 3, 2, 1 and
             // 0 pixels.
             MoveTo(0, 0); LineTo(4, 0); LineTo(0, 4); LineTo(0, 0);
             ClosePoly();
             PaintPoly(p);
             KillPoly(p); },
         Rows({"###.....", "##......", "#.......", "........", "........", "........", "........", "........"})},
        {"polygon framed along its points", [] {
             PolyHandle p = OpenPoly();
             // The last point differs from the first, and the expected rows show no line joining
             // them: framing follows the recorded points and does not close the shape.
             MoveTo(1, 1); LineTo(5, 1); LineTo(5, 3);
             ClosePoly();
             FramePoly(p);
             KillPoly(p); },
         Rows({"........", ".#####..", ".....#..", ".....#..", "........", "........", "........", "........"})},
        {"round rectangle with zero corners is a rectangle", [] { Rect r{2, 2, 5, 6}; PaintRoundRect(&r, 0, 0); },
         Rows({"........", "........", "..####..", "..####..", "..####..", "........", "........", "........"})},
        {"oval 8x8", [] { Rect r{0, 0, 8, 8}; PaintOval(&r); },
         Rows({"..####..", ".######.", "########", "########", "########", "########", ".######.", "..####.."})},
        {"framed oval keeps its middle", [] { Rect r{0, 0, 8, 8}; FrameOval(&r); },
         Rows({"..####..", ".#....#.", "#......#", "#......#", "#......#", "#......#", ".#....#.", "..####.."})},
        {"wedge from 12 to 3 o'clock", [] { Rect r{0, 0, 8, 8}; Pattern black; GetQDGlobalsBlack(&black); FillArc(&r, 0, 90, &black); },
         Rows({"....##..", "....###.", "....####", "....####", "........", "........", "........", "........"})},
        {"a negative extent runs anticlockwise", [] { Rect r{0, 0, 8, 8}; PaintArc(&r, 0, -90); },
         Rows({"..##....", ".###....", "####....", "####....", "........", "........", "........", "........"})},
        {"pattern anchored at local (0, 0)", [] {
             Rect r{0, 0, 2, 4};
             // 0xAA is 10101010, setting the even columns of row 0; 0x55 is 01010101, setting the
             // odd columns of row 1.
             Pattern grey{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
             FillRect(&r, &grey); },
         Rows({"#.#.....", ".#.#....", "........", "........", "........", "........", "........", "........"})},
    };
    for (const Case& c : cases) {
        Rect all{0, 0, 8, 8};
        // Wipes the previous case's pixels, which would otherwise show up in this one's rows.
        EraseRect(&all);
        c.draw();
        EXPECT_EQ(Picture(), c.expect) << c.name;
    }
}

TEST_F(Shapes, PenStateIsSavedAndRestored) {
    PenState saved;
    // Taken before anything changes, so it holds the new port's pen: at (0, 0), 1 x 1, black.
    GetPenState(&saved);
    PenSize(4, 4);
    Pattern white;
    GetQDGlobalsWhite(&white);
    PenPat(&white);
    MoveTo(3, 3);
    Rect r{0, 0, 8, 8};
    // Fills the square with black first, so that any pixel the white frame misses shows as '#'.
    PaintRect(&r);
    FrameRect(&r);  // a white pen frames in the back colour, and 4 pixels fill the square
    EXPECT_EQ(Picture(), Rows({"........", "........", "........", "........", "........", "........", "........", "........"}));
    SetPenState(&saved);
    Point pen;
    GetPen(&pen);
    EXPECT_EQ(pen.h, 0);
    PenState now;
    GetPenState(&now);
    EXPECT_EQ(now.pnSize.h, 1);
    EXPECT_EQ(now.pnPat.pat[0], 0xFF);
}

TEST_F(Shapes, TheOriginMovesDrawingAndThePortRectangle) {
    // Renames the port's top-left pixel to (10, 20) without moving any pixels, so the port
    // rectangle becomes 10 to 18 across and 20 to 28 down.
    SetOrigin(10, 20);
    Rect bounds;
    GetPortBounds(fWorld, &bounds);
    EXPECT_EQ(bounds.left, 10);
    EXPECT_EQ(bounds.top, 20);
    EXPECT_EQ(bounds.right, 18);
    // Local columns 10 to 11 and rows 20 to 21, which are the pixels 0 to 1 both ways once the
    // origin is taken off.
    Rect r{20, 10, 22, 12};
    PaintRect(&r);
    MoveTo(17, 27);
    // A line to the pen's own position still draws one pen's worth, here pixel (17 - 10, 27 - 20)
    // = (7, 7).
    LineTo(17, 27);
    SetOrigin(0, 0);
    EXPECT_EQ(Picture(), Rows({"##......", "##......", "........", "........", "........", "........", "........", ".......#"}));
}

TEST_F(Shapes, RegionAlgebra) {
    RgnHandle a = NewRgn(), b = NewRgn(), out = NewRgn();
    SetRectRgn(a, 0, 0, 6, 6);
    SetRectRgn(b, 1, 1, 5, 5);
    // Leaves a ring one pixel thick: the outer square runs from 0 to 6 and the hole from 1 to 5.
    DiffRgn(a, b, out);
    EXPECT_TRUE(PtInRgn(Point{0, 0}, out));
    EXPECT_FALSE(PtInRgn(Point{2, 2}, out));
    // Each is a single pixel: (2, 2) in the hole, and column 3 of row 0 on the ring.
    Rect inside{2, 2, 3, 3}, edge{0, 3, 1, 4};
    EXPECT_FALSE(RectInRgn(&inside, out));
    EXPECT_TRUE(RectInRgn(&edge, out));
    Rect box;
    GetRegionBounds(out, &box);
    // The hole does not shrink the bounding box, which is still that of the outer square.
    EXPECT_EQ(box.right, 6);
    // a xor b is a minus b when b lies inside a; xor with itself is empty.
    RgnHandle x = NewRgn();
    XorRgn(a, b, x);
    EXPECT_TRUE(EqualRgn(x, out));
    XorRgn(a, a, x);
    EXPECT_TRUE(EmptyRgn(x));
    // Painting the difference gives the frame FrameRgn draws on the whole square.
    PaintRgn(out);
    std::string painted = Picture();
    Rect all{0, 0, 8, 8};
    // Without this the ring already painted would make the second comparison pass even if FrameRgn
    // drew nothing.
    EraseRect(&all);
    FrameRgn(a);
    EXPECT_EQ(Picture(), painted);
    EXPECT_EQ(painted, Rows({"######..", "#....#..", "#....#..", "#....#..", "#....#..", "######..", "........", "........"}));
    for (RgnHandle r : {a, b, out, x})
        DisposeRgn(r);
}

TEST_F(Shapes, RecordedPicturesHoldTheirDrawingAndLeaveThePortAlone) {
    // The resolutions are 16.16 fixed-point numbers: 0x48 is 72, so 0x00480000 is 72 dpi.
    OpenCPicParams params{{0, 0, 4, 4}, 0x00480000, 0x00480000, -2, 0, 0};
    PicHandle pic = OpenCPicture(&params);
    ASSERT_NE(pic, nullptr);
    Rect inner{1, 1, 3, 3};
    // Recorded into the picture instead of the world, which is why the world is still all white
    // after ClosePicture.
    PaintRect(&inner);
    ClosePicture();
    EXPECT_EQ(Picture(), Rows({"........", "........", "........", "........", "........", "........", "........", "........"}));
    Rect frame;
    QDGetPictureBounds(pic, &frame);
    EXPECT_EQ(frame.right, 4);
    EXPECT_EQ(frame.bottom, 4);
    // What was not drawn stays transparent when the picture is drawn, scaled by two.
    Rect dst{0, 0, 8, 8};
    DrawPicture(pic, &dst);
    EXPECT_EQ(Picture(), Rows({"........", "........", "..####..", "..####..", "..####..", "..####..", "........", "........"}));
    KillPicture(pic);
    // A frame without any area yields null instead of an empty picture.
    OpenCPicParams empty{{0, 0, 0, 0}, 0, 0, -2, 0, 0};
    EXPECT_EQ(OpenCPicture(&empty), nullptr);
}
