/*
 * Stateless translations between the camera's PTP codes and the SDK's values, each with a fixed
 * answer for input it does not know.
 */
#include "VKSDK_Source/VKConvert.h"

#include "ptp/PTPCodes.h"

#include <cstring>

UInt8 ConvertAttributePTPToVK(UInt16 attributes) {
    // Bit 0 picks the base value and the other bits add to it: 0x23 gives 1 + 0x10 + 0x20 = 0x31.
    UInt8 vk = (attributes & 1) ? 1 : 3;
    if (attributes & 2)
        vk += 0x10;
    if (attributes & 0x20)
        vk += 0x20;
    if (attributes & 4)
        vk += 0x40;
    return vk;
}

UInt16 ConvertObjFormatNameToPTP(const char* name) {
    if (!name)
        return ptp::ofc::Undefined;
    const char* dot = std::strrchr(name, '.');
    // A name whose only dot is its first character counts as having no extension.
    if (!dot || dot == name)
        return ptp::ofc::Undefined;
    static const struct {
        const char* upper;
        const char* lower;
        UInt16 format;
    } kTable[] = {
        {".JPG", ".jpg", ptp::ofc::EXIF_JPEG}, {".QXM", ".qxm", ptp::ofc::RawQXM}, {".AVI", ".avi", ptp::ofc::AVI},
        {".WAV", ".wav", ptp::ofc::WAV},       {".MRK", ".mrk", ptp::ofc::DPOF},   {".FIR", ".fir", ptp::ofc::FIRFile},
        {".QX2", ".qx2", ptp::ofc::RawQX2},
    };
    for (const auto& e : kTable) {
        // Only all-upper or all-lower extensions match; ".Jpg" falls through to Text.
        if (std::strcmp(dot, e.upper) == 0 || std::strcmp(dot, e.lower) == 0)
            return e.format;
    }
    return ptp::ofc::Text;
}

UInt16 ConvertRelTransModeVKToPTP(UInt16 mode) {
    return (mode == 1 || mode == 2 || mode == 4 || mode == 8) ? mode : 0;
}

UInt16 ConvertRelTransModePTPToVK(UInt16 mode) { return ConvertRelTransModeVKToPTP(mode); }

UInt16 ConvertSupportSizePTPToVK(UInt16 sizeCode) {
    if (sizeCode >= 1 && sizeCode <= 15) {
        static constexpr UInt16 kBySlot[5] = {0, 5, 6, 1, 2};
        // The codes repeat in groups of five: 7 gives slot (7 - 1) % 5 = 1, so 5.
        return kBySlot[(sizeCode - 1) % 5];
    }
    if (sizeCode >= 17 && sizeCode <= 19)
        return 7;
    return 0xFFFF;
}

UInt16 ConvertDeviceVersionToDevType(const char* text) {
    // Only the first character counts, so "2.1" gives 2.
    if (!text || text[0] < '1' || text[0] > '3')
        return 0;
    return UInt16(text[0] - '0');
}

UInt8 ConvertSetNoToCustomizeID(UInt16 setNumber) {
    switch (setNumber) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 255;
    }
}
