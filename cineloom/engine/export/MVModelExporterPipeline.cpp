// The edit pipeline: a stretch of the storyboard composed into one movie, step after step,
// each step visiting every item of the stretch before the next begins.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "quicktime/Movies.h"
#include "toolbox/FixMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The item's render cache, made on first use (an item may come without one).
StoryBoardItemTemp* CacheOf(StoryBoardItem* item) {
    return MVModelExporter::TempOf(item);
}

// Rounds toward zero: 0.333 s at scale 600 is 199.8 and gives 199. The overlap made while trimming
// and the windows cut for transitions both use this conversion, so they agree to the unit.
long ToMovieTime(double seconds, long scale) {
    return long(std::trunc(seconds * double(scale)));
}

} // namespace

// Brings caches and exporter state back to a clean start before a build. An index of -1 stands for
// the first or last item. With an empty storyboard last stays -1 and both loops do nothing, but
// the exporter's own state is still reset.
short MVModelExporter::InitForEditMovies(short first, short last) {
    const short count = fModel->GetMovieCount();
    if (first == -1)
        first = 0;
    if (last == -1)
        last = short(count - 1);
    if (last >= count)
        return 0;
    // Tracks recorded by an earlier build belong to a movie that may be gone; a step that
    // walks the whole storyboard must not meet them, whatever range this build covers.
    for (short i = 0; i < count; ++i)
        if (StoryBoardItemTemp* cache = CacheOf(fModel->GetStoryBoardItem(i)))
            cache->ClearEditedTracks();
    for (short i = first; i <= last; ++i) {
        StoryBoardItemTemp* cache = CacheOf(fModel->GetStoryBoardItem(i));
        if (!cache)
            continue;
        // Smart rendering data is reset only for the items of this range, unlike the tracks above.
        // The adjustments must be zero because TrimStoryBoardMovie adds them to the play times
        // when smart rendering is on.
        cache->SetCanSmartRendering(false);
        cache->SetIsSameFrameRate(false);
        cache->SetMjpegFileForSmartRendering(nullptr);
        cache->SetInAdjust(0.0);
        cache->SetOutAdjust(0.0);
    }
    fIsSmartRendering = false;
    fProgressPercent = 0;
    DeleteWorkMovieFiles();
    DeleteWorkSmartRenderingFiles();
    // Cleared last, so the build starts without an error whatever happened while the work files
    // were being deleted.
    fStickyError = 0;
    return 0;
}

