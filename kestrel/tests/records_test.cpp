// The version word of the device record, made from the camera's DeviceVersion string.
#include "kestrel/ktCEnumDeviceAndMngr.h"

#include <gtest/gtest.h>

TEST(KestrelDeviceRecord, VersionWordFromDeviceVersion)
{
    struct Case {
        const char* text;
        UInt16 word;
    };
    for (Case c : {Case {nullptr, 0x100}, Case {"", 0x100}, Case {"1-2", 0x0102}, Case {"3.10-2", 0x030A},
             Case {"0x1-0x2", 0x0102}, Case {"1.0.0", 0x0100}, Case {"7-", 0}, Case {"010-1", 0x0801}})
        EXPECT_EQ(KTVersionWord(c.text), c.word) << (c.text ? c.text : "(null)");
}
