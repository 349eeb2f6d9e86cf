// Theme text drawn into an off-screen port, the drawing state, the placard and the small
// slider track's geometry.
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"

#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "quickdraw/QuickDrawText.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// The caller owns the string and must release it.
CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// A white 32-bit world made current for the test's length.
class World {
public:
    World(short width, short height) {
        Rect r{0, 0, height, width};
        // The old port and device are saved before the switch so that the destructor can put them
        // back.
        GetGWorld(&fSavedPort, &fSavedDevice);
        EXPECT_EQ(NewGWorld(&fWorld, 32, &r, nullptr, nullptr, 0), noErr);
        SetGWorld(fWorld, nullptr);
        EraseRect(&r);
    }
    ~World() {
        // Switches away first, so the world being disposed is no longer the current one.
        SetGWorld(fSavedPort, fSavedDevice);
        DisposeGWorld(fWorld);
    }
    UInt32 Pixel(int x, int y) const {
        const PixMap& pm = fWorld->pixMap;
        // Four bytes per pixel in the order A, R, G, B, with rows rowBytes apart. Alpha is
        // dropped, so the result reads 0xRRGGBB.
        const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes + x * 4;
        return UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
    }
    // The smallest rectangle holding every pixel that is not white; empty when none.
    Rect Ink() const {
        const Rect& b = fWorld->pixMap.bounds;
        // Starts inside out, so the first inked pixel sets all four edges. With no ink, right
        // stays below left, which the return tests for.
        Rect ink{32767, 32767, -32767, -32767};
        for (int y = 0; y < b.bottom - b.top; ++y)
            for (int x = 0; x < b.right - b.left; ++x)
                if (Pixel(x, y) != 0xFFFFFF) {
                    ink.top = std::min<short>(ink.top, short(y));
                    ink.left = std::min<short>(ink.left, short(x));
                    // Bottom and right are exclusive, hence the added one.
                    ink.bottom = std::max<short>(ink.bottom, short(y + 1));
                    ink.right = std::max<short>(ink.right, short(x + 1));
                }
        return ink.right < ink.left ? Rect{0, 0, 0, 0} : ink;
    }
    // Pixels for which the test holds.
    int CountIf(const std::function<bool(UInt32)>& test) const {
        // Covers the whole world, so a count equal to width times height means that the test held
        // everywhere.
        const Rect& b = fWorld->pixMap.bounds;
        int n = 0;
        for (int y = 0; y < b.bottom - b.top; ++y)
            for (int x = 0; x < b.right - b.left; ++x)
                n += test(Pixel(x, y));
        return n;
    }
    int Count(UInt32 colour) const {
        const Rect& b = fWorld->pixMap.bounds;
        int n = 0;
        for (int y = 0; y < b.bottom - b.top; ++y)
            for (int x = 0; x < b.right - b.left; ++x)
                n += Pixel(x, y) == colour;
        return n;
    }
    GWorldPtr world() const { return fWorld; }

private:
    GWorldPtr fWorld = nullptr;
    CGrafPtr fSavedPort = nullptr;
    GDHandle fSavedDevice = nullptr;
};

struct Dimensions {
    Point size{0, 0};
    SInt16 baseline = 0;
};
Dimensions Measure(CFStringRef text, ThemeFontID font, bool wrap = false, short wrapWidth = 0) {
    Dimensions d;
    // The size goes both ways: its h carries the wrap width in and the measured width out.
    d.size.h = wrapWidth;
    EXPECT_EQ(GetThemeTextDimensions(text, font, kThemeStateActive, wrap, &d.size, &d.baseline), noErr);
    return d;
}

} // namespace

