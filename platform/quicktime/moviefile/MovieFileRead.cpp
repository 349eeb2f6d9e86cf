// Reading a movie from its 'moov' atom. Every read is bounded by its atom.
#include "quicktime/moviefile/MovieFileFormat.h"
#include "quicktime/sound/SoundMix.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::qtmodel {
// Turns the contents of a 'moov' atom into a movie, and finds that atom in a file. ParseMovieAtom
// reads the movie header and walks the children; a 'trak' goes to ReadTrack, which reads its
// header, edits and media and leaves the samples to ReadSampleTable. Atoms are passed as Span
// views into the caller's buffer, which must stay in place until parsing ends, while what the
// movie keeps is copied out. An error on the way makes ParseMovieAtom dispose of the half-built
// movie.
void RegisterMedia(MediaRecord* media);
}

namespace vardo::qt::moviefile {

namespace {

// A view of bytes it does not own. Has subtracts only after checking at <= n, so a huge offset
// cannot wrap: with n 10, at 8 and len 4 it compares 4 with 2 and refuses. Reads outside the view
// give 0, as do reads from a child that was not found.
struct Span {
    const UInt8* p = nullptr;
    size_t n = 0;
    bool Has(size_t at, size_t len) const { return at <= n && len <= n - at; }
    UInt16 U16(size_t at) const { return Has(at, 2) ? endian::ReadBE16(p + at) : 0; }
    UInt32 U32(size_t at) const { return Has(at, 4) ? endian::ReadBE32(p + at) : 0; }
    UInt64 U64(size_t at) const { return Has(at, 8) ? endian::ReadBE64(p + at) : 0; }
};

// Children of an atom's content, in order; malformed sizes end the walk.
template <typename F>
void ForEachChild(Span s, F f) {
    size_t at = 0;
    while (s.Has(at, 8)) {
        UInt64 size = s.U32(at);
        OSType type = s.U32(at + 4);
        size_t head = 8;
        if (size == 1) {
            if (!s.Has(at, 16)) return;
            size = s.U64(at + 8);
            head = 16;
        } else if (size == 0) {
            size = s.n - at;
        }
        // A size below the header's could keep the walk from moving on, and one past the end would
        // leave the parent. Fewer than 8 bytes at the end, such as a 4-byte zero terminator, are
        // passed over.
        if (size < head || size > s.n - at) return;
        f(type, Span{s.p + at + head, size_t(size - head)});
        at += size_t(size);
    }
}

// The first match wins. An absent child has a null p, unlike an empty one, and searching it finds
// nothing, so nested calls need no checks in between.
Span Child(Span s, OSType type) {
    Span found;
    ForEachChild(s, [&](OSType t, Span c) {
        if (t == type && !found.p) found = c;
    });
    return found;
}

void ReadMatrix(Span s, size_t at, MatrixRecord* m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m->matrix[r][c] = Fixed(s.U32(at + size_t(r * 12 + c * 4)));
}

OSErr ReadDataRefs(Span dinf, const std::string& selfPath, MediaRecord* media) {
    Span dref = Child(dinf, 'dref');
    if (!dref.Has(0, 8)) return noErr;
    Span entries{dref.p + 8, dref.n - 8};
    ForEachChild(entries, [&](OSType type, Span e) {
        qtmodel::DataRefEntry entry;
        UInt32 flags = e.U32(0);
        if (flags & 1) {
            dataref::FileDataRef(selfPath, &entry.ref, &entry.type);
        } else if (e.n >= 4) {
            entry.type = type;
            entry.ref.assign(e.p + 4, e.p + e.n);
        }
        // An entry too short to read is still added, empty, so that later entries keep the
        // positions by which sample descriptions refer to them.
        media->dataRefs.push_back(std::move(entry));
    });
    return noErr;
}

// Walks the chunks in order, with a forward-only cursor in each of the time, chunk and sync
// tables, and appends runs of samples. The media type must be set beforehand, since swapping the
// descriptions depends on it.
OSErr ReadSampleTable(Span stbl, MediaRecord* media) {
    Span stsd = Child(stbl, 'stsd');
    UInt32 descCount = stsd.U32(4);
    size_t at = 8;
    for (UInt32 i = 0; i < descCount; ++i) {
        UInt32 size = stsd.U32(at);
        // Once the bytes run out, size reads as 0 and fails here, so an inflated count cannot keep
        // the loop going.
        if (size < 16 || !stsd.Has(at, size)) return invalidSampleDescription;
        std::vector<UInt8> d(stsd.p + at, stsd.p + at + size);
        SwapDescription(media->type, d);
        media->descriptions.push_back(std::move(d));
        at += size;
    }

    Span stts = Child(stbl, 'stts'), stsc = Child(stbl, 'stsc'), stsz = Child(stbl, 'stsz');
    Span stco = Child(stbl, 'stco'), co64 = Child(stbl, 'co64'), stss = Child(stbl, 'stss');
    bool wide = co64.p != nullptr;
    Span offsets = wide ? co64 : stco;
    UInt32 chunkCount = offsets.U32(4);
    if (!offsets.Has(8, size_t(chunkCount) * (wide ? 8 : 4))) return invalidSampleTable;
    UInt32 sttsCount = stts.U32(4), stscCount = stsc.U32(4);
    // A missing 'stts' or 'stsc' fails here too, because Has(8, 0) is false on an empty Span.
    if (!stts.Has(8, size_t(sttsCount) * 8) || !stsc.Has(8, size_t(stscCount) * 12))
        return invalidSampleTable;
    UInt32 uniformSize = stsz.U32(4), sampleCount = stsz.U32(8);
    if (uniformSize == 0 && !stsz.Has(12, size_t(sampleCount) * 4)) return invalidSampleTable;
    // Without 'stss' every sample is a sync sample; with a count of zero, none is.
    UInt32 syncCount = stss.p ? stss.U32(4) : 0;
    if (stss.p && !stss.Has(8, size_t(syncCount) * 4)) return invalidSampleTable;

    // PCM sound written with one byte per sample counts frames of its description's size
    // (a version 1 description gives it, for 24- and 32-bit and float sound too).
    soundmix::PcmLayout layout;
    if (media->type == 'soun' && uniformSize == 1 && !media->descriptions.empty() &&
        soundmix::PcmLayoutOf(media->descriptions[0], &layout))
        uniformSize = layout.FrameBytes();

    UInt32 sample = 1, sttsIndex = 0, sttsLeft = sttsCount ? stts.U32(8) : 0, syncIndex = 0;
    UInt32 stscIndex = 0;
    auto sampleSize = [&](UInt32 n) { return uniformSize ? uniformSize : stsz.U32(12 + size_t(n - 1) * 4); };
    // Sample numbers must not go down from call to call, since syncIndex only moves forward.
    auto isSync = [&](UInt32 n) {
        if (!stss.p) return true;
        while (syncIndex < syncCount && stss.U32(8 + size_t(syncIndex) * 4) < n) ++syncIndex;
        return syncIndex < syncCount && stss.U32(8 + size_t(syncIndex) * 4) == n;
    };
    for (UInt32 chunk = 1; chunk <= chunkCount && sample <= sampleCount; ++chunk) {
        while (stscIndex + 1 < stscCount && stsc.U32(8 + size_t(stscIndex + 1) * 12) <= chunk) ++stscIndex;
        // An entry holds until the first chunk of the next one. With entries for 10 samples from
        // chunk 1 and 4 samples from chunk 5, chunks 1 to 4 hold 10 and later ones 4.
        UInt32 perChunk = stsc.U32(8 + size_t(stscIndex) * 12 + 4);
        UInt32 desc = stsc.U32(8 + size_t(stscIndex) * 12 + 8);
        if (desc < 1 || desc > media->descriptions.size() || desc > 0xFFFF) return invalidSampleDescIndex;
        SInt64 offset = wide ? SInt64(offsets.U64(8 + size_t(chunk - 1) * 8))
                             : SInt64(offsets.U32(8 + size_t(chunk - 1) * 4));
        // The last chunk is cut to what remains: with 10 samples in all and sample 9 next, at most
        // 2 are taken.
        UInt32 left = std::min(perChunk, sampleCount - sample + 1);
        while (left > 0) {
            while (sttsLeft == 0 && sttsIndex + 1 < sttsCount) sttsLeft = stts.U32(8 + size_t(++sttsIndex) * 8);
            // The time entries ran out while the chunk still has samples; entries with a zero
            // count were stepped over above.
            if (sttsLeft == 0) return invalidSampleTable;
            TimeValue duration = TimeValue(stts.U32(8 + size_t(sttsIndex) * 8 + 4));
            if (duration < 0) return invalidSampleTable;
            // Whole stretches of equal, always-sync samples become one run.
            UInt32 n = 1;
            // With 1000 samples left in the chunk and 600 in the time entry, this takes 600, then
            // goes on with the next entry's duration. Varying sizes or a sync table force single
            // samples.
            if (uniformSize && !stss.p) n = std::min(left, sttsLeft);
            // Media times are 32-bit: a table that runs past them is not ours to read.
            if (SInt64(media->samples.Duration()) + SInt64(duration) * n > 0x7FFFFFFF)
                return invalidSampleTable;
            qtmodel::SampleRun run{};
            run.offset = offset;
            run.duration = duration;
            run.count = n;
            run.size = sampleSize(sample);
            run.description = UInt16(desc);
            run.flags = isSync(sample) ? 0 : mediaSampleNotSync;
            media->samples.Append(run);
            offset += SInt64(run.size) * n;
            sample += n;
            left -= n;
            sttsLeft -= n;
        }
    }
    return noErr;
}

// The track belongs to the movie from NewMovieTrack on, so an early error return leaves it there
// for ParseMovieAtom to dispose of.
OSErr ReadTrack(Span trak, Movie movie, const std::string& selfPath) {
    Span tkhd = Child(trak, 'tkhd');
    if (!tkhd.Has(0, 84)) return badPublicMovieAtom;
    Track track = NewMovieTrack(movie, Fixed(tkhd.U32(76)), Fixed(tkhd.U32(80)), SInt16(tkhd.U16(36)));
    if (!track) return GetMoviesError();
    UInt32 flags = tkhd.U32(0);
    track->id = long(tkhd.U32(12));
    movie->nextTrackID = std::max(movie->nextTrackID, track->id + 1);
    track->enabled = flags & 1;
    track->layer = SInt16(tkhd.U16(32));
    track->alternateGroup = SInt16(tkhd.U16(34));
    ReadMatrix(tkhd, 40, &track->matrix);

    Span crgn = Child(Child(trak, 'clip'), 'crgn');
    if (crgn.p) {
        track->hasClip = true;
        track->clip = SwapRegionWords(crgn.p, crgn.n);
    }
    Span elst = Child(Child(trak, 'edts'), 'elst');
    UInt32 editCount = elst.U32(4);
    if (elst.p && !elst.Has(8, size_t(editCount) * 12)) return badEditList;
    SInt64 total = 0;
    for (UInt32 i = 0; i < editCount; ++i) {
        size_t at = 8 + size_t(i) * 12;
        qtmodel::Edit e{TimeValue(elst.U32(at)), TimeValue(elst.U32(at + 4)), Fixed(elst.U32(at + 8))};
        // A media time of -1 marks an empty edit, and nothing lower is accepted. The durations
        // together must also fit a 32-bit movie time.
        if (e.duration < 0 || e.mediaTime < -1) return badEditList;
        total += e.duration;
        if (total > 0x7FFFFFFF) return badEditList;
        track->edits.push_back(e);
    }
    ForEachChild(Child(trak, 'tref'), [&](OSType type, Span r) {
        qtmodel::TrackReference ref{type, {}};
        for (size_t at = 0; r.Has(at, 4); at += 4) ref.ids.push_back(long(r.U32(at)));
        track->references.push_back(std::move(ref));
    });

    Span mdia = Child(trak, 'mdia');
    if (!mdia.p) return noErr;
    Span mdhd = Child(mdia, 'mdhd'), hdlr = Child(mdia, 'hdlr');
    if (!mdhd.Has(0, 24) || !hdlr.Has(0, 12)) return badPublicMovieAtom;
    TimeScale scale = TimeScale(mdhd.U32(12));
    if (scale <= 0) return badPublicMovieAtom;
    auto media = std::make_unique<MediaRecord>();
    media->track = track;
    media->type = hdlr.U32(8);
    media->timeScale = scale;
    media->language = SInt16(mdhd.U16(20));
    media->quality = SInt16(mdhd.U16(22));
    Span imap = Child(mdia, 'imap');
    if (imap.p) {
        media->hasInputMap = true;
        media->inputMap.assign(imap.p, imap.p + imap.n);
    }
    Span minf = Child(mdia, 'minf');
    Span vmhd = Child(minf, 'vmhd'), smhd = Child(minf, 'smhd'), gmin = Child(Child(minf, 'gmhd'), 'gmin');
    if (vmhd.Has(0, 12)) {
        media->graphicsMode = vmhd.U16(4);
        media->opColor = {vmhd.U16(6), vmhd.U16(8), vmhd.U16(10)};
    } else if (smhd.Has(0, 8)) {
        media->balance = SInt16(smhd.U16(4));
    } else if (gmin.Has(0, 14)) {
        media->graphicsMode = gmin.U16(4);
        media->opColor = {gmin.U16(6), gmin.U16(8), gmin.U16(10)};
        media->balance = SInt16(gmin.U16(12));
    }
    // Until it is attached to the track, the media belongs to this function alone, so a failure in
    // either call frees it before it is registered.
    if (OSErr err = ReadDataRefs(Child(minf, 'dinf'), selfPath, media.get())) return err;
    if (OSErr err = ReadSampleTable(Child(minf, 'stbl'), media.get())) return err;
    track->media = std::move(media);
    qtmodel::RegisterMedia(track->media.get());
    return noErr;
}

} // namespace

OSErr ParseMovieAtom(const UInt8* data, size_t size, const std::string& selfPath, Movie* out) {
    Span moov{data, size};
    Span mvhd = Child(moov, 'mvhd');
    if (!mvhd.Has(0, 100)) return badPublicMovieAtom;
    Movie movie = NewMovie(newMovieActive);
    if (!movie) return memFullErr;
    if (mvhd.U32(12) == 0) {
        DisposeMovie(movie);
        return badPublicMovieAtom;
    }
    movie->timeScale = TimeScale(mvhd.U32(12));
    movie->preferredRate = Fixed(mvhd.U32(20));
    movie->preferredVolume = movie->volume = SInt16(mvhd.U16(24));
    ReadMatrix(mvhd, 36, &movie->matrix);
    movie->previewTime = TimeValue(mvhd.U32(72));
    movie->previewDuration = TimeValue(mvhd.U32(76));
    movie->posterTime = TimeValue(mvhd.U32(80));
    movie->selectionStart = TimeValue(mvhd.U32(84));
    movie->selectionDuration = TimeValue(mvhd.U32(88));
    movie->time = TimeValue(mvhd.U32(92));
    Span crgn = Child(Child(moov, 'clip'), 'crgn');
    if (crgn.p) {
        movie->hasClip = true;
        movie->clip = SwapRegionWords(crgn.p, crgn.n);
    }
    OSErr err = noErr;
    ForEachChild(moov, [&](OSType type, Span c) {
        // The walk cannot be stopped from inside, so after the first error later tracks are
        // skipped and that error is kept.
        if (type == 'trak' && err == noErr) err = ReadTrack(c, movie, selfPath);
        if (type == 'udta')
            ForEachChild(c, [&](OSType t, Span u) { movie->userData.push_back({t, {u.p, u.p + u.n}}); });
    });
    if (err) {
        DisposeMovie(movie);
        return err;
    }
    // The larger value wins, so a header that lags behind cannot hand out a used ID: with tracks 1
    // and 5 and a header value of 3, the next is 6.
    movie->nextTrackID = std::max<long>(movie->nextTrackID, long(mvhd.U32(96)));
    *out = movie;
    return noErr;
}

// Walks the top-level atoms by their headers alone. The last 'moov' wins, which is how a movie
// appended by AddMovieResource takes over from the one before it. An atom with an impossible size
// ends the walk but keeps what was found.
OSErr FindMovieAtom(dataref::DataStore* store, SInt64* offset, SInt64* size) {
    // A file that cannot be read is not "no movie": its own error is the answer.
    SInt64 length = 0;
    if (OSErr err = store->GetLength(&length)) return err;
    SInt64 at = 0, found = -1, foundSize = 0;
    while (at + 8 <= length) {
        UInt8 head[16];
        if (OSErr err = store->Read(at, head, 8)) {
            if (err != eofErr) return err;
            break;
        }
        UInt64 atomSize = endian::ReadBE32(head);
        OSType type = endian::ReadBE32(head + 4);
        SInt64 headSize = 8;
        if (atomSize == 1) {
            if (at + 16 > length || store->Read(at + 8, head + 8, 8)) break;
            atomSize = endian::ReadBE64(head + 8);
            headSize = 16;
        } else if (atomSize == 0) {
            atomSize = UInt64(length - at);
        }
        // Compared while still unsigned, so a 64-bit size too large for SInt64 is caught before
        // the casts below.
        if (atomSize < UInt64(headSize) || atomSize > UInt64(length - at)) break;
        if (type == 'moov') {
            found = at + headSize;
            foundSize = SInt64(atomSize) - headSize;
        }
        at += SInt64(atomSize);
    }
    if (found < 0) return noMovieFound;
    *offset = found;
    *size = foundSize;
    return noErr;
}

} // namespace vardo::qt::moviefile
