// Writing a movie's 'moov' atom.
#include "quicktime/moviefile/MovieFileFormat.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstring>
#include <ctime>

using namespace vardo::qt;

namespace vardo::qt::moviefile {

namespace {

// Appends big-endian fields to a byte vector that it does not own and that must outlive it. Atoms
// nest by pairing each Begin with an End, inner atoms closed before outer ones.
class AtomWriter {
public:
    explicit AtomWriter(std::vector<UInt8>* out) : fOut(out) {}
    // Writes a zero in place of the size, then the type. The answer is an offset and not a
    // pointer, because the vector may move its storage as it grows.
    size_t Begin(OSType type) {
        size_t at = fOut->size();
        U32(0);
        U32(type);
        return at;
    }
    // The size runs from the atom's first byte to the current end, so it counts the 8-byte header:
    // an atom holding one U32 gets 12.
    void End(size_t at) { endian::WriteBE32(fOut->data() + at, UInt32(fOut->size() - at)); }
    void U8(UInt8 v) { fOut->push_back(v); }
    void U16(UInt16 v) {
        UInt8 b[2];
        endian::WriteBE16(b, v);
        Bytes(b, 2);
    }
    void U32(UInt32 v) {
        UInt8 b[4];
        endian::WriteBE32(b, v);
        Bytes(b, 4);
    }
    void U64(UInt64 v) {
        UInt8 b[8];
        endian::WriteBE64(b, v);
        Bytes(b, 8);
    }
    void Zero(size_t n) { fOut->insert(fOut->end(), n, 0); }
    void Bytes(const void* p, size_t n) {
        auto* b = static_cast<const UInt8*>(p);
        fOut->insert(fOut->end(), b, b + n);
    }
    void Matrix(const MatrixRecord& m) {
        for (auto& row : m.matrix)
            for (Fixed v : row) U32(UInt32(v));
    }
    // Longer strings are cut to 255 bytes, the most that the length byte can state.
    void Pascal(const char* s) {
        size_t n = std::min<size_t>(std::strlen(s), 255);
        U8(UInt8(n));
        Bytes(s, n);
    }

private:
    std::vector<UInt8>* fOut;
};

UInt32 MacTime() {
    // Seconds since 1904, the epoch of the format.
    return UInt32(std::time(nullptr) + 2082844800u);
}

// Writes the data reference list in the order of media.dataRefs, which keeps the indexes held by
// sample descriptions valid. A reference that resolves to selfPath becomes a self reference.
void WriteDataRefs(AtomWriter& w, const MediaRecord& media, const std::string& selfPath) {
    size_t dinf = w.Begin('dinf');
    size_t dref = w.Begin('dref');
    w.U32(0);
    // A media with no references still gets one entry, a self reference, so the count is at least
    // 1 and must agree with the entry written below.
    w.U32(UInt32(std::max<size_t>(1, media.dataRefs.size())));
    if (media.dataRefs.empty()) {
        size_t e = w.Begin('alis');
        w.U32(1);
        w.End(e);
    }
    for (const auto& ref : media.dataRefs) {
        std::string path;
        bool self = false;
        // Just these two types are resolved to a path. Other types, and records that do not
        // resolve, leave self false and are written with their bytes as held.
        if (ref.type == 'alis' && dataref::AliasRecordPath(ref.ref.data(), ref.ref.size(), &path))
            self = path == selfPath;
        else if (ref.type == 'url ' && dataref::URLRefPath(ref.ref.data(), ref.ref.size(), &path))
            self = path == selfPath;
        size_t e = w.Begin(ref.type);
        // Flag 1 says the samples are in the same file as the movie; such an entry has no body,
        // which keeps it valid when the file is moved or renamed.
        w.U32(self ? 1 : 0);
        if (!self) w.Bytes(ref.ref.data(), ref.ref.size());
        w.End(e);
    }
    w.End(dref);
    w.End(dinf);
}

// Expands the model's runs into the tables of the format. Sample numbers, chunk numbers and
// description indexes all count from 1, and the tables must agree on the order and number of
// samples.
void WriteSampleTable(AtomWriter& w, const MediaRecord& media) {
    const auto& runs = media.samples.runs;
    size_t stbl = w.Begin('stbl');

    size_t stsd = w.Begin('stsd');
    w.U32(0);
    w.U32(UInt32(media.descriptions.size()));
    // Each description is taken by value: SwapDescription works in place, and the media must keep
    // its own copy in host order.
    for (auto d : media.descriptions) {
        SwapDescription(media.type, d);
        w.Bytes(d.data(), d.size());
    }
    w.End(stsd);

    // Time to sample: runs of equal durations.
    std::vector<std::pair<UInt32, UInt32>> stts;
    // Neighbouring runs join here even when their bytes lie apart or their sizes differ. Thirty
    // one-frame runs of duration 20 become the single entry (30, 20).
    for (const auto& r : runs) {
        if (!stts.empty() && stts.back().second == UInt32(r.duration))
            stts.back().first += r.count;
        else
            stts.push_back({r.count, UInt32(r.duration)});
    }
    size_t a = w.Begin('stts');
    w.U32(0);
    w.U32(UInt32(stts.size()));
    for (auto& [count, duration] : stts) {
        w.U32(count);
        w.U32(duration);
    }
    w.End(a);

    // The sync summary is rebuilt lazily, so it has to be refreshed before allSync is read;
    // otherwise the value could date from before the last change to the table.
    media.samples.RefreshSync();
    // Leaving 'stss' out tells readers that every sample is a sync sample. When it is written, it
    // lists the sync samples by number.
    if (!media.samples.allSync) {
        a = w.Begin('stss');
        w.U32(0);
        size_t countAt = 0;
        UInt32 n = 0;
        // The entries are collected aside because their count comes before them in the atom and is
        // known only after the loop.
        std::vector<UInt8> body;
        AtomWriter bw(&body);
        for (const auto& r : runs) {
            if (r.flags & mediaSampleNotSync) continue;
            for (UInt32 i = 0; i < r.count; ++i, ++n) bw.U32(r.firstSample + i);
        }
        (void)countAt;
        w.U32(n);
        w.Bytes(body.data(), body.size());
        w.End(a);
    }

    // Chunks: each run is contiguous; long runs of sound are cut so readers get
    // packets of a reasonable size.
    constexpr UInt32 kMaxChunkSamples = 1 << 16;
    struct Chunk {
        SInt64 offset;
        UInt32 count;
        UInt16 description;
    };
    std::vector<Chunk> chunks;
    // A run of 100000 samples of 4 bytes at offset 1000 gives two chunks: 65536 samples at 1000,
    // and 34464 at 1000 + 65536 * 4 = 263144. The product is taken in 64 bits so that large runs
    // do not wrap.
    for (const auto& r : runs) {
        for (UInt32 done = 0; done < r.count;) {
            UInt32 n = std::min(kMaxChunkSamples, r.count - done);
            chunks.push_back({r.offset + SInt64(done) * r.size, n, r.description});
            done += n;
        }
    }
    a = w.Begin('stsc');
    w.U32(0);
    std::vector<UInt8> body;
    AtomWriter bw(&body);
    UInt32 entries = 0;
    // An entry holds from its first chunk until the next entry, so a chunk like the one before it
    // adds nothing. Chunks of 1, 1, 1 and 5 samples with description 1 give (1, 1, 1) and (4, 5,
    // 1).
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0 && chunks[i].count == chunks[i - 1].count &&
            chunks[i].description == chunks[i - 1].description)
            continue;
        bw.U32(UInt32(i + 1));
        bw.U32(chunks[i].count);
        bw.U32(chunks[i].description);
        ++entries;
    }
    w.U32(entries);
    w.Bytes(body.data(), body.size());
    w.End(a);

