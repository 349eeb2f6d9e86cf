// Filter effects as effect tracks over an item's picture, the overlay tracks and graphics
// modes the save and preview paths give the composed movie, the rectangle a dialog preview
// shows, and the zoom as a change of track matrices.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "quickdraw/QuickDraw.h"
#include "quicktime/Effects.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// QuickDraw and QuickTime transfer modes. Transparent also works as a marker here: DoEffect and
// SetAllVisualTracksGraphicsModeComposition read the mode back and treat a track that has it
// differently.
inline constexpr long kGraphicsModeTransparent = 36;
inline constexpr long kGraphicsModeStraightAlpha = 256;
inline constexpr long kGraphicsModeComposition = 259;

// Pairs an effect type with its codec. The zero row ends the lookup loop, so new rows go above it
// and no effect type may have the value 0. Sepia and black-and-white share the 'tint' codec, so
// what separates them is the parameter container, not the codec.
const UInt32 gEffectTbl[][2] = {
    {kMVMEffectBrightnessContrast, 'brco'},
    {kMVMEffectRGBColorBalance, 'rgbb'},
    {kMVMEffectSepia, 'tint'},
    {kMVMEffectBlackWhite, 'tint'},
    {kMVMEffectEmboss, 'embs'},
    {kMVMEffectFilmNoise, 'fmns'},
    {0, 0},
};

// Used after a toolbox call returned null: if the toolbox recorded no error, the fallback keeps
// the failure from being reported as noErr.
OSErr MoviesErrorOr(OSErr fallback) {
    const OSErr e = GetMoviesError();
    return e ? e : fallback;
}

// QuickTime atom data is big-endian whatever the host, so the bytes are written by shifts. 'vide'
// is stored as 'v', 'i', 'd', 'e'.
void PutBE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// The handler's error is dropped. Because mode starts at 0, a call that writes nothing yields a
// value that matches none of the three modes above.
long GraphicsModeOf(Track track) {
    long mode = 0;
    RGBColor colour{};
    MediaGetGraphicsMode(GetMediaHandler(GetTrackMedia(track)), &mode, &colour);
    return mode;
}

// Black pixels of the track drop out, so whatever lies behind shows through them.
OSErr SetTransparentOnBlack(Track track) {
    return MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(track)), kGraphicsModeTransparent,
                                &kCNLModelExporter_ColorBlack);
}

} // namespace

OSType MVModelExporter::GetEffectCodec(MVMEffectType type) {
    for (size_t i = 0; gEffectTbl[i][0] != 0; ++i)
        if (gEffectTbl[i][0] == UInt32(type))
            return gEffectTbl[i][1];
    return 0;
}

// On success the caller owns the handle and releases it with DisposeHandle; on an error it gets
// null. Width and height are whole pixels, not Fixed values.
OSErr MVModelExporter::MakeSampleDescription(OSType effectType, short width, short height,
                                             Handle* descOut) {
    *descOut = nullptr;
    ImageDescriptionHandle d = nullptr;
    OSErr err = MakeImageDescriptionForEffect(effectType, &d);
    if (!err && d) {
        (**d).vendor = 'appl';
        (**d).temporalQuality = codecNormalQuality;
        (**d).spatialQuality = codecNormalQuality;
        (**d).width = width;
        (**d).height = height;
        *descOut = reinterpret_cast<Handle>(d);
    }
    SetStickyError(err);
    return err;
}

