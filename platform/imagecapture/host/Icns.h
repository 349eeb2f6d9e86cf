// The 48 x 48 picture of an .icns icon file as an Image Capture thumbnail record.
#pragma once

#include "imagecapture/ICADeviceModule.h"

namespace vardo::imagecapture {
// -43 for a file that cannot be read, -50 for one without a usable 48 x 48 picture ('ih32').
OSErr ThumbnailFromIcns(const char* path, ICAThumbnail* thumbnail);
// The same from bytes in memory.
OSErr ThumbnailFromIcnsBytes(const UInt8* bytes, size_t length, ICAThumbnail* thumbnail);
}
