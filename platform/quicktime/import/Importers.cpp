// Choosing an importer for a file, and the movie it makes.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

Kind Sniff(const UInt8* h, size_t n) {
    auto is = [&](size_t at, const char* s) {
        size_t len = std::strlen(s);
        return n >= at + len && std::memcmp(h + at, s, len) == 0;
    };
    if (is(0, "RIFF") && is(8, "AVI ")) return Kind::AVI;
    if (is(0, "RIFF") && is(8, "WAVE")) return Kind::WAVE;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return Kind::AIFF;
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return Kind::JPEG;
    if (is(0, "\x89PNG\r\n\x1a\n")) return Kind::PNG;
    if (is(0, "II*") || (n >= 4 && std::memcmp(h, "MM\0*", 4) == 0)) return Kind::TIFF;
    // A DIF stream starts with the header block of its first sequence.
    if (n >= 3 && h[0] == 0x1F && h[1] == 0x07 && h[2] == 0x00) return Kind::DV;
    static const char* const kMovieAtoms[] = {"moov", "mdat", "ftyp", "free", "wide", "skip", "pnot"};
    for (const char* a : kMovieAtoms)
        if (is(4, a)) return Kind::MovieFile;
    return Kind::None;
}

Kind SniffFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Kind::None;
    UInt8 head[16] = {};
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got > 0 ? Sniff(head, size_t(got)) : Kind::None;
}

Track NewFileTrack(Movie movie, const std::string& path, OSType mediaType, TimeScale scale,
                   Fixed width, Fixed height, short volume) {
    Track track = NewMovieTrack(movie, width, height, volume);
    if (!track) return nullptr;
    std::vector<UInt8> ref;
    OSType refType;
    dataref::FileDataRef(path, &ref, &refType);
    Handle h = NewHandle(Size(ref.size()));
    if (!h) return nullptr;
    std::memcpy(*h, ref.data(), ref.size());
    Media media = NewTrackMedia(track, mediaType, scale, h, refType);
    DisposeHandle(h);
    return media ? track : nullptr;
}

OSErr NewFileSoundMedia(const std::string& path, Movie movie, OSType format, UInt16 channels,
                        UInt16 bits, UInt32 rate, Media* media, Handle* description) {
    Track track = NewFileTrack(movie, path, SoundMediaType, TimeScale(rate), 0, 0, 0x100);
    if (!track) return GetMoviesError();
    *media = GetTrackMedia(track);
    SoundDescription sd{};
    sd.descSize = sizeof sd;
    sd.dataFormat = format;
    sd.dataRefIndex = 1;
    sd.numChannels = SInt16(channels);
    sd.sampleSize = SInt16(bits);
    sd.sampleRate = UnsignedFixed(rate) << 16;
    *description = NewHandle(sizeof sd);
    if (!*description) return memFullErr;
    std::memcpy(**description, &sd, sizeof sd);
    return noErr;
}

Handle NewImageDescription(OSType codec, UInt32 width, UInt32 height, SInt32 dataSize,
                           const char* name) {
    Handle desc = NewHandleClear(imagedesc::kSize);
    if (!desc) return nullptr;
    SInt32 size = imagedesc::kSize;
    SInt16 one = 1, depth = 24, clut = -1, w16 = SInt16(width), h16 = SInt16(height);
    Fixed res = 72 << 16;
    std::memcpy(*desc, &size, 4);
    std::memcpy(*desc + 4, &codec, 4);
    std::memcpy(*desc + 14, &one, 2);
    std::memcpy(*desc + imagedesc::kWidth, &w16, 2);
    std::memcpy(*desc + imagedesc::kHeight, &h16, 2);
    std::memcpy(*desc + imagedesc::kHRes, &res, 4);
    std::memcpy(*desc + imagedesc::kVRes, &res, 4);
    std::memcpy(*desc + imagedesc::kDataSize, &dataSize, 4);
    std::memcpy(*desc + imagedesc::kFrameCount, &one, 2);
    size_t n = std::min<size_t>(std::strlen(name), 31);
    (*desc)[imagedesc::kName] = char(n);
    std::memcpy(*desc + imagedesc::kName + 1, name, n);
    std::memcpy(*desc + imagedesc::kDepth, &depth, 2);
    std::memcpy(*desc + imagedesc::kClutID, &clut, 2);
    return desc;
}

OSErr ImportFileAsMovie(const char* path, long flags, Movie* out) {
    *out = nullptr;
    Kind kind = SniffFile(path);
    char resolved[4096];
    std::string abs = realpath(path, resolved) ? resolved : path;
    if (kind == Kind::None) return ImportForeignFile(abs, flags, out);
    if (kind == Kind::MovieFile) return noMovieFound;
    Movie movie = NewMovie(flags & newMovieActive);
    if (!movie) return memFullErr;
    OSErr err = noMovieFound;
    switch (kind) {
    case Kind::AVI: err = ImportAVI(abs, movie); break;
    case Kind::WAVE: err = ImportWAVE(abs, movie); break;
    case Kind::DV: err = ImportDV(abs, movie); break;
    case Kind::AIFF: err = ImportAIFF(abs, movie); break;
    case Kind::JPEG:
    case Kind::PNG:
    case Kind::TIFF: err = ImportStill(abs, kind, movie); break;
    default: break;
    }
    if (err) {
        DisposeMovie(movie);
        return err;
    }
    *out = movie;
    return noErr;
}

} // namespace vardo::qt::movieimport

OSErr CanQuickTimeOpenFileAtPath(const char* path, Boolean* withGraphics, Boolean* asMovie,
                                 Boolean* preferGraphics, UInt32 inFlags) {
    using movieimport::Kind;
    Kind kind = movieimport::SniffFile(path);
    bool still = kind == Kind::JPEG || kind == Kind::PNG || kind == Kind::TIFF;
    bool movie = kind == Kind::AVI || kind == Kind::DV || kind == Kind::WAVE || kind == Kind::AIFF || kind == Kind::MovieFile ||
                 (kind == Kind::None && movieimport::ForeignImporterFor(path));
    if (still && (inFlags & kQTAllowOpeningStillImagesAsMovies)) movie = true;
    if (withGraphics) *withGraphics = still;
    if (asMovie) *asMovie = movie;
    if (preferGraphics) *preferGraphics = still;
    qtmodel::SetError(noErr);
    return noErr;
}
