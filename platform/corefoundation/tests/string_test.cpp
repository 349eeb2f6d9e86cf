/*
 * Checks CFString formatting, encoding conversion, Pascal strings, searching and editing. Text
 * results mostly go through ToStd and are compared as UTF-8 with a literal, while conversions to
 * other encodings are compared byte by byte. The formatting table holds raw references, which its
 * loop has to release itself.
 */
#include "corefoundation/tests/support/CFTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Wraps the va_list call so that tests can pass arguments directly; the caller owns the returned
// string.
CFStringRef Format(CFDictionaryRef options, CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef s = CFStringCreateWithFormatAndArguments(nullptr, options, format, args);
    va_end(args);
    return s;
}

TEST(CFStringFormat, ConversionsTable) {
    CFHolder<CFNumberRef> num;
    int seven = 7;
    *num.out() = CFNumberCreate(nullptr, kCFNumberIntType, &seven);
    struct Case {
        std::string expected;
        CFStringRef result;
    };
    // Every row is formatted while the array is built, before the first check. "%2$@ %1$@" picks
    // arguments by position, so "a", "b" gives "b a", and "%5@" pads "ab" with three spaces.
    const Case cases[] = {
        {"42", Format(nullptr, CFSTR("%d"), 42)},
        {"-5", Format(nullptr, CFSTR("%ld"), -5L)},
        {"4294967295", Format(nullptr, CFSTR("%u"), 0xFFFFFFFFu)},
        {"18446744073709551615", Format(nullptr, CFSTR("%lu"), 0xFFFFFFFFFFFFFFFFul)},
        {"ff FF", Format(nullptr, CFSTR("%x %X"), 255, 255)},
        {"0000BEEF", Format(nullptr, CFSTR("%08lX"), 0xBEEFul)},
        {"  12|12  |007", Format(nullptr, CFSTR("%4d|%-4d|%03d"), 12, 12, 7)},
        {"abc", Format(nullptr, CFSTR("%s"), "abc")},
        {"Caf\xC3\xA9", Format(nullptr, CFSTR("%s"), "Caf\xC3\xA9")},
        {"3.14", Format(nullptr, CFSTR("%.2f"), 3.14159)},
        {"1:05.3", Format(nullptr, CFSTR("%d:%02d%c%1d"), 1, 5, '.', 3)},
        {"100%", Format(nullptr, CFSTR("100%%"))},
        {"50%", Format(nullptr, CFSTR("50%"))},
        {"% d", Format(nullptr, CFSTR("%"))},
        {"name=Lookout", Format(nullptr, CFSTR("name=%@"), CFSTR("Lookout"))},
        {"n=7", Format(nullptr, CFSTR("n=%@"), num.get())},
        {"(null)", Format(nullptr, CFSTR("%@"), nullptr)},
        {"b a", Format(nullptr, CFSTR("%2$@ %1$@"), CFSTR("a"), CFSTR("b"))},
        {"   ab", Format(nullptr, CFSTR("%5@"), CFSTR("ab"))},
    };
    for (const auto& c : cases) {
        // The text "% d" only marks the row whose format is a lone "%"; it is not the expected
        // output.
        if (c.expected == "% d") {
            EXPECT_EQ(ToStd(c.result), "%"); // a lone "%" stays as it is
        } else {
            EXPECT_EQ(ToStd(c.result), c.expected);
        }
        // A null result has already failed above as "<null>"; the guard is needed because
        // CFRelease must not be given null.
        if (c.result)
            CFRelease(c.result);
    }
}

