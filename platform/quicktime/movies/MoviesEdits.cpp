// Edits of tracks and movies: media into tracks, segments between tracks and movies.
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <map>

using namespace vardo::qt::qtmodel;

// Also the way out for success: Fail(noErr) resets the last error and returns noErr.
static OSErr Fail(OSErr err) {
    SetError(err);
    return err;
}

// A trackStart of -1 means the end of the track and a mediaTime of -1 inserts an empty edit. Even
// then a media is required, since mediaDuration counts in its time scale.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate) {
    if (!Live(track)) return Fail(invalidTrack);
    if (!track->media) return Fail(invalidMedia);
    if (mediaDuration < 0 || mediaTime < -1 || trackStart < -1 || mediaRate <= 0)
        return Fail(paramErr);
    if (mediaTime >= 0 && SInt64(mediaTime) + mediaDuration > track->media->samples.Duration())
        return Fail(invalidDuration);
    if (trackStart == -1) trackStart = track->Duration();
    // Converts media units to movie units and divides by the 16.16 rate. For 44100 units at media
    // scale 44100 and movie scale 600 the span is 600 at rate 1.0 and 300 at rate 2.0.
    SInt64 movieSpan = SInt64(mediaDuration) * track->movie->timeScale * 0x10000 /
                       (SInt64(track->media->timeScale) * mediaRate);
    // A stretch shorter than one movie unit adds no edit and still counts as success.
    if (movieSpan <= 0) return Fail(noErr);
    InsertEdit(track, trackStart, Edit{TimeValue(movieSpan), mediaTime, mediaRate});
    return Fail(noErr);
}

// The duration is in movie units, unlike in InsertMediaIntoTrack, so the track needs no media. A
// duration of 0 changes nothing.
OSErr InsertEmptyTrackSegment(Track track, TimeValue at, TimeValue duration) {
    if (!Live(track)) return Fail(invalidTrack);
    if (at < 0 || duration < 0) return Fail(paramErr);
    if (duration > 0) InsertEdit(track, at, Edit{duration, -1, 0x10000});
    return Fail(noErr);
}

OSErr DeleteTrackSegment(Track track, TimeValue start, TimeValue duration) {
    if (!Live(track)) return Fail(invalidTrack);
    if (start < 0 || duration < 0) return Fail(paramErr);
    RemoveEdits(track, start, duration);
    return Fail(noErr);
}

namespace {

// One edit, or the part of it inside the wanted stretch. An empty piece has mediaTime -1 and
// mediaSpan 0; otherwise both count in the source media's scale and mediaSpan is at least 1.
struct Piece {
    TimeValue duration;  // source movie time
    TimeValue mediaTime;
    TimeValue mediaSpan;
    Fixed rate;
};

// The source track's edits between in and in + duration, cut at both ends.
std::vector<Piece> PiecesOf(const TrackRecord* source, TimeValue in, TimeValue duration) {
    std::vector<Piece> out;
    SInt64 start = 0, from = in, to = SInt64(in) + duration;
    TimeScale movieScale = source->movie->timeScale;
    TimeScale mediaScale = source->media ? source->media->timeScale : movieScale;
    for (const Edit& e : source->edits) {
        SInt64 end = start + e.duration;
        // The edit is cut to the wanted stretch. With edits of 300 and 600 units, in = 200 and
        // duration = 200 give the parts 200 to 300 and 300 to 400.
        SInt64 a = std::max(start, from), b = std::min(end, to);
        if (a < b) {
            Piece p{TimeValue(b - a), -1, 0, e.rate};
            if (e.mediaTime >= 0) {
                SInt64 scaleDen = SInt64(movieScale) * 0x10000;
                // Moves into the media by the part cut off in front: an edit at media time 1000,
                // cut by 200 units at movie scale 600, media scale 1200 and rate 1.0, starts at
                // 1000 + 400 = 1400.
                p.mediaTime = TimeValue(e.mediaTime + (a - start) * mediaScale * e.rate / scaleDen);
                // The end is measured from the start of the edit, not from the piece, so rounding
                // is the same as for a piece that begins there. The minimum of 1 keeps mediaTime +
                // mediaSpan - 1 from falling before mediaTime.
                SInt64 endMedia = e.mediaTime + (b - start) * mediaScale * e.rate / scaleDen;
                p.mediaSpan = TimeValue(std::max<SInt64>(1, endMedia - p.mediaTime));
            }
            out.push_back(p);
        }
        start = end;
    }
    return out;
}

} // namespace

