// Movies and tracks: creation, disposal, queries and settings.
#include "quicktime/movies/MovieModel.h"

#include "quicktime/Components.h"
#include "quicktime/NextTask.h"
#include "quicktime/Playback.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

using namespace vardo::qt;

using namespace vardo::qt::qtmodel;

namespace {
// Both errors are kept per thread, so a caller must ask for them on the thread that made the
// failing call.
thread_local OSErr tLastError = noErr;
thread_local OSErr tStickyError = noErr;

// The movie layer's registries are never destroyed: a program may keep movies in static
// objects whose destructors run at exit after this file's statics would have gone, and
// disposing a movie then must still find them.
std::mutex gLiveLock;
// Returns the set without locking; callers hold gLiveLock for as long as they use it.
std::unordered_set<const void*>& LiveSet() {
    static auto* set = new std::unordered_set<const void*>;
    return *set;
}
void AddLive(const void* p) {
    std::lock_guard<std::mutex> g(gLiveLock);
    LiveSet().insert(p);
}
void RemoveLive(const void* p) {
    std::lock_guard<std::mutex> g(gLiveLock);
    LiveSet().erase(p);
}
std::mutex gHookLock;
// As with LiveSet, the lock is the caller's duty, here gHookLock.
std::vector<MovieDisposalHook>& DisposalHooks() {
    static auto* hooks = new std::vector<MovieDisposalHook>;
    return *hooks;
}

// Only the address is compared and nothing is read through it, so a pointer to a disposed object
// can be tested. Movies, tracks and media share the one set.
bool IsLive(const void* p) {
    if (!p) return false;
    std::lock_guard<std::mutex> g(gLiveLock);
    return LiveSet().count(p) != 0;
}
} // namespace

namespace vardo::qt::qtmodel {

// Success resets the last error but leaves the sticky one, which holds the first failure until
// ClearMoviesStickyError. After invalidTrack, paramErr and noErr in turn, the last error is noErr
// and the sticky one invalidTrack.
void SetError(OSErr err) {
    tLastError = err;
    if (err != noErr && tStickyError == noErr) tStickyError = err;
}
bool Live(const MovieRecord* m) { return IsLive(m); }
bool Live(const TrackRecord* t) { return IsLive(t); }
bool Live(const MediaRecord* m) { return IsLive(m); }

// The scale entries are 16.16 fixed point, where 0x10000 is 1.0, while the bottom right entry is
// 2.30, where 1.0 is 0x40000000.
void SetIdentity(MatrixRecord* m) {
    std::memset(m, 0, sizeof *m);
    m->matrix[0][0] = m->matrix[1][1] = 0x10000;
    m->matrix[2][2] = 0x40000000;
}

// Live refuses a media until it is entered here; ForgetTrack takes it out again along with its
// track.
void RegisterMedia(MediaRecord* media) { AddLive(media); }

// A null hook is ignored and a second registration has no effect, so a hook runs once for each
// disposed movie.
void AddMovieDisposalHook(MovieDisposalHook hook) {
    std::lock_guard<std::mutex> g(gHookLock);
    auto& hooks = DisposalHooks();
    if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end())
        hooks.push_back(hook);
}

} // namespace vardo::qt::qtmodel

// Types that carry both picture and sound, 'MPEG' and 'm2s ', appear here and in IsAudible, so
// such a track is found by either characteristic.
bool MediaRecord::IsVisual() const {
    switch (type) {
    case 'vide': case 'text': case 'vASF': case 'm2VS': case 'MPEG': case 'm1v ': case 'm2v ':
    case 'm2s ': case 'qtvr': case 'sprt': case 'flsh': case 'sdsm': case 'odsm':
        return true;
    default: return false;
    }
}

bool MediaRecord::IsAudible() const {
    switch (type) {
    case 'soun': case 'aASF': case 'm2AS': case 'MPEG': case 'm2s ':
        return true;
    default: return false;
    }
}

// Resets only the last error; a sticky error from earlier calls survives.
OSErr EnterMovies() {
    SetError(noErr);
    return noErr;
}
void ExitMovies() { SetError(noErr); }
OSErr GetMoviesError() { return tLastError; }
OSErr GetMoviesStickyError() { return tStickyError; }
void ClearMoviesStickyError() { tStickyError = noErr; }

// Returns from the function that uses it, so it has to come before the first access to the movie.
// The variable arguments are the return value, left out in void functions.
#define CHECK_MOVIE(m, ...)                                                                    \
    if (!Live(m)) {                                                                            \
        SetError(invalidMovie);                                                                \
        return __VA_ARGS__;                                                                    \
    }
