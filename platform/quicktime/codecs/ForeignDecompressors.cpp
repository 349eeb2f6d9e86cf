// Decompressors for the foreign formats the layer opens (DV, MPEG-4 Part 2), over libavcodec:
// {'imdc', codec, 'appl'} components answering the decode-frame selector, so the compositor
// draws their tracks like any other (one instance per track, samples in decoding order).
#include "quicktime/ImageDecompression.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

struct Codec {
    OSType type;
    AVCodecID id;
    const char* name;
};
constexpr Codec kCodecs[] = {
    {'dvc ', AV_CODEC_ID_DVVIDEO, "DV - NTSC"},       {'dvcp', AV_CODEC_ID_DVVIDEO, "DV - PAL"},
    {'dvpp', AV_CODEC_ID_DVVIDEO, "DVCPRO - PAL"},    {'dv5n', AV_CODEC_ID_DVVIDEO, "DVCPRO50 - NTSC"},
    {'dv5p', AV_CODEC_ID_DVVIDEO, "DVCPRO50 - PAL"},  {'dv1n', AV_CODEC_ID_DVVIDEO, "DVCPRO HD"},
    {'dv1p', AV_CODEC_ID_DVVIDEO, "DVCPRO HD"},       {'mp4v', AV_CODEC_ID_MPEG4, "MPEG-4 Video"},
    {'MP4S', AV_CODEC_ID_MPEG4, "MPEG-4 Video"},      {'M4S2', AV_CODEC_ID_MPEG4, "MPEG-4 Video"},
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
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* shown = av_frame_alloc();  // the latest picture, for samples that give none
    AVPacket* packet = av_packet_alloc();
    SwsContext* scaler = nullptr;
    std::vector<UInt8> padded;

    ~Decoder() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_frame_free(&shown);
        av_packet_free(&packet);
        sws_freeContext(scaler);
    }

    OSErr Restart(const CodecFrame& in) {
        avcodec_free_context(&context);
        av_frame_unref(shown);
        codec = CodecOf(in.description->cType);
        const AVCodec* c = codec ? avcodec_find_decoder(codec->id) : nullptr;
        if (!c)
            return noCodecErr;
        if (!(context = avcodec_alloc_context3(c)))
            return memFullErr;
        // One thread: a picture comes out for the packet that carries it.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->width = in.width;
        context->height = in.height;
        const std::vector<UInt8> config = Configuration(in.description);
        if (!config.empty()) {
            context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!context->extradata)
                return memFullErr;
            std::memcpy(context->extradata, config.data(), config.size());
            context->extradata_size = int(config.size());
        }
        return avcodec_open2(context, c, nullptr) < 0 ? OSErr(codecErr) : OSErr(noErr);
    }

    OSErr Decode(const CodecFrame& in) {
        if (!frame || !shown || !packet)
            return memFullErr;
        if (!in.data || in.size == 0 || !in.description)
            return paramErr;
        const bool same = context && codec && codec->type == in.description->cType;
        // DV frames stand alone: a restart needs no fresh decoder.
        if (!same || ((in.flags & kCodecFrameRestart) && codec->id != AV_CODEC_ID_DVVIDEO))
            if (OSErr err = Restart(in))
                return err;
        padded.assign(size_t(in.size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), in.data, in.size);
        packet->data = padded.data();
        packet->size = int(in.size);
        const int sent = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return codecErr;
        for (;;) {
            const int got = avcodec_receive_frame(context, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                break;
            if (got < 0)
                return codecErr;
            av_frame_unref(shown);
            av_frame_move_ref(shown, frame);
        }
        if (in.flags & kCodecFrameNoPixels)
            return noErr;
        if (!shown->data[0] || !in.argb || in.rowBytes < long(in.width) * 4)
            return codecErr;
        scaler = sws_getCachedContext(scaler, shown->width, shown->height, AVPixelFormat(shown->format),
                                      in.width, in.height, AV_PIX_FMT_ARGB,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                      nullptr, nullptr);
        if (!scaler)
            return codecErr;
        uint8_t* planes[4] = {in.argb, nullptr, nullptr, nullptr};
        int strides[4] = {int(in.rowBytes), 0, 0, 0};
        return sws_scale(scaler, shown->data, shown->linesize, 0, shown->height, planes, strides) == in.height
                   ? OSErr(noErr)
                   : OSErr(codecErr);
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
