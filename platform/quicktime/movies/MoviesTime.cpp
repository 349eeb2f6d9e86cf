// Interesting times of media, tracks and movies, and track-to-media time mapping.
// Sample searches are binary searches over the run table; a sample start reported in movie
// time is the first movie time unit at which the sample shows (rounded up).
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"

#include <algorithm>

using namespace vardo::qt::qtmodel;

namespace {

// Finds the next or previous time at which a sample, a sync sample or an edit starts, and maps
// track time to media time. Media queries go straight to NextSampleStart and PreviousSampleStart,
// which work on the run table in media units. Track queries go through TrackNext, whose helpers
// walk the edits with ForEachEdit; MovieTimeOf and MediaTimeOf convert between the two scales. The
// movie query asks TrackNext for each suitable track and keeps the nearest answer. A negative
// result means that nothing was found.
constexpr TimeValue kNone = -1;

// First sample start >= t (edge true) or > t, or -1; optionally sync samples only.
TimeValue NextSampleStart(const MediaRecord* media, TimeValue t, bool edge, bool syncOnly,
                          TimeValue* duration) {
    const SampleTable& table = media->samples;
    TimeValue total = table.Duration();
    if (table.runs.empty()) return kNone;
    long r;
    TimeValue candidate;
    // A time before the media counts as being ahead of the first sample, so the search starts at
    // time 0 whatever the edge flag says.
    if (t < 0) {
        r = 0;
        candidate = 0;
    } else {
        if (t >= total) return kNone;
        r = table.RunAtTime(t);
        if (r < 0) return kNone;
        const SampleRun& s = table.runs[size_t(r)];
        SInt64 k = s.duration ? (SInt64(t) - s.start) / s.duration : 0;
        SInt64 start = s.start + k * s.duration;
        // Moves on to the following sample unless the time is exactly on a start and edges are
        // allowed. With samples of 10 units, time 10 gives 10 with the edge flag and 20 without;
        // time 15 gives 20 either way.
        if (!(edge && start == t)) start += s.duration;
        // Past the last sample of this run, the answer is the start of the next run, or nothing if
        // this was the last.
        if (start >= SInt64(s.start) + SInt64(s.count) * s.duration) {
            ++r;
            if (size_t(r) >= table.runs.size()) return kNone;
            start = table.runs[size_t(r)].start;
        }
        candidate = TimeValue(start);
    }
    if (syncOnly) {
        // Has to run before allSync and syncRuns are read, as the search below relies on them
        // being up to date.
        table.RefreshSync();
        if (!table.allSync && (table.runs[size_t(r)].flags & mediaSampleNotSync)) {
            // The sync list holds run indexes in ascending order. The current run is not sync, so
            // the search lands on the first sync run after it, and that run's first sample is the
            // answer.
            auto it = std::lower_bound(table.syncRuns.begin(), table.syncRuns.end(), UInt32(r));
            if (it == table.syncRuns.end()) return kNone;
            r = long(*it);
            candidate = table.runs[size_t(r)].start;
        }
    }
    if (duration) *duration = table.runs[size_t(r)].duration;
    return candidate;
}

// Last sample start <= t (edge) or < t, or -1.
TimeValue PreviousSampleStart(const MediaRecord* media, TimeValue t, bool edge, bool syncOnly,
                              TimeValue* duration) {
    const SampleTable& table = media->samples;
    if (table.runs.empty() || t < 0 || (t == 0 && !edge)) return kNone;
    // Without the edge flag, stepping back one unit turns "before t" into "at or before t - 1":
    // with samples of 10 units, time 10 probes 9 and finds the sample at 0. The upper clamp lets a
    // time beyond the end find the last sample.
    TimeValue probe = std::min(edge ? t : t - 1, table.Duration() - 1);
    long r = table.RunAtTime(probe);
    if (r < 0) return kNone;
    const SampleRun* s = &table.runs[size_t(r)];
    SInt64 k = s->duration ? (SInt64(probe) - s->start) / s->duration : 0;
    if (syncOnly) {
        table.RefreshSync();
        if (!table.allSync && (s->flags & mediaSampleNotSync)) {
            auto it = std::upper_bound(table.syncRuns.begin(), table.syncRuns.end(), UInt32(r));
            if (it == table.syncRuns.begin()) return kNone;
            // The entry before the upper bound is the nearest sync run ahead of the current one.
            // Going backwards its last sample is the closest, hence count - 1.
            r = long(*--it);
            s = &table.runs[size_t(r)];
            k = s->count - 1;
        }
    }
    if (duration) *duration = s->duration;
    return TimeValue(s->start + k * s->duration);
}

// Rounds up for a positive divisor. Integer division already rounds negative values towards zero,
// which is up: 7 / 2 gives 4 and -7 / 2 gives -3.
SInt64 CeilDiv(SInt64 a, SInt64 b) { return a >= 0 ? (a + b - 1) / b : a / b; }

// One edit placed on the movie's time line. The end is exclusive, and the edit pointer is only
// valid while the track's edit list stays unchanged.
struct EditSpan {
    SInt64 start, end;
    const Edit* edit;
};

// Movie time at which media time x shows inside an edit.
SInt64 MovieTimeOf(const TrackRecord* track, const EditSpan& e, SInt64 x) {
    // The rate is 16.16 fixed point, so 0x10000 on the other side of the fraction cancels it at
    // normal speed. With a movie scale of 600 and a media scale of 1000, media time 4 is 2.4 movie
    // units into the edit and shows from 3.
    SInt64 num = (x - e.edit->mediaTime) * track->movie->timeScale * 0x10000;
    SInt64 den = SInt64(track->media->timeScale) * e.edit->rate;
    // A still-standing edit (rate 0, only read from files) shows its first media time
    // throughout; later media never shows.
    if (den <= 0) return x <= e.edit->mediaTime ? e.start : e.end;
    return e.start + CeilDiv(num, den);
}

// Rounds down for times inside the edit, unlike MovieTimeOf. With scales 600 and 1000 at normal
// rate, movie time 3 maps to media time 5. A rate of 0 gives the edit's first media time
// throughout.
SInt64 MediaTimeOf(const TrackRecord* track, const EditSpan& e, SInt64 t) {
    return e.edit->mediaTime + (t - e.start) * track->media->timeScale * e.edit->rate /
                                   (SInt64(track->movie->timeScale) * 0x10000);
}

// Edits store only durations, so start times are summed up on the way: durations 100 and 50 give
// the spans 0 to 100 and 100 to 150. The callback returns false to stop the walk.
template <typename F>
void ForEachEdit(const TrackRecord* track, F f) {
    SInt64 start = 0;
    for (const Edit& e : track->edits) {
        EditSpan span{start, start + e.duration, &e};
        if (!f(span)) return;
        start = span.end;
    }
}

TimeValue TrackNextSample(const TrackRecord* track, short flags, TimeValue time, bool forward,
                          TimeValue* duration) {
    bool edge = flags & nextTimeEdgeOK;
    // When both sample flags are set, the plain sample flag wins and sync is not required.
    bool sync = (flags & nextTimeSyncSample) && !(flags & nextTimeMediaSample);
    const MediaRecord* media = track->media.get();
    if (!media) return kNone;
    TimeValue found = kNone;
    if (forward) {
        ForEachEdit(track, [&](const EditSpan& e) {
            // Skips edits that are already over and empty ones, which have a negative media time
            // and show no samples.
            if (e.end <= time || (e.end == time && !edge) || e.edit->mediaTime < 0) return true;
            if (e.start > time || (edge && e.start == time)) {
                // Whatever sample the edit begins in starts showing at the edit's start.
                long r = media->samples.RunAtTime(e.edit->mediaTime);
                // The sync test looks at the run the edit begins in, since all samples of a run
                // share the same flags.
                bool ok = r >= 0 && (!sync || !(media->samples.runs[size_t(r)].flags & mediaSampleNotSync));
                if (ok) {
                    found = TimeValue(e.start);
                    if (duration)
                        *duration = ScaleTime(media->samples.runs[size_t(r)].duration,
                                              media->timeScale, track->movie->timeScale);
                    return false;
                }
            }
            SInt64 from = std::max<SInt64>(time, e.start);
            SInt64 x = MediaTimeOf(track, e, from);
            // The sample already under `from` may still start showing at `from` itself,
            // since sample starts round up to the next movie time unit.
            TimeValue d0 = 0;
            TimeValue s0 = PreviousSampleStart(media, TimeValue(x), true, sync, &d0);
            // A sample that began before the edit's first media time is left out here, as its
            // start is not shown in this edit.
            if (s0 >= 0 && s0 >= e.edit->mediaTime) {
                SInt64 t0 = std::max(e.start, MovieTimeOf(track, e, s0));
                if (t0 < e.end && (t0 > time || (edge && t0 == time))) {
                    found = TimeValue(t0);
                    if (duration) *duration = ScaleTime(d0, media->timeScale, track->movie->timeScale);
                    return false;
                }
            }
            bool edgeHere = true;  // media instants at or after the rounded-down time
            for (int guard = 0; guard < 4; ++guard) {
                TimeValue d = 0;
                TimeValue s = NextSampleStart(media, TimeValue(x), edgeHere, sync, &d);
                if (s < 0) return false;
                SInt64 t = std::max(e.start, MovieTimeOf(track, e, s));
                if (t >= e.end) return true;
                // Rounding can place a later media start on a movie time that is not past the
                // requested one; such a sample is passed over and the next one tried.
                if (t > time || (edge && t == time)) {
                    found = TimeValue(t);
                    if (duration) *duration = ScaleTime(d, media->timeScale, track->movie->timeScale);
                    return false;
                }
                x = s;
                // With the edge off, the next search begins strictly after the sample just tried,
                // so it cannot return the same one again.
                edgeHere = false;
            }
            return true;
        });
        return found;
    }
    // Edits are walked from the front, and a hit in a later edit overwrites an earlier one, so the
    // last value stored is the latest start. The walk ends at the first edit that begins too late.
    ForEachEdit(track, [&](const EditSpan& e) {
        if (e.start > time || (e.start == time && !edge)) return false;
        if (e.edit->mediaTime < 0) return true;
        // The end is exclusive, so the last movie unit of an edit is end - 1; a later time is
        // pulled back to it.
        SInt64 until = std::min<SInt64>(time, e.end - 1);
        SInt64 x = MediaTimeOf(track, e, until);
        TimeValue d = 0;
        TimeValue s = PreviousSampleStart(media, TimeValue(x), true, sync, &d);
        while (s >= 0) {
            SInt64 t = std::max(e.start, MovieTimeOf(track, e, s));
            if (t < time || (edge && t == time)) {
                found = TimeValue(t);
                if (duration) *duration = ScaleTime(d, media->timeScale, track->movie->timeScale);
                break;
            }
            // Once a sample reaches back to the edit's first media time, earlier ones would all be
            // clamped to the same edit start, so going on could not change the answer.
            if (s <= e.edit->mediaTime) break;
            s = PreviousSampleStart(media, s, false, sync, &d);
        }
        return true;
    });
    return found;
}

// Empty edits count too, as only start times are compared. For starts 0, 100 and 150 and time 100,
// forward gives 150 and backward gives 0; with the edge flag both give 100.
TimeValue TrackNextEdit(const TrackRecord* track, short flags, TimeValue time, bool forward,
                        TimeValue* duration) {
    bool edge = flags & nextTimeEdgeOK;
    TimeValue found = kNone;
    ForEachEdit(track, [&](const EditSpan& e) {
        bool after = e.start > time || (edge && e.start == time);
        bool before = e.start < time || (edge && e.start == time);
        if (forward && after) {
            found = TimeValue(e.start);
            if (duration) *duration = e.edit->duration;
            return false;
        }
        if (!forward && before) {
            found = TimeValue(e.start);
            if (duration) *duration = e.edit->duration;
        }
        // Forward keeps going until a hit returns above. Backward goes on while edits begin before
        // the time, each hit replacing the last.
        return forward || e.start < time;
    });
    return found;
}

// Only the sign of the rate matters, and zero counts as forward. Sample flags take priority over
// edit flags; with neither kind set there is no answer.
TimeValue TrackNext(const TrackRecord* track, short flags, TimeValue time, Fixed rate,
                    TimeValue* duration) {
    bool forward = rate >= 0;
    if (flags & (nextTimeMediaSample | nextTimeSyncSample))
        return TrackNextSample(track, flags, time, forward, duration);
    if (flags & (nextTimeMediaEdit | nextTimeTrackEdit))
        return TrackNextEdit(track, flags, time, forward, duration);
    return kNone;
}

} // namespace