#define CHECK_TRACK(t, ...)                                                                    \
    if (!Live(t)) {                                                                            \
        SetError(invalidTrack);                                                                \
        return __VA_ARGS__;                                                                    \
    }

// The record is entered in the live set before it is handed out, because the other calls refuse a
// movie that isn't there. Of the flags only newMovieActive is looked at.
Movie NewMovie(long flags) {
    Movie m = new (std::nothrow) MovieRecord();
    if (!m) {
        SetError(memFullErr);
        return nullptr;
    }
    SetIdentity(&m->matrix);
    m->active = (flags & newMovieActive) != 0;
    AddLive(m);
    SetError(noErr);
    return m;
}

namespace {
// Movies whose rate is not 0; when they need their idle time is playback's business.
std::mutex gPlayingLock;
std::unordered_set<const MovieRecord*>& gPlaying = *new std::unordered_set<const MovieRecord*>;

// Adding a movie twice or removing one that isn't in the set does no harm, so callers needn't know
// its earlier state.
void NotePlaying(const MovieRecord* movie, bool playing) {
    std::lock_guard<std::mutex> g(gPlayingLock);
    if (playing)
        gPlaying.insert(movie);
    else
        gPlaying.erase(movie);
}
} // namespace

// Takes the movie out of the playing set without changing its rate or calling RateChanged, unlike
// SetMovieRate with 0.
void vardo::qt::qtmodel::NoteStopped(const MovieRecord* movie) { NotePlaying(movie, false); }

void vardo::qt::qtmodel::AnnounceNextTaskOfPlayingMovies() { vardo::qt::playback::AnnounceNextTask(); }

// Ends only the validity of the pointers; the memory is released later by the owning unique_ptr.
// It must run while the track still exists, since it reads t->media.
static void ForgetTrack(TrackRecord* t) {
    if (t->media) RemoveLive(t->media.get());
    RemoveLive(t);
}

// The hooks run first, while the movie and its tracks are still live and complete. Playback then
// lets go of the movie, all pointers leave the live set, and only then does delete free the movie
// and the tracks it owns.
void DisposeMovie(Movie movie) {
    CHECK_MOVIE(movie);
    // Hooks are called from a copy with the lock released, so one that calls AddMovieDisposalHook
    // doesn't deadlock. A hook added that way first runs at the next disposal.
    std::vector<MovieDisposalHook> hooks;
    {
        std::lock_guard<std::mutex> g(gHookLock);
        hooks = DisposalHooks();
    }
    for (auto hook : hooks) hook(movie);
    NotePlaying(movie, false);
    vardo::qt::playback::Forget(movie);
    for (auto& t : movie->tracks) ForgetTrack(t.get());
    RemoveLive(movie);
    delete movie;
    SetError(noErr);
}

TimeScale GetMovieTimeScale(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->timeScale;
}

// Converts all times held in movie units so that they stand for the same moments as before: at a
// change from 600 to 1200, an edit of 300 becomes 600. The mediaTime of an edit is left alone, as
// it counts in the media's own scale.
void SetMovieTimeScale(Movie movie, TimeScale scale) {
    CHECK_MOVIE(movie);
    if (scale <= 0) {
        SetError(paramErr);
        return;
    }
    TimeScale old = movie->timeScale;
    auto re = [&](TimeValue& v) { v = ScaleTime(v, old, scale); };
    for (auto& t : movie->tracks) {
        for (auto& e : t->edits) re(e.duration);
        // An edit shorter than one unit of the new scale is gone, not an edit of length 0.
        MergeEdits(t.get());
    }
    re(movie->time);
    re(movie->selectionStart);
    re(movie->selectionDuration);
    re(movie->previewTime);
    re(movie->previewDuration);
    re(movie->posterTime);
    movie->timeScale = scale;
    SetError(noErr);
}

// The longest track decides. The value is worked out at each call, so edits need no step to update
// it; a movie without tracks gives 0.
TimeValue GetMovieDuration(Movie movie) {
    CHECK_MOVIE(movie, 0);
    TimeValue d = 0;
    for (auto& t : movie->tracks) d = std::max(d, t->Duration());
    SetError(noErr);
    return d;
}

// The second parameter is ignored and may be null.
TimeValue GetMovieTime(Movie movie, void*) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->time;
}

