#include "ASFVideoDecoder.h"

#include "MediaStreamReader.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace asfstandin {


struct ASFVideoDecoder::State {
    MediaStreamReader* reader = nullptr;
    MediaRecord* media = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* shown = nullptr;  // the latest picture, for samples that give none
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    Handle bytes = nullptr;
    std::vector<UInt8> padded;

    ~State() {
        delete reader;
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_frame_free(&shown);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        if (bytes)
            DisposeHandle(bytes);
    }

    OSErr OpenCodec() {
        avcodec_free_context(&context);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
        if (!codec)
            return noCodecErr;
        context = avcodec_alloc_context3(codec);
        if (!context)
            return memFullErr;
        // One thread: a picture comes out for the packet that carries it.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(context, codec, nullptr) < 0)
            return codecErr;
        if (!frame)
            frame = av_frame_alloc();
        if (!shown)
            shown = av_frame_alloc();
        if (!packet)
            packet = av_packet_alloc();
        return frame && shown && packet ? OSErr(noErr) : OSErr(memFullErr);
    }

    // The media's reader, opened again when the frames come from another media.
    OSErr ReaderFor(MediaRecord* m) {
        if (reader && media == m)
            return noErr;
        delete reader;
        reader = new (std::nothrow) MediaStreamReader(kASFMediaVideo, kASFStreamAny);
        media = m;
        if (!reader)
            return memFullErr;
        if (OSErr err = reader->Open(m, 65536)) {
            delete reader;
            reader = nullptr;
            media = nullptr;
            return err;
        }
        return noErr;
    }

    OSErr Convert(const AVFrame* f, const CodecFrame& out) {
        scaler = sws_getCachedContext(scaler, f->width, f->height, AVPixelFormat(f->format),
                                      out.width, out.height, AV_PIX_FMT_ARGB,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                      nullptr, nullptr, nullptr);
        if (!scaler)
            return codecErr;
        uint8_t* planes[4] = {out.argb, nullptr, nullptr, nullptr};
        int strides[4] = {int(out.rowBytes), 0, 0, 0};
        if (sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, strides) != out.height)
            return codecErr;
        return noErr;
    }
};

ASFVideoDecoder::ASFVideoDecoder() : fState(std::make_unique<State>()) {}
ASFVideoDecoder::~ASFVideoDecoder() = default;

OSErr ASFVideoDecoder::Decode(const CodecFrame& in) {
    State& s = *fState;
    if (!in.media || in.size == 0 || in.size > (1u << 26))
        return paramErr;
    if ((in.flags & kCodecFrameNoPixels) == 0 &&
        (!in.argb || in.width <= 0 || in.height <= 0 || in.rowBytes < long(in.width) * 4))
        return paramErr;
    const bool restart = (in.flags & kCodecFrameRestart) || !s.context || s.media != in.media;
    if (OSErr err = s.ReaderFor(in.media))
        return err;
    if (restart) {
        if (OSErr err = s.OpenCodec())
            return err;
        av_frame_unref(s.shown);
    }
    if (!s.bytes && !(s.bytes = NewHandle(0)))
        return memFullErr;
    // A key frame after a restart carries the stream's configuration (the VOL) in front.
    if (OSErr err = s.reader->ReadSample(s.bytes, in.offset, int(in.size), restart))
        return err;
    const size_t n = size_t(GetHandleSize(s.bytes));
    s.padded.assign(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(s.padded.data(), *s.bytes, n);
    s.packet->data = s.padded.data();
    s.packet->size = int(n);
    int sent = avcodec_send_packet(s.context, s.packet);
    av_packet_unref(s.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return codecErr;
    for (;;) {
        int got = avcodec_receive_frame(s.context, s.frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0)
            return codecErr;
        av_frame_unref(s.shown);
        av_frame_move_ref(s.shown, s.frame);
    }
    if (in.flags & kCodecFrameNoPixels)
        return noErr;
    if (!s.shown->data[0])
        return codecErr;
    return s.Convert(s.shown, in);
}

namespace {

using Storage = ASFVideoDecoder*;

ComponentResult DecoderOpen(Storage, ComponentInstance self) {
    auto* decoder = new (std::nothrow) ASFVideoDecoder;
    if (!decoder)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(decoder));
    return noErr;
}

ComponentResult DecoderClose(Storage self, ComponentInstance) {
    delete self;
    return noErr;
}

ComponentResult DecoderFrame(Storage self, CodecFrame* frame) {
    if (!self || !frame)
        return paramErr;
    return self->Decode(*frame);
}

ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&DecoderOpen>();
    case kComponentCloseSelect: return ComponentFunction<&DecoderClose>();
    case kImageCodecDecodeFrameSelect: return ComponentFunction<&DecoderFrame>();
    default: return nullptr;
    }
}

} // namespace

ComponentResult VideoDecompressorDispatch(ComponentParameters* params, Handle storage) {
    try {
        if (params->what == kComponentVersionSelect)
            return 0x00010000;
        if (params->what == kComponentCanDoSelect)
            return params->paramSize >= sizeof(intptr_t) &&
                   (Routine(SInt16(params->params[0])) != nullptr ||
                    SInt16(params->params[0]) == kComponentCanDoSelect ||
                    SInt16(params->params[0]) == kComponentVersionSelect);
        ComponentFunctionUPP routine = Routine(params->what);
        if (!routine)
            return badComponentSelector;
        return CallComponentFunctionWithStorage(storage, params, routine);
    } catch (...) {
        return internalComponentErr;
    }
}

} // namespace asfstandin
