// Stand-ins for composition steps that are built elsewhere in the engine. Each is a weak
// definition: the real step replaces it at link time, and this file goes when all are in.
// The stand-ins keep the pipeline whole for what needs no composition: trimming places the
// played part of each source, a transition cuts, and the steps that would change pictures
// or sound leave them as they are.
#include "export/MVModelExporter.h"

#include "export/StoryBoardItemTemp.h"
#include "model/StoryBoardItem.h"

#include "quicktime/Movies.h"
#include "toolbox/FixMath.h"

#include <algorithm>
#include <cmath>

// The attribute is the GCC and Clang spelling. Without it, a step defined both here and elsewhere
// would give a duplicate symbol error at link time.
#define VARDO_INTERIM __attribute__((weak))

namespace {

// Returns only the first enabled match, so further picture or sound tracks of a source are
// ignored. Track indices start at 1 in QuickTime. A null movie ends the loop at once and gives
// nullptr, the same answer as a movie with no match.
Track FirstEnabledTrack(MVModelExporter* x, Movie movie, bool visual) {
    for (long i = 1; movie && i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (!GetTrackEnabled(t))
            continue;
        bool isVisual = false;
        x->IsVisualTypeTrack(t, &isVisual);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(t), &type, nullptr, nullptr);
        if (visual ? isVisual : (type == 'soun'))
            return t;
    }
    return nullptr;
}

} // namespace

// Copies the item's play window into the destination at *position, then moves *position to the end
// of the copy so that the next item can follow. Picture is required and its absence is an error;
// sound is optional. On an error *position stays where it was.
VARDO_INTERIM short MVModelExporter::TrimStoryBoardMovie(StoryBoardItem* item, long* position,
                                                         Movie destination, Track* videoOut,
                                                         Track* soundOut) {
    Movie source = item->GetMovie()->GetMovie();
    Track video = FirstEnabledTrack(this, source, true);
    if (!source || !video) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    double start = item->GetPlayTime()->GetPlayStartTime();
    double end = item->GetPlayTime()->GetPlayEndTime();
    // The adjustments count only during smart rendering. InitForEditMovies sets them to zero and
    // turns the flag off, so a fresh build trims at the plain play times.
    if (fIsSmartRendering) {
        if (auto* cache = dynamic_cast<StoryBoardItemTemp*>(item->GetTempData())) {
            start += cache->GetInAdjust();
            end += cache->GetOutAdjust();
        }
    }
    const long sourceScale = GetMovieTimeScale(source);
    const long destinationScale = GetMovieTimeScale(destination);
    // Source times are counted in the source's own scale, while the insertion point is in the
    // destination's. Playing 1.5 s to 4.0 s of a source with scale 30 gives in = 45 and length =
    // 75; in a destination with scale 600 the position then moves on by 1500.
    const long in = std::lround(start * double(sourceScale));
    const long length = std::lround((end - start) * double(sourceScale));
    const long at = position ? *position : 0;
    short err = InsertTrackToMovie(video, in, length, at, destination, true, videoOut);
    // A source without sound, or a failed picture insert, leaves a null sound track. EditMovies
    // takes that null as the sign to skip the audio step for this item.
    Track sound = FirstEnabledTrack(this, source, false);
    if (!err && sound && soundOut)
        err = InsertTrackToMovie(sound, in, length, at, destination, true, soundOut);
    else if (soundOut)
        *soundOut = nullptr;
    if (!err && position)
        *position += std::lround((end - start) * double(destinationScale));
    return err;
}

// Lays one lane clip at *position, cut so that it ends no later than the destination does. A clip
// without sound succeeds with a null track and an unmoved position, so the next clip takes its
// place. Unlike the storyboard version, it requires position and soundOut to be non-null.
VARDO_INTERIM short MVModelExporter::TrimAudioLaneMovie(AudioLaneItem* item, long* position,
                                                        Movie destination, Track* soundOut) {
    Movie source = item->GetMovie()->GetMovie();
    Track sound = FirstEnabledTrack(this, source, false);
    *soundOut = nullptr;
    if (!sound)
        return 0;
    const double start = item->GetPlayTime()->GetPlayStartTime();
    const double end = item->GetPlayTime()->GetPlayEndTime();
    const long destinationScale = GetMovieTimeScale(destination);
    // Room and wanted length are compared in destination units. With a movie of 6000 units at
    // scale 600 and a position of 4500, the room is 1500; a 5 s clip wants 3000, so 1500 is
    // placed.
    const long room = GetMovieDuration(destination) - *position;
    const long wanted = std::lround((end - start) * double(destinationScale));
    const long placed = std::min(room, wanted);
    if (placed <= 0)
        return 0;
    const long sourceScale = GetMovieTimeScale(source);
    const long in = std::lround(start * double(sourceScale));
    // The placed length is converted back to the source scale and rounded down: 1500 units at
    // scale 600 become 110250 at scale 44100.
    const long length = long(double(placed) * double(sourceScale) / double(destinationScale));
    short err = InsertTrackToMovie(sound, in, length, *position, destination, true, soundOut);
    if (!err)
        *position += placed;
    return err;
}

// Answering false sends every item in EditMovies through TrimStoryBoardMovie and the ordinary
// geometry and zoom steps.
VARDO_INTERIM bool MVModelExporter::NeedRealSizeStillImageMovie(StoryBoardItem*) {
    return false;
}

VARDO_INTERIM short MVModelExporter::AdjustDVSizeToVGASize(Track, long*, long*) {
    return 0;
}

