// Transitions: the effect track between the tail of one item and the head of the next, the
// sources it takes (a plain segment of the item's picture, or a rendering of its composed
// tracks kept in the item's render cache), the rules that decide when a rendering is needed
// or stale, and the transition dialog's movie without the transition.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "quickdraw/QuickDraw.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>

namespace {

// Several transition types share one codec, so the codec alone does not identify the type. The
// search stops at the first entry whose type is 0, so new pairs must go above the closing {0, 0}.
const UInt32 gTransitionTbl[][2] = {
    {kMVMTransitionWipeDown, 'smpt'},  {kMVMTransitionWipeRight, 'smpt'},
    {kMVMTransitionRotate, 'smp3'},    {kMVMTransitionCrossFade, 'dslv'},
    {kMVMTransitionSpiral, 'smp4'},    {kMVMTransitionPushLeft, 'push'},
    {kMVMTransitionPushRight, 'push'}, {kMVMTransitionZoom, 'zoom'},
    {kMVMTransitionPage, 'xplo'},      {0, 0},
};

// Upper limit on how much of an item's head or tail is rendered. SideWindow applies it in seconds
// and AddTransitionSrcTrack in movie time units. Both must use the same limit, or the effect and
// text times kept with a rendering would not describe what was rendered.
inline constexpr double kRenderWindowSeconds = 5.0;

// A QuickTime call can hand back null while GetMoviesError reports no error. The fallback makes
// sure such a failure still yields a nonzero code.
OSErr MoviesErrorOr(OSErr fallback) {
    const OSErr e = GetMoviesError();
    return e ? e : fallback;
}

// 0 head, 1 tail, -1 neither.
long SideOf(Track video, TimeValue start, TimeValue duration) {
    // The comparison is exact, so callers must pass a start taken from the track itself, not a
    // rounded one. A segment covering the whole track matches both tests and counts as the head.
    if (start == GetTrackOffset(video))
        return 0;
    // A track's duration includes its offset, so it is the end time in the movie. With offset 600
    // and duration 3000, a segment of 600 starting at 2400 is the tail.
    if (start + duration == GetTrackDuration(video))
        return 1;
    return -1;
}

} // namespace

// Linear search of the table; a type that is not listed gives 0.
OSType MVModelExporter::GetTransitionCodec(MVMTransitionType type) {
    for (size_t i = 0; gTransitionTbl[i][0] != 0; ++i)
        if (gTransitionTbl[i][0] == UInt32(type))
            return gTransitionTbl[i][1];
    return 0;
}

