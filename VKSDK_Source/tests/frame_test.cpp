/*
 * Checks the SDK's basic helpers against fixed expected values: error code translation, handle
 * magic, the ID table, the not-supported entry points, start and finish, and the version read from
 * resources. The version tests swap in a fake Resource Manager through a process-wide setter, so
 * the fixture has to take it out again after each test. The last test works on the built-in
 * Resource Manager and a real bundle folder, and its first check needs a process in which that
 * bundle has not been created yet.
 */
#include "VKSDK_Source/tests/FakeResources.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKMemory.h"
#include "VKSDK_Source/VKSDKState.h"

#include "VKSDK_Source/VKResources.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "files/Resources.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Three outcomes are pinned: codes that keep their value under the 0x0C000000 prefix, codes folded
// into the general error, and single cases that follow neither pattern.
TEST(VKErrorMapping, PTPResponseTable) {
    // The original code stays readable in the low bits: 0x2003 becomes 0x0C002003.
    const std::vector<UInt32> kept = {0x2003, 0x2004, 0x2008, 0x200A, 0x200B, 0x2011, 0x2012, 0x2014, 0x2015,
                                      0x2016, 0x2017, 0x2018, 0x201A, 0x201B, 0x201F, 0x2020, 0xA005, 0xA006};
    for (UInt32 v : kept)
        EXPECT_EQ(PTPResponseCodeToVKErrorCode(SInt32(v)), 0x0C000000 + v) << std::hex << v;
    // These codes lose their identity: 0x2002 and 0xA008 both come out as 0x0C000002, so a caller
    // cannot tell them apart afterwards.
    const std::vector<UInt32> general = {0x2000, 0x2002, 0x2005, 0x2006, 0x2007, 0x2009, 0x200C, 0x200D,
                                         0x200E, 0x200F, 0x2010, 0x2013, 0x2019, 0x201C, 0x201D, 0xA001,
                                         0xA002, 0xA003, 0xA004, 0xA007, 0xA008};
    for (UInt32 v : general)
        EXPECT_EQ(PTPResponseCodeToVKErrorCode(SInt32(v)), 0x0C000002u) << std::hex << v;
    // 0x2001 and 0x201E both count as success. Values in none of the tables pass through
    // unchanged, without the prefix: 0x2021 and 0xA009 sit just past the listed ranges, and -9900
    // keeps its bits as 0xFFFFD954.
    struct {
        SInt32 in;
        UInt32 out;
    } cases[] = {{0x2001, 0},          {0x201E, 0},          {0xA000, 0x0C00A001}, {-9905, 0x0C0000C1},
                 {0x2021, 0x2021},     {96, 96},             {7, 7},               {-9900, UInt32(-9900)},
                 {0xA009, 0xA009}};
    for (const auto& c : cases)
        EXPECT_EQ(PTPResponseCodeToVKErrorCode(c.in), c.out) << c.in;
}

// The mapping is many to one: 1 and -128 share a result, and so do -41, -34 and -33, so the Mac
// error cannot be recovered from the SDK code.
TEST(VKErrorMapping, MacErrorTable) {
    // In the last row 0x10000 - 43 is 65493, or 0xFFD5, which is -43 when read as a signed 16-bit
    // value.
    struct {
        SInt32 in;
        UInt32 out;
    } cases[] = {{0, 0},
                 {1, 0x0C000005},
                 {-128, 0x0C000005},
                 {-108, 0x0C000003},
                 {-54, 0x0C000029},
                 {-50, 0x0C000060},
                 {-43, 0x0C000022},
                 {-41, 0x0C00002A},
                 {-34, 0x0C00002A},
                 {-33, 0x0C00002A},
                 {-36, 0x0C000020},
                 {-4, 0x0C000001},
                 {-37, 0x0C000002},
                 {0x10000 - 43, 0x0C000022}};  // only the low 16 bits count
    for (const auto& c : cases)
        EXPECT_EQ(MacErrorTovkError(c.in), c.out) << c.in;
}

