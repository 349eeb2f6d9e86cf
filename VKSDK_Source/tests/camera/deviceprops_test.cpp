// The SDK's device properties and image sizes, read from and written to the simulated USB
// camera (model "Vardo USB Model", owner "Vardo Owner", firmware 0x01020304, battery level 3 of
// kind 1, DPOF 0x0101, slide show 2) through the real Image Capture host.
#include "VKSDK_Source/tests/camera/SdkCamera.h"

#include "VKSDK_Source/VKDeviceProps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

class DeviceProps : public sdkcamtest::UsbCamera {
protected:
    // A read of ID with room for `room` bytes: result, size and the bytes written.
    struct Read {
        vkResult result;
        UInt32 size;
        std::vector<UInt8> bytes;
    };
    Read Get(UInt32 id, UInt32 room = 256) {
        std::vector<UInt8> buffer(room + 8, 0xEE);
        UInt32 size = room;
        vkResult r = VKGetDevicePropertyData(source, id, &size, buffer.data(), 0);
        buffer.resize(room + 8);
        return {r, size, buffer};
    }
    UInt32 U32(UInt32 id) {
        Read r = Get(id);
        EXPECT_EQ(r.result, 0u) << id;
        EXPECT_EQ(r.size, 4u) << id;
        UInt32 v;
        std::memcpy(&v, r.bytes.data(), 4);
        return v;
    }
};

TEST_F(DeviceProps, EnumerationListsEveryReadableIdWithItsAccessAndSize) {
    vkEnumHandle e = reinterpret_cast<vkEnumHandle>(1);
    ASSERT_EQ(VKEnumDevicePropertyReset(source, 0, &e), 0u);
    ASSERT_NE(e, nullptr);
    std::map<UInt32, std::pair<UInt32, UInt32>> expected = {{1, {1, 4}}, {2, {1, 16}}, {3, {1, 4}}, {4, {1, 2}},
        {5, {0, 10240}}, {6, {1, 4}}, {7, {1, 16}}, {8, {1, 4}}, {10, {1, 10240}}, {kVKPropOwnerName, {3, 12}},
        {kVKPropCameraTime, {3, 4}}, {14, {1, 8}}, {15, {1, 4}}};
    UInt32 count = 0;
    EXPECT_EQ(VKGetDevicePropertyCount(e, &count), 0u);
    EXPECT_EQ(count, expected.size());
    std::vector<UInt32> order;
    vkDevicePropertyEntry entry{};
    while (VKEnumDevicePropertyNext(e, &entry) == 0) {
        order.push_back(entry.id);
        ASSERT_TRUE(expected.count(entry.id)) << entry.id;
        EXPECT_EQ(entry.access, expected[entry.id].first) << entry.id;
        EXPECT_EQ(entry.size, expected[entry.id].second) << entry.id;
    }
    EXPECT_EQ(order, (std::vector<UInt32>{1, 2, 3, 4, 5, 6, 7, 8, 10, kVKPropOwnerName, kVKPropCameraTime, 14, 15}));
    // After the end the enumeration starts over.
    ASSERT_EQ(VKEnumDevicePropertyNext(e, &entry), 0u);
    EXPECT_EQ(entry.id, 1u);
    EXPECT_EQ(VKEnumDevicePropertyRelease(e), 0u);

    vkEnumHandle none = reinterpret_cast<vkEnumHandle>(1);
    EXPECT_EQ(VKEnumDevicePropertyReset(source, 1, &none), kVKErrNotSupported);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(VKEnumDevicePropertyReset(source, 2, &none), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(VKEnumDevicePropertyReset(nullptr, 0, &none), kVKErrNullHandle);
}

TEST_F(DeviceProps, ValuesComeFromTheCameraAsTheTableSays) {
    EXPECT_EQ(U32(1), 0x03150000u);
    EXPECT_EQ(U32(3), 2u);
    EXPECT_EQ(U32(6), 110u);
    // The camera lists every release-control operation and the view finder (4); outside
    // release control the release parameters behind bits 1 and 2 are not offered, and it
    // announces no event 0xC006 (8).
    EXPECT_EQ(U32(8), kVKReleaseControlBase | 4u);
    EXPECT_EQ(U32(15), 0x30000006u);

    Read upload = Get(4);
    EXPECT_EQ(upload.result, 0u);
    EXPECT_EQ(upload.size, 2u);
    EXPECT_EQ(upload.bytes[0] | upload.bytes[1] << 8, 1);

    Read area = Get(7);
    ASSERT_EQ(area.result, 0u);
    EXPECT_EQ(area.size, 16u);
    UInt32 words[4];
    std::memcpy(words, area.bytes.data(), 16);
    EXPECT_EQ(std::vector<UInt32>(words, words + 4), (std::vector<UInt32>{8, 160, 104, 0}));

    Read firmware = Get(14);
    EXPECT_EQ(firmware.result, 0u);
    EXPECT_EQ(firmware.size, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(firmware.bytes.data()), 8), std::string("1.2.3.4\0", 8));

    // Without a buffer only the size where the ID gives it.
    for (auto [id, size] : {std::pair<UInt32, UInt32>{14, 8}, {15, 4}, {kVKPropCameraTime, 4}}) {
        UInt32 got = 99;
        EXPECT_EQ(VKGetDevicePropertyData(source, id, &got, nullptr, 0), 0u) << id;
        EXPECT_EQ(got, size) << id;
    }
    EXPECT_EQ(Get(9).result, kVKErrNoSuchProperty);
    EXPECT_EQ(Get(11).result, kVKErrNoSuchProperty);
    UInt32 size = 4;
    UInt32 value = 0;
    EXPECT_EQ(VKGetDevicePropertyData(source, 1, &size, &value, 1), kVKErrNotSupported);
    EXPECT_EQ(VKGetDevicePropertyData(source, 1, &size, &value, 2), kVKErrNotAvailable);
}

