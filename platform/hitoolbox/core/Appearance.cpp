/*
 * Measures, wraps, truncates and draws theme text by rendering FreeType glyphs straight into the
 * current port's pixels. The calls that measure or draw take gLock, get a face from ThemeFace,
 * turn the string into UniChars and work on those. GlyphOf alone loads glyphs, and both measuring
 * and drawing read its cache, so a text takes the same width in both. The faces and that cache are
 * plain statics, so the helpers that reach them must run with gLock held. UseThemeFont stands
 * apart: it only sets the port's QuickDraw font and needs no face.
 */
#include "hitoolbox/Appearance.h"

#include "quickdraw/Fonts.h"
#include "quickdraw/QuickDrawText.h"
#include "toolbox/MacErrors.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr UniChar kEllipsis = 0x2026;
// The text-edit justifications (Controls.h).
constexpr SInt16 kCentre = 1, kFlushRight = -1;
// Glyphs keep the light hinting's advances, so what is measured is what is drawn; they are
// rendered in FreeType's grey levels (the light hinting desktops use) and blended over the
// port, as Qt's widgets beside them draw their text.
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;

struct Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Set by the first attempt, whether it worked or not.
    bool tried = false;
};

// One face per theme font, loaded once; FreeType is used from one thread at a time.
std::mutex gLock;

std::string BoldFile(const char* regular) {
    std::string found;
    FcPattern* pattern = FcPatternCreate();
    const char* family = fonts::FamilyUTF8Name(GetAppFont());
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family ? family : "DejaVu Sans"));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
    // first and then the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        // The string belongs to the match, so it is copied into found before the match is
        // destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            found = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    // With no match the regular file is used, so emphasized text loses its weight but is still
    // drawn.
    return found.empty() ? std::string(regular) : found;
}

// Slot 0 is the system font at 13 pixels, slot 2 the bold face at 11, and slot 1 serves every
// other ID with the regular face at 11. The font file is looked up only on the first call for a
// slot, so a later change of the application font does not reach a face already loaded. Null means
// there is no usable face, and callers must check for it.
FT_Face ThemeFace(ThemeFontID font) {
    static Face faces[3];
    int which = font == kThemeSystemFont ? 0 : font == kThemeSmallEmphasizedSystemFont ? 2 : 1;
    Face& f = faces[which];
    if (!f.tried) {
        // Set before the steps that can fail, so a missing font costs one attempt and later calls
        // get null at once.
        f.tried = true;
        if (FT_Init_FreeType(&f.library) != 0)
            return nullptr;
        const char* file = fonts::FamilyFile(GetAppFont());
        if (!file || !*file)
            return nullptr;
        std::string path = which == 2 ? BoldFile(file) : std::string(file);
        if (FT_New_Face(f.library, path.c_str(), 0, &f.face) != 0) {
            f.face = nullptr;
            return nullptr;
        }
        // A width of 0 tells FreeType to use the height for both.
        FT_Set_Pixel_Sizes(f.face, 0, which == 0 ? 13 : 11);
    }
    return f.face;
}

// Ascent and descent in whole pixels, both positive.
struct VMetrics {
    int ascent;
    int descent;
};
// Rounds both up from 26.6 units. FreeType's descender is negative below the baseline, hence the
// sign change: an ascender of 650 gives 713 / 64 = 11, and a descender of -150 gives 213 / 64 = 3.
VMetrics Vertical(FT_Face face) {
    return VMetrics{int((face->size->metrics.ascender + 63) / 64),
                    int((-face->size->metrics.descender + 63) / 64)};
}

// A character's glyph as FreeType loads and renders it: its advance in 26.6 units and its
// coverage (0-255) with the bitmap's place from the pen and the baseline. Kept per face once
// made: windows redraw the same texts on every update pass, and loading and rendering the
// outlines again each time was most of the cost of drawing them.
struct Glyph {
    bool loaded = false;
    long advance = 0;
    int left = 0, top = 0;
    unsigned width = 0, rows = 0;
    std::vector<UInt8> coverage;  // rows x width, empty when nothing is drawn
};

