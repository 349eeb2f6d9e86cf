// QuickDraw text and the Unicode layouts: both measures come from one FreeType face and agree
// within a pixel; drawing lands where the measures say, in the fore colour.
#include "testing/support/DrawFixtures.h"

#include "quickdraw/ATSUnicode.h"
#include "quickdraw/QuickDrawText.h"

#include <cstring>
#include <string>
#include <vector>

using namespace composetest;

namespace {

struct Port {
    World world{200, 60};
    CGrafPtr saved = nullptr;
    GDHandle device = nullptr;
    Port() {
        GetGWorld(&saved, &device);
        SetGWorld(world.gw, nullptr);
    }
    ~Port() { SetGWorld(saved, device); }
};

// ATSUI width and height of one line, the way the movie editor measures captions.
OSStatus ATSUMeasure(short family, short size, short style, const std::string& ascii, int* width,
                     int* height) {
    FMFont font = kInvalidFont;
    if (OSStatus err = FMGetFontFromFontFamilyInstance(family, style, &font, nullptr))
        return err;
    std::vector<UniChar> text(ascii.begin(), ascii.end());
    ATSUStyle st = nullptr;
    ATSUCreateStyle(&st);
    Fixed fixedSize = Fixed(size) << 16;
    Boolean b = (style & bold) != 0, i = (style & italic) != 0;
    ATSUAttributeTag tags[] = {kATSUFontTag, kATSUSizeTag, kATSUQDBoldfaceTag, kATSUQDItalicTag};
    ByteCount sizes[] = {sizeof font, sizeof fixedSize, sizeof b, sizeof i};
    ATSUAttributeValuePtr values[] = {&font, &fixedSize, &b, &i};
    OSStatus err = ATSUSetAttributes(st, 4, tags, sizes, values);
    ATSUTextLayout layout = nullptr;
    UniCharCount run = UniCharCount(text.size());
    if (!err)
        err = ATSUCreateTextLayoutWithTextPtr(text.data(), 0, run, run, 1, &run, &st, &layout);
    ATSUTextMeasurement before = 0, after = 0, ascent = 0, descent = 0;
    if (!err)
        err = ATSUGetUnjustifiedBounds(layout, kATSUFromTextBeginning, kATSUToTextEnd, &before,
                                       &after, &ascent, &descent);
    *width = (after - before) >> 16;
    *height = (ascent + descent) >> 16;
    ATSUDisposeTextLayout(layout);
    ATSUDisposeStyle(st);
    return err;
}

TEST(QuickDrawText, BothMeasuresAgreeWithinAPixel) {
    Port port;
    const short family = GetAppFont();
    ASSERT_NE(family, kInvalidFontFamily);
    for (short size : {9, 12, 24, 40})
        for (short style : {short(normal), short(bold), short(italic), short(bold | italic)})
            for (std::string s : {"A", "Hello world", "WWWiii...", "Caption 12:30"}) {
                SCOPED_TRACE(s + " " + std::to_string(size) + " " + std::to_string(style));
                TextFont(family);
                TextSize(size);
                TextFace(style);
                Rect bounds;
                QDTextBounds(short(s.size()), s.data(), &bounds);
                FontInfo info{};
                ASSERT_EQ(FetchFontInfo(family, size, style, &info), noErr);
                int w = 0, h = 0;
                ASSERT_EQ(ATSUMeasure(family, size, style, s, &w, &h), noErr);
                EXPECT_NEAR(bounds.right - bounds.left, w, 1);
                EXPECT_EQ(info.ascent + info.descent, h);
                EXPECT_EQ(bounds.top, -info.ascent);
                EXPECT_EQ(bounds.bottom, info.descent);
                EXPECT_EQ(TextWidth(s.data(), 0, short(s.size())), w);
                EXPECT_GE(info.widMax, TextWidth("W", 0, 1));
            }
}

TEST(QuickDrawText, BoldIsWiderAndLargerIsTaller) {
    FontInfo small{}, large{};
    ASSERT_EQ(FetchFontInfo(GetAppFont(), 12, normal, &small), noErr);
    ASSERT_EQ(FetchFontInfo(GetAppFont(), 36, normal, &large), noErr);
    EXPECT_GT(large.ascent, 2 * small.ascent);
    int plain = 0, heavy = 0, h = 0;
    ASSERT_EQ(ATSUMeasure(GetAppFont(), 24, normal, "Hello", &plain, &h), noErr);
    ASSERT_EQ(ATSUMeasure(GetAppFont(), 24, bold, "Hello", &heavy, &h), noErr);
    EXPECT_GT(heavy, plain);
}

TEST(QuickDrawText, UnknownFontsAreRefused) {
    FontInfo info{};
    EXPECT_EQ(FetchFontInfo(30000, 12, 0, &info), kFMInvalidFontFamilyErr);
    FMFont font = 0;
    EXPECT_EQ(FMGetFontFromFontFamilyInstance(30000, 0, &font, nullptr), kFMInvalidFontFamilyErr);
    // A font number no family answered is the invalid-font error of the layouts.
    ATSUStyle st = nullptr;
    ASSERT_EQ(ATSUCreateStyle(&st), noErr);
    ATSUFontID bogus = 12345;
    ATSUAttributeTag tag = kATSUFontTag;
    ByteCount size = sizeof bogus;
    ATSUAttributeValuePtr value = &bogus;
    EXPECT_EQ(ATSUSetAttributes(st, 1, &tag, &size, &value), kATSUInvalidFontErr);
    ATSUDisposeStyle(st);
    // The application font's family has a font for every style.
    FMFontStyle intrinsic = -1;
    ASSERT_EQ(FMGetFontFromFontFamilyInstance(GetAppFont(), bold, &font, &intrinsic), noErr);
    EXPECT_NE(font, kInvalidFont);
}

TEST(QuickDrawText, DrawStringPaintsInTheForeColourAndMovesThePen) {
    Port port;
    port.world.Fill(RGB{0, 0, 0});
    RGBColor green{0, 0xFFFF, 0};
    RGBForeColor(&green);
    TextFont(GetAppFont());
    TextSize(24);
    MoveTo(20, 40);
    const unsigned char text[] = "\x04Mmmm";
    const short width = StringWidth(text);
    DrawString(text);
    Point pen;
    GetPen(&pen);
    EXPECT_EQ(pen.h, 20 + width);
    EXPECT_EQ(pen.v, 40);
    int lit = 0, stray = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            RGB p = port.world.At(x, y);
            if (p.r || p.b)
                ++stray;
            if (p.g > 200) {
                ++lit;
                // Ink lies between the pen's start and end, above the baseline (no descenders).
                EXPECT_GE(x, 19);
                EXPECT_LE(x, 20 + width);
                EXPECT_LT(y, 41);
            }
        }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(stray, 0);
    // A clip cuts the glyphs.
    port.world.Fill(RGB{0, 0, 0});
    Rect clip{0, 0, 60, 30};
    ClipRect(&clip);
    MoveTo(20, 40);
    DrawString(text);
    for (int y = 0; y < 60; ++y)
        for (int x = 30; x < 200; ++x)
            ASSERT_EQ(port.world.At(x, y).g, 0) << x << "," << y;
}

} // namespace
