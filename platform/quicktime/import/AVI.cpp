// Motion-JPEG AVI files, AVI 1.0 and OpenDML: one 'vide' track of 'dmb1' samples, one per
// video chunk, and a 'soun' track referring to the sound chunks. Chunks are found from the
// headers and the OpenDML or 'idx1' index, so a long clip opens without reading its movie
// data; an index is checked against the file (every entry inside it, the chunks it names at
// its ends where it says) and, when it is missing or does not hold, the 'movi' lists of every
// RIFF part are walked through a read-ahead buffer instead.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"
#include "riff/AVI.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <numeric>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

// Reads through a window of the file so that walking small chunks costs few reads.
class Reader {
public:
    explicit Reader(std::shared_ptr<dataref::DataStore> store, SInt64 window = kWalkWindow)
        : fStore(std::move(store)), fWindow(window) {
        fLength = fStore->Length();
    }
    // A walk over many small chunks wants a large window; one over headers a small one, so
    // that the movie data after them is not read along.
    static constexpr SInt64 kWalkWindow = 1 << 20;
    static constexpr SInt64 kHeaderWindow = 64 << 10;
    dataref::DataStore& Store() { return *fStore; }
    SInt64 Length() const { return fLength; }
    bool Get(SInt64 at, void* out, size_t n) {
        if (at < 0 || at + SInt64(n) > fLength) return false;
        if (n == 0) return true;  // an empty chunk: nothing to copy, and its buffer may be null
        if (at < fStart || at + SInt64(n) > fStart + SInt64(fBuffer.size())) {
            size_t want = size_t(std::min<SInt64>(fWindow, fLength - at));
            want = std::max(want, n);
            fBuffer.resize(want);
            if (fStore->Read(at, fBuffer.data(), want) != noErr) return false;
            fStart = at;
        }
        std::memcpy(out, fBuffer.data() + (at - fStart), n);
        return true;
    }

private:
    std::shared_ptr<dataref::DataStore> fStore;
    SInt64 fWindow;
    std::vector<UInt8> fBuffer;
    SInt64 fStart = 0;
    SInt64 fLength = 0;
};