// The reference stays good until a later call for the same face finds the cache full and clears
// it, so use it before asking for another glyph. A character that fails to load is cached too,
// with no advance and no coverage, and is not tried again.
const Glyph& GlyphOf(FT_Face face, UniChar c) {
    // Bounded: a text in many scripts refills it rather than growing it without end.
    constexpr size_t kMostPerFace = 4096;
    static auto* cache = new std::map<FT_Face, std::unordered_map<UniChar, Glyph>>;  // never destroyed
    auto& glyphs = (*cache)[face];
    if (auto it = glyphs.find(c); it != glyphs.end())
        return it->second;
    if (glyphs.size() >= kMostPerFace)
        glyphs.clear();
    Glyph& out = glyphs[c];
    if (FT_Load_Char(face, c, kLoadFlags) != 0)
        return out;
    FT_GlyphSlot g = face->glyph;
    out.loaded = true;
    // Taken before rendering, so a space, or a glyph that renders to nothing, still moves the pen.
    out.advance = g->advance.x;
    if (FT_Render_Glyph(g, FT_RENDER_MODE_LIGHT) == 0 && g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        out.left = g->bitmap_left;
        out.top = g->bitmap_top;
        out.width = g->bitmap.width;
        out.rows = g->bitmap.rows;
        // Scales coverage to 0-255 whatever the number of grey levels: with 16 levels the divisor
        // is 15, and a grey of 5 becomes 5 * 255 / 15 = 85.
        const unsigned levels = g->bitmap.num_grays > 1 ? g->bitmap.num_grays - 1 : 255;
        out.coverage.resize(size_t(out.width) * out.rows);
        for (unsigned row = 0; row < out.rows; ++row) {
            // Rows in FreeType's bitmap are pitch bytes apart, which can be more than the width;
            // the copy is packed without that padding.
            const unsigned char* grey = g->bitmap.buffer + long(row) * g->bitmap.pitch;
            for (unsigned col = 0; col < out.width; ++col)
                out.coverage[size_t(row) * out.width + col] = UInt8(std::min(255u, grey[col] * 255u / levels));
        }
    }
    return out;
}

// Advances in 26.6 units, one per character.
long Advance(FT_Face face, UniChar c) { return GlyphOf(face, c).advance; }

// Adds up 26.6 units and rounds up once at the end, so fractions are not rounded per character:
// three advances of 480 (7.5 pixels) make 1440 and measure 23 pixels, not 24.
long Measure(FT_Face face, const std::vector<UniChar>& chars, size_t from, size_t to) {
    long width = 0;
    for (size_t i = from; i < to; ++i)
        width += Advance(face, chars[i]);
    return (width + 63) / 64;
}

long Measure(FT_Face face, const std::vector<UniChar>& chars) { return Measure(face, chars, 0, chars.size()); }

std::vector<UniChar> Chars(CFStringRef text) {
    std::vector<UniChar> chars(size_t(CFStringGetLength(text)));
    if (!chars.empty())
        CFStringGetCharacters(text, CFRangeMake(0, CFIndex(chars.size())), chars.data());
    return chars;
}

bool IsBreak(UniChar c) { return c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029; }

