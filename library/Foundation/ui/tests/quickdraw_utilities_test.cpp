// The drawing guards on an offscreen port: ports restored in reverse order, the view
// coordinator's origin and clip seen in the pixels, colours put back.
#include "library/Foundation/ui/QuickDrawUtilities.h"

#include "files/Resources.h"
#include "hitoolbox/Controls.h"
#include "quickdraw/PNGPixels.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Two offscreen worlds of the same size and depth, so that a test can nest one port in the other
// or draw the same thing two ways and compare.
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
    // Gives the four bytes of a pixel as they lie in memory, so the number depends on the byte
    // order of the machine. Compare it with zero or with another Pixel, not with a colour
    // constant. Rows are stepped by the row bytes of the map, which may exceed 300 * 4.
    UInt32 Pixel(GWorldPtr world, int x, int y) {
        PixMapHandle pm = GetGWorldPixMap(world);
        UInt32 p;
        std::memcpy(&p, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + x * 4, 4);
        return p;
    }
    // Counts pixels with any bit set, relying on a new world starting out as zeros. Black paint
    // has to count as well, since a test below paints in black and expects 300 * 300; the byte
    // beside the three colour channels makes the difference.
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
        // Guards undo their change when they leave scope, so the braces set the order in which the
        // ports come back: fOther, then fWorld, then the port current at the start.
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
        // Top 20, left 10, so the view is 200 wide and 100 high. Its top left corner becomes the
        // local point 0, 0, which puts the corner of the port at -10, -20.
        const Rect view{20, 10, 120, 210};
        QDViewCoordinator coordinator(&view, 0, 0);
        Rect bounds;
        GetPortBounds(fWorld, &bounds);
        EXPECT_EQ(bounds.left, -10);
        EXPECT_EQ(bounds.top, -20);
        // Declared after the coordinator and so destroyed before it: the colour is put back while
        // the origin and clip of the view still hold.
        QDSetColor red(&kRed, nullptr);
        PaintRect(&everything);
    }
    // The rectangle painted is far larger than the view, so the count is that of the clip: 100
    // rows of 200 pixels.
    EXPECT_EQ(Painted(fWorld), 100 * 200);
    EXPECT_NE(Pixel(fWorld, 10, 20), 0u);
    // Right and bottom edges are exclusive: the last pixel of the view is 10 + 200 - 1 = 209
    // across and 20 + 100 - 1 = 119 down. The two checks after it look one pixel beyond the left
    // and the right edge.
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
    // A narrow clip set beforehand shows two things: the coordinator lifts it inside its scope,
    // and it is back afterwards.
    ClipRect(&small);
    {
        // Without a view the two numbers are the new origin, horizontal first: left 50, top 40.
        QDViewCoordinator coordinator(nullptr, 50, 40);
        Rect bounds;
        GetPortBounds(fWorld, &bounds);
        EXPECT_EQ(bounds.left, 50);
        EXPECT_EQ(bounds.top, 40);
        QDSetColor red(&kRed, nullptr);
        // The bounds were read after the origin moved, so they cover the whole port in the new
        // coordinates.
        PaintRect(&bounds);
    }
    EXPECT_EQ(Painted(fWorld), 300 * 300);
    const Rect everything{-1000, -1000, 1000, 1000};
    RGBColor black{0, 0, 0};
    QDSetColor colour(&black, nullptr);
    colour.SetForeColor(&kRed);
    // Takes the red back while the guard is still in scope, without waiting for its destructor.
    colour.RestoreColor();
    RGBColor fore;
    GetForeColor(&fore);
    EXPECT_EQ(fore.red, 0);
    // The port still holds the red painted in the scope above, so this pixel serves as the
    // reference for counting what the erase changes.
    const UInt32 red = Pixel(fWorld, 0, 0);
    EraseRect(&everything);
    // The 10 x 10 clip came back: only it was erased.
    int erased = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            erased += Pixel(fWorld, x, y) != red;
    // 10 x 10 pixels. Had the clip stayed open, all 90000 would have changed.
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
        // The scope makes the port of the window current, and leaving the block must bring back
        // the one before. UpdateOnScreen is called to see that it runs; no pixel is compared.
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

