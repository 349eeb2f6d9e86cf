// Still images as video: one prepared frame per cache slot of the item, made again only when
// a setting that went into it changed, and the item's part of it placed in the edited movie.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cmath>

namespace {

inline constexpr unsigned long kStillQualityHigh = 0x200;

// Walks the storyboard and compares pointers, so the cost grows with the number of items. An item
// that isn't in the model gives -1.
short IndexOf(const CineloomModel* model, StoryBoardItem* item) {
    StoryBoardIterater it(model);
    for (it.First(); it.More(); it.Next())
        if (it.Get() == item)
            return it.GetCurrentNumber();
    return -1;
}

// The toolbox calls here need an FSSpec while the model keeps an FSRef. The conversion asks the
// file system, so it fails if the picture no longer exists.
OSErr PictureSpec(StoryBoardItem* item, FSSpec* spec) {
    FSRef ref = item->GetMovie()->GetFileRef();
    return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
}

// Opens a movie file read-only as an active movie.
OSErr OpenMovie(const FSSpec* spec, Movie* movie) {
    short resRef = -1;
    OSErr err = OpenMovieFile(spec, &resRef, fsRdPerm);
    if (!err) {
        short resID = 0;
        err = NewMovieFromFile(movie, resRef, &resID, nullptr, newMovieActive, nullptr);
        // The file can be closed as soon as the movie has been built from it. An error from
        // closing is reported only if loading went well.
        const OSErr closeErr = CloseMovieFile(resRef);
        if (!err)
            err = closeErr;
    }
    // Loading without an error but also without a movie counts as a failure, so callers need to
    // test just the returned code.
    if (!err && !*movie)
        err = kMVMExporterGenericError;
    return err;
}

} // namespace

// Prepares the frame for one of the three dialog slots. The zoom itself isn't drawn into it: the
// frame is merely made large enough for the slot's percentage, and
// CreateTrimRotateScaleZoomStillImageMovie zooms the track later. The returned movie stays in the
// item's cache, so callers must not dispose it.
OSErr MVModelExporter::ReMakeTrimRotateScaleStillImageMovie(StoryBoardItem* item,
                                                            MVMZoomCacheType slot,
                                                            Movie* movieOut) {
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    const bool fixed = MVModelUtility::GetFixedRatioStat();
    const long cw = fCanvasWidth, ch = fCanvasHeight;
    // The preview size is used here only as part of the cache key. For a 320 by 240 canvas these
    // two larger previews count as 320 by 240, so switching between them doesn't force a new
    // frame.
    if (cw == 320 && ch == 240 && ((pw == 1024 && ph == 768) || (pw == 640 && ph == 480))) {
        pw = 320;
        ph = 240;
    }
    long ow = 0, oh = 0;
    item->GetMovie()->GetOriginalMovieSize(&ow, &oh);
    double P = 0;
    switch (slot) {
    case kMVMZoomCacheDialog:
        P = 200.0;
        break;
    case kMVMZoomCacheDialog300:
        P = 300.0;
        break;
    case kMVMZoomCacheDialogAuto:
        P = fModel->GetZoomAutoPercent(IndexOf(fModel, item));
        break;
    default:
        SetStickyError(paramErr);
        return paramErr;
    }
    StoryBoardItemTemp* temp = TempOf(item);
    // The Check calls answer true when a setting differs from the one stored with the slot. The
    // cached movie is reused only if none of them does.
    if (temp->GetStillImageMovie(slot) &&
        !temp->CheckPreviewSizeSettingsForStillImageMovie(pw, ph, fixed, slot) &&
        !temp->CheckCanvasSizeSettingsForStillImageMovie(cw, ch, slot) &&
        !temp->CheckRotationSettingsForStillImageMovie(item->GetRotation(), slot)) {
        *movieOut = temp->GetStillImageMovie(slot);
        return noErr;
    }
    MatrixRecord matrix;
    SetIdentityMatrix(&matrix);
    const MVMRotationType rotation = item->GetRotation()->GetRotationType();
    if (rotation == 1 || rotation == 2 || rotation == 5) {
        // Types 1, 2 and 5 are turns by 90, -90 and 180 degrees around the origin.
        RotateMatrix(&matrix, Long2Fix(rotation == 1 ? 90 : rotation == 2 ? -90 : 180), 0, 0);
    } else if (rotation == 3 || rotation == 4) {
        // Types 3 and 4 are mirrorings, made by mapping the canvas onto itself with two edges
        // exchanged: top and bottom for 3, left and right for 4.
        const Rect from = {0, 0, short(ch), short(cw)};
        Rect to = from;
        if (rotation == 3) {
            to.top = short(ch);
            to.bottom = 0;
        } else {
            to.left = short(cw);
            to.right = 0;
        }
        RectMatrix(&matrix, &from, &to);
    }
    // The factors that fit the original picture to the canvas. With a fixed ratio the smaller one
    // is used for both directions, unless they differ by less than 0.001 and count as equal.
    double sx = double(cw) / double(ow), sy = double(ch) / double(oh);
    if (fixed && std::fabs(sx - sy) >= 0.001)
        sx = sy = std::min(sx, sy);
    // A picture larger than the canvas keeps extra pixels for the zoom: 1600 by 1200 on a 320 by
    // 240 canvas gives 0.2, and at 200 percent 0.4, so a frame of 640 by 480. A picture smaller
    // than the canvas stays at its own size.
    sx = sx <= 1.0 ? sx * P / 100.0 : 1.0;
    sy = sy <= 1.0 ? sy * P / 100.0 : 1.0;
    ScaleMatrix(&matrix, X2Fix(sx), X2Fix(sy), 0, 0);

    FSSpec picture{};
    OSErr err = PictureSpec(item, &picture);
    CFStringRef name = err ? nullptr : GetWorkMOVFileName();
    // Allocated on the heap because the item's cache takes over the pointer on success. On failure
    // it is deleted below.
    auto* file = new FSSpec{};
    if (!err)
        err = CreateFile(&fWorkDirectory, name, nullptr, file);
    if (!err)
        err = MVModelUtility::MakeStillImageToMovie(&picture, file, matrix, Rect{0, 0, 0, 0}, 600,
                                                    10, kStillImageMovieSeconds, nullptr,
                                                    kStillQualityHigh);
    Movie movie = nullptr;
    if (!err)
        err = OpenMovie(file, &movie);
    if (!err) {
        // The settings are stored together with the movie they produced, and only on success.
        // After a failure the slot still holds its former movie with matching settings.
        temp->SetPreviewSizeSettingsForStillImageMovie(pw, ph, slot);
        temp->SetCanvasSizeSettingsForStillImageMovie(cw, ch, slot);
        temp->SetRotationSettingsForStillImageMovie(item->GetRotation(), slot);
        temp->SetZoomSettingsForStillImageMovie(item->GetZoom(), slot);
        temp->SetStillImageMovie(movie, slot);
        temp->SetStillImageMovieFile(file, slot);
        *movieOut = movie;
    } else {
        delete file;
    }
    if (name)
        CFRelease(name);
    SetStickyError(err);
    return err;
}

