/*
 * Checks the SDK's small helpers by fixed inputs and exact results: dates and their two epochs,
 * camera file names, C and Pascal strings, backslash paths, temporary files, and strings read from
 * a resource. The date, name and string tests work on local buffers alone. The temporary file
 * tests write to the real disk and remove the folder at their end, so they need a process each.
 * The resource test lends the helpers a fake manager and takes it back before the fake goes out of
 * scope.
 */
#include "VKSDK_Source/tests/FakeResources.h"
#include "VKSDK_Source/NSDKUtil.h"
#include "VKSDK_Source/VKTempFiles.h"

#include "files/Folders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(NSDKTime, CaptureDatesAndTheTwoEpochs) {
    NSDKU_DateTimeRec d = {2007, 3, 9, 8, 5, 7, 0};
    char text[16];
    TimeRecToCaptureDate(&d, text);
    EXPECT_STREQ(text, "20070309T080507");
    // A month of -15 needs three characters where two are expected, which would make the text 16
    // long. The function may fill 16 bytes with the terminator included, so the text has to stop
    // at 15 and the guard byte at index 16 must survive.
    NSDKU_DateTimeRec wide = {2007, -15, 9, 8, 5, 7, 0};
    char guarded[17];
    guarded[16] = 'X';
    TimeRecToCaptureDate(&wide, guarded);
    EXPECT_EQ(std::strlen(guarded), 15u);
    EXPECT_EQ(guarded[16], 'X');
    EXPECT_EQ(CaptureDateToTimeStamp("19700101T000000"), 0u);
    // 9 March 2007 is day 13581 after 1 January 1970: 13581 * 86400 + 29107 seconds for 08:05:07
    // gives 1173427507.
    EXPECT_EQ(CaptureDateToTimeStamp("20070309T080507"), 1173427507u);  // the same wall time as seconds
    // Text that is too short, text without digits and null all give 0. The epoch itself gives 0
    // too, so a caller can't tell it from a failure.
    EXPECT_EQ(CaptureDateToTimeStamp("2007030"), 0u);
    EXPECT_EQ(CaptureDateToTimeStamp("YYYYMMDDThhmmss"), 0u);
    EXPECT_EQ(CaptureDateToTimeStamp(nullptr), 0u);

    NSDKU_DateTimeRec epoch = {1904, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(NSDKU_DateToSeconds(&epoch), 0u);
    NSDKU_DateTimeRec unix0 = {1970, 1, 1, 0, 0, 0, 0};
    // From 1904 to 1970 there are 66 years with 17 leap days, 24107 days in all, and 24107 * 86400
    // = 2082844800. The conversions below add or take away this distance.
    EXPECT_EQ(NSDKU_DateToSeconds(&unix0), 2082844800u);
    EXPECT_EQ(NSDKU_MacToDOSDateTime(2082844800u + 86400), 86400u);
    EXPECT_EQ(NSDKU_DOSToMacDateTime(86400), 2082844800u + 86400);
    // 3000000000 is above the largest signed 32-bit value, so the round trip also shows that the
    // top bit is kept.
    EXPECT_EQ(ChangeQmToMacTime(ChangeMacToQmTime(3000000000u)), 3000000000u);

    NSDKU_DateTimeRec back;
    // The record goes in with dayOfWeek 0 and comes back with 6: the day is worked out from the
    // seconds, counting Sunday as 1.
    NSDKU_SecondsToDate(NSDKU_DateToSeconds(&d), &back);
    EXPECT_EQ(back.year, 2007);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 9);
    EXPECT_EQ(back.hour, 8);
    EXPECT_EQ(back.minute, 5);
    EXPECT_EQ(back.second, 7);
    EXPECT_EQ(back.dayOfWeek, 6);  // a Friday
    // One second past the end of 29 February 2004 has to land on 1 March, which exercises both the
    // leap day and the carry from seconds up to the month.
    NSDKU_DateTimeRec leap = {2004, 2, 29, 23, 59, 59, 0};
    NSDKU_SecondsToDate(NSDKU_DateToSeconds(&leap) + 1, &back);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 1);
}