// Within one media the new edits simply point to the same media times. Between two media the
// samples under each piece are copied first and the edit points to the copies. After an error,
// pieces already inserted stay.
OSErr InsertTrackSegment(Track source, Track destination, TimeValue sourceIn,
                         TimeValue sourceDuration, TimeValue destinationIn) {
    if (!Live(source) || !Live(destination)) return Fail(invalidTrack);
    if (sourceIn < 0 || sourceDuration < 0 || destinationIn < 0) return Fail(paramErr);
    MediaRecord* from = source->media.get();
    MediaRecord* to = destination->media.get();
    if (!to) return Fail(invalidMedia);
    if (from && from->type != to->type) return Fail(mediaTypesDontMatch);
    TimeScale srcScale = source->movie->timeScale, dstScale = destination->movie->timeScale;
    // While the destination media has an edit session open, the sample bytes are copied into its
    // storage; otherwise its new samples refer to the source's data.
    bool copyData = to->editDepth > 0;
    TimeValue at = destinationIn;
    // The pieces are a separate copy, so InsertEdit may change the destination's edits even if
    // source and destination are the same track.
    for (const Piece& p : PiecesOf(source, sourceIn, sourceDuration)) {
        TimeValue span = ScaleTime(p.duration, srcScale, dstScale);
        // A piece that shrinks to nothing in the destination's scale is dropped, and the next one
        // takes its place.
        if (span <= 0) continue;
        Edit e{span, -1, p.rate};
        if (p.mediaTime >= 0 && from) {
            if (from == to) {
                e.mediaTime = p.mediaTime;
            } else {
                long firstRun = from->samples.RunAtTime(p.mediaTime);
                long lastRun = from->samples.RunAtTime(p.mediaTime + p.mediaSpan - 1);
                if (firstRun < 0 || lastRun < 0) return Fail(invalidSampleTable);
                // Samples in a run are equally long: in a run starting at 1000 with first sample
                // 11 and duration 100, time 1250 lies in sample 11 + 2 = 13. A duration of 0 picks
                // the first sample instead of dividing by it.
                auto sampleAt = [&](long r, TimeValue t) {
                    const SampleRun& s = from->samples.runs[size_t(r)];
                    return s.firstSample + UInt32(s.duration ? (t - s.start) / s.duration : 0);
                };
                UInt32 firstSample = sampleAt(firstRun, p.mediaTime);
                UInt32 lastSample = sampleAt(lastRun, p.mediaTime + p.mediaSpan - 1);
                TimeValue firstStart;
                SampleNumToMediaTime(from, long(firstSample), &firstStart, nullptr);
                TimeValue copiedAt = 0;
                if (OSErr err = CopySamples(from, to, firstSample, lastSample, copyData, &copiedAt))
                    return Fail(err);
                // Only whole samples are copied, so the first may begin before the piece. With the
                // piece at 1250, its sample at 1200, equal scales and the copy at 5000, the edit
                // starts at 5050.
                e.mediaTime = copiedAt + ScaleTime(p.mediaTime - firstStart, from->timeScale, to->timeScale);
            }
        }
        InsertEdit(destination, at, e);
        at += span;
    }
    return Fail(noErr);
}

