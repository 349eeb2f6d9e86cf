// The imaging library as the movie editor uses it: image objects made from JPEG files, whose
// property 7 answers the EXIF orientation as an angle. The other entry points exist and
// answer an error. File access goes through the loading program's file layer.
#include "files/Files.h"
#include "toolbox/Endian.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr long kNoErr = 0;
constexpr long kFailed = -1;
constexpr long kParamErr = -50;

// Guards the object table, the next number and the start count below; the entry points that touch
// them take it.
std::mutex gLock;
std::map<UInt32, unsigned long> gObjects;  // object -> angle
// Numbers start at 1 and only count up, so a disposed object's number is not handed out again at
// once.
UInt32 gNext = 1;
long gStartCount = 0;

UInt16 Get16(const UInt8* p, bool big) { return big ? endian::ReadBE16(p) : endian::ReadLE16(p); }
UInt32 Get32(const UInt8* p, bool big) { return big ? endian::ReadBE32(p) : endian::ReadLE32(p); }

// The orientation tag of an EXIF block (after "Exif\0\0"); 1 when absent or unreadable.
int OrientationOfTIFF(const UInt8* t, size_t n) {
    // A TIFF header is 8 bytes: byte order, a fixed number and the offset of the first directory.
    if (n < 8)
        return 1;
    bool big;
    if (t[0] == 'M' && t[1] == 'M')
        big = true;
    else if (t[0] == 'I' && t[1] == 'I')
        big = false;
    else
        return 1;
    UInt32 ifd = Get32(t + 4, big);
    // The first test keeps n - ifd from wrapping; the second makes sure the 2-byte entry count can
    // be read.
    if (ifd > n || n - ifd < 2)
        return 1;
    UInt16 count = Get16(t + ifd, big);
    for (UInt32 i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the count. With the directory at 8, entry 0 starts at 10 and
        // entry 1 at 22.
        size_t at = size_t(ifd) + 2 + size_t(i) * 12;
        if (at + 12 > n)
            return 1;
        // 0x0112 is the EXIF orientation tag. Its 16-bit value sits in the first two bytes of the
        // 4-byte value field, 8 bytes into the entry, in either byte order.
        if (Get16(t + at, big) == 0x0112)
            return Get16(t + at + 8, big);
    }
    return 1;
}

// Steps from marker to marker until the first Exif block, which decides the answer. Anything
// malformed or cut short on the way counts as upright.
int OrientationOfJPEG(const std::vector<UInt8>& d) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 1;
    size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF)
            return 1;
        UInt8 marker = d[at + 1];
        // At the start of scan (DA) or end of image (D9) the header segments are over.
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        // The length is big-endian and includes its own two bytes. A value of 16 means 14 bytes of
        // body, with the next marker 18 bytes after this one.
        size_t length = size_t(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > d.size())
            return 1;
        const UInt8* body = d.data() + at + 4;
        size_t bodySize = length - 2;
        // APP1 also carries other data such as XMP, so the signature is checked and other blocks
        // are stepped over.
        if (marker == 0xE1 && bodySize >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return OrientationOfTIFF(body + 6, bodySize - 6);
        at += 2 + length;
    }
    return 1;
}

bool ReadFile(const FSRef* ref, std::vector<UInt8>* out) {
    char path[4096];
    if (FSRefMakePath(ref, reinterpret_cast<UInt8*>(path), sizeof path) != 0)
        return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    // Sixteen full buffers of 65536 bytes make the 1048576 at which out stops growing. A segment
    // cut off there is caught by the length checks in OrientationOfJPEG.
    UInt8 buf[65536];
    size_t got;
    // The metadata lies near the start; no more than 1 MB is ever read.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() < (1u << 20))
        out->insert(out->end(), buf, buf + got);
    std::fclose(f);
    return true;
}

} // namespace

extern "C" {

long RSY_StartRasterly() {
    std::lock_guard<std::mutex> g(gLock);
    ++gStartCount;
    return kNoErr;
}
// Does not lower the start count, which therefore tells all starts and not the open ones.
long RSY_EndRasterly() { return kNoErr; }
long RSY_CreateImageObject(UInt32*) { return kFailed; }

long RSY_DisposeImageObject(UInt32 object) {
    std::lock_guard<std::mutex> g(gLock);
    // erase returns how many entries it removed, so disposing of an object twice answers
    // kParamErr.
    return gObjects.erase(object) ? kNoErr : kParamErr;
}

long RSY_CreateImageObjectFromFile(const FSRef* file, long, UInt32* result) {
    if (!file || !result)
        return kParamErr;
    std::vector<UInt8> data;
    // The file is read before the lock is taken, so slow disk access does not hold up other
    // threads.
    if (!ReadFile(file, &data))
        return kFailed;
    unsigned long angle;
    // A readable file that is no JPEG still becomes an object, with angle 0, as do the other
    // orientation values.
    switch (OrientationOfJPEG(data)) {
    case 6: angle = 90; break;
    case 3: angle = 180; break;
    case 8: angle = 270; break;
    default: angle = 0; break;
    }
    std::lock_guard<std::mutex> g(gLock);
    UInt32 id = gNext++;
    gObjects[id] = angle;
    *result = id;
    return kNoErr;
}

// The caller passes the room it has in size and gets back the 12 bytes written. Too little room is
// refused before the buffer is touched.
long RSY_GetProperty(UInt32 object, long property, unsigned long* size, void* buffer) {
    if (!size || !buffer || property != 7 || *size < 12)
        return kParamErr;
    std::lock_guard<std::mutex> g(gLock);
    auto it = gObjects.find(object);
    if (it == gObjects.end())
        return kParamErr;
    UInt8* b = static_cast<UInt8*>(buffer);
    std::memset(b, 0, 12);
    UInt32 a = UInt32(it->second);
    // The angle is stored big-endian at bytes 6 to 9, whatever the machine's order: 270 is 0x010E,
    // so byte 8 becomes 01 and byte 9 becomes 0E.
    b[6] = UInt8(a >> 24);
    b[7] = UInt8(a >> 16);
    b[8] = UInt8(a >> 8);
    b[9] = UInt8(a);
    *size = 12;
    return kNoErr;
}

long RSY_Convert() { return kFailed; }
#ifndef RSY_WITHOUT_MODIFY_PROPERTY
// Built with RSY_WITHOUT_MODIFY_PROPERTY, the library lacks this name altogether, so a lookup
// fails instead of a call.
long RSY_ModifyProperty() { return kFailed; }
#endif
long RSY_CreateQmlFileStream() { return kFailed; }
long RSY_DisposeQmlStream() { return kFailed; }
long RSY_RotateImage() { return kFailed; }

// For tests: how often the library was started.
long RSYStandInStartCount() {
    std::lock_guard<std::mutex> g(gLock);
    return gStartCount;
}

} // extern "C"