TEST(VKHandleValidation, NullWrongAndRightMagic) {
    // The magic has to be the first field, because the check is handed only an untyped pointer and
    // an expected magic.
    struct Record {
        OSType magic;
        UInt32 payload;
    } rec = {kVKMagicObject, 5};
    // A null pointer and a wrong magic give different codes, 0x0C000061 and 0x0C000060.
    EXPECT_EQ(NSDKU_IsValidvkHandle(nullptr, kVKMagicObject), 0x0C000061u);
    EXPECT_EQ(NSDKU_IsValidvkHandle(&rec, kVKMagicObject), 0u);
    EXPECT_EQ(NSDKU_IsValidvkHandle(&rec, kVKMagicStream), 0x0C000060u);
    // Clearing the magic retires the record: the memory is still there, but the same pointer no
    // longer validates.
    NSDKU_ClearMagic(&rec);
    EXPECT_EQ(NSDKU_IsValidvkHandle(&rec, kVKMagicObject), 0x0C000060u);

    // The handle variants look at the magic at the start of the block the handle refers to, so it
    // is copied to *source rather than to the handle itself.
    Handle source = NewHandleClear(16);
    OSType magic = kVKMagicSource;
    std::memcpy(*source, &magic, 4);
    EXPECT_EQ(NSDKU_IsValidvkHSource(source), 0u);
    EXPECT_EQ(NSDKU_IsValidvkEnumHandle(source, kVKMagicVolumeEnum), 0x0C000060u);
    EXPECT_EQ(NSDKU_IsValidvkHSource(nullptr), 0x0C000061u);
    // Two bytes cannot hold a four-byte magic. Such a block has to be refused like one with a
    // wrong magic, not read past its end.
    Handle tiny = NewHandleClear(2);
    EXPECT_EQ(NSDKU_IsValidvkHSource(tiny), 0x0C000060u);
    DisposeHandle(tiny);
    DisposeHandle(source);
}

TEST(VKHandleTable, IDsAreNonZeroUniqueAndForgotten) {
    VKHandleTable table;
    int a = 0, b = 0;
    // Null is not stored and gets 0, the value that Lookup answers with null. That is why a real
    // ID must never be 0.
    EXPECT_EQ(table.Register(nullptr), 0u);
    UInt32 ia = table.Register(&a), ib = table.Register(&b);
    EXPECT_NE(ia, 0u);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(table.Lookup(ia), &a);
    EXPECT_EQ(table.Lookup(0), nullptr);
    // Removing one ID must leave the others resolving to their own pointers.
    table.Remove(ia);
    EXPECT_EQ(table.Lookup(ia), nullptr);
    EXPECT_EQ(table.Lookup(ib), &b);
    EXPECT_NE(table.Register(&a), ia);  // a removed ID is not handed out again at once
}

// The one list of not-supported entry points, walked by name.
struct Unsupported {
    // The entry point's name, made from the macro argument with #, so a failure message says which
    // one answered wrongly.
    const char* name;
    // A purely variadic signature lets one table hold every entry and lets the test call each with
    // whatever arguments it likes.
    vkResult (*fn)(...);
};
// The list file is included with VK_UNSUPPORTED defined to turn each line into a name and function
// pair. The macro is undefined afterwards so that another includer can give it a different
// meaning.
const Unsupported kUnsupported[] = {
#define VK_UNSUPPORTED(name) {#name, name},
#include "VKSDK_Source/VKUnsupported.def"
#undef VK_UNSUPPORTED
};

TEST(VKUnsupported, EveryListedEntryPointAnswersNotSupported) {
    // Adding or dropping an entry in the list file fails here until this count is changed too.
    EXPECT_EQ(std::size(kUnsupported), 145u);
    for (const auto& u : kUnsupported) {
        // The answer must not depend on the arguments: none, nulls, then a pointer of 1 that an
        // entry point could not usefully dereference.
        EXPECT_EQ(u.fn(), 0x0C000007u) << u.name;
        EXPECT_EQ(u.fn(nullptr, nullptr, 0, nullptr), 0x0C000007u) << u.name;
        EXPECT_EQ(u.fn(reinterpret_cast<void*>(1), 0xFFFFFFFFu, -1), 0x0C000007u) << u.name;
    }
}

TEST(VKFrame, StartAndFinishSetUpAndTearDownTheWorkBuffer) {
    vkVersionInfo ignored = {};
    ASSERT_EQ(VKStartSDK(&ignored, kVKRoleClient), 0u);
    UInt32 size = 0;
    // The buffer exists only between start and finish; the same call is expected to give null once
    // VKFinishSDK has run.
    Ptr buffer = GetSDKBuffer(&size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 512000u);
    // Counting zero bytes over the full 512000 proves that the whole buffer is cleared, not just
    // its beginning.
    EXPECT_EQ(std::count(buffer, buffer + size, 0), 512000);
    EXPECT_EQ(NSDKU_InterAppRole(), kVKRoleClient);
    EXPECT_EQ(VKFinishSDK(), 0u);
    EXPECT_EQ(GetSDKBuffer(&size), nullptr);
    EXPECT_EQ(NSDKU_InterAppRole(), kVKRoleNone);
    // The version record may be null. The start still succeeds and needs its own finish, or the
    // SDK would stay started for later tests.
    EXPECT_EQ(VKStartSDK(nullptr, 9), 0u);  // any other role is none
    EXPECT_EQ(NSDKU_InterAppRole(), kVKRoleNone);
    EXPECT_EQ(VKFinishSDK(), 0u);
}