// A null black track tells the caller that no backing was added. The result is cleared here so
// that the caller does not read an unset pointer.
VARDO_INTERIM short MVModelExporter::ScaleTrackToCanvasSize(Track, long, long, bool,
                                                            Track* blackOut) {
    if (blackOut)
        *blackOut = nullptr;
    return 0;
}

VARDO_INTERIM short MVModelExporter::RotateTrack(Track, long, long, MVMRotationType,
                                                 Track* blackOut) {
    if (blackOut)
        *blackOut = nullptr;
    return 0;
}

VARDO_INTERIM short MVModelExporter::InverseTrack(Track, long, long, long, long, MVMRotationType,
                                                  Track* blackOut) {
    if (blackOut)
        *blackOut = nullptr;
    return 0;
}

// Compares the two aspect ratios by cross multiplication, which avoids division and rounding.
// Scaling 640x480 to 320x240 gives 153600 on both sides, so no black is needed; 720x480 to 640x480
// gives 345600 against 307200, so it is. Without a fixed ratio the answer is false.
VARDO_INTERIM short MVModelExporter::NeedBlackTrackIfScaleTrack(Track, long sw, long sh, long dw,
                                                                long dh, bool fixedRatio,
                                                                bool* need) {
    *need = fixedRatio && sw * dh != sh * dw;
    return 0;
}

VARDO_INTERIM short MVModelExporter::ReScaleAllTracksToExportSize(Movie, short, short, long,
                                                                  long, bool) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::AddExtra2BlackTracksForExport() {
    return 0;
}

// Fails instead of returning 0, because success would leave the item without a picture track.
// EditMovies does not come here while NeedRealSizeStillImageMovie answers false.
VARDO_INTERIM short MVModelExporter::CreateTrimRotateScaleZoomStillImageMovie(
    StoryBoardItem*, double, MVMProcessType, Movie, long*, Track*, Track*) {
    SetStickyError(kMVMExporterGenericError);
    return kMVMExporterGenericError;
}

VARDO_INTERIM short MVModelExporter::DoZoom(StoryBoardItem*) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::DoEffect(StoryBoardItem*, Track, Track) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::DoText(StoryBoardItem*, Track) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::AddTextTransparentTrackToMovie(Movie) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::SetAllVisualTracksGraphicsModeComposition(Movie, bool) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::FixNotToCorruptTheTextLabelForOSX10_1_5(StoryBoardItem*,
                                                                             StoryBoardItem*) {
    return 0;
}

VARDO_INTERIM short MVModelExporter::GetImageRectOfPreviewMovie(StoryBoardItem*, DoubleRect*) {
    return 0;
}

// Copies a window of the item's picture within the same movie. The start serves as both source
// time and insertion time, so the copy lies exactly over the original.
VARDO_INTERIM short MVModelExporter::AddTransitionSrcTrack(StoryBoardItem* item,
                                                           StoryBoardItem* previous,
                                                           Track video, TimeValue start,
                                                           TimeValue duration, Track* sourceOut,
                                                           MVMProcessType, MVModelProgress*,
                                                           MovieProgressUPP) {
    Track source = nullptr;
    short err = InsertTrackToMovie(video, start, duration, start, GetTrackMovie(video), true,
                                   &source);
    // Slot 0 holds the item's head, used by the transition coming in, and slot 1 its tail, used by
    // its own transition. AddTransitionTrack selects the slot by passing the previous item for the
    // head and nullptr for the tail.
    if (!err)
        if (auto* cache = dynamic_cast<StoryBoardItemTemp*>(item->GetTempData()))
            cache->SetEditedTransitionSrcTrack(source, previous ? 0 : 1);
    if (sourceOut)
        *sourceOut = source;
    return err;
}

VARDO_INTERIM short MVModelExporter::NeedTransitionSrcTrackRendering(
    StoryBoardItem*, StoryBoardItem*, Track, TimeValue, TimeValue, MVMProcessType, bool* need,
    bool* again) {
    if (need)
        *need = false;
    if (again)
        *again = false;
    return 0;
}

VARDO_INTERIM short MVModelExporter::DoTransition(MVModelTransition*, const Track sources[2],
                                                  Track* trackOut) {
    // A cut: the later source over the window.
    Track b = sources[1];
    // A track's duration includes its offset, so it is really the end time. A head copy from 2400
    // to 3000 gives at = 2400 and a length of 600. AddTransitionTrack rejects a null result, so
    // even a cut must hand back a track.
    const long at = GetTrackOffset(b);
    return InsertTrackToMovie(b, at, GetTrackDuration(b) - at, at, GetTrackMovie(b), true,
                              trackOut);
}

VARDO_INTERIM short MVModelExporter::MakeTransisionDialogMovieNoTransition(StoryBoardItem*[2],
                                                                           Movie) {
    return 0;
}

// Both outputs may be null, as EditAudioLaneMovie passes them. When they are given they are
// cleared, because EditStoryBoardMovieAudio may record them in the item's cache.
VARDO_INTERIM short MVModelExporter::DoFadeInFadeOut(Track, Track, const double[2],
                                                     Track* fadeInOut, Track* fadeOutOut) {
    if (fadeInOut)
        *fadeInOut = nullptr;
    if (fadeOutOut)
        *fadeOutOut = nullptr;
    return 0;
}

VARDO_INTERIM short MVModelExporter::ClipMovie(Movie, long, long) {
    return 0;
}
