/*
 * Compresses pictures in two ways: through plain calls that choose between the TIFF and JPEG
 * encoders, and through the standard compression component. Each component instance keeps an
 * SCGlobals with its settings, codec and quality, created on open and freed on close. The public
 * SC calls send a selector to the instance, SCDispatch unpacks the parameters, and the matching
 * static function does the work. Settings taken in by SCSetSettings decide how later SCCompress
 * calls on the same instance encode.
 */
#include "quicktime/ImageCompression.h"

#include <new>

#include "quicktime/codecs/Codecs.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;

namespace {
// --- the standard compression component -----------------------------------------------

struct SCGlobals {
    ComponentInstance self;
    // Owned by the instance: replaced in SCSetSettings and disposed in SCClose.
    QTAtomContainer settings;
    CodecType codec;
    CodecQ quality;
    codecs::JPEGCompressor encoder;
};

// The first argument is unused because no storage exists yet; this call creates it and attaches it
// to the instance. A new instance starts with an empty container and JPEG at normal quality.
ComponentResult SCOpen(SCGlobals*, ComponentInstance self) {
    auto* g = new (std::nothrow) SCGlobals{self, nullptr, kJPEGCodecType, codecNormalQuality, {}};
    if (!g)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
    return QTNewAtomContainer(&g->settings);
}

ComponentResult SCClose(SCGlobals* g, ComponentInstance) {
    // Storage is null when the open call could not allocate it, and there is nothing to free then.
    if (!g)
        return noErr;
    if (g->settings)
        QTDisposeAtomContainer(g->settings);
    delete g;
    return noErr;
}

ComponentResult SCVersion(SCGlobals*) { return 0x00010000; }

ComponentResult SCGetSettings(SCGlobals* g, QTAtomContainer* settings) {
    if (!settings)
        return paramErr;
    // Gives out a copy, so the caller may change or dispose of it without touching the instance.
    return QTCopyAtom(g->settings, kParentAtomIsContainer, settings);
}

// Everything is checked and copied before the instance changes, so a refused container leaves the
// earlier settings in force.
ComponentResult SCSetSettings(SCGlobals* g, QTAtomContainer settings) {
    if (!settings)
        return paramErr;
    // The settings of interest sit in an 'sptl' atom inside a 'vide' atom, both with ID 1. If
    // 'vide' is missing, sptl becomes 0 and the call ends in paramErr.
    QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    QTAtom sptl = vide ? QTFindChildByID(settings, vide, 'sptl', 1, nullptr) : 0;
    UInt8 spatial[14];
    if (!sptl || QTCopyAtomDataToPtr(settings, sptl, false, sizeof spatial, spatial, nullptr))
        return paramErr;
    // Fields are big-endian whatever the host: the codec is in bytes 0 to 3 and the quality in
    // bytes 10 to 13 of the 14. The bytes between are not interpreted, but survive in the copied
    // container.
    const CodecType codec = endian::ReadBE32(spatial);
    const CodecQ quality = endian::ReadBE32(spatial + 10);
    if (!codecs::JPEGCanCompress(codec))
        return noCodecErr;
    if (quality > codecLosslessQuality)
        return paramErr;
    QTAtomContainer copy = nullptr;
    if (OSErr err = QTCopyAtom(settings, kParentAtomIsContainer, &copy))
        return err;
    // The old container goes only now that the copy has succeeded.
    QTDisposeAtomContainer(g->settings);
    g->settings = copy;
    g->codec = codec;
    g->quality = quality;
    return noErr;
}

ComponentResult SCCompress(SCGlobals* g, PixMapHandle src, const Rect* srcRect,
                           ImageDescriptionHandle* desc, Handle* data) {
    if (!desc || !data)
        return paramErr;
    *desc = nullptr;
    *data = nullptr;
    // The encoder lives in the instance, so successive pictures go through the same one. Both
    // outputs were cleared first, so a failure cannot leave stale handles behind.
    return g->encoder.CompressToHandles(src, srcRect, g->codec, g->quality, desc, data);
}

ComponentResult SCCanDo(SCGlobals*, long selector);

// Routes a selector to its function; the ComponentFunction adapters spread the packed parameters
// over the arguments that follow the globals. A selector added here must be added to SCCanDo too,
// or callers that ask first will be told it is missing.
ComponentResult SCDispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCOpen>());
    case kComponentCloseSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCClose>());
    case kComponentVersionSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCVersion>());
    case kComponentCanDoSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCCanDo>());
    case kSCGetSettingsAsAtomContainerSelect:
        return CallComponentFunctionWithStorage(storage, params,
                                                ComponentFunction<&SCGetSettings>());
    case kSCSetSettingsFromAtomContainerSelect:
        return CallComponentFunctionWithStorage(storage, params,
                                                ComponentFunction<&SCSetSettings>());
    case kSCCompressImageSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SCCompress>());
    default:
        return badComponentSelector;
    }
}

ComponentResult SCCanDo(SCGlobals*, long selector) {
    switch (selector) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentVersionSelect:
    case kComponentCanDoSelect:
    case kSCGetSettingsAsAtomContainerSelect:
    case kSCSetSettingsFromAtomContainerSelect:
    case kSCCompressImageSelect:
        return 1;
    default:
        return 0;
    }
}

} // namespace


OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, short, CodecQ quality,
                            CodecType cType, CompressorComponent, long* size) {
    // Only 'tiff' is picked out; any other type goes to the JPEG code along with cType. The depth
    // and component arguments are ignored. CompressImage branches the same way, so size and data
    // come from the same encoder.
    if (cType == 'tiff')
        return vardo::qt::imagecompress::TIFFMaxCompressionSize(src, srcRect, quality, size);
    return codecs::JPEGMaxCompressionSize(src, srcRect, quality, cType, size);
}

OSErr CompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType cType,
                    ImageDescriptionHandle desc, Ptr data) {
    if (cType == 'tiff')
        return vardo::qt::imagecompress::TIFFCompressImage(src, srcRect, quality, desc, data);
    return codecs::JPEGCompressImage(src, srcRect, quality, cType, desc, data);
}

// This and the two calls below pack their arguments for SCDispatch, so order and types must match
// the static function behind the selector.
ComponentResult SCGetSettingsAsAtomContainer(ComponentInstance ci, QTAtomContainer* settings) {
    return CallComponentSelector(ci, kSCGetSettingsAsAtomContainerSelect, settings);
}

ComponentResult SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings) {
    return CallComponentSelector(ci, kSCSetSettingsFromAtomContainerSelect, settings);
}

ComponentResult SCCompressImage(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                ImageDescriptionHandle* desc, Handle* data) {
    return CallComponentSelector(ci, kSCCompressImageSelect, src, srcRect, desc, data);
}

void RegisterStandardCompressionComponent() {
    VardoRegisterComponent({StandardCompressionType, StandardCompressionSubType, 'appl', 0, 0},
                           &SCDispatch, "Standard compression",
                           "Compresses pictures with the chosen codec");
}
