#include "ASFVideoDecoder.h"

#include "ASFStreamDemux.h"

#include "quicktime/DataHandler.h"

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
    // The decoder reads the file through a data handler of its own on the media's reference,
    // so that it never outlives what it reads through.
    DataHandler handler = nullptr;
    ASFStreamDemux* demux = nullptr;
    MediaRecord* media = nullptr;
    std::vector<UInt8> reference;
    std::vector<UInt8> header;  // the stream's configuration (the VOL), put before a restart
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* shown = nullptr;  // the latest picture, for samples that give none
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<UInt8> bytes;

    ~State() {
        CloseReader();
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_frame_free(&shown);
        av_packet_free(&packet);
        sws_freeContext(scaler);
    }

    void CloseReader() {
        if (demux) {
            demux->Close();
            delete demux;
            demux = nullptr;
        }
        if (handler)
            CloseComponent(handler);
        handler = nullptr;
        media = nullptr;
        reference.clear();
        header.clear();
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

    // The reader of the media's file, opened again when the frames come from another file.
    OSErr ReaderFor(MediaRecord* m) {
        Handle ref = nullptr;
        OSType type = 0;
        if (OSErr err = GetMediaDataRef(m, 1, &ref, &type, nullptr))
            return err;
        const std::vector<UInt8> now(reinterpret_cast<UInt8*>(*ref),
                                     reinterpret_cast<UInt8*>(*ref) + GetHandleSize(ref));
        if (demux && media == m && reference == now) {
            DisposeHandle(ref);
            return noErr;
        }
        CloseReader();
        Component c = GetDataHandler(ref, type, 0);
        OSErr err = c ? OpenAComponent(c, &handler) : OSErr(badDataRefIndex);
        if (!err)
            err = OSErr(DataHSetDataRef(handler, ref));
        DisposeHandle(ref);
        if (!err && !(demux = new (std::nothrow) ASFStreamDemux(kASFMediaVideo, kASFStreamAny)))
            err = memFullErr;
        if (!err)
            err = demux->Open(handler, 65536);
        if (err) {
            CloseReader();
            return err;
        }
        media = m;
        reference = now;
        // Streams whose configuration lacks the visual object sequence start get one.
        static const UInt8 prefix[10] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9};
        unsigned short n = 0;
        const UInt8* config = demux->GetASFVideoCodecSpecificData(&n);
        if (config && n > 0) {
            if (!(n >= 4 && std::memcmp(config, prefix, 4) == 0))
                header.assign(prefix, prefix + sizeof prefix);
            header.insert(header.end(), config, config + n);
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
    // A key frame after a restart carries the stream's configuration in front.
    const size_t front = restart ? s.header.size() : 0;
    s.bytes.assign(front + in.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (front)
        std::memcpy(s.bytes.data(), s.header.data(), front);
    if (OSErr err = s.demux->SetCurrentOffset(in.offset))
        return err;
    int delivered = 0;
    s.demux->GetDataPayloadBytes(s.bytes.data() + front, int(in.size), &delivered);
    if (delivered < int(in.size))
        return codecErr;
    const size_t n = front + in.size;
    s.packet->data = s.bytes.data();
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
    return vardo::DispatchComponentSelector(params, storage, &Routine, 0x00010000);
}

} // namespace asfstandin
