// Uncompressed pixels ('raw '): 16-bit 1-5-5-5, 24-bit and 32-bit rows, possibly padded.
#include "quicktime/codecs/Codecs.h"

#include <algorithm>
#include <cstring>

#include "toolbox/MacErrors.h"

namespace vardo::qt::codecs {

OSErr RawLayout(const UInt8*, size_t n, const ImageDescription* desc, Size2* size, int* depth,
                long* rowBytes) {
    // A height of zero must be turned away before the division below.
    if (!desc || desc->width <= 0 || desc->height <= 0)
        return badImageDescription;
    *depth = desc->depth == 0 ? 32 : desc->depth;
    if (*depth != 16 && *depth != 24 && *depth != 32)
        return codecUnimpErr;
    *size = Size2{desc->width, desc->height};
    long packed = long(desc->width) * (*depth / 8);
    // Rows may be padded; the sample's size tells by how much.
    long given = long(n / size_t(desc->height));
    *rowBytes = std::max(packed, given);
    // The last row needs only its packed bytes. Width 10 at 24 bits packs to 30; with 4 rows, 128
    // bytes give 32 per row and need 32 * 3 + 30 = 126, which fits. With 100 bytes the row stays
    // at 30, 120 are needed and the call fails.
    if (size_t(*rowBytes) * size_t(desc->height - 1) + size_t(packed) > n)
        return codecErr;
    return noErr;
}

OSErr DecodeRaw(const UInt8* d, size_t n, const ImageDescription* desc, UInt8* argb,
                long rowBytes, bool* hasAlpha) {
    Size2 size;
    int depth = 0;
    long srcRow = 0;
    if (OSErr err = RawLayout(d, n, desc, &size, &depth, &srcRow))
        return err;
    *hasAlpha = depth == 32;
    for (int y = 0; y < size.height; ++y) {
        const UInt8* s = d + long(y) * srcRow;
        UInt8* o = argb + long(y) * rowBytes;
        // 32-bit rows already have the output's byte order, so they are copied whole and their
        // first byte becomes the alpha.
        if (depth == 32) {
            std::memcpy(o, s, size_t(size.width) * 4);
            continue;
        }
        for (int x = 0; x < size.width; ++x, o += 4) {
            o[0] = 0xFF;
            if (depth == 24) {
                std::memcpy(o + 1, s + x * 3, 3);
            } else {
                // 1-5-5-5, big-endian; each channel widened by repeating its top bits.
                UInt16 v = UInt16(s[x * 2] << 8 | s[x * 2 + 1]);
                // The top bit is masked away; the pixel was made opaque above.
                UInt8 r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, so full intensity stays
                // full.
                o[1] = UInt8(r << 3 | r >> 2);
                o[2] = UInt8(g << 3 | g >> 2);
                o[3] = UInt8(b << 3 | b >> 2);
            }
        }
    }
    return noErr;
}

} // namespace vardo::qt::codecs