// Runs the steps chosen by the mask in a fixed order and stops at the first error. Later steps
// need the tracks made by earlier ones: trimming fills the arrays used by audio and geometry, and
// transitions must exist before truncation can cut around them. The transition count is written
// only when the source step is chosen and the caller brings no progress object.
short MVModelExporter::EditMovies(Movie destination, short first, short last,
                                  MVMProcessType purpose, MVMEditType mask,
                                  long* transitionRenderCount, MVModelProgress* callerProgress) {
    const short count = fModel->GetMovieCount();
    if (first == -1)
        first = 0;
    if (last == -1)
        last = short(count - 1);
    // An empty storyboard ends here as an error: last becomes -1, which is below first.
    // InitForEditMovies accepts the same case.
    if (last >= count || first < 0 || first > last) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    const int n = last - first + 1;
    std::vector<StoryBoardItem*> items(size_t(n), nullptr);
    std::vector<StoryBoardItemTemp*> caches(size_t(n), nullptr);
    // These arrays run parallel to items, with index 0 for the first item of the stretch. They
    // start out null, so when trimming is not in the mask, the audio and geometry steps find
    // nothing to work on.
    std::vector<Track> video(size_t(n), nullptr), black(size_t(n), nullptr),
        audio(size_t(n), nullptr);
    std::vector<bool> still(size_t(n), false);
    for (int i = 0; i < n; ++i) {
        items[size_t(i)] = fModel->GetStoryBoardItem(short(first + i));
        caches[size_t(i)] = CacheOf(items[size_t(i)]);
        // Asked once, before any step runs, so that all steps treat an item the same way. Still
        // images skip geometry and zoom because their trim step is handed that work as well.
        still[size_t(i)] = NeedRealSizeStillImageMovie(items[size_t(i)]);
    }
    // The first item of the stretch has no previous one, even if the storyboard has an item before
    // it. A transition reaching in from outside the stretch is therefore left out.
    auto previous = [&](int i) { return i > 0 ? items[size_t(i - 1)] : nullptr; };
    const bool manual = mask != 0x77;
    // Each of the early steps moves the bar one percent for each of the first ten items.
    auto advance = [&](int i) -> short {
        if (!manual)
            return 0;
        return IncreaseProgressBarManually(i < 10 ? 1 : 0);
    };
    short err = 0;
    auto fail = [&](short code) {
        SetStickyError(code);
        return code;
    };

    if (mask & kMVMEditTrim) {
        const long scale = GetMovieTimeScale(destination);
        // The insertion point is in destination units and is carried from item to item. With two 5
        // s items at scale 600 and a 1 s transition on the first, item 0 fills 0 to 3000, the
        // point goes back to 2400, and item 1 fills 2400 to 5400.
        long insert = 0;
        for (int i = 0; i < n; ++i) {
            StoryBoardItem* item = items[size_t(i)];
            if (still[size_t(i)]) {
                const MVModelPlayTime* t = item->GetPlayTime();
                err = CreateTrimRotateScaleZoomStillImageMovie(
                    item, t->GetPlayEndTime() - t->GetPlayStartTime(), purpose, destination,
                    &insert, &video[size_t(i)], &black[size_t(i)]);
            } else {
                err = TrimStoryBoardMovie(item, &insert, destination, &video[size_t(i)],
                                          &audio[size_t(i)]);
            }
            if (err)
                return fail(err);
            if (caches[size_t(i)]) {
                // The cache is what outlives this call. The transition and truncation steps find
                // the tracks there, even when they run in a later call with another mask.
                caches[size_t(i)]->SetEditedVideoTrack(video[size_t(i)]);
                if (black[size_t(i)])
                    caches[size_t(i)]->SetEditedBlackTrack(black[size_t(i)]);
            }
            // Consecutive items overlap by the transition between them.
            if (item->IsTransition())
                insert -= ToMovieTime(item->GetTransition()->GetTransitionDuration(), scale);
            // A nonzero result from the progress bar ends the build like any other error.
            if ((err = advance(i)))
                return fail(err);
        }
    }
    if (mask & kMVMEditAudio) {
        for (int i = 0; i < n; ++i) {
            if (audio[size_t(i)])
                if ((err = EditStoryBoardMovieAudio(items[size_t(i)], previous(i),
                                                    video[size_t(i)], audio[size_t(i)], mask)))
                    return fail(err);
            if ((err = advance(i)))
                return fail(err);
        }
    }
    long workWidth = 0, workHeight = 0;
    MVModelUtility::GetPreviewSize(&workWidth, &workHeight);
    if (mask & kMVMEditGeometry) {
        for (int i = 0; i < n; ++i) {
            if (!still[size_t(i)] && video[size_t(i)])
                if ((err = RotateInverseScaleStoryBoardMovieVideo(
                         items[size_t(i)], video[size_t(i)], &black[size_t(i)], 0)))
                    return fail(err);
            if ((err = advance(i)))
                return fail(err);
        }
    }
    if (mask & kMVMEditZoom) {
        for (int i = 0; i < n; ++i) {
            if (!still[size_t(i)])
                if ((err = DoZoom(items[size_t(i)])))
                    return fail(err);
            if ((err = advance(i)))
                return fail(err);
        }
        // Clipping concerns the whole movie, so it is done once after the loop, and not at all for
        // an export.
        if (purpose != kMVMProcessExport)
            if ((err = ClipMovie(destination, fCanvasWidth, fCanvasHeight)))
                return fail(err);
    }
    if (mask & kMVMEditEffectText) {
        // The percentage still open is shared among the items in whole steps. With 60 left and 7
        // items each step is 8, which makes 56 and leaves 4 over. With 80 items the first 20 add
        // nothing and the other 60 add 1 each.
        const long rest = 100 - fProgressPercent;
        for (int i = 0; i < n; ++i) {
            const double ratio = fTextFontScaleRatio;
            // Text is enlarged with the preview size for these two purposes: 640/320 gives 2 and
            // 1024/320 gives 3.2. Other sizes keep the ratio as it is.
            if (purpose == kMVMProcessPreview || purpose == kMVMProcessExport) {
                if (workWidth == 640 && workHeight == 480)
                    fTextFontScaleRatio = 2 * ratio;
                else if (workWidth == 1024 && workHeight == 768)
                    fTextFontScaleRatio = 3.2 * ratio;
            }
            err = DoEffectText(items[size_t(i)], video[size_t(i)], black[size_t(i)]);
            // Put back before the error check, so that neither a failure nor the next item sees
            // the enlarged value. Otherwise the factor would build up, and at 640x480 the third
            // item would be drawn with 8 times the ratio.
            fTextFontScaleRatio = ratio;
            if (err)
                return fail(err);
            if (manual) {
                long step = std::max(1L, rest / n);
                if (n > rest && i < n - rest)
                    step = 0;
                if ((err = IncreaseProgressBarManually(step)))
                    return fail(err);
            }
        }
        if (manual)
            if ((err = IncreaseProgressBarManually(100)))
                return fail(err);
    }
    // The tracks are read again from the caches, because the array is still null when this call
    // did no trimming. An item without a cache keeps its entry.
    if (mask & (kMVMEditTransitionSource | kMVMEditTransition)) {
        for (int i = 0; i < n; ++i)
            if (caches[size_t(i)])
                video[size_t(i)] = caches[size_t(i)]->GetEditedVideoTrack();
    }
    long renders = 0;
    // Counting comes before any transition is built, since the total is needed to set up the
    // progress display. With a caller's own progress the count is skipped and stays 0, which
    // leaves that display's message and total alone.
    if ((mask & kMVMEditTransitionSource) && !callerProgress) {
        for (int i = 0; i < n; ++i)
            if ((err = GetTransitionSrcTracksRenderingCount(items[size_t(i)], previous(i),
                                                            video[size_t(i)], purpose, &renders)))
                return fail(err);
        if (transitionRenderCount)
            *transitionRenderCount = renders;
    }
    if (mask & kMVMEditTransition) {
        if (fProgress) {
            if (renders > 0 && !callerProgress) {
                fProgress->SetMessage(1);
                fProgress->SetTotal(renders);
                fProgress->SetCount(0);
            }
            fProgress->UpdateControl();
        }
        // Carries the copied tail of one item to the next round, where AddTransitionTrack joins it
        // with that item's head. Null means that no transition leads into the item.
        Track incoming = nullptr;
        for (int i = 0; i < n; ++i) {
            StoryBoardItem* item = items[size_t(i)];
            Track outgoing = nullptr;
            if ((err = AddTransitionTrack(item, previous(i), video[size_t(i)], incoming,
                                          &outgoing, purpose, fProgress, fProgressUPP)))
                return fail(err);
            // The transition dialog's second item keeps no transition of its own.
            const bool ownTransition =
                item->IsTransition() && !(purpose == kMVMProcessTransitionPreview && i > 0);
            // A transition that produced no tail must fail here. Passed on as null, it would look
            // to the next item as if there were no transition at all.
            if (ownTransition && !outgoing)
                return fail(kMVMExporterGenericError);
            incoming = ownTransition ? outgoing : nullptr;
        }
    }
    // Runs after the transitions, because the cuts are taken from the position of the finished
    // transition track. Without a recorded one the step leaves the item unchanged.
    if (mask & kMVMEditTruncate) {
        for (int i = 0; i < n; ++i)
            if ((err = TruncateTracksOfUnderTransition(items[size_t(i)], previous(i))))
                return fail(err);
    }
    // The lane comes last because its clips are limited by the movie's length, which has to be
    // settled by then.
    if ((mask & kMVMEditAudioLane) && fModel->GetAudioCount() > 0) {
        const long scale = GetMovieTimeScale(destination);
        // Read before the duration is asked for, because GetMoviesError reports on the latest
        // Movie Toolbox call and the next call would hide an earlier failure. The second read
        // covers the duration call itself.
        OSErr qtErr = GetMoviesError();
        const long end = GetMovieDuration(destination);
        if (!qtErr)
            qtErr = GetMoviesError();
        if (qtErr)
            return fail(qtErr);
        (void)scale;
        long insert = 0;
        // Clips follow one another without gaps until they run out or the movie is full.
        // TrimAudioLaneMovie does not place sound past the movie's end, so insert can reach end
        // but not pass it.
        for (short a = 0; a < fModel->GetAudioCount() && insert < end; ++a) {
            AudioLaneItem* laneItem = fModel->GetAudioLaneItem(a);
            Track track = nullptr;
            if ((err = TrimAudioLaneMovie(laneItem, &insert, destination, &track)))
                return fail(err);
            if (track)
                if ((err = EditAudioLaneMovie(laneItem, track)))
                    return fail(err);
            if ((qtErr = GetMoviesError()))
                return fail(qtErr);
        }
    }
    return 0;
}

