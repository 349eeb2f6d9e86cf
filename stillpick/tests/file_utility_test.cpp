// File helpers of the frame extraction program.
#include "testing/support/TestSupport.h"
#include "stillpick/model/FileUtility.h"

#include "toolbox/MacMemory.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder, held both as the path root and as the FSRef dir, so
// results can be checked through the standard library independently of the toolbox.
class FileUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fTemp.path().empty());
        root = fTemp.path();
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(root.c_str()), &dir, nullptr), noErr);
    }
    void TearDown() override {
        // Runs even when an assertion ends a test early, so a lowered limit cannot leak into the
        // next test. The value is 2 to the 40th bytes, effectively no limit.
        SetMemoryLimitForTesting(Size(1) << 40);
    }
    // The caller owns the string and must release it.
    static CFStringRef S(const std::string& s) {
        return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
    }
    static std::string Std(CFStringRef s) {
        char buf[1024];
        CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
        return buf;
    }
    vardo::test::TempFolder fTemp;
    std::string root;
    FSRef dir;
};

TEST_F(FileUtilityTest, CreateNameDeleteAndDuplicates) {
    CFStringRef name = S("Frame 001.jpg");
    FSRef file;
    FSSpec spec;
    ASSERT_EQ(FileUtility::CreateFile(dir, name, &file, &spec), noErr);
    EXPECT_TRUE(fs::exists(root + "/Frame 001.jpg"));
    // Null outputs are accepted, and an existing name is refused rather than overwritten.
    EXPECT_EQ(FileUtility::CreateFile(dir, name, nullptr, nullptr), dupFNErr);
    CFStringRef got = nullptr;
    ASSERT_EQ(FileUtility::GetFileName(file, &got), noErr);
    EXPECT_EQ(Std(got), "Frame 001.jpg");
    CFRelease(got);
    CFStringRef folder = S("export");
    FSRef sub;
    ASSERT_EQ(FileUtility::CreateDirectory(dir, folder, &sub, nullptr), noErr);
    EXPECT_EQ(FileUtility::CreateDirectory(dir, folder, nullptr, nullptr), dupFNErr);
    ASSERT_EQ(FileUtility::DeleteFile(dir, name), noErr);
    EXPECT_EQ(FileUtility::DeleteFile(dir, name), fnfErr);
    CFRelease(name);
    CFRelease(folder);
}

TEST_F(FileUtilityTest, FailedAllocationIsReportedAndNothingIsCreated) {
    CFStringRef name = S("never.jpg");
    // One byte is too little for the name buffers, so each call has to fail at allocation.
    SetMemoryLimitForTesting(1);
    EXPECT_EQ(FileUtility::CreateFile(dir, name, nullptr, nullptr), memFullErr);
    EXPECT_EQ(FileUtility::CreateDirectory(dir, name, nullptr, nullptr), memFullErr);
    UniChar* chars = nullptr;
    EXPECT_EQ(FileUtility::CreateUniChar(name, &chars, nullptr), memFullErr);
    // Memory is given back before the final check and cleanup.
    SetMemoryLimitForTesting(Size(1) << 40);
    EXPECT_FALSE(fs::exists(root + "/never.jpg"));
    CFRelease(name);
}

// The rows fix the rules: an extension is matched without regard to case but written as given
// (CLIP.JPG becomes CLIP.jpg), .jpeg is kept and added to, and an empty name yields just the
// extension.
TEST_F(FileUtilityTest, ReplaceExtensionTable) {
    struct Row { const char* name; const char* ext; const char* result; } rows[] = {
        {"clip.mov", ".jpg", "clip.jpg"}, {"clip.jpg", ".jpg", "clip.jpg"}, {"clip", ".jpg", "clip.jpg"},
        {"a.jpeg", ".jpg", "a.jpeg.jpg"}, {"CLIP.JPG", ".jpg", "CLIP.jpg"}, {"ab", ".jpg", "ab.jpg"},
        {"", ".jpg", ".jpg"},
    };
    for (const auto& r : rows) {
        CFStringRef n = S(r.name), e = S(r.ext);
        // A capacity of 0 means no length limit, so the name can grow.
        CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, n);
        ASSERT_EQ(FileUtility::ReplaceExtension(m, e), noErr);
        EXPECT_EQ(Std(m), r.result) << r.name;
        CFRelease(m);
        CFRelease(n);
        CFRelease(e);
    }
}

TEST_F(FileUtilityTest, FullPathNamesWithAnyCharacters) {
    // '#', '?', '%', '&', spaces and non-ASCII letters, and a path longer than 512 bytes.
    std::string deep = root;
    // Six names of 90 letters plus a slash add 546 bytes to the root, which passes 512 on its own.
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(90, char('a' + i));
        fs::create_directory(deep);
    }
    // In a URL, '#' and '?' end the path and '%' starts an escape, so names like these break if a
    // path is read as URL text without escaping.
    for (std::string leaf : {"take #1?.avi", "50% & more.avi", "Zürich clip.avi"}) {
        for (const std::string& folder : {root, deep}) {
            std::string path = folder + "/" + leaf;
            std::ofstream(path) << "x";
            CFStringRef p = S(path);
            FSRef file, direct;
            FSSpec spec;
            ASSERT_EQ(FileUtility::GetFileFromFullPathName(p, &file, &spec), noErr) << path;
            // A reference made straight from the path is the yardstick for both the returned FSRef
            // and the FSSpec.
            ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &direct, nullptr), noErr);
            EXPECT_EQ(FSCompareFSRefs(&file, &direct), noErr) << path;
            FSRef fromSpec;
            ASSERT_EQ(FSpMakeFSRef(&spec, &fromSpec), noErr);
            EXPECT_EQ(FSCompareFSRefs(&fromSpec, &direct), noErr) << path;
            CFRelease(p);
        }
    }
    CFStringRef missing = S(root + "/absent.avi");
    FSRef file;
    EXPECT_EQ(FileUtility::GetFileFromFullPathName(missing, &file, nullptr), fnfErr);
    CFRelease(missing);
}

TEST_F(FileUtilityTest, DumpHandleDataWritesTheWholeHandle) {
    // Exactly five bytes, without a terminating zero, so the comparison shows that the handle's
    // size decides what is written.
    Handle h = NewHandle(5);
    std::memcpy(*h, "JFIF!", 5);
    CFStringRef name = S("dump.bin");
    ASSERT_EQ(FileUtility::DumpHandleData(h, dir, name), noErr);
    std::ifstream in(root + "/dump.bin");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "JFIF!");
    // A second dump under the same name is refused.
    EXPECT_EQ(FileUtility::DumpHandleData(h, dir, name), dupFNErr);
    DisposeHandle(h);
    CFRelease(name);
}

} // namespace
