/*
 * Walks a JPEG frame's segments from SOI to SOS, either checking only or also rewriting bytes in
 * place. Both modes take the same path and no length ever changes, so a frame that passes the
 * check also passes the patch.
 */
#include "stillpick/export/MJpegFrame.h"

#include <cstring>

namespace {
constexpr UInt8 JFIF_APP0[8] = {0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01};
constexpr UInt8 kDensity[6] = {0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
constexpr OSErr kCannotRebuild = -1;
} // namespace

OSErr WalkMJpegFrame(UInt8* d, long n, bool patch) {
    if (!d || n < 2 || d[0] != 0xFF || d[1] != 0xD8)
        return kCannotRebuild;
    long i = 2;
    bool tables = false;
    while (i + 1 < n) {
        if (d[i] != 0xFF)
            return kCannotRebuild;
        UInt8 marker = d[i + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xD8)
            return kCannotRebuild;
        if (i + 4 > n)
            return kCannotRebuild;
        // Big-endian, and it counts its own two bytes but not the marker: 0x01 0xA2 is 418, so the
        // next segment starts 420 bytes on.
        long length = long(d[i + 2]) << 8 | d[i + 3];
        if (length < 2 || i + 2 + length > n)
            return kCannotRebuild;
        switch (marker) {
        case 0xDA:
            return tables ? noErr : kCannotRebuild;
        case 0xE2:
            if (patch)
                d[i + 1] = 0xC4;
            tables = true;
            break;
        case 0xC4:
            tables = true;
            break;
        case 0xE0:
            // Two length bytes plus the 14 written below; anything shorter would let the patch
            // spill into the next segment.
            if (length < 16)
                return kCannotRebuild;
            if (patch) {
                std::memcpy(d + i + 4, JFIF_APP0, sizeof JFIF_APP0);
                std::memcpy(d + i + 12, kDensity, sizeof kDensity);
            }
            break;
        default:
            break;
        }
        i += 2 + length;
    }
    return kCannotRebuild;
}
