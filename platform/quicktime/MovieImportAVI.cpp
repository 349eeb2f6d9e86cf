// Motion-JPEG AVI files, AVI 1.0 and OpenDML: one 'vide' track of 'dmb1' samples, one per
// video chunk, and a 'soun' track referring to the sound chunks. Chunks are found by walking
// the 'movi' lists of every RIFF part, through a read-ahead buffer, so large files open
// with few reads and no index is trusted blindly.
#include "quicktime/MovieImport.h"

#include "quicktime/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace movieimport {

namespace {

// Reads through a window of the file so that walking small chunks costs few reads.
class Reader {
public:
    explicit Reader(std::shared_ptr<dataref::DataStore> store) : fStore(std::move(store)) {
        fLength = fStore->Length();
    }
    SInt64 Length() const { return fLength; }
    bool Get(SInt64 at, void* out, size_t n) {
        if (at < 0 || at + SInt64(n) > fLength) return false;
        if (n == 0) return true;  // an empty chunk: nothing to copy, and its buffer may be null
        if (at < fStart || at + SInt64(n) > fStart + SInt64(fBuffer.size())) {
            size_t want = size_t(std::min<SInt64>(kWindow, fLength - at));
            want = std::max(want, n);
            fBuffer.resize(want);
            if (fStore->Read(at, fBuffer.data(), want) != noErr) return false;
            fStart = at;
        }
        std::memcpy(out, fBuffer.data() + (at - fStart), n);
        return true;
    }

private:
    static constexpr SInt64 kWindow = 1 << 20;
    std::shared_ptr<dataref::DataStore> fStore;
    std::vector<UInt8> fBuffer;
    SInt64 fStart = 0;
    SInt64 fLength = 0;
};

struct Stream {
    OSType type = 0;     // 'vids' / 'auds'
    OSType handler = 0;
    UInt32 scale = 0, rate = 0;
    std::vector<UInt8> format;  // 'strf'
};

struct Chunk {
    SInt64 offset;
    UInt32 size;
};

struct Scan {
    std::vector<Stream> streams;
    std::vector<std::vector<Chunk>> chunks;  // per stream
};

int StreamNumber(UInt32 id) {
    int hi = int(id >> 24), lo = int((id >> 16) & 0xFF);
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
    return (hi - '0') * 10 + (lo - '0');
}

// Lists nest a few levels in real files (header, stream, record lists); a file nesting deeper
// is refused rather than walked.
constexpr size_t kMaxListDepth = 16;

void NoteHeaderChunk(Reader& r, UInt32 id, SInt64 body, UInt32 size, Scan& scan) {
    if (id == 'strh' && !scan.streams.empty() && size >= 28) {
        UInt8 s[28];
        if (r.Get(body, s, 28)) {
            Stream& st = scan.streams.back();
            st.type = endian::ReadBE32(s);
            st.handler = endian::ReadBE32(s + 4);
            st.scale = endian::ReadLE32(s + 20);
            st.rate = endian::ReadLE32(s + 24);
        }
    } else if (id == 'strf' && !scan.streams.empty() && size <= 1 << 16) {
        std::vector<UInt8> f(size);
        if (r.Get(body, f.data(), size)) scan.streams.back().format = std::move(f);
    }
}

void NoteMovieChunk(UInt32 id, SInt64 body, UInt32 size, SInt64 end, Scan& scan) {
    int n = StreamNumber(id);
    if (n >= 0 && size_t(n) < scan.streams.size() && body + SInt64(size) <= end) {
        UInt16 kind = UInt16(id & 0xFFFF);
        if (kind == 'dc' || kind == 'db' || kind == 'wb') scan.chunks[size_t(n)].push_back({body, size});
    }
}

// Walks the chunks of [at, end) and of the lists inside it with a stack of its own, so a
// hostile file's nesting costs memory bounded by kMaxListDepth, never the call stack. False
// when the lists nest deeper than that.
bool WalkList(Reader& r, SInt64 at, SInt64 end, bool header, Scan& scan) {
    struct Level {
        SInt64 end;
        SInt64 resume;  // where the enclosing list goes on
    };
    std::vector<Level> levels{{end, end}};
    while (!levels.empty()) {
        const SInt64 levelEnd = levels.back().end;
        UInt8 h[12];
        if (at + 8 > levelEnd || !r.Get(at, h, 8)) {
            at = levels.back().resume;
            levels.pop_back();
            continue;
        }
        UInt32 id = endian::ReadBE32(h), size = endian::ReadLE32(h + 4);
        SInt64 body = at + 8, next = body + size + (size & 1);
        if (id == 'LIST') {
            if (levels.size() > kMaxListDepth) return false;
            if (header && r.Get(body, h + 8, 4) && endian::ReadBE32(h + 8) == 'strl')
                scan.streams.emplace_back();
            const SInt64 listEnd = header ? std::min(next, levelEnd) : std::min(levelEnd, body + SInt64(size));
            levels.push_back({listEnd, header ? std::min(next, levelEnd) : next});
            at = body + 4;
            continue;
        }
        if (header)
            NoteHeaderChunk(r, id, body, size, scan);
        else
            NoteMovieChunk(id, body, size, levelEnd, scan);
        at = header ? std::min(next, levelEnd) : next;
    }
    return true;
}

OSErr ScanFile(Reader& r, Scan& scan) {
    SInt64 at = 0, length = r.Length();
    bool first = true;
    while (at + 12 <= length) {
        UInt8 h[12];
        if (!r.Get(at, h, 12)) break;
        UInt32 id = endian::ReadBE32(h), size = endian::ReadLE32(h + 4), form = endian::ReadBE32(h + 8);
        if (id != 'RIFF' || (first ? form != 'AVI ' : form != 'AVIX')) break;
        SInt64 end = std::min(length, at + 8 + SInt64(size));
        SInt64 p = at + 12;
        while (p + 12 <= end) {
            UInt8 c[12];
            if (!r.Get(p, c, 12)) break;
            UInt32 cid = endian::ReadBE32(c), csize = endian::ReadLE32(c + 4), type = endian::ReadBE32(c + 8);
            SInt64 cend = std::min(end, p + 8 + SInt64(csize));
            if (cid == 'LIST' && type == 'hdrl' && first) {
                if (!WalkList(r, p + 12, cend, true, scan)) return invalidMovie;
                scan.chunks.resize(scan.streams.size());
            } else if (cid == 'LIST' && type == 'movi') {
                if (!WalkList(r, p + 12, cend, false, scan)) return invalidMovie;
            }
            p = p + 8 + SInt64(csize) + (csize & 1);
        }
        first = false;
        at = at + 8 + SInt64(size) + (size & 1);
    }
    return scan.streams.empty() ? noMovieFound : noErr;
}

OSErr AddVideo(const std::string& path, Movie movie, const Stream& s, const std::vector<Chunk>& chunks) {
    if (s.format.size() < 20 || s.rate == 0 || s.scale == 0) return invalidMedia;
    SInt32 width = SInt32(endian::ReadLE32(s.format.data() + 4));
    SInt32 height = std::abs(SInt32(endian::ReadLE32(s.format.data() + 8)));
    UInt32 compression = endian::ReadBE32(s.format.data() + 16);
    OSType codec = compression;
    switch (compression) {
    case 'MJPG': case 'mjpg': case 'dmb1': case 'AVRn': case 'jpeg': codec = 'dmb1'; break;
    default: break;
    }
    UInt32 g = std::gcd(s.rate, s.scale);
    TimeScale scale = TimeScale(s.rate / g);
    TimeValue frame = TimeValue(s.scale / g);
    Track track = NewFileTrack(movie, path, VideoMediaType, scale, width << 16, height << 16, 0);
    if (!track) return GetMoviesError();
    Media media = GetTrackMedia(track);

    Handle desc = NewImageDescription(codec, UInt32(width), UInt32(height), 0, "OpenDML JPEG");
    if (!desc) return memFullErr;

    OSErr err = noErr;
    auto& table = media->samples;
    table.runs.reserve(chunks.size());
    for (const Chunk& c : chunks) {
        // An empty chunk is a dropped frame: the previous picture stays one frame longer.
        if (c.size == 0 && !table.runs.empty() && table.runs.back().count == 1) {
            table.runs.back().duration += frame;
            continue;
        }
        err = AddMediaSampleReference64(media, c.offset, c.size, frame, desc, 1, 0, nullptr);
        if (err) break;
    }
    DisposeHandle(desc);
    if (err) return err;
    return InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000);
}

