// 'tiff' still compression, lossless: LZW for 24- and 32-bit pictures, PackBits for
// 1-bit ones, written through libtiff into memory.
#include "quicktime/ImageCompression.h"
#include "quicktime/ImageDecompression.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vardo::qt::imagecompress {

namespace {

// Accepts only what Encode can read and settles the area: the given rectangle, or the whole
// picture when it is null. Empty rectangles and ones reaching outside the bounds are refused,
// which keeps the row and column offsets in Encode from going negative or past the bounds.
OSErr CheckTIFFSource(PixMapHandle src, const Rect* srcRect, Rect* area) {
    if (!src || !*src || !(*src)->baseAddr)
        return paramErr;
    const PixMap& pm = **src;
    if (pm.pixelSize != 32 && pm.pixelSize != 24 && pm.pixelSize != 1)
        return paramErr;
    Rect r = srcRect ? *srcRect : pm.bounds;
    if (r.right <= r.left || r.bottom <= r.top || r.left < pm.bounds.left ||
        r.top < pm.bounds.top || r.right > pm.bounds.right || r.bottom > pm.bounds.bottom)
        return paramErr;
    *area = r;
    return noErr;
}

// Worst case of an uncompressed strip layout plus headers and tags.
long TIFFBound(const Rect& r, int pixelSize) {
    // For 100 by 50 pixels in colour a row is 300 bytes, so the bound is 15000 + 234 + 4096 =
    // 19330. The same area at 1 bit has rows of 13 bytes and gives 650 + 10 + 4096 = 4756.
    long w = r.right - r.left, h = r.bottom - r.top;
    long row = pixelSize == 1 ? (w + 7) / 8 : w * 3;
    return row * h + row * h / 64 + 4096;
}

// Writes the area as a one-strip TIFF, row by row, into out. The result is false if libtiff cannot
// start or a row fails, and out may then hold a partial file.
bool Encode(const PixMap& pm, const Rect& r, std::vector<UInt8>* out) {
    // Must outlive tif, which reads and writes through it until TIFFClose.
    vardo::qt::imagedecode::TIFFMemory file;
    file.sink = out;
    TIFF* tif = vardo::qt::imagedecode::OpenTIFFMemory(&file, "w");
    if (!tif)
        return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    bool mono = pm.pixelSize == 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    if (mono) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // QuickDraw's 1-bit pixels are set for black.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    }
    std::vector<UInt8> line(mono ? size_t((w + 7) / 8) : size_t(w) * 3);
    const UInt8* base = reinterpret_cast<const UInt8*>(pm.baseAddr);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        const UInt8* row = base + long(r.top - pm.bounds.top + y) * pm.rowBytes;
        int x0 = r.left - pm.bounds.left;
        if (mono) {
            // The line is reused and the loop below only sets bits, so the bits of the row before
            // must be cleared first.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < w; ++x) {
                // Copied bit by bit because the area may start in the middle of a byte. With x0 =
                // 3, the first pixel is tested with 0x80 >> 3 = 0x10 and stored as 0x80.
                int sx = x0 + x;
                if (row[sx / 8] & (0x80 >> (sx % 8)))
                    line[size_t(x / 8)] |= UInt8(0x80 >> (x % 8));
            }
        } else {
            int bpp = pm.pixelSize / 8;
            for (int x = 0; x < w; ++x) {
                // 32-bit pixels start with a byte that is not colour, which is skipped; 24-bit
                // ones start with red. Either way three bytes in RGB order are copied.
                const UInt8* p = row + long(x0 + x) * bpp + (bpp == 4 ? 1 : 0);
                std::memcpy(&line[size_t(x) * 3], p, 3);
            }
        }
        ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
    }
    // Runs after a failed row as well, to free the handle. libtiff writes pending data and the
    // directory here, so out is complete only afterwards.
    TIFFClose(tif);
    return ok;
}

void Describe(ImageDescription& d, CodecQ quality, const Rect& r, long size, int pixelSize) {
    std::memset(&d, 0, sizeof d);
    d.idSize = 86;
    d.cType = 'tiff';
    d.vendor = SInt32('appl');
    d.spatialQuality = quality;
    d.width = SInt16(r.right - r.left);
    d.height = SInt16(r.bottom - r.top);
    d.hRes = d.vRes = 0x00480000;
    d.dataSize = SInt32(size);
    d.frameCount = 1;
    const char name[] = "TIFF";
    // A Pascal string: the length byte is 4, since sizeof name counts the terminating zero, and
    // the characters follow it.
    d.name[0] = UInt8(sizeof name - 1);
    std::memcpy(d.name + 1, name, sizeof name - 1);
    d.depth = SInt16(pixelSize == 1 ? 1 : 24);
    d.clutID = -1;
}

} // namespace

// Uses the same check and bound as TIFFCompressImage, so a buffer of this size holds whatever that
// call delivers for the same source and rectangle.
OSErr TIFFMaxCompressionSize(PixMapHandle src, const Rect* srcRect, CodecQ quality, long* size) {
    if (!size || quality > codecLosslessQuality)
        return paramErr;
    Rect r;
    if (OSErr err = CheckTIFFSource(src, srcRect, &r))
        return err;
    *size = TIFFBound(r, (*src)->pixelSize);
    return noErr;
}

OSErr TIFFCompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality,
                        ImageDescriptionHandle desc, Ptr data) {
    if (!desc || !data || quality > codecLosslessQuality)
        return paramErr;
    Rect r;
    if (OSErr err = CheckTIFFSource(src, srcRect, &r))
        return err;
    std::vector<UInt8> bytes;
    if (!Encode(**src, r, &bytes))
        return codecErr;
    // The caller's buffer has no stated length, so it is taken to hold the bound. Larger output is
    // refused before a byte is copied.
    long bound = TIFFBound(r, (*src)->pixelSize);
    if (long(bytes.size()) > bound)
        return codecErr;
    // Resizing may move the block, so desc is dereferenced only afterwards. Data is still
    // untouched if this fails.
    SetHandleSize(reinterpret_cast<Handle>(desc), sizeof(ImageDescription));
    if (MemError() != noErr)
        return memFullErr;
    std::memcpy(data, bytes.data(), bytes.size());
    Describe(**desc, quality, r, long(bytes.size()), (*src)->pixelSize);
    return noErr;
}

} // namespace vardo::qt::imagecompress
