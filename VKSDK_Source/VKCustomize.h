// The camera's customize settings: numbered items with data and a name, grouped in named sets.
// The SDK reads the camera's specification and item list, enumerates items and set numbers,
// reads an item of a set into a storage medium, edits a local copy of a set (adding, growing
// and naming items, renaming the set) and sends the edited copy back with
// VKFlashMCCustomItemData. Set numbers are 1 to 4.
#pragma once

#include "VKSDK_Source/VKSDK.h"
#include "VKSDK_Source/VKStreams.h"

#pragma pack(push, 2)
struct vkMCCustomBaseInfo {
    UInt16 size;  // set by the client: the bytes of its record
    UInt16 specWord0;
    UInt16 setCount;
    UInt16 itemCount;
    UInt16 specWord4;
    UInt32 nameRoom;  // 32
    UInt32 response;
};
struct vkMCCustomCapEntry {
    UInt16 itemID;
    UInt32 word1;
    UInt32 word2;
    UInt16 word3;
    UInt32 nameRoom;  // 32
};
#pragma pack(pop)
static_assert(sizeof(vkMCCustomBaseInfo) == 18);
static_assert(sizeof(vkMCCustomCapEntry) == 16);

VK_EXPORT vkResult VKGetMCCustomCapsBaseInfo(vkHSource source, vkMCCustomBaseInfo* info);
VK_EXPORT vkResult VKEnumMCCustomCapReset(vkHSource source, vkHandle* enumeration);
VK_EXPORT vkResult VKEnumMCCustomCapNext(vkHandle enumeration, vkMCCustomCapEntry* entry);
VK_EXPORT vkResult VKGetMCCustomCapCount(vkHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumMCCustomCapRelease(vkHandle enumeration);
VK_EXPORT vkResult VKEnumMCCustomSetNumberReset(vkHSource source, vkHandle* enumeration);
VK_EXPORT vkResult VKEnumMCCustomSetNumberNext(vkHandle enumeration, UInt16* setNumber);
VK_EXPORT vkResult VKGetMCCustomSetNumberCount(vkHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumMCCustomSetNumberRelease(vkHandle enumeration);
VK_EXPORT vkResult VKEnumMCCustomItemDataReset(vkHSource source, UInt32 unused, vkHandle* enumeration);
VK_EXPORT vkResult VKEnumMCCustomItemDataNext(vkHandle enumeration, UInt16* itemID);
VK_EXPORT vkResult VKGetMCCustomItemDataCount(vkHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumMCCustomItemDataRelease(vkHandle enumeration);
VK_EXPORT vkResult VKGetMCCustomItemData(vkHSource source, UInt16 setNumber, UInt16 itemID, UInt32* size,
    const vkStgMedium* medium, UInt32 nameRoom, char* name);
VK_EXPORT vkResult VKSetMCCustomItemData(vkHSource source, UInt16 setNumber, UInt16 itemID, UInt32 size,
    const vkStgMedium* medium, UInt32 nameLength, const char* name);
VK_EXPORT vkResult VKFlashMCCustomItemData(vkHSource source, UInt16 setNumber);
VK_EXPORT vkResult VKGetMCCustomSetName(vkHSource source, UInt16 setNumber, UInt32 room, char* name);
VK_EXPORT vkResult VKSetMCCustomSetName(vkHSource source, UInt16 setNumber, UInt32 length, const char* name);
