// The foreign-media module: raw DV files read through libavformat, DV and MPEG-4 Part 2 pictures
// decoded through libavcodec and scaled by libswscale. Nothing here calls the layer; the layer
// keeps what the files mean (codec types, tracks, checks) and calls these through the table.
#include "quicktime/foreignmedia/ForeignMediaModule.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

// One open DV file. The destructor copes with a half-built reader, since both libav calls accept
// null pointers, and OpenDV relies on that for its early returns.
struct VardoDVReader {
    AVFormatContext* input = nullptr;
    AVPacket* packet = nullptr;
    int video = -1;
    std::int64_t fileSize = -1;

    ~VardoDVReader() {
        av_packet_free(&packet);
        avformat_close_input(&input);
    }
};

// Decoder state that outlives a codec change: Restart replaces the context, while the frames,
// packet and scaler are kept. The constructor's allocations can fail, so NewDecoder checks them
// before handing the object out.
struct VardoForeignDecoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* shown = av_frame_alloc();  // the latest picture, for samples that give none
    AVPacket* packet = av_packet_alloc();
    SwsContext* scaler = nullptr;

    ~VardoForeignDecoder() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_frame_free(&shown);
        av_packet_free(&packet);
        sws_freeContext(scaler);
    }
};

namespace {

// The table stands behind a C boundary: nothing may escape it.
std::int16_t OpenDV(const char* path, VardoDVStream* stream, VardoDVReader** reader) try {
    *reader = nullptr;
    // libavformat's messages would only reach stderr; failures come back as results.
    av_log_set_level(AV_LOG_QUIET);
    const AVInputFormat* dv = av_find_input_format("dv");
    // Owned by the unique_ptr until the end, so each early return frees whatever was opened; the
    // caller receives the reader only on success.
    auto r = std::unique_ptr<VardoDVReader>(new (std::nothrow) VardoDVReader);
    if (!r || !(r->packet = av_packet_alloc()))
        return memFullErr;
    if (!dv || avformat_open_input(&r->input, path, dv, nullptr) < 0)
        return noMovieFound;
    if (avformat_find_stream_info(r->input, nullptr) < 0)
        return noMovieFound;
    // There is no break, so if several streams carry DV video the last one is used.
    for (unsigned i = 0; i < r->input->nb_streams; ++i)
        if (r->input->streams[i]->codecpar->codec_id == AV_CODEC_ID_DVVIDEO)
            r->video = int(i);
    if (r->video < 0)
        return noMovieFound;
    const AVStream& s = *r->input->streams[r->video];
    const AVCodecParameters& p = *s.codecpar;
    *stream = VardoDVStream{p.width, p.height, p.bit_rate, p.format == AV_PIX_FMT_YUV411P,
                            s.time_base.num, s.time_base.den};
    // A negative result means the size is unknown, and NextDVFrame then skips its end-of-file
    // test.
    r->fileSize = avio_size(r->input->pb);
    *reader = r.release();
    return noErr;
} catch (...) {
    return memFullErr;
}

// Reports where the next frame lies in the file, not its bytes. Returns 1 with a frame and 0 when
// reading stops, whether at the end or on an error. Packets of other streams are passed over.
int NextDVFrame(VardoDVReader* r, VardoDVFrame* frame) {
    while (av_read_frame(r->input, r->packet) >= 0) {
        const AVPacket& p = *r->packet;
        // Only frames that lie whole inside the file are samples; a cut-off end is left out.
        const bool whole = p.stream_index == r->video && p.pos >= 0 && p.size > 0 &&
                           (r->fileSize < 0 || p.pos + p.size <= r->fileSize);
        if (whole)
            *frame = VardoDVFrame{p.pos, p.size, p.duration > 0 ? p.duration : 0};
        // The position, size and duration have been copied out by now; p refers to this packet and
        // must not be read after the unref.
        av_packet_unref(r->packet);
        if (whole)
            return 1;
    }
    return 0;
}

void CloseDV(VardoDVReader* r) { delete r; }

VardoForeignDecoder* NewDecoder() {
    auto* d = new (std::nothrow) VardoForeignDecoder;
    if (d && (!d->frame || !d->shown || !d->packet)) {
        delete d;
        return nullptr;
    }
    return d;
}

void DisposeDecoder(VardoForeignDecoder* d) { delete d; }

// Drops the old context and the last picture, so Draw fails until the new codec has decoded one.
// The configuration bytes are copied, and the caller may release them afterwards.
std::int16_t Restart(VardoForeignDecoder* d, std::uint32_t codec, int width, int height,
                     const std::uint8_t* config, std::size_t configSize) {
    avcodec_free_context(&d->context);
    av_frame_unref(d->shown);
    const AVCodec* c = codec == kVardoCodecDV      ? avcodec_find_decoder(AV_CODEC_ID_DVVIDEO)
                       : codec == kVardoCodecMPEG4 ? avcodec_find_decoder(AV_CODEC_ID_MPEG4)
                                                   : nullptr;
    if (!c)
        return noCodecErr;
    if (!(d->context = avcodec_alloc_context3(c)))
        return memFullErr;
    // One thread: a picture comes out for the packet that carries it.
    d->context->thread_count = 1;
    d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    d->context->width = width;
    d->context->height = height;
    if (config && configSize > 0) {
        if (configSize > (1u << 20))
            return codecErr;
        // libavcodec may read past the end of the data, so zeroed padding follows it. The context
        // owns this buffer and frees it with itself.
        d->context->extradata = static_cast<uint8_t*>(av_mallocz(configSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!d->context->extradata)
            return memFullErr;
        std::copy(config, config + configSize, d->context->extradata);
        d->context->extradata_size = int(configSize);
    }
    return avcodec_open2(d->context, c, nullptr) < 0 ? std::int16_t(codecErr) : std::int16_t(noErr);
}

int Started(const VardoForeignDecoder* d) { return d->context != nullptr; }

// Feeds one sample and keeps the newest picture that comes out. A sample that yields none still
// returns noErr, and Draw goes on showing the earlier picture.
std::int16_t Decode(VardoForeignDecoder* d, const std::uint8_t* data, std::size_t size) {
    if (!d->context || size > (1u << 30))
        return codecErr;
    // The packet borrows the caller's bytes without a reference count, so the unref below clears
    // the fields and does not free them. The caller must provide the readable padding whose size
    // the table states.
    d->packet->data = const_cast<std::uint8_t*>(data);
    d->packet->size = int(size);
    const int sent = avcodec_send_packet(d->context, d->packet);
    av_packet_unref(d->packet);
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return codecErr;
    for (;;) {
        const int got = avcodec_receive_frame(d->context, d->frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0)
            return codecErr;
        // The move needs an empty target, so the old picture is released first. If several
        // pictures come out, the last one stays.
        av_frame_unref(d->shown);
        av_frame_move_ref(d->shown, d->frame);
    }
    return noErr;
}

// Scales the latest picture to the requested size as packed ARGB. It leaves the picture in place,
// so it can be drawn again at another size.
std::int16_t Draw(VardoForeignDecoder* d, std::uint8_t* argb, long rowBytes, int width, int height) {
    const AVFrame* f = d->shown;
    if (!f->data[0])
        return codecErr;
    // The cached scaler is reused while sizes and formats stay the same and is rebuilt otherwise;
    // the returned pointer has to replace the old one.
    d->scaler = sws_getCachedContext(d->scaler, f->width, f->height, AVPixelFormat(f->format), width,
                                     height, AV_PIX_FMT_ARGB,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
    if (!d->scaler)
        return codecErr;
    uint8_t* planes[4] = {argb, nullptr, nullptr, nullptr};
    int strides[4] = {int(rowBytes), 0, 0, 0};
    // sws_scale returns the number of rows written, so anything short of the full height counts as
    // a failure.
    return sws_scale(d->scaler, f->data, f->linesize, 0, f->height, planes, strides) == height
               ? std::int16_t(noErr)
               : std::int16_t(codecErr);
}

// Filled by position, so the order must follow the struct's declaration. Version and size come
// first, ahead of the padding and the functions.
const VardoForeignMedia kTable{
    kVardoForeignMediaVersion,
    sizeof(VardoForeignMedia),
    AV_INPUT_BUFFER_PADDING_SIZE,
    OpenDV,
    NextDVFrame,
    CloseDV,
    NewDecoder,
    DisposeDecoder,
    Restart,
    Started,
    Decode,
    Draw,
};

} // namespace

// The module's exported entry, with C linkage so it can be looked up by its plain name. The table
// is static and must not be freed.
extern "C" __attribute__((visibility("default"))) const VardoForeignMedia* VardoForeignMediaTable() {
    return &kTable;
}
