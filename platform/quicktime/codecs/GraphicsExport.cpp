#include "quicktime/GraphicsExport.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include "quicktime/ImageDecompression.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;

namespace {

struct Exporter {
    OSType format = 0;
    CGContextRef context = nullptr;
    GWorldPtr gworld = nullptr;
    Handle output = nullptr;
    CodecQ quality = codecNormalQuality;
};

Exporter* Of(GraphicsExportComponent ci) {
    return ci ? reinterpret_cast<Exporter*>(GetComponentInstanceStorage(ci)) : nullptr;
}

ComponentResult ExporterEntry(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect: {
        auto self = reinterpret_cast<ComponentInstance>(params->params[0]);
        auto* ex = new (std::nothrow) Exporter;
        if (!ex)
            return memFullErr;
        ComponentDescription d{};
        GetComponentInfo(GetComponentFromInstance(self), &d, nullptr, nullptr, nullptr);
        ex->format = d.componentSubType;
        SetComponentInstanceStorage(self, reinterpret_cast<Handle>(ex));
        return noErr;
    }
    case kComponentCloseSelect: {
        auto* ex = reinterpret_cast<Exporter*>(storage);
        if (ex)
            CGContextRelease(ex->context);
        delete ex;
        return noErr;
    }
    default:
        return imagedecode::AnswerCommonSelector(params);
    }
}

// The input as straight R,G,B,A rows.
struct Straight {
    int width = 0, height = 0;
    bool hasAlpha = false;
    std::vector<UInt8> rgba;
};

OSErr ReadInput(const Exporter& ex, Straight* out) {
    const UInt8* base;
    long rowBytes;
    int bpp;
    bool premultiplied = false, alpha = false;
    if (ex.context) {
        base = static_cast<const UInt8*>(CGBitmapContextGetData(ex.context));
        rowBytes = long(CGBitmapContextGetBytesPerRow(ex.context));
        out->width = int(CGBitmapContextGetWidth(ex.context));
        out->height = int(CGBitmapContextGetHeight(ex.context));
        CGBitmapInfo a = CGBitmapContextGetBitmapInfo(ex.context) & kCGBitmapAlphaInfoMask;
        premultiplied = alpha = a == kCGImageAlphaPremultipliedFirst;
        bpp = 4;
    } else if (ex.gworld) {
        const PixMap& pm = **GetGWorldPixMap(ex.gworld);
        if (pm.pixelSize != 32 && pm.pixelSize != 24)
            return paramErr;
        base = reinterpret_cast<const UInt8*>(pm.baseAddr);
        rowBytes = pm.rowBytes;
        out->width = pm.bounds.right - pm.bounds.left;
        out->height = pm.bounds.bottom - pm.bounds.top;
        bpp = pm.pixelSize / 8;
    } else {
        return paramErr;
    }
    if (!base || out->width <= 0 || out->height <= 0)
        return paramErr;
    out->rgba.resize(size_t(out->width) * size_t(out->height) * 4);
    for (int y = 0; y < out->height; ++y) {
        const UInt8* in = base + long(y) * rowBytes;
        UInt8* o = out->rgba.data() + size_t(y) * size_t(out->width) * 4;
        for (int x = 0; x < out->width; ++x, in += bpp, o += 4) {
            const UInt8* rgb = bpp == 4 ? in + 1 : in;
            unsigned a = alpha ? in[0] : 0xFF;
            for (int c = 0; c < 3; ++c)
                o[c] = premultiplied && a != 0 && a != 255
                           ? UInt8(std::min(255u, (rgb[c] * 255u + a / 2) / a))
                           : rgb[c];
            o[3] = UInt8(a);
            out->hasAlpha |= a != 0xFF;
        }
    }
    return noErr;
}

OSErr EncodeJPEG(const Straight& s, CodecQ quality, std::vector<UInt8>* out) {
    tjhandle tj = tjInitCompress();
    if (!tj)
        return memFullErr;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, s.rgba.data(), s.width, s.width * 4, s.height, TJPF_RGBX, &bytes,
                         &size, quality >= codecHighQuality ? TJSAMP_444 : TJSAMP_420,
                         JPEGQualityForCodecQ(quality), 0);
    if (rc == 0)
        out->assign(bytes, bytes + size);
    tjFree(bytes);
    tjDestroy(tj);
    return rc == 0 ? noErr : codecErr;
}