// Times are in media units, and only sample flags are considered, since edits belong to tracks.
// Finding nothing is not an error: the time is -1, the duration 0 and the error state noErr.
void GetMediaNextInterestingTime(Media media, short flags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
    if (!Live(media)) {
        SetError(invalidMedia);
        return;
    }
    bool edge = flags & nextTimeEdgeOK;
    bool sync = (flags & nextTimeSyncSample) && !(flags & nextTimeMediaSample);
    TimeValue d = 0, t = kNone;
    if (flags & (nextTimeMediaSample | nextTimeSyncSample))
        t = rate >= 0 ? NextSampleStart(media, time, edge, sync, &d)
                      : PreviousSampleStart(media, time, edge, sync, &d);
    if (interestingTime) *interestingTime = t;
    if (interestingDuration) *interestingDuration = t < 0 ? 0 : d;
    SetError(noErr);
}

// Works in movie time, including the duration, and reports an empty search the same way as the
// media version.
void GetTrackNextInterestingTime(Track track, short flags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
    if (!Live(track)) {
        SetError(invalidTrack);
        return;
    }
    TimeValue d = 0;
    TimeValue t = TrackNext(track, flags, time, rate, &d);
    if (interestingTime) *interestingTime = t;
    if (interestingDuration) *interestingDuration = t < 0 ? 0 : d;
    SetError(noErr);
}

