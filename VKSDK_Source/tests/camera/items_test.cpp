// Volumes and items of the simulated USB camera's DCF card, through the real Image Capture host.
#include "VKSDK_Source/tests/camera/SdkCamera.h"

#include "VKSDK_Source/PTPObjects.h"
#include "VKSDK_Source/PropDescCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace {

using vardo::test::RunLoopUntil;

class CardItems : public sdkcamtest::UsbCamera {
protected:
    void PrepareCard(const std::string& card) override {
        // A RAW file beside its JPEG, a sound memo in the next folder, and an unrelated file
        // whose 8-character name carries no file number.
        std::string folder = card + "/DCIM/100VARDO";
        simcamtest::WriteAll(folder + "/IMG_0004.JPG", simcamtest::ReadAll(folder + "/IMG_0001.JPG"));
        simcamtest::WriteAll(folder + "/IMG_0004.QXM", simcamtest::Bytes(300, 0x42));
        simcamtest::WriteAll(folder + "/ZZZZ.TXT", simcamtest::Bytes(20, 'z'));
        mkdir((card + "/DCIM/101VARDO").c_str(), 0700);
        simcamtest::WriteAll(card + "/DCIM/101VARDO/IMG_0002.WAV", simcamtest::ReadAll(folder + "/IMG_0001.WAV"));
        // Image-group folders: one with two pictures, two sounds and another file, one with
        // no picture at all.
        std::string group = folder + "/IMG_0006";
        mkdir(group.c_str(), 0700);
        simcamtest::WriteAll(group + "/.imagegroup", {});
        simcamtest::WriteAll(group + "/IMG_0006.JPG", simcamtest::ReadAll(folder + "/IMG_0001.JPG"));
        simcamtest::WriteAll(group + "/IMG_0006.WAV", simcamtest::ReadAll(folder + "/IMG_0001.WAV"));
        simcamtest::WriteAll(group + "/IMG_0007.WAV", simcamtest::ReadAll(folder + "/IMG_0001.WAV"));
        simcamtest::WriteAll(group + "/IMG_0007.JPG", simcamtest::ReadAll(folder + "/IMG_0002.JPG"));
        simcamtest::WriteAll(group + "/ZZZZ.TXT", simcamtest::Bytes(20, 'z'));
        std::string empty = folder + "/IMG_0008";
        mkdir(empty.c_str(), 0700);
        simcamtest::WriteAll(empty + "/.imagegroup", {});
        simcamtest::WriteAll(empty + "/IMG_0008.WAV", simcamtest::ReadAll(folder + "/IMG_0001.WAV"));
        // A known time for a folder, set last so that nothing written changes it again.
        timeval times[2] = {{kFolderTime, 0}, {kFolderTime, 0}};
        utimes((card + "/DCIM/101VARDO").c_str(), times);
    }
    static constexpr time_t kFolderTime = 1200000000;
};

TEST_F(CardItems, OneVolumeWhoseEndStaysTheEnd) {
    vkEnumHandle e = nullptr;
    ASSERT_EQ(VKEnumVolumeReset(source, &e), 0u);
    UInt32 count = 0;
    EXPECT_EQ(VKGetVolumeCount(e, &count), 0u);
    EXPECT_EQ(count, 1u);
    vkHandle v = nullptr;
    ASSERT_EQ(VKEnumVolumeNext(e, &v), 0u);
    vkHandle again = nullptr;
    EXPECT_EQ(VKEnumVolumeNext(e, &again), kVKErrEnumEnd);
    EXPECT_EQ(VKEnumVolumeNext(e, &again), kVKErrEnumEnd);
    EXPECT_EQ(VKEnumVolumeRelease(e), 0u);
    // The volume outlives its enumeration.
    vkVolumeInfo info{};
    EXPECT_EQ(VKGetVolumeInfo(v, &info), 0u);
    EXPECT_GT(UInt64(info.maxCapacityHigh) << 32 | info.maxCapacityLow, 0u);
    EXPECT_EQ(VKGetVolumeInfo(v, nullptr), kVKErrInvalidArgument);
}