    // With no runs the predicate is not called, so runs[0] is not touched and the result is true;
    // that is why the test below also asks that runs is not empty.
    bool uniform = std::all_of(runs.begin(), runs.end(),
                               [&](const qtmodel::SampleRun& r) { return r.size == runs[0].size; });
    a = w.Begin('stsz');
    w.U32(0);
    if (uniform && !runs.empty()) {
        // A size other than zero here applies to every sample, and no list follows.
        w.U32(runs[0].size);
        w.U32(media.samples.SampleCount());
    } else {
        // Zero announces a list with one size per sample, in sample order.
        w.U32(0);
        w.U32(media.samples.SampleCount());
        for (const auto& r : runs)
            for (UInt32 i = 0; i < r.count; ++i) w.U32(r.size);
    }
    w.End(a);

    // The width is chosen for the whole table: one chunk starting above 0xFFFFFFFF moves all
    // offsets to 64 bits, since 'stco' and 'co64' entries cannot be mixed.
    bool wide = std::any_of(chunks.begin(), chunks.end(),
                            [](const Chunk& c) { return c.offset > 0xFFFFFFFFll; });
    a = w.Begin(wide ? 'co64' : 'stco');
    w.U32(0);
    w.U32(UInt32(chunks.size()));
    for (const auto& c : chunks) {
        if (wide)
            w.U64(UInt64(c.offset));
        else
            w.U32(UInt32(c.offset));
    }
    w.End(a);
    w.End(stbl);
}

