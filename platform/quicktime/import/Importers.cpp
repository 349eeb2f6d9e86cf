// Choosing an importer for a file, and the movie it makes.
#include "quicktime/MovieImport.h"
#include "files/FileBridge.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

// Each format's file defines its descriptor.
const Importer& AVIImporter();
const Importer& WAVEImporter();
const Importer& AIFFImporter();
const Importer& JPEGImporter();
const Importer& PNGImporter();
const Importer& TIFFImporter();
const Importer& DVImporter();

// Importers are tried in this order.
std::span<const Importer* const> Importers() {
    // The array is built at the first call and holds addresses of the descriptors. A new format
    // needs its function declared above and an entry here, or no file will be matched against it.
    static const Importer* const importers[] = {
        &AVIImporter(), &WAVEImporter(), &AIFFImporter(), &JPEGImporter(), &PNGImporter(), &TIFFImporter(),
        &DVImporter(),
    };
    return importers;
}

// Compares the four bytes after an atom's 32-bit size with the types a movie file can start with.
// Fewer than 8 bytes, an empty or unreadable file included, gives false.
bool IsMovieFile(const UInt8* h, size_t n) {
    static const char* const kMovieAtoms[] = {"moov", "mdat", "ftyp", "free", "wide", "skip", "pnot"};
    for (const char* a : kMovieAtoms)
        if (n >= 8 && std::memcmp(h + 4, a, 4) == 0) return true;
    return false;
}

// The first match wins, so the order in Importers() decides between two importers that would both
// accept the same bytes. Matchers get the real count n and must test it before they look at h.
const Importer* Sniff(const UInt8* h, size_t n) {
    for (const Importer* importer : Importers())
        if (importer->Matches(h, n)) return importer;
    return nullptr;
}

namespace {
// The first bytes of a file, enough for every importer's and the movie file's signature.
// A file that cannot be opened or read leaves its error in *err (when asked).
size_t ReadHead(const char* path, UInt8 (&head)[16], OSErr* err = nullptr) {
    int fd = -1;
    if (OSErr openErr = vardo::files::OpenRegularFile(path, O_RDONLY, &fd)) {
        if (err) *err = openErr;
        return 0;
    }
    // A file shorter than 16 bytes gives a smaller count, which the matchers check. A failed read
    // returns 0, the same as an empty file, so a caller that must tell them apart has to pass err.
    ssize_t got = ::read(fd, head, sizeof head);
    if (got < 0 && err) *err = vardo::files::ErrnoToOSErr(errno);
    ::close(fd);
    return got > 0 ? size_t(got) : 0;
}
} // namespace

const Importer* SniffFile(const char* path) {
    UInt8 head[16] = {};
    size_t n = ReadHead(path, head);
    return n ? Sniff(head, n) : nullptr;
}

// Makes a track whose media refers to the file through an alias record of its path. On failure it
// returns nullptr, leaves no track behind in the movie, and the reason is read with
// GetMoviesError().
Track NewFileTrack(Movie movie, const std::string& path, OSType mediaType, TimeScale scale,
                   Fixed width, Fixed height, short volume) {
    Track track = NewMovieTrack(movie, width, height, volume);
    if (!track) return nullptr;
    std::vector<UInt8> ref;
    OSType refType;
    dataref::FileDataRef(path, &ref, &refType);
    Handle h = NewHandle(Size(ref.size()));
    if (!h) {
        // Out of memory is what the caller must hear, not a track that silently is not there.
        DisposeMovieTrack(track);
        qtmodel::SetError(memFullErr);
        return nullptr;
    }
    std::memcpy(*h, ref.data(), ref.size());
    Media media = NewTrackMedia(track, mediaType, scale, h, refType);
    DisposeHandle(h);
    if (!media) {
        // Taken before the track is disposed and set again afterwards, so that the disposal cannot
        // hide the cause. If no error was recorded, memFullErr stands in, and the caller never
        // sees a null track together with noErr.
        const OSErr err = GetMoviesError();
        DisposeMovieTrack(track);
        qtmodel::SetError(err ? err : memFullErr);
        return nullptr;
    }
    return track;
}