// Makes one source track an input of the effect. The index returned by AddTrackReference becomes
// the ID of the input atom, which is how QuickTime ties that atom to the referenced track, so the
// reference has to be added first.
OSErr MVModelExporter::AddTrackReferenceToInputMap(QTAtomContainer inputMap, Track effectTrack,
                                                   Track source, OSType sourceName) {
    long index = 0;
    OSErr err = AddTrackReference(effectTrack, source, kTrackReferenceModifier, &index);
    QTAtom in = 0;
    if (!err)
        err = QTInsertChild(inputMap, kParentAtomIsContainer, kTrackModifierInput, index, 0, 0,
                            nullptr, &in);
    UInt8 v[4];
    PutBE32(v, 'vide');
    if (!err)
        err = QTInsertChild(inputMap, in, kTrackModifierType, 1, 0, 4, v, nullptr);
    // This is the name under which the effect's parameters address the input; it must match the
    // source name used in them.
    PutBE32(v, sourceName);
    if (!err)
        err = QTInsertChild(inputMap, in, 'dtst', 1, 0, 4, v, nullptr);
    SetStickyError(err);
    return err;
}

// Builds a track whose samples are effect descriptions and whose image comes from source through a
// track reference. Up to three samples cover the play time: neutral, effect, neutral. An empty
// interval returns noErr and leaves trackOut untouched, so noErr alone does not prove that a track
// was made. The parameter container stays the caller's.
OSErr MVModelExporter::AddEffectTrackToMovie(StoryBoardItem* item, OSType effectType,
                                             QTAtomContainer parameter, Track source, Movie movie,
                                             TimeValue offset, Track* trackOut) {
    const double ps = item->GetPlayTime()->GetPlayStartTime();
    const double pe = item->GetPlayTime()->GetPlayEndTime();
    double es = item->GetEffect()->GetEffectStartTime();
    double ee = item->GetEffect()->GetEffectEndTime();
    if (!parameter)
        return kMVMExporterGenericError;
    // Clamps the effect to the play range. With play time 2 to 10 and effect time 0 to 5, the
    // effect runs from 2 to 5, so no leading neutral sample is needed but a trailing one is.
    es = std::max(es, ps);
    ee = std::min(ee, pe);
    Media sourceMedia = GetTrackMedia(source);
    Movie sourceMovie = GetTrackMovie(source);
    OSErr err = sourceMedia && sourceMovie ? noErr : OSErr(kMVMExporterGenericError);
    if (err) {
        SetStickyError(err);
        return err;
    }
    const TimeScale T = GetMovieTimeScale(sourceMovie);
    if (es >= ee)
        return noErr;
    // An end position in movie time rather than a length, because a track's duration includes its
    // leading offset; DoEffect subtracts the offset for the same reason.
    const TimeValue S = GetTrackDuration(source);
    RgnHandle clip = GetTrackClipRgn(source);
    MatrixRecord matrix;
    GetTrackMatrix(source, &matrix);
    Fixed fw = 0, fh = 0;
    GetTrackDimensions(source, &fw, &fh);
    const short w = short(Fix2Long(fw)), h = short(Fix2Long(fh));

    Track n = NewMovieTrack(movie, fw, fh, 0);
    if (!n)
        err = MoviesErrorOr(kMVMExporterGenericError);
    if (!err) {
        if (clip) {
            Rect bounds;
            GetRegionBounds(clip, &bounds);
            err = SetOneTrackClipRgn(n, &bounds);
        }
        if (GetMatrixType(&matrix) != identityMatrixType)
            SetTrackMatrix(n, &matrix);
        SetTrackOffset(n, offset);
        // Handed out before the media exists, so after a later error the caller's variable can
        // already hold the new track.
        if (trackOut)
            *trackOut = n;
        // Lower layers are drawn in front, so this lifts the effect above ordinary picture layers.
        // DoEffect reads this value and places a second effect track relative to it.
        SetTrackLayer(n, -1000);
    }
    Media media = nullptr;
    if (!err) {
        OSType type = 0;
        GetMediaHandlerDescription(sourceMedia, &type, nullptr, nullptr);
        // Effect samples are played by the video media handler, so a source of one of these stream
        // types still gets an effect track with video media.
        if (type == 'vASF' || type == 'aASF' || type == 'm2VS' || type == 'm2AS')
            type = VideoMediaType;
        media = NewTrackMedia(n, type, T, nullptr, 0);
        err = media ? noErr : MoviesErrorOr(kMVMExporterGenericError);
    }
    QTAtomContainer neutral = nullptr;
    Handle neutralDesc = nullptr, effectDesc = nullptr;
    const bool before = es != ps, after = ee != pe;
    // A track used as an effect input is no longer drawn by itself. Outside the effect interval
    // the picture must therefore still pass through this track, and brightness and contrast of 0
    // leave it unchanged.
    if (!err && (before || after)) {
        QTAtomEffectParameter p;
        p.MakeBrightnessContrastParameter(0, 0);
        neutral = p.GetParameter();
        err = neutral ? noErr : OSErr(kMVMExporterGenericError);
        if (!err)
            err = MakeSampleDescription(GetEffectCodec(kMVMEffectBrightnessContrast), w, h,
                                        &neutralDesc);
    }
    if (!err)
        err = MakeSampleDescription(effectType, w, h, &effectDesc);
    // Media time of the first sample added, whichever of the three that is; -1 means none yet.
    // InsertMediaIntoTrack starts from it.
    TimeValue mediaStart = -1;
    auto addSample = [&](QTAtomContainer data, Handle desc, TimeValue duration) {
        OSErr e = BeginMediaEdits(media);
        TimeValue at = 0;
        if (!e) {
            e = AddMediaSample(media, data, 0, GetHandleSize(data), duration, desc, 1, 0, &at);
            // Runs even when adding the sample failed, so that the edit session is closed; the
            // earlier error takes precedence over this one.
            const OSErr endErr = EndMediaEdits(media);
            if (!e)
                e = endErr;
        }
        if (!e && mediaStart < 0)
            mediaStart = at;
        return e;
    };
    if (!err && before)
        err = addSample(neutral, neutralDesc, TimeValue((es - ps) * T));
    // The last sample runs one second (T units) longer, because the casts to TimeValue drop
    // fractions and the sum could otherwise end before the picture. With T = 600, play 0 to 10 and
    // effect 2 to 5, the samples last 1200, 1800 and 3000 + 600 units.
    if (!err)
        err = addSample(parameter, effectDesc, TimeValue((ee - es) * T) + (after ? 0 : T));
    if (!err && after)
        err = addSample(neutral, neutralDesc, TimeValue((pe - ee) * T) + T);
    QTAtomContainer map = nullptr;
    if (!err)
        err = QTNewAtomContainer(&map);
    if (!err)
        err = AddTrackReferenceToInputMap(map, n, source, 'srcA');
    if (!err)
        err = SetMediaInputMap(media, map);
    if (!err)
        err = InsertMediaIntoTrack(n, offset, mediaStart, GetMediaDuration(media), 0x10000);
    // Cuts off the extra second. In the example above with offset 0, the track is 6600 units long
    // against 6000 for the picture, so 600 are deleted.
    if (!err && GetTrackDuration(n) > S)
        err = DeleteTrackSegment(n, S, GetTrackDuration(n) - S);
    // Reached on success and on failure alike. The early returns above come before the first of
    // these objects is created, so a new return further down would have to release them itself.
    if (neutralDesc)
        DisposeHandle(neutralDesc);
    if (effectDesc)
        DisposeHandle(effectDesc);
    if (map)
        QTDisposeAtomContainer(map);
    if (neutral)
        QTDisposeAtomContainer(neutral);
    if (clip)
        DisposeRgn(clip);
    SetStickyError(err);
    return err;
}