TEST(ThemeText, DimensionsFollowTheFixedFaces) {
    CFStringRef text = Str("Movie 1");
    Dimensions system = Measure(text, kThemeSystemFont);
    Dimensions small = Measure(text, kThemeSmallSystemFont);
    Dimensions bold = Measure(text, kThemeSmallEmphasizedSystemFont);
    // The two ways of asking for a width must agree.
    EXPECT_EQ(system.size.h, ThemeTextWidth(text, kThemeSystemFont));
    // 13 and 11 pixels: a line is a little taller than the size, the descent a few pixels.
    EXPECT_GE(system.size.v, 13);
    EXPECT_LE(system.size.v, 17);
    EXPECT_GE(small.size.v, 11);
    EXPECT_LT(small.size.v, system.size.v);
    // The baseline is counted from the bottom of the text upwards, so it is negative and its size
    // is the descent.
    EXPECT_LT(system.baseline, 0);
    EXPECT_GE(system.baseline, -5);
    EXPECT_LT(small.size.h, system.size.h);
    EXPECT_GT(bold.size.h, small.size.h);  // the bold face is wider
    EXPECT_EQ(bold.size.v, small.size.v);

    // Wrapped to a width: one line height per line, no line wider than the width.
    CFStringRef longer = Str("one two three four five six seven");
    Dimensions one = Measure(longer, kThemeSmallSystemFont);
    Dimensions wrapped = Measure(longer, kThemeSmallSystemFont, true, 60);
    EXPECT_LE(wrapped.size.h, 60);
    EXPECT_GT(wrapped.size.v, small.size.v);
    EXPECT_EQ(wrapped.size.v % small.size.v, 0);
    // The rounded-up quotient is the fewest lines the text could need: 150 pixels at width 60 give
    // 209 / 60 = 3. Breaking at words may add more, so this is only a lower bound.
    EXPECT_GE(wrapped.size.v / small.size.v, (one.size.h + 59) / 60);
    // Paragraph breaks make lines even without wrapping.
    CFStringRef paragraphs = Str("first\rsecond\nthird");
    // A carriage return and a line feed each start a new line, which makes three.
    EXPECT_EQ(Measure(paragraphs, kThemeSmallSystemFont).size.v, 3 * small.size.v);

    Point p{0, 0};
    // A null string is refused, and the null baseline pointer is passed along with it.
    EXPECT_EQ(GetThemeTextDimensions(nullptr, kThemeSystemFont, kThemeStateActive, false, &p, nullptr), paramErr);
    CFRelease(text);
    CFRelease(longer);
    CFRelease(paragraphs);
}

TEST(ThemeText, PlacementFollowsTheJustification) {
    CFStringRef text = Str("Hill");
    Dimensions d = Measure(text, kThemeSystemFont);
    // Rect fields run top, left, bottom, right, so this box is 200 wide, from x = 20 to 220. Text
    // 30 wide would start at 105 when centred and at 190 when flush right.
    const Rect box{10, 20, 40, 220};
    struct Case {
        SInt16 just;
        int left;  // where the text's pen starts
    } cases[] = {
        {teFlushDefault, 20},
        {teFlushLeft, 20},
        {teCenter, 20 + (200 - d.size.h) / 2},
        {teFlushRight, 220 - d.size.h},
    };
    Rect reference{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.just);
        // A fresh white world for each case, so ink from the previous one cannot count.
        World w(240, 60);
        ASSERT_EQ(DrawThemeTextBox(text, kThemeSystemFont, kThemeStateActive, false, &box, c.just, nullptr), noErr);
        Rect ink = w.Ink();
        ASSERT_FALSE(EmptyRect(&ink));
        // The ink sits within the line: from the box's top, one line high, one width wide.
        EXPECT_GE(ink.left, c.left);
        EXPECT_LE(ink.right, c.left + d.size.h + 1);
        EXPECT_GE(ink.top, box.top);
        EXPECT_LE(ink.bottom, box.top + d.size.v + d.baseline);  // "Hill" has no descender
        // The first case supplies the reference, shifted as if its pen started at 0. It must stay
        // first in the table, or the others would be compared with an empty rectangle.
        if (c.just == teFlushDefault) {
            reference = ink;
            OffsetRect(&reference, short(-c.left), 0);
        } else {
            // The same glyphs, only moved.
            Rect moved = ink;
            OffsetRect(&moved, short(-c.left), 0);
            // Equal rectangles after the shift show that justification changes only the horizontal
            // position.
            EXPECT_TRUE(EqualRect(&moved, &reference));
        }
        // Active text is the fore colour blended over white by the glyphs' grey levels: the
        // strokes' cores near black, every pixel a grey between black and white, and edges
        // smoothed (grey levels beside the dark ones).
        EXPECT_GT(w.CountIf([](UInt32 p) { return (p & 0xFF) < 0x60; }), 10);
        // Equal red, green and blue in all 240 x 60 pixels; a single tinted one fails the test.
        EXPECT_EQ(w.CountIf([](UInt32 p) { return (p >> 16) == (p & 0xFF) && ((p >> 8) & 0xFF) == (p & 0xFF); }),
                  240 * 60);
        EXPECT_GT(w.CountIf([](UInt32 p) { return (p & 0xFF) >= 0x60 && (p & 0xFF) < 0xF0; }), 5);
    }
    CFRelease(text);
}