struct Stream {
    OSType type = 0;     // 'vids' / 'auds'
    OSType handler = 0;
    UInt32 scale = 0, rate = 0;
    std::vector<UInt8> format;  // 'strf'
    std::vector<UInt8> superIndex;  // OpenDML 'indx', when there is one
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

// One chunk of the first RIFF's 'hdrl' list: stream lists, their headers, formats and super
// indexes.
riff::Step HeaderStep(Reader& r, const riff::Chunk& c, Scan& scan) {
    if (c.id == 'LIST') {
        if (c.listType == 'strl') {
            scan.streams.emplace_back();
            scan.chunks.resize(scan.streams.size());
        }
        return riff::Step::Enter;
    }
    if (c.id == 'strh' && !scan.streams.empty() && c.size >= 28) {
        UInt8 s[28];
        if (r.Get(SInt64(c.body), s, 28)) {
            auto h = riff::RecordFrom<MiniAVIStreamHeader>(s, sizeof s);
            Stream& st = scan.streams.back();
            st.type = h.fccType.AsOSType();
            st.handler = h.fccHandler.AsOSType();
            st.scale = riff::LE(h.dwScale);
            st.rate = riff::LE(h.dwRate);
        }
    } else if (c.id == 'strf' && !scan.streams.empty() && c.size <= 1 << 16) {
        std::vector<UInt8> f(c.size);
        if (r.Get(SInt64(c.body), f.data(), c.size)) scan.streams.back().format = std::move(f);
    } else if (c.id == 'indx' && !scan.streams.empty() && c.complete && c.size <= 1 << 20) {
        std::vector<UInt8> f(c.size);
        if (r.Get(SInt64(c.body), f.data(), c.size)) scan.streams.back().superIndex = std::move(f);
    }
    return riff::Step::Next;
}

// Walks the RIFF parts of the file, handing `inner` every chunk inside them with the number
// of parts met so far; false when a read failed.
template <typename Inner>
bool WalkParts(Reader& r, bool* tooDeep, Inner inner) {
    auto read = [&](UInt64 at, void* out, size_t n) { return r.Get(SInt64(at), out, n); };
    int riffs = 0;
    return riff::Walk(read, 0, UInt64(r.Length()), [&](const riff::Chunk& c) {
        // A file nesting lists past what real files do is refused, not read in part.
        if (c.IsList() && c.depth >= riff::kMaxDepth) {
            *tooDeep = true;
            return riff::Step::Stop;
        }
        if (c.depth == 0) {
            // The first part is 'AVI ', the OpenDML extensions 'AVIX'; anything else ends it.
            bool first = riffs++ == 0;
            if (c.id != 'RIFF' || c.listType != (first ? 'AVI ' : 'AVIX'))
                return riff::Step::Stop;
            return riff::Step::Enter;
        }
        return inner(c, riffs);
    });
}

// The streams of the first RIFF's 'hdrl' list and the data chunks of every RIFF part's 'movi'
// list, in one bounded walk.
OSErr ScanFile(Reader& r, Scan& scan) {
    OSType section = 0;  // the top-level list being walked: 'hdrl' or 'movi'
    bool tooDeep = false;
    WalkParts(r, &tooDeep, [&](const riff::Chunk& c, int riffs) {
        if (c.depth == 1) {
            section = 0;
            if (c.id == 'LIST' && c.listType == 'hdrl' && riffs == 1)
                section = 'hdrl';
            else if (c.id == 'LIST' && c.listType == 'movi')
                section = 'movi';
            return section ? riff::Step::Enter : riff::Step::Next;
        }
        if (section == 'hdrl') return HeaderStep(r, c, scan);
        if (c.id == 'LIST') return riff::Step::Enter;
        int n = StreamNumber(c.id);
        if (n >= 0 && size_t(n) < scan.streams.size() && c.complete) {
            UInt16 kind = UInt16(c.id & 0xFFFF);
            if (kind == 'dc' || kind == 'db' || kind == 'wb')
                scan.chunks[size_t(n)].push_back({SInt64(c.body), c.size});
        }
        return riff::Step::Next;
    });
    scan.chunks.resize(scan.streams.size());
    if (tooDeep) return invalidMovie;
    return scan.streams.empty() ? noMovieFound : noErr;
}

// --- Opening from the index ---------------------------------------------------------------

// Where the top-level pass found the 'movi' lists and the 'idx1' index.
struct Layout {
    struct Range {
        SInt64 form;  // of the list's 'movi' code, which 'idx1' offsets count from
        SInt64 end;
    };
    std::vector<Range> movis;  // in file order
    SInt64 idx1 = -1;          // its payload, when whole in the file
    UInt32 idx1Size = 0;
};

struct Entry {
    UInt32 id;  // the chunk code the index gives, '00dc'
    size_t stream;
    Chunk chunk;
};

// An index larger than this is not read whole; the file is walked instead.
constexpr SInt64 kMaxIndexBytes = SInt64(256) << 20;

bool IsDataChunk(UInt32 id, size_t streams, size_t* stream) {
    int n = StreamNumber(id);
    UInt16 kind = UInt16(id & 0xFFFF);
    if (n < 0 || size_t(n) >= streams || (kind != 'dc' && kind != 'db' && kind != 'wb')) return false;
    *stream = size_t(n);
    return true;
}

// Whether the chunk header before a payload says what the index says of it.
bool ChunkIs(dataref::DataStore& store, SInt64 payload, UInt32 id, UInt32 size) {
    UInt8 h[8];
    if (payload < 8 || store.Read(payload - 8, h, 8) != noErr) return false;
    return endian::ReadBE32(h) == id && endian::ReadLE32(h + 4) == size;
}

// Takes the index's chunks once each lies whole inside a 'movi' list of the file and each
// stream's first and last chunk are where the index says; false when it cannot be trusted
// (written for another layout, shifted by an edit, or cut).
bool TakeEntries(Reader& r, const Layout& l, const std::vector<Entry>& entries, Scan& scan) {
    if (entries.empty()) return false;
    for (const Entry& e : entries) {
        SInt64 header = e.chunk.offset - 8;
        auto after = std::upper_bound(l.movis.begin(), l.movis.end(), header,
                                      [](SInt64 at, const Layout::Range& m) { return at < m.form; });
        if (after == l.movis.begin()) return false;
        const Layout::Range& m = *(after - 1);
        if (header < m.form + 4 || e.chunk.offset > m.end || SInt64(e.chunk.size) > m.end - e.chunk.offset)
            return false;
    }
    std::vector<std::vector<Chunk>> chunks(scan.streams.size());
    for (const Entry& e : entries) chunks[e.stream].push_back(e.chunk);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].empty()) continue;
        // The codes of the stream's ends, as the index gave them.
        UInt32 firstId = 0, lastId = 0;
        for (const Entry& e : entries)
            if (e.stream == i) {
                if (!firstId) firstId = e.id;
                lastId = e.id;
            }
        if (!ChunkIs(r.Store(), chunks[i].front().offset, firstId, chunks[i].front().size) ||
            !ChunkIs(r.Store(), chunks[i].back().offset, lastId, chunks[i].back().size))
            return false;
    }
    scan.chunks = std::move(chunks);
    return true;
}

