// The camera's storage as the client sees it: one volume per PTP storage, and items that are
// folders or groups of files of one folder sharing a DCF stem (an image with its sound memo, a
// RAW file with its JPEG, a movie with its thumbnail file).
#pragma once

#include "VKSDK_Source/PTPDataset.h"
#include "VKSDK_Source/VKSource.h"

// A volume or an item. Owned by the source's address list, so it outlives its enumeration.
struct vkObjectRecord {
    OSType magic;  // 'OBJI'
    vkHSource source;
    UInt32 storageID;
    UInt32 mainHandle;    // 0 for a volume
    UInt32 secondHandle;  // 0 when the item has one file
    PTPObjectInfoExEntry second;
    UInt32 fileCount;
    void* fileList;
    UInt32 reserved;
};

struct vkVolumeInfo {
    UInt16 access;
    UInt16 removable;
    UInt32 maxCapacityHigh;
    UInt32 maxCapacityLow;
    UInt32 freeSpaceHigh;
    UInt32 freeSpaceLow;
    char label[64];
};

#pragma pack(push, 2)
struct vkItemInfo {
    UInt32 kind;  // 1 folder, 2 image, 3 other
    UInt32 attributes;
    UInt32 timeStamp;
    char name[512];
    UInt32 size;
    UInt32 thumbnailCount;
    UInt32 imageCount;
    UInt32 movieCount;
    UInt32 soundCount;
};
#pragma pack(pop)
static_assert(sizeof(vkItemInfo) == 544);

// Item enumeration options.
inline constexpr UInt32 kVKItemWithThumbnail = 1;
inline constexpr UInt32 kVKItemMovies = 2;
inline constexpr UInt32 kVKItemMoviesOnly = 4;
inline constexpr UInt32 kVKItemDCFOnly = 8;
inline constexpr UInt32 kVKItemOthersUnfiltered = 0x10000;

VK_EXPORT vkResult VKEnumVolumeReset(vkHSource source, vkEnumHandle* enumeration);
VK_EXPORT vkResult VKEnumVolumeNext(vkEnumHandle enumeration, vkHandle* object);
VK_EXPORT vkResult VKGetVolumeCount(vkEnumHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumVolumeRelease(vkEnumHandle enumeration);
VK_EXPORT vkResult VKGetVolumeInfo(vkHandle volume, vkVolumeInfo* info);
VK_EXPORT vkResult VKEnumItemReset(vkHandle object, UInt32 options, vkEnumHandle* enumeration);
VK_EXPORT vkResult VKEnumItemNext(vkEnumHandle enumeration, vkHandle* object);
VK_EXPORT vkResult VKGetItemCount(vkEnumHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumItemRelease(vkEnumHandle enumeration);
VK_EXPORT vkResult VKEnumImageItemReset(vkHandle object, UInt32 depth, UInt32 options, vkEnumHandle* enumeration);
VK_EXPORT vkResult VKEnumImageItemNext(vkEnumHandle enumeration, vkHandle* object);
VK_EXPORT vkResult VKGetImageItemCount(vkEnumHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumImageItemRelease(vkEnumHandle enumeration);
VK_EXPORT vkResult VKGetItemInfo(vkHandle item, vkItemInfo* info);

// Internal.
SInt16 GetStorageInfoData(PTPSession* session, UInt32 storageID, PTPStorageInfo* info);
vkResult CollectObjectItem(vkHandle object, UInt32 depth, UInt32 options, Boolean imagesOnly,
    vkEnumHandle* enumeration);
// Do two file names of one collection belong to one item? Both need a stem of prefix and file
// number before a three-letter extension, and the whole stem must agree.
Boolean SameDCFStem(const char* a, const char* b);
// An item's record from the object's standard ObjectInfo: kind, time from the capture date,
// name, size, thumbnail count and attributes (protection, association type, and for association
// 0 the maker's archive mark).
vkResult GetItemInfo(PTPSession* session, UInt32 handle, vkItemInfo* info);
// The record of an image-group folder: that of the last image it holds (zeroed when it holds
// none), with one more sound for each sound object in the folder.
vkResult GetPlusSoundItemInfo(PTPSession* session, UInt32 storageID, UInt32 folder, vkItemInfo* info);
// 1 image, 2 movie, 3 sound, 0 anything else.
UInt32 NSDKU_ConvObjectFormatCodes(UInt16 format);

// The first image (0x3801, 0xB101 or 0xB103) of an image-group folder, which stands for the
// folder; *image 0 when it holds none.
vkResult GetHandleFromHiddenFolder(PTPSession* session, UInt32 storageID, UInt32 folder, UInt32* image);
// An object's path on the card with backslashes, such as DCIM\100VARDO\IMG_0001.JPG; an
// image-group folder is named by its image. The path is cut to fit pathSize bytes.
vkResult CreateDCIMFullPathFromHandle(PTPSession* session, UInt32 storageID, UInt32 handle, char* path,
    UInt32 pathSize);
// Formats the storage found first at source opening, only when its label is `label` and it is
// writable (else 0x60 and nothing happens).
vkResult FormatVol(PTPSession* session, const char* label);