OSErr EncodePNG(const Straight& s, std::vector<UInt8>* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(s.width);
    image.height = png_uint_32(s.height);
    image.format = s.hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<UInt8> rows;
    const UInt8* px = s.rgba.data();
    if (!s.hasAlpha) {
        rows.reserve(size_t(s.width) * size_t(s.height) * 3);
        for (size_t i = 0; i < s.rgba.size(); i += 4)
            rows.insert(rows.end(), {s.rgba[i], s.rgba[i + 1], s.rgba[i + 2]});
        px = rows.data();
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, px, 0, nullptr))
        return codecErr;
    out->resize(size);
    if (!png_image_write_to_memory(&image, out->data(), &size, 0, px, 0, nullptr))
        return codecErr;
    out->resize(size);
    return noErr;
}

OSErr EncodeTIFF(const Straight& s, std::vector<UInt8>* out) {
    imagedecode::TIFFMemory sink{nullptr, 0, out, 0};
    TIFF* tif = imagedecode::OpenTIFFMemory(&sink, "w");
    if (!tif)
        return codecErr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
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
    TIFFClose(tif);
    return ok ? noErr : codecErr;
}


} // namespace

namespace vardo::qt::graphicsexport {
void RegisterExporters() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (OSType sub : {OSType('JPEG'), OSType('TIFF'), OSType('PNGf')})
            VardoRegisterComponent(
                ComponentDescription{GraphicsExporterComponentType, sub, 'appl', 0, 0},
                ExporterEntry, "Graphics Exporter", "Still image exporter");
    });
}
} // namespace vardo::qt::graphicsexport

ComponentResult GraphicsExportSetInputCGBitmapContext(GraphicsExportComponent ci,
                                                      CGContextRef context) {
    Exporter* ex = Of(ci);
    if (!ex || !context)
        return paramErr;
    CGContextRetain(context);
    CGContextRelease(ex->context);
    ex->context = context;
    ex->gworld = nullptr;
    return noErr;
}

ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent ci, GWorldPtr gworld) {
    Exporter* ex = Of(ci);
    if (!ex || !gworld)
        return paramErr;
    CGContextRelease(ex->context);
    ex->context = nullptr;
    ex->gworld = gworld;
    return noErr;
}

ComponentResult GraphicsExportSetOutputDataReference(GraphicsExportComponent ci, Handle dataRef,
                                                     OSType dataRefType) {
    Exporter* ex = Of(ci);
    if (!ex || dataRefType != 'hndl' || !dataRef ||
        GetHandleSize(dataRef) < Size(sizeof(Handle)))
        return paramErr;
    Handle target;
    std::memcpy(&target, *dataRef, sizeof target);
    if (!target)
        return paramErr;
    ex->output = target;
    return noErr;
}

ComponentResult GraphicsExportSetOutputHandle(GraphicsExportComponent ci, Handle h) {
    Exporter* ex = Of(ci);
    if (!ex || !h)
        return paramErr;
    ex->output = h;
    return noErr;
}

ComponentResult GraphicsExportSetCompressionQuality(GraphicsExportComponent ci, CodecQ quality) {
    Exporter* ex = Of(ci);
    if (!ex)
        return paramErr;
    ex->quality = quality;
    return noErr;
}

ComponentResult GraphicsExportDoExport(GraphicsExportComponent ci, unsigned long* written) {
    Exporter* ex = Of(ci);
    if (written)
        *written = 0;
    if (!ex || !ex->output)
        return paramErr;
    Straight s;
    if (OSErr err = ReadInput(*ex, &s))
        return err;
    std::vector<UInt8> bytes;
    OSErr err = ex->format == 'JPEG'   ? EncodeJPEG(s, ex->quality, &bytes)
                : ex->format == 'PNGf' ? EncodePNG(s, &bytes)
                : ex->format == 'TIFF' ? EncodeTIFF(s, &bytes)
                                       : OSErr(paramErr);
    if (err)
        return err;
    SetHandleSize(ex->output, Size(bytes.size()));
    if (MemError())
        return memFullErr;
    std::memcpy(*ex->output, bytes.data(), bytes.size());
    if (written)
        *written = bytes.size();
    return noErr;
}
