// The device properties' own conversions: battery status, firmware text and the ID lists.
#include "VKSDK_Source/VKDeviceProps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(DevicePropValues, BatteryLevelGoesHighAndItsKindLow) {
    // The level goes into the top four bits and the kind is translated: 1 to 6, 2 to 3, 3 to 2,
    // while 0 and 4 give 0. Level 3 with kind 1 makes 0x30000006; level 6 leaves the top bits at
    // 0.
    struct {
        UInt16 level;
        UInt32 kind, status;
    } cases[] = {{3, 1, 0x30000006}, {1, 2, 0x10000003}, {5, 3, 0x50000002}, {0, 1, 6}, {6, 4, 0}, {2, 0, 0x20000000}};
    for (const auto& c : cases) {
        UInt32 status = 0xFFFFFFFF;
        NSDKU_ConvBatteryStatusPTPInfoToStatus(c.level, c.kind, &status);
        EXPECT_EQ(status, c.status) << c.level << " " << c.kind;
    }
}

TEST(DevicePropValues, FirmwareTextIsEachByteAfterTheDigitZero) {
    // Four characters, three dots and the closing zero fill all 8 bytes.
    char text[8];
    NSDKU_MakeFirmVersionString(0x01020304, text);
    EXPECT_EQ(std::string(text, 8), std::string("1.2.3.4\0", 8));
    // Bytes of 10 and more run past the digit 9.
    NSDKU_MakeFirmVersionString(0x0A000B00, text);
    // 0x30 + 10 is ':' and 0x30 + 11 is ';', so each byte stays one character wide and the text
    // cannot outgrow its buffer.
    EXPECT_EQ(std::string(text, 8), std::string(":.0.;.0\0", 8));
}

TEST(DevicePropValues, IdListsEndInAZeroThatIsNotCounted) {
    struct {
        vkResult (*get)(UInt32**, UInt32*);
        UInt32 count, first, last;
    } lists[] = {{NSDKU_GetDevicePropertyIDList, 14, 1, 15}, {NSDKU_GetBaseImagePropertyIDList, 18, 1, 0x1800},
        {NSDKU_GetImageItemPropertyIDList, 145, 0x100, 0x4000000F}};
    for (const auto& l : lists) {
        UInt32* ids = nullptr;
        UInt32 count = 0;
        ASSERT_EQ(l.get(&ids, &count), 0u);
        EXPECT_EQ(count, l.count);
        EXPECT_EQ(ids[0], l.first);
        EXPECT_EQ(ids[count - 1], l.last);
        EXPECT_EQ(ids[count], 0u);
        // The caller owns the list and releases it with free.
        std::free(ids);
    }
}

} // namespace
