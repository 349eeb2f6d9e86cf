// The per-model device-info file: its path (the folder named by the bundle's strings, and a
// model name from the camera that never leads out of it) and the values read from it.
#include "VKSDK_Source/VKDeviceInfoFile.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKResources.h"
#include "VKSDK_Source/VKTransfers.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "files/ResourceFork.h"
#include "files/Resources.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// The bundle made known by its folder, so its strings name the device-info folder.
void LoadBundle() {
    NSDKU_SetResourceManager(nullptr);
    const char* dir = PTARMIGAN_BUNDLE_DIR;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir),
                                                           CFIndex(std::strlen(dir)), true);
    // The URL is only needed to create the bundle and is released next; the bundle itself is kept.
    ASSERT_NE(CFBundleCreate(nullptr, url), nullptr);
    CFRelease(url);
}

TEST(DeviceInfoFile, NamedAfterTheModelInsideItsFolder) {
    LoadBundle();

    // The maker's name and its space are dropped whatever their case, another maker's name stays,
    // and only what follows the last slash is used. "Vardo ../../../etc/passwd" thus ends as
    // "passwd" inside the folder. If nothing usable is left, as with "..", "Vardo " or "a/", the
    // result is fnfErr.
    struct {
        const char* model;
        OSErr err;
        const char* path;
    } cases[] = {
        {"Vardo Model 7", noErr, "/sdk/DeviceInfo/Model 7"},
        {"VARDO model 8", noErr, "/sdk/DeviceInfo/model 8"},
        {"Other Maker X", noErr, "/sdk/DeviceInfo/Other Maker X"},
        {"Vardo ../../../etc/passwd", noErr, "/sdk/DeviceInfo/passwd"},
        {"..", fnfErr, ""},
        {"Vardo ", fnfErr, ""},
        {"a/", fnfErr, ""},
    };
    for (const auto& c : cases) {
        // A failed call must empty the path too, so it starts with text that would show up if left
        // alone.
        std::string path = "stale";
        EXPECT_EQ(GetDeviceInfoFile(c.model, "/sdk", &path), c.err) << c.model;
        EXPECT_EQ(path, c.path) << c.model;
    }
    std::string path;
    EXPECT_EQ(GetDeviceInfoFile(nullptr, "/sdk", &path), paramErr);
}

