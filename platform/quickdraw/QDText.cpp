// QuickDraw text and the glyph faces behind it (QuickDrawText.h), and the Unicode layouts of
// ATSUnicode.h, which measure with the same faces.
#include "quickdraw/ATSUnicode.h"
#include "quickdraw/QuickDraw.h"
#include "quickdraw/QuickDrawText.h"

#include "toolbox/MacErrors.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace qd = vardo::qd;
namespace text = vardo::qd::text;

namespace vardo::qd::text {

// One font file opened at one pixel size, plus the style work that LoadGlyph must add because the
// file lacks it. FaceLocked fills it completely before caching it; after that only the FreeType
// glyph slot behind ft changes, with each glyph loaded.
class Face {
public:
    FT_Face ft = nullptr;
    // Set when bold was asked for but the chosen file is not bold itself, so the outline has to be
    // thickened. synthItalic is the same for the slant.
    bool synthBold = false;
    bool synthItalic = false;
    // Kept because the thickening in LoadGlyph grows with the size.
    int pixelSize = 12;
    // In whole pixels, rounded from FreeType's 26.6 fixed-point values (64 units to a pixel).
    Metrics metrics;
};

} // namespace vardo::qd::text

namespace {

// Not recursive: code that already holds it must call the functions ending in Locked, since
// FaceFor, Advance and DrawRun would lock it a second time and hang.
std::mutex gMutex;  // FreeType faces are not safe across threads; every use holds it

// Starts FreeType on the first call and keeps the result for the whole run. A failed start is kept
// too, as null, and FaceLocked then returns no face.
FT_Library Library() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            return static_cast<FT_Library>(nullptr);
        return l;
    }();
    return library;
}

// Families 0 and 1, negative numbers and numbers without a name all become the application font,
// so a stale or unset font number in a port still gives text.
FMFontFamily Resolve(FMFontFamily family) {
    if (family <= 1 || !fonts::FamilyUTF8Name(family))
        return GetAppFont();
    return family;
}

