// Motion-JPEG AVI files, AVI 1.0 and OpenDML: one 'vide' track of 'dmb1' samples, one per
// video chunk, and a 'soun' track referring to the sound chunks. Chunks are found by walking
// the 'movi' lists of every RIFF part, through a read-ahead buffer, so large files open
// with few reads and no index is trusted blindly.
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

// The streams of the first RIFF's 'hdrl' list and the data chunks of every RIFF part's 'movi'
// list, in one bounded walk.
OSErr ScanFile(Reader& r, Scan& scan) {
    auto read = [&](UInt64 at, void* out, size_t n) { return r.Get(SInt64(at), out, n); };
    int riffs = 0;
    OSType section = 0;  // the top-level list being walked: 'hdrl' or 'movi'
    bool tooDeep = false;
    riff::Walk(read, 0, UInt64(r.Length()), [&](const riff::Chunk& c) {
        // A file nesting lists past what real files do is refused, not read in part.
        if (c.IsList() && c.depth >= riff::kMaxDepth) {
            tooDeep = true;
            return riff::Step::Stop;
        }
        if (c.depth == 0) {
            // The first part is 'AVI ', the OpenDML extensions 'AVIX'; anything else ends it.
            bool first = riffs++ == 0;
            if (c.id != 'RIFF' || c.listType != (first ? 'AVI ' : 'AVIX'))
                return riff::Step::Stop;
            section = 0;
            return riff::Step::Enter;
        }
        if (c.depth == 1) {
            section = 0;
            if (c.id == 'LIST' && c.listType == 'hdrl' && riffs == 1)
                section = 'hdrl';
            else if (c.id == 'LIST' && c.listType == 'movi')
                section = 'movi';
            return section ? riff::Step::Enter : riff::Step::Next;
        }
        if (section == 'hdrl') {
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
            }
            return riff::Step::Next;
        }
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