// Makes a world the caller must dispose of. At 32 bits each pixel gets a colour telling its column
// and row: red 40 * x + 1, green 50 * y + 2, blue 7, so the pixel at 2, 1 is 81, 52, 7. The bytes
// wrap from column 7 or row 6 on, beyond the 6 x 4 used here. Other depths are left as allocated.
GWorldPtr TestWorld(short width, short height, short depth) {
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, height, width};
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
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

// Packs red, green and blue into 0xRRGGBB whatever the byte order of the machine, and leaves out
// the first byte. The 81, 52, 7 of TestWorld reads as 0x513407. The step of four bytes calls for a
// 32-bit world.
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
        // The image passes through the context's own world on its way to the destination. It is
        // that world which the loop compares, pixel by pixel, with the source.
        context.DrawPixMapImage(GetGWorldPixMap(source), GetGWorldPixMap(destination), &whole, &whole);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(RGBAt(context.GetWorld(), x, y), RGBAt(source, x, y)) << x << "," << y;
    }
    // A part of the source is read from its own place in the pixel map.
    {
        // Rows 1 and 2, columns 2 to 4, the same 3 x 2 size as the box, so nothing is scaled.
        // Source pixel 2, 1 lands at 0, 0 and source pixel 4, 2 at 2, 1. As each source pixel has
        // its own colour, a wrong offset or row length would show.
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
    // Forty rows are asked of a map that has four; the next rectangle starts one row above it.
    // Either would read outside the pixels.
    const Rect beyond{0, 0, 40, 6};
    const Rect offside{-1, 0, 4, 6};
    QDQuartzContext context;
    context.CreateContext(&whole, 0);
    GWorldPtr out = TestWorld(6, 4, 32);
    PixMapHandle pm = GetGWorldPixMap(out);
    // Fills the four rows with a grey that TestWorld never writes, so a pixel copied by mistake
    // would stand out at the corners checked below.
    std::memset(GetPixBaseAddr(pm), 0x11, static_cast<size_t>(GetPixRowBytes(pm)) * 4);
    for (const Rect* r : {&beyond, &offside})
        context.DrawPixMapImage(GetGWorldPixMap(source), pm, r, &whole);
    // Here the rectangle fits, and the 24-bit depth of the source is the one reason left to draw
    // nothing.
    context.DrawPixMapImage(GetGWorldPixMap(deep), pm, &whole, &whole);
    EXPECT_EQ(RGBAt(out, 0, 0), 0x111111u);
    EXPECT_EQ(RGBAt(out, 5, 3), 0x111111u);
    DisposeGWorld(out);
    DisposeGWorld(source);
    DisposeGWorld(deep);
}

// Quartz takes positive angles anticlockwise with its y axis pointing up, so a clockwise angle in
// degrees has to change sign: 90 becomes minus half of pi.
TEST(QuartzContext, AnglesTurnClockwise) {
    EXPECT_DOUBLE_EQ(DegreeToRadian(90), -3.14159265358979323846 / 2);
    EXPECT_DOUBLE_EQ(DegreeToRadian(-90), 3.14159265358979323846 / 2);
}

