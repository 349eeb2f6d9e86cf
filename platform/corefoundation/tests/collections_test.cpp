/*
 * Checks the number, dictionary, array, set, UUID and date calls of CoreFoundation through their C
 * interface. The tests share no state: each builds its own objects, so order does not matter. Most
 * objects from a Create or Copy call go into a CFHolder, while the dictionary ownership test keeps
 * its key and value as raw references because it reads retain counts between its own releases.
 */
#include "corefoundation/tests/support/CFTestUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(CFNumber, KeepsStoredTypeAndRefusesLossyReads) {
    double d = 2.5;
    // 2^32, one past the unsigned 32-bit range. Its low 32 bits are all zero, so a narrowing read
    // could only give 0 and has to report failure.
    SInt64 big = 0x100000000LL;
    long l = 640;
    CFHolder<CFNumberRef> real(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    CFHolder<CFNumberRef> wide(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    CFHolder<CFNumberRef> lng(CFNumberCreate(nullptr, kCFNumberLongType, &l));
    EXPECT_EQ(CFNumberGetType(real), kCFNumberFloat64Type);
    // The type given at creation comes back unchanged, not folded into a fixed-width type of the
    // same size.
    EXPECT_EQ(CFNumberGetType(lng), kCFNumberLongType);

    SInt32 i32 = 0;
    EXPECT_FALSE(CFNumberGetValue(real, kCFNumberSInt32Type, &i32));
    // A refused read still writes the truncated number: 2.5 returns false and leaves 2. Callers
    // have to test the result, not the output variable.
    EXPECT_EQ(i32, 2);
    EXPECT_FALSE(CFNumberGetValue(wide, kCFNumberSInt32Type, &i32));
    EXPECT_TRUE(CFNumberGetValue(lng, kCFNumberSInt32Type, &i32));
    EXPECT_EQ(i32, 640);
    double back = 0;
    EXPECT_TRUE(CFNumberGetValue(lng, kCFNumberFloat64Type, &back));
    EXPECT_EQ(back, 640.0);
    SInt16 small = 0;
    EXPECT_FALSE(CFNumberGetValue(wide, kCFNumberSInt16Type, &small));

    SInt32 same = 640;
    CFHolder<CFNumberRef> other(CFNumberCreate(nullptr, kCFNumberSInt32Type, &same));
    EXPECT_TRUE(CFEqual(other, lng)); // equal by value across stored types
    // Booleans have a type ID of their own, so code that branches on the type ID can tell true
    // from the number 1.
    EXPECT_NE(CFGetTypeID(kCFBooleanTrue), CFNumberGetTypeID());
}

TEST(CFDictionary, RetainingCallbacksOwnKeysAndValues) {
    CFMutableStringRef key = CFStringCreateMutableCopy(nullptr, 0, CFSTR("key"));
    CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    CFDataRef value = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("ab"), 2);
    CFDictionaryAddValue(dict, key, value);
    // One reference from CFDataCreate and one taken by the value callbacks.
    EXPECT_EQ(CFGetRetainCount(value), 2);
    CFStringAppend(key, CFSTR("-changed")); // the dictionary copied the key
    EXPECT_TRUE(CFDictionaryContainsKey(dict, CFSTR("key")));
    CFRelease(key);

    CFDictionaryAddValue(dict, CFSTR("key"), kCFBooleanTrue); // an existing key keeps its value
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("key")), value);
    CFDictionarySetValue(dict, CFSTR("key"), kCFBooleanTrue);
    // Set, unlike Add, replaces the value and drops the dictionary's reference, so the count goes
    // from 2 to 1. The test's own reference must last until this read.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(value);
    // Replace acts only on a key already present, so the count stays 1.
    CFDictionaryReplaceValue(dict, CFSTR("absent"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);

    // Starts non-null so that the check below proves a miss writes null.
    const void* out = reinterpret_cast<const void*>(1);
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(dict, CFSTR("absent"), &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(nullptr, CFSTR("key"), &out)); // a missing dictionary
}

TEST(CFDictionary, RawIntegerKeysAndManyEntries) {
    // With null callbacks keys and values are bare pointer-sized integers, neither retained nor
    // compared as objects. Key 0 is therefore an ordinary key.
    CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
    for (intptr_t k = 0; k < 1000; ++k)
        CFDictionarySetValue(dict, reinterpret_cast<const void*>(k), reinterpret_cast<const void*>(k * 3));
    // Taking out the even keys leaves 500 odd ones, which must still be found among the removed:
    // key 7 still gives 21.
    for (intptr_t k = 0; k < 1000; k += 2)
        CFDictionaryRemoveValue(dict, reinterpret_cast<const void*>(k));
    EXPECT_EQ(CFDictionaryGetCount(dict), 500);
    for (intptr_t k = 0; k < 1000; ++k) {
        const void* v = nullptr;
        bool present = CFDictionaryGetValueIfPresent(dict, reinterpret_cast<const void*>(k), &v);
        EXPECT_EQ(present, k % 2 == 1) << k;
        if (present) {
            EXPECT_EQ(reinterpret_cast<intptr_t>(v), k * 3);
        }
    }
}