// Negative times become 0, but there is no upper limit, so the time may lie past the movie's end.
// The new time is stored before playback is told.
void SetMovieTimeValue(Movie movie, TimeValue t) {
    CHECK_MOVIE(movie);
    movie->time = t < 0 ? 0 : t;
    vardo::qt::playback::TimeSet(movie);
    SetError(noErr);
}

Fixed GetMovieRate(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->rate;
}
// Any rate other than 0, negative ones included, counts as playing. Rate and playing set are both
// up to date before playback gets the old and new rates.
void SetMovieRate(Movie movie, Fixed rate) {
    CHECK_MOVIE(movie);
    Fixed old = movie->rate;
    movie->rate = rate;
    NotePlaying(movie, rate != 0);
    vardo::qt::playback::RateChanged(movie, old, rate);
    SetError(noErr);
}
Fixed GetMoviePreferredRate(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->preferredRate;
}
void SetMoviePreferredRate(Movie movie, Fixed rate) {
    CHECK_MOVIE(movie);
    movie->preferredRate = rate;
    SetError(noErr);
}
// Reports noErr for every live movie; the call to Preroll has no influence on the result.
OSErr PrerollMovie(Movie movie, TimeValue time, Fixed rate) {
    CHECK_MOVIE(movie, invalidMovie);
    vardo::qt::playback::Preroll(movie, time, rate);
    SetError(noErr);
    return noErr;
}
short GetMovieVolume(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->volume;
}
void SetMovieVolume(Movie movie, short volume) {
    CHECK_MOVIE(movie);
    short old = movie->volume;
    movie->volume = volume;
    // Playback hears only of real changes, so setting the same volume again costs nothing there.
    if (old != volume) vardo::qt::playback::VolumeChanged(movie);
    SetError(noErr);
}
short GetMoviePreferredVolume(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->preferredVolume;
}
void GetMovieMatrix(Movie movie, MatrixRecord* matrix) {
    CHECK_MOVIE(movie);
    if (!matrix) {
        SetError(paramErr);
        return;
    }
    *matrix = movie->matrix;
    SetError(noErr);
}
// A null matrix means identity here, whereas GetMovieMatrix answers null with paramErr.
void SetMovieMatrix(Movie movie, const MatrixRecord* matrix) {
    CHECK_MOVIE(movie);
    if (matrix)
        movie->matrix = *matrix;
    else
        SetIdentity(&movie->matrix);
    SetError(noErr);
}
void GetMovieSelection(Movie movie, TimeValue* start, TimeValue* duration) {
    CHECK_MOVIE(movie);
    if (start) *start = movie->selectionStart;
    if (duration) *duration = movie->selectionDuration;
    SetError(noErr);
}
// Start and duration are limited separately: a start of -5 with a duration of 10 becomes 0 and 10,
// not 0 and 5.
void SetMovieSelection(Movie movie, TimeValue start, TimeValue duration) {
    CHECK_MOVIE(movie);
    movie->selectionStart = std::max<TimeValue>(0, start);
    movie->selectionDuration = std::max<TimeValue>(0, duration);
    SetError(noErr);
}
// Cuts the selected stretch out of every track. The start stays and the duration drops to 0, which
// leaves an insertion point where the selection was.
void ClearMovieSelection(Movie movie) {
    CHECK_MOVIE(movie);
    for (auto& t : movie->tracks) RemoveEdits(t.get(), movie->selectionStart, movie->selectionDuration);
    movie->selectionDuration = 0;
    SetError(noErr);
}
// Only bits set in mask change. Hints 0101 with flags 0010 and mask 0011 become 0100 | 0010 =
// 0110.
void SetMoviePlayHints(Movie movie, long flags, long mask) {
    CHECK_MOVIE(movie);
    movie->playHints = (movie->playHints & ~mask) | (flags & mask);
    SetError(noErr);
}
long GetMoviePlayHints(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return movie->playHints;
}
void SetMovieActive(Movie movie, Boolean active) {
    CHECK_MOVIE(movie);
    movie->active = active != 0;
    SetError(noErr);
}
Boolean GetMovieActive(Movie movie) {
    CHECK_MOVIE(movie, false);
    SetError(noErr);
    return movie->active;
}
void SetMovieProgressProc(Movie movie, MovieProgressUPP proc, long refcon) {
    CHECK_MOVIE(movie);
    movie->progressProc = proc;
    movie->progressRefCon = refcon;
    SetError(noErr);
}
// Either pointer may be null if the caller wants just the other value.
void GetMovieProgressProc(Movie movie, MovieProgressUPP* proc, long* refcon) {
    CHECK_MOVIE(movie);
    if (proc) *proc = movie->progressProc;
    if (refcon) *refcon = movie->progressRefCon;
    SetError(noErr);
}

