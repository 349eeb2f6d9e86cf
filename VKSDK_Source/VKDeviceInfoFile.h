// The per-model device-info resource file: named after the camera's model, in the folder that
// the bundle's 'STR#' 21001 item 3 names, beside the SDK's own location.
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include <string>

// The model name comes from the camera, so it passes the safe-file-name rule: the file always
// lies inside the device-info folder. -43 when no such name can be made, -50 without a name.
OSErr GetDeviceInfoFile(const char* modelName, const std::string& sdkFolder, std::string* path);

// The SDK's own location, against which the device-info files are resolved: the bundle folder
// the SDK was loaded from, unless another was set.
OSErr GetVKSDKSpec(std::string* folder);
// Sets the location GetVKSDKSpec gives (an empty folder: back to the bundle's own).
void NSDKU_SetVKSDKSpec(const std::string& folder);

// The model's device-info file opened read-only as a resource file and made current; *previous
// is the file that was current, which CloseDeviceInfo makes current again.
OSErr OpenDeviceInfo(const char* modelName, SInt16* refNum, SInt16* previous);
void CloseDeviceInfo(SInt16 refNum, SInt16 previous);
// Values of the current device-info file. A missing resource gives -43; one too short for its
// value -199. Numbers in resources are big-endian.
// 'DPRP' `id`, as a new handle the caller disposes.
OSErr GetDeviceProp(SInt16 id, Handle* value);
// 'RWDF' 1: its first u32.
OSErr GetRawDevelopFaculty(UInt32* faculty);
// 'TMVR' 1: four u32.
OSErr GetThumbnailValidRect(UInt32 rect[4]);
// 'ISSP' 1, the image-size specification, as a new handle the caller disposes.
OSErr GetImageSizeSpec(Handle* spec);
// 'GAFS' `sizeID`: its u32 number `index` (from 0), an average file size.
OSErr GetAverageFileSize(SInt16 sizeID, UInt32 index, UInt32* size);

// The same for a model, opening and closing its file around the read; SDK results (the Mac
// errors mapped). *size is the buffer's room on entry and the resource's size on return; a
// buffer too small gets nothing and 0x0C000060, a null buffer only the size.
vkResult NSDKU_GetLocalProperty(const char* modelName, SInt16 id, UInt32* size, void* buffer);
vkResult NSDKU_GetRawDevelopFacultyFromRes(const char* modelName, UInt32* faculty);
vkResult NSDKU_GetThumbnailValidRectFromRes(const char* modelName, UInt32 rect[4]);