TEST(NSDKNames, DCFChecksAndImageFormats) {
    // A matching file name has four leading characters, four digits other than 0000, a dot and an
    // extension of exactly three characters. The refused rows each break one of these, and the
    // number is compared only for names that match.
    struct {
        const char* name;
        bool dcf;
        UInt16 number;
    } files[] = {{"IMG_0001.JPG", true, 1}, {"ABCD9999.XYZ", true, 9999}, {"IMG_0000.JPG", false, 0},
                 {"IMG-0001.JPG", false, 0}, {"IMG_001A.JPG", false, 0},  {"IMG_0001.JPEG", false, 0},
                 {"IMG_01.JPG", false, 0}};
    for (const auto& f : files) {
        UInt16 n = 0;
        EXPECT_EQ(bool(CheckDCFFile(f.name, &n)), f.dcf) << f.name;
        if (f.dcf) {
            EXPECT_EQ(n, f.number);
        }
    }
    // A matching folder name is exactly eight characters: a number from 100 up, then five letters,
    // digits or underscores. 099 is refused for its value, 1A0 for its letter.
    struct {
        const char* name;
        bool dcf;
        UInt16 number;
    } dirs[] = {{"100VARDO", true, 100}, {"999_____", true, 999}, {"099VARDO", false, 0},
                {"100VARD", false, 0},   {"100VAR-O", false, 0},  {"1A0VARDO", false, 0}};
    for (const auto& d : dirs) {
        UInt16 n = 0;
        EXPECT_EQ(bool(CheckDCFDir(d.name, &n)), d.dcf) << d.name;
        if (d.dcf) {
            EXPECT_EQ(n, d.number);
        }
    }
    // The code depends on the stem as well as the extension: IMG_0001.JPG gives 2 but ABCD.JPG
    // gives 1, and the TIF rows give 258 and 4. Case makes no difference, and an unlisted
    // extension or a missing stem gives 0.
    struct {
        const char* name;
        UInt16 format;
    } formats[] = {{"IMG_0001.JPG", 2}, {"ABCD.JPG", 1},      {"IMG_0001.THM", 3}, {"MOV_0001.WAV", 10},
                   {"img_0001.jpg", 2}, {"IMG_0001.TIF", 258}, {"SCAN.tif", 4},    {"IMG_0001.QXM", 257},
                   {"A.QX2", 15},       {"IMG_0001.AVI", 0},   {".JPG", 0},        {"JPG", 0}};
    for (const auto& f : formats)
        EXPECT_EQ(GetNameToImageFormat(f.name), f.format) << f.name;
}

TEST(NSDKStrings, TextsPathsAndVersions) {
    Str255 p;
    // A Pascal string keeps its length in one byte, so 300 characters are cut to 255.
    NSDKU_CStrToPStr(std::string(300, 'a').c_str(), p);
    EXPECT_EQ(p[0], 255);
    char c[300];
    NSDKU_PStrToCStr(p, c);
    EXPECT_EQ(std::strlen(c), 255u);
    EXPECT_EQ(NSDKU_CStringCopy("abc", c), 3u);
    NSDKU_CStringCopyLength("abcdef", c, 3);
    EXPECT_STREQ(c, "abc");
    EXPECT_TRUE(NSDKU_CmpSmallString("DCIM", "dcim"));
    EXPECT_FALSE(NSDKU_CmpSmallString("DCIM", "dcim2"));
    std::strcpy(c, "MiXeD\xC9");
    NSDKU_ToUpper(c);
    EXPECT_STREQ(c, "MIXED\xC9");
    SInt32 pos = 0;
    EXPECT_TRUE(NSDKU_CheckColon("Disk:Folder", 0, &pos));
    EXPECT_EQ(pos, 4);
    EXPECT_FALSE(NSDKU_CheckColon("none", 0, &pos));
    EXPECT_EQ(pos, -1);
    std::strcpy(c, "a.b.c");
    // Only the last match is replaced; the first dot stays.
    NSDKU_ReplaceChar(c, '.', '_');
    EXPECT_STREQ(c, "a.b_c");

    char path[128] = "";
    NSDKU_ChangeDir(path, "DCIM");
    NSDKU_ChangeDir(path, "100VARDO");
    EXPECT_STREQ(path, "DCIM\\100VARDO");
    char name[64];
    NSDKU_PathToName(path, name);
    EXPECT_STREQ(name, "100VARDO");
    NSDKU_UpDir(path);
    EXPECT_STREQ(path, "DCIM");
    NSDKU_UpDir(path);
    EXPECT_STREQ(path, "");
    std::strcpy(path, "\\DCIM");
    NSDKU_UpDir(path);  // a leading backslash is not a separator to cut at
    EXPECT_STREQ(path, "");
    char out[64];
    // The fill shows which bytes the call writes. The path has ten characters, so its terminator
    // is at index 10, and index 11 has to be zeroed as well.
    std::memset(out, 'x', sizeof out);
    NSDKU_MakeCPath("DCIM", "A.JPG", out);
    EXPECT_STREQ(out, "DCIM\\A.JPG");
    EXPECT_EQ(out[11], 0);

    // The first byte is read as two decimal digits (0x12 is 12, 0x07 is 7), the second as one
    // number per half (0x34 is 3.4), and the last follows as 5. The third byte, 0x80, doesn't show
    // in the text.
    const UInt8 v[4] = {0x12, 0x34, 0x80, 0x05};
    Str31 vs;
    NSDKU_GetVersionString(v, vs);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vs + 1), vs[0]), "12.3.4.5");
    const UInt8 v7[4] = {0x07, 0x10, 0x80, 0x00};
    NSDKU_GetVersionString(v7, vs);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vs + 1), vs[0]), "7.1.0.0");

    EXPECT_EQ(GetFileExtension("a.jpg"), OSType('.JPG'));
    EXPECT_EQ(GetFileExtension("jpg"), 0u);
    std::strcpy(c, "IMG_0001.JPG");
    ChangeFileExtension(c, '.THM');
    EXPECT_STREQ(c, "IMG_0001.THM");
    NumToCStr(42, 4, c);
    EXPECT_STREQ(c, "0042");
}

