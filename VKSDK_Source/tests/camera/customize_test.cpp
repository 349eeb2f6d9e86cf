// Customize settings of the simulated USB camera through the real Image Capture host: its
// specification (3 items: 2, 4, 7; 3 sets), set 1 "Portrait" {2: 4 bytes, 4: 8 bytes, 7: 3
// bytes}, set 2 "Travel" whose second item's offset is 0, set 3 "Empty". The camera keeps a set
// it is sent in the card's hidden file .customize-set-N, read back here independently.
#include "VKSDK_Source/tests/camera/SdkCamera.h"

#include "VKSDK_Source/VKCustomize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UInt8>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The camera's copy of a set, parsed from its file (little-endian), items by identifier in
// the order of their records.
struct CameraSet {
    std::string name;
    std::vector<UInt16> order;
    std::map<UInt16, std::pair<std::string, Bytes>> items;
};
bool ParseSet(const Bytes& b, CameraSet* out) {
    auto u16 = [&](size_t at) { return UInt16(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) { return UInt32(b[at]) | UInt32(b[at + 1]) << 8 | UInt32(b[at + 2]) << 16 | UInt32(b[at + 3]) << 24; };
    if (b.size() < 42)
        return false;
    UInt16 n = u16(6);
    if (b.size() < 42 + 26u * n)
        return false;
    out->name = std::string(reinterpret_cast<const char*>(&b[10]), strnlen(reinterpret_cast<const char*>(&b[10]), 32));
    for (UInt16 i = 0; i < n; ++i) {
        size_t r = 42 + 26u * i;
        UInt32 offset = u32(r + 2), size = u32(r + 6);
        if (UInt64(offset) + size > b.size())
            return false;
        out->order.push_back(u16(r));
        out->items[u16(r)] = {std::string(reinterpret_cast<const char*>(&b[r + 10]),
                                  strnlen(reinterpret_cast<const char*>(&b[r + 10]), 16)),
            Bytes(b.begin() + offset, b.begin() + offset + size)};
    }
    return true;
}

class CustomizeSets : public sdkcamtest::UsbCamera {
protected:
    void SetUp() override {
        UsbCamera::SetUp();
        ASSERT_EQ(VKCreateMemStream(16, 0, &stream), 0u);
        medium = {kVKMediumStream, &stream};
    }
    void TearDown() override {
        VKDestroyMemStream(&stream);
        UsbCamera::TearDown();
    }
    // An item of a set as the SDK hands it out: result, size, data and name.
    struct Item {
        vkResult result;
        UInt32 size;
        Bytes data;
        std::string name;
    };
    Item Get(UInt16 set, UInt16 id, UInt32 nameRoom = 32) {
        VKDestroyMemStream(&stream);
        EXPECT_EQ(VKCreateMemStream(16, 0, &stream), 0u);
        Item item{};
        char name[64] = "untouched";
        item.size = 0xFFFF;
        item.result = VKGetMCCustomItemData(source, set, id, &item.size, &medium, nameRoom, name);
        UInt32 length = 0;
        void* data = nullptr;
        EXPECT_EQ(VKGetStreamInfo(&stream, &length, &data), 0u);
        item.data.assign(static_cast<UInt8*>(data), static_cast<UInt8*>(data) + length);
        item.name = name;
        return item;
    }
    // Sets an item from bytes through a memory stream.
    vkResult Set(UInt16 set, UInt16 id, const Bytes& data, const char* name = nullptr) {
        vkStream in{};
        EXPECT_EQ(VKCreateMemStream(16, 0, &in), 0u);
        vkStgMedium m{kVKMediumStream, &in};
        if (!data.empty()) {
            EXPECT_EQ(WriteStgMedium(data.data(), UInt32(data.size()), &m), 0u);
        }
        vkResult r = VKSetMCCustomItemData(source, set, id, UInt32(data.size()), &m,
            name ? UInt32(std::strlen(name) + 1) : 0, name);
        VKDestroyMemStream(&in);
        return r;
    }
    CameraSet OnCamera(int customizeID) {
        CameraSet set;
        EXPECT_TRUE(ParseSet(simcamtest::ReadAll(cardDir + "/.customize-set-" + std::to_string(customizeID)), &set));
        return set;
    }

    vkStream stream{};
    vkStgMedium medium{};
};

TEST_F(CustomizeSets, SpecificationItemsAndSetNumbers) {
    vkMCCustomBaseInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(VKGetMCCustomCapsBaseInfo(source, &info), 0u);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.specWord0, 1);
    EXPECT_EQ(info.setCount, 3);
    EXPECT_EQ(info.itemCount, 3);
    UInt32 nameRoom = info.nameRoom, response = info.response;  // packed fields, copied out
    EXPECT_EQ(nameRoom, 32u);
    EXPECT_EQ(response, 0u);  // reported only by a camera with one set

    vkHandle caps = nullptr;
    ASSERT_EQ(VKEnumMCCustomCapReset(source, &caps), 0u);
    UInt32 count = 0;
    EXPECT_EQ(VKGetMCCustomCapCount(caps, &count), 0u);
    EXPECT_EQ(count, 3u);
    struct {
        UInt16 id;
        UInt32 w1, w2;
        UInt16 w3;
    } want[] = {{2, 1, 1024, 0x10}, {4, 2, 2048, 0x20}, {7, 3, 512, 0x30}};
    for (const auto& w : want) {
        vkMCCustomCapEntry e{};
        ASSERT_EQ(VKEnumMCCustomCapNext(caps, &e), 0u);
        UInt16 id = e.itemID, w3 = e.word3;
        UInt32 w1 = e.word1, w2 = e.word2, room = e.nameRoom;
        EXPECT_EQ(id, w.id);
        EXPECT_EQ(w1, w.w1);
        EXPECT_EQ(w2, w.w2);
        EXPECT_EQ(w3, w.w3);
        EXPECT_EQ(room, 32u);
    }
    vkMCCustomCapEntry e{};
    EXPECT_EQ(VKEnumMCCustomCapNext(caps, &e), kVKErrEnumEnd);
    // A later enumeration replaces the source's list; the earlier one keeps its own.
    vkHandle later = nullptr;
    ASSERT_EQ(VKEnumMCCustomCapReset(source, &later), 0u);
    EXPECT_EQ(VKEnumMCCustomCapNext(caps, &e), 0u);  // and round again
    UInt16 first = e.itemID;
    EXPECT_EQ(first, 2);
    EXPECT_EQ(VKEnumMCCustomCapRelease(caps), 0u);
    EXPECT_EQ(VKEnumMCCustomCapRelease(later), 0u);

    // Three sets are handed out as 2, 3 and 4.
    vkHandle sets = nullptr;
    ASSERT_EQ(VKEnumMCCustomSetNumberReset(source, &sets), 0u);
    std::vector<UInt16> numbers;
    UInt16 n = 0;
    while (VKEnumMCCustomSetNumberNext(sets, &n) == 0)
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<UInt16>{2, 3, 4}));
    EXPECT_EQ(VKEnumMCCustomSetNumberRelease(sets), 0u);

    vkHandle items = nullptr;
    ASSERT_EQ(VKEnumMCCustomItemDataReset(source, 0, &items), 0u);
    std::vector<UInt16> ids;
    while (VKEnumMCCustomItemDataNext(items, &n) == 0)
        ids.push_back(n);
    EXPECT_EQ(ids, (std::vector<UInt16>{2, 4, 7}));
    EXPECT_EQ(VKEnumMCCustomItemDataRelease(items), 0u);
    EXPECT_EQ(VKEnumMCCustomItemDataNext(nullptr, &n), kVKErrNullHandle);
}