// Copies the bytes, so the caller keeps the handle. A null handle and one whose master pointer is
// null both give an empty vector.
static std::vector<UInt8> HandleBytes(Handle h) {
    if (!h || !*h) return {};
    Size n = GetHandleSize(h);
    return std::vector<UInt8>(reinterpret_cast<UInt8*>(*h), reinterpret_cast<UInt8*>(*h) + n);
}

// Makes a new handle that belongs to the caller. Null means that NewHandle failed; empty bytes
// still give a handle, of size 0.
static Handle BytesHandle(const std::vector<UInt8>& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// The reference is resolved before anything is stored, so a failure leaves the old default in
// place.
OSErr SetMovieDefaultDataRef(Movie movie, Handle dataRef, OSType dataRefType) {
    CHECK_MOVIE(movie, invalidMovie);
    std::vector<UInt8> bytes = HandleBytes(dataRef);
    std::shared_ptr<dataref::DataStore> store;
    if (OSErr err = dataref::ResolveDataRef(bytes, dataRefType, &store)) {
        SetError(err);
        return err;
    }
    // A zero 'hndl' reference asked for a new handle: keep the one now made, so that every
    // media of this movie stores into the same handle.
    if (dataRefType == 'hndl' && !store->IsFile()) {
        // The stored reference is the value of the handle itself, so the bytes are exactly one
        // pointer long.
        Handle h = store->GetHandle();
        bytes.assign(sizeof(Handle), 0);
        std::memcpy(bytes.data(), &h, sizeof h);
    }
    // These three belong together: MediaStorage copies them as one entry into a media that has no
    // data reference yet. Media that already have one are not affected.
    movie->defaultRef = bytes;
    movie->defaultRefType = dataRefType;
    movie->defaultStore = store;
    SetError(noErr);
    return noErr;
}

// A type of 0 means that no default was set; the handle is then null and the call still succeeds.
// Otherwise the caller receives its own copy.
OSErr GetMovieDefaultDataRef(Movie movie, Handle* dataRef, OSType* dataRefType) {
    CHECK_MOVIE(movie, invalidMovie);
    if (dataRef) *dataRef = movie->defaultRefType ? BytesHandle(movie->defaultRef) : nullptr;
    if (dataRefType) *dataRefType = movie->defaultRefType;
    SetError(noErr);
    return noErr;
}

// Time scale, current time, selection and tracks of the destination stay as they are.
void CopyMovieSettings(Movie source, Movie destination) {
    CHECK_MOVIE(source);
    CHECK_MOVIE(destination);
    destination->matrix = source->matrix;
    destination->clip = source->clip;
    destination->hasClip = source->hasClip;
    destination->volume = source->volume;
    destination->preferredVolume = source->preferredVolume;
    destination->preferredRate = source->preferredRate;
    destination->playHints = source->playHints;
    destination->userData = source->userData;
    SetError(noErr);
}

long GetMovieTrackCount(Movie movie) {
    CHECK_MOVIE(movie, 0);
    SetError(noErr);
    return long(movie->tracks.size());
}

// The index counts from 1 in the order of the track list, so it shifts when an earlier track is
// disposed; a track ID does not.
Track GetMovieIndTrack(Movie movie, long index) {
    CHECK_MOVIE(movie, nullptr);
    if (index < 1 || size_t(index) > movie->tracks.size()) {
        SetError(badTrackIndex);
        return nullptr;
    }
    SetError(noErr);
    return movie->tracks[size_t(index - 1)].get();
}

// The index counts matching tracks only: among sound, video, video, index 2 of 'vide' gives the
// third track. Tracks without media never match. If both the media type and the characteristic
// flag are set, meeting either is enough.
Track GetMovieIndTrackType(Movie movie, long index, OSType what, long flags) {
    CHECK_MOVIE(movie, nullptr);
    SetError(noErr);
    long seen = 0;
    for (auto& t : movie->tracks) {
        if ((flags & movieTrackEnabledOnly) && !t->enabled) continue;
        if (!t->media) continue;
        bool match = false;
        if (flags & movieTrackMediaType) match = match || t->media->type == what;
        if (flags & movieTrackCharacteristic) {
            if (what == VisualMediaCharacteristic) match = match || t->media->IsVisual();
            if (what == AudioMediaCharacteristic) match = match || t->media->IsAudible();
            if (what == kCharacteristicIsAnMpegTrack) {
                OSType ty = t->media->type;
                match = match || ty == 'MPEG' || ty == 'm1v ' || ty == 'm2s ' || ty == 'm2v ';
            }
        }
        if (match && ++seen == index) return t.get();
    }
    return nullptr;  // finding nothing is not an error
}

// Unlike GetMovieIndTrackType, finding nothing is an error here.
Track GetMovieTrack(Movie movie, long trackID) {
    CHECK_MOVIE(movie, nullptr);
    for (auto& t : movie->tracks) {
        if (t->id == trackID) {
            SetError(noErr);
            return t.get();
        }
    }
    SetError(trackIDNotFound);
    return nullptr;
}

// --- tracks

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, short volume) {
    CHECK_MOVIE(movie, nullptr);
    Track t = new (std::nothrow) TrackRecord();
    if (!t) {
        SetError(memFullErr);
        return nullptr;
    }
    t->movie = movie;
    // IDs count upwards and the number of a disposed track isn't handed out again by this counter,
    // so an old ID doesn't come to mean a new track.
    t->id = movie->nextTrackID++;
    t->width = width;
    t->height = height;
    t->volume = volume;
    SetIdentity(&t->matrix);
    // From here on the movie owns the track; the pointer returned to the caller is only borrowed.
    movie->tracks.emplace_back(t);
    AddLive(t);
    SetError(noErr);
    return t;
}