// Chooses one of three track layouts and records the resulting tracks in the item's temp, where
// DoZoom and the graphics mode pass look for them. From the moment p is fetched this method owns
// it, so each later exit disposes of it.
OSErr MVModelExporter::DoEffect(StoryBoardItem* item, Track video, Track black) {
    if (!item || !video)
        return kMVMExporterGenericError;
    const MVMEffectType t = item->GetEffect()->GetEffectType();
    if (t == kMVMEffectNone)
        return noErr;
    const OSType e = GetEffectCodec(t);
    QTAtomContainer p = item->GetEffect()->GetEffectParameter();
    // A picture already keyed on black gets no colour effect: it stays as it is and the result is
    // noErr. Emboss and film noise go ahead regardless.
    if (t != kMVMEffectEmboss && t != kMVMEffectFilmNoise &&
        GraphicsModeOf(video) == kGraphicsModeTransparent) {
        if (p)
            QTDisposeAtomContainer(p);
        return noErr;
    }
    // An interval that clamping to the play range leaves empty is no effect at all.
    {
        // Same clamping as in AddEffectTrackToMovie. It has to be checked here because that method
        // answers an empty interval with noErr and no track, which need below would turn into an
        // error.
        const double ps = item->GetPlayTime()->GetPlayStartTime();
        const double pe = item->GetPlayTime()->GetPlayEndTime();
        const double es = std::max(item->GetEffect()->GetEffectStartTime(), ps);
        const double ee = std::min(item->GetEffect()->GetEffectEndTime(), pe);
        if (es >= ee) {
            if (p)
                QTDisposeAtomContainer(p);
            SetStickyError(noErr);
            return noErr;
        }
    }
    Movie m = GetTrackMovie(video);
    OSErr err = m ? noErr : OSErr(kMVMExporterGenericError);
    const TimeValue o = m ? GetTrackOffset(video) : 0;
    const TimeValue E = m ? GetTrackDuration(video) : 0;
    Track V = nullptr, s = nullptr, B = nullptr;
    QTAtomContainer tint = nullptr;
    // Turns noErr without a track into an error. It takes the address of the track variable,
    // because the order in which arguments are evaluated is unspecified and the value could be
    // read before the call has set it.
    auto need = [&](OSErr r, const Track* made) {
        if (!r && !*made)
            r = kMVMExporterGenericError;
        return r;
    };
    const long cw = fCanvasWidth, ch = fCanvasHeight;
    // Film noise is rendered over a black source and keyed on black, so that just the noise
    // remains, while the picture goes into a separate tint effect track behind it. The black
    // source is a copy of the given black track over the picture's time span, or a newly made one
    // for a rotated item without such a track.
    if (!err && t == kMVMEffectFilmNoise && (black || item->IsRotation())) {
        if (black)
            err = InsertTrackToMovie(black, o, E - o, o, m, true, &s);
        else
            err = AddBlackOrBalloonTrack(nullptr, m, o, E - o, cw, ch,
                                         &kCNLModelExporter_ColorBlack, 32000, 0, &s);
        if (!err)
            err = need(AddEffectTrackToMovie(item, e, p, s, m, o, &B), &B);
        if (!err)
            err = ScaleTrackToCanvasSize(B, cw, ch, false, nullptr);
        short L = 0;
        if (!err) {
            L = GetTrackLayer(B);
            err = SetTransparentOnBlack(B);
        }
        if (!err) {
            QTAtomEffectParameter bw;
            bw.MakeColorTintParameter(1, kCNLModelExporter_ColorWhite, kCNLModelExporter_ColorBlack,
                                      0, 0, 0x10000, 0x10000);
            tint = bw.GetParameter();
            err = tint ? noErr : OSErr(kMVMExporterGenericError);
        }
        if (!err)
            err = need(AddEffectTrackToMovie(item, GetEffectCodec(kMVMEffectBlackWhite), tint,
                                             video, m, o, &V),
                       &V);
        if (!err)
            err = ScaleTrackToCanvasSize(V, cw, ch, false, nullptr);
        // One layer further back than the noise: with the noise at -1000, the picture is at -999.
        if (!err)
            SetTrackLayer(V, short(L + 1));
    } else if (!err && t == kMVMEffectEmboss && black) {
        // Picture and black track are embossed separately, and the black result goes one layer
        // behind the picture's.
        err = need(AddEffectTrackToMovie(item, e, p, video, m, o, &V), &V);
        if (!err)
            err = ScaleTrackToCanvasSize(V, cw, ch, false, nullptr);
        const short L = V ? GetTrackLayer(V) : 0;
        if (!err)
            err = need(AddEffectTrackToMovie(item, e, p, black, m, o, &B), &B);
        if (!err)
            err = ScaleTrackToCanvasSize(B, cw, ch, false, nullptr);
        if (!err)
            SetTrackLayer(B, short(L + 1));
    } else if (!err) {
        // The remaining cases, including film noise on an unrotated item without a black track,
        // need one effect track over the picture.
        err = need(AddEffectTrackToMovie(item, e, p, video, m, o, &V), &V);
        if (!err)
            err = ScaleTrackToCanvasSize(V, cw, ch, false, nullptr);
    }
    // Temp is updated after complete success. Layouts that leave s or B null store that null too,
    // which replaces entries from an earlier run.
    if (!err) {
        StoryBoardItemTemp* temp = TempOf(item);
        temp->SetEditedVideoEffectTrack(V);
        temp->SetEditedBlackEffectSrcTrack(s);
        temp->SetEditedBlackEffectTrack(B);
    }
    if (p)
        QTDisposeAtomContainer(p);
    if (tint)
        QTDisposeAtomContainer(tint);
    SetStickyError(err);
    return err;
}