// Builds the effect as a new video track holding a single sample, whose data is the transition's
// parameter container, and ties it to the two sources through track references and an input map.
// Both sources must belong to the same movie, because the second one's length is read in the time
// scale of the first one's movie.
OSErr MVModelExporter::DoTransition(MVModelTransition* transition, const Track sources[2],
                                    Track* trackOut) {
    if (!transition || !sources[0] || !sources[1])
        return kMVMExporterGenericError;
    // This container is disposed at the end of the method whether or not the work succeeded, so a
    // return added in between would leak it.
    QTAtomContainer p = transition->GetTransitionParameter();
    if (!p)
        return kMVMExporterGenericError;
    double d = transition->GetTransitionDuration();
    Movie m = GetTrackMovie(sources[0]);
    OSErr err = m ? noErr : OSErr(kMVMExporterGenericError);
    Track n = nullptr;
    Media media = nullptr;
    Handle desc = nullptr;
    QTAtomContainer map = nullptr;
    TimeScale T = 0;
    Fixed W = 0, H = 0;
    // The effect starts where the first source starts, so this offset serves both for placing the
    // track and for measuring that source's length.
    const TimeValue o = m ? GetTrackOffset(sources[0]) : 0;
    if (!err) {
        T = GetMovieTimeScale(m);
        GetTrackDimensions(sources[0], &W, &H);
        // Never longer than half the shorter source, both counted in seconds.
        const double h =
            double(std::min(GetTrackDuration(sources[0]) - o,
                            GetTrackDuration(sources[1]) - GetTrackOffset(sources[1]))) /
            double(T);
        if (d > h)
            d = h;
        n = NewMovieTrack(m, W, H, 0);
        if (!n)
            err = MoviesErrorOr(kMVMExporterGenericError);
    }
    if (!err) {
        SetTrackOffset(n, o);
        // Lower layer numbers are drawn in front, so this large negative value puts the effect
        // above the source tracks.
        SetTrackLayer(n, -4000);
        // The media shares the movie's time scale, so one count of units serves for the sample's
        // length and for its length in the track.
        media = NewTrackMedia(n, VideoMediaType, T, nullptr, 0);
        err = media ? noErr : MoviesErrorOr(kMVMExporterGenericError);
    }
    if (!err) {
        SetMediaPlayHints(GetTrackMedia(sources[0]), hintsHighQuality, hintsHighQuality);
        SetMediaPlayHints(GetTrackMedia(sources[1]), hintsHighQuality, hintsHighQuality);
        SetMediaPlayHints(media, hintsHighQuality, hintsHighQuality);
        // The sample description names the effect by its codec type and takes the first source's
        // size, rounded from Fixed to whole pixels.
        err = MakeSampleDescription(GetTransitionCodec(transition->GetTransitionType()),
                                    short(Fix2Long(W)), short(Fix2Long(H)), &desc);
    }
    TimeValue start = 0;
    if (!err)
        err = BeginMediaEdits(media);
    if (!err) {
        // One sample covers the entire transition. With d = 1.5 and T = 600 it lasts 900 units.
        err = AddMediaSample(media, p, 0, GetHandleSize(p), TimeValue(d * double(T)), desc, 1, 0,
                             &start);
        // The edit session is closed even when adding the sample failed, and the earlier error
        // takes precedence over the one from closing.
        const OSErr endErr = EndMediaEdits(media);
        if (!err)
            err = endErr;
    }
    if (!err)
        err = QTNewAtomContainer(&map);
    // The effect finds its inputs by these names, 'srcA' for the first source and 'srcB' for the
    // second. Exchanging them would exchange the roles of the two pictures.
    if (!err)
        err = AddTrackReferenceToInputMap(map, n, sources[0], 'srcA');
    if (!err)
        err = AddTrackReferenceToInputMap(map, n, sources[1], 'srcB');
    if (!err)
        err = SetMediaInputMap(media, map);
    // The length is read back from the media, so the inserted segment matches the sample exactly.
    // The last argument is a Fixed rate of 1.0.
    if (!err)
        err = InsertMediaIntoTrack(n, o, start, GetMediaDuration(media), 0x10000);
    if (!err && trackOut)
        *trackOut = n;
    if (!err) {
        MatrixRecord a;
        GetTrackMatrix(sources[0], &a);
        // With an identity matrix on the first source, the effect is scaled from the source size
        // to the movie box. Otherwise it takes over the source's matrix, so that it lands on the
        // same area as the picture it replaces.
        if (GetMatrixType(&a) == identityMatrixType) {
            Rect box;
            GetMovieBox(m, &box);
            err = ScaleTrackSize(n, Fix2Long(W), Fix2Long(H), box.right - box.left,
                                 box.bottom - box.top, true, false, nullptr);
        } else {
            SetTrackMatrix(n, &a);
        }
    }
    if (desc)
        DisposeHandle(desc);
    if (map)
        QTDisposeAtomContainer(map);
    QTDisposeAtomContainer(p);
    SetStickyError(err);
    return err;
}

// ---- decisions