// The track's ID is still needed to clear references to it, so the erase that frees the record
// comes last.
void DisposeMovieTrack(Track track) {
    CHECK_TRACK(track);
    Movie movie = track->movie;
    ForgetTrack(track);
    auto& list = movie->tracks;
    for (auto& other : list) {
        // References to the track become 0 instead of being removed, because callers address the
        // others in the list by index.
        for (auto& ref : other->references)
            for (long& id : ref.ids)
                if (id == track->id) id = 0;
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::unique_ptr<TrackRecord>& p) { return p.get() == track; }),
               list.end());
    SetError(noErr);
}

Movie GetTrackMovie(Track track) {
    CHECK_TRACK(track, nullptr);
    SetError(noErr);
    return track->movie;
}
Media GetTrackMedia(Track track) {
    CHECK_TRACK(track, nullptr);
    SetError(noErr);
    return track->media.get();
}
long GetTrackID(Track track) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    return track->id;
}
Boolean GetTrackEnabled(Track track) {
    CHECK_TRACK(track, false);
    SetError(noErr);
    return track->enabled;
}
void SetTrackEnabled(Track track, Boolean enabled) {
    CHECK_TRACK(track);
    track->enabled = enabled != 0;
    SetError(noErr);
}
TimeValue GetTrackDuration(Track track) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    return track->Duration();
}
// An offset is stored as a leading empty edit, marked by a negative mediaTime. Edits of empty 300
// and media 600 give an offset of 300.
TimeValue GetTrackOffset(Track track) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    if (!track->edits.empty() && track->edits[0].mediaTime < 0)
        return track->edits[0].duration;
    return 0;
}
// The old leading empty edit goes first, so that the offset is replaced, not added to: empty 300
// and media 600 with an offset of 100 become empty 100 and media 600. An offset of 0 just removes
// it.
void SetTrackOffset(Track track, TimeValue offset) {
    CHECK_TRACK(track);
    if (offset < 0) {
        SetError(paramErr);
        return;
    }
    auto& e = track->edits;
    if (!e.empty() && e[0].mediaTime < 0) e.erase(e.begin());
    if (offset > 0) e.insert(e.begin(), Edit{offset, -1, 0x10000});
    MergeEdits(track);
    SetError(noErr);
}
short GetTrackLayer(Track track) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    return track->layer;
}
void SetTrackLayer(Track track, short layer) {
    CHECK_TRACK(track);
    track->layer = layer;
    SetError(noErr);
}
void GetTrackMatrix(Track track, MatrixRecord* matrix) {
    CHECK_TRACK(track);
    if (!matrix) {
        SetError(paramErr);
        return;
    }
    *matrix = track->matrix;
    SetError(noErr);
}
void SetTrackMatrix(Track track, const MatrixRecord* matrix) {
    CHECK_TRACK(track);
    if (matrix)
        track->matrix = *matrix;
    else
        SetIdentity(&track->matrix);
    SetError(noErr);
}
void GetTrackDimensions(Track track, Fixed* width, Fixed* height) {
    CHECK_TRACK(track);
    if (width) *width = track->width;
    if (height) *height = track->height;
    SetError(noErr);
}
void SetTrackDimensions(Track track, Fixed width, Fixed height) {
    CHECK_TRACK(track);
    track->width = width;
    track->height = height;
    SetError(noErr);
}
short GetTrackVolume(Track track) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    return track->volume;
}
void SetTrackVolume(Track track, short volume) {
    CHECK_TRACK(track);
    track->volume = volume;
    SetError(noErr);
}
Handle GetTrackClipRgnData(Track track) {
    CHECK_TRACK(track, nullptr);
    SetError(noErr);
    return track->hasClip ? BytesHandle(track->clip) : nullptr;
}
// A null region removes the clip. A handle that isn't null sets hasClip even if it holds no bytes.
void SetTrackClipRgnData(Track track, Handle region) {
    CHECK_TRACK(track);
    track->hasClip = region != nullptr;
    track->clip = HandleBytes(region);
    SetError(noErr);
}

