#include "quicktime/GraphicsExport.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "quicktime/ImageDecompression.h"
#include "quicktime/codecs/Codecs.h"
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

using Straight = codecs::StraightRGBA;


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
    OSErr err = ex->format == 'JPEG'   ? codecs::EncodeJPEG(s, ex->quality, &bytes)
                : ex->format == 'PNGf' ? codecs::EncodePNG(s, &bytes)
                : ex->format == 'TIFF' ? codecs::EncodeTIFF(s, &bytes)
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
