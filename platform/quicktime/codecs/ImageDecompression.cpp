#include "quicktime/ImageDecompression.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include <tiffio.h>
#include <turbojpeg.h>

#include "quickdraw/PNGPixels.h"
#include "quicktime/Components.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"
#include "toolbox/MacErrors.h"

using namespace vardo::qt;

namespace vardo::qt::imagedecode {
namespace {

constexpr int kMaxSide = 32767;
// Larger pictures than any camera makes are refused before their pixels are allocated.
constexpr long long kMaxPixels = 1LL << 27;

// --- JPEG ----------------------------------------------------------------------------------

// One decompressor per thread: creating one costs more than decoding a small frame.
tjhandle JPEGDecoder() {
    struct Holder {
        tjhandle h = tjInitDecompress();
        ~Holder() {
            if (h)
                tjDestroy(h);
        }
    };
    thread_local Holder holder;
    return holder.h;
}

// Offset of a second field's SOI after the first field's EOI (interlaced motion-JPEG), or 0.
// Markers are walked to the first scan; inside entropy-coded data a 0xFF is always followed by
// a stuffed 0x00 or a restart marker, so the first other marker there ends the scan.
size_t SecondFieldOffset(const UInt8* d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 0;
    // Motion-JPEG A names the next field in its APP1 header.
    if (n >= 26 && d[2] == 0xFF && d[3] == 0xE1 && std::memcmp(d + 10, "mjpg", 4) == 0) {
        UInt32 next = UInt32(d[22]) << 24 | UInt32(d[23]) << 16 | UInt32(d[24]) << 8 | d[25];
        return next > 0 && next + 4 <= n && d[next] == 0xFF && d[next + 1] == 0xD8 ? next : 0;
    }
    size_t p = 2;
    while (p + 4 <= n) {
        if (d[p] != 0xFF)
            return 0;
        UInt8 m = d[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
        if (len < 2)
            return 0;
        p += 2 + len;
        if (m == 0xDA)
            break;
    }
    for (; p + 1 < n; ++p) {
        if (d[p] != 0xFF)
            continue;
        UInt8 m = d[p + 1];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF)
            continue;
        if (m != 0xD9)
            return 0;
        size_t q = p + 2;
        while (q < n && d[q] != 0xFF)  // padding between fields
            ++q;
        return q + 4 <= n && d[q + 1] == 0xD8 ? q : 0;
    }
    return 0;
}

bool JPEGHeader(const UInt8* d, size_t n, int* w, int* h) {
    int subsamp = 0, colorspace = 0;
    return tjDecompressHeader3(JPEGDecoder(), d, (unsigned long)n, w, h, &subsamp,
                               &colorspace) == 0;
}

OSErr JPEGSize(const UInt8* d, size_t n, Size2* out) {
    int w = 0, h = 0;
    if (!JPEGHeader(d, n, &w, &h))
        return codecErr;
    if (size_t second = SecondFieldOffset(d, n)) {
        int w2 = 0, h2 = 0;
        if (JPEGHeader(d + second, n - second, &w2, &h2) && w2 == w && (h2 == h || h2 + 1 == h))
            h += h2;
    }
    *out = Size2{w, h};
    return noErr;
}

OSErr DecodeJPEGField(const UInt8* d, size_t n, UInt8* rows, long pitch, int w, int h) {
    int fw = 0, fh = 0;
    if (!JPEGHeader(d, n, &fw, &fh) || fw != w || fh != h)
        return codecErr;
    // Warnings (a truncated frame, a missing EOI) still give a picture; only errors fail.
    if (tjDecompress2(JPEGDecoder(), d, (unsigned long)n, rows, w, int(pitch), h, TJPF_ARGB, 0) !=
            0 &&
        tjGetErrorCode(JPEGDecoder()) == TJERR_FATAL)
        return codecErr;
    return noErr;
}

OSErr DecodeJPEG(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h) {
    size_t second = SecondFieldOffset(d, n);
    int top = 0, bottom = 0;
    if (second && JPEGHeader(d, n, &w, &top) && JPEGHeader(d + second, n - second, &w, &bottom) &&
        top + bottom == h) {
        // Two fields: the first gives the even lines, the second the odd ones.
        OSErr err = DecodeJPEGField(d, second, argb, rowBytes * 2, w, top);
        if (err == noErr)
            err = DecodeJPEGField(d + second, n - second, argb + rowBytes, rowBytes * 2, w, bottom);
        return err;
    }
    return DecodeJPEGField(d, n, argb, rowBytes, w, h);
}

// --- PNG -----------------------------------------------------------------------------------

OSErr PNGSize(const UInt8* d, size_t n, Size2* out) {
    return qd::PNGSize(d, n, &out->width, &out->height);
}

// --- TIFF ----------------------------------------------------------------------------------

// Bad files answer codecErr; libtiff's own messages would only reach stderr.
void QuietTIFF() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

TIFF* OpenTIFF(const UInt8* d, size_t n, TIFFMemory* f) {
    *f = TIFFMemory{d, n, nullptr, 0};
    return OpenTIFFMemory(f, "rm");
}

OSErr TIFFSize(const UInt8* d, size_t n, Size2* out) {
    TIFFMemory f;
    TIFF* tif = OpenTIFF(d, n, &f);
    if (!tif)
        return codecErr;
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
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
    *hasAlpha = extra > 0;
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        TIFFClose(tif);
        return memFullErr;
    }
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

// --- raw -----------------------------------------------------------------------------------

OSErr RawLayout(const UInt8*, size_t n, const ImageDescription* desc, Size2* size, int* depth,
                long* rowBytes) {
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
                UInt8 r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                o[1] = UInt8(r << 3 | r >> 2);
                o[2] = UInt8(g << 3 | g >> 2);
                o[3] = UInt8(b << 3 | b >> 2);
            }
        }
    }
    return noErr;
}

