// The files of an item and the transfers: an item's camera objects as file objects, their
// information, downloads of a whole file or of an image's property part into a client's storage
// medium, uploads into a folder or volume, deletes and attributes. Transfers go in blocks of
// the maker's partial-object operations, each block with its phase (0 whole, 1 first, 2 middle,
// 3 last), with progress reports and cancellation; an early stop sends the phase-3 cancel.
#pragma once

#include "VKSDK_Source/VKItems.h"
#include "VKSDK_Source/VKStreams.h"

// One camera object of an item ('IGDI'). Made once per item, owned by the source.
struct vkFileObject {
    OSType magic;
    vkObjectRecord* item;
    UInt32 handle;
    UInt32 reserved;
};

#pragma pack(push, 2)
struct vkFileInfo {
    UInt16 format;      // image format number from the file name
    UInt32 attributes;  // as an item's
    UInt32 size;
    UInt32 timeStamp;   // as the camera sends it
    char name[14];
};
#pragma pack(pop)
static_assert(sizeof(vkFileInfo) == 28);

// An image's information as the maker's older interface gave it: a word of its own, then the
// attributes, size and time that a file information record carries too, and the name.
struct vkImageInfo {
    UInt32 reserved;
    UInt32 attributes;
    UInt32 size;
    UInt32 timeStamp;
    char name[14];
};
// The file information record of an image information record: the image format number from the
// name, the three words after the first, and the name (cut to 13 characters and a zero).
void NSDKU_ConvImageInfoToFileInfo(const vkImageInfo* image, vkFileInfo* file);

inline constexpr UInt32 kVKMaxFilesInItem = 10;

// Parts of an object that GetPartialObjectInfo sizes.
inline constexpr UInt32 kVKPartWhole = 0;
inline constexpr UInt32 kVKPartImageProperty = 1;
inline constexpr UInt32 kVKPartMovieProperty = 2;
inline constexpr UInt32 kVKPartRAWProperty = 3;

VK_EXPORT vkResult VKEnumFileInItemReset(vkHandle item, vkEnumHandle* enumeration);
VK_EXPORT vkResult VKEnumFileInItemNext(vkEnumHandle enumeration, vkHandle* file);
VK_EXPORT vkResult VKGetFileInItemCount(vkEnumHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumFileInItemRelease(vkEnumHandle enumeration);
VK_EXPORT vkResult VKGetFileInItemInfo(vkHandle file, vkFileInfo* info);
VK_EXPORT vkResult VKGetFile(vkHandle file, const vkStgMedium* medium, vkEventCallback progress, UInt32 context,
    UInt32 progressMode);
VK_EXPORT vkResult VKGetImagePropertyPart(vkHandle item, const vkStgMedium* medium);
VK_EXPORT vkResult VKPutFile(vkHandle folderOrVolume, const char* name, const vkStgMedium* medium,
    vkEventCallback progress, UInt32 context, UInt32 progressMode);
VK_EXPORT vkResult VKDeleteItem(vkHandle volume, vkHandle item);
VK_EXPORT vkResult VKSetItemAttributes(vkHandle item, UInt32 attributes);

// Internal.
vkResult GetAllHandleDataOfItem(vkObjectRecord* item, vkFileObject** files, UInt32* count);
// The phase of a block of `block` bytes at `offset` of `total`.
UInt32 PartialPhase(UInt32 offset, UInt32 block, UInt32 total);

// Download of a part of an object into a medium; a file medium gets the data only when all of
// it arrived (a work file put in place at the end), so a failed or cancelled download leaves
// the client's folder as it was.
vkResult RecordItem(PTPSession* session, UInt32 handle, UInt32 part, const vkStgMedium* medium,
    vkEventCallback progress, UInt32 context, UInt32 progressMode);
vkResult SendItem(PTPSession* session, UInt32 storageID, UInt32 parent, const char* name, const vkStgMedium* medium,
    vkEventCallback progress, UInt32 context, UInt32 progressMode);
vkResult RemoveItem(PTPSession* session, UInt32 storageID, UInt32 handle);
vkResult AttributesItem(PTPSession* session, UInt32 storageID, UInt32 handle, UInt32 attributes);

// The operations, each answering the SDK error of the mapped response (0x60 for a missing
// argument).
vkResult GetObjectHandles_Operation(PTPSession* session, UInt32 storageID, UInt32 format, UInt32 parent,
    ObjectHandleArray* handles);
vkResult GetObjectInfo_Operation(PTPSession* session, UInt32 handle, PTPObjectInfoIn* info);
vkResult GetPartialObjectInfo_Operation(PTPSession* session, UInt32 handle, UInt32 part, UInt32* size,
    UInt32* offset);
// A block of at most `wanted` bytes (cut to the download block size) at *offset, whose phase is
// counted from `start`, the first byte of the part being read; *offset advances by *got.
vkResult GetPartialObjectEx_Operation(PTPSession* session, UInt32 handle, UInt32* offset, UInt32 wanted,
    UInt32 total, void* buffer, UInt32* got, UInt32 start = 0);
vkResult GetPartialObjectExCancel_Operation(PTPSession* session, UInt32 handle, UInt32 offset);
vkResult SendObjectInfo_Operation(PTPSession* session, UInt32 storageID, UInt32 parent, const char* name,
    UInt32 size, UInt32* newHandle);
vkResult SendPartialObject_Operation(PTPSession* session, UInt32* newHandle, UInt32* offset, UInt32 wanted,
    UInt32 total, const void* buffer, UInt32* sent);
vkResult SendPartialObjectCancel_Operation(PTPSession* session, UInt32 offset);
vkResult RemoveDirectory_Operation(PTPSession* session, UInt32 handle);
vkResult SetFileTime_Operation(PTPSession* session, UInt32 handle, UInt32 time);
vkResult SetFileAttributes_Operation(PTPSession* session, UInt32 handle, UInt32 attributes);