// ---- overlays and graphics modes

OSErr MVModelExporter::AddBlackTransparentTrackToMovie(Movie movie, Track* trackOut) {
    Track k = nullptr;
    OSErr err = AddBlackOrBalloonTrack(nullptr, movie, 0, GetMovieDuration(movie), fCanvasWidth,
                                       fCanvasHeight, &kCNLModelExporter_ColorBlack, -5000, 0, &k);
    if (!err)
        err = SetTransparentOnBlack(k);
    if (!err && trackOut)
        *trackOut = k;
    SetStickyError(err);
    return err;
}

// Walks the model's items and sets a mode on the tracks recorded in their temps, so it has to run
// after those tracks were made and recorded.
OSErr MVModelExporter::SetAllVisualTracksGraphicsModeComposition(Movie movie, bool flag) {
    (void)movie;
    const bool qt64 = MVModelUtility::GetQuickTimeVersion() > 0x06407FFF;
    OSErr err = noErr;
    StoryBoardIterater it(fModel);
    for (it.First(); !err && it.More(); it.Next()) {
        StoryBoardItem* item = it.Get();
        const bool r = item->IsRotation(), f = item->IsEffect();
        StoryBoardItemTemp* temp = TempOf(item);
        // The order matters: the first five entries are the picture group, and kTextIndex must be
        // the position of the text track. Inserting an entry before it means changing that
        // constant.
        const Track tracks[] = {
            temp->GetEditedVideoTrack(),          temp->GetEditedVideoEffectTrack(),
            temp->GetEditedBlackTrack(),          temp->GetEditedBlackEffectSrcTrack(),
            temp->GetEditedBlackEffectTrack(),    temp->GetEditedTextTrack(),
            temp->GetEditedOutline1Track(),       temp->GetEditedOutline2Track(),
            temp->GetEditedOutline3Track(),       temp->GetEditedOutline4Track(),
            temp->GetEditedShadowTrack(),         temp->GetEditedTransitionSrcTrack(0),
            temp->GetEditedTransitionSrcTrack(1), temp->GetEditedTransitionTrack()};
        constexpr size_t kTextIndex = 5;
        for (size_t i = 0; i < std::size(tracks) && !err; ++i) {
            Track t = tracks[i];
            // Overwriting the transparent mode would make the keyed-out black visible again.
            if (!t || GraphicsModeOf(t) == kGraphicsModeTransparent)
                continue;
            OSType type = 0;
            GetMediaHandlerDescription(GetTrackMedia(t), &type, nullptr, nullptr);
            // Composition is the default. A 'vide' track with flag false gets 259, while a 'vASF'
            // track of an item with neither rotation nor effect gets 256.
            long mode = kGraphicsModeComposition;
            if (qt64 && flag && type == 'vASF' && (r || f)) {
                // The foreign decoder draws these itself; the picture's own group is left.
                if (i < kTextIndex)
                    i = kTextIndex - 1;
                continue;
            } else if (qt64 && flag) {
                mode = kGraphicsModeStraightAlpha;
            } else if ((type == 'vASF' || type == 'm2VS') && !r && !f) {
                mode = kGraphicsModeStraightAlpha;
            }
            err = MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), mode, nullptr);
        }
    }
    SetStickyError(err);
    return err;
}