TEST_F(CustomizeSets, ASetIsReadEditedAndWrittenBack) {
    Item sound = Get(1, 4);
    EXPECT_EQ(sound.result, 0u);
    EXPECT_EQ(sound.size, 8u);
    EXPECT_EQ(sound.data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(sound.name, "Shutter sound");
    char setName[32] = {};
    ASSERT_EQ(VKGetMCCustomSetName(source, 1, sizeof setName, setName), 0u);
    EXPECT_EQ(std::string(setName), "Portrait");

    // A new item between 4 and 7, the first item grown (moving the others' data), the last
    // one shrunk, names for the new item and the set.
    EXPECT_EQ(Set(1, 5, B("NEWDAT"), "Added"), 0u);
    EXPECT_EQ(Set(1, 2, B("0123456789")), 0u);
    EXPECT_EQ(Set(1, 7, B("x")), 0u);
    EXPECT_EQ(VKSetMCCustomSetName(source, 1, 10, "Landscape"), 0u);
    EXPECT_EQ(Get(1, 4).data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Get(1, 2).data, B("0123456789"));
    Item added = Get(1, 5);
    EXPECT_EQ(added.data, B("NEWDAT"));
    EXPECT_EQ(added.name, "Added");
    EXPECT_EQ(Get(1, 7).size, 1u);

    ASSERT_EQ(VKFlashMCCustomItemData(source, 1), 0u);
    // The local copy is gone once sent.
    EXPECT_EQ(VKGetMCCustomSetName(source, 1, sizeof setName, setName), kVKErrInvalidArgument);
    CameraSet onCamera = OnCamera(0);
    EXPECT_EQ(onCamera.name, "Landscape");
    EXPECT_EQ(onCamera.order, (std::vector<UInt16>{2, 4, 5, 7}));
    EXPECT_EQ(onCamera.items[2].second, B("0123456789"));
    EXPECT_EQ(onCamera.items[4].second, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(onCamera.items[5], std::make_pair(std::string("Added"), B("NEWDAT")));
    EXPECT_EQ(onCamera.items[7], std::make_pair(std::string("Frame"), B("x")));
    // Read again from the camera.
    EXPECT_EQ(Get(1, 5).data, B("NEWDAT"));
    ASSERT_EQ(VKGetMCCustomSetName(source, 1, sizeof setName, setName), 0u);
    EXPECT_EQ(std::string(setName), "Landscape");
}

TEST_F(CustomizeSets, EditsOfTheLocalCopyFollowTheRules) {
    // An offset of 0 follows the previous item's data.
    EXPECT_EQ(Get(2, 4).data, (Bytes{9, 9}));
    EXPECT_EQ(Get(2, 2).data, B("TRVL!"));
    // A name room too small cuts the name and says so.
    Item cut = Get(2, 4, 5);
    EXPECT_EQ(cut.result, kVKErrInvalidArgument);
    EXPECT_EQ(cut.name, "Shut");
    // An identifier the set does not have: size 0, success.
    Item none = Get(2, 3);
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(none.size, 0u);

    // A new item without data has size 0; a name whose stated length is wrong is refused.
    EXPECT_EQ(Set(2, 3, {}), 0u);
    EXPECT_EQ(Get(2, 3).size, 0u);
    EXPECT_EQ(VKSetMCCustomItemData(source, 2, 3, 0, nullptr, 3, "Name"), kVKErrInvalidArgument);
    // A medium that cannot be read leaves the item empty.
    vkStgMedium other{2, nullptr};
    EXPECT_EQ(VKSetMCCustomItemData(source, 2, 2, 4, &other, 0, nullptr), kVKErrNotSupported);
    EXPECT_EQ(Get(2, 2).size, 0u);
    // Less data keeps the item's room; later items stay where they were.
    EXPECT_EQ(Set(2, 4, B("a")), 0u);
    EXPECT_EQ(Get(2, 4).data, B("a"));
    ASSERT_EQ(VKFlashMCCustomItemData(source, 2), 0u);
    CameraSet onCamera = OnCamera(1);
    EXPECT_EQ(onCamera.order, (std::vector<UInt16>{2, 3, 4}));
    EXPECT_EQ(onCamera.items[4].second, B("a"));

    // Set numbers outside 1-4 are refused by every entry point; set 4 by the camera operations.
    UInt32 size = 0;
    char name[32];
    for (UInt16 set : {0, 5}) {
        EXPECT_EQ(VKGetMCCustomItemData(source, set, 2, &size, &medium, 0, nullptr), kVKErrInvalidArgument);
        EXPECT_EQ(Set(set, 2, B("z")), kVKErrInvalidArgument);
        EXPECT_EQ(VKFlashMCCustomItemData(source, set), kVKErrInvalidArgument);
        EXPECT_EQ(VKGetMCCustomSetName(source, set, 32, name), kVKErrInvalidArgument);
        EXPECT_EQ(VKSetMCCustomSetName(source, set, 2, "a"), kVKErrInvalidArgument);
    }
    EXPECT_EQ(VKGetMCCustomItemData(source, 4, 2, &size, &medium, 0, nullptr), 0x60u);
    EXPECT_EQ(VKFlashMCCustomItemData(source, 3), kVKErrInvalidArgument);  // nothing read yet
}

class BrokenCustomizeSet : public CustomizeSets {
protected:
    void PrepareCard(const std::string& card) override {
        // One item whose data would run past the end of the set.
        Bytes set(42 + 26 + 4, 0);
        set[6] = 1;
        set[42] = 2;
        set[44] = 42 + 26;  // offset
        set[48] = 200;      // size
        simcamtest::WriteAll(card + "/.customize-set-2", set);
    }
};

TEST_F(BrokenCustomizeSet, ASetWhoseItemsRunPastItsEndIsRefused) {
    Item item = Get(3, 2);
    EXPECT_NE(item.result, 0u);
    EXPECT_TRUE(item.data.empty());
    EXPECT_EQ(Set(3, 2, B("z")), item.result);
}

} // namespace