// On success the caller owns *description and must dispose of it. If that handle cannot be made,
// the new track stays in the movie; ImportFileAsMovie disposes of the whole movie when an importer
// fails.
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

// Fills the record field by field at its byte offsets, in native byte order; NewHandleClear leaves
// the fields not written here at zero. The caller owns the handle, and nullptr means it could not
// be allocated.
Handle NewImageDescription(OSType codec, UInt32 width, UInt32 height, SInt32 dataSize,
                           const char* name) {
    Handle desc = NewHandleClear(imagedesc::kSize);
    if (!desc) return nullptr;
    SInt32 size = imagedesc::kSize;
    SInt16 one = 1, depth = 24, clut = -1, w16 = SInt16(width), h16 = SInt16(height);
    // 16.16 fixed point: 72 dots per inch is stored as 0x00480000.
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
    // The name is a length byte followed by at most 31 characters: "PNG" is stored as 3, 'P', 'N',
    // 'G', and the empty name ImportStill passes as a single 0.
    size_t n = std::min<size_t>(std::strlen(name), 31);
    (*desc)[imagedesc::kName] = char(n);
    std::memcpy(*desc + imagedesc::kName + 1, name, n);
    std::memcpy(*desc + imagedesc::kDepth, &depth, 2);
    std::memcpy(*desc + imagedesc::kClutID, &clut, 2);
    return desc;
}

OSErr ImportFileAsMovie(const char* path, long flags, Movie* out) {
    *out = nullptr;
    UInt8 head[16] = {};
    OSErr readErr = noErr;
    size_t n = ReadHead(path, head, &readErr);
    if (readErr) return readErr;
    const Importer* importer = n ? Sniff(head, n) : nullptr;
    char resolved[4096];
    // The alias record in the movie stores this path, so it is made absolute, with symbolic links
    // resolved, while the current directory still applies. If realpath fails, the path is used as
    // given.
    std::string abs = realpath(path, resolved) ? resolved : path;
    // A file with a movie atom at its start is not offered to a foreign importer. An empty file
    // has no signature, so its name extension alone decides.
    if (!importer) return IsMovieFile(head, n) ? noMovieFound : ImportForeignFile(abs, flags, out);
    Movie movie = NewMovie(flags & newMovieActive);
    if (!movie) return memFullErr;
    // The importer may fail with tracks already added, hence the disposal of the whole movie
    // below.
    OSErr err = importer->Import(abs, movie);
    if (err) {
        DisposeMovie(movie);
        return err;
    }
    *out = movie;
    return noErr;
}

} // namespace vardo::qt::movieimport

// Answers from the first bytes, or from the name when they match nothing. The result is noErr even
// for a file that cannot be read: the answers are in the flags, and a null flag pointer is
// skipped.
OSErr CanQuickTimeOpenFileAtPath(const char* path, Boolean* withGraphics, Boolean* asMovie,
                                 Boolean* preferGraphics, UInt32 inFlags) {
    UInt8 head[16] = {};
    size_t n = movieimport::ReadHead(path, head);
    const movieimport::Importer* importer = n ? movieimport::Sniff(head, n) : nullptr;
    bool still = importer && importer->still;
    // A file no importer of the layer knows may still have a foreign importer by its name.
    bool movie = importer ? !importer->still
                          : movieimport::IsMovieFile(head, n) || movieimport::ForeignImporterFor(path);
    if (still && (inFlags & kQTAllowOpeningStillImagesAsMovies)) movie = true;
    if (withGraphics) *withGraphics = still;
    if (asMovie) *asMovie = movie;
    if (preferGraphics) *preferGraphics = still;
    qtmodel::SetError(noErr);
    return noErr;
}
