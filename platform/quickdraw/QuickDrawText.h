// QuickDraw text on ports: the port's font family, size and face, drawing at the pen and
// measuring, all from the FreeType face of the family's fontconfig file (hitoolbox/Fonts.h),
// so that what is measured is what is drawn. Sizes are pixels (72 dpi). Glyphs are drawn
// anti-aliased in the fore colour with their coverage as alpha; bold and italic use the
// family's own bold or italic face when it has one, else a synthetic emboldening or slant.
// Outline and shadow faces are not drawn as such (callers draw offset copies themselves).
#pragma once

#include "quickdraw/Fonts.h"
#include "quickdraw/QDOffscreen.h"
#include "toolbox/MacTypes.h"

#include <string>
#include <vector>

typedef unsigned char Style;
typedef short StyleParameter;
enum : Style { normal = 0, bold = 1, italic = 2, underline = 4, outline = 8, shadow = 16,
               condense = 32, extend = 64 };

struct FontInfo {
    SInt16 ascent;
    SInt16 descent;
    SInt16 widMax;
    SInt16 leading;
};

typedef UInt32 FMFont;
typedef SInt16 FMFontStyle;
typedef SInt16 FMFontSize;
inline constexpr FMFont kInvalidFont = 0;

// --- the current port's text state (a port starts with the application font, 12, plain)
void TextFont(short family);
void TextSize(short size);
void TextFace(StyleParameter face);
void GetFontInfo(FontInfo* info);

// --- drawing at the pen (its v is the baseline); the pen moves by the width drawn
void DrawString(ConstStr255Param text);
void DrawText(const void* textBuffer, short firstByte, short byteCount);
void DrawChar(short ch);

// --- measuring in the current port's font
short StringWidth(ConstStr255Param text);
short TextWidth(const void* textBuffer, short firstByte, short byteCount);
short CharWidth(short ch);
// The layout box of a run drawn at (0, 0) on the baseline: left 0, right its advance width,
// top -ascent and bottom the descent of the font; the same box the Unicode layouts measure,
// so the two measures of a line agree.
void QDTextBounds(short byteCount, const void* textAddr, Rect* bounds);
// Metrics of a family at a size and face without a port. Unknown families answer
// kFMInvalidFontFamilyErr; a size of 0 means 12.
OSStatus FetchFontInfo(SInt16 fontID, SInt16 fontSize, SInt16 fontStyle, FontInfo* info);

// The font of a family and style: one number per face file of the family (bold and italic
// faces are their own fonts when the family has them; intrinsicStyle tells which of the asked
// bits the font carries itself, the rest are synthesised).
OSStatus FMGetFontFromFontFamilyInstance(FMFontFamily family, FMFontStyle style, FMFont* font,
                                         FMFontStyle* intrinsicStyle);

namespace vardo::qd::text {

// Text bytes are in the family's encoding (hitoolbox/Fonts.h): Mac Roman or Mac Japanese.
// They are turned into Unicode for drawing.
std::u32string DecodeBytes(FMFontFamily family, const UInt8* bytes, size_t size);

struct Metrics {
    int ascent = 0;   // pixels above the baseline
    int descent = 0;  // below
    int leading = 0;
    int widMax = 0;   // widest advance of the face
};

// A FreeType face of a family at a pixel size with QuickDraw face bits; families not known
// fall back to the application font. Faces are cached by the three numbers.
class Face;
const Face* FaceFor(FMFontFamily family, int pixelSize, int style);
Metrics FaceMetrics(const Face* face);
// Advance width in pixels (rounded once, at the end) of a run.
int Advance(const Face* face, const std::u32string& text);

// Draws a run with its baseline origin at (x, y) in the pixel map's coordinates (its bounds),
// in the colour with the glyph coverage as alpha over what is there, cut by the clip
// rectangles (none: the whole map). Only 32-bit maps are drawn.
void DrawRun(const Face* face, const std::u32string& text, int x, int y, const RGBColor& color,
             const PixMap& map, const std::vector<Rect>* clip);

} // namespace vardo::qd::text