TEST(ThemeText, InactiveColourClipAndWrap) {
    CFStringRef text = Str("Wide text that does not fit");
    Dimensions d = Measure(text, kThemeSmallSystemFont);
    {
        // Inactive: halfway between fore and back colour.
        World w(300, 40);
        const RGBColor red{0xFFFF, 0, 0};
        // With red over white the halfway colour has full red and green and blue near 0x80. That
        // is why the checks below want red at 0xFF and the other two equal and at least 0x7F.
        RGBForeColor(&red);
        const Rect box{0, 0, 40, 300};
        ASSERT_EQ(DrawThemeTextBox(text, kThemeSmallSystemFont, kThemeStateInactive, false, &box, teFlushLeft, nullptr), noErr);
        // Every pixel lies between that colour and the white behind.
        EXPECT_GT(w.CountIf([](UInt32 p) { return p != 0xFFFFFF && (p & 0xFF) <= 0x90; }), 10);
        EXPECT_EQ(w.CountIf([](UInt32 p) {
            const UInt32 r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
            return r == 0xFF && g == b && g >= 0x7F;
        }),
                  300 * 40);
    }
    {
        // A box narrower than the text and the port's clip both cut it.
        World w(300, 40);
        // The box starts at x = 10 and the clip ends at x = 40, which are the two limits checked
        // on the ink.
        const Rect box{5, 10, 35, short(10 + d.size.h / 2)};
        const Rect clip{0, 0, 40, 40};
        ClipRect(&clip);
        ASSERT_EQ(DrawThemeTextBox(text, kThemeSmallSystemFont, kThemeStateActive, false, &box, teFlushLeft, nullptr), noErr);
        Rect ink = w.Ink();
        EXPECT_GE(ink.left, 10);
        EXPECT_LE(ink.right, 40);
        // Guards against a pass with nothing drawn, since an empty ink rectangle also ends before
        // 40.
        EXPECT_GT(w.CountIf([](UInt32 p) { return (p & 0xFF) < 0x60; }), 5);
    }
    {
        // Wrapped into a narrow box: ink on more than one line band, none beyond the width.
        World w(300, 80);
        const Rect box{0, 0, 80, 70};
        ASSERT_EQ(DrawThemeTextBox(text, kThemeSmallSystemFont, kThemeStateActive, true, &box, teFlushLeft, nullptr), noErr);
        Rect ink = w.Ink();
        EXPECT_LE(ink.right, 70);
        // Ink more than a pixel below the first line's height can only come from a second line.
        EXPECT_GT(ink.bottom, d.size.v + 1);
        // Drawing and measuring must break the text alike, so the ink has to fit the height
        // measured for the same width.
        Dimensions wrapped = Measure(text, kThemeSmallSystemFont, true, 70);
        EXPECT_LE(ink.bottom, wrapped.size.v);
    }
    Rect box{0, 0, 10, 10};
    EXPECT_EQ(DrawThemeTextBox(nullptr, kThemeSystemFont, kThemeStateActive, false, &box, 0, nullptr), paramErr);
    CFRelease(text);
}