namespace {

// Packed as RGBAt returns it: red 0x10, green 0x20, blue 0xF0. Red and green are low and blue is
// high, which lets a test tell this colour from both white and dark text.
constexpr UInt32 kBlue = 0x1020F0;
constexpr short kPictWidth = 120, kPictHeight = 60;

// A resource file, current for the test, holding 'PICT' 128: a blue PNG of 120 x 60.
class PictureResources : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = fFolder.Path("pictures");
        // FSPathMakeRef needs an item that exists, so a one-byte file is written first.
        // FSpCreateResFile then gives it an empty resource map.
        std::ofstream(path).put('x');
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
        // Kept before the test file is opened, because opening a resource file makes it the
        // current one. TearDown puts this one back.
        fSavedFile = CurResFile();
        FSpCreateResFile(&spec, 'Cnlm', 'rsrc', 0);
        ASSERT_EQ(ResError(), noErr);
        fFile = FSpOpenResFile(&spec, fsRdWrPerm);
        ASSERT_GT(fFile, 0);
        // Four bytes per pixel in the order alpha, red, green, blue, fully opaque, without padding
        // between rows.
        std::vector<UInt8> argb(size_t(kPictWidth) * kPictHeight * 4);
        for (size_t i = 0; i < argb.size(); i += 4) {
            argb[i] = 0xFF;
            argb[i + 1] = kBlue >> 16;
            argb[i + 2] = (kBlue >> 8) & 0xFF;
            argb[i + 3] = kBlue & 0xFF;
        }
        std::vector<UInt8> png;
        ASSERT_EQ(vardo::qd::EncodePNG(argb.data(), kPictWidth * 4, kPictWidth, kPictHeight, &png), noErr);
        Handle h = NewHandle(Size(png.size()));
        std::memcpy(*h, png.data(), png.size());
        // From here the handle belongs to the resource file and goes when that is closed, so it is
        // not disposed of here.
        AddResource(h, 'PICT', 128, nullptr);
        ASSERT_EQ(ResError(), noErr);
        const Rect bounds{0, 0, 200, 300};
        ASSERT_EQ(NewGWorld(&fWorld, 32, &bounds, nullptr, nullptr, 0), noErr);
    }
    void TearDown() override {
        // SetUp leaves at its first failed ASSERT, and TearDown still runs. The -1 in fFile then
        // says that no file was opened.
        if (fFile > 0)
            CloseResFile(fFile);
        UseResFile(fSavedFile);
        DisposeGWorld(fWorld);
    }
    // Erases to white, so blue left by an earlier case cannot be counted in the next one.
    void Clear() {
        QDSetCurrentPort port(fWorld, nullptr);
        const Rect all{0, 0, 200, 300};
        EraseRect(&all);
    }
    // Counts exact matches. It suits a picture drawn at its own size, where no blended shades
    // appear.
    int Count(UInt32 rgb) {
        int n = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                n += RGBAt(fWorld, x, y) == rgb;
        return n;
    }
    // Pixels that differ between two worlds of this size.
    static int Differences(GWorldPtr a, GWorldPtr b) {
        int n = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                n += RGBAt(a, x, y) != RGBAt(b, x, y);
        return n;
    }

    // Members are destroyed after TearDown, so the resource file is closed by the time the folder
    // goes.
    vardo::test::TempFolder fFolder;
    SInt16 fSavedFile = 0;
    SInt16 fFile = -1;
    GWorldPtr fWorld = nullptr;
};

} // namespace

