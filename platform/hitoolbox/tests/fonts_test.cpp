/*
 * Checks that font family names and numbers map to each other, that the application font reports
 * the Roman encoding, and that theme text is shortened to a given width. Names cross the font
 * calls as length-prefixed strings, so two helpers convert them to and from ordinary strings.
 * Truncation is judged by measuring again with the same font.
 */
#include "hitoolbox/Appearance.h"
#include "quickdraw/Fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
std::string Pascal(const Str255 s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
// The length goes into one byte, so c must have at most 255 characters; no terminator is written.
void ToPascal(const char* c, Str255 out) {
    out[0] = UInt8(std::strlen(c));
    std::memcpy(out + 1, c, out[0]);
}
} // namespace

TEST(FontManager, NamesRoundTripThroughFamilyNumbers) {
    short app = GetAppFont();
    ASSERT_GE(app, kFMFirstFamilyNumber);
    Str255 name;
    ASSERT_EQ(FMGetFontFamilyName(app, name), noErr);
    EXPECT_EQ(Pascal(name), "DejaVu Sans");
    // Stops at the first number without a name, so only families numbered without a gap are
    // covered.
    for (short f = kFMFirstFamilyNumber; FMGetFontFamilyName(f, name) == noErr; ++f)
        EXPECT_EQ(FMGetFontFamilyFromName(name), f) << Pascal(name);
    ToPascal("No Such Family", name);
    EXPECT_EQ(FMGetFontFamilyFromName(name), kInvalidFontFamily);
    EXPECT_NE(FMGetFontFamilyName(kFMFirstFamilyNumber - 1, name), noErr);

    // 99, and -1 below, differ from the expected results, so a call that succeeds without writing
    // its output is noticed.
    TextEncoding e = 99;
    ASSERT_EQ(FMGetFontFamilyTextEncoding(app, &e), noErr);
    EXPECT_EQ(e, kTextEncodingMacRoman);
    ScriptCode script = -1;
    LangCode lang = -1;
    EXPECT_EQ(RevertTextEncodingToScriptInfo(e, &script, &lang, nullptr), noErr);
    EXPECT_EQ(script, smRoman);
    EXPECT_EQ(lang, langEnglish);
    EXPECT_EQ(RevertTextEncodingToScriptInfo(0x0600, &script, &lang, nullptr),
              kTextUnsupportedEncodingErr);
}

TEST(ThemeText, TruncatesInTheMiddleToFit) {
    CFStringRef text = CFStringCreateWithCString(nullptr, "A rather long name of a movie file.avi",
                                                 kCFStringEncodingUTF8);
    long full = ThemeTextWidth(text, kThemeSystemFont);
    // If the text already fitted in 100, the first truncation would prove nothing.
    ASSERT_GT(full, 100);
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, text);
    Boolean truncated = false;
    EXPECT_EQ(TruncateThemeText(m, kThemeSystemFont, kThemeStateActive, 100, truncMiddle, &truncated), noErr);
    EXPECT_TRUE(truncated);
    EXPECT_LE(ThemeTextWidth(m, kThemeSystemFont), 100);
    UniChar first = CFStringGetCharacterAtIndex(m, 0);
    UniChar last = CFStringGetCharacterAtIndex(m, CFStringGetLength(m) - 1);
    EXPECT_EQ(first, 'A');
    EXPECT_EQ(last, 'i');
    CFRelease(m);
    m = CFStringCreateMutableCopy(nullptr, 0, text);
    // A limit equal to the full width must leave the text whole.
    EXPECT_EQ(TruncateThemeText(m, kThemeSystemFont, kThemeStateActive, SInt16(full), truncMiddle, &truncated), noErr);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(CFStringGetLength(m), CFStringGetLength(text));
    CFRelease(m);
    CFRelease(text);
}