TEST(ThemeText, ThemeFontsBecomeThePortsTextState) {
    // UseThemeFont works on the current port, which this world provides.
    World w(20, 20);
    const struct { ThemeFontID font; SInt16 size; SInt16 face; } cases[] = {
        {kThemeSystemFont, 13, normal},
        {kThemeSmallSystemFont, 11, normal},
        {kThemeSmallEmphasizedSystemFont, 11, bold},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(UseThemeFont(c.font, smSystemScript), noErr);
        FontInfo inPort{}, expected{};
        GetFontInfo(&inPort);
        // The expected metrics are fetched directly for the application font at the given size and
        // face, then compared with what the port now reports.
        ASSERT_EQ(FetchFontInfo(GetAppFont(), c.size, c.face, &expected), noErr);
        EXPECT_EQ(inPort.ascent, expected.ascent) << c.font;
        EXPECT_EQ(inPort.descent, expected.descent) << c.font;
        EXPECT_EQ(inPort.widMax, expected.widMax) << c.font;
    }
    FontInfo before{}, after{};
    GetFontInfo(&before);
    // 77 stands for no theme font here; the call must fail and leave the port's font as it was,
    // which the metrics before and after show.
    EXPECT_EQ(UseThemeFont(77, smSystemScript), paramErr);
    GetFontInfo(&after);
    EXPECT_EQ(after.widMax, before.widMax);
    EXPECT_EQ(after.ascent, before.ascent);
}

TEST(ThemeDrawing, StateIsSavedNormalisedAndRestored) {
    World w(20, 20);
    // Six different values, so a mixed-up channel or a swap of fore and back would show.
    const RGBColor fore{0x1111, 0x2222, 0x3333}, back{0x4444, 0x5555, 0x6666};
    RGBForeColor(&fore);
    RGBBackColor(&back);
    PenSize(3, 4);
    ThemeDrawingState saved = nullptr;
    ASSERT_EQ(GetThemeDrawingState(&saved), noErr);
    ASSERT_EQ(NormalizeThemeDrawingState(), noErr);
    RGBColor c;
    GetForeColor(&c);
    EXPECT_EQ(c.red, 0);
    GetBackColor(&c);
    EXPECT_EQ(c.green, 0xFFFF);
    PenState pen;
    GetPenState(&pen);
    EXPECT_EQ(pen.pnSize.h, 1);
    // Changes the background once more after normalising, so the restore below has something other
    // than white to undo.
    ASSERT_EQ(SetThemeBackground(kThemeBrushMovableModalBackground, 32, true), noErr);
    GetBackColor(&c);
    EXPECT_EQ(c.red, 0xEFEF);
    // The unknown brush is refused with its own error code, not paramErr.
    EXPECT_EQ(SetThemeBackground(1234, 32, true), themeInvalidBrushErr);
    // Passing true also frees the state, so saved must not be used after this line.
    ASSERT_EQ(SetThemeDrawingState(saved, true), noErr);
    GetForeColor(&c);
    EXPECT_EQ(c.blue, 0x3333);
    GetBackColor(&c);
    EXPECT_EQ(c.green, 0x5555);
    GetPenState(&pen);
    EXPECT_EQ(pen.pnSize.h, 3);
    EXPECT_EQ(pen.pnSize.v, 4);
}

TEST(ThemeDrawing, PlacardFaceAndBevel) {
    World w(40, 20);
    // Covers rows 2 to 17 and columns 4 to 35, as bottom and right are exclusive. So row 17 and
    // column 35 are the dark edges, while row 18 and column 3 lie outside.
    const Rect r{2, 4, 18, 36};
    ASSERT_EQ(DrawThemePlacard(&r, kThemeStateActive), noErr);
    EXPECT_EQ(w.Pixel(20, 10), 0xE4E4E4u);
    EXPECT_EQ(w.Pixel(20, 2), 0xFFFFFFu);   // light top edge
    EXPECT_EQ(w.Pixel(20, 17), 0xA0A0A0u);  // dark bottom edge
    EXPECT_EQ(w.Pixel(35, 10), 0xA0A0A0u);
    EXPECT_EQ(w.Pixel(3, 10), 0xFFFFFFu);   // outside
    EXPECT_EQ(w.Pixel(20, 18), 0xFFFFFFu);
    // Drawn over the active placard; the face must be fully repainted in the inactive grey.
    ASSERT_EQ(DrawThemePlacard(&r, kThemeStateInactive), noErr);
    EXPECT_EQ(w.Pixel(20, 10), 0xEEEEEEu);
}

