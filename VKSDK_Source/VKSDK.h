// The VK camera SDK as clients see it: result codes, handle kinds, the version record and
// the exported entry points of the frame. Every entry point returns a 32-bit result, 0 on
// success; no exception ever leaves the library.
#pragma once

#include "toolbox/MacTypes.h"

typedef UInt32 vkResult;
typedef void* vkHandle;      // plain record whose first word is its magic
typedef Handle vkHSource;    // relocatable record of an open camera ('SORC')
typedef Handle vkEnumHandle; // relocatable record of an enumeration

// Magic of each handle kind.
inline constexpr OSType kVKMagicSource = 'SORC';
inline constexpr OSType kVKMagicDeviceEnum = 'DVIC';
inline constexpr OSType kVKMagicVolumeEnum = 'VOLM';
inline constexpr OSType kVKMagicItemEnum = 'ITEM';
inline constexpr OSType kVKMagicObject = 'OBJI';
inline constexpr OSType kVKMagicPropertyEnum = 'DVCP';
inline constexpr OSType kVKMagicImageSizeEnum = 'IMGS';
inline constexpr OSType kVKMagicFileEnum = 'IMGD';
inline constexpr OSType kVKMagicFileObject = 'IGDI';
inline constexpr OSType kVKMagicCustomCapEnum = 'CtmC';
inline constexpr OSType kVKMagicCustomSetEnum = 'CtmS';
inline constexpr OSType kVKMagicCustomItemEnum = 'CtmI';
inline constexpr OSType kVKMagicStream = 'STCT';

// Inter-application roles of VKStartSDK.
inline constexpr UInt32 kVKRoleNone = 0;
inline constexpr UInt32 kVKRoleClient = 1;
inline constexpr UInt32 kVKRoleServer = 2;

#pragma pack(push, 2)
struct vkVersionInfo {
    UInt16 size;   // 40
    UInt16 major;  // decimal
    UInt16 minor;
    UInt16 reserved;
    char text[32]; // zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(vkVersionInfo) == 40);

// What every SDK callback receives.
struct vkEventParam {
    UInt32 code;
    void* data;
    UInt32 size;
    UInt32 context; // the client's own value, given back unchanged
};
typedef UInt32 (*vkEventCallback)(vkEventParam* param);

#define VK_EXPORT extern "C" __attribute__((visibility("default")))

VK_EXPORT vkResult VKStartSDK(vkVersionInfo* info, UInt32 role);
VK_EXPORT vkResult VKFinishSDK(void);
VK_EXPORT vkResult VKGetSDKVersion(vkVersionInfo* info);

// Sharing a camera between applications: a client registers the callback that hears "the
// camera is free again" (0x1000) and "release the camera now" (0x1001).
VK_EXPORT vkResult VKRegisterHaulierCallbackFunction(vkEventCallback callback, UInt32 context, UInt32* registration);
VK_EXPORT vkResult VKUnRegisterHaulierCallbackFunction(UInt32 registration);

#define VK_UNSUPPORTED(name) VK_EXPORT vkResult name(...);
#include "VKSDK_Source/VKUnsupported.def"
#undef VK_UNSUPPORTED