// Copies every track of the source's stretch into new tracks of the destination at `at`.
static OSErr CopyTracks(Movie source, Movie destination, TimeValue in, TimeValue duration,
                        TimeValue at) {
    // Source track IDs and the IDs of their copies, needed below to redirect references.
    std::map<long, long> ids;
    std::vector<std::pair<TrackRecord*, TrackRecord*>> made;
    for (auto& s : source->tracks) {
        Track t = NewMovieTrack(destination, s->width, s->height, s->volume);
        if (!t) return GetMoviesError();
        // A copy keeps its source's track ID where the destination has it free, so that a
        // whole movie copied into an empty one is found again by the same IDs.
        bool taken = false;
        for (auto& other : destination->tracks) taken = taken || (other.get() != t && other->id == s->id);
        if (!taken && s->id > 0) {
            t->id = s->id;
            // Keeps the counter above the ID taken over, so that NewMovieTrack can't give it out
            // again: taking ID 5 raises a counter of 2 to 6.
            destination->nextTrackID = std::max(destination->nextTrackID, s->id + 1);
        }
        ids[s->id] = t->id;
        made.push_back({s.get(), t});
        t->enabled = s->enabled;
        if (!s->media) continue;
        if (!NewTrackMedia(t, s->media->type, s->media->timeScale, nullptr, 0))
            return GetMoviesError();
        MediaRecord* m = t->media.get();
        m->dataRefs = s->media->dataRefs;  // the new track refers to the source's data
        m->inputMap = s->media->inputMap;
        m->hasInputMap = s->media->hasInputMap;
        m->language = s->media->language;
        m->quality = s->media->quality;
        m->playHints = s->media->playHints;
        // Comes after NewTrackMedia, because graphics mode, colour and balance are copied only
        // when both tracks have a media.
        CopyTrackSettings(s.get(), t);
        if (OSErr err = InsertTrackSegment(s.get(), t, in, duration, at)) return err;
    }
    // References wait for a second pass, since one may point to a track copied later than its
    // owner. An ID without a copy becomes 0, the same mark as a deleted reference.
    for (auto& [s, t] : made) {
        t->references = s->references;
        for (auto& r : t->references)
            for (long& id : r.ids) id = ids.count(id) ? ids[id] : 0;
    }
    return noErr;
}

// The segment arrives in new tracks; the edits of tracks already in the destination are not moved
// to make room.
OSErr InsertMovieSegment(Movie source, Movie destination, TimeValue sourceIn,
                         TimeValue sourceDuration, TimeValue destinationIn) {
    if (!Live(source) || !Live(destination)) return Fail(invalidMovie);
    if (sourceIn < 0 || sourceDuration < 0 || destinationIn < 0) return Fail(paramErr);
    return Fail(CopyTracks(source, destination, sourceIn, sourceDuration, destinationIn));
}

// Tracks that end at or before the insertion time are passed over, as they have nothing to push
// back.
OSErr InsertEmptyMovieSegment(Movie movie, TimeValue at, TimeValue duration) {
    if (!Live(movie)) return Fail(invalidMovie);
    if (at < 0 || duration < 0) return Fail(paramErr);
    for (auto& t : movie->tracks)
        if (at < t->Duration()) InsertEdit(t.get(), at, Edit{duration, -1, 0x10000});
    return Fail(noErr);
}

// The same stretch is cut from every track, so what follows it stays in step.
OSErr DeleteMovieSegment(Movie movie, TimeValue start, TimeValue duration) {
    if (!Live(movie)) return Fail(invalidMovie);
    if (start < 0 || duration < 0) return Fail(paramErr);
    for (auto& t : movie->tracks) RemoveEdits(t.get(), start, duration);
    return Fail(noErr);
}

// Puts the whole source at the start of the destination's selection, without removing what is
// selected. There is no result to return, so errors are seen only through GetMoviesError.
void AddMovieSelection(Movie destination, Movie source) {
    if (!Live(source) || !Live(destination)) {
        SetError(invalidMovie);
        return;
    }
    TimeValue duration = GetMovieDuration(source);
    SetError(CopyTracks(source, destination, 0, duration, destination->selectionStart));
}
