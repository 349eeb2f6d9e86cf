#include "hitoolbox/Appearance.h"

#include "hitoolbox/Fonts.h"
#include "toolbox/MacErrors.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <vector>

namespace {

constexpr UniChar kEllipsis = 0x2026;

struct Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// One face per theme font size, loaded once; FreeType is used from one thread at a time.
std::mutex gLock;

FT_Face ThemeFace(ThemeFontID font) {
    static Face faces[2];
    int which = font == kThemeSystemFont ? 0 : 1;
    Face& f = faces[which];
    if (!f.library) {
        if (FT_Init_FreeType(&f.library) != 0)
            return nullptr;
        const char* file = fonts::FamilyFile(GetAppFont());
        if (!file || !*file || FT_New_Face(f.library, file, 0, &f.face) != 0)
            return nullptr;
        FT_Set_Pixel_Sizes(f.face, 0, which == 0 ? 13 : 11);
    }
    return f.face;
}

long Measure(FT_Face face, const std::vector<UniChar>& chars) {
    long width = 0;
    for (UniChar c : chars) {
        if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0)
            continue;
        width += face->glyph->advance.x;
    }
    return (width + 63) / 64;
}

std::vector<UniChar> Chars(CFStringRef text) {
    std::vector<UniChar> chars(size_t(CFStringGetLength(text)));
    if (!chars.empty())
        CFStringGetCharacters(text, CFRangeMake(0, CFIndex(chars.size())), chars.data());
    return chars;
}

} // namespace

long ThemeTextWidth(CFStringRef text, ThemeFontID font) {
    if (!text)
        return -1;
    std::lock_guard<std::mutex> g(gLock);
    FT_Face face = ThemeFace(font);
    return face ? Measure(face, Chars(text)) : -1;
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
    if (Measure(face, chars) <= pixelWidth)
        return noErr;
    std::vector<UniChar> shown;
    size_t removed = 0;
    do {
        ++removed;
        if (removed > chars.size()) {
            shown.assign(1, kEllipsis);
            break;
        }
        size_t left, right;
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