// The text cut into lines: at paragraph breaks always, and with a width above 0 at the last
// space that lets the line fit (spaces at the break are dropped), or between characters when
// one word is wider than the width.
std::vector<std::vector<UniChar>> Lines(FT_Face face, const std::vector<UniChar>& chars, long width) {
    std::vector<std::vector<UniChar>> lines;
    // Starting with one paragraph makes an empty text one empty line, and a break at the very end
    // adds an empty last line.
    std::vector<std::vector<UniChar>> paragraphs(1);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (IsBreak(chars[i])) {
            // A CR LF pair is one break, so its LF is skipped.
            if (chars[i] == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n')
                ++i;
            paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(chars[i]);
        }
    }
    for (const auto& p : paragraphs) {
        if (width <= 0) {
            lines.push_back(p);
            continue;
        }
        size_t start = 0;
        // The body runs at least once, so an empty paragraph still yields its line.
        do {
            size_t end = start;
            long w = 0;
            size_t lastSpace = std::string::npos;
            while (end < p.size()) {
                long next = Advance(face, p[end]);
                // The first character is accepted however wide it is; without that a very narrow
                // width would never advance start. The sum is rounded up as Measure does, so a
                // line accepted here also measures within the width.
                if (end > start && (w + next + 63) / 64 > width)
                    break;
                if (p[end] == ' ')
                    lastSpace = end;
                w += next;
                ++end;
            }
            size_t cut = end, resume = end;
            // With characters 10 pixels wide, "ab cd" at width 40 stops at the d; the last space
            // is at 2, so the line is "ab" and the next starts at 3. At width 20 it stops on the
            // space itself and cuts there. "abcd" at width 20 has no space and splits into "ab"
            // and "cd".
            if (end < p.size()) {
                if (p[end] == ' ') {
                    cut = end;
                } else if (lastSpace != std::string::npos && lastSpace > start) {
                    cut = lastSpace;
                    resume = lastSpace + 1;
                }
            }
            // This also trims spaces that end a paragraph, so wrapped lines never count trailing
            // spaces in their width. Spaces that open a paragraph are kept when text follows them
            // on the line.
            while (cut > start && p[cut - 1] == ' ')
                --cut;
            while (resume < p.size() && p[resume] == ' ')
                ++resume;
            lines.emplace_back(p.begin() + long(start), p.begin() + long(cut));
            start = resume;
        } while (start < p.size());
    }
    return lines;
}

bool Empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

Rect Sect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right)};
    return Empty(r) ? Rect{0, 0, 0, 0} : r;
}

// Where a drawing confined to 'area' (local coordinates) may touch the current port.
std::vector<Rect> Drawable(CGrafPtr port, const Rect& area) {
    // The bounds come first, so what is returned lies inside the pixel map even when the port has
    // no clip; Plot relies on that and checks no coordinates itself.
    std::vector<Rect> out;
    Rect r = Sect(area, port->pixMap.bounds);
    if (Empty(r))
        return out;
    std::vector<Rect> clip;
    if (!vardo::qd::PortClip(port, &clip)) {
        out.push_back(r);
        return out;
    }
    for (const Rect& c : clip) {
        Rect x = Sect(r, c);
        if (!Empty(x))
            out.push_back(x);
    }
    return out;
}