class NSDKTemp : public ::testing::Test {
protected:
    // Builds a Pascal string in one static buffer, so the result holds only until the next call.
    // The length has to fit a byte: 256 characters would wrap to 0.
    static Str255* P(const char* s) {
        static Str255 buf;
        buf[0] = UInt8(std::strlen(s));
        std::memcpy(buf + 1, s, buf[0]);
        return &buf;
    }
};

TEST_F(NSDKTemp, FilesLiveInAPrivateFolderAndNamesCannotEscape) {
    std::string folder;
    ASSERT_EQ(NSDKU_TemporaryFolder(&folder), 0);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    FSRef temp;
    UInt8 tempPath[4096];
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &temp), 0);
    ASSERT_EQ(FSRefMakePath(&temp, tempPath, sizeof tempPath), 0);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(reinterpret_cast<const char*>(tempPath)));

    std::string path;
    ASSERT_EQ(SaveTempFile(*P("REL0001.JPG"), "hello", 5, &path), 0);
    EXPECT_EQ(path, folder + "/REL0001.JPG");
    ASSERT_EQ(SaveTempFile(*P("REL0001.JPG"), "bye", 3, &path), 0);  // replaces its own file
    char buf[8] = {};
    UInt32 size = 8;
    // Reading 8 bytes from offset 1 of "bye" finds only two. The call reports the shortfall, yet
    // still delivers them and sets size to the number read.
    EXPECT_EQ(FSpReadFileDF(path, 1, &size, buf), -39);  // fewer bytes than asked
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(buf, "ye");

    // Only the part after the last slash is used as the name. Where that part is ".." or empty, as
    // in the next two calls, nothing can be saved and the answer is -50.
    ASSERT_EQ(SaveTempFile(*P("../../escape.txt"), "x", 1, &path), 0);
    EXPECT_EQ(path, folder + "/escape.txt");
    EXPECT_EQ(SaveTempFile(*P(".."), "x", 1, &path), -50);
    EXPECT_EQ(SaveTempFile(*P("dir/"), "x", 1, &path), -50);
    // The counted length is 3, but a C path would end at the zero byte and name the file "a", so
    // such a name is refused.
    Str255 withNul = {3, 'a', 0, 'b'};
    EXPECT_EQ(SaveTempFile(withNul, "x", 1, &path), -50);

    // A link planted under the name is removed, never followed.
    fs::path outside = fs::path(folder).parent_path() / ("vardo-outside-" + std::to_string(getpid()));
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, fs::path(folder) / "LINK.JPG");
    ASSERT_EQ(SaveTempFile(*P("LINK.JPG"), "new", 3, &path), 0);
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    fs::remove(outside);
    fs::remove_all(folder);  // one test per process, so the folder is this test's alone
}

TEST_F(NSDKTemp, NumberedFilesAreReservedExclusively) {
    UInt32 n = 0;
    std::string first, second;
    ASSERT_EQ(GetCreateTempSpec(&first, &n), 0);
    UInt32 taken = n;
    // Passing in a number that is already taken makes the call move on to the next one instead of
    // handing out the same file twice.
    n = taken;
    ASSERT_EQ(GetCreateTempSpec(&second, &n), 0);
    EXPECT_EQ(n, taken + 1);
    EXPECT_NE(first, second);
    std::string spec;
    ASSERT_EQ(GetTempSpec(taken, &spec), 0);
    EXPECT_EQ(spec, first);
    EXPECT_TRUE(fs::exists(first));
    std::string folder;
    GetTempInfo(&folder);
    fs::remove_all(folder);
    // A folder removed while the process runs is made anew.
    n = 0;
    ASSERT_EQ(GetCreateTempSpec(&second, &n), 0);
    EXPECT_TRUE(fs::exists(second));
    GetTempInfo(&folder);
    fs::remove_all(folder);
}

TEST(NSDKResources, IndexedStringsOfTheBundleMap) {
    FakeResources res;
    // 'STR#': a big-endian count, then Pascal strings.
    res.resources[{'STR#', 21001}] = {0, 3, 1, 'a', 0, 6, 'D', 'e', 'v', 'I', 'n', 'f'};
    // The helpers keep a pointer to this local object, so it has to be reset to null before the
    // test returns.
    NSDKU_SetResourceManager(&res);
    std::string s;
    // Items count from 1. Here they are "a", an empty string and "DevInf", so item 2 succeeds with
    // empty text while item 4 fails.
    EXPECT_TRUE(NSDKU_GetIndString(21001, 3, &s));
    EXPECT_EQ(s, "DevInf");
    EXPECT_TRUE(NSDKU_GetIndString(21001, 2, &s));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(NSDKU_GetIndString(21001, 4, &s));
    EXPECT_FALSE(NSDKU_GetIndString(21000, 1, &s));
    res.resources[{'STR#', 21001}] = {0, 3, 1, 'a', 0, 9, 'D'};  // item 3 runs past the resource
    EXPECT_FALSE(NSDKU_GetIndString(21001, 3, &s));
    EXPECT_EQ(res.current, 3);
    NSDKU_SetResourceManager(nullptr);
}

} // namespace
