// Raw DV files (DIF streams) opened through the foreign-media module: one 'vide' track whose
// samples are the file's frames where they lie (the codec type of the DV variant, sync
// samples, the stream's frame rate). The sound inside the frames is not offered as a track.
#include "quicktime/MovieImport.h"

#include "quicktime/ForeignMedia.h"
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace vardo::qt::movieimport {

namespace {

// The codec type of a DV variant: its line count, bit rate and chroma layout.
OSType DVCodec(const VardoDVStream& p) {
    const bool pal = p.height == 576 || p.height == 288;
    if (p.height >= 720)
        return p.height == 1080 && p.width == 1280 ? 'dv1p' : 'dv1n';
    if (p.bitRate >= 40000000)
        return pal ? 'dv5p' : 'dv5n';
    if (pal && p.chroma411)
        return 'dvpp';
    return pal ? 'dvcp' : 'dvc ';
}

} // namespace

OSErr ImportDV(const std::string& path, Movie movie) {
    foreign::DVReader reader;
    VardoDVStream par{};
    if (OSErr err = reader.Open(path, &par))
        return err;
    if (par.width <= 0 || par.height <= 0 || par.width > 4096 || par.height > 4096 ||
        par.timeBaseNum <= 0 || par.timeBaseDen <= 0)
        return noMovieFound;
    // The media counts in the stream's own units: one frame is a whole number of them.
    const TimeScale scale = TimeScale(par.timeBaseDen);
    Track track = NewFileTrack(movie, path, VideoMediaType, scale, Fixed(par.width) << 16,
                               Fixed(par.height) << 16, 0);
    if (!track)
        return GetMoviesError() ? GetMoviesError() : OSErr(memFullErr);
    Media media = GetTrackMedia(track);
    Handle desc = NewImageDescription(DVCodec(par), UInt32(par.width), UInt32(par.height), 0, "DV");
    if (!desc)
        return memFullErr;
    OSErr err = noErr;
    VardoDVFrame frame{};
    while (!err && reader.Next(&frame)) {
        const TimeValue duration = frame.duration > 0 ? TimeValue(frame.duration * par.timeBaseNum)
                                                      : TimeValue(par.timeBaseNum);
        err = AddMediaSampleReference64(media, frame.offset, UInt32(frame.size), duration,
                                        reinterpret_cast<SampleDescriptionHandle>(desc), 1, 0, nullptr);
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
