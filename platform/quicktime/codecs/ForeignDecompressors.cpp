// Decompressors for the foreign formats the layer opens (DV, MPEG-4 Part 2), through the
// foreign-media module: {'imdc', codec, 'appl'} components answering the decode-frame selector,
// so the compositor draws their tracks like any other (one instance per track, samples in
// decoding order).
#include "quicktime/ImageDecompression.h"

#include "quicktime/ForeignMedia.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Codec {
    OSType type;
    UInt32 id;
    const char* name;
};
constexpr Codec kCodecs[] = {
    {'dvc ', kVardoCodecDV, "DV - NTSC"},       {'dvcp', kVardoCodecDV, "DV - PAL"},
    {'dvpp', kVardoCodecDV, "DVCPRO - PAL"},    {'dv5n', kVardoCodecDV, "DVCPRO50 - NTSC"},
    {'dv5p', kVardoCodecDV, "DVCPRO50 - PAL"},  {'dv1n', kVardoCodecDV, "DVCPRO HD"},
    {'dv1p', kVardoCodecDV, "DVCPRO HD"},       {'mp4v', kVardoCodecMPEG4, "MPEG-4 Video"},
    {'MP4S', kVardoCodecMPEG4, "MPEG-4 Video"},      {'M4S2', kVardoCodecMPEG4, "MPEG-4 Video"},
};

const Codec* CodecOf(OSType type) {
    for (const Codec& c : kCodecs)
        if (c.type == type)
            return &c;
    return nullptr;
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits each.
bool DescriptorLength(const UInt8*& p, const UInt8* end, size_t* length) {
    *length = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        const UInt8 b = *p++;
        *length = *length << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return true;
}

// The decoder configuration (the VOL headers) of an 'esds' extension: ES_Descriptor (3) >
// DecoderConfigDescriptor (4) > DecoderSpecificInfo (5), every length bounded by its parent.
std::vector<UInt8> ESDSConfiguration(const UInt8* p, const UInt8* end) {
    p += 4;  // version and flags
    if (p >= end || *p++ != 3)
        return {};
    size_t length = 0;
    if (!DescriptorLength(p, end, &length) || size_t(end - p) < 3)
        return {};
    end = p + std::min(length, size_t(end - p));
    const UInt8 flags = p[2];
    p += 3;
    if (flags & 0x80)
        p += 2;  // depends-on stream
    if ((flags & 0x40) && p < end)
        p += 1 + *p;  // URL
    if (flags & 0x20)
        p += 2;  // OCR stream
    if (p >= end || *p++ != 4)
        return {};
    if (!DescriptorLength(p, end, &length) || size_t(end - p) < 13)
        return {};
    end = p + std::min(length, size_t(end - p));
    p += 13;
    if (p >= end || *p++ != 5)
        return {};
    if (!DescriptorLength(p, end, &length) || length > size_t(end - p))
        return {};
    return std::vector<UInt8>(p, p + length);
}

// The codec configuration carried in the description's extensions (atoms after the fixed part).
std::vector<UInt8> Configuration(const ImageDescription* desc) {
    const UInt8* base = reinterpret_cast<const UInt8*>(desc);
    const SInt32 total = desc->idSize;
    if (total <= SInt32(sizeof(ImageDescription)) || total > (1 << 20))
        return {};
    for (SInt32 at = sizeof(ImageDescription); at + 8 <= total;) {
        const UInt32 size = endian::ReadBE32(base + at);
        const UInt32 type = endian::ReadBE32(base + at + 4);
        if (size < 8 || size > UInt32(total - at))
            break;
        if (type == 'esds')
            return ESDSConfiguration(base + at + 8, base + at + size);
        at += SInt32(size);
    }
    return {};
}

struct Decoder {
    const Codec* codec = nullptr;
    vardo::qt::foreign::VideoDecoder decoder;
    std::vector<UInt8> padded;

    OSErr Restart(const CodecFrame& in) {
        codec = CodecOf(in.description->cType);
        if (!codec)
            return noCodecErr;
        return decoder.Restart(codec->id, in.width, in.height, Configuration(in.description));
    }

    OSErr Decode(const CodecFrame& in) {
        if (!in.data || in.size == 0 || !in.description)
            return paramErr;
        const bool same = decoder.Started() && codec && codec->type == in.description->cType;
        // DV frames stand alone: a restart needs no fresh decoder.
        if (!same || ((in.flags & kCodecFrameRestart) && codec->id != kVardoCodecDV))
            if (OSErr err = Restart(in))
                return err;
        padded.assign(size_t(in.size) + vardo::qt::foreign::kInputPadding, 0);
        std::memcpy(padded.data(), in.data, in.size);
        if (OSErr err = decoder.Decode(padded.data(), in.size))
            return err;
        if (in.flags & kCodecFrameNoPixels)
            return noErr;
        if (!in.argb || in.rowBytes < long(in.width) * 4)
            return codecErr;
        return decoder.Draw(in.argb, in.rowBytes, in.width, in.height);
    }
};

ComponentResult Open(Decoder*, ComponentInstance self) {
    auto* decoder = new (std::nothrow) Decoder;
    if (!decoder)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(decoder));
    return noErr;
}

ComponentResult Close(Decoder* self, ComponentInstance) {
    delete self;
    return noErr;
}

ComponentResult Frame(Decoder* self, CodecFrame* frame) {
    return self && frame ? ComponentResult(self->Decode(*frame)) : ComponentResult(paramErr);
}

ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&Open>();
    case kComponentCloseSelect: return ComponentFunction<&Close>();
    case kImageCodecDecodeFrameSelect: return ComponentFunction<&Frame>();
    default: return nullptr;
    }
}

ComponentResult Dispatch(ComponentParameters* params, Handle storage) {
    return vardo::DispatchComponentSelector(params, storage, &Routine, 0x00010000);
}

} // namespace

namespace vardo::qt::imagedecode {

void RegisterForeignDecompressors() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Codec& c : kCodecs)
            VardoRegisterComponent(ComponentDescription{decompressorComponentType, c.type, 'appl', 0, 0},
                                   &Dispatch, c.name, c.name);
    });
}

} // namespace vardo::qt::imagedecode
