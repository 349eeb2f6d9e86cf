/*
 * Checks the SDK's small memory helpers and value converters. The address list and the temporary
 * block are followed through their life, with null lists and unmet sizes included, and the
 * converters are compared with tables that also hold inputs outside their range. The free block
 * sizes are process-wide settings, so the test that changes them sets them once more at its end.
 */
#include "VKSDK_Source/VKConvert.h"
#include "VKSDK_Source/VKMemory.h"

#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

namespace {

TEST(VKAddressList, GrowsWhenFullAndReusesFreedSlots) {
    Handle list = NewSDKMemory();
    ASSERT_NE(list, nullptr);
    int a, b, c;
    EXPECT_EQ(GetAdressCount(list), 0u);
    // Adding null reports success but takes no slot, since a null entry is how a free slot looks.
    EXPECT_EQ(AddAdress(list, nullptr), 0);
    EXPECT_EQ(GetAdressCount(list), 0u);
    EXPECT_EQ(AddAdress(list, &a), 0);
    EXPECT_EQ(AddAdress(list, &b), 0);
    EXPECT_EQ(GetAdressCount(list), 2u);
    // Removing clears the slot without moving the others up, so the index of b stays 1 throughout.
    EXPECT_EQ(RemoveAdress(list, &a), 0);
    EXPECT_EQ(GetAdress(list, 0), nullptr);
    EXPECT_EQ(AddAdress(list, &c), 0);  // the zeroed slot is reused
    EXPECT_EQ(GetAdressCount(list), 2u);
    EXPECT_EQ(GetAdress(list, 0), &c);
    EXPECT_EQ(GetAdress(list, 1), &b);
    // A missing list is an error when changing it, but merely empty when reading it.
    EXPECT_EQ(AddAdress(nullptr, &a), -108);
    EXPECT_EQ(RemoveAdress(nullptr, &a), -108);
    EXPECT_EQ(GetAdressCount(nullptr), 0u);
    EXPECT_EQ(GetAdress(nullptr, 0), nullptr);
    FreeNewSDKMemory(list);
    FreeNewSDKMemory(nullptr);
}

TEST(VKTempMemory, SizesFromTheFreeBlocksAndLocks) {
    // The block size follows from these reported sizes, not from the 1024 asked for: 3 MB and 0
    // give 2 MB of ordinary memory, while 3 MB and 14 MB give 4 MB of temporary memory.
    NSDKU_SetFreeBlockSizes(3u << 20, 0);
    TempMemory* m = NewTempMemory(1024);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size, 2u << 20);
    EXPECT_FALSE(m->fromTemporary);
    ASSERT_NE(m->handle, nullptr);
    EXPECT_FALSE(IsHandleLock(m->handle));
    // Locking has to keep the record's own flag and the real state of the handle in step.
    HandleLock(m);
    EXPECT_TRUE(m->locked);
    EXPECT_TRUE(IsHandleLock(m->handle));
    HandleUnlock(m);
    EXPECT_FALSE(IsHandleLock(m->handle));
    FreeTempMemory(m);

    NSDKU_SetFreeBlockSizes(3u << 20, 14u << 20);
    m = NewTempMemory(1024);
    EXPECT_EQ(m->size, 4u << 20);
    EXPECT_TRUE(m->fromTemporary);
    FreeTempMemory(m);

    m = NewTempMemory(8u << 20);  // candidate not larger than the minimum: no block
    // The record itself is still returned, so callers must check its handle, and it still has to
    // be freed.
    EXPECT_EQ(m->handle, nullptr);
    EXPECT_EQ(m->size, 0u);
    FreeTempMemory(m);
    NSDKU_SetFreeBlockSizes(17u << 20, 0);
}

TEST(VKConvert, ObjectFormatByName) {
    // The extension after the last dot decides, in all capitals or all small letters: "Jpg" is
    // treated like the unknown TXT, 0x3004. A name without a dot, or with only a leading one,
    // gives 0x3000.
    struct {
        const char* name;
        UInt16 format;
    } cases[] = {{"IMG_0001.JPG", 0x3801}, {"img_0001.jpg", 0x3801}, {"IMG_0001.Jpg", 0x3004},
                 {"A.QXM", 0xB101},        {"a.qx2", 0xB103},        {"MVI_0001.AVI", 0x300A},
                 {"SND.wav", 0x3008},      {"AUTPRINT.MRK", 0x3006}, {"X.FIR", 0xBF01},
                 {"README.TXT", 0x3004},   {"NODOT", 0x3000},        {".JPG", 0x3000},
                 {"A.B.JPG", 0x3801}};
    for (const auto& c : cases)
        EXPECT_EQ(ConvertObjFormatNameToPTP(c.name), c.format) << c.name;
    EXPECT_EQ(ConvertObjFormatNameToPTP(nullptr), 0x3000);
}

TEST(VKConvert, SmallTables) {
    // Indexed by the PTP value. 0xFFFF means no counterpart, at 0 and 16 inside the table and from
    // 20 on beyond it.
    const UInt16 sizes[20] = {0xFFFF, 0, 5, 6, 1, 2, 0, 5, 6, 1, 2, 0, 5, 6, 1, 2, 0xFFFF, 7, 7, 7};
    for (UInt16 i = 0; i < 20; ++i)
        EXPECT_EQ(ConvertSupportSizePTPToVK(i), sizes[i]) << i;
    EXPECT_EQ(ConvertSupportSizePTPToVK(20), 0xFFFF);
    for (UInt16 m : {1, 2, 4, 8}) {
        EXPECT_EQ(ConvertRelTransModeVKToPTP(m), m);
        EXPECT_EQ(ConvertRelTransModePTPToVK(m), m);
    }
    // 3 combines two valid modes but is not one itself, so it gives 0.
    EXPECT_EQ(ConvertRelTransModeVKToPTP(3), 0);
    // An input of 0 gives 3 and an input of 1 gives 1, so the lowest bit takes away the 2. With
    // 0x27 the three other bits add 0x10, 0x20 and 0x40, which makes 0x71.
    EXPECT_EQ(ConvertAttributePTPToVK(0), 3);
    EXPECT_EQ(ConvertAttributePTPToVK(1), 1);
    EXPECT_EQ(ConvertAttributePTPToVK(0x27), 1 + 0x10 + 0x20 + 0x40);
    // The number before the dot is the type; without a dot the answer is 0, even for "4".
    EXPECT_EQ(ConvertDeviceVersionToDevType("2.10"), 2);
    EXPECT_EQ(ConvertDeviceVersionToDevType("4"), 0);
    EXPECT_EQ(ConvertDeviceVersionToDevType(""), 0);
    // Set numbers count from 1 and IDs from 0, so 3 becomes 2. Set 0 has no ID and gives 255.
    EXPECT_EQ(ConvertSetNoToCustomizeID(1), 0);
    EXPECT_EQ(ConvertSetNoToCustomizeID(3), 2);
    EXPECT_EQ(ConvertSetNoToCustomizeID(0), 255);
}

} // namespace