TEST_F(PictureResources, PictureDrawsAtAPointWhenItsFrameMeetsTheClip) {
    QDPicture picture(128);
    Rect frame = picture.GetFrame();
    // EqualRect wants a pointer. The temporary array gives the expected rectangle an address that
    // holds until the end of the statement.
    EXPECT_TRUE(EqualRect(&frame, std::array<Rect, 1>{Rect{0, 0, kPictHeight, kPictWidth}}.data()));
    struct Case {
        const char* what;
        bool withClip;
        Rect clip;
        int blue;
    } cases[] = {
        {"no clip rectangle", false, {}, kPictWidth * kPictHeight},
        {"a clip rectangle the frame misses", true, {0, 0, 10, 10}, 0},
        // The rectangle only decides: the whole picture is drawn.
        {"a clip rectangle the frame touches", true, {60, 40, 61, 41}, kPictWidth * kPictHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        QDSetCurrentPort port(fWorld, nullptr);
        // The point is horizontal first: the frame covers columns 30 to 149 and rows 50 to 109.
        // The 10 x 10 clip lies outside it, while the one-pixel clip at column 40, row 60 lies
        // inside, and then all 7200 pixels appear.
        picture.Draw(30, 50, c.withClip ? &c.clip : nullptr);
        EXPECT_EQ(Count(kBlue), c.blue);
        if (c.blue) {
            EXPECT_EQ(RGBAt(fWorld, 30, 50), kBlue);
            EXPECT_EQ(RGBAt(fWorld, 30 + kPictWidth - 1, 50 + kPictHeight - 1), kBlue);
        }
    }
    // No resource has this number. The object can still be used: its frame is empty and Draw
    // leaves the port white.
    QDPicture missing(129);
    frame = missing.GetFrame();
    EXPECT_TRUE(EmptyRect(&frame));
    Clear();
    QDSetCurrentPort port(fWorld, nullptr);
    missing.Draw(0, 0, nullptr);
    EXPECT_EQ(Count(0xFFFFFF), 300 * 200);
}

TEST_F(PictureResources, CaptionedPictureCentresTheCaptionOnTheBottomEdge) {
    QDPictureWithText base(128);
    CFStringRef caption = CFStringCreateWithCString(nullptr, "Rotate", kCFStringEncodingUTF8);
    Point size{0, 0};
    SInt16 baseline = 0;
    ASSERT_EQ(GetThemeTextDimensions(caption, kThemeSmallSystemFont, kThemeStateActive, false, &size, &baseline), noErr);
    // The caller owns the handle and must give it to KillPicture.
    PicHandle picture = base.MakePicture(caption, kThemeSmallSystemFont, false);
    ASSERT_NE(picture, nullptr);
    Rect frame;
    QDGetPictureBounds(picture, &frame);
    EXPECT_EQ(frame.right - frame.left, kPictWidth);
    EXPECT_EQ(frame.bottom - frame.top, kPictHeight);

    // The same caption drawn straight into a port where the recipe puts it.
    GWorldPtr expected = nullptr;
    const Rect all{0, 0, 200, 300};
    ASSERT_EQ(NewGWorld(&expected, 32, &all, nullptr, nullptr, 0), noErr);
    {
        QDSetCurrentPort port(expected, nullptr);
        // White here matches what Clear does to fWorld, so the surroundings of the picture agree
        // in the final comparison.
        EraseRect(&all);
        base.Draw(0, 0, nullptr);
        // The baseline offset cancels out in the box below: its top is 60 - size.v and its bottom
        // exactly 60, the lower edge of the picture. A caption 34 wide and 14 high would start at
        // (120 - 34) / 2 = 43 and fill rows 46 to 59. The right edge has two pixels to spare.
        const short x = short((kPictWidth - size.h) / 2);
        const short ascent = short(size.v + baseline);
        const Rect line{short(kPictHeight + baseline - ascent), x, short(kPictHeight + baseline - ascent + size.v),
                        short(x + size.h + 2)};
        // Cuts off at the frame whatever part of the caption reaches beyond it, as the finished
        // picture is expected to do.
        const Rect clip{0, 0, kPictHeight, kPictWidth};
        ClipRect(&clip);
        ASSERT_EQ(DrawThemeTextBox(caption, kThemeSmallSystemFont, kThemeStateActive, false, &line, teFlushLeft,
                                   nullptr), noErr);
    }
    Clear();
    {
        QDSetCurrentPort port(fWorld, nullptr);
        DrawPicture(picture, &frame);
    }
    // The caption's strokes, anti-aliased over the picture: dark in every channel.
    int dark = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const UInt32 p = RGBAt(fWorld, x, y);
            // The base colour fails on its blue channel, 0xF0, and white on all three, so what
            // remains is text.
            dark += (p >> 16) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
        }
    EXPECT_GT(dark, 20);
    // The count above shows that a caption is there at all; this shows that it sits in the right
    // place, to the pixel.
    EXPECT_EQ(Differences(fWorld, expected), 0);
    KillPicture(picture);

    // A caption beyond 255 bytes leaves the base picture alone.
    std::string longText(300, 'W');
    CFStringRef tooLong = CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingUTF8);
    picture = base.MakePicture(tooLong, kThemeSmallSystemFont, false);
    ASSERT_NE(picture, nullptr);
    Clear();
    {
        QDSetCurrentPort port(fWorld, nullptr);
        DrawPicture(picture, &frame);
    }
    // All 7200 blue pixels are intact, so no part of a shortened caption was drawn either.
    EXPECT_EQ(Count(kBlue), kPictWidth * kPictHeight);
    KillPicture(picture);
    QDPictureWithText none(129);
    // Without a base picture there is nothing to put a caption on, and the result is null. Callers
    // have to test for it before drawing.
    EXPECT_EQ(none.MakePicture(caption, kThemeSmallSystemFont, false), nullptr);
    CFRelease(tooLong);
    CFRelease(caption);
    DisposeGWorld(expected);
}

