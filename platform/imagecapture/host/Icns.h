// The 48 x 48 picture of an .icns icon file as an Image Capture thumbnail record.
#pragma once

#include "imagecapture/ICADeviceModule.h"

#include <vector>

namespace vardo::imagecapture {
// -43 for a file that is not there, notAFileErr at once for what is not a regular file (a
// FIFO, a device, a folder), fsDataTooBigErr for one larger than any icon, the read's own
// error for others; -50 for a file without a usable 48 x 48 picture ('ih32').
OSErr ThumbnailFromIcns(const char* path, ICAThumbnail* thumbnail);
// The same from bytes in memory.
OSErr ThumbnailFromIcnsBytes(const UInt8* bytes, size_t length, ICAThumbnail* thumbnail);
// An .icns of one 48 x 48 picture: RGB rows (6912 bytes) and its mask (2304 bytes), packed
// in the run-length form the reader takes ('ih32' and 'h8mk').
std::vector<UInt8> IcnsFromPicture48(const UInt8* rgb, const UInt8* mask);
}