// Adds an invisible canvas-sized overlay when a picture is smaller than the preview in both
// directions. It looks at the item's picture, or its transition track if there is no picture, and
// then at the next item's picture.
OSErr MVModelExporter::FixNotToCorruptTheTextLabelForOSX10_1_5(StoryBoardItem* item,
                                                               StoryBoardItem* next) {
    if (gCNLSystemVersion > 0x101F || (!next && !item->IsTransition() && item->IsRotation()))
        return noErr;
    StoryBoardItemTemp* temp = TempOf(item);
    Track first = temp->GetEditedVideoTrack();
    if (!first)
        first = temp->GetEditedTransitionTrack();
    Track candidates[2] = {first, next ? TempOf(next)->GetEditedVideoTrack() : nullptr};
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    // A 640 by 480 preview is measured as 320 by 240, so a 400 by 300 picture does not count as
    // small there and gets no overlay.
    if (pw == 640 && ph == 480) {
        pw = 320;
        ph = 240;
    }
    OSErr err = noErr;
    for (Track c : candidates) {
        if (!c)
            continue;
        Fixed w = 0, h = 0;
        GetTrackDimensions(c, &w, &h);
        if (Fix2Long(w) < pw && Fix2Long(h) < ph) {
            Track k = nullptr;
            err = AddBlackTransparentTrackToMovie(GetTrackMovie(c), &k);
            if (!err)
                err = RotateTrack(k, fCanvasWidth, fCanvasHeight, MVMRotationType(5), nullptr);
            // One overlay spans the whole movie, so the first small picture settles it. An error
            // from adding or rotating it is kept in err.
            break;
        }
    }
    SetStickyError(err);
    return err;
}