TEST(CFStringFormat, DecimalSeparatorOption) {
    const void* keys[] = {CFSTR("NSDecimalSeparator")};
    const void* values[] = {CFSTR(",")};
    CFHolder<CFDictionaryRef> options(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    // 83.47 rounds to 83.5, and the option changes only the point that the %f conversion produces.
    CFHolder<CFStringRef> s(Format(options, CFSTR("%.1f s, %d.%d"), 83.47, 1, 2));
    EXPECT_EQ(ToStd(s), "83,5 s, 1.2"); // integers and the literal text keep their points
    // The same value without options shows that the comma came from the dictionary.
    CFHolder<CFStringRef> plain(Format(nullptr, CFSTR("%.1f"), 83.47));
    EXPECT_EQ(ToStd(plain), "83.5");
}

TEST(CFStringEncoding, RoundTripsWithLossByte) {
    // "Café – ½" has an en dash (Mac Roman 0xD0) and a one-half sign that Mac Roman lacks.
    CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, "Caf\xC3\xA9 \xE2\x80\x93 \xC2\xBD", kCFStringEncodingUTF8));
    ASSERT_TRUE(s.get());
    // The length counts UTF-16 units, not bytes: eight here, from twelve bytes of UTF-8.
    EXPECT_EQ(CFStringGetLength(s), 8);

    // The loss byte 0x01 stands in for the one-half sign, the one character that cannot be
    // converted.
    CFHolder<CFDataRef> roman(CFStringCreateExternalRepresentation(nullptr, s, kCFStringEncodingMacRoman, 0x01));
    ASSERT_TRUE(roman.get());
    const std::string expected = "Caf\x8E \xD0 \x01";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(roman)), size_t(CFDataGetLength(roman))), expected);
    // A loss byte of 0 allows no substitute, so the whole conversion fails.
    CFHolder<CFDataRef> strict(CFStringCreateExternalRepresentation(nullptr, s, kCFStringEncodingMacRoman, 0));
    EXPECT_EQ(strict.get(), nullptr);

    // The substitute comes back as the plain character 0x01; the one-half sign is not recovered.
    CFHolder<CFStringRef> back(CFStringCreateFromExternalRepresentation(nullptr, roman, kCFStringEncodingMacRoman));
    EXPECT_EQ(ToStd(back), "Caf\xC3\xA9 \xE2\x80\x93 \x01");

    char ascii[32];
    // The 32-byte buffer is large enough; the call fails because ASCII has no é.
    EXPECT_FALSE(CFStringGetCString(s, ascii, sizeof ascii, kCFStringEncodingASCII));
    CFIndex used = 0;
    UInt8 buf[32];
    // Unlike the calls above, this one keeps a partial result: it returns the characters converted
    // and puts the bytes written in used.
    CFIndex done = CFStringGetBytes(s, CFRangeMake(0, 8), kCFStringEncodingASCII, 0, false, buf, sizeof buf, &used);
    EXPECT_EQ(done, 3); // stops at the first character ASCII lacks
    EXPECT_EQ(used, 3);
}

TEST(CFStringEncoding, EveryMacRomanByteRoundTrips) {
    UInt8 bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = UInt8(i);
    // Byte 0 is left out, so the character for byte b sits at index b - 1, as the lookups below
    // rely on.
    CFHolder<CFStringRef> s(CFStringCreateWithBytes(nullptr, bytes + 1, 255, kCFStringEncodingMacRoman, false));
    ASSERT_EQ(CFStringGetLength(s), 255);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 0x8E - 1), 0x00E9);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 0xDB - 1), 0x20AC);
    UInt8 out[256];
    CFIndex used = 0;
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 255), kCFStringEncodingMacRoman, 0, false, out, 255, &used), 255);
    EXPECT_EQ(std::memcmp(out, bytes + 1, 255), 0);
}

TEST(CFStringEncoding, RejectsMalformedInput) {
    // In order: a lead byte alone, a three-byte sequence cut short, an overlong "/", an encoded
    // surrogate (U+D800), and a byte that UTF-8 never uses.
    const std::string bad[] = {"\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xFF"};
    for (const auto& b : bad)
        EXPECT_EQ(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(b.data()), CFIndex(b.size()),
                      kCFStringEncodingUTF8, false),
            nullptr)
            << b.size();
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\x80", kCFStringEncodingASCII), nullptr);
}

