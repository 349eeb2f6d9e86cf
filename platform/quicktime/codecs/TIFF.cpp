// TIFF through libtiff over bytes in memory: the size probe, the decoder, the embedded colour
// profile, the graphics exporter's uncompressed encoder and the lossless 'tiff' still
// compression (LZW for 24- and 32-bit pictures, PackBits for 1-bit ones).
#include "quicktime/codecs/Codecs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace vardo::qt::imagedecode {
namespace {

// Bad files answer codecErr; libtiff's own messages would only reach stderr.
void QuietTIFF() {
    // libtiff's handlers are global to the process, so this silences other users of the library
    // too; once is enough.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// With a sink, the file is whatever has been written so far. The sink's pointer is fetched on each
// call because a resize in MemWrite can move its storage.
const UInt8* Bytes(const TIFFMemory* f) { return f->sink ? f->sink->data() : f->data; }
UInt64 Length(const TIFFMemory* f) { return f->sink ? f->sink->size() : f->size; }

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<TIFFMemory*>(h);
    // A position behind the end leaves nothing to read, and the subtraction would wrap without
    // this test.
    UInt64 left = f->pos < Length(f) ? Length(f) - f->pos : 0;
    UInt64 take = std::min<UInt64>(left, UInt64(n));
    std::memcpy(buf, Bytes(f) + f->pos, size_t(take));
    f->pos += take;
    return tsize_t(take);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<TIFFMemory*>(h);
    if (!f->sink || n < 0)
        return -1;
    // Writes inside the existing bytes overwrite them, which lets libtiff go back and patch
    // offsets in the header. Only the part beyond the end grows the sink; a gap left by an earlier
    // seek is filled with zeros by resize.
    if (f->pos + UInt64(n) > f->sink->size())
        f->sink->resize(size_t(f->pos + UInt64(n)));
    std::memcpy(f->sink->data() + f->pos, buf, size_t(n));
    f->pos += UInt64(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TIFFMemory*>(h);
    UInt64 base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? Length(f) : 0;
    // off is unsigned, so a backward seek arrives as a huge number and the addition wraps to the
    // right place: position 100 with an off of -20 gives 80. Seeking past the end is allowed and
    // changes no size.
    f->pos = base + off;
    return f->pos;
}
// The bytes belong to whoever filled in the TIFFMemory, so closing has nothing to release.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return Length(static_cast<TIFFMemory*>(h)); }
// Answering 0 says that mapping is not available, and libtiff then goes through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

} // namespace

// The callbacks receive 'file' as their handle, so it must stay alive and in place until
// TIFFClose. Answers null when libtiff cannot open the bytes.
tiff* OpenTIFFMemory(TIFFMemory* file, const char* mode) {
    QuietTIFF();
    return TIFFClientOpen("memory", mode, file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                          MemMap, MemUnmap);
}

} // namespace vardo::qt::imagedecode