// Maps two opposite corners of the picture through the track matrix and clips the result to the
// dialog's preview size. Two corners are enough for scaling, mirroring and quarter turns, but
// would not bound a picture at an oblique angle.
OSErr MVModelExporter::GetImageRectOfPreviewMovie(StoryBoardItem* item, DoubleRect* rectOut) {
    if (!rectOut)
        return noErr;
    Track video = TempOf(item)->GetEditedVideoTrack();
    OSErr err = video ? noErr : OSErr(kMVMExporterGenericError);
    if (!err) {
        Fixed fw = 0, fh = 0;
        GetTrackDimensions(video, &fw, &fh);
        const double w = Fix2Long(fw), h = Fix2Long(fh);
        MatrixRecord m;
        GetTrackMatrix(video, &m);
        const double a = Fix2X(m.matrix[0][0]), b = Fix2X(m.matrix[0][1]);
        const double c = Fix2X(m.matrix[1][0]), d = Fix2X(m.matrix[1][1]);
        const double tx = Fix2X(m.matrix[2][0]), ty = Fix2X(m.matrix[2][1]);
        const double x0 = tx, y0 = ty;
        // A quarter turn with a = 0, b = 1, c = -1, d = 0, tx = 240, ty = 0 sends the far corner
        // of a 320 by 240 picture to (0, 320), left of the first corner at (240, 0). That is why
        // min and max sort them below.
        const double x1 = a * w + c * h + tx, y1 = b * w + d * h + ty;
        long dw = 0, dh = 0;
        GetPreviewSizeForDialog(&dw, &dh);
        // The members are filled in the order top, left, bottom, right, so the y values come
        // first.
        DoubleRect r{std::max(0.0, std::min(y0, y1)), std::max(0.0, std::min(x0, x1)),
                     std::min(double(dh), std::max(y0, y1)),
                     std::min(double(dw), std::max(x0, x1))};
        if (r.left == r.right || r.top == r.bottom)
            r = {0, 0, 0, 0};
        *rectOut = r;
    }
    SetStickyError(err);
    return err;
}

