// Edit lists in movie time: splitting, inserting, removing and merging edits.
#include "quicktime/movies/MovieModel.h"

#include <algorithm>

namespace vardo::qt::qtmodel {

// A track without a movie falls back to 600, the default scale of a new movie record.
static TimeScale MovieScale(const TrackRecord* track) {
    return track->movie ? track->movie->timeScale : 600;
}

static TimeScale MediaScale(const TrackRecord* track) {
    return track->media ? track->media->timeScale : MovieScale(track);
}

// Media time covered by a stretch of an edit, truncated toward zero.
static SInt64 MediaSpan(const TrackRecord* track, SInt64 movieSpan, Fixed rate) {
    // With a movie scale of 600 and a media scale of 44100, 300 movie units cover 22050 media
    // units at normal rate and 11025 at rate 0x8000. Normal rate takes the shorter formula, which
    // keeps the product smaller.
    SInt64 mediaScale = MediaScale(track), movieScale = MovieScale(track);
    if (rate == 0x10000) return movieSpan * mediaScale / movieScale;
    return movieSpan * mediaScale * rate / (movieScale * 0x10000);
}

// Makes t a boundary between edits without changing what plays. With edits of 100 and 200, a split
// at 150 leaves 100, 50 and 150, the last starting further into the media by the span of 50 movie
// units.
void SplitEditsAt(TrackRecord* track, TimeValue t) {
    auto& edits = track->edits;
    SInt64 start = 0;
    for (size_t i = 0; i < edits.size(); ++i) {
        SInt64 end = start + edits[i].duration;
        if (t == start || t == end) return;
        if (t > start && t < end) {
            Edit tail = edits[i];
            tail.duration = TimeValue(end - t);
            // An empty edit has no media position to advance; its tail keeps -1 and stays empty.
            if (tail.mediaTime >= 0)
                tail.mediaTime = TimeValue(tail.mediaTime + MediaSpan(track, t - start, tail.rate));
            edits[i].duration = TimeValue(t - start);
            edits.insert(edits.begin() + long(i) + 1, tail);
            return;
        }
        start = end;
    }
    // Reached when t lies past the last edit: an empty edit fills the gap, so an insert beyond the
    // end lands at its proper time.
    if (t > start) edits.push_back(Edit{TimeValue(t - start), -1, 0x10000});
}

// Expects a boundary at t, so call SplitEditsAt first; without one the answer is the first edit
// after t. A time at or past the end gives the size of the list, which works as an insert
// position.
size_t EditIndexAt(const TrackRecord* track, TimeValue t) {
    SInt64 start = 0;
    for (size_t i = 0; i < track->edits.size(); ++i) {
        if (start >= t) return i;
        start += track->edits[i].duration;
    }
    return track->edits.size();
}

// Drops edits of no duration and joins neighbours that play on without a break.
void MergeEdits(TrackRecord* track) {
    auto& edits = track->edits;
    std::vector<Edit> out;
    out.reserve(edits.size());
    for (const Edit& e : edits) {
        if (e.duration <= 0) continue;
        if (!out.empty()) {
            Edit& last = out.back();
            if (last.mediaTime < 0 && e.mediaTime < 0) {
                last.duration += e.duration;
                continue;
            }
            // The end of the last edit is computed with the same truncation as in SplitEditsAt, so
            // a split with nothing inserted joins up again exactly.
            if (last.mediaTime >= 0 && e.mediaTime >= 0 && last.rate == e.rate &&
                last.mediaTime + MediaSpan(track, last.duration, last.rate) == e.mediaTime) {
                last.duration += e.duration;
                continue;
            }
        }
        out.push_back(e);
    }
    edits.swap(out);
}

// Pushes everything from at onward later by the new edit's duration; nothing is overwritten.
void InsertEdit(TrackRecord* track, TimeValue at, const Edit& edit) {
    SplitEditsAt(track, at);
    size_t i = EditIndexAt(track, at);
    track->edits.insert(track->edits.begin() + long(i), edit);
    MergeEdits(track);
}

void RemoveEdits(TrackRecord* track, TimeValue start, TimeValue duration) {
    TimeValue total = track->Duration();
    if (start >= total || duration <= 0) return;
    // The sum is taken in 64 bits and held to the track's end, so an overlong duration removes
    // just what is there and the second split adds no padding.
    SInt64 end = std::min<SInt64>(SInt64(start) + duration, total);
    SplitEditsAt(track, start);
    SplitEditsAt(track, TimeValue(end));
    // Both indexes are taken after both splits, because a split inserts an element and would shift
    // an index found earlier.
    size_t a = EditIndexAt(track, start), b = EditIndexAt(track, TimeValue(end));
    track->edits.erase(track->edits.begin() + long(a), track->edits.begin() + long(b));
    MergeEdits(track);
}

} // namespace vardo::qt::qtmodel

// Empty edits count too, so a leading offset is part of the duration; a track without edits
// answers 0.
TimeValue TrackRecord::Duration() const {
    SInt64 d = 0;
    for (const auto& e : edits) d += e.duration;
    return TimeValue(d);
}