// Prepares the frame for the preview or export slot. Unlike the dialog slots, this one has
// rotation, scaling and zoom drawn into a picture of canvas size, so a changed zoom also makes it
// out of date. Work is done in a temporary movie whose first frame is drawn off screen and saved
// as a new movie.
OSErr MVModelExporter::ReMakeTrimRotateScaleStillImageMovieForPreviewExport(StoryBoardItem* item,
                                                                            MVMZoomCacheType slot,
                                                                            Movie* movieOut) {
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    const bool fixed = MVModelUtility::GetFixedRatioStat();
    const long cw = fCanvasWidth, ch = fCanvasHeight;
    if (cw == 320 && ch == 240 && pw == 640 && ph == 480) {
        pw = 320;
        ph = 240;
    }
    long ow = 0, oh = 0;
    item->GetMovie()->GetOriginalMovieSize(&ow, &oh);
    // The dialog slots hold frames without the zoom and must not be filled from here.
    if (slot != kMVMZoomCachePreview && slot != kMVMZoomCacheExport) {
        SetStickyError(paramErr);
        return paramErr;
    }
    StoryBoardItemTemp* temp = TempOf(item);
    if (temp->GetStillImageMovie(slot) &&
        !temp->CheckPreviewSizeSettingsForStillImageMovie(pw, ph, fixed, slot) &&
        !temp->CheckCanvasSizeSettingsForStillImageMovie(cw, ch, slot) &&
        !temp->CheckRotationSettingsForStillImageMovie(item->GetRotation(), slot) &&
        !temp->CheckZoomSettingsForStillImageMovie(item->GetZoom(), slot)) {
        *movieOut = temp->GetStillImageMovie(slot);
        return noErr;
    }
    FSSpec picture{};
    OSErr err = PictureSpec(item, &picture);
    Movie pictureMovie = nullptr, work = nullptr;
    if (!err)
        err = OpenMovie(&picture, &pictureMovie);
    if (!err)
        err = GetWorkMovie(&work, nullptr);
    if (!err) {
        // The flag is switched off just for this AddMovie call and put back whatever the call
        // returns, since other methods of the exporter read it too.
        const bool normally = fIsMakeQTMovieNormally;
        fIsMakeQTMovieNormally = false;
        err = AddMovie(
            pictureMovie,
            double(GetMovieDuration(pictureMovie)) / double(GetMovieTimeScale(pictureMovie)), work);
        fIsMakeQTMovieNormally = normally;
    }
    Track track = nullptr;
    if (!err) {
        track = GetMovieIndTrackType(work, 1, VisualMediaCharacteristic,
                                     movieTrackCharacteristic | movieTrackEnabledOnly);
        if (!track)
            err = kMVMExporterGenericError;
    }
    // The angle stored with the original picture, separate from the rotation chosen for the item.
    const long A = item->GetMovie()->GetOriginalRotAngle();
    if (!err && (A == 90 || A == 270 || A == 180)) {
        // The picture is first turned upright in a canvas of its own turned size.
        if (A == 180)
            SetCanvasSize(ow, oh);
        else
            SetCanvasSize(oh, ow);
        // For 90 or 270 degrees the sides change places: a 640 by 480 original is turned in a
        // canvas of 480 by 640. The type passed is 1 for 90, 2 for 270 and 5 for 180.
        err = RotateTrack(track, ow, oh, MVMRotationType(A == 90 ? 1 : A == 270 ? 2 : 5), nullptr);
    }
    // Runs after errors too, because the canvas size is shared state of the exporter and may have
    // been changed above.
    SetCanvasSize(cw, ch);
    if (!err)
        err = RotateInverseScaleStoryBoardMovieVideo(item, track, nullptr, A);
    if (!err && item->IsZoom()) {
        double left = 0, top = 0;
        item->GetZoom()->GetZoomPosition(&left, &top);
        err = ZoomTrack(track, left, top, item->GetZoom()->GetZoomPercent(), nullptr);
    }
    // The tracks edited here belong to the work movie, which is disposed at the end. Clearing both
    // fields keeps the item from holding on to them.
    temp->SetEditedVideoTrack(nullptr);
    temp->SetEditedBlackTrack(nullptr);
    // A zoomed picture can reach past the canvas, so the movie is clipped to it before the frame
    // is drawn.
    if (!err && item->IsZoom())
        err = ClipMovie(work, cw, ch);
    GWorldPtr world = nullptr;
    if (!err) {
        SetMoviePlayHints(work, hintsHighQuality, hintsHighQuality);
        const Rect frame = {0, 0, short(ch), short(cw)};
        if (NewGWorld(&world, 32, &frame, nullptr, nullptr, 0) != noErr || !world)
            err = kMVMExporterGenericError;
        if (!err) {
            CGrafPtr port = nullptr;
            GDHandle device = nullptr;
            // The current port is put back right after erasing. The black ground remains visible
            // wherever the picture doesn't cover the canvas.
            GetGWorld(&port, &device);
            SetGWorld(world, nullptr);
            RGBBackColor(&kCNLModelExporter_ColorBlack);
            EraseRect(&frame);
            SetGWorld(port, device);
            PixMapHandle pixels = GetGWorldPixMap(world);
            // Draws the movie at time 0 straight into the pixel map, so the current port plays no
            // part in it.
            vardo::qt::compositor::DrawFrame(work, 0, **pixels, nullptr);
        }
    }
    CFStringRef name = nullptr;
    auto* file = new FSSpec{};
    if (!err) {
        name = GetWorkMOVFileName();
        err = CreateFile(&fWorkDirectory, name, nullptr, file);
    }
    if (!err)
        err = MVModelUtility::MakePixMapToMovie(GetGWorldPixMap(world), file,
                                                Rect{0, 0, short(ch), short(cw)}, 600, 10,
                                                kStillImageMovieSeconds);
    Movie movie = nullptr;
    if (!err)
        err = OpenMovie(file, &movie);
    if (!err) {
        temp->SetPreviewSizeSettingsForStillImageMovie(pw, ph, slot);
        temp->SetCanvasSizeSettingsForStillImageMovie(cw, ch, slot);
        temp->SetRotationSettingsForStillImageMovie(item->GetRotation(), slot);
        temp->SetZoomSettingsForStillImageMovie(item->GetZoom(), slot);
        temp->SetStillImageMovie(movie, slot);
        temp->SetStillImageMovieFile(file, slot);
        *movieOut = movie;
    } else {
        delete file;
    }
    if (name)
        CFRelease(name);
    if (world)
        DisposeGWorld(world);
    if (work)
        DisposeMovie(work);
    if (pictureMovie)
        DisposeMovie(pictureMovie);
    SetStickyError(err);
    return err;
}