void WriteMedia(AtomWriter& w, const TrackRecord& track, const std::string& selfPath) {
    const MediaRecord& media = *track.media;
    UInt32 now = MacTime();
    size_t mdia = w.Begin('mdia');
    size_t a = w.Begin('mdhd');
    w.U32(0);
    w.U32(now);
    w.U32(now);
    w.U32(UInt32(media.timeScale));
    // The duration is in the media's own time scale, unlike the one in the track header, which is
    // in the movie's.
    w.U32(UInt32(media.samples.Duration()));
    w.U16(UInt16(media.language));
    w.U16(UInt16(media.quality));
    w.End(a);

    a = w.Begin('hdlr');
    w.U32(0);
    w.U32('mhlr');
    w.U32(media.type);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.Pascal(media.IsAudible() ? "SoundHandler" : media.IsVisual() ? "VideoHandler" : "MediaHandler");
    w.End(a);

    if (media.hasInputMap) {
        a = w.Begin('imap');
        w.Bytes(media.inputMap.data(), media.inputMap.size());
        w.End(a);
    }

    size_t minf = w.Begin('minf');
    // The information header depends on the exact type, not on IsVisual or IsAudible: any type but
    // 'vide' and 'soun' gets the generic header, which carries both graphics mode and balance.
    if (media.type == 'vide') {
        a = w.Begin('vmhd');
        w.U32(1);
        w.U16(UInt16(media.graphicsMode));
        w.U16(media.opColor.red);
        w.U16(media.opColor.green);
        w.U16(media.opColor.blue);
        w.End(a);
    } else if (media.type == 'soun') {
        a = w.Begin('smhd');
        w.U32(0);
        w.U16(UInt16(media.balance));
        w.U16(0);
        w.End(a);
    } else {
        size_t gmhd = w.Begin('gmhd');
        a = w.Begin('gmin');
        w.U32(0);
        w.U16(UInt16(media.graphicsMode));
        w.U16(media.opColor.red);
        w.U16(media.opColor.green);
        w.U16(media.opColor.blue);
        w.U16(UInt16(media.balance));
        w.U16(0);
        w.End(a);
        w.End(gmhd);
    }
    // This second 'hdlr' sits inside 'minf' and names the data handler; the one above, directly
    // inside 'mdia', names the media handler.
    a = w.Begin('hdlr');
    w.U32(0);
    w.U32('dhlr');
    w.U32('alis');
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.Pascal("DataHandler");
    w.End(a);
    WriteDataRefs(w, media, selfPath);
    WriteSampleTable(w, media);
    w.End(minf);
    w.End(mdia);
}

// Writes one track, leaving out the clip, edit, reference and media atoms when the track has
// nothing for them.
void WriteTrack(AtomWriter& w, const TrackRecord& track, const std::string& selfPath) {
    UInt32 now = MacTime();
    size_t trak = w.Begin('trak');
    size_t a = w.Begin('tkhd');
    // The lowest bit is the enabled state; the other three bits are set either way.
    w.U32(track.enabled ? 0xF : 0xE);
    w.U32(now);
    w.U32(now);
    w.U32(UInt32(track.id));
    w.U32(0);
    w.U32(UInt32(track.Duration()));
    w.Zero(8);
    w.U16(UInt16(track.layer));
    w.U16(UInt16(track.alternateGroup));
    w.U16(UInt16(track.volume));
    w.U16(0);
    w.Matrix(track.matrix);
    w.U32(UInt32(track.width));
    w.U32(UInt32(track.height));
    w.End(a);

    if (track.hasClip) {
        size_t clip = w.Begin('clip');
        a = w.Begin('crgn');
        // The clip is held with its 16-bit words in host order, and the file wants them
        // big-endian.
        std::vector<UInt8> region = SwapRegionWords(track.clip.data(), track.clip.size());
        w.Bytes(region.data(), region.size());
        w.End(a);
        w.End(clip);
    }

    if (!track.edits.empty()) {
        size_t edts = w.Begin('edts');
        a = w.Begin('elst');
        w.U32(0);
        w.U32(UInt32(track.edits.size()));
        for (const auto& e : track.edits) {
            w.U32(UInt32(e.duration));
            // An empty edit's media time of -1 goes out as 0xFFFFFFFF, which is how the format
            // marks it.
            w.U32(UInt32(e.mediaTime));
            w.U32(UInt32(e.rate));
        }
        w.End(a);
        w.End(edts);
    }

    // 'tref' is opened only if some reference has ids. Once it is open, a type without ids is
    // still written, as a bare 8-byte atom.
    bool anyRef = false;
    for (const auto& r : track.references) anyRef = anyRef || !r.ids.empty();
    if (anyRef) {
        size_t tref = w.Begin('tref');
        for (const auto& r : track.references) {
            a = w.Begin(r.type);
            // Zeros for removed slots are written too, so the ids after them keep their index.
            for (long id : r.ids) w.U32(UInt32(id));
            w.End(a);
        }
        w.End(tref);
    }
    if (track.media) WriteMedia(w, track, selfPath);
    w.End(trak);
}

} // namespace