bool IsJPEGFamily(OSType codec) {
    return codec == kJPEGCodecType || codec == kOpenDMLJPEGCodecType ||
           codec == kMotionJPEGACodecType;
}

} // namespace

bool CanDecode(OSType codec) {
    return IsJPEGFamily(codec) || codec == kTIFFCodecType || codec == kPNGCodecType ||
           codec == kRawCodecType;
}

OSErr StoredSize(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                 Size2* out) {
    if (!out || (!data && size))
        return paramErr;
    OSErr err = codecUnimpErr;
    if (IsJPEGFamily(codec))
        err = JPEGSize(data, size, out);
    else if (codec == kPNGCodecType)
        err = PNGSize(data, size, out);
    else if (codec == kTIFFCodecType)
        err = TIFFSize(data, size, out);
    else if (codec == kRawCodecType) {
        int depth = 0;
        long rowBytes = 0;
        err = RawLayout(data, size, desc, out, &depth, &rowBytes);
    }
    if (err == noErr && (out->width <= 0 || out->height <= 0))
        err = codecErr;
    return err;
}

OSErr PictureSize(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                  Size2* out) {
    OSErr err = StoredSize(codec, data, size, desc, out);
    if (err == noErr && (out->width <= 0 || out->height <= 0 || out->width > kMaxSide ||
                         out->height > kMaxSide ||
                         (long long)out->width * out->height > kMaxPixels))
        err = codecErr;
    return err;
}

OSErr DecodeInto(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                 UInt8* argb, long rowBytes, int width, int height, bool* hasAlpha) {
    bool alpha = false;
    if (!argb || rowBytes < long(width) * 4 || width <= 0 || height <= 0)
        return paramErr;
    OSErr err = codecUnimpErr;
    if (IsJPEGFamily(codec))
        err = DecodeJPEG(data, size, argb, rowBytes, width, height);
    else if (codec == kPNGCodecType)
        err = qd::DecodePNG(data, size, argb, rowBytes, width, height, &alpha);
    else if (codec == kTIFFCodecType)
        err = DecodeTIFF(data, size, argb, rowBytes, width, height, &alpha);
    else if (codec == kRawCodecType)
        err = DecodeRaw(data, size, desc, argb, rowBytes, &alpha);
    if (hasAlpha)
        *hasAlpha = alpha;
    return err;
}