// The effect goes first, and text is added only if it succeeded. Only the effect receives the
// black track.
short MVModelExporter::DoEffectText(StoryBoardItem* item, Track video, Track black) {
    short err = 0;
    if (item->IsEffect())
        err = DoEffect(item, video, black);
    if (!err && item->IsText())
        err = DoText(item, video);
    SetStickyError(err);
    return err;
}

// Adds to *count instead of setting it, so one counter can run over all items. An item adds at
// most two: its head under the previous item's transition and its tail under its own. The windows
// are worked out as in AddTransitionTrack, so the count matches the copies made there.
short MVModelExporter::GetTransitionSrcTracksRenderingCount(StoryBoardItem* item,
                                                            StoryBoardItem* previous,
                                                            Track video, MVMProcessType purpose,
                                                            long* count) {
    if (!count || !video) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    Movie movie = GetTrackMovie(video);
    const long scale = movie ? GetMovieTimeScale(movie) : 0;
    const long offset = GetTrackOffset(video);
    // QuickTime counts a track's offset in its duration, so this value is the end time in the
    // movie. For a track from 2400 to 5400 and a transition of 600 units, the head window is 2400
    // to 3000 and the tail window 4800 to 5400.
    const long end = GetTrackDuration(video);
    short err = 0;
    if (previous && previous->IsTransition()) {
        const long d = ToMovieTime(previous->GetTransition()->GetTransitionDuration(), scale);
        bool need = false;
        if ((err = NeedTransitionSrcTrackRendering(item, previous, video, offset, d, purpose,
                                                   &need, nullptr)))
            return err;
        if (need)
            ++*count;
    }
    // The same early exit stands in AddTransitionTrack. The two must stay alike, or the progress
    // total would include a tail that is not made.
    if (purpose == kMVMProcessTransitionPreview && previous)
        return 0;
    if (item->IsTransition()) {
        const long d = ToMovieTime(item->GetTransition()->GetTransitionDuration(), scale);
        bool need = false;
        if ((err = NeedTransitionSrcTrackRendering(item, nullptr, video, end - d, d, purpose,
                                                   &need, nullptr)))
            return err;
        if (need)
            ++*count;
    }
    return 0;
}