OSErr MVModelExporter::NeedRenderingForDialog(StoryBoardItem* item, TimeValue, TimeValue,
                                              bool* need) {
    // Rotation, zoom or a separate black track mean that a plain segment of the video track would
    // not show the composed picture. Effects and text are not considered here; NeedRendering adds
    // them.
    if (item->IsRotation())
        *need = true;
    else if (item->IsZoom())
        *need = true;
    else
        *need = TempOf(item)->GetEditedBlackTrack() != nullptr;
    return noErr;
}

// Starts from the dialog's rule, then also asks for a rendering when an effect or text reaches
// into the part of the item that the transition covers.
OSErr MVModelExporter::NeedRendering(StoryBoardItem* item, StoryBoardItem* previous, long side,
                                     TimeValue start, TimeValue duration, bool* need) {
    *need = false;
    NeedRenderingForDialog(item, start, duration, need);
    if (*need)
        return noErr;
    if (!item->IsEffect() && !item->IsText())
        return noErr;
    const double ps = item->GetPlayTime()->GetPlayStartTime();
    const double pe = item->GetPlayTime()->GetPlayEndTime();
    double es = 0, ee = 0, ts = 0, te = 0;
    if (item->IsEffect()) {
        es = item->GetEffect()->GetEffectStartTime();
        ee = item->GetEffect()->GetEffectEndTime();
    }
    if (item->IsText()) {
        ts = item->GetText()->GetTextStartTime();
        te = item->GetText()->GetTextEndTime();
    }
    // At the tail the gap between the end of the effect or text and the end of play is compared
    // with the transition. If play ends at 10, the effect at 9.5 and d is 1, the gap of 0.5 is
    // shorter than d and a rendering is needed.
    if (side == 1) {
        const double d = item->GetTransition()->GetTransitionDuration();
        *need = (pe - ee < d) || (pe - te < d);
    } else if (previous) {
        // The transition over an item's head belongs to the item before it, so the duration comes
        // from there. Without a previous item nothing covers the head and the answer stays false.
        const double d = previous->GetTransition()->GetTransitionDuration();
        *need = (es - ps < d) || (ts - ps < d);
    }
    return noErr;
}

namespace {

// Gives the part of the item's play time, in seconds, that matters on one side: the transition's
// length, or the longer rendered stretch when rendered is true. For play from 2 to 12 with a 1
// second transition at the tail, that is 11 to 12, or 7 to 12 when rendered. A side without a
// transition gets an empty window at the play start.
void SideWindow(StoryBoardItem* item, StoryBoardItem* previous, long side, bool rendered,
                double* ws, double* we) {
    const double ps = item->GetPlayTime()->GetPlayStartTime();
    const double pe = item->GetPlayTime()->GetPlayEndTime();
    *ws = *we = ps;
    // An item that plays for less than the limit is rendered whole, so a 3 second item gives 3.
    const double L = std::min(kRenderWindowSeconds, pe - ps);
    if (side == 0 && previous && previous->IsTransition()) {
        *ws = ps;
        *we = ps + (rendered ? L : previous->GetTransition()->GetTransitionDuration());
    } else if (side == 1 && item->IsTransition()) {
        *ws = pe - (rendered ? L : item->GetTransition()->GetTransitionDuration());
        *we = pe;
    }
}

// Intersects s..e with the window. For a window of 11 to 12, times 9 to 11.5 become 11 to 11.5.
void CutToWindow(double ws, double we, double s, double e, double* startOut, double* endOut) {
    // An empty window and a range outside the window both give 0, 0, the same pair callers get for
    // an item without an effect or text. The tolerance absorbs rounding in the seconds.
    if (std::fabs(ws - we) < 0.001 || s > we || e < ws) {
        *startOut = *endOut = 0.0;
        return;
    }
    *startOut = s <= ws ? ws : s;
    *endOut = e >= we ? we : e;
}

} // namespace