// ---- zoom

OSErr MVModelExporter::DoZoom(StoryBoardItem* item) {
    const MVModelZoom* z = item->GetZoom();
    double left = 0, top = 0;
    z->GetZoomPosition(&left, &top);
    const double p = z->GetZoomPercent();
    // An automatic zoom at 100 percent would change nothing; the tolerance absorbs rounding in the
    // computed percentage.
    if (z->GetZoomType() == kMVMZoomNone ||
        (z->GetZoomType() == kMVMZoomAuto && std::fabs(p - 100.0) < 0.001))
        return noErr;
    StoryBoardItemTemp* temp = TempOf(item);
    // Where an effect track exists, it is zoomed in place of the source that feeds it, as the
    // effect track is the one on screen. Null entries are skipped by the loop.
    const Track tracks[] = {
        temp->GetEditedVideoEffectTrack() ? nullptr : temp->GetEditedVideoTrack(),
        temp->GetEditedVideoEffectTrack(), temp->GetEditedBlackTrack(),
        temp->GetEditedBlackEffectTrack() ? nullptr : temp->GetEditedBlackEffectSrcTrack(),
        temp->GetEditedBlackEffectTrack()};
    OSErr err = noErr;
    for (Track t : tracks)
        if (t && !err)
            err = ZoomTrack(t, left, top, p, nullptr);
    SetStickyError(err);
    return err;
}

// With a matrix passed in, that matrix is read and updated and the track is not touched; otherwise
// the track's own matrix is changed. Left and top are in preview units, and k converts them to
// canvas pixels for both axes, using the width ratio.
OSErr MVModelExporter::ZoomTrack(Track track, double left, double top, double percent,
                                 MatrixRecord* matrix) {
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    const double cw = fCanvasWidth, ch = fCanvasHeight;
    const double s = percent / 100.0;
    const double k = cw / double(pw);
    double tx = -left * s * k;
    double ty = -top * s * k;
    // Keeps the right edge from pulling inside the canvas. With a 640 canvas, a 320 preview, 200
    // percent and left 200, tx starts at -800 and the edge would fall at 480, so tx becomes 640 -
    // 1280 = -640. With left 40, tx stays at -160.
    if (cw * s + tx < cw)
        tx = cw - cw * s;
    if (ch * s + ty < ch)
        ty = ch - ch * s;
    // On a 1024 canvas, a picture whose right edge lies exactly on the canvas edge moves one pixel
    // right. The clamp above produces this case: at 200 percent, tx goes from -1024 to -1023.
    if (fCanvasWidth == 1024 && std::fabs(cw * s + tx - cw) < 0.001)
        tx += 1.0;
    MatrixRecord m;
    if (matrix)
        m = *matrix;
    else
        GetTrackMatrix(track, &m);
    // Scaling about the origin comes before the shift, since tx and ty are already in canvas
    // pixels and would be scaled again in the opposite order. Both are applied on top of the
    // existing matrix, so zooming twice accumulates.
    ScaleMatrix(&m, X2Fix(s), X2Fix(s), 0, 0);
    TranslateMatrix(&m, X2Fix(tx), X2Fix(ty));
    OSErr err = noErr;
    if (matrix) {
        *matrix = m;
    } else {
        SetTrackMatrix(track, &m);
        // SetTrackMatrix returns no result, so its failure has to be fetched from the toolbox.
        err = GetMoviesError();
    }
    SetStickyError(err);
    return err;
}
