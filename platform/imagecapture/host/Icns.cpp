/*
 * Packs a 48 x 48 RGB picture and its mask into an .icns in memory, and turns such a file back
 * into a thumbnail record. Pixels are interleaved outside the file but stored as three separately
 * packed colour planes, so each direction regroups them. Reading from a path loads the file under
 * a size cap and hands the bytes to the in-memory parser.
 */
#include "imagecapture/host/Icns.h"

#include "files/FileBridge.h"
#include "toolbox/Endian.h"
#include "toolbox/IconRunLength.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vardo::imagecapture {

namespace {

constexpr size_t kMaxIcnsBytes = 8u << 20;

UInt32 BE32(const UInt8* p)
{
    return endian::ReadBE32(p);
}

void PutBE32(std::vector<UInt8>* v, UInt32 x)
{
    for (int s = 24; s >= 0; s -= 8)
        v->push_back(UInt8(x >> s));
}

} // namespace

std::vector<UInt8> IcnsFromPicture48(const UInt8* rgb, const UInt8* mask)
{
    std::vector<UInt8> body;
    std::vector<UInt8> plane(2304);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 2304; ++i)
            plane[i] = rgb[3 * i + c];
        PackIconChannel(plane.data(), plane.size(), &body);
    }
    std::vector<UInt8> file = {'i', 'c', 'n', 's'};
    // The lengths in an .icns count their own 8-byte headers. A packed body of 3000 bytes gives
    // 3008 for its entry and 8 + 8 + 3000 + 8 + 2304 = 5328 for the file.
    PutBE32(&file, UInt32(8 + 8 + body.size() + 8 + 2304));
    file.insert(file.end(), {'i', 'h', '3', '2'});
    PutBE32(&file, UInt32(8 + body.size()));
    file.insert(file.end(), body.begin(), body.end());
    file.insert(file.end(), {'h', '8', 'm', 'k'});
    PutBE32(&file, 8 + 2304);
    // The mask goes in raw, one byte per pixel; only the colour planes are packed.
    file.insert(file.end(), mask, mask + 2304);
    return file;
}

OSErr ThumbnailFromIcnsBytes(const UInt8* bytes, size_t length, ICAThumbnail* thumbnail)
{
    if (!thumbnail || length < 8 || memcmp(bytes, "icns", 4) != 0)
        return -50;
    // The smaller of the declared and the real length bounds the walk, so a header that claims too
    // much cannot lead past the buffer.
    size_t total = std::min<size_t>(BE32(bytes + 4), length);
    size_t pos = 8;
    while (pos + 8 <= total) {
        UInt32 entry = BE32(bytes + pos + 4);
        // An entry below 8 could leave pos where it is and loop forever; one above total - pos
        // would run past the end. The subtraction cannot wrap, because the loop condition keeps
        // pos below total.
        if (entry < 8 || entry > total - pos)
            return -50;
        if (memcmp(bytes + pos, "ih32", 4) == 0) {
            const UInt8* p = bytes + pos + 8;
            const UInt8* end = bytes + pos + entry;
            std::vector<UInt8> planes(3 * 48 * 48);
            // All three planes must unpack before the thumbnail is touched, so a damaged entry
            // leaves the caller's record as it was.
            for (int c = 0; c < 3; ++c)
                if (!UnpackIconChannel(p, end, planes.data() + c * 2304, 2304))
                    return -50;
            thumbnail->width = 48;
            thumbnail->height = 48;
            thumbnail->dataSize = 9216;
            for (int i = 0; i < 2304; ++i) {
                thumbnail->data[3 * i] = planes[i];
                thumbnail->data[3 * i + 1] = planes[2304 + i];
                thumbnail->data[3 * i + 2] = planes[4608 + i];
            }
            return 0;
        }
        pos += entry;
    }
    return -50;
}

OSErr ThumbnailFromIcns(const char* path, ICAThumbnail* thumbnail)
{
    if (!path)
        return -43;
    // A module names the file: opened without waiting, only when regular, and refused when
    // larger than any icon file.
    std::vector<UInt8> bytes;
    if (OSErr err = vardo::files::ReadRegularFile(path, kMaxIcnsBytes, &bytes))
        return err;
    return ThumbnailFromIcnsBytes(bytes.data(), bytes.size(), thumbnail);
}

} // namespace vardo::imagecapture