// Cuts to the transition's own length, so that changes outside the visible part do not count when
// a cached rendering is compared with the item.
void MVModelExporter::GetValidEffectTextTimeForRendering(StoryBoardItem* item,
                                                         StoryBoardItem* previous, double start,
                                                         double end, long side, double* startOut,
                                                         double* endOut) {
    double ws = 0, we = 0;
    SideWindow(item, previous, side, false, &ws, &we);
    CutToWindow(ws, we, start, end, startOut, endOut);
}

// Cuts to the whole rendered stretch. These are the times stored with the cache, and they reach
// further than the present transition so that a later, longer one can still be compared.
void MVModelExporter::GetRenderedEffectTextTime(StoryBoardItem* item, StoryBoardItem* previous,
                                                double start, double end, long side,
                                                double* startOut, double* endOut) {
    double ws = 0, we = 0;
    SideWindow(item, previous, side, true, &ws, &we);
    CutToWindow(ws, we, start, end, startOut, endOut);
}

// Compares the item with the settings stored when its cached movie was rendered; the first
// difference is enough to make it stale. The stored settings mean something only if there is a
// cached movie, hence that test comes first.
bool MVModelExporter::NeedReRendering(StoryBoardItem* item, StoryBoardItem* previous,
                                      MVMProcessType purpose, long side) {
    StoryBoardItemTemp* temp = TempOf(item);
    if (!temp->GetRenderedTransitionSrcMovie(purpose, side))
        return true;
    if (temp->CheckMovieSizeSettings(purpose, side))
        return true;
    if (temp->CheckPlaySettings(item->GetPlayTime(), purpose, side))
        return true;
    if (temp->CheckRotationSettings(item->GetRotation(), purpose, side))
        return true;
    // Here a, b are the stored times and c, d the item's present ones, both cut to the current
    // transition window. Take play from 0 to 20 and an effect ending at 18 when rendered, now
    // moved to end at 17. A 1 second tail window, 19 to 20, gives 0, 0 for both pairs. A 3 second
    // window ends the stored pair at 18 and the present one at 17.
    double a = 0, b = 0, c = 0, d = 0;
    GetValidEffectTextTimeForRendering(item, previous,
                                       temp->GetRenderedEffectStartTime(purpose, side),
                                       temp->GetRenderedEffectEndTime(purpose, side), side, &a, &b);
    if (item->IsEffect())
        GetValidEffectTextTimeForRendering(item, previous, item->GetEffect()->GetEffectStartTime(),
                                           item->GetEffect()->GetEffectEndTime(), side, &c, &d);
    else
        GetValidEffectTextTimeForRendering(item, previous, 0.0, 0.0, side, &c, &d);
    if (temp->CheckEffectSettings(item->GetEffect(), a, b, c, d, purpose, side))
        return true;
    // The same comparison for text, reusing the four variables, so the effect check must already
    // be done.
    GetValidEffectTextTimeForRendering(item, previous,
                                       temp->GetRenderedTextStartTime(purpose, side),
                                       temp->GetRenderedTextEndTime(purpose, side), side, &a, &b);
    if (item->IsText())
        GetValidEffectTextTimeForRendering(item, previous, item->GetText()->GetTextStartTime(),
                                           item->GetText()->GetTextEndTime(), side, &c, &d);
    else
        GetValidEffectTextTimeForRendering(item, previous, 0.0, 0.0, side, &c, &d);
    if (temp->CheckTextSettings(item->GetText(), temp->GetTextStartTime(purpose, side),
                                temp->GetTextEndTime(purpose, side), a, b, c, d, purpose, side))
        return true;
    return temp->CheckZoomSettings(item->GetZoom(), purpose, side) != 0;
}

// Kept apart from NeedReRendering because the canvas size matters only to renderings made for
// export.
bool MVModelExporter::NeedReRenderingForExport(StoryBoardItem* item, long width, long height,
                                               long side) {
    return TempOf(item)->CheckExportSizeSettings(width, height, side) != 0;
}