OSErr AddSound(const std::string& path, Movie movie, const Stream& s, const std::vector<Chunk>& chunks) {
    if (s.format.size() < 16) return invalidMedia;
    const UInt8* f = s.format.data();
    UInt16 tag = endian::ReadLE16(f), channels = endian::ReadLE16(f + 2);
    UInt32 rate = endian::ReadLE32(f + 4);
    UInt16 blockAlign = endian::ReadLE16(f + 12), bits = endian::ReadLE16(f + 14);
    if (rate == 0 || rate > 0xFFFF * 4 || blockAlign == 0) return invalidMedia;
    // Extensible PCM (which ffmpeg writes for more than two channels) is told by its
    // subformat; its channel mask says which speaker each channel feeds.
    UInt16 kind = tag;
    UInt32 mask = 0;
    if (tag == 0xFFFE && s.format.size() >= 40) {
        mask = endian::ReadLE32(f + 20);
        kind = endian::ReadLE16(f + 24);
    }
    if (channels > 0 && (kind == 1 || kind == 3)) bits = UInt16(blockAlign / channels * 8);  // the container
    OSType format = OSType('ms') << 16 | kind;
    if (kind == 1 && bits == 8) format = 'raw ';
    if (kind == 1 && bits == 16) format = 'sowt';
    Media media = nullptr;
    Handle desc = nullptr;
    if (OSErr err = NewFileSoundMedia(path, movie, format, channels, bits, rate, &media, &desc)) return err;
    if (mask) {
        // Kept after the description as a 'cmsk' extension, big-endian as movie files store it.
        const Size base = GetHandleSize(desc);
        SetHandleSize(desc, base + 8);
        if (GetHandleSize(desc) == base + 8) {
            auto* p = reinterpret_cast<UInt8*>(*desc);
            endian::WriteBE32(p + base, 'cmsk');
            endian::WriteBE32(p + base + 4, mask);
            SInt32 size = SInt32(base + 8);
            std::memcpy(p, &size, 4);
        }
    }
    OSErr err = noErr;
    for (const Chunk& c : chunks) {
        UInt32 frames = c.size / blockAlign;
        if (frames == 0) continue;
        err = AddMediaSampleReference64(media, c.offset, frames * blockAlign, 1, desc, long(frames), 0, nullptr);
        if (err) break;
    }
    DisposeHandle(desc);
    if (err) return err;
    return InsertMediaIntoTrack(GetMediaTrack(media), 0, 0, GetMediaDuration(media), 0x10000);
}

} // namespace

OSErr ImportAVI(const std::string& path, Movie movie) {
    auto store = dataref::DataStore::ForFile(path);
    Reader reader(store);
    Scan scan;
    if (OSErr err = ScanFile(reader, scan)) return err;
    // A header-only or truncated file without one whole chunk is no movie: opened empty, every
    // later use of it would fail far from the cause.
    if (std::all_of(scan.chunks.begin(), scan.chunks.end(), [](const auto& c) { return c.empty(); }))
        return eofErr;
    bool video = false;
    for (size_t i = 0; i < scan.streams.size(); ++i) {
        const Stream& s = scan.streams[i];
        OSErr err = noErr;
        if (s.type == 'vids' && !video) {
            err = AddVideo(path, movie, s, scan.chunks[i]);
            video = true;
        } else if (s.type == 'auds') {
            err = AddSound(path, movie, s, scan.chunks[i]);
        }
        if (err) return err;
    }
    return movie->tracks.empty() ? noMovieFound : noErr;
}

} // namespace movieimport