void GetMovieNextInterestingTime(Movie movie, short flags, short numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
    if (!Live(movie)) {
        SetError(invalidMovie);
        return;
    }
    TimeValue best = kNone, bestDuration = 0;
    for (auto& t : movie->tracks) {
        // Disabled tracks and tracks without media have no say in the movie's answer.
        if (!t->enabled || !t->media) continue;
        // The filter applies only with a positive count and a non-null list; otherwise all media
        // types are accepted.
        if (numMediaTypes > 0 && whichMediaTypes &&
            std::find(whichMediaTypes, whichMediaTypes + numMediaTypes, t->media->type) ==
                whichMediaTypes + numMediaTypes)
            continue;
        TimeValue d = 0;
        TimeValue n = TrackNext(t.get(), flags, time, rate, &d);
        if (n < 0) continue;
        // Forward keeps the smallest time and backward the largest. The comparison is strict, so
        // on a tie the earlier track in the list supplies the duration.
        if (best < 0 || (rate >= 0 ? n < best : n > best)) {
            best = n;
            bestDuration = d;
        }
    }
    if (interestingTime) *interestingTime = best;
    if (interestingDuration) *interestingDuration = best < 0 ? 0 : bestDuration;
    SetError(noErr);
}

// Gives -1 for a time outside the edits, inside an empty edit or on a track without media. The
// error state is still noErr then, so callers must test the result itself.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track) {
    if (!Live(track)) {
        SetError(invalidTrack);
        return -1;
    }
    SetError(noErr);
    if (!track->media) return -1;
    TimeValue result = -1;
    ForEachEdit(track, [&](const EditSpan& e) {
        // With an exclusive end, a time on the border of two edits belongs to the later one.
        if (value >= e.start && value < e.end) {
            if (e.edit->mediaTime >= 0) result = TimeValue(MediaTimeOf(track, e, value));
            return false;
        }
        return true;
    });
    return result;
}