// Right and bottom edges are outside. One answer per pixel also means overlapping clip rectangles
// do not blend the same pixel twice.
bool Inside(const std::vector<Rect>& rects, int x, int y) {
    for (const Rect& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

// Covers a pixel with the colour by the coverage (0-255) of its glyph.
void Plot(const PixMap& pm, int x, int y, const UInt8 argb[4], unsigned coverage) {
    int px = x - pm.bounds.left, py = y - pm.bounds.top;
    UInt8* row = reinterpret_cast<UInt8*>(pm.baseAddr) + long(py) * pm.rowBytes;
    // Points p at the red byte: a 32-bit pixel has one byte before it, a 24-bit pixel none. Other
    // depths are left untouched.
    UInt8* p = pm.pixelSize == 32 ? row + px * 4 + 1 : pm.pixelSize == 24 ? row + px * 3 : nullptr;
    if (!p)
        return;
    if (pm.pixelSize == 32)
        p[-1] = 0xFF;
    // Adding 127 rounds the division to nearest. Black at coverage 128 over 255 gives (255 * 127 +
    // 127) / 255 = 127, and coverage 255 gives exactly the text colour.
    for (int i = 0; i < 3; ++i)
        p[i] = UInt8((unsigned(p[i]) * (255 - coverage) + unsigned(argb[i + 1]) * coverage + 127) / 255);
}

// Draws one line with its baseline at y and its pen starting at x (local coordinates).
void DrawLine(FT_Face face, const PixMap& pm, const std::vector<Rect>& where, const std::vector<UniChar>& line,
              int x, int y, const UInt8 argb[4]) {
    // The pen stays in 26.6 units and only each glyph's place is rounded, so errors do not build
    // up: from x = 10 with advances of 7.5 pixels, glyphs land at 10, 18 and 25.
    long pen = long(x) * 64;
    for (UniChar c : line) {
        const Glyph& g = GlyphOf(face, c);
        // Such a glyph has no advance either, so skipping it keeps the line as wide as Measure
        // said.
        if (!g.loaded)
            continue;
        const int left = int((pen + 32) >> 6) + g.left;
        // The glyph's top counts upwards from the baseline while y grows downwards.
        const int top = y - g.top;
        for (unsigned row = 0; row < g.rows; ++row) {
            const UInt8* cover = g.coverage.data() + size_t(row) * g.width;
            for (unsigned col = 0; col < g.width; ++col)
                if (cover[col]) {
                    const int px = left + int(col), py = top + int(row);
                    if (Inside(where, px, py))
                        Plot(pm, px, py, argb, cover[col]);
                }
        }
        pen += g.advance;
    }
}

// Averages two 16-bit colour components and keeps the high byte: 0xFFFF and 0 give 0x7F.
UInt8 Mid(UInt16 a, UInt16 b) { return UInt8(((unsigned(a) + unsigned(b)) / 2) >> 8); }

} // namespace

// Treats the whole text as one line, without cutting it at breaks. -1 stands for a null text or a
// missing face.
long ThemeTextWidth(CFStringRef text, ThemeFontID font) {
    if (!text)
        return -1;
    std::lock_guard<std::mutex> g(gLock);
    FT_Face face = ThemeFace(font);
    return face ? Measure(face, Chars(text)) : -1;
}

// On entry the h of ioBounds is the width to wrap to, read only when wrap is set, and 0 or less
// means no wrapping; on return both fields hold the size found. Three lines with ascent 11 and
// descent 3 give v = 42 and a baseline of -3, measured up from the bottom. Sizes are capped at
// 0x7FFF to fit the Point.
OSStatus GetThemeTextDimensions(CFStringRef text, ThemeFontID font, ThemeDrawState, Boolean wrap,
                                Point* ioBounds, SInt16* outBaseline) {
    if (!text || !ioBounds)
        return paramErr;
    std::lock_guard<std::mutex> g(gLock);
    FT_Face face = ThemeFace(font);
    if (!face)
        return paramErr;
    const VMetrics v = Vertical(face);
    auto lines = Lines(face, Chars(text), wrap ? ioBounds->h : 0);
    long widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, Measure(face, line));
    ioBounds->h = SInt16(std::min<long>(widest, 0x7FFF));
    ioBounds->v = SInt16(std::min<long>(long(lines.size()) * (v.ascent + v.descent), 0x7FFF));
    if (outBaseline)
        *outBaseline = SInt16(-v.descent);
    return noErr;
}