namespace vardo::qt::codecs {

using imagedecode::TIFFMemory;

namespace {

TIFF* OpenTIFF(const UInt8* d, size_t n, TIFFMemory* f) {
    *f = TIFFMemory{d, n, nullptr, 0};
    // The 'm' in the mode tells libtiff not to try memory mapping.
    return OpenTIFFMemory(f, "rm");
}

} // namespace

OSErr TIFFSize(const UInt8* d, size_t n, Size2* out) {
    TIFFMemory f;
    TIFF* tif = OpenTIFF(d, n, &f);
    if (!tif)
        return codecErr;
    // A missing tag leaves its variable untouched, so the zeros turn it into codecErr below.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFClose(tif);
    if (w == 0 || h == 0)
        return codecErr;
    *out = Size2{int(std::min<uint32_t>(w, 0x7FFFFFFF)), int(std::min<uint32_t>(h, 0x7FFFFFFF))};
    return noErr;
}

OSErr DecodeTIFF(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h,
                 bool* hasAlpha) {
    TIFFMemory f;
    TIFF* tif = OpenTIFF(d, n, &f);
    if (!tif)
        return codecErr;
    uint16_t extra = 0;
    uint16_t* kinds = nullptr;
    // Both variables keep their initial values when the tag is absent, which reads as no alpha.
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
    *hasAlpha = extra > 0;
    std::vector<uint32_t> raster;
    // The raster is a second full copy of the picture at 4 bytes per pixel. Running out of memory
    // is caught here so that the file is still closed and the caller gets memFullErr.
    try {
        raster.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        TIFFClose(tif);
        return memFullErr;
    }
    // The top-left orientation makes row 0 of the raster the top row, matching argb; libtiff's
    // plain call would start at the bottom. The final 0 asks it to carry on after a decoding error
    // instead of stopping.
    int ok = TIFFReadRGBAImageOriented(tif, uint32_t(w), uint32_t(h), raster.data(),
                                       ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok)
        return codecErr;
    for (int y = 0; y < h; ++y) {
        UInt8* row = argb + long(y) * rowBytes;
        const uint32_t* src = raster.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            uint32_t p = src[x];
            unsigned a = TIFFGetA(p);
            // libtiff hands alpha pictures out premultiplied; ours are straight.
            auto straight = [a](unsigned c) {
                // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 =
                // 128. An alpha of 0 would divide by zero and 255 needs no change, so both pass c
                // through; min catches a colour larger than its alpha.
                return UInt8(a == 0 || a == 255 ? c : std::min(255u, (c * 255 + a / 2) / a));
            };
            row[x * 4 + 0] = UInt8(a);
            row[x * 4 + 1] = straight(TIFFGetR(p));
            row[x * 4 + 2] = straight(TIFFGetG(p));
            row[x * 4 + 3] = straight(TIFFGetB(p));
        }
    }
    return noErr;
}

std::vector<UInt8> TIFFProfile(const std::vector<UInt8>& d) {
    std::vector<UInt8> out;
    imagedecode::TIFFMemory m{d.data(), d.size(), nullptr, 0};
    TIFF* tif = imagedecode::OpenTIFFMemory(&m, "rm");
    if (!tif)
        return out;
    uint32_t count = 0;
    void* bytes = nullptr;
    // The profile is owned by the open file and must be copied before TIFFClose.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &bytes) && bytes)
        out.assign(static_cast<UInt8*>(bytes), static_cast<UInt8*>(bytes) + count);
    TIFFClose(tif);
    return out;
}

// Stores red, green and blue only; the alpha byte of s is dropped. The file grows directly in out
// through the sink, so out may hold a partial file when this answers codecErr.
OSErr EncodeTIFF(const StraightRGBA& s, std::vector<UInt8>* out) {
    imagedecode::TIFFMemory sink{nullptr, 0, out, 0};
    TIFF* tif = imagedecode::OpenTIFFMemory(&sink, "w");
    if (!tif)
        return codecErr;
    // TIFFSetField takes variable arguments, so the casts matter: each value must have the type
    // libtiff expects for its tag. The layout tags have to be set before the first scanline is
    // written.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The whole picture is one strip, written from top to bottom.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<UInt8> row(size_t(s.width) * 3);
    bool ok = true;
    for (int y = 0; y < s.height && ok; ++y) {
        const UInt8* in = s.rgba.data() + size_t(y) * size_t(s.width) * 4;
        for (int x = 0; x < s.width; ++x)
            std::memcpy(&row[size_t(x) * 3], in + x * 4, 3);
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    // Closing writes what is still buffered and the tag directory, so out is complete only after
    // this.
    TIFFClose(tif);
    return ok ? noErr : codecErr;
}

} // namespace vardo::qt::codecs

// --- the 'tiff' still compression ----------------------------------------------------------