TEST(ThemeTrack, SmallSliderGeometry) {
    ThemeTrackDrawInfo info{};
    info.kind = kThemeSmallSlider;
    // The thumb is 11 wide, so its centre runs from 20 + 5 = 25 to 225.
    info.bounds = Rect{10, 20, 30, 231};  // 211 wide: 200 pixels of travel
    info.attributes = kThemeTrackHorizontal | kThemeTrackShowThumb;
    // The cases cover plain positions, a negative minimum, empty ranges that stay at the left end,
    // and values outside the range that are clamped. In the last one 0x40000000 times 200 needs
    // more than 32 bits; the quotient is 100, so the centre is 125.
    struct Case {
        SInt32 min, max, value;
        int centre;
    } cases[] = {
        {0, 100, 0, 25},    {0, 100, 100, 225}, {0, 100, 50, 125}, {0, 100, 25, 75},
        {-50, 50, 0, 125},  {0, 0, 0, 25},      {7, 7, 9, 25},     {0, 100, 150, 225},
        {0, 100, -5, 25},   {0, 0x7FFFFFFF, 0x40000000, 125},
    };
    RgnHandle rgn = NewRgn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " at " + std::to_string(c.value));
        info.min = c.min;
        info.max = c.max;
        info.value = c.value;
        ASSERT_EQ(GetThemeTrackThumbRgn(&info, rgn), noErr);
        Rect b;
        GetRegionBounds(rgn, &b);
        EXPECT_EQ(b.right - b.left, 11);
        EXPECT_EQ(b.bottom - b.top, 11);
        EXPECT_EQ(b.top, 14);  // centred in 10..30
        // The thumb's width is odd, so halving the sum of its edges truncates to the centre pixel:
        // 20 and 31 give 25.
        EXPECT_EQ((b.left + b.right) / 2, c.centre);
    }
    Rect drag;
    ASSERT_EQ(GetThemeTrackDragRect(&info, &drag), noErr);
    EXPECT_EQ(drag.left, 25);
    // One past the last thumb centre, 225, because the right edge is exclusive.
    EXPECT_EQ(drag.right, 226);
    // Five rows centred in 10..30: 10 + 15 / 2 = 17.
    EXPECT_EQ(drag.top, 17);
    EXPECT_EQ(drag.bottom, 22);

    // Created only now because the geometry calls above need no port, whereas DrawThemeTrack
    // returns paramErr without one.
    World w(260, 40);
    info.enableState = kThemeTrackActive;
    ASSERT_EQ(DrawThemeTrack(&info, nullptr, nullptr, 0), noErr);
    EXPECT_EQ(w.Pixel(100, 18), 0x808080u);  // groove rows 18..21
    EXPECT_EQ(w.Pixel(100, 21), 0x808080u);
    EXPECT_EQ(w.Pixel(100, 17), 0xFFFFFFu);
    EXPECT_EQ(w.Pixel(100, 22), 0xFFFFFFu);
    // The groove starts at x = 25, half a thumb in from the bounds, so column 24 must stay white.
    EXPECT_EQ(w.Pixel(24, 19), 0xFFFFFFu);
    info.enableState = kThemeTrackDisabled;
    // Covers the same pixels as the active groove, so the new grey must replace the old one.
    ASSERT_EQ(DrawThemeTrack(&info, nullptr, nullptr, 0), noErr);
    EXPECT_EQ(w.Pixel(100, 19), 0xC8C8C8u);

    // The region is still valid, so the error can only come from the kind.
    info.kind = 0;
    EXPECT_EQ(GetThemeTrackThumbRgn(&info, rgn), paramErr);
    DisposeRgn(rgn);
}