TEST(DeviceInfoFile, PropertiesRawFacultyAndThumbnailRectOfAModel) {
    LoadBundle();
    vardo::test::TempFolder sdk("vksdk-info");
    // The name has to match the folder name that the bundle's strings give.
    ASSERT_EQ(mkdir(sdk.Path("DeviceInfo").c_str(), 0700), 0);
    vardo::files::ResourceMapData map;
    auto add = [&](ResType type, SInt16 id, std::string data) {
        vardo::files::ResourceRecord r;
        r.type = type;
        r.id = id;
        r.data = std::move(data);
        map.resources.push_back(r);
    };
    add('DPRP', 5, "owner");
    // The length is passed because the value begins with a zero byte, where a plain C string would
    // end.
    add('DPRP', 6, std::string("\x00\x01\x02", 3));
    // Only the first four bytes count, read high byte first as 0x00000102; the other five are
    // ignored. The literal is split because the "e" of "extra" would otherwise be taken as another
    // digit of \x02.
    add('RWDF', 1, std::string("\x00\x00\x01\x02" "extra", 9));
    // Four words of 4 bytes, high byte first: 1, 2, 3 and 0x100.
    add('TMVR', 1, std::string("\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x01\x00", 16));
    add('ISSP', 1, "spec");
    // A table of two words, 0x0A = 10 and 0x14 = 20.
    add('GAFS', 3, std::string("\x00\x00\x00\x0A\x00\x00\x00\x14", 8));
    ASSERT_TRUE(vardo::test::WriteFile(sdk.Path("DeviceInfo/Model 7"), vardo::files::FormatResourceFork(map)));
    // Another model whose values are cut short.
    vardo::files::ResourceMapData shortMap;
    vardo::files::ResourceRecord cut;
    cut.type = 'TMVR';
    cut.id = 1;
    // Three words where the rectangle needs four; the two bytes of 'RWDF' below likewise fall
    // short of one word.
    cut.data = std::string(12, '\1');
    shortMap.resources.push_back(cut);
    cut.type = 'RWDF';
    cut.data = "ab";
    shortMap.resources.push_back(cut);
    ASSERT_TRUE(vardo::test::WriteFile(sdk.Path("DeviceInfo/Model 8"), vardo::files::FormatResourceFork(shortMap)));
    NSDKU_SetVKSDKSpec(sdk.path());

    // Remembered to show at the end that opening and closing the device-info files has put the
    // current resource file back.
    SInt16 current = CurResFile();
    char buffer[16] = {};
    // The size goes in as the room in the buffer and comes out as the length of the value.
    UInt32 size = sizeof buffer;
    EXPECT_EQ(NSDKU_GetLocalProperty("Vardo Model 7", 5, &size, buffer), 0u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buffer, 5), "owner");
    // Without a buffer the call only reports the length, so a caller can allocate and ask again.
    size = 0;
    EXPECT_EQ(NSDKU_GetLocalProperty("Vardo Model 7", 6, &size, nullptr), 0u);
    EXPECT_EQ(size, 3u);
    // A buffer too small for the value gets nothing.
    std::memset(buffer, 'x', sizeof buffer);
    size = 2;
    EXPECT_EQ(NSDKU_GetLocalProperty("Vardo Model 7", 6, &size, buffer), kVKErrInvalidArgument);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 'x');
    size = sizeof buffer;
    // A missing property in an existing file and a missing file give the same error.
    EXPECT_EQ(NSDKU_GetLocalProperty("Vardo Model 7", 7, &size, buffer), kVKErrFileNotFound);
    EXPECT_EQ(NSDKU_GetLocalProperty("Vardo Model 9", 5, &size, buffer), kVKErrFileNotFound);

    UInt32 faculty = 0;
    EXPECT_EQ(NSDKU_GetRawDevelopFacultyFromRes("Vardo Model 7", &faculty), 0u);
    EXPECT_EQ(faculty, 0x102u);
    UInt32 rect[4] = {};
    EXPECT_EQ(NSDKU_GetThumbnailValidRectFromRes("Vardo Model 7", rect), 0u);
    EXPECT_EQ(rect[0], 1u);
    EXPECT_EQ(rect[1], 2u);
    EXPECT_EQ(rect[2], 3u);
    EXPECT_EQ(rect[3], 0x100u);
    EXPECT_NE(NSDKU_GetRawDevelopFacultyFromRes("Vardo Model 8", &faculty), 0u);
    EXPECT_NE(NSDKU_GetThumbnailValidRectFromRes("Vardo Model 8", rect), 0u);
    EXPECT_EQ(rect[3], 0x100u);  // a short value leaves the caller's as it was
    EXPECT_EQ(NSDKU_GetRawDevelopFacultyFromRes("Vardo Model 7", nullptr), kVKErrInvalidArgument);
    // The image-size values, with the file open around them.
    SInt16 refNum = -1, previous = 0;
    // The two calls that follow take no file argument, so they belong between OpenDeviceInfo and
    // CloseDeviceInfo. The previous file is handed out so that closing can restore it.
    ASSERT_EQ(OpenDeviceInfo("Vardo Model 7", &refNum, &previous), noErr);
    EXPECT_EQ(previous, current);
    Handle spec = nullptr;
    ASSERT_EQ(GetImageSizeSpec(&spec), noErr);
    EXPECT_EQ(std::string(*spec, size_t(GetHandleSize(spec))), "spec");
    // The handle belongs to the caller, who disposes of it. Its text has no closing zero, hence
    // GetHandleSize above.
    DisposeHandle(spec);
    UInt32 average = 0;
    // The second argument is an index from 0, so 1 reads the second word, 20. Index 2 would start
    // at byte 8 of an 8-byte value and gives mapReadErr; an ID that does not exist gives fnfErr.
    EXPECT_EQ(GetAverageFileSize(3, 1, &average), noErr);
    EXPECT_EQ(average, 20u);
    EXPECT_EQ(GetAverageFileSize(3, 2, &average), mapReadErr);
    EXPECT_EQ(GetAverageFileSize(4, 0, &average), fnfErr);
    CloseDeviceInfo(refNum, previous);
    // Every read leaves the resource file that was current.
    EXPECT_EQ(CurResFile(), current);
    NSDKU_SetVKSDKSpec("");
}

TEST(ImageInfo, BecomesFileInfoWithTheFormatOfItsName) {
    // The two JPG names give different formats, so the extension alone does not decide. A name
    // without one gives 0.
    struct {
        const char* name;
        UInt16 format;
    } cases[] = {{"IMG_0001.JPG", 2}, {"ABCD.JPG", 1}, {"IMG_0001.WAV", 10}, {"IMG_0001.QXM", 257}, {"X", 0}};
    for (const auto& c : cases) {
        vkImageInfo image{9, 0x21, 1234, 5678, {}};
        // image.name starts as zeros and its last byte is left alone, so the copy is terminated.
        std::strncpy(image.name, c.name, sizeof image.name - 1);
        vkFileInfo file;
        // The filler makes any field the conversion forgets to write show up as a wrong value.
        std::memset(&file, 0xAB, sizeof file);
        NSDKU_ConvImageInfoToFileInfo(&image, &file);
        // Copies: the record is packed, so its words cannot be bound by reference.
        EXPECT_EQ(UInt16(file.format), c.format) << c.name;
        EXPECT_EQ(UInt32(file.attributes), 0x21u);
        EXPECT_EQ(UInt32(file.size), 1234u);
        EXPECT_EQ(UInt32(file.timeStamp), 5678u);
        EXPECT_STREQ(file.name, c.name);
    }
    // A name that fills its field is cut to 13 characters and ended.
    vkImageInfo full{};
    // No zero is left in the field, so the conversion must stop by itself.
    std::memset(full.name, 'N', sizeof full.name);
    vkFileInfo file{};
    NSDKU_ConvImageInfoToFileInfo(&full, &file);
    EXPECT_EQ(std::strlen(file.name), 13u);
}

} // namespace
