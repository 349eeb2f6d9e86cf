// Fonts and text: family numbers, languages, what a font's encoding can hold, and truncation.
#include "cineloom/engine/model/MVModelUtility.h"

#include "corefoundation/CFData.h"
#include "hitoolbox/Appearance.h"
#include "quickdraw/Fonts.h"

#include <vector>

namespace {

// The encoding of the family the font name gives, or false when it cannot be read.
bool FontEncoding(CFStringRef fontName, CFStringEncoding* encoding) {
    TextEncoding e = 0;
    // FontNameToQDFontID answers an unknown name with the application font, so such a name is
    // judged by that font's encoding and does not fail here.
    if (FMGetFontFamilyTextEncoding(MVModelUtility::FontNameToQDFontID(fontName), &e) != noErr)
        return false;
    *encoding = CFStringEncoding(e);
    return true;
}

// Bytes the text needs in the encoding; false when some character has no representation.
bool MeasureConversion(CFStringRef text, CFStringEncoding encoding, UInt8 lossByte,
                       CFIndex* bytes) {
    CFIndex length = CFStringGetLength(text);
    // With no buffer, CFStringGetBytes only counts. With a loss byte of zero it stops at the first
    // character the encoding lacks, so fewer characters than the length means the text does not
    // fit. With another loss byte, such characters are replaced and counted too.
    CFIndex converted = CFStringGetBytes(text, CFRangeMake(0, length), encoding, lossByte, false,
                                         nullptr, 0, bytes);
    return converted == length;
}

// Whether the whole text converts into the encoding, in a buffer sized from the measured
// length: encodings of more than two bytes a character need more than twice the length.
bool Converts(CFStringRef text, CFStringEncoding encoding) {
    CFIndex needed = 0;
    if (!MeasureConversion(text, encoding, 0, &needed))
        return false;
    // The extra byte is for the ending zero that CFStringGetCString writes; without it, a text
    // that converts would be reported as not fitting.
    std::vector<char> buffer(size_t(needed) + 1, 0);
    return CFStringGetCString(text, buffer.data(), CFIndex(buffer.size()), encoding);
}

} // namespace

short MVModelUtility::FontNameToQDFontID(CFStringRef name) {
    Str255 pascal;
    // A null name, a name that does not fit Mac Roman or 255 bytes, and an unknown family all lead
    // to the application font, so the caller always gets a number it can use.
    if (!name || !CFStringGetPascalString(name, pascal, sizeof pascal, kCFStringEncodingMacRoman))
        return GetAppFont();
    FMFontFamily family = FMGetFontFamilyFromName(pascal);
    return family == kInvalidFontFamily ? GetAppFont() : family;
}

CFStringRef MVModelUtility::QDFontIDToFontName(short font) {
    Str255 name;
    if (FMGetFontFamilyName(font, name) != noErr)
        return nullptr;
    // A Create call, so the caller owns the string.
    return CFStringCreateWithPascalString(nullptr, name, kCFStringEncodingMacRoman);
}

short MVModelUtility::QDFontIDToLanguage(short font) {
    TextEncoding encoding = 0;
    LangCode language = langUnspecified;
    // Both steps must succeed: font to encoding, then encoding to language. A failure in either
    // gives langUnspecified.
    if (FMGetFontFamilyTextEncoding(font, &encoding) != noErr ||
        RevertTextEncodingToScriptInfo(encoding, nullptr, &language, nullptr) != noErr)
        return langUnspecified;
    return language;
}

void MVModelUtility::SetTextLanguage(Media media, short font) {
    short language = QDFontIDToLanguage(font);
    // When the language is unknown, the media keeps the one it has.
    if (language != langUnspecified)
        SetMediaLanguage(media, language);
}

CFStringRef MVModelUtility::CharacterTransformation(CFStringRef text, CFStringRef fontName) {
    if (!text)
        return nullptr;
    // The copy is the answer for each case where nothing better can be made, and it must be
    // released before another string is returned in its place.
    CFStringRef result = CFStringCreateCopy(nullptr, text);
    CFIndex length = CFStringGetLength(text);
    CFStringEncoding encoding = 0;
    if (length == 0 || !FontEncoding(fontName, &encoding) || Converts(text, encoding))
        return result;
    // Converting out and back leaves only what the encoding can hold. Each character it lacks
    // becomes byte 0x01, so for a Mac Roman font a letter A followed by a Chinese character comes
    // back as A followed by character code 1.
    if (CFDataRef data = CFStringCreateExternalRepresentation(nullptr, text, encoding, 0x01)) {
        CFStringRef back = CFDataGetBytePtr(data)
                               ? CFStringCreateFromExternalRepresentation(nullptr, data, encoding)
                               : nullptr;
        CFRelease(data);
        if (back) {
            CFRelease(result);
            return back;
        }
    }
    CFIndex needed = 0;
    // Reached only when the round trip gave no string. The length is measured with the same loss
    // byte, so replaced characters have room in the buffer as well.
    MeasureConversion(text, encoding, 0x01, &needed);
    std::vector<UInt8> bytes(size_t(needed) + 1, 0);
    CFIndex used = 0;
    if (CFStringGetBytes(text, CFRangeMake(0, length), encoding, 0x01, true, bytes.data(),
                         CFIndex(bytes.size()), &used) > 0) {
        // Only the used bytes are read, not the whole buffer, so its spare byte does not end up in
        // the text.
        if (CFStringRef made = CFStringCreateWithBytes(nullptr, bytes.data(), used, encoding, false)) {
            CFRelease(result);
            return made;
        }
    }
    return result;
}

bool MVModelUtility::CanTextGetCString(CFStringRef text, CFStringRef fontName) {
    CFStringEncoding encoding = 0;
    if (!text || CFStringGetLength(text) == 0 || !FontEncoding(fontName, &encoding))
        return false;
    return Converts(text, encoding);
}

CFMutableStringRef MVModelUtility::TruncateMiddleText(CFStringRef text, short width) {
    if (!text)
        return nullptr;
    // A maximum length of zero means no limit. The truncation works in place, so it is done on a
    // copy and the caller's text stays as it was.
    CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, text);
    // The width is measured in the active system theme font, so text drawn in another font may
    // need more or less room.
    if (copy)
        TruncateThemeText(copy, kThemeSystemFont, kThemeStateActive, width, truncMiddle, nullptr);
    return copy;
}
