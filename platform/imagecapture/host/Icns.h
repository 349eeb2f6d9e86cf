// The 48 x 48 picture of an .icns icon file as an Image Capture thumbnail record.
#pragma once

#include "imagecapture/ICADeviceModule.h"

#include <vector>

namespace vardo::imagecapture {
// -43 for a file that cannot be read, -50 for one without a usable 48 x 48 picture ('ih32').
OSErr ThumbnailFromIcns(const char* path, ICAThumbnail* thumbnail);
// The same from bytes in memory.
OSErr ThumbnailFromIcnsBytes(const UInt8* bytes, size_t length, ICAThumbnail* thumbnail);
// An .icns of one 48 x 48 picture: RGB rows (6912 bytes) and its mask (2304 bytes), packed
// in the run-length form the reader takes ('ih32' and 'h8mk').
std::vector<UInt8> IcnsFromPicture48(const UInt8* rgb, const UInt8* mask);
}
