// Still images opened as one-frame movies: one 'vide' track with one sync sample that is
// the whole file, at the picture's stored size (no orientation applied).
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

constexpr TimeValue kStillDuration = 60;

bool JPEGSize(dataref::DataStore& s, SInt64 length, UInt32* w, UInt32* h) {
    SInt64 at = 2;
    while (at + 4 <= length) {
        UInt8 m[4];
        if (s.Read(at, m, 4) || m[0] != 0xFF) return false;
        UInt8 marker = m[1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        UInt16 len = endian::ReadBE16(m + 2);
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            UInt8 f[5];
            if (s.Read(at + 4, f, 5)) return false;
            *h = endian::ReadBE16(f + 1);
            *w = endian::ReadBE16(f + 3);
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA || len < 2) return false;
        at += 2 + len;
    }
    return false;
}

bool PNGSize(dataref::DataStore& s, UInt32* w, UInt32* h) {
    UInt8 b[24];
    if (s.Read(0, b, 24) || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    *w = endian::ReadBE32(b + 16);
    *h = endian::ReadBE32(b + 20);
    return true;
}

bool TIFFSize(dataref::DataStore& s, SInt64 length, UInt32* w, UInt32* h) {
    UInt8 head[8];
    if (s.Read(0, head, 8)) return false;
    bool le = head[0] == 'I';
    auto r16 = [&](const UInt8* p) { return le ? endian::ReadLE16(p) : endian::ReadBE16(p); };
    auto r32 = [&](const UInt8* p) { return le ? endian::ReadLE32(p) : endian::ReadBE32(p); };
    SInt64 ifd = r32(head + 4);
    UInt8 c[2];
    if (ifd + 2 > length || s.Read(ifd, c, 2)) return false;
    UInt16 count = r16(c);
    *w = *h = 0;
    for (UInt16 i = 0; i < count; ++i) {
        UInt8 e[12];
        if (s.Read(ifd + 2 + SInt64(i) * 12, e, 12)) return false;
        UInt16 tag = r16(e), type = r16(e + 2);
        UInt32 value = type == 3 ? r16(e + 8) : r32(e + 8);
        if (tag == 256) *w = value;
        if (tag == 257) *h = value;
    }
    return *w && *h;
}

} // namespace

OSErr ImportStill(const std::string& path, Kind kind, Movie movie) {
    auto store = dataref::DataStore::ForFile(path);
    SInt64 length = store->Length();
    if (length <= 0 || length > 0x7FFFFFFF) return invalidMedia;
    UInt32 w = 0, h = 0;
    OSType codec = 0;
    bool ok = false;
    switch (kind) {
    case Kind::JPEG: ok = JPEGSize(*store, length, &w, &h); codec = 'jpeg'; break;
    case Kind::PNG: ok = PNGSize(*store, &w, &h); codec = 'png '; break;
    case Kind::TIFF: ok = TIFFSize(*store, length, &w, &h); codec = 'tiff'; break;
    default: break;
    }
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