// Answers two questions: whether a plain segment is not enough, and if so, whether the cached
// rendering is unusable. Needed without stale means the cached movie can be taken as it is. The
// segment must lie exactly at the head or tail of the video track.
OSErr MVModelExporter::NeedTransitionSrcTrackRendering(StoryBoardItem* item,
                                                       StoryBoardItem* previous, Track video,
                                                       TimeValue start, TimeValue duration,
                                                       MVMProcessType purpose, bool* needRendering,
                                                       bool* needReRendering) {
    bool need = false, re = false;
    OSErr err = GetTrackMovie(video) ? noErr : OSErr(kMVMExporterGenericError);
    const long side = err ? -1 : SideOf(video, start, duration);
    if (!err && side < 0)
        err = kMVMExporterGenericError;
    if (!err) {
        // The preview follows the dialog's rule, so there an effect or text alone does not cause a
        // rendering.
        if (purpose == kMVMProcessTransitionPreview)
            NeedRenderingForDialog(item, start, duration, &need);
        else
            NeedRendering(item, previous, side, start, duration, &need);
        // Staleness is looked at only when a rendering is needed, so the second result stays false
        // for a plain segment.
        if (need) {
            if (purpose == kMVMProcessExport)
                re = NeedReRenderingForExport(item, fCanvasWidth, fCanvasHeight, side);
            if (!re)
                re = NeedReRendering(item, previous, purpose, side);
        }
    }
    // Both results are optional, and both are false when the call fails.
    if (needRendering)
        *needRendering = need;
    if (needReRendering)
        *needReRendering = re;
    SetStickyError(err);
    return err;
}

// Records the state that NeedReRendering later compares against. It has to run right after the
// rendering, while the item still has the settings that were rendered.
void MVModelExporter::SetItemSettingsOfCachedTransitionSrcMovie(StoryBoardItem* item,
                                                                StoryBoardItem* previous,
                                                                MVMProcessType purpose, long side) {
    StoryBoardItemTemp* temp = TempOf(item);
    double es = 0, ee = 0, ts = 0, te = 0;
    // An item without an effect stores 0, 0, the same pair NeedReRendering computes for it, so the
    // absence of an effect compares as unchanged. Text is handled alike.
    if (item->IsEffect())
        GetRenderedEffectTextTime(item, previous, item->GetEffect()->GetEffectStartTime(),
                                  item->GetEffect()->GetEffectEndTime(), side, &es, &ee);
    else
        GetRenderedEffectTextTime(item, previous, 0.0, 0.0, side, &es, &ee);
    if (item->IsText())
        GetRenderedEffectTextTime(item, previous, item->GetText()->GetTextStartTime(),
                                  item->GetText()->GetTextEndTime(), side, &ts, &te);
    else
        GetRenderedEffectTextTime(item, previous, 0.0, 0.0, side, &ts, &te);
    temp->SetMovieSizeSettings(purpose, side);
    temp->SetPlaySettings(item->GetPlayTime(), purpose, side);
    temp->SetRotationSettings(item->GetRotation(), purpose, side);
    temp->SetEffectSettings(item->GetEffect(), es, ee, purpose, side);
    temp->SetTextSettings(item->GetText(), ts, te, purpose, side);
    temp->SetZoomSettings(item->GetZoom(), purpose, side);
}

void MVModelExporter::SetExportSizeOfCachedTransitionSrcMovie(StoryBoardItem* item, long width,
                                                              long height, long side) {
    TempOf(item)->SetExportSizeSettings(width, height, side);
}

// ---- sources