TEST(CFStringPascal, ConversionAndCut) {
    Str255 p;
    CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, "r\xC3\xA9sum\xC3\xA9", kCFStringEncodingUTF8));
    ASSERT_TRUE(CFStringGetPascalString(s, p, sizeof p, kCFStringEncodingMacRoman));
    // Byte 0 of a Pascal string is its length and the text starts at byte 1. "résumé" takes one
    // byte per character in Mac Roman, so the length is 6 and p[2] is the first é.
    EXPECT_EQ(p[0], 6);
    EXPECT_EQ(p[2], 0x8E);
    CFHolder<CFStringRef> back(CFStringCreateWithPascalString(nullptr, p, kCFStringEncodingMacRoman));
    EXPECT_TRUE(CFEqual(back, s));

    // 300 two-byte UTF-8 characters: too long for a Pascal string, and the cut stays whole.
    std::string longText;
    for (int i = 0; i < 300; ++i)
        longText += "\xC3\xA9";
    CFHolder<CFStringRef> big(CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingUTF8));
    // The text needs 600 bytes and a Str255 holds at most 255, so the plain call refuses.
    EXPECT_FALSE(CFStringGetPascalString(big, p, sizeof p, kCFStringEncodingUTF8));
    ASSERT_TRUE(vardo::CFStringGetPascalStringCut(big, p, sizeof p, kCFStringEncodingUTF8));
    // 127 whole characters take 254 bytes; a 128th would need 256, so the last byte of room stays
    // unused.
    EXPECT_EQ(p[0], 254);
    CFHolder<CFStringRef> cut(CFStringCreateWithPascalString(nullptr, p, kCFStringEncodingUTF8));
    EXPECT_EQ(CFStringGetLength(cut), 127);
}

TEST(CFStringOps, FindCompareAndEdit) {
    CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, "Movie.AVI", kCFStringEncodingASCII));
    // "M" (0x4D) sorts before "m" (0x6D) when case counts.
    EXPECT_EQ(CFStringCompare(s, CFSTR("movie.avi"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(s, CFSTR("movie.avi"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_EQ(CFStringFind(s, CFSTR(".avi"), kCFCompareCaseInsensitive).location, 5);
    EXPECT_EQ(CFStringFind(s, CFSTR(".avi"), 0).location, kCFNotFound);
    EXPECT_TRUE(CFStringHasSuffix(s, CFSTR(".AVI")));
    // As numbers 9 is below 10; compared character by character, "9" would sort after "1".
    EXPECT_EQ(CFStringCompare(CFSTR("file9"), CFSTR("file10"), kCFCompareNumerically), kCFCompareLessThan);

    // A maximum length of 0 means no limit.
    CFHolder<CFMutableStringRef> m(CFStringCreateMutableCopy(nullptr, 0, s));
    // Source and destination are the same string, so growing it must not disturb the text being
    // copied.
    CFStringAppend(m, m);
    EXPECT_EQ(ToStd(m), "Movie.AVIMovie.AVI");
    // Removes the ten characters ".AVIMovie." and joins "Movie" to the final "AVI".
    CFStringDelete(m, CFRangeMake(5, 10));
    EXPECT_EQ(ToStd(m), "MovieAVI");
    CFStringReplace(m, CFRangeMake(5, 3), CFSTR(".mov"));
    CFStringInsert(m, 0, CFSTR("My "));
    EXPECT_EQ(ToStd(m), "My Movie.mov");
    // The string has 12 characters, and this range would end at 60.
    CFStringDelete(m, CFRangeMake(10, 50)); // out of range: nothing happens
    EXPECT_EQ(ToStd(m), "My Movie.mov");
    CFHolder<CFStringRef> sub(CFStringCreateWithSubstring(nullptr, m, CFRangeMake(3, 5)));
    EXPECT_EQ(ToStd(sub), "Movie");
    // This compares pointers, not text.
    EXPECT_EQ(CFSTR("Movie"), CFSTR("Movie")); // constants are interned
    EXPECT_TRUE(CFEqual(sub, CFSTR("Movie")));
    // Equal strings must hash alike, however they were made, or dictionary lookups would miss.
    EXPECT_EQ(CFHash(sub), CFHash(CFSTR("Movie")));
}

} // namespace