// Works in two halves. If a tail came in from the previous item, it is joined with this item's
// head into a transition track. Then, if this item has a transition of its own, its tail is copied
// and handed back for the next call. Items must therefore be visited in storyboard order.
short MVModelExporter::AddTransitionTrack(StoryBoardItem* item, StoryBoardItem* previous,
                                          Track video, Track incoming, Track* outgoingOut,
                                          MVMProcessType purpose, MVModelProgress* progress,
                                          MovieProgressUPP proc) {
    Movie movie = video ? GetTrackMovie(video) : nullptr;
    if (!movie) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    const long scale = GetMovieTimeScale(movie);
    short err = 0;
    if (incoming) {
        // The length is taken from the incoming copy and not from the model, so both sources of
        // the transition are equally long. A copy from 2400 to 3000 asks for 600 units of this
        // item's head.
        const long length = GetTrackDuration(incoming) - GetTrackOffset(incoming);
        Track head = nullptr;
        if ((err = AddTransitionSrcTrack(item, previous, video, GetTrackOffset(video), length,
                                         &head, purpose, progress, proc)))
            return err;
        // The order matters: first the picture that is leaving, then the one arriving.
        // DoTransition reads them by index.
        const Track sources[2] = {incoming, head};
        Track transition = nullptr;
        if ((err = DoTransition(previous ? previous->GetTransition() : nullptr, sources,
                                &transition)))
            return err;
        // Success without a track still counts as a failure, since truncation needs the track's
        // position. It is recorded with the previous item, which owns the transition, and
        // TruncateTracksOfUnderTransition looks for it there.
        if (!transition) {
            SetStickyError(kMVMExporterGenericError);
            return kMVMExporterGenericError;
        }
        if (StoryBoardItemTemp* cache = CacheOf(previous))
            cache->SetEditedTransitionTrack(transition);
    }
    if (purpose == kMVMProcessTransitionPreview && previous)
        return 0;
    if (item->IsTransition()) {
        const long d = ToMovieTime(item->GetTransition()->GetTransitionDuration(), scale);
        // This is the end time, offset included, so end - d is where the tail begins. When the
        // item has no transition outgoingOut is not written, so the caller must set it to null
        // beforehand.
        const long end = GetTrackDuration(video);
        if ((err = AddTransitionSrcTrack(item, nullptr, video, end - d, d, outgoingOut, purpose,
                                         progress, proc)))
            return err;
    }
    return 0;
}