// Both tracks must belong to one movie, because references are stored as track IDs, which have
// meaning only within their movie. There is one list for each reference type.
OSErr AddTrackReference(Track track, Track referenced, OSType refType, long* addedIndex) {
    CHECK_TRACK(track, invalidTrack);
    CHECK_TRACK(referenced, invalidTrack);
    if (referenced->movie != track->movie) {
        SetError(paramErr);
        return paramErr;
    }
    qtmodel::TrackReference* ref = nullptr;
    for (auto& r : track->references)
        if (r.type == refType) ref = &r;
    if (!ref) {
        track->references.push_back({refType, {}});
        // The pointer is taken after push_back, which may move the elements of the vector.
        ref = &track->references.back();
    }
    // A track already in the list keeps its place and its index, counted from 1, is returned. New
    // entries go to the end; slots cleared to 0 are not filled again.
    long index = 0;
    for (size_t i = 0; i < ref->ids.size(); ++i)
        if (ref->ids[i] == referenced->id) index = long(i + 1);
    if (!index) {
        ref->ids.push_back(referenced->id);
        index = long(ref->ids.size());
    }
    if (addedIndex) *addedIndex = index;
    SetError(noErr);
    return noErr;
}

// Cleared slots are counted too, so indexes from 1 up to this count are valid to ask for, though
// some may give null.
long GetTrackReferenceCount(Track track, OSType refType) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    for (auto& r : track->references)
        if (r.type == refType) return long(r.ids.size());
    return 0;
}

// Looks up the stored ID among the movie's tracks at each call. A cleared slot, an unknown type or
// an index out of range gives null without an error.
Track GetTrackReference(Track track, OSType refType, long index) {
    CHECK_TRACK(track, nullptr);
    SetError(noErr);
    for (auto& r : track->references) {
        if (r.type != refType || index < 1 || size_t(index) > r.ids.size()) continue;
        long id = r.ids[size_t(index - 1)];
        for (auto& t : track->movie->tracks)
            if (id && t->id == id) return t.get();
    }
    return nullptr;
}

// Clears the slot to 0 and keeps it, so the indexes of later references of this type don't move.
OSErr DeleteTrackReference(Track track, OSType refType, long index) {
    CHECK_TRACK(track, invalidTrack);
    for (auto& r : track->references) {
        if (r.type == refType && index >= 1 && size_t(index) <= r.ids.size()) {
            r.ids[size_t(index - 1)] = 0;
            SetError(noErr);
            return noErr;
        }
    }
    SetError(paramErr);
    return paramErr;
}

// Size, enabled state, edits and references are not copied. Graphics mode, colour and balance live
// in the media, so they are carried over only if both tracks have one.
void CopyTrackSettings(Track source, Track destination) {
    CHECK_TRACK(source);
    CHECK_TRACK(destination);
    destination->matrix = source->matrix;
    destination->clip = source->clip;
    destination->hasClip = source->hasClip;
    destination->layer = source->layer;
    destination->volume = source->volume;
    destination->alternateGroup = source->alternateGroup;
    if (source->media && destination->media) {
        destination->media->graphicsMode = source->media->graphicsMode;
        destination->media->opColor = source->media->opColor;
        destination->media->balance = source->media->balance;
    }
    SetError(noErr);
}

// Empty edits count as well, including the leading one that forms the track's offset.
long GetTrackEditCount(Track track) {
    CHECK_TRACK(track, 0);
    SetError(noErr);
    return long(track->edits.size());
}