TEST_F(CardItems, FilesOfOneStemMakeOneItemAndOptionsFilterThem) {
    vkHandle dcim = Child(Volume(), "DCIM");
    ASSERT_NE(dcim, nullptr);
    vkHandle folder = Child(dcim, "100VARDO");
    ASSERT_NE(folder, nullptr);
    struct {
        UInt32 options;
        std::set<std::string> names;
    } cases[] = {
        {0, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.QXM", "ZZZZ.TXT"}},
        {kVKItemMovies, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.QXM", "MOV_0003.AVI", "ZZZZ.TXT"}},
        {kVKItemMoviesOnly, {"MOV_0003.AVI"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Names(Items(folder, c.options)), c.names) << c.options;

    for (vkHandle item : Items(folder, kVKItemMovies)) {
        vkItemInfo info{};
        ASSERT_EQ(VKGetItemInfo(item, &info), 0u);
        std::string name = info.name;
        auto* obj = static_cast<vkObjectRecord*>(item);
        std::string second = obj->secondHandle ? std::string(obj->second.name, strnlen(obj->second.name, 13)) : "";
        if (name == "IMG_0001.JPG") {
            // The sound memo joins its image.
            EXPECT_EQ(second, "IMG_0001.WAV");
            EXPECT_EQ(info.kind, 2u);
            EXPECT_EQ(info.imageCount, 1u);
            EXPECT_EQ(info.soundCount, 1u);
            EXPECT_EQ(info.thumbnailCount, 1u);
            EXPECT_EQ(info.size, simcamtest::ReadAll(dir / "usb/DCIM/100VARDO/IMG_0001.JPG").size());
        } else if (name == "IMG_0004.QXM") {
            // The RAW file (the camera's raw format, an image) takes its JPEG over as the second
            // file; both count as images.
            EXPECT_EQ(second, "IMG_0004.JPG");
            EXPECT_EQ(info.kind, 2u);
            EXPECT_EQ(info.imageCount, 2u);
        } else if (name == "ZZZZ.TXT") {
            // No file number, so no partner: the first item keeps its own files.
            EXPECT_EQ(second, "");
            EXPECT_EQ(info.size, 20u);
        } else if (name == "MOV_0003.AVI") {
            EXPECT_EQ(info.kind, 3u);
            EXPECT_EQ(info.movieCount, 1u);
        } else {
            EXPECT_EQ(second, "") << name;
        }
    }
}

TEST_F(CardItems, DepthBringsPartnersOfOtherFoldersTogetherAndNextStartsOver) {
    vkHandle dcim = Child(Volume(), "DCIM");
    ASSERT_NE(dcim, nullptr);
    vkEnumHandle e = nullptr;
    ASSERT_EQ(VKEnumImageItemReset(dcim, 1, kVKItemMovies, &e), 0u);
    std::vector<vkHandle> items;
    vkHandle item = nullptr;
    while (VKEnumImageItemNext(e, &item) == 0)
        items.push_back(item);
    EXPECT_EQ(Names(items),
        (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.QXM", "MOV_0003.AVI", "ZZZZ.TXT"}));
    for (vkHandle h : items) {
        vkItemInfo info{};
        ASSERT_EQ(VKGetItemInfo(h, &info), 0u);
        if (std::string(info.name) == "IMG_0002.JPG") {
            EXPECT_EQ(info.soundCount, 1u);
        }
    }
    // After the end the enumeration starts again at its first item.
    vkHandle first = nullptr;
    ASSERT_EQ(VKEnumImageItemNext(e, &first), 0u);
    EXPECT_EQ(first, items.front());
    UInt32 count = 0;
    EXPECT_EQ(VKGetImageItemCount(e, &count), 0u);
    EXPECT_EQ(count, items.size());
    EXPECT_EQ(VKEnumImageItemRelease(e), 0u);
}

TEST_F(CardItems, FoldersAreDescribedByTheirObjectInfoAndImageGroupsByTheirLastPicture) {
    vkHandle dcim = Child(Volume(), "DCIM");
    ASSERT_NE(dcim, nullptr);
    vkHandle plain = Child(dcim, "101VARDO");
    ASSERT_NE(plain, nullptr);
    vkItemInfo info{};
    ASSERT_EQ(VKGetItemInfo(plain, &info), 0u);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_STREQ(info.name, "101VARDO");
    EXPECT_EQ(info.attributes, 0x43u);  // writable, an ordinary folder
    EXPECT_EQ(info.timeStamp, UInt32(kFolderTime));
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.thumbnailCount + info.imageCount + info.soundCount, 0u);

    // The enumerations leave image-group folders out, so their item records are made here from
    // the folder's, with the groups' own handles.
    auto* folder = static_cast<vkObjectRecord*>(Child(dcim, "100VARDO"));
    ASSERT_NE(folder, nullptr);
    ObjectHandleArray handles{};
    PTPObjectFilter filter{folder->storageID, 0, folder->mainHandle};
    ASSERT_EQ(GetObjectHandles(&gPTPBlock, &filter, &handles), SInt16(kPTPStatusOK));
    std::vector<vkObjectRecord> records;
    for (UInt32 i = 0; i < handles.count; ++i) {
        PTPObjectInfoExEntry e{};
        GetOneObjectInfoExProcess(&gPTPBlock, handles.handles[i], &e);
        if (e.format == 0x3001) {
            records.push_back(*folder);
            records.back().mainHandle = handles.handles[i];
        }
    }
    DeleteObjectHandles(&handles);
    ASSERT_EQ(records.size(), 2u);
    std::vector<vkHandle> groups;
    for (vkObjectRecord& r : records)
        groups.push_back(&r);
    simcamtest::Bytes jpeg = simcamtest::ReadAll(cardDir + "/DCIM/100VARDO/IMG_0006/IMG_0007.JPG");
    bool sawPicture = false, sawEmpty = false;
    for (vkHandle g : groups) {
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(VKGetItemInfo(g, &info), 0u);
        if (info.kind == 0) {
            // No picture: the record stays zeroed, sounds and all.
            vkItemInfo zero{};
            EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
            sawEmpty = true;
            continue;
        }
        sawPicture = true;
        EXPECT_STREQ(info.name, "IMG_0007.JPG");  // the last picture of the folder
        EXPECT_EQ(info.kind, 2u);
        EXPECT_EQ(info.size, jpeg.size());
        EXPECT_EQ(info.imageCount, 1u);
        EXPECT_EQ(info.thumbnailCount, 1u);
        EXPECT_EQ(info.soundCount, 2u);  // every sound of the folder
        EXPECT_EQ(info.movieCount, 0u);
    }
    EXPECT_TRUE(sawPicture);
    EXPECT_TRUE(sawEmpty);
}

TEST(DCFStems, WholeStemsOfEqualLengthOnly) {
    struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"IMG_0001.JPG", "IMG_0001.WAV", true},
        {"IMG_0001.JPG", "IMG_0002.JPG", false},
        {"IMG_0001.JPG", "MVI_0001.AVI", false},  // another prefix is another picture
        {"ZZZZ.TXT", "IMG_0001.JPG", false},
        {"ABCD.TXT", "ABCD.JPG", false},  // no file number to agree on
        {"IMG_01.JPG", "IMG_0001.JPG", false},
        {"IMG_0001JPG", "IMG_0001JPG", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(SameDCFStem(c.a, c.b)), c.same) << c.a << " " << c.b;
}

} // namespace