// The AVI 1.0 index: entries of 16 bytes whose offsets count from the 'movi' code of the first
// list or, as some writers have it, from the start of the file.
bool FromIdx1(Reader& r, const Layout& l, Scan& scan) {
    if (l.idx1 < 0 || l.movis.empty() || l.idx1Size > kMaxIndexBytes) return false;
    std::vector<UInt8> bytes(l.idx1Size - l.idx1Size % 16);
    if (bytes.empty() || r.Store().Read(l.idx1, bytes.data(), bytes.size()) != noErr) return false;
    for (SInt64 base : {l.movis.front().form, SInt64(0)}) {
        std::vector<Entry> entries;
        entries.reserve(bytes.size() / 16);
        for (size_t at = 0; at < bytes.size(); at += 16) {
            auto e = riff::RecordFrom<AVIINDEXENTRY>(bytes.data() + at, 16);
            UInt32 id = e.ckid.AsOSType();
            size_t stream = 0;
            if (!IsDataChunk(id, scan.streams.size(), &stream)) continue;
            entries.push_back({id, stream, {base + SInt64(riff::LE(e.dwChunkOffset)) + 8, riff::LE(e.dwChunkLength)}});
        }
        if (TakeEntries(r, l, entries, scan)) return true;
    }
    return false;
}

// The OpenDML index: each stream's super index in its header lists standard index chunks,
// whose entries give payload offsets from a base and sizes (the top bit marks a frame that
// is no key frame).
bool FromOpenDML(Reader& r, const Layout& l, Scan& scan) {
    std::vector<Entry> entries;
    SInt64 budget = kMaxIndexBytes;
    const SInt64 length = r.Length();
    for (size_t i = 0; i < scan.streams.size(); ++i) {
        const std::vector<UInt8>& x = scan.streams[i].superIndex;
        if (x.size() < 24) return false;
        const UInt8* p = x.data();
        UInt32 count = endian::ReadLE32(p + 4);
        // Four longs an entry, an index of indexes.
        if (endian::ReadLE16(p) != 4 || p[2] != 0 || p[3] != 0 || count > (x.size() - 24) / 16) return false;
        for (UInt32 k = 0; k < count; ++k) {
            const UInt8* s = p + 24 + 16 * size_t(k);
            UInt64 at = endian::ReadLE64(s);
            UInt8 h[8];
            if (at > UInt64(length) || r.Store().Read(SInt64(at), h, 8) != noErr) return false;
            UInt32 size = endian::ReadLE32(h + 4);
            if (size < 24 || SInt64(size) > length - SInt64(at) - 8 || SInt64(size) > budget) return false;
            budget -= size;
            std::vector<UInt8> ix(size);
            if (r.Store().Read(SInt64(at) + 8, ix.data(), size) != noErr) return false;
            const UInt8* b = ix.data();
            UInt32 n = endian::ReadLE32(b + 4);
            UInt32 id = endian::ReadBE32(b + 8);
            size_t stream = 0;
            // Two longs an entry, an index of chunks, of this stream's chunks.
            if (endian::ReadLE16(b) != 2 || b[2] != 0 || b[3] != 1 || n > (size - 24) / 8 ||
                !IsDataChunk(id, scan.streams.size(), &stream) || stream != i)
                return false;
            UInt64 base = endian::ReadLE64(b + 12);
            for (UInt32 j = 0; j < n; ++j) {
                const UInt8* e = b + 24 + 8 * size_t(j);
                UInt64 payload = base + endian::ReadLE32(e);
                if (payload > UInt64(length)) return false;
                entries.push_back({id, i, {SInt64(payload), endian::ReadLE32(e + 4) & 0x7FFFFFFF}});
            }
        }
    }
    return TakeEntries(r, l, entries, scan);
}