TEST_F(QuickDrawGuards, TextBoxCentresOneLineVertically) {
    CFStringRef text = CFStringCreateWithCString(nullptr, "Hello", kCFStringEncodingUTF8);
    Point size{0, 0};
    SInt16 baseline = 0;
    ASSERT_EQ(GetThemeTextDimensions(text, kThemeSystemFont, kThemeStateActive, false, &size, &baseline), noErr);
    const int textHeight = size.v - baseline;
    // Spare heights odd and even, and a box lower than the text: halves go away from zero.
    for (int spare : {7, 6, 0, -3, -4}) {
        SCOPED_TRACE(spare);
        const Rect box{10, 20, short(10 + textHeight + spare), 200};
        // Integer division drops the fraction, so one is added first, with the sign handled apart:
        // 7 gives 4, 6 gives 3, 0 gives 0, and both -3 and -4 give -2. A box lower than its text
        // thus starts the line above its own top.
        const int offset = spare >= 0 ? (spare + 1) / 2 : -((1 - spare) / 2);
        {
            QDSetCurrentPort port(fWorld, nullptr);
            const Rect all{0, 0, 300, 300};
            EraseRect(&all);
            QDTextBox(&box).DrawText(text, kThemeSystemFont, kThemeStateActive, teCenter, false);
        }
        {
            QDSetCurrentPort port(fOther, nullptr);
            const Rect all{0, 0, 300, 300};
            EraseRect(&all);
            // The expected result is drawn by the toolbox itself in a line moved by the offset:
            // with 7 to spare the line starts at 10 + 4 = 14. Left and right are those of the box,
            // since the horizontal centring is left to teCenter.
            const Rect line{short(box.top + offset), box.left, short(box.top + offset + textHeight), box.right};
            ASSERT_EQ(DrawThemeTextBox(text, kThemeSystemFont, kThemeStateActive, false, &line, teCenter, nullptr),
                      noErr);
        }
        int differ = 0, ink = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x) {
                differ += Pixel(fWorld, x, y) != Pixel(fOther, x, y);
                ink += (RGBAt(fWorld, x, y) & 0xFF) < 0x80;  // anti-aliased: dark, not only black
            }
        EXPECT_EQ(differ, 0);
        // Two blank worlds would agree as well; the ink proves that text was drawn.
        EXPECT_GT(ink, 10);
    }
    CFRelease(text);
}

TEST(QuickDrawWindowScope, PortAndThemeBrushComeBackAfterTheScope) {
    Rect bounds{100, 100, 200, 300};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    CGrafPtr before = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&before, &device);
    const RGBColor pink{0xFFFF, 0x8000, 0x8000};
    {
        // Colour and pen belong to a port, so the window's port has to be current while they are
        // set. They are the state the scope must bring back.
        QDSetCurrentPort windowPort(GetWindowPort(window), nullptr);
        RGBForeColor(&pink);
        PenSize(2, 2);
    }
    {
        QDSetPortAndThemeBrush scope(window, kThemeBrushMovableModalBackground);
        CGrafPtr now;
        GetGWorld(&now, &device);
        EXPECT_EQ(now, GetWindowPort(window));
        RGBColor c;
        GetForeColor(&c);
        // The pink set before has red at 0xFFFF, so a 0 shows that the scope chose its own
        // foreground.
        EXPECT_EQ(c.red, 0);
        GetBackColor(&c);
        RGBColor brush;
        ASSERT_TRUE(ThemeBrushColor(kThemeBrushMovableModalBackground, &brush));
        EXPECT_EQ(c.red, brush.red);
        const Rect r{0, 0, 10, 10};
        EraseRect(&r);
        PixMapHandle pm = GetPortPixMap(now);
        const UInt8* p = reinterpret_cast<const UInt8*>(GetPixBaseAddr(pm));
        // Byte 1 of a pixel is its red. RGBColor has 16 bits for a channel, so its high byte is
        // the one to compare.
        EXPECT_EQ(p[1], brush.red >> 8);
    }
    CGrafPtr after;
    GetGWorld(&after, &device);
    EXPECT_EQ(after, before);
    {
        // The window's port is entered again, as the scope's end made another port current and the
        // colour and pen would otherwise be read from that one.
        QDSetCurrentPort windowPort(GetWindowPort(window), nullptr);
        RGBColor c;
        GetForeColor(&c);
        EXPECT_EQ(c.green, 0x8000);
        PenState pen;
        GetPenState(&pen);
        EXPECT_EQ(pen.pnSize.h, 2);
    }
    DisposeWindow(window);
}