// Places a still image for the given number of seconds in the destination movie. The prepared
// frame comes from the cache, is edited in a work movie and then inserted with its black track, if
// there is one. insertTime is read as the insertion point and moved on by the track's duration on
// success; null means time 0.
OSErr MVModelExporter::CreateTrimRotateScaleZoomStillImageMovie(StoryBoardItem* item,
                                                                double seconds,
                                                                MVMProcessType purpose,
                                                                Movie destination, long* insertTime,
                                                                Track* videoOut, Track* blackOut) {
    // Before QuickTime 6.0 other purposes are handled like a transition preview, so the zoom is
    // then applied to the track and not drawn into the frame.
    if (MVModelUtility::GetQuickTimeVersion() < 0x06000000)
        purpose = kMVMProcessTransitionPreview;
    const long cw = fCanvasWidth, ch = fCanvasHeight;
    const MVModelZoom* zoom = item->GetZoom();
    double left = 0, top = 0;
    zoom->GetZoomPosition(&left, &top);
    Movie chosen = nullptr;
    OSErr err = noErr;
    if (purpose == kMVMProcessTransitionPreview) {
        Movie slots[3] = {};
        // Fills the three dialog slots even though one is used now. The loop counts on slot values
        // 0 to 2 being the 200 percent, 300 percent and automatic slots, the order in which the
        // choice below reads them.
        for (int z = 0; z < 3 && !err; ++z)
            err = ReMakeTrimRotateScaleStillImageMovie(item, MVMZoomCacheType(z), &slots[z]);
        if (!err)
            chosen = zoom->GetZoomType() == kMVMZoomAuto ? slots[2]
                     : zoom->GetZoomType() == 4          ? slots[1]
                                                         : slots[0];
    } else {
        err = ReMakeTrimRotateScaleStillImageMovieForPreviewExport(
            item, purpose == kMVMProcessPreview ? kMVMZoomCachePreview : kMVMZoomCacheExport,
            &chosen);
    }
    Movie work = nullptr;
    // The cached movie is copied into a work movie because the steps below change the track, and
    // the cached one has to stay fit for reuse.
    if (!err)
        err = GetWorkMovie(&work, nullptr);
    if (!err)
        err = AddMovie(chosen, seconds, work);
    Track track = nullptr, black = nullptr;
    if (!err) {
        track = GetMovieIndTrackType(work, 1, VisualMediaCharacteristic,
                                     movieTrackCharacteristic | movieTrackEnabledOnly);
        if (!track)
            err = kMVMExporterGenericError;
    }
    if (!err) {
        Fixed w = 0, h = 0;
        GetTrackDimensions(track, &w, &h);
        err = ScaleTrackToCanvasSize(track, Fix2Long(w), Fix2Long(h), true, &black);
    }
    // Frames from the preview and export slots already contain the zoom; applying it here as well
    // would zoom twice.
    if (!err && purpose == kMVMProcessTransitionPreview && item->IsZoom())
        err = ZoomTrack(track, left, top, zoom->GetZoomPercent(), nullptr);
    Track inserted = nullptr, insertedBlack = nullptr;
    const long at = insertTime ? *insertTime : 0;
    if (!err)
        err = InsertTrackToMovie(track, 0, GetTrackDuration(track), at, destination,
                                 !fIsMakeQTMovieNormally, &inserted);
    // The black track goes in at the same time as the picture, because insertTime isn't moved on
    // until both are in place.
    if (!err && black)
        err = InsertTrackToMovie(black, 0, GetTrackDuration(black), at, destination,
                                 !fIsMakeQTMovieNormally, &insertedBlack);
    if (!err)
        err = ClipMovie(destination, cw, ch);
    if (!err) {
        StoryBoardItemTemp* temp = TempOf(item);
        temp->SetEditedVideoTrack(inserted);
        temp->SetEditedBlackTrack(insertedBlack);
        if (insertTime)
            *insertTime += GetTrackDuration(track);
        if (videoOut)
            *videoOut = inserted;
        if (blackOut)
            *blackOut = insertedBlack;
    }
    // Only the work movie is disposed. The chosen one belongs to the item's cache, and the
    // inserted tracks belong to the destination.
    if (work)
        DisposeMovie(work);
    SetStickyError(err);
    return err;
}
