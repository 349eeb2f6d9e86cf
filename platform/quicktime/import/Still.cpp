// Still images opened as one-frame movies: one 'vide' track with one sync sample that is
// the whole file, at the picture's stored size (no orientation applied). Each picture
// format's file reads the size and names the codec.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

constexpr TimeValue kStillDuration = 60;

} // namespace

OSErr ImportStill(const std::string& path, Movie movie, OSType codec, StillSizeReader size) {
    auto store = dataref::DataStore::ForFile(path);
    SInt64 length = store->Length();
    if (length <= 0 || length > 0x7FFFFFFF) return invalidMedia;
    UInt32 w = 0, h = 0;
    bool ok = size(*store, length, &w, &h);
    if (!ok || w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF) return invalidMedia;
    Track track = NewFileTrack(movie, path, VideoMediaType, 600, Fixed(w << 16), Fixed(h << 16), 0);
    if (!track) return GetMoviesError();
    Media media = GetTrackMedia(track);
    Handle desc = NewImageDescription(codec, w, h, SInt32(length), "");
    if (!desc) return memFullErr;
    OSErr err = AddMediaSampleReference64(media, 0, static_cast<unsigned long>(length), kStillDuration, desc, 1, 0, nullptr);
    DisposeHandle(desc);
    if (err) return err;
    return InsertMediaIntoTrack(track, 0, 0, kStillDuration, 0x10000);
}

} // namespace vardo::qt::movieimport