// The headers, the place of every 'movi' list and the chunks the file's index gives, read
// without touching the movie data; false when the file has to be walked.
bool ScanIndexed(Reader& r, Scan& scan) {
    Layout layout;
    bool hdrl = false, tooDeep = false;
    bool walked = WalkParts(r, &tooDeep, [&](const riff::Chunk& c, int riffs) {
        if (c.depth == 1) {
            hdrl = c.id == 'LIST' && c.listType == 'hdrl' && riffs == 1;
            if (c.id == 'LIST' && c.listType == 'movi')
                layout.movis.push_back({SInt64(c.body) - 4, SInt64(c.end)});
            else if (c.id == 'idx1' && riffs == 1 && c.complete && layout.idx1 < 0) {
                layout.idx1 = SInt64(c.body);
                layout.idx1Size = c.size;
            }
            return hdrl ? riff::Step::Enter : riff::Step::Next;
        }
        return hdrl ? HeaderStep(r, c, scan) : riff::Step::Next;
    });
    if (!walked || tooDeep || scan.streams.empty()) return false;
    scan.chunks.assign(scan.streams.size(), {});
    return FromOpenDML(r, layout, scan) || FromIdx1(r, layout, scan);
}

OSErr AddVideo(const std::string& path, Movie movie, const Stream& s, const std::vector<Chunk>& chunks) {
    if (s.format.size() < 20 || s.rate == 0 || s.scale == 0) return invalidMedia;
    auto bih = riff::RecordFrom<tagBITMAPINFOHEADER>(s.format.data(), s.format.size());
    SInt32 width = riff::LE(bih.biWidth);
    SInt32 height = std::abs(riff::LE(bih.biHeight));
    UInt32 compression = bih.biCompression.AsOSType();
    OSType codec = compression;
    switch (compression) {
    case 'MJPG': case 'mjpg': case 'dmb1': case 'AVRn': case 'jpeg': codec = 'dmb1'; break;
    case 'dvsd': case 'DVSD': case 'dv25': codec = height == 576 ? 'dvcp' : 'dvc '; break;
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
    WaveSound w;
    if (OSErr err = WaveSoundOf(s.format.data(), s.format.size(), &w)) return err;
    const UInt16 blockAlign = w.blockAlign;
    Media media = nullptr;
    Handle desc = nullptr;
    if (OSErr err = NewFileSoundMedia(path, movie, w.format, w.channels, w.bits, w.rate, &media, &desc)) return err;
    if (w.mask) AddChannelMask(desc, w.mask);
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
    Scan scan;
    Reader headers(store, Reader::kHeaderWindow);
    if (!ScanIndexed(headers, scan)) {
        scan = Scan{};
        Reader reader(store);
        if (OSErr err = ScanFile(reader, scan)) return err;
    }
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

namespace {

bool IsAVI(const UInt8* h, size_t n) {
    return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
}

const ImporterComponent kComponents[] = {
    {'VfW ', 'vide', false, "AVI"},
    {'AVI ', 'vide', true, "AVI"},
};

// The descriptor has internal linkage: component shared objects carry their own copy of
// the layer, and one exported object in both would be defined twice.
const Importer kImporter{"AVI", ".avi", false, IsAVI, ImportAVI, kComponents};
} // namespace

const Importer& AVIImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