OSErr Decode(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
             Picture* out) {
    Size2 s;
    if (OSErr err = PictureSize(codec, data, size, desc, &s))
        return err;
    out->width = s.width;
    out->height = s.height;
    try {
        out->pixels.resize(size_t(s.width) * size_t(s.height) * 4);  // reused from the last picture
    } catch (const std::bad_alloc&) {
        out->pixels.clear();
        return memFullErr;
    }
    return DecodeInto(codec, data, size, desc, out->pixels.data(), long(s.width) * 4, s.width,
                      s.height, &out->hasAlpha);
}

OSType SniffCodec(const UInt8* d, size_t n) {
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return kJPEGCodecType;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return kPNGCodecType;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0))
        return kTIFFCodecType;
    return 0;
}

namespace {

const UInt8* Bytes(const TIFFMemory* f) { return f->sink ? f->sink->data() : f->data; }
UInt64 Length(const TIFFMemory* f) { return f->sink ? f->sink->size() : f->size; }

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<TIFFMemory*>(h);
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
    if (f->pos + UInt64(n) > f->sink->size())
        f->sink->resize(size_t(f->pos + UInt64(n)));
    std::memcpy(f->sink->data() + f->pos, buf, size_t(n));
    f->pos += UInt64(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TIFFMemory*>(h);
    UInt64 base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? Length(f) : 0;
    f->pos = base + off;
    return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return Length(static_cast<TIFFMemory*>(h)); }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

} // namespace

tiff* OpenTIFFMemory(TIFFMemory* file, const char* mode) {
    QuietTIFF();
    return TIFFClientOpen("memory", mode, file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                          MemMap, MemUnmap);
}

ComponentResult AnswerCommonSelector(const ComponentParameters* params) {
    switch (params->what) {
    case kComponentVersionSelect:
        return 0x00010000;
    case kComponentCanDoSelect: {
        SInt16 selector = SInt16(params->params[0]);
        return selector <= kComponentOpenSelect && selector >= kComponentVersionSelect;
    }
    default:
        return badComponentSelector;
    }
}

} // namespace vardo::qt::imagedecode

// --- the registry --------------------------------------------------------------------------

namespace {

// The decompressors answer the standard selectors; drawing goes through the compositor and
// the graphics importers, which call the decoders directly.
ComponentResult DecompressorEntry(ComponentParameters* params, Handle) {
    switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    default:
        return imagedecode::AnswerCommonSelector(params);
    }
}


} // namespace

void RegisterImageDecompressorComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const struct {
            OSType codec;
            const char* name;
        } kCodecs[] = {
            {kJPEGCodecType, "Photo - JPEG"},
            {kOpenDMLJPEGCodecType, "OpenDML JPEG"},
            {kMotionJPEGACodecType, "Motion JPEG A"},
            {kTIFFCodecType, "TIFF"},
            {kPNGCodecType, "PNG"},
            {kRawCodecType, "None"},
        };
        for (const auto& c : kCodecs)
            VardoRegisterComponent(
                ComponentDescription{decompressorComponentType, c.codec, 'appl', 0, 0},
                DecompressorEntry, c.name, c.name);
    });
    imagedecode::RegisterForeignDecompressors();
}

OSErr GetCodecInfo(CodecInfo* info, OSType codecType, void*) {
    if (!info)
        return paramErr;
    ComponentDescription want{decompressorComponentType, codecType, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &want);
    if (!c)
        return noCodecErr;
    Handle name = NewHandle(0);
    if (!name)
        return memFullErr;
    ComponentDescription found{};
    OSErr err = GetComponentInfo(c, &found, name, nullptr, nullptr);
    if (err == noErr) {
        *info = CodecInfo{};
        Size size = GetHandleSize(name);
        const UInt8* p = reinterpret_cast<const UInt8*>(*name);
        size_t length = size > 0 ? std::min<size_t>({p[0], size_t(size - 1), sizeof info->typeName - 1}) : 0;
        info->typeName[0] = UInt8(length);
        std::memcpy(info->typeName + 1, p + 1, length);
        info->vendor = SInt32(found.componentManufacturer);
    }
    DisposeHandle(name);
    return err;
}