namespace {

// Lists the picture tracks that truncation has to cut; entries may be null. Transition tracks,
// their source copies and sound are left out on purpose, as they must survive. A new kind of
// picture track has to be added here, or it would stay visible under the transition. The cache
// itself must not be null.
std::vector<Track> VisualTracksOf(StoryBoardItemTemp* c) {
    return {c->GetEditedVideoTrack(),        c->GetEditedVideoEffectTrack(),
            c->GetEditedBlackTrack(),        c->GetEditedBlackEffectSrcTrack(),
            c->GetEditedBlackEffectTrack(),  c->GetEditedTextTrack(),
            c->GetEditedOutline1Track(),     c->GetEditedOutline2Track(),
            c->GetEditedOutline3Track(),     c->GetEditedOutline4Track(),
            c->GetEditedShadowTrack()};
}

} // namespace

// Clears the pictures of both items from the transition's window. With a transition from 2400 to
// 3000 at scale 600, the previous item's tracks are cut from 2430 on, and this item's tracks lose
// 2400 to 3000 and begin at 3000.
short MVModelExporter::TruncateTracksOfUnderTransition(StoryBoardItem* item,
                                                       StoryBoardItem* previous) {
    if (!previous || !previous->IsTransition())
        return 0;
    StoryBoardItemTemp* before = CacheOf(previous);
    StoryBoardItemTemp* cache = CacheOf(item);
    Track transition = before ? before->GetEditedTransitionTrack() : nullptr;
    if (!transition || !cache)
        return 0;
    Movie movie = GetTrackMovie(transition);
    const long o = GetTrackOffset(transition);
    const long e = GetTrackDuration(transition);
    // The previous item's pictures run 0.05 s into the transition, 30 units at scale 600, so there
    // is no gap where the two meet. The later item gets no such overlap.
    const long margin = long(std::lround(0.05 * double(GetMovieTimeScale(movie))));
    OSErr err = noErr;
    for (Track t : VisualTracksOf(before)) {
        if (!t)
            continue;
        const long end = GetTrackDuration(t);
        if (end > o + margin) {
            DeleteTrackSegment(t, o + margin, end - (o + margin));
            if ((err = GetMoviesError()))
                break;
        }
    }
    // An error in the first loop gives an empty list here, so the second half is skipped and the
    // error is returned.
    for (Track t : err ? std::vector<Track>{} : VisualTracksOf(cache)) {
        if (!t)
            continue;
        const long s = GetTrackOffset(t);
        if (s < e) {
            DeleteTrackSegment(t, s, e - s);
            if (!(err = GetMoviesError())) {
                // Deleting a segment moves the rest of the track forward to s. Setting the offset
                // to e puts it back at its old time; without this the picture would run ahead of
                // its sound by the length removed.
                SetTrackOffset(t, e);
                err = GetMoviesError();
            }
            if (err)
                break;
        }
    }
    SetStickyError(err);
    return err;
}

// Gives the fade-in and fade-out in seconds, normally 2 s each. If both are wanted and the clip is
// shorter than 4 s, they share it: 1501 units at scale 600 are split into 750 and 751, so together
// they fill the clip exactly.
void MVModelExporter::PlainFadeLengths(bool fadeIn, bool fadeOut, long len, long scale,
                                       double fades[2]) {
    const long two = long(2.0 * double(scale));
    fades[0] = fades[1] = 0.0;
    // Without a usable scale the divisions below are impossible, so both fades stay at zero.
    if (scale <= 0)
        return;
    if (fadeIn && fadeOut) {
        if (len < 2 * two) {
            const long h = len / 2;
            fades[0] = double(h) / double(scale);
            fades[1] = double(len - h) / double(scale);
        } else {
            fades[0] = fades[1] = 2.0;
        }
        return;
    }
    // A single fade may take up the whole clip if it is short: 900 units at scale 600 give 1.5 s.
    const double one = len < two ? double(len) / double(scale) : 2.0;
    if (fadeIn)
        fades[0] = one;
    if (fadeOut)
        fades[1] = one;
}