OSErr MVModelExporter::CopyEditedTracksForTransitionSrcToRender(StoryBoardItem* item,
                                                                TimeValue from, TimeValue to,
                                                                Movie* movieOut,
                                                                Fixed* frameRateOut) {
    *movieOut = nullptr;
    // Gathers the item's composed tracks between from and to in a work movie where that stretch
    // begins at time 0. On success the caller owns the movie and must dispose it; on failure it is
    // disposed here and the output stays null.
    Movie w = nullptr;
    OSErr err = GetWorkMovie(&w, nullptr);
    StoryBoardItemTemp* temp = TempOf(item);
    // The names index both tracks and copies, so their order must match the array below exactly.
    enum { kVideo, kBlack, kText, kO1, kO2, kO3, kO4, kShadow, kEffect, kBlackSrc, kBlackEffect };
    const Track tracks[] = {temp->GetEditedVideoTrack(),       temp->GetEditedBlackTrack(),
                            temp->GetEditedTextTrack(),        temp->GetEditedOutline1Track(),
                            temp->GetEditedOutline2Track(),    temp->GetEditedOutline3Track(),
                            temp->GetEditedOutline4Track(),    temp->GetEditedShadowTrack(),
                            temp->GetEditedVideoEffectTrack(), temp->GetEditedBlackEffectSrcTrack(),
                            temp->GetEditedBlackEffectTrack()};
    Track copies[std::size(tracks)] = {};
    Track video = tracks[kVideo];
    // The video track is the only one that must exist; the others are skipped when absent.
    if (!err && !video)
        err = kMVMExporterGenericError;
    if (!err && frameRateOut) {
        Media media = GetTrackMedia(video);
        // The average frame rate is samples times time scale over duration: 300 samples at scale
        // 600 over 6000 units give 30. Media without duration gives 0 instead of a division by
        // zero.
        const double duration = double(GetMediaDuration(media));
        *frameRateOut = duration > 0 ? X2Fix(double(GetMediaSampleCount(media)) *
                                             double(GetMediaTimeScale(media)) / duration)
                                     : 0;
    }
    for (size_t i = 0; i < std::size(tracks) && !err; ++i) {
        Track t = tracks[i];
        // A track that ends before the window has nothing to copy. Its entry in copies stays null,
        // which the reference step below relies on.
        if (!t || GetTrackDuration(t) < from)
            continue;
        // A track may end inside the window, in which case only the part up to its end is copied.
        const TimeValue end = std::min<TimeValue>(GetTrackDuration(t), to);
        err = InsertTrackToMovie(t, from, end - from, 0, w, true, &copies[i]);
        // An effect's copy names its sources through the same input map as the original.
        Handle map = nullptr;
        if (!err && copies[i] && GetMediaInputMap(GetTrackMedia(t), &map) == noErr && map) {
            // Only a map with entries is carried over; an empty one has no sources to name. The
            // fetched map belongs to this loop and is disposed on each pass.
            if (QTCountChildrenOfType(map, kParentAtomIsContainer, 0) > 0)
                err = SetMediaInputMap(GetTrackMedia(copies[i]), map);
            DisposeHandle(map);
        }
    }
    // Input maps point to sources through track references, which have to be made anew between the
    // copies. This waits until the loop is done because both ends of a reference must exist.
    if (!err) {
        long index = 0;
        if (copies[kEffect] && copies[kVideo])
            err =
                AddTrackReference(copies[kEffect], copies[kVideo], kTrackReferenceModifier, &index);
        // The black effect reads from its dedicated source track if that was copied, and from the
        // plain black track otherwise.
        Track blackSource = copies[kBlackSrc] ? copies[kBlackSrc] : copies[kBlack];
        if (!err && copies[kBlackEffect] && blackSource)
            err = AddTrackReference(copies[kBlackEffect], blackSource, kTrackReferenceModifier,
                                    &index);
    }
    if (!err) {
        // GetMovieClipRgn returns a copy, so resizing it leaves the original movie's clip alone,
        // and it must be disposed here.
        RgnHandle clip = GetMovieClipRgn(GetTrackMovie(video));
        if (clip) {
            Rect b;
            GetRegionBounds(clip, &b);
            const long bw = b.right - b.left, bh = b.bottom - b.top;
            // A clip larger than the canvas is cut to the canvas size and centred, counting from
            // 0. With a height of 600 and a canvas of 480, top becomes 60 and bottom 540. A
            // dimension that fits keeps its bounds.
            if (bw > fCanvasWidth || bh > fCanvasHeight) {
                if (bh > fCanvasHeight) {
                    b.top = short(std::lround((bh - fCanvasHeight) * 0.5));
                    b.bottom = short(b.top + fCanvasHeight);
                }
                if (bw > fCanvasWidth) {
                    b.left = short(std::lround((bw - fCanvasWidth) * 0.5));
                    b.right = short(b.left + fCanvasWidth);
                }
                RectRgn(clip, &b);
            }
            SetMovieClipRgn(w, clip);
            DisposeRgn(clip);
        }
    }
    if (!err)
        *movieOut = w;
    else if (w)
        DisposeMovie(w);
    SetStickyError(err);
    return err;
}

