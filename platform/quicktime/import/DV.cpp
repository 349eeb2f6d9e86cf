// Raw DV files (DIF streams) opened through libavformat: one 'vide' track whose samples are
// the file's frames where they lie (the codec type of the DV variant, sync samples, the
// stream's frame rate). The sound inside the frames is not offered as a track.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace vardo::qt::movieimport {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The codec type of a DV variant: its line count, bit rate and chroma layout.
OSType DVCodec(const AVCodecParameters& p) {
    const bool pal = p.height == 576 || p.height == 288;
    if (p.height >= 720)
        return p.height == 1080 && p.width == 1280 ? 'dv1p' : 'dv1n';
    if (p.bit_rate >= 40000000)
        return pal ? 'dv5p' : 'dv5n';
    if (pal && p.format == AV_PIX_FMT_YUV411P)
        return 'dvpp';
    return pal ? 'dvcp' : 'dvc ';
}

} // namespace

OSErr ImportDV(const std::string& path, Movie movie) {
    // libavformat's messages would only reach stderr; failures come back as results.
    av_log_set_level(AV_LOG_QUIET);
    const AVInputFormat* dv = av_find_input_format("dv");
    AVFormatContext* raw = nullptr;
    if (!dv || avformat_open_input(&raw, path.c_str(), dv, nullptr) < 0)
        return noMovieFound;
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return noMovieFound;
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_id == AV_CODEC_ID_DVVIDEO)
            video = int(i);
    if (video < 0)
        return noMovieFound;
    const AVStream* stream = input->streams[video];
    const AVCodecParameters& par = *stream->codecpar;
    if (par.width <= 0 || par.height <= 0 || par.width > 4096 || par.height > 4096 ||
        stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return noMovieFound;
    // The media counts in the stream's own units: one frame is a whole number of them.
    const TimeScale scale = TimeScale(stream->time_base.den);
    Track track = NewFileTrack(movie, path, VideoMediaType, scale, Fixed(par.width) << 16,
                               Fixed(par.height) << 16, 0);
    if (!track)
        return GetMoviesError() ? GetMoviesError() : OSErr(memFullErr);
    Media media = GetTrackMedia(track);
    Handle desc = NewImageDescription(DVCodec(par), UInt32(par.width), UInt32(par.height), 0, "DV");
    if (!desc)
        return memFullErr;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    OSErr err = packet ? OSErr(noErr) : OSErr(memFullErr);
    const SInt64 fileSize = avio_size(input->pb);
    while (!err && av_read_frame(input.get(), packet.get()) >= 0) {
        // Only frames that lie whole inside the file are samples; a cut-off end is left out.
        if (packet->stream_index == video && packet->pos >= 0 && packet->size > 0 &&
            (fileSize < 0 || packet->pos + packet->size <= fileSize)) {
            const TimeValue duration = packet->duration > 0 ? TimeValue(packet->duration * stream->time_base.num)
                                                            : TimeValue(stream->time_base.num);
            err = AddMediaSampleReference64(media, packet->pos, UInt32(packet->size), duration,
                                            reinterpret_cast<SampleDescriptionHandle>(desc), 1, 0,
                                            nullptr);
        }
        av_packet_unref(packet.get());
    }
    DisposeHandle(desc);
    if (!err && GetMediaSampleCount(media) == 0)
        err = noMovieFound;
    if (!err)
        err = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000);
    return err;
}

namespace {

// A DIF stream starts with the header block of its first sequence.
bool IsDV(const UInt8* h, size_t n) { return n >= 3 && h[0] == 0x1F && h[1] == 0x07 && h[2] == 0x00; }

const ImporterComponent kComponents[] = {
    {'dvc!', 'vide', false, "DV"},
    {'DV  ', 'vide', true, "DV"},
};

// Internal linkage, as the other descriptors: component shared objects carry their own copy.
const Importer kImporter{"DV", ".dv", false, IsDV, ImportDV, kComponents};

} // namespace

const Importer& DVImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
