// The SDK's own device properties: a short list of IDs, each computed from vendor properties of
// the camera or from the operations it lists, enumerated, read, and (owner name and camera
// clock) written; and the image sizes the camera offers, from its description of 0xD02C. Every
// camera value passes the property description cache, so what the camera does not offer reads
// as 0x50.
#pragma once

#include "VKSDK_Source/VKSDK.h"

// Device-property IDs.
inline constexpr UInt32 kVKPropModelID = 1;
inline constexpr UInt32 kVKPropModelName = 2;
inline constexpr UInt32 kVKPropSlideShowCap = 3;
inline constexpr UInt32 kVKPropUploadFileCap = 4;
inline constexpr UInt32 kVKPropReserved5 = 5;
inline constexpr UInt32 kVKPropDPOFCap = 6;
inline constexpr UInt32 kVKPropThumbValidArea = 7;
inline constexpr UInt32 kVKPropReleaseControlCap = 8;
inline constexpr UInt32 kVKPropNone9 = 9;
inline constexpr UInt32 kVKPropReserved10 = 10;
inline constexpr UInt32 kVKPropOwnerName = 0x0800000C;
inline constexpr UInt32 kVKPropCameraTime = 0x0800000D;
inline constexpr UInt32 kVKPropFirmwareVersion = 14;
inline constexpr UInt32 kVKPropBatteryStatus = 15;

// Access values a read hands back.
inline constexpr UInt32 kVKAccessRead = 1;
inline constexpr UInt32 kVKAccessReadWrite = 3;

// Bits of the release-control capability.
inline constexpr UInt32 kVKReleaseControlBase = 0x40000000;

struct vkDevicePropertyEntry {
    UInt32 id;
    UInt32 access;
    UInt32 size;
    UInt32 reserved;
};
static_assert(sizeof(vkDevicePropertyEntry) == 16);

#pragma pack(push, 2)
struct vkImageSizeEntry {
    UInt16 sizeCode;  // the SDK's size code
    UInt32 second;    // element 2 of the camera's value
    UInt32 first;     // element 1 of the camera's value
    UInt8 reserved[64];
};
#pragma pack(pop)
static_assert(sizeof(vkImageSizeEntry) == 74);

VK_EXPORT vkResult VKEnumDevicePropertyReset(vkHSource source, UInt32 option, vkEnumHandle* enumeration);
VK_EXPORT vkResult VKEnumDevicePropertyNext(vkEnumHandle enumeration, vkDevicePropertyEntry* entry);
VK_EXPORT vkResult VKGetDevicePropertyCount(vkEnumHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumDevicePropertyRelease(vkEnumHandle enumeration);
VK_EXPORT vkResult VKGetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, void* buffer, UInt32 option);
VK_EXPORT vkResult VKSetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, const void* data);
VK_EXPORT vkResult VKEnumSupportedImageSizeReset(vkHSource source, UInt32 option, vkEnumHandle* enumeration);
VK_EXPORT vkResult VKEnumSupportedImageSizeNext(vkEnumHandle enumeration, vkImageSizeEntry* entry);
VK_EXPORT vkResult VKGetSupportedImageSizeCount(vkEnumHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumSupportedImageSizeRelease(vkEnumHandle enumeration);

// Internal. The ID lists are zeroed blocks (std::free) holding the IDs and a terminating 0.
vkResult NSDKU_GetDevicePropertyIDList(UInt32** list, UInt32* count);
vkResult NSDKU_GetBaseImagePropertyIDList(UInt32** list, UInt32* count);
vkResult NSDKU_GetImageItemPropertyIDList(UInt32** list, UInt32* count);
// Reads one ID into the buffer (null: only the size where the ID allows it). *size is the
// caller's room on entry and what was written on return.
vkResult NSDKU_GetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, void* buffer, UInt32* access);
vkResult NSDKU_SetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, const void* data);
// Level 1-5 in bits 28-31, the kind (1, 2, 3) as 6, 3, 2 in the low bits.
void NSDKU_ConvBatteryStatusPTPInfoToStatus(UInt16 level, UInt32 kind, UInt32* status);
// "a.b.c.d" and a zero: each byte of the value from the highest, plus '0'.
void NSDKU_MakeFirmVersionString(UInt32 version, char text[8]);