// Puts one source track for the transition into the video's own movie at start. It comes from a
// plain segment, from the cached rendering, or from a new rendering that is then cached.
OSErr MVModelExporter::AddTransitionSrcTrack(StoryBoardItem* item, StoryBoardItem* previous,
                                             Track video, TimeValue start, TimeValue duration,
                                             Track* sourceOut, MVMProcessType purpose,
                                             MVModelProgress* progress,
                                             MovieProgressUPP progressProc) {
    Movie m = GetTrackMovie(video);
    OSErr err = m ? noErr : OSErr(kMVMExporterGenericError);
    const long side = err ? -1 : SideOf(video, start, duration);
    if (!err && side < 0)
        err = kMVMExporterGenericError;
    bool need = false, re = false;
    if (!err)
        err = NeedTransitionSrcTrackRendering(item, previous, video, start, duration, purpose,
                                              &need, &re);
    StoryBoardItemTemp* temp = TempOf(item);
    Track made = nullptr;
    Movie copied = nullptr;
    if (!err && !need) {
        err = InsertTrackToMovie(video, start, duration, start, m, true, &made);
    } else if (!err) {
        const TimeScale T = GetMovieTimeScale(m);
        // E is the track's end in movie time, offset included, so the item's length is E - o.
        const TimeValue o = GetTrackOffset(video), E = GetTrackDuration(video);
        Movie r = nullptr;
        TimeValue in = 0;
        if (!re) {
            r = temp->GetRenderedTransitionSrcMovie(purpose, side);
        } else {
            // More than the transition itself is rendered, so a later change of its length can
            // often reuse the cache. With T = 600, o = 0 and E = 12000, L is 3000 and a tail
            // rendering starts at 9000.
            const TimeValue L = std::min<TimeValue>(TimeValue(kRenderWindowSeconds * T), E - o);
            const TimeValue from = side == 0 ? o : E - L;
            Fixed rate = 0;
            err = CopyEditedTracksForTransitionSrcToRender(item, from, from + L, &copied, &rate);
            // Allocated before the error test so that the failure branch can clean up the same way
            // whether copying or rendering failed.
            auto* spec = new FSSpec{};
            if (!err)
                err = RenderMovie(copied, rate, progress, progressProc, &r, spec);
            if (err) {
                // The movie is let go before the file behind it is deleted.
                if (r)
                    DisposeMovie(r);
                r = nullptr;
                FSpDelete(spec);
                delete spec;
            } else {
                // From here the item's temp data holds the movie and its file spec, so neither is
                // released in this method. The settings must be stored along with them, or the
                // next check would compare the item with those of an older rendering.
                temp->SetRenderedTransitionSrcMovie(r, purpose, side);
                temp->SetRenderedTransitionSrcMovieFile(spec, purpose, side);
                SetItemSettingsOfCachedTransitionSrcMovie(item, previous, purpose, side);
                if (purpose == kMVMProcessExport)
                    SetExportSizeOfCachedTransitionSrcMovie(item, fCanvasWidth, fCanvasHeight,
                                                            side);
            }
        }
        Track v = nullptr;
        if (!err) {
            // Takes the first enabled track with visual content, whatever its media type. Finding
            // none is treated as an error, as is a missing movie.
            v = r ? GetMovieIndTrackType(r, 1, VisualMediaCharacteristic,
                                         movieTrackCharacteristic | movieTrackEnabledOnly)
                  : nullptr;
            if (!v)
                err = kMVMExporterGenericError;
        }
        if (!err) {
            // The rendered movie keeps its own time; the window is measured in it.
            const TimeScale Tr = GetMovieTimeScale(r);
            // Converts through seconds, rounding to the nearest unit: 900 units at T = 600 become
            // 45000 at Tr = 30000.
            const TimeValue inDuration =
                TimeValue(std::llround(double(duration) * double(Tr) / double(T)));
            // A tail rendering ends with the item, so the segment is counted back from its end:
            // 3000 units rendered and 600 wanted start at 2400. A head rendering begins with the
            // item, so its start stays 0.
            if (side == 1)
                in = GetTrackDuration(v) - inDuration;
            err = InsertTrackToMovie(v, in, inDuration, start, m, !fIsMakeQTMovieNormally, &made);
        }
    }
    if (!err && !made)
        err = kMVMExporterGenericError;
    if (!err) {
        temp->SetEditedTransitionSrcTrack(made, side);
        if (sourceOut)
            *sourceOut = made;
    }
    // The work movie only fed the renderer and goes away on success and failure alike; the
    // rendered movie is a separate one.
    if (copied)
        DisposeMovie(copied);
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::MakeTransisionDialogMovieNoTransition(StoryBoardItem* items[2],
                                                             Movie movie) {
    const double d = items[0]->GetTransition()->GetTransitionDuration();
    // The result is two stretches of D units: the tail of the first item at 0 to D, then the head
    // of the second at D to 2 * D.
    const TimeValue D = TimeValue(d * double(GetMovieTimeScale(movie)));
    OSErr err = noErr;
    for (int i = 0; i < 2 && !err; ++i) {
        StoryBoardItem* item = items[i];
        long insert = i == 0 ? 0 : D;
        Track video = nullptr, black = nullptr, sound = nullptr;
        // A still image that needs its real size is built at the transition's length in one call
        // and has no sound track. Other items are trimmed first, since rotation works on the video
        // track that trimming returns, and zoomed last.
        if (NeedRealSizeStillImageMovie(item)) {
            err = CreateTrimRotateScaleZoomStillImageMovie(item, d, kMVMProcessTransitionPreview,
                                                           movie, &insert, &video, &black);
        } else {
            err = TrimStoryBoardMovie(item, &insert, movie, &video, &sound);
            if (!err)
                err = RotateInverseScaleStoryBoardMovieVideo(item, video, &black, 0);
            if (!err)
                err = DoZoom(item);
        }
        // Leaves before the video track is used, since it may not have been set when a step
        // failed.
        if (err)
            break;
        // Read once before any deletion, because deleting changes the track's own duration. All
        // three tracks are cut by the video's times, which keeps sound and black in step with the
        // picture.
        const TimeValue o = GetTrackOffset(video), E = GetTrackDuration(video);
        for (Track t : {video, sound, black}) {
            if (!t || err)
                continue;
            // Deleting everything before the last D units pulls the tail forward to the start.
            // With D = 600, o = 0 and E = 6000, the first 5400 units go. The second item loses
            // what follows 2 * D: inserted at 600 and ending at 6600, it keeps 600 to 1200.
            if (i == 0)
                err = DeleteTrackSegment(t, o, E - D - o);
            else
                err = DeleteTrackSegment(t, 2 * D, E - 2 * D);
        }
    }
    SetStickyError(err);
    return err;
}