// Answers a copy with the bytes of each 16-bit word exchanged: 0A 00 becomes 00 0A. Applying it
// twice gives the input back, and an odd last byte stays as it is.
std::vector<UInt8> SwapRegionWords(const UInt8* data, size_t size) {
    std::vector<UInt8> out(data, data + size);
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

// Reverses the byte order of the numeric fields in place. The offsets depend only on the type and
// the size, so a second call with the same type restores the bytes. Each swap checks the length
// first, so a short description is not read past its end.
void SwapDescription(OSType mediaType, std::vector<UInt8>& d) {
    auto swap16 = [&](size_t at) {
        if (at + 2 <= d.size()) std::swap(d[at], d[at + 1]);
    };
    auto swap32 = [&](size_t at) {
        if (at + 4 <= d.size()) {
            std::swap(d[at], d[at + 3]);
            std::swap(d[at + 1], d[at + 2]);
        }
    };
    // These 16 bytes are common to all sample descriptions: size, format, reserved fields and the
    // data reference index.
    swap32(0);
    swap32(4);
    swap32(8);
    swap16(12);
    swap16(14);
    if (d.size() < 16) return;
    // The sound fields are swapped only if all 36 bytes are there; anything after them is left
    // untouched.
    if (mediaType == 'soun' && d.size() >= 36) {
        swap16(16);
        swap16(18);
        swap32(20);
        for (size_t at = 24; at < 32; at += 2) swap16(at);
        swap32(32);
    } else if (mediaType == 'vide' && d.size() >= 86) {
        // Offsets 50 to 81 are skipped because they hold the compressor name, a string of bytes.
        // Extensions after byte 86 are not touched either.
        swap16(16);
        swap16(18);
        for (size_t at = 20; at < 32; at += 4) swap32(at);
        swap16(32);
        swap16(34);
        for (size_t at = 36; at < 48; at += 4) swap32(at);
        swap16(48);
        swap16(82);
        swap16(84);
    } else if (mediaType == 'text') {
        // Display flags, justification, background colour, text box, then the default style:
        // start character, height, ascent, font, face and pad bytes, size, colour. The font
        // name that may follow is bytes.
        swap32(16);
        swap32(20);
        for (size_t at = 24; at < 38; at += 2) swap16(at);
        swap32(38);
        swap16(42);
        swap16(44);
        swap16(46);
        // Starts at 50, since the face and pad at 48 and 49 are single bytes with no order to
        // change.
        for (size_t at = 50; at < 58; at += 2) swap16(at);
    }
}

// Builds the whole atom in memory, replacing what out held. The movie is dereferenced without a
// test, so it must be live. selfPath is compared with the resolved references to find those in the
// movie's own file, so it must be spelled as they resolve.
OSErr BuildMovieAtom(Movie movie, const std::string& selfPath, std::vector<UInt8>* out) {
    out->clear();
    AtomWriter w(out);
    UInt32 now = MacTime();
    size_t moov = w.Begin('moov');
    size_t a = w.Begin('mvhd');
    w.U32(0);
    w.U32(now);
    w.U32(now);
    w.U32(UInt32(movie->timeScale));
    w.U32(UInt32(GetMovieDuration(movie)));
    w.U32(UInt32(movie->preferredRate));
    w.U16(UInt16(movie->preferredVolume));
    w.Zero(10);
    w.Matrix(movie->matrix);
    w.U32(UInt32(movie->previewTime));
    w.U32(UInt32(movie->previewDuration));
    w.U32(UInt32(movie->posterTime));
    w.U32(UInt32(movie->selectionStart));
    w.U32(UInt32(movie->selectionDuration));
    w.U32(UInt32(movie->time));
    w.U32(UInt32(movie->nextTrackID));
    w.End(a);
    if (movie->hasClip) {
        size_t clip = w.Begin('clip');
        a = w.Begin('crgn');
        std::vector<UInt8> region = SwapRegionWords(movie->clip.data(), movie->clip.size());
        w.Bytes(region.data(), region.size());
        w.End(a);
        w.End(clip);
    }
    for (const auto& t : movie->tracks) WriteTrack(w, *t, selfPath);
    if (!movie->userData.empty()) {
        size_t udta = w.Begin('udta');
        // Items go out in stored order, and several of the same type each get an atom of their
        // own.
        for (const auto& [type, bytes] : movie->userData) {
            a = w.Begin(type);
            w.Bytes(bytes.data(), bytes.size());
            w.End(a);
        }
        w.End(udta);
    }
    w.End(moov);
    return noErr;
}

} // namespace vardo::qt::moviefile