// Puts the fake Resource Manager in place for each test. TearDown must pass null, since the setter
// would otherwise keep a pointer to a destroyed fixture member.
class VKVersion : public ::testing::Test {
protected:
    void SetUp() override { NSDKU_SetResourceManager(&res); }
    void TearDown() override { NSDKU_SetResourceManager(nullptr); }
    FakeResources res;
};

TEST_F(VKVersion, DecodesTheVersResource) {
    struct {
        std::vector<UInt8> vers;
        UInt16 major, minor;
        const char* text;
    } cases[] = {
        {{0x07, 0x00, 0x80, 0x00, 0, 0, 0}, 7, 0, "7.0.0.0"},
        {{0x12, 0x34, 0x80, 0x05, 0, 0, 0}, 12, 3, "12.3.4.5"},
    };
    for (const auto& c : cases) {
        res.resources[{'vers', 1}] = c.vers;
        vkVersionInfo v;
        // Filling with 0xAB makes a field the call forgot to write stand out, including size and
        // reserved, which the call sets itself.
        std::memset(&v, 0xAB, sizeof v);
        ASSERT_EQ(VKGetSDKVersion(&v), 0u);
        EXPECT_EQ(v.size, 40);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.reserved, 0);
        EXPECT_STREQ(v.text, c.text);
    }
    EXPECT_EQ(res.current, 3);  // the previous resource file is current again
}

TEST_F(VKVersion, FailuresLeaveTheRecordUntouched) {
    vkVersionInfo v;
    std::memset(&v, 0xAB, sizeof v);
    // The snapshot lets memcmp check every byte after each failure, so a partly filled record
    // would be noticed.
    vkVersionInfo before = v;
    EXPECT_EQ(VKGetSDKVersion(&v), 0x0C000060u);  // no 'vers' resource
    res.resources[{'vers', 1}] = {0x07, 0x00};
    EXPECT_EQ(VKGetSDKVersion(&v), 0x0C000060u);  // too short to be one
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    res.openError = -193;
    EXPECT_EQ(VKGetSDKVersion(&v), UInt32(-193));  // the Resource Manager's error, sign-extended
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    // Neither a missing resource, a short one nor a failed open may leave another resource file
    // current.
    EXPECT_EQ(res.current, 3);
}

// Opens are counted: only the first really opens the map and only the last close really closes it.
TEST_F(VKVersion, BundleMapOpensNest) {
    ASSERT_EQ(OpenVKSDKRes(), 0);
    EXPECT_EQ(res.current, FakeResources::kMap);
    res.current = 5;  // someone switched files in between
    // The nested open must make the map current again even though it opens nothing new, or lookups
    // would go to file 5.
    ASSERT_EQ(OpenVKSDKRes(), 0);
    EXPECT_EQ(res.current, FakeResources::kMap);
    EXPECT_EQ(res.opens, 1);
    CloseVKSDKRes();
    EXPECT_EQ(res.current, FakeResources::kMap);
    EXPECT_EQ(res.closes, 0);
    // The outermost close returns to file 3, which was current before the first open, and not to
    // 5, which was current at the nested one.
    CloseVKSDKRes();
    EXPECT_EQ(res.current, 3);
    EXPECT_EQ(res.closes, 1);
}

// The built-in Resource Manager reads the .rsrc that the build compiled into the bundle
// folder: the bundle is found by identifier once the process knows it, and the previous
// resource file is current again afterwards.
TEST(VKBundleResources, VersionAndStringsComeFromTheCompiledBundle) {
    NSDKU_SetResourceManager(nullptr);
    SInt16 before = CurResFile();
    vkVersionInfo v;
    std::memset(&v, 0xAB, sizeof v);
    // This test program is no bundle and none is known yet.
    EXPECT_EQ(VKGetSDKVersion(&v), UInt32(SInt32(resFNotFound)));

    const char* dir = PTARMIGAN_BUNDLE_DIR;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir),
                                                           CFIndex(std::strlen(dir)), true);
    // Creating the bundle makes it known to the process, which is what turns the resFNotFound
    // above into a successful read.
    ASSERT_NE(CFBundleCreate(nullptr, url), nullptr);
    CFRelease(url);
    ASSERT_EQ(VKGetSDKVersion(&v), 0u);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 0);
    EXPECT_STREQ(v.text, "1.0.0.0");
    std::string text;
    EXPECT_TRUE(NSDKU_GetIndString(21001, 3, &text));
    EXPECT_EQ(text, "DeviceInfo");
    EXPECT_TRUE(NSDKU_GetIndString(21000, 2, &text));
    EXPECT_EQ(text, "AUTPRINT.MRK");
    // An index or list without a string answers false, so callers have to check the result before
    // using the text.
    EXPECT_FALSE(NSDKU_GetIndString(21000, 7, &text));
    EXPECT_FALSE(NSDKU_GetIndString(21002, 1, &text));
    EXPECT_EQ(CurResFile(), before);
}

} // namespace
