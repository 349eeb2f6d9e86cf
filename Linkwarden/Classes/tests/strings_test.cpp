// The string and path classes.
#include "Linkwarden/Classes/CStringObject.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Null text and cleared text both report themselves empty, yet they behave differently. After
// null, Append, Clear and ToUpper all refuse by returning false; after Clear, GetString is still
// non-null and Append works again.
TEST(StringObject, AbsentTextCannotGrowButAClearedOneCan) {
    // The cast picks the const char* constructor, because a bare nullptr could match other pointer
    // overloads.
    CStringObject none(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.GetLength(), 0);
    EXPECT_FALSE(none.Append("x"));
    EXPECT_FALSE(none.Clear());
    EXPECT_FALSE(none.ToUpper());

    CStringObject s("abc");
    EXPECT_TRUE(s.Clear());
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_NE(s.GetString(), nullptr);
    EXPECT_TRUE(s.Append("def"));
    EXPECT_EQ(std::string(static_cast<const char*>(s)), "def");
    EXPECT_FALSE(s.Append(static_cast<const CStringObject*>(nullptr)));
}

TEST(StringObject, CopiesCompareAndCase) {
    CStringObject a("Grüße");
    CStringObject b(a);
    EXPECT_TRUE(a == b);
    // Length counts characters, not bytes: "Grüße" is 5 characters but 7 bytes in UTF-8, since ü
    // and ß take two each.
    EXPECT_EQ(a.GetLength(), 5);
    // Appending to the copy must leave the source untouched, which the comparison and the reread
    // of a confirm.
    b += "!";
    EXPECT_TRUE(a != b);
    EXPECT_EQ(a.UTF8(), "Grüße");
    EXPECT_TRUE(CStringObject("apple") < CStringObject("banana"));
    EXPECT_TRUE(CStringObject("banana") > CStringObject("apple"));
    EXPECT_FALSE(a.Equal(nullptr));
    CStringObject c("Mixed");
    ASSERT_TRUE(c.ToUpper());
    EXPECT_EQ(c.UTF8(), "MIXED");
    ASSERT_TRUE(c.ToLower());
    EXPECT_EQ(c.UTF8(), "mixed");
    // Self-assignment must not lose the text, as it would if the old buffer went before the copy
    // was made.
    c = c;
    EXPECT_EQ(c.UTF8(), "mixed");
    c = std::string("std");
    EXPECT_EQ(c.UTF8(), "std");
    c += std::string("+more");
    EXPECT_EQ(c.UTF8(), "std+more");
}

// The files are really written because ExtractDir depends on the disk: missing.txt still yields a
// name and an extension but no folder, while a path that is itself a folder yields that folder and
// no file name.
TEST(PathObject, ExtractorsBySituation) {
    vardo::test::TempFolder dir("pathobject");
    vardo::test::WriteFile(dir.Path("photo.jpg"), std::vector<uint8_t>{1});
    vardo::test::WriteFile(dir.Path("README"), std::vector<uint8_t>{1});
    struct {
        std::string path;
        bool fileOk, extOk, dirOk;
        std::string file, ext, folder;
    } cases[] = {
        {dir.Path("photo.jpg"), true, true, true, "photo.jpg", ".jpg", dir.path()},
        {dir.Path("README"), true, true, true, "README", ".", dir.path()},
        {dir.path(), false, false, true, "", "", dir.path()},
        {dir.Path("missing.txt"), true, true, false, "missing.txt", ".txt", ""},
    };
    for (auto& c : cases) {
        CPathObject p(c.path);
        // "=" is a value that no extractor returns here, so an untouched output can be told from
        // one set to empty.
        std::string file = "=", ext = "=", folder = "=";
        EXPECT_EQ(p.ExtractFile(&file), c.fileOk) << c.path;
        EXPECT_EQ(p.ExtractExt(&ext), c.extOk) << c.path;
        EXPECT_EQ(p.ExtractDir(&folder), c.dirOk) << c.path;
        EXPECT_EQ(file, c.fileOk ? c.file : "=");
        EXPECT_EQ(ext, c.extOk ? c.ext : "=");
        EXPECT_EQ(folder, c.dirOk ? c.folder : "=");  // unchanged on failure
    }
    CPathObject photo(dir.Path("photo.jpg"));
    // "photo.jpg" needs 10 bytes with its terminator, so 4 cannot hold it.
    char small[4] = "abc";
    EXPECT_FALSE(photo.ExtractFile(small, sizeof small));  // does not fit: left alone
    EXPECT_STREQ(small, "abc");
    char room[64];
    EXPECT_TRUE(photo.ExtractExt(room, sizeof room));
    EXPECT_STREQ(room, ".jpg");
    CStringObject out;
    EXPECT_TRUE(photo.ExtractFile(&out));
    EXPECT_EQ(out.UTF8(), "photo.jpg");
    CFStringRef cf = nullptr;
    EXPECT_TRUE(photo.ExtractDir(&cf));
    ASSERT_NE(cf, nullptr);
    // The string handed out by ExtractDir belongs to the caller, who has to release it.
    CFRelease(cf);
    EXPECT_FALSE(CPathObject("").ExtractFile(&out));
    EXPECT_FALSE(photo.ExtractFile(static_cast<std::string*>(nullptr)));
}

} // namespace