// A transition takes precedence over the item's own fade settings: on that side the sound fades
// for the full length of the transition. The settings decide only the sides that have no
// transition.
void MVModelExporter::AudioFadeLengths(StoryBoardItem* item, StoryBoardItem* previous, long len,
                                       long scale, MVMEditType mask, double fades[2]) {
    const MVModelAudio* a = item->GetAudio();
    bool incoming = previous && previous->IsTransition();
    bool outgoing = item->IsTransition();
    // Mask 0 treats the item as standing alone, so only its own fade settings count.
    if (mask == 0)
        incoming = outgoing = false;
    // For this mask, an item that follows another gives up its own transition, while the one
    // leading into it still counts.
    if (mask == 0x77 && previous)
        outgoing = false;
    const long two = long(2.0 * double(scale));
    // The part of the item outside the transition, in whole seconds when shorter than 2 s.
    auto restFade = [&](double transitionSeconds) {
        const long rest = len - long(std::trunc(transitionSeconds * double(scale)));
        // The division is between integers. A clip of 2100 units with a 2 s transition at scale
        // 600 leaves 900, which gives 1.0 s and not 1.5.
        return rest < two ? double(rest / scale) : 2.0;
    };
    fades[0] = fades[1] = 0.0;
    if (incoming && outgoing) {
        fades[0] = previous->GetTransition()->GetTransitionDuration();
        fades[1] = item->GetTransition()->GetTransitionDuration();
    } else if (incoming) {
        const double d = previous->GetTransition()->GetTransitionDuration();
        fades[0] = d;
        if (a->GetAudioFadeOut())
            fades[1] = restFade(d);
    } else if (outgoing) {
        const double d = item->GetTransition()->GetTransitionDuration();
        fades[1] = d;
        if (a->GetAudioFadeIn())
            fades[0] = restFade(d);
    } else {
        PlainFadeLengths(a->GetAudioFadeIn(), a->GetAudioFadeOut(), len, scale, fades);
    }
}

// Sets volume and fades for one trimmed sound track. Length and time scale come from the picture
// track, so the fades follow the picture, and an item without one is an error.
short MVModelExporter::EditStoryBoardMovieAudio(StoryBoardItem* item, StoryBoardItem* previous,
                                                Track video, Track audio, MVMEditType mask) {
    SetTrackVolume(audio, item->GetAudio()->GetAudioVolume());
    Movie movie = video ? GetTrackMovie(video) : nullptr;
    if (!movie) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    const long scale = GetMovieTimeScale(movie);
    const long len = GetTrackDuration(video) - GetTrackOffset(video);
    double fades[2];
    AudioFadeLengths(item, previous, len, scale, mask, fades);
    Track fadeIn = nullptr, fadeOut = nullptr;
    short err = DoFadeInFadeOut(video, audio, fades, &fadeIn, &fadeOut);
    // Mask 0 applies the sound without recording anything, so the tracks already in the cache stay
    // as they are. Fade tracks are recorded only on a side that has a fade.
    if (!err && mask != 0) {
        if (StoryBoardItemTemp* cache = CacheOf(item)) {
            cache->SetEditedAudioTrack(audio);
            if (fades[0] != 0.0)
                cache->SetEditedFadeInTrack(fadeIn);
            if (fades[1] != 0.0)
                cache->SetEditedFadeOutTrack(fadeOut);
        }
    }
    SetStickyError(err);
    return err;
}

// Lane clips have no transitions, so only their own fade settings apply. No picture track goes
// along, and the fade tracks are not asked for, as nothing here records them.
short MVModelExporter::EditAudioLaneMovie(AudioLaneItem* item, Track audio) {
    SetTrackVolume(audio, item->GetAudio()->GetAudioVolume());
    Movie movie = GetTrackMovie(audio);
    // A track without a movie gets scale 0, which PlainFadeLengths turns into no fades.
    const long scale = movie ? GetMovieTimeScale(movie) : 0;
    const long len = GetTrackDuration(audio) - GetTrackOffset(audio);
    double fades[2];
    PlainFadeLengths(item->GetAudio()->GetAudioFadeIn(), item->GetAudio()->GetAudioFadeOut(),
                     len, scale, fades);
    short err = DoFadeInFadeOut(nullptr, audio, fades, nullptr, nullptr);
    SetStickyError(err);
    return err;
}