TEST(CFArrayAndSet, BasicOperations) {
    CFHolder<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(a, CFSTR("b"));
    // Inserting at 0 shifts "b" to index 1; with "c" appended the order is a, b, c.
    CFArrayInsertValueAtIndex(a, 0, CFSTR("a"));
    CFArrayAppendValue(a, CFSTR("c"));
    EXPECT_EQ(CFArrayGetCount(a), 3);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), CFSTR("c")), 2);
    // An index past the end gives null here.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 7), nullptr);
    CFArrayRemoveValueAtIndex(a, 1);
    CFHolder<CFStringRef> joined(CFStringCreateByCombiningStrings(nullptr, a, CFSTR(",")));
    EXPECT_EQ(ToStd(joined), "a,c");

    CFHolder<CFMutableSetRef> types(CFSetCreateMutable(nullptr, 0, nullptr));
    CFSetAddValue(types, reinterpret_cast<const void*>(uintptr_t('WAVE')));
    CFSetAddValue(types, reinterpret_cast<const void*>(uintptr_t('AIFF')));
    // A repeated value is not added again, so three adds leave two members. The codes are compared
    // as plain integers.
    CFSetAddValue(types, reinterpret_cast<const void*>(uintptr_t('WAVE')));
    EXPECT_EQ(CFSetGetCount(types), 2);
    EXPECT_TRUE(CFSetContainsValue(types, reinterpret_cast<const void*>(uintptr_t('AIFF'))));
    EXPECT_FALSE(CFSetContainsValue(types, reinterpret_cast<const void*>(uintptr_t('MPEG'))));
}

TEST(CFUUID, PrintsUpperCaseAndParsesEitherCase) {
    CFHolder<CFUUIDRef> u(CFUUIDCreate(nullptr));
    CFHolder<CFStringRef> text(CFUUIDCreateString(nullptr, u));
    std::string t = ToStd(text);
    ASSERT_EQ(t.size(), 36u);
    for (size_t i = 0; i < t.size(); ++i) {
        // 32 hex digits in groups of 8, 4, 4, 4 and 12, with four dashes between them, make the 36
        // characters and put the dashes at these indexes.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(t[i], '-');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i])) || (t[i] >= 'A' && t[i] <= 'F')) << t;
    }
    CFHolder<CFUUIDRef> lower(CFUUIDCreateFromString(nullptr, CFSTR("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")));
    CFHolder<CFUUIDRef> upper(CFUUIDCreateFromString(nullptr, CFSTR("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
    ASSERT_TRUE(lower.get());
    EXPECT_TRUE(CFEqual(lower, upper));
    CFHolder<CFStringRef> printed(CFUUIDCreateString(nullptr, lower));
    EXPECT_EQ(ToStd(printed), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    // The first string is one digit short. The second lacks a dash but has a trailing z, so it is
    // still 36 characters and a length check alone would pass it. The third has the right shape
    // but ends in g, which is no hex digit.
    for (CFStringRef bad : {CFSTR("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"), CFSTR("0a1b2c3d4e5f-6071-8293-a4b5c6d7e8f9z"),
             CFSTR("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg")})
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, bad), nullptr);
    CFHolder<CFUUIDRef> u2(CFUUIDCreate(nullptr));
    EXPECT_FALSE(CFEqual(u, u2));
}

TEST(CFDate, GregorianRoundTripInLocalTime) {
    CFHolder<CFTimeZoneRef> tz(CFTimeZoneCopySystem());
    CFGregorianDate g{2006, 2, 3, 9, 5, 7.25};
    // Both directions use the same zone, so the expected fields do not depend on where the machine
    // is set.
    CFAbsoluteTime t = CFGregorianDateGetAbsoluteTime(g, tz);
    CFGregorianDate back = CFAbsoluteTimeGetGregorianDate(t, tz);
    EXPECT_EQ(back.year, 2006);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 3);
    EXPECT_EQ(back.hour, 9);
    EXPECT_EQ(back.minute, 5);
    EXPECT_DOUBLE_EQ(back.second, 7.25);
    // Absolute time 0 is midnight GMT on 1 January 2001, a Monday, which counts as day 1. A null
    // zone reads as GMT; a zone west of it would give the year 2000.
    EXPECT_EQ(CFAbsoluteTimeGetGregorianDate(0, nullptr).year, 2001);
    EXPECT_EQ(CFAbsoluteTimeGetDayOfWeek(0, nullptr), 1);
}

} // namespace