TEST_F(DeviceProps, TextsNeedRoomForAllTheirBytes) {
    const std::string model = "Vardo USB Model";  // 15 characters
    Read tight = Get(2, 15);
    EXPECT_EQ(tight.result, 0u);
    EXPECT_EQ(tight.size, 0u);
    EXPECT_EQ(tight.bytes[0], 0xEE);
    Read room = Get(2, 16);
    EXPECT_EQ(room.size, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(room.bytes.data()), 16), model + '\0');

    // The owner name's bytes include its zero: 12 of them.
    Read exact = Get(kVKPropOwnerName, 12);
    EXPECT_EQ(exact.result, 0u);
    EXPECT_EQ(exact.size, 0u);
    Read owner = Get(kVKPropOwnerName, 13);
    EXPECT_EQ(owner.size, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(owner.bytes.data())), "Vardo Owner");

    // A firmware text cut to the room, the size left as it was.
    Read cut = Get(14, 5);
    EXPECT_EQ(cut.result, 0u);
    EXPECT_EQ(cut.size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.bytes.data()), 5), "1.2.3");
    EXPECT_EQ(cut.bytes[5], 0xEE);
}

TEST_F(DeviceProps, OwnerNameAndClockWritesReachTheCamera) {
    UInt32 size = 0;
    EXPECT_EQ(VKSetDevicePropertyData(source, kVKPropOwnerName, &size, "Someone Else"), 0u);
    Read owner = Get(kVKPropOwnerName);
    EXPECT_EQ(owner.size, 13u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(owner.bytes.data())), "Someone Else");

    UInt32 clock = 1234567890;
    EXPECT_EQ(VKSetDevicePropertyData(source, kVKPropCameraTime, &size, &clock), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(U32(kVKPropCameraTime), clock);

    for (UInt32 id : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 14u, 15u})
        EXPECT_EQ(VKSetDevicePropertyData(source, id, &size, &clock), kVKErrReadOnly) << id;
    EXPECT_EQ(VKSetDevicePropertyData(source, 11, &size, &clock), kVKErrNotAvailable);
    EXPECT_EQ(VKSetDevicePropertyData(nullptr, kVKPropCameraTime, &size, &clock), kVKErrNullHandle);
}

TEST_F(DeviceProps, ImageSizesFollowTheDescriptionWithoutRepeats) {
    vkEnumHandle e = nullptr;
    ASSERT_EQ(VKEnumSupportedImageSizeReset(source, 0, &e), 0u);
    ASSERT_NE(e, nullptr);
    UInt32 count = 0;
    EXPECT_EQ(VKGetSupportedImageSizeCount(e, &count), 0u);
    EXPECT_EQ(count, 4u);
    // {3072, 2048, 1} and {3072, 2048, 6} map to one code and give one entry; code 11 maps to
    // it again after another code and gives its own; code 16 has no SDK size.
    struct Want {
        UInt16 code;
        UInt32 second, first;
    } want[] = {{0, 2048, 3072}, {5, 1200, 1600}, {1, 480, 640}, {0, 2304, 3072}};
    for (const Want& w : want) {
        vkImageSizeEntry entry;
        std::memset(&entry, 0xEE, sizeof entry);
        ASSERT_EQ(VKEnumSupportedImageSizeNext(e, &entry), 0u);
        // The entry is packed: its fields are copied out before comparing.
        UInt16 code = entry.sizeCode;
        UInt32 second = entry.second, first = entry.first;
        EXPECT_EQ(code, w.code);
        EXPECT_EQ(second, w.second);
        EXPECT_EQ(first, w.first);
        EXPECT_EQ(entry.reserved[0] | entry.reserved[63], 0);
    }
    vkImageSizeEntry entry{};
    EXPECT_EQ(VKEnumSupportedImageSizeNext(e, &entry), kVKErrEnumEnd);
    EXPECT_EQ(VKEnumSupportedImageSizeRelease(e), 0u);
}

} // namespace
