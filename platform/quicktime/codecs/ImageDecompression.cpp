/*
 * Measures and decodes image data held in memory, and keeps the decompressor components that
 * describe the codecs. Decode gets a checked size from PictureSize, which builds on StoredSize,
 * then allocates the pixels and lets DecodeInto hand the data to the decoder for the codec.
 * Callers with their own pixel memory can use DecodeInto directly, after asking PictureSize for
 * the dimensions. The registry part serves lookups such as GetCodecInfo.
 */
#include "quicktime/ImageDecompression.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "quicktime/codecs/Codecs.h"
#include "quicktime/Components.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"
#include "toolbox/MacErrors.h"

using namespace vardo::qt;

namespace vardo::qt::imagedecode {
namespace {

// The largest SInt16, the type that rectangle coordinates are cast to elsewhere.
constexpr int kMaxSide = 32767;
// Larger pictures than any camera makes are refused before their pixels are allocated.
constexpr long long kMaxPixels = 1LL << 27;

} // namespace

bool CanDecode(OSType codec) {
    return codecs::IsJPEGFamily(codec) || codec == kTIFFCodecType || codec == kPNGCodecType ||
           codec == kRawCodecType;
}

// Finds the size without decoding pixels and sets no upper limit on it. An unknown codec gives
// codecUnimpErr. The description is used only for raw data.
OSErr StoredSize(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                 Size2* out) {
    if (!out || (!data && size))
        return paramErr;
    OSErr err = codecUnimpErr;
    if (codecs::IsJPEGFamily(codec))
        err = codecs::JPEGSize(data, size, out);
    else if (codec == kPNGCodecType)
        err = codecs::PNGSize(data, size, out);
    else if (codec == kTIFFCodecType)
        err = codecs::TIFFSize(data, size, out);
    else if (codec == kRawCodecType) {
        int depth = 0;
        long rowBytes = 0;
        err = codecs::RawLayout(data, size, desc, out, &depth, &rowBytes);
    }
    // Success therefore means both sides are at least 1, which callers rely on.
    if (err == noErr && (out->width <= 0 || out->height <= 0))
        err = codecErr;
    return err;
}

// StoredSize plus the limits for decoding. A 20000 by 20000 picture passes the side limit but has
// 400,000,000 pixels, more than 1 << 27 = 134,217,728, and is refused with codecErr.
OSErr PictureSize(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                  Size2* out) {
    OSErr err = StoredSize(codec, data, size, desc, out);
    if (err == noErr && (out->width <= 0 || out->height <= 0 || out->width > kMaxSide ||
                         out->height > kMaxSide ||
                         (long long)out->width * out->height > kMaxPixels))
        err = codecErr;
    return err;
}

// Writes four bytes per pixel into the caller's memory. rowBytes may be larger than width * 4,
// which lets the target be part of a wider pixel map.
OSErr DecodeInto(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                 UInt8* argb, long rowBytes, int width, int height, bool* hasAlpha) {
    bool alpha = false;
    if (!argb || rowBytes < long(width) * 4 || width <= 0 || height <= 0)
        return paramErr;
    OSErr err = codecUnimpErr;
    if (codecs::IsJPEGFamily(codec))
        err = codecs::DecodeJPEG(data, size, argb, rowBytes, width, height);
    else if (codec == kPNGCodecType)
        err = codecs::DecodePNG(data, size, argb, rowBytes, width, height, &alpha);
    else if (codec == kTIFFCodecType)
        err = codecs::DecodeTIFF(data, size, argb, rowBytes, width, height, &alpha);
    else if (codec == kRawCodecType)
        err = codecs::DecodeRaw(data, size, desc, argb, rowBytes, &alpha);
    // Optional for the caller. It stays false for the JPEG family, whose decoder is given no alpha
    // flag to set.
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
        // Holds four bytes per pixel: 100 by 50 needs 20000 bytes in rows of 400. PictureSize has
        // already capped this at 512 MiB.
        out->pixels.resize(size_t(s.width) * size_t(s.height) * 4);  // reused from the last picture
    } catch (const std::bad_alloc&) {
        // An allocation failure becomes an error code, so callers that work with OSErr see no
        // exception.
        out->pixels.clear();
        return memFullErr;
    }
    return DecodeInto(codec, data, size, desc, out->pixels.data(), long(s.width) * 4, s.width,
                      s.height, &out->hasAlpha);
}

// Tells the codec from the leading bytes alone; 0 means none of the three. Each length test comes
// before its comparison, so short or empty data is not read past its end.
OSType SniffCodec(const UInt8* d, size_t n) {
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return kJPEGCodecType;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return kPNGCodecType;
    // TIFF has two byte orders, each with its own mark: "II" for little-endian and "MM" for
    // big-endian, followed by 42 in that order.
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0))
        return kTIFFCodecType;
    return 0;
}

ComponentResult AnswerCommonSelector(const ComponentParameters* params) {
    switch (params->what) {
    case kComponentVersionSelect:
        return 0x00010000;
    case kComponentCanDoSelect: {
        SInt16 selector = SInt16(params->params[0]);
        // The standard selectors are consecutive negative numbers from open at -1 down to version
        // at -4, so one range test covers all four and yields 1 or 0.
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
    // There is no state per instance, so opening and closing have nothing to allocate or free.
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
    // Outside the call_once, so it runs on every call, after the built-in codecs are in place.
    imagedecode::RegisterForeignDecompressors();
}

OSErr GetCodecInfo(CodecInfo* info, OSType codecType, void*) {
    if (!info)
        return paramErr;
    // The zero manufacturer matches any vendor, so the first component found for the codec type is
    // the one described.
    ComponentDescription want{decompressorComponentType, codecType, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &want);
    if (!c)
        return noCodecErr;
    Handle name = NewHandle(0);
    if (!name)
        return memFullErr;
    ComponentDescription found{};
    OSErr err = GetComponentInfo(c, &found, name, nullptr, nullptr);
    // info is written only on success; after an error it keeps what the caller had in it.
    if (err == noErr) {
        *info = CodecInfo{};
        Size size = GetHandleSize(name);
        const UInt8* p = reinterpret_cast<const UInt8*>(*name);
        // The name is a Pascal string, so its length byte is held against the bytes really present
        // and the room in typeName. "TIFF" in a 5-byte handle gives min(4, 4, room) = 4; an empty
        // handle gives 0 without reading p[0].
        size_t length = size > 0 ? std::min<size_t>({p[0], size_t(size - 1), sizeof info->typeName - 1}) : 0;
        info->typeName[0] = UInt8(length);
        std::memcpy(info->typeName + 1, p + 1, length);
        info->vendor = SInt32(found.componentManufacturer);
    }
    DisposeHandle(name);
    return err;
}
