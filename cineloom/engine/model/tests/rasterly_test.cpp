/*
 * Checks how the Rasterly imaging bundle is loaded and how a picture's rotation is read through
 * it. Two tests point the loader at a temporary folder, one empty and one holding an incomplete
 * library, and look at both the error answer and the global RSY_ entry pointers. The others load
 * the default bundle and compare RasterlyImageAngle with orientations that exiftool wrote into
 * JPEG files. Folder override and entry pointers are global, so the fixture resets them around
 * each test.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/Rasterly.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFString.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace modeltest;

namespace {

// A bundle folder made by the test around one of the built libraries.
std::string MakeBundle(const TempFolder& dir, const char* library) {
    std::string bundle = dir.Path("vardoRSY.bundle");
    std::filesystem::create_directories(bundle);
    // The copy is renamed because the Info.plist written below names vardoRSY as the executable,
    // whichever library was chosen.
    std::filesystem::copy_file(std::string(VARDO_TEST_BUNDLE_DIR) + "/" + library,
                               bundle + "/vardoRSY.so");
    // The stream is a temporary and closes at the end of the statement, so the plist is complete
    // on disk before the bundle is opened.
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>vardoRSY</string></dict></plist>\n";
    return bundle;
}

class RasterlyTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRasterlyForTesting(); }
    void TearDown() override {
        // Null drops the folder override; the tests that load the default bundle depend on this.
        SetRasterlyFolderForTesting(nullptr);
        ResetRasterlyForTesting();
    }
};

} // namespace

TEST_F(RasterlyTest, MissingBundleAnswersMinus43) {
    TempFolder dir;
    SetRasterlyFolderForTesting(dir.path().c_str());
    EXPECT_EQ(InitializeRasterly(), -43);
    EXPECT_EQ(RSY_StartRasterly, nullptr);
    EXPECT_EQ(RSY_GetProperty, nullptr);
}

TEST_F(RasterlyTest, MissingEntryPointAnswersMinus50WithoutStarting) {
    TempFolder dir;
    std::string bundle = MakeBundle(dir, "vardoRSY_partial.so");
    SetRasterlyFolderForTesting(dir.path().c_str());
    EXPECT_EQ(InitializeRasterly(), -50);
    // A failed load leaves the pointers it did find in place, so a non-null entry pointer alone
    // does not prove that InitializeRasterly succeeded.
    EXPECT_NE(RSY_StartRasterly, nullptr);
    EXPECT_NE(RSY_DisposeImageObject, nullptr);
    EXPECT_NE(RSY_Convert, nullptr);
    EXPECT_EQ(RSY_ModifyProperty, nullptr);
    EXPECT_EQ(RSY_RotateImage, nullptr);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(bundle.c_str()), CFIndex(bundle.size()), true);
    // Opened by the same path as the loader used, so that the counter read is that of the same
    // library.
    CFBundleRef b = CFBundleCreate(nullptr, url);
    CFRelease(url);
    CFStringRef name = CFStringCreateWithCString(nullptr, "RSYStandInStartCount", kCFStringEncodingUTF8);
    auto count = reinterpret_cast<long (*)()>(CFBundleGetFunctionPointerForName(b, name));
    CFRelease(name);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 0) << "not started when an entry point is missing";
}

TEST_F(RasterlyTest, AnglesWrittenByExiftool) {
    // The bundle the build placed beside this test executable.
    ASSERT_EQ(InitializeRasterly(), 0);
    TempFolder dir;
    std::string plain = dir.Path("plain.jpg");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                     "color=c=red:s=64x48", "-frames:v", "1", plain}).ok());
    // The angle is the clockwise turn that brings the picture upright, so orientation 6 gives 90
    // and 8 gives 270. The mirrored orientations are not covered.
    struct Case {
        int orientation;
        unsigned long angle;
    } cases[] = {{1, 0}, {3, 180}, {6, 90}, {8, 270}};
    for (const Case& c : cases) {
        std::string file = dir.Path("o" + std::to_string(c.orientation) + ".jpg");
        // exiftool rewrites its file in place, so each case gets a copy and the plain picture
        // stays without EXIF for the last check.
        std::filesystem::copy_file(plain, file);
        ASSERT_TRUE(RunCommand({"exiftool", "-q", "-overwrite_original", "-n",
                         "-Orientation=" + std::to_string(c.orientation), file}).ok());
        FSRef ref = RefOf(file);
        EXPECT_EQ(RasterlyImageAngle(&ref), c.angle) << c.orientation;
    }
    FSRef ref = RefOf(plain);
    EXPECT_EQ(RasterlyImageAngle(&ref), 0u) << "no EXIF block";
}

namespace {
long FailingProperty(RSYImageObject, long, unsigned long*, void*) { return -1; }
} // namespace

TEST_F(RasterlyTest, FailingPropertyReadsAsZero) {
    ASSERT_EQ(InitializeRasterly(), 0);
    TempFolder dir;
    std::string file = dir.Path("six.jpg");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x48",
                     "-frames:v", "1", file}).ok());
    ASSERT_TRUE(RunCommand({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", file}).ok());
    FSRef ref = RefOf(file);
    // The true angle is checked first, so the 0 below can only come from the replaced pointer.
    EXPECT_EQ(RasterlyImageAngle(&ref), 90u);
    // This replaces the entry for the whole process until TearDown resets it.
    RSY_GetProperty = &FailingProperty;
    EXPECT_EQ(RasterlyImageAngle(&ref), 0u);
}