// The face file of a family with bold and italic, and whether the file carries them itself.
std::string StyledFile(FMFontFamily family, bool wantBold, bool wantItalic, bool* isBold,
                       bool* isItalic) {
    *isBold = false;
    *isItalic = false;
    const char* regular = fonts::FamilyFile(family);
    const char* name = fonts::FamilyUTF8Name(family);
    // With no style asked there is nothing to search for, and without a name there is nothing to
    // search by. An empty string tells FaceLocked that no file exists.
    if ((!wantBold && !wantItalic) || !name)
        return regular ? regular : "";
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    FcPatternAddInteger(pattern, FC_WEIGHT, wantBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, wantItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Fontconfig expects both substitutions on a pattern before it is matched; they apply the
    // user's configuration and fill in the properties left unset here.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // The regular file is the fallback. With both flags still false, FaceLocked then synthesises
    // whatever style was asked for.
    std::string file = regular ? regular : "";
    if (match) {
        FcChar8* fam = nullptr;
        FcChar8* path = nullptr;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        // FcFontMatch returns the closest font it knows, which may belong to another family.
        // Comparing the names keeps a styled run from switching typeface; a synthesised style of
        // the right family is preferred.
        if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch &&
            std::strcmp(reinterpret_cast<const char*>(fam), name) == 0 &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            // Demibold and heavier count as bold. If bold italic is asked and the match is bold
            // but upright, b is true and i is false, neither branch below applies, and both styles
            // are synthesised on the regular file.
            bool b = weight >= FC_WEIGHT_DEMIBOLD;
            bool i = slant != FC_SLANT_ROMAN;
            // Only a face that gives what was asked replaces the regular one.
            if (b == wantBold && i == wantItalic) {
                // The path belongs to the match pattern, so it has to be copied into the string
                // before the pattern is destroyed.
                file = reinterpret_cast<const char*>(path);
                *isBold = b;
                *isItalic = i;
            } else if (b == wantBold && wantBold && !wantItalic) {
                file = reinterpret_cast<const char*>(path);
                *isBold = true;
            }
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// Finds or opens the face for a family, size and style; the caller must hold gMutex. Entries are
// never removed from the cache, so the returned pointer stays usable after the lock is released.
// Null means that FreeType or the font file could not be opened.
const text::Face* FaceLocked(FMFontFamily family, int pixelSize, int style) {
    static std::map<std::tuple<int, int, int>, std::unique_ptr<text::Face>> cache;
    // Resolving before the key is built lets 0, 1 and unknown families share the application
    // font's entry instead of opening the same file again.
    family = Resolve(family);
    if (pixelSize <= 0)
        pixelSize = 12;
    pixelSize = std::min(pixelSize, 2048);
    // Other style bits have no effect on the face, so they are dropped here to keep them from
    // creating duplicate cache entries.
    style &= (bold | italic);
    auto key = std::make_tuple(int(family), pixelSize, style);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second.get();
    FT_Library lib = Library();
    if (!lib)
        return nullptr;
    bool isBold = false, isItalic = false;
    std::string file = StyledFile(family, style & bold, style & italic, &isBold, &isItalic);
    auto face = std::make_unique<text::Face>();
    // A failure is not cached, so the next request for the same key tries the file again.
    if (file.empty() || FT_New_Face(lib, file.c_str(), 0, &face->ft) != 0)
        return nullptr;
    // A width of 0 tells FreeType to use the height for both directions.
    FT_Set_Pixel_Sizes(face->ft, 0, FT_UInt(pixelSize));
    face->pixelSize = pixelSize;
    // The flags from StyledFile say what the file brings itself; only the remainder is
    // synthesised, otherwise a bold file would be thickened twice.
    face->synthBold = (style & bold) && !isBold;
    face->synthItalic = (style & italic) && !isItalic;
    const FT_Size_Metrics& m = face->ft->size->metrics;
    // Ascent and descent round up so that no part of a pixel row is cut off: an ascender of 700
    // gives (700 + 63) >> 6 = 11.
    face->metrics.ascent = int((m.ascender + 63) >> 6);
    // FreeType's descender is negative below the baseline, hence the sign change: -150 gives 213
    // >> 6 = 3.
    face->metrics.descent = int((-m.descender + 63) >> 6);
    // Leading is what the line height leaves over, never below zero. With the ascent of 11 and
    // descent of 3 above, a height of 960 rounds to 15 and gives a leading of 1.
    face->metrics.leading =
        std::max(0, int((m.height + 32) >> 6) - face->metrics.ascent - face->metrics.descent);
    // Synthetic bold makes each advance one pixel wider in LoadGlyph, so the widest advance has to
    // grow with it.
    face->metrics.widMax = int((m.max_advance + 63) >> 6) + (face->synthBold ? 1 : 0);
    const text::Face* result = face.get();
    cache.emplace(key, std::move(face));
    return result;
}

// Loads a glyph of the face with its synthetic styles applied; false when it has none.
bool LoadGlyph(const text::Face* face, char32_t c, bool render) {
    // A character the font does not map gives index 0, the font's missing-character glyph, which
    // is loaded and measured like another glyph.
    FT_UInt index = FT_Get_Char_Index(face->ft, c);
    if (FT_Load_Glyph(face->ft, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0)
        return false;
    // The slot is shared by the whole face and overwritten by the next load, so callers read the
    // advance and bitmap before loading again, under the same lock.
    FT_GlyphSlot slot = face->ft->glyph;
    // Slanting and thickening work on outlines, so they must come before rendering; a glyph stored
    // as a bitmap is left as it is.
    if (face->synthItalic && slot->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_GlyphSlot_Oblique(slot);
    if (face->synthBold && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The strength is in 1/64 pixel: at 12 pixels 64 * 12 / 24 + 16 = 48, three quarters of a
        // pixel; at 24 pixels it is 80, one and a quarter.
        FT_Outline_Embolden(&slot->outline, 64 * face->pixelSize / 24 + 16);
        // Thickening the outline does not touch the slot's advance, so one pixel (64 units) is
        // added by hand to keep neighbouring strokes apart.
        slot->advance.x += 64;
    }
    if (render && slot->format != FT_GLYPH_FORMAT_BITMAP)
        return FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0;
    return true;
}

// Measures a run in whole pixels with the glyph loading that DrawLocked uses, so synthetic bold
// counts in both. The caller must hold gMutex.
int AdvanceLocked(const text::Face* face, const std::u32string& s) {
    if (!face)
        return 0;
    long total = 0;
    for (char32_t c : s) {
        // Line ends take no width and draw nothing; DrawLocked skips the same characters, which
        // keeps measured and drawn runs the same length.
        if (c == '\r' || c == '\n')
            continue;
        if (LoadGlyph(face, c, false))
            total += face->ft->glyph->advance.x;
    }
    // Rounding happens once, on the sum. Three advances of 7.5 pixels are 1440 units, and (1440 +
    // 32) >> 6 = 23; rounding each glyph first would give 24.
    return int((total + 32) >> 6);
}

// Turns bytes of the named encoding into code points through iconv, putting '?' where a byte
// cannot be converted.
std::u32string Convert(const char* encoding, const UInt8* bytes, size_t size) {
    std::u32string out;
    iconv_t cd = iconv_open("UTF-32LE", encoding);
    // Without a converter for the encoding, ASCII still comes through and each other byte becomes
    // '?'.
    if (cd == iconv_t(-1)) {
        for (size_t i = 0; i < size; ++i)
            out.push_back(bytes[i] < 0x80 ? char32_t(bytes[i]) : U'?');
        return out;
    }
    std::string in(reinterpret_cast<const char*>(bytes), size);
    char* inp = in.data();
    size_t inLeft = in.size();
    // Room for one four-byte code point per input byte, and two more, so a stop in the loop below
    // comes from the input and not from a full buffer.
    std::string buf(4 * size + 8, '\0');
    while (inLeft > 0) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        // iconv moves inp and inLeft past what it converted, so each round resumes after the last
        // good character with the output buffer reused from its start.
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        size_t produced = buf.size() - outLeft;
        for (size_t i = 0; i + 3 < produced; i += 4) {
            UInt32 v = UInt32(UInt8(buf[i])) | UInt32(UInt8(buf[i + 1])) << 8 |
                       UInt32(UInt8(buf[i + 2])) << 16 | UInt32(UInt8(buf[i + 3])) << 24;
            out.push_back(char32_t(v));
        }
        if (r == size_t(-1) && inLeft > 0 && outLeft >= 4) {
            // An unconvertible or cut byte shows as '?' and is skipped.
            out.push_back(U'?');
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

CGrafPtr CurrentPort() {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    return port;
}

// The caller must hold gMutex. A port text size of 0 stands for 12 pixels, and without a port the
// application font at 12 is used.
const text::Face* PortFaceLocked(CGrafPtr port) {
    if (!port)
        return FaceLocked(0, 12, 0);
    return FaceLocked(port->txFont, port->txSize ? port->txSize : 12, port->txFace);
}

std::u32string PortText(CGrafPtr port, const void* bytes, size_t size) {
    return text::DecodeBytes(port ? port->txFont : 0, static_cast<const UInt8*>(bytes), size);
}

// Blends a run into a 32-bit map with its baseline at y, in the coordinates of map.bounds. The
// caller must hold gMutex.
void DrawLocked(const text::Face* face, const std::u32string& s, int x, int y,
                const RGBColor& color, const PixMap& map, const std::vector<Rect>* clip) {
    if (!face || map.pixelSize != 32 || !map.baseAddr)
        return;
    // A null clip means the whole map, while a list that is present but empty draws nothing.
    std::vector<Rect> whole{map.bounds};
    const std::vector<Rect>& rects = clip ? *clip : whole;
    const UInt8 cr = UInt8(color.red >> 8), cg = UInt8(color.green >> 8), cb = UInt8(color.blue >> 8);
    // The pen is kept in 1/64 pixel so that fractions of advances add up along the run instead of
    // being lost at each glyph.
    long pen = long(x) * 64;
    for (char32_t c : s) {
        if (c == '\r' || c == '\n')
            continue;
        if (!LoadGlyph(face, c, true))
            continue;
        FT_GlyphSlot slot = face->ft->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        // Only the glyph's position is rounded. From x = 10 (640 units), an advance of 480 puts
        // the pen at 1120, and (1120 + 32) >> 6 places the next glyph at 18.
        int gx = int((pen + 32) >> 6) + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline while y grows downwards, hence the
        // subtraction.
        int gy = y - slot->bitmap_top;
        // Bitmaps in other pixel modes are not drawn, but the pen still moves past them below.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (const Rect& r0 : rects) {
                Rect r;
                if (!SectRect(&r0, &map.bounds, &r))
                    continue;
                // The glyph box cut by the rectangle; when they do not meet, the start is not
                // below the end and the loops do not run.
                int y0 = std::max<int>(gy, r.top), y1 = std::min<int>(gy + int(bm.rows), r.bottom);
                int x0 = std::max<int>(gx, r.left), x1 = std::min<int>(gx + int(bm.width), r.right);
                for (int py = y0; py < y1; ++py) {
                    const UInt8* cov = bm.buffer + long(py - gy) * bm.pitch;
                    UInt8* row = reinterpret_cast<UInt8*>(map.baseAddr) +
                                 long(py - map.bounds.top) * map.rowBytes;
                    for (int px = x0; px < x1; ++px) {
                        unsigned a = cov[px - gx];
                        if (!a)
                            continue;
                        // Four bytes per pixel in the order alpha, red, green, blue, the same as
                        // FillPixels writes.
                        UInt8* p = row + long(px - map.bounds.left) * 4;
                        unsigned da = p[0];
                        // Straight-alpha "over": coverage in the colour over what is there.
                        unsigned oa = a * 255 + da * (255 - a);  // x255
                        if (!oa)
                            continue;
                        auto mix = [&](unsigned sc, unsigned dc) {
                            return UInt8((sc * a * 255 + dc * da * (255 - a) + oa / 2) / oa);
                        };
                        p[1] = mix(cr, p[1]);
                        p[2] = mix(cg, p[2]);
                        p[3] = mix(cb, p[3]);
                        p[0] = UInt8((oa + 127) / 255);
                    }
                }
            }
        }
        pen += slot->advance.x;
    }
}

} // namespace

namespace vardo::qd::text {

// Decodes text in the encoding of the family that will really be drawn, which is why the number is
// resolved first. Japanese families are read as Shift-JIS; every other encoding is read as Mac
// Roman.
std::u32string DecodeBytes(FMFontFamily family, const UInt8* bytes, size_t size) {
    TextEncoding enc = kTextEncodingMacRoman;
    FMGetFontFamilyTextEncoding(Resolve(family), &enc);
    if (enc == kTextEncodingMacRoman) {
        // Mac Roman equals ASCII below 0x80, so such text needs no converter and each byte is its
        // own code point.
        bool ascii = std::all_of(bytes, bytes + size, [](UInt8 b) { return b < 0x80; });
        if (ascii)
            return std::u32string(bytes, bytes + size);
    }
    return Convert(enc == kTextEncodingMacJapanese ? "SHIFT_JIS" : "MACINTOSH", bytes, size);
}

// The lock covers only the lookup; the face outlives it because the cache keeps it.
const Face* FaceFor(FMFontFamily family, int pixelSize, int style) {
    std::lock_guard<std::mutex> lock(gMutex);
    return FaceLocked(family, pixelSize, style);
}

// Needs no lock, since the metrics are set before a face is cached and not changed afterwards.
Metrics FaceMetrics(const Face* face) { return face ? face->metrics : Metrics{}; }

int Advance(const Face* face, const std::u32string& s) {
    std::lock_guard<std::mutex> lock(gMutex);
    return AdvanceLocked(face, s);
}

void DrawRun(const Face* face, const std::u32string& s, int x, int y, const RGBColor& color,
             const PixMap& map, const std::vector<Rect>* clip) {
    std::lock_guard<std::mutex> lock(gMutex);
    DrawLocked(face, s, x, y, color, map, clip);
}

} // namespace vardo::qd::text

// --- the port's text state

void TextFont(short family) {
    // Only the number is stored. The face is looked up when text is measured or drawn, so font,
    // size and style can be set in whatever order.
    if (CGrafPtr port = CurrentPort())
        port->txFont = family;
}

void TextSize(short size) {
    if (CGrafPtr port = CurrentPort())
        port->txSize = size;
}

void TextFace(StyleParameter face) {
    if (CGrafPtr port = CurrentPort())
        port->txFace = face;
}

void GetFontInfo(FontInfo* info) {
    if (!info)
        return;
    CGrafPtr port = CurrentPort();
    text::Metrics m = text::FaceMetrics(
        text::FaceFor(port ? port->txFont : 0, port && port->txSize ? port->txSize : 12,
                      port ? port->txFace : 0));
    *info = FontInfo{SInt16(m.ascent), SInt16(m.descent), SInt16(m.widMax), SInt16(m.leading)};
}

// Unlike GetFontInfo this works without a port and reports an unknown family instead of falling
// back to the application font.
OSStatus FetchFontInfo(SInt16 fontID, SInt16 fontSize, SInt16 fontStyle, FontInfo* info) {
    if (!info)
        return paramErr;
    // Numbers up to 1 pass this check because Resolve maps them to the application font.
    if (fontID > 1 && !fonts::FamilyUTF8Name(fontID))
        return kFMInvalidFontFamilyErr;
    const text::Face* face = text::FaceFor(fontID, fontSize ? fontSize : 12, fontStyle);
    if (!face)
        return kFMInvalidFontFamilyErr;
    text::Metrics m = text::FaceMetrics(face);
    *info = FontInfo{SInt16(m.ascent), SInt16(m.descent), SInt16(m.widMax), SInt16(m.leading)};
    return noErr;
}

// --- drawing at the pen

void DrawText(const void* textBuffer, short firstByte, short byteCount) {
    CGrafPtr port = CurrentPort();
    if (!port || !textBuffer || byteCount <= 0 || firstByte < 0)
        return;
    std::u32string s =
        PortText(port, static_cast<const UInt8*>(textBuffer) + firstByte, size_t(byteCount));
    std::vector<Rect> clip;
    // The clip is fetched before gMutex is taken, so this function does not hold the text lock
    // while waiting for the clip lock.
    bool clipped = qd::PortClip(port, &clip);
    std::lock_guard<std::mutex> lock(gMutex);
    // One lock spans lookup, drawing and measuring; going through FaceFor here would lock the
    // mutex a second time.
    const text::Face* face = PortFaceLocked(port);
    DrawLocked(face, s, port->penLoc.h, port->penLoc.v, port->foreColor, port->pixMap,
               clipped ? &clip : nullptr);
    // The pen moves by the full measured width, even where the clip hid the glyphs, so the next
    // call continues the line.
    port->penLoc.h = short(port->penLoc.h + AdvanceLocked(face, s));
}

void DrawString(ConstStr255Param s) {
    // A Pascal string: the first byte is the length, the text follows it. A length of 0 is turned
    // away by DrawText.
    if (s)
        DrawText(s + 1, 0, s[0]);
}

void DrawChar(short ch) {
    // Only the low byte of the argument is the character.
    UInt8 b = UInt8(ch);
    DrawText(&b, 0, 1);
}

short TextWidth(const void* textBuffer, short firstByte, short byteCount) {
    if (!textBuffer || byteCount <= 0 || firstByte < 0)
        return 0;
    // The port may be null here; the text is then measured in the application font at 12 pixels.
    CGrafPtr port = CurrentPort();
    std::u32string s =
        PortText(port, static_cast<const UInt8*>(textBuffer) + firstByte, size_t(byteCount));
    std::lock_guard<std::mutex> lock(gMutex);
    return short(AdvanceLocked(PortFaceLocked(port), s));
}

short StringWidth(ConstStr255Param s) { return s ? TextWidth(s + 1, 0, s[0]) : 0; }

short CharWidth(short ch) {
    UInt8 b = UInt8(ch);
    return TextWidth(&b, 0, 1);
}

void QDTextBounds(short byteCount, const void* textAddr, Rect* bounds) {
    if (!bounds)
        return;
    *bounds = Rect{0, 0, 0, 0};
    CGrafPtr port = CurrentPort();
    std::u32string s = byteCount > 0 && textAddr
                           ? PortText(port, textAddr, size_t(byteCount))
                           : std::u32string();
    // Fetched even for an empty run, so its box has no width but still has the height of the font.
    const text::Face* face =
        text::FaceFor(port ? port->txFont : 0, port && port->txSize ? port->txSize : 12,
                      port ? port->txFace : 0);
    text::Metrics m = text::FaceMetrics(face);
    // The layout box of the run, as the Unicode layouts measure it: both measures of a caption
    // then agree (an italic's overhang would otherwise widen only this one).
    *bounds = Rect{SInt16(-m.ascent), 0, SInt16(m.descent), SInt16(text::Advance(face, s))};
}

// --- fonts of families: number = family x 4 + (bold, italic) bits, so one number per face.

OSStatus FMGetFontFromFontFamilyInstance(FMFontFamily family, FMFontStyle style, FMFont* font,
                                         FMFontStyle* intrinsicStyle) {
    if (!font)
        return paramErr;
    if (!fonts::FamilyUTF8Name(family))
        return kFMInvalidFontFamilyErr;
    int want = style & (bold | italic);
    bool isBold = false, isItalic = false;
    {
        // StyledFile is called only for its two flags; the path it returns is dropped.
        std::lock_guard<std::mutex> lock(gMutex);
        StyledFile(family, want & bold, want & italic, &isBold, &isItalic);
    }
    // The number carries only the styles the file has itself. Family 20 with a bold file of its
    // own gives 20 * 4 + 1 = 81 for bold; if the bold must be synthesised it gives 80, and the
    // caller sees from intrinsicStyle that bold is still to be added.
    int intrinsic = (isBold ? bold : 0) | (isItalic ? italic : 0);
    *font = FMFont(UInt32(UInt16(family)) << 2 | UInt32(intrinsic));
    if (intrinsicStyle)
        *intrinsicStyle = FMFontStyle(intrinsic);
    return noErr;
}

// --- Unicode layouts

struct ATSUStyleRecord {
    // A number as FMGetFontFromFontFamilyInstance makes it; left at kInvalidFont, the layout is
    // measured in the application font.
    FMFont font = kInvalidFont;
    // 16.16 fixed point, so 12 << 16 is 12.
    Fixed size = 12 << 16;
    bool bold = false;
    bool italic = false;
};
struct ATSUTextLayoutRecord {
    // Already decoded to code points, and owned by the layout, so the caller's buffer is not
    // needed after creation.
    std::u32string text;
    ATSUStyleRecord style;
};

OSStatus ATSUCreateStyle(ATSUStyle* style) {
    if (!style)
        return paramErr;
    *style = new ATSUStyleRecord;
    return noErr;
}

OSStatus ATSUDisposeStyle(ATSUStyle style) {
    delete style;
    return noErr;
}

OSStatus ATSUSetAttributes(ATSUStyle style, ItemCount count, const ATSUAttributeTag tags[],
                           const ByteCount sizes[], const ATSUAttributeValuePtr values[]) {
    if (!style || count < 0 || (count > 0 && (!tags || !sizes || !values)))
        return paramErr;
    // Attributes are stored one by one as they pass their checks; when one fails, those before it
    // in the arrays stay set.
    for (ItemCount i = 0; i < count; ++i) {
        if (!values[i])
            return paramErr;
        switch (tags[i]) {
        case kATSUFontTag: {
            // The size is compared before the copy, so memcpy reads no more than the caller says
            // is there.
            if (sizes[i] != sizeof(ATSUFontID))
                return paramErr;
            ATSUFontID f;
            std::memcpy(&f, values[i], sizeof f);
            // The family is the number without its two style bits: 81 >> 2 = 20. It must be known
            // by name.
            if (f == kInvalidFont || !fonts::FamilyUTF8Name(FMFontFamily(f >> 2)))
                return kATSUInvalidFontErr;
            style->font = f;
            break;
        }
        case kATSUSizeTag:
            if (sizes[i] != sizeof(Fixed))
                return paramErr;
            std::memcpy(&style->size, values[i], sizeof(Fixed));
            break;
        case kATSUQDBoldfaceTag:
        case kATSUQDItalicTag: {
            if (sizes[i] != sizeof(Boolean))
                return paramErr;
            Boolean b;
            std::memcpy(&b, values[i], 1);
            (tags[i] == kATSUQDBoldfaceTag ? style->bold : style->italic) = b != 0;
            break;
        }
        default:
            return paramErr;
        }
    }
    return noErr;
}

OSStatus ATSUCreateTextLayoutWithTextPtr(ConstUniCharArrayPtr textPtr, UniCharArrayOffset offset,
                                         UniCharCount length, UniCharCount totalLength,
                                         ItemCount numberOfRuns, const UniCharCount runLengths[],
                                         ATSUStyle styles[], ATSUTextLayout* layout) {
    (void)runLengths;
    if (!layout || (!textPtr && totalLength > 0))
        return paramErr;
    // Written as a subtraction after the offset check, so that a huge length cannot wrap around as
    // offset + length could.
    if (offset > totalLength || length > totalLength - offset)
        return paramErr;
    auto* l = new ATSUTextLayoutRecord;
    // The first style serves for the whole text and is copied, so later changes to the style, or
    // its disposal, do not reach the layout.
    if (numberOfRuns > 0 && styles && styles[0])
        l->style = *styles[0];
    // UTF-16 to code points; a lone surrogate stands as U+FFFD.
    for (UniCharCount i = offset; i < offset + length; ++i) {
        UniChar c = textPtr[i];
        // A pair such as D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A pair cut in
        // two by the end of the range counts as a lone surrogate.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < offset + length && textPtr[i + 1] >= 0xDC00 &&
            textPtr[i + 1] < 0xE000) {
            l->text.push_back(char32_t(0x10000 + ((c - 0xD800) << 10) + (textPtr[i + 1] - 0xDC00)));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            l->text.push_back(U'\uFFFD');
        } else {
            l->text.push_back(c);
        }
    }
    *layout = l;
    return noErr;
}

OSStatus ATSUDisposeTextLayout(ATSUTextLayout layout) {
    delete layout;
    return noErr;
}

OSStatus ATSUGetUnjustifiedBounds(ATSUTextLayout layout, UniCharArrayOffset lineStart,
                                  UniCharCount lineLength, ATSUTextMeasurement* before,
                                  ATSUTextMeasurement* after, ATSUTextMeasurement* ascent,
                                  ATSUTextMeasurement* descent) {
    (void)lineStart;
    (void)lineLength;
    if (!layout)
        return paramErr;
    const ATSUStyleRecord& st = layout->style;
    FMFontFamily family = st.font == kInvalidFont ? GetAppFont() : FMFontFamily(st.font >> 2);
    // Styles come from the font number's low bits and from the style's own switches; either one is
    // enough.
    int style = int(st.font & 3) | (st.bold ? bold : 0) | (st.italic ? italic : 0);
    // Rounds to whole pixels, halves upwards: 12.5 becomes 13. A size that rounds to 0 is replaced
    // by 12 in FaceLocked.
    int pixels = int(std::lround(st.size / 65536.0));
    const text::Face* face = text::FaceFor(family, pixels, style);
    text::Metrics m = text::FaceMetrics(face);
    if (before)
        *before = 0;
    // Measures the whole text of the layout, as a 16.16 value; each result is optional, so null
    // pointers are passed over.
    if (after)
        *after = Fixed(text::Advance(face, layout->text)) << 16;
    if (ascent)
        *ascent = Fixed(m.ascent) << 16;
    if (descent)
        *descent = Fixed(m.descent) << 16;
    return noErr;
}