namespace vardo::qt::imagecompress {

namespace {

// Common gate for the size estimate and the compression. A null srcRect means the whole pixel map;
// a given one must be non-empty and lie inside the bounds, since Encode indexes the pixels from it
// without further checks. area is set only on success.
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
    long w = r.right - r.left, h = r.bottom - r.top;
    long row = pixelSize == 1 ? (w + 7) / 8 : w * 3;
    // For 100 x 50 colour pixels the row is 300 bytes, so the bound is 15000 + 234 + 4096 = 19330.
    // A 1-bit row is rounded up to whole bytes.
    return row * h + row * h / 64 + 4096;
}

// Expects a rectangle that CheckTIFFSource has accepted. Each row is first gathered in 'line', in
// the packed form libtiff wants, and then written as one scanline; the first failed write ends the
// loop.
bool Encode(const PixMap& pm, const Rect& r, std::vector<UInt8>* out) {
    imagedecode::TIFFMemory file;
    file.sink = out;
    TIFF* tif = imagedecode::OpenTIFFMemory(&file, "w");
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
        // baseAddr holds the pixel at the top left of the bounds, so r must be made relative to
        // them in both directions.
        const UInt8* row = base + long(r.top - pm.bounds.top + y) * pm.rowBytes;
        int x0 = r.left - pm.bounds.left;
        if (mono) {
            // The loop only sets bits, so the previous row's must be cleared first; this also
            // keeps the padding bits at zero.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < w; ++x) {
                int sx = x0 + x;
                // Bits are moved one by one because the rectangle may start in the middle of a
                // byte. With x0 = 3 the first pixel is read with mask 0x10 and written with 0x80.
                if (row[sx / 8] & (0x80 >> (sx % 8)))
                    line[size_t(x / 8)] |= UInt8(0x80 >> (x % 8));
            }
        } else {
            int bpp = pm.pixelSize / 8;
            for (int x = 0; x < w; ++x) {
                // A 32-bit pixel has its colour behind a leading byte, which is skipped; a 24-bit
                // pixel starts with the colour.
                const UInt8* p = row + long(x0 + x) * bpp + (bpp == 4 ? 1 : 0);
                std::memcpy(&line[size_t(x) * 3], p, 3);
            }
        }
        ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

void Describe(ImageDescription& d, CodecQ quality, const Rect& r, long size, int pixelSize) {
    // Fields not set below stay zero.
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
    // A Pascal string: the length byte 4, then the letters without their terminator.
    d.name[0] = UInt8(sizeof name - 1);
    std::memcpy(d.name + 1, name, sizeof name - 1);
    // A 32-bit source is described as 24, since Encode stores three channels.
    d.depth = SInt16(pixelSize == 1 ? 1 : 24);
    d.clutID = -1;
}

} // namespace

// Gives the buffer size that TIFFCompressImage relies on: it uses the same bound for the same
// rectangle and pixel size.
OSErr TIFFMaxCompressionSize(PixMapHandle src, const Rect* srcRect, CodecQ quality, long* size) {
    if (!size || quality > codecLosslessQuality)
        return paramErr;
    Rect r;
    if (OSErr err = CheckTIFFSource(src, srcRect, &r))
        return err;
    *size = TIFFBound(r, (*src)->pixelSize);
    return noErr;
}

// data carries no length, so the caller must provide at least what TIFFMaxCompressionSize
// answered. The file is built in a private vector first, and a failure on the way leaves data
// untouched.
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
    long bound = TIFFBound(r, (*src)->pixelSize);
    // LZW and PackBits can enlarge some pictures, so the real size is compared with the bound
    // before anything is copied.
    if (long(bytes.size()) > bound)
        return codecErr;
    SetHandleSize(reinterpret_cast<Handle>(desc), sizeof(ImageDescription));
    if (MemError() != noErr)
        return memFullErr;
    std::memcpy(data, bytes.data(), bytes.size());
    // desc is dereferenced only now because resizing the handle may have moved its block.
    Describe(**desc, quality, r, long(bytes.size()), (*src)->pixelSize);
    return noErr;
}

} // namespace vardo::qt::imagecompress
