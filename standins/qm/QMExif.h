// What the develop and parse stand-ins read of a JPEG: its EXIF orientation (and where its
// value lies, to rewrite it), colour space, interoperability index, embedded ICC profile and
// EXIF thumbnail. Every offset is checked against the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qm {

struct ExifInfo {
    bool exif = false;
    bool bigEndian = false;
    int orientation = 0;          // 0 when the tag is absent
    size_t orientationAt = 0;     // offset in the file of the orientation's 16-bit value
    int colorSpace = 0;           // EXIF ColorSpace, 0 when absent
    std::string interopIndex;     // "R98", "R03", ... empty when absent
    bool iccProfile = false;      // an APP2 ICC_PROFILE segment
    size_t thumbOffset = 0;       // the IFD1 JPEG thumbnail in the file, length 0 when none
    size_t thumbLength = 0;
};

// False when the bytes are no JPEG (no SOI); a JPEG without EXIF answers true with exif false.
bool ReadExif(std::span<const uint8_t> jpeg, ExifInfo* out);

// The whole file, at most `limit` bytes; false when it cannot be read or is larger.
bool ReadWholeFile(const char* path, size_t limit, std::vector<uint8_t>* out);
// Writes bytes beside `path` under a temporary name and renames it over `path`, keeping the
// file's permission bits; the original stays as it was on any failure.
bool ReplaceFile(const char* path, std::span<const uint8_t> bytes);

} // namespace qm