OSStatus DrawThemeTextBox(CFStringRef text, ThemeFontID font, ThemeDrawState state, Boolean wrap,
                          const Rect* box, SInt16 just, void*) {
    if (!text || !box)
        return paramErr;
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    // Plot can write only these two depths, so any other is refused here rather than drawing
    // nothing.
    if (!port || !port->pixMap.baseAddr || (port->pixMap.pixelSize != 32 && port->pixMap.pixelSize != 24))
        return paramErr;
    std::lock_guard<std::mutex> g(gLock);
    FT_Face face = ThemeFace(font);
    if (!face)
        return paramErr;
    // A box that is clipped away entirely is a success with nothing to do, and skips the line
    // breaking.
    const std::vector<Rect> where = Drawable(port, *box);
    if (where.empty())
        return noErr;
    const RGBColor& fore = port->foreColor;
    const RGBColor& back = port->backColor;
    UInt8 argb[4] = {0xFF, UInt8(fore.red >> 8), UInt8(fore.green >> 8), UInt8(fore.blue >> 8)};
    // Inactive text takes the midpoint between the port's foreground and background colours.
    if (state == kThemeStateInactive) {
        argb[1] = Mid(fore.red, back.red);
        argb[2] = Mid(fore.green, back.green);
        argb[3] = Mid(fore.blue, back.blue);
    }
    const VMetrics v = Vertical(face);
    const long boxWidth = long(box->right) - box->left;
    // Lines reads a width of 0 as no wrapping, so an empty or inverted box is passed as 1.
    auto lines = Lines(face, Chars(text), wrap ? std::max<long>(boxWidth, 1) : 0);
    long top = box->top;
    for (const auto& line : lines) {
        // A line that starts inside the box is drawn even when it reaches below it; the clip list
        // cuts off the excess.
        if (top >= box->bottom)
            break;
        long width = Measure(face, line);
        long x = box->left;
        // A 61-pixel line centred in a 100-pixel box starts 19 pixels in. A line wider than the
        // box starts left of it when centred or flush right, and is clipped.
        if (just == kCentre)
            x = box->left + (boxWidth - width) / 2;
        else if (just == kFlushRight)
            x = box->right - width;
        DrawLine(face, port->pixMap, where, line, int(x), int(top + v.ascent), argb);
        top += v.ascent + v.descent;
    }
    return noErr;
}

OSStatus TruncateThemeText(CFMutableStringRef text, ThemeFontID font, ThemeDrawState,
                           SInt16 pixelWidth, TruncCode how, Boolean* truncated) {
    if (!text)
        return paramErr;
    if (truncated)
        *truncated = false;
    std::lock_guard<std::mutex> g(gLock);
    FT_Face face = ThemeFace(font);
    if (!face)
        return paramErr;
    std::vector<UniChar> chars = Chars(text);
    // A text that fits is left unchanged, with truncated still false.
    if (Measure(face, chars) <= pixelWidth)
        return noErr;
    std::vector<UniChar> shown;
    size_t removed = 0;
    do {
        ++removed;
        // Reached when even the ellipsis alone is too wide; it is used anyway, so the result can
        // exceed pixelWidth.
        if (removed > chars.size()) {
            shown.assign(1, kEllipsis);
            break;
        }
        size_t left, right;
        // The left part gets the odd character: ten characters less three leave seven, four before
        // the ellipsis and three after. Any other code cuts at the end.
        if (how == truncMiddle) {
            size_t remaining = chars.size() - removed;
            left = (remaining + 1) / 2;
            right = remaining - left;
        } else {
            left = chars.size() - removed;
            right = 0;
        }
        shown.assign(chars.begin(), chars.begin() + long(left));
        shown.push_back(kEllipsis);
        shown.insert(shown.end(), chars.end() - long(right), chars.end());
    } while (Measure(face, shown) > pixelWidth);
    CFStringRef replacement = CFStringCreateWithCharacters(nullptr, shown.data(), CFIndex(shown.size()));
    CFStringReplaceAll(text, replacement);
    CFRelease(replacement);
    if (truncated)
        *truncated = true;
    return noErr;
}

OSStatus UseThemeFont(ThemeFontID font, ScriptCode) {
    if (font > kThemeSmallEmphasizedSystemFont)
        return paramErr;
    TextFont(GetAppFont());
    // These sizes and the bold choice repeat those in ThemeFace; change both together, or
    // QuickDraw text and theme text will differ.
    TextSize(font == kThemeSystemFont ? 13 : 11);
    TextFace(font == kThemeSmallEmphasizedSystemFont ? bold : normal);
    return noErr;
}
