// Save, export and preview entry points: each is one run, from InitForEditMovies to the
// progress window's close or the return of its movie, and reports the run's first code.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "quicktime/DataRef.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/MacErrors.h"

#include <cstdio>

namespace {

// The item's render cache, made on first use (an item may come without one).
StoryBoardItemTemp* CacheOf(StoryBoardItem* item) {
    return MVModelExporter::TempOf(item);
}

// The progress callback carries its user data as a long, so the pointer travels as an integer.
// This needs a long at least as wide as a pointer.
long RefConOf(MVModelProgress* p) {
    return long(reinterpret_cast<intptr_t>(p));
}

// A run's failure. The code a read of a clip's samples met names that clip, so the person is
// sent to the damaged or vanished source rather than to the file being written.
MVModelException RunFailure(short code) {
    // The failure starts without a subject and gets one only if the recorded read failed with this
    // very code. A run that stopped for another reason therefore never blames a clip that merely
    // had trouble along the way.
    MVModelException failure(code, "");
    const vardo::qt::dataref::FailedRead read = vardo::qt::dataref::FirstFailedRead();
    if (read.error == code && !read.path.empty()) {
        // The buffer bounds the line: snprintf cuts a longer path short and still ends the string.
        // A translation of the format must keep exactly one %s, since the path is the only
        // argument.
        char line[4200];
        std::snprintf(line, sizeof line, LocalizedPrintfFormat("File: %s").c_str(), read.path.c_str());
        failure.SetSubject(line);
    }
    return failure;
}

} // namespace

// One run of an entry point. The progress window lets timers and redraws through while it
// shows, so a second entry point can be reached from inside the first; it is refused before
// it touches the work files, caches or progress of the running one.
class MVModelExporterRun {
public:
    // The refusal is thrown before the flag is set. An object whose constructor throws is never
    // destroyed, so the refused run can't clear the flag that belongs to the running one.
    MVModelExporterRun(bool* running, const char* location) : fRunning(running) {
        if (*fRunning)
            throw MVModelException(kMVMExporterGenericError, location);
        *fRunning = true;
        // Forgets the failed read of an earlier run; otherwise RunFailure could name a clip that
        // has nothing to do with this one.
        vardo::qt::dataref::ClearFailedRead();
    }
    // Frees the exporter for the next run on a normal return and on a throw alike. The flag is a
    // plain bool, so it stops re-entry on one thread and doesn't arbitrate between threads.
    ~MVModelExporterRun() { *fRunning = false; }
    // A copy would clear the flag when it died, while the original run was still going.
    MVModelExporterRun(const MVModelExporterRun&) = delete;
    MVModelExporterRun& operator=(const MVModelExporterRun&) = delete;

private:
    // Borrowed from the exporter, which has to outlive the run.
    bool* fRunning;
};

// Writes the movie in one of two ways. With selfContained set, a work movie is edited and then
// flattened into a work file; otherwise the movie is edited directly inside its work file. Both
// ways meet at MoveWorkFileToSaveFile. Once err is set the later building steps are skipped, so
// the first code is the one that reaches the end.
void MVModelExporter::SaveRef(FSRef* parentFolder, CFStringRef name, UInt8 selfContained) {
    if (!fInitialised)
        throw MVModelException(1001, "MVModelExporter::SaveRef");
    // Declared ahead of the other locals, so it is destroyed after them and the exporter counts as
    // running until clean-up has finished.
    MVModelExporterRun run(&fRunning, "MVModelExporter::SaveRef");
    InitForEditMovies(-1, -1);
    short err = CheckSaveFileIsRegisteredFile(parentFolder, name);
    if (!err) {
        fProgress->Reset();
        fProgress->SetShowLock(1);
        fProgress->SetMessage(4);
        fProgress->SetTotal(1);
        fProgress->SetCount(0);
        // The result of this first opening is not looked at, while that of the second one, before
        // flattening, becomes err and can end the save.
        fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
    }
    Movie movie = nullptr;
    FSRef temporary{};
    // Tells DiscardTemporaryDirectory whether the FSRef was ever filled in; it becomes true only
    // when CreateTemporaryDirectory reports no error.
    bool haveTemporary = false;
    CFStringRef workName = nullptr;
    FSRef workRef{};
    FSSpec workSpec{};
    // A value of -1 means that no movie file is open. It has to be put back after each close, or
    // cleanUp would close the same reference twice.
    short resRef = -1;
    long w = 0, h = 0;
    MVModelUtility::GetPreviewSize(&w, &h);
    // Runs after success, failure or a throw alike.
    auto cleanUp = [&] {
        // The order matters: the file is closed and the movie disposed of before the temporary
        // directory goes, so that nothing here still holds the work file open when it is
        // discarded.
        fIsMakeQTMovieNormally = false;
        CloseProgressDialog();
        if (resRef != -1)
            CloseMovieFile(resRef);
        if (movie)
            DisposeMovie(movie);
        DiscardTemporaryDirectory(&temporary, haveTemporary, workName);
    };
    try {
        // Flattening copies the media the movie refers to into the new file, which can then be
        // played without the source clips.
        if (!err && selfContained) {
            err = GetWorkMovie(&movie, nullptr);
            SetCanvasSize(w, h);
            if (!err)
                err = EditMovies(movie, -1, -1, kMVMProcessPreview, MVMEditType(0x1FF), nullptr,
                                 nullptr);
            if (!err)
                err = AddTextTransparentTrackToMovie(movie);
            if (!err)
                err = SetAllVisualTracksGraphicsModeComposition(movie, false);
            if (!err) {
                // Flattening is a phase of its own, so the progress starts again from 0 of 1 under
                // another message.
                fProgress->SetMessage(2);
                fProgress->SetTotal(1);
                fProgress->SetCount(0);
                err = fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
            }
            if (!err) {
                fProgress->UpdateControl();
                // QuickTime calls this procedure during long operations on the movie, here the
                // flattening. It is attached after the edits, so they don't drive it, and
                // fProgress must stay alive as long as the movie can call it.
                SetMovieProgressProc(movie, fProgressUPP, RefConOf(fProgress));
                // The directory is made only once the edits have succeeded, so a failed edit on
                // this path leaves no temporary directory to remove.
                err = CreateTemporaryDirectory(parentFolder, &temporary, nullptr, name);
                haveTemporary = err == noErr;
            }
            if (!err)
                err = GetWorkMOVFile(&temporary, &workName, &workRef, &workSpec);
            if (!err) {
                Movie flattened = FlattenMovie(movie, flattenAddMovieToDataFork, &workSpec,
                                               'TVOD', smSystemScript,
                                               createMovieFileDeleteCurFile, nullptr, nullptr);
                // Read straight after the flattening, because a later Movie Toolbox call, such as
                // the disposal below, can replace the stored error.
                err = GetMoviesError();
                // The flattened movie holds its file open; nothing here plays it.
                if (flattened)
                    DisposeMovie(flattened);
                // A missing movie without an error code still counts as a failure; otherwise the
                // move below would run with no finished file behind it.
                if (!err && !flattened)
                    err = invalidMovie;
            }
        } else if (!err) {
            // The movie is built in a work file beside the destination and takes its place
            // only when complete, so a failure or a stop leaves an existing file as it was.
            err = CreateTemporaryDirectory(parentFolder, &temporary, nullptr, name);
            haveTemporary = err == noErr;
            if (!err)
                err = GetWorkMOVFile(&temporary, &workName, &workRef, &workSpec);
            if (!err) {
                // One call creates the file, opens it and makes the empty movie, so resRef and
                // movie are both in cleanUp's care from here on.
                err = CreateMovieFile(&workSpec, 'TVOD', smSystemScript,
                                      long(createMovieFileDeleteCurFile) | long(newMovieActive),
                                      &resRef, &movie);
            }
            if (!err) {
                SetCanvasSize(w, h);
                // Turned on just before the edits of this kind of save and turned off in cleanUp,
                // so it can't carry over into a later run, even after a throw.
                fIsMakeQTMovieNormally = true;
                err = EditMovies(movie, -1, -1, kMVMProcessPreview, MVMEditType(0x1FF), nullptr,
                                 nullptr);
            }
            if (!err)
                err = AddTextTransparentTrackToMovie(movie);
            if (!err)
                err = SetAllVisualTracksGraphicsModeComposition(movie, false);
            if (!err) {
                // This special ID makes AddMovieResource store the movie in the data fork instead
                // of the resource fork, which matches the flag given to the flattening on the
                // other path.
                short resID = movieInDataForkResID;
                err = AddMovieResource(movie, resRef, &resID, nullptr);
            }
            // The file is closed before it is moved, and also when an earlier step failed. The
            // close's own error counts only if there was none before it, so it can't hide the real
            // cause.
            if (resRef != -1) {
                OSErr closeErr = CloseMovieFile(resRef);
                resRef = -1;
                if (!err)
                    err = closeErr;
            }
        }
        // Up to this point only the work file has been written. An error on either path skips the
        // move.
        if (!err)
            err = MoveWorkFileToSaveFile(&temporary, workName, parentFolder, name, 'MooV', 'TVOD');
    } catch (...) {
        // The exception goes on unchanged to the caller once the progress window, the movie and
        // the work files are gone.
        cleanUp();
        throw;
    }
    // The code is recorded before clean-up begins. When a sticky error is set, it is what the
    // caller gets, and err is only the fallback.
    if (err)
        SetStickyError(err);
    cleanUp();
    if (err)
        throw RunFailure(fStickyError ? fStickyError : err);
    // Reached only on success, so a code left by an earlier failure doesn't outlive a good save.
    ClearStickyError();
}

// The checks come before the guard and InitForEditMovies, so a call with a missing argument
// changes nothing in the exporter. The format is taken by value, and the export functions get a
// pointer to this copy, which is valid only until Export returns.
void MVModelExporter::Export(FSRef* parentFolder, CFStringRef name, OSType fileType,
                             OSType creator, ComponentInstance exporter,
                             MVModelAtomExportFormat format) {
    if (!fInitialised || !parentFolder || !name || !fileType || !creator || !exporter)
        throw MVModelException(1001, "MVModelExporter::Export");
    MVModelExporterRun run(&fRunning, "MVModelExporter::Export");
    InitForEditMovies(-1, -1);
    fExportFrameRate = format.frameRate;
    short err = CheckSaveFileIsRegisteredFile(parentFolder, name);
    try {
        if (!err) {
            // Both conditions must hold, and the version bound is exclusive: with 'dmb1', version
            // 0x10003 still goes through ExportMovie and 0x10004 is the first to use smart
            // rendering.
            if (format.videoCodec == 'dmb1' && format.componentVersion > 0x10003) {
                fIsSmartRendering = true;
                err = ExportMovieUsingSmartRendering(parentFolder, name, fileType, creator,
                                                     exporter, &format);
            } else {
                err = ExportMovie(parentFolder, name, fileType, creator, exporter, &format);
            }
        }
    } catch (...) {
        CloseProgressDialog();
        throw;
    }
    // The window is closed before the error is looked at, so it is already gone when the caller
    // receives the exception.
    CloseProgressDialog();
    if (err) {
        SetStickyError(err);
        throw RunFailure(fStickyError);
    }
}

// Both ends of the range are inclusive, and -1 stands for the first or last item. With five items,
// (-1, -1) becomes 0 to 4 and (2, -1) becomes 2 to 4. The returned movie belongs to the caller,
// who disposes of it.
Movie MVModelExporter::MakePreviewMovie(short first, short last) {
    if (!fInitialised)
        throw MVModelException(1001, "MVModelExporter::MakePreviewMovie");
    MVModelExporterRun run(&fRunning, "MVModelExporter::MakePreviewMovie");
    const short count = fModel->GetMovieCount();
    if (first == -1)
        first = 0;
    if (last == -1)
        last = short(count - 1);
    // An empty storyboard is refused here too: with a count of 0, a last of -1 stays -1 and fails
    // the test. The range is settled before InitForEditMovies, so a refused call leaves the
    // exporter's edit state alone.
    if (last >= count || last < 0 || first < 0 || first > last)
        throw MVModelException(kMVMExporterGenericError, "");
    InitForEditMovies(first, last);
    fProgress->Reset();
    fProgress->SetShowLock(1);
    fProgress->SetMessage(4);
    fProgress->SetTotal(1);
    fProgress->SetCount(0);
    fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
    long w = 0, h = 0;
    MVModelUtility::GetPreviewSize(&w, &h);
    SetCanvasSize(w, h);
    // Owned by this function until the return; both failing exits below dispose of it if it was
    // made.
    Movie movie = nullptr;
    short err = 0;
    try {
        err = GetWorkMovie(&movie, nullptr);
        if (!err)
            err = EditMovies(movie, first, last, kMVMProcessPreview, MVMEditType(0x1FF), nullptr,
                             nullptr);
        if (!err)
            err = AddTextTransparentTrackToMovie(movie);
        if (!err)
            err = SetAllVisualTracksGraphicsModeComposition(movie, false);
    } catch (...) {
        CloseProgressDialog();
        if (movie)
            DisposeMovie(movie);
        throw;
    }
    CloseProgressDialog();
    // Unlike a save, a failed preview is thrown without a file line, since it doesn't go through
    // RunFailure.
    if (err) {
        SetStickyError(err);
        if (movie)
            DisposeMovie(movie);
        throw MVModelException(fStickyError, "");
    }
    ClearStickyError();
    return movie;
}

namespace {

// Selects the steps MakeOneItemPreview runs and, through LocationOf, the entry point named in its
// exceptions.
enum class OneItem { PlayTime, Rotation, Effect, Text, Zoom };

const char* LocationOf(OneItem kind) {
    switch (kind) {
    case OneItem::PlayTime: return "MVModelExporter::MakePlayTimePreviewMovie";
    case OneItem::Rotation: return "MVModelExporter::MakeRotationPreviewMovie";
    case OneItem::Effect: return "MVModelExporter::MakeEffectPreviewMovie";
    case OneItem::Text: return "MVModelExporter::MakeTextPreviewMovie";
    case OneItem::Zoom: return "MVModelExporter::MakeZoomPreviewMovie";
    }
    // Reached only by a value outside the enumerators; it gives every path a result.
    return "";
}

} // namespace

// The five dialog previews share their frame; only the steps differ.
static Movie MakeOneItemPreview(MVModelExporter* x, const CineloomModel* model, bool initialised,
                                bool* running, short index, OneItem kind, DoubleRect* rect) {
    // As this is not a member, the callers hand over the model and the exporter's flags. The item
    // goes down one of two paths, still image or trimmed clip, and each kind picks its steps
    // there. A rect marks a preview on which the dialog works itself: the effect or the zoom step
    // is then left out of the movie.
    const char* location = LocationOf(kind);
    if (!initialised)
        throw MVModelException(1001, location);
    MVModelExporterRun run(running, location);
    if (index < 0 || index >= model->GetMovieCount())
        throw MVModelException(kMVMExporterGenericError, "");
    StoryBoardItem* item = model->GetStoryBoardItem(index);
    x->InitForEditMovies(index, index);
    long w = 0, h = 0;
    if (kind == OneItem::Zoom && rect)
        MVModelUtility::GetPreviewSize(&w, &h);
    else
        x->GetPreviewSizeForDialog(&w, &h);
    x->SetCanvasSize(w, h);
    Movie movie = nullptr;
    short err = x->GetWorkMovie(&movie, nullptr);
    // Rotation always takes the clip path, even for a still that would need its real size.
    const bool stillPath = kind != OneItem::Rotation && x->NeedRealSizeStillImageMovie(item);
    // The length of the part in use, for example 3.5 for a start of 2.0 and an end of 5.5. Only
    // the still path needs it, as a still has no running time of its own.
    const double seconds =
        item->GetPlayTime()->GetPlayEndTime() - item->GetPlayTime()->GetPlayStartTime();
    // Filled by whichever step makes the track. On the still path audio stays null, and DoEffect
    // and DoText rely on the ones requested there.
    Track video = nullptr, output = nullptr, audio = nullptr;
    // An item without zoom is neither zoomed nor clipped and counts as a success. The clip uses
    // the canvas size chosen above.
    auto zoomAndClip = [&]() -> short {
        short e = 0;
        if (item->IsZoom()) {
            e = x->DoZoom(item);
            if (!e)
                e = x->ClipMovie(movie, w, h);
        }
        return e;
    };
    // A clip without an audio track is not an error; the step then simply reports 0.
    auto audioEdit = [&]() -> short {
        return audio ? x->EditStoryBoardMovieAudio(item, nullptr, video, audio, MVMEditType(0))
                     : short(0);
    };
    try {
        // On this path one call trims, rotates, scales and zooms the picture, so zoomAndClip and
        // audioEdit don't appear here.
        if (!err && stillPath) {
            long insert = 0;
            switch (kind) {
            case OneItem::PlayTime:
                err = x->CreateTrimRotateScaleZoomStillImageMovie(
                    item, seconds, kMVMProcessTransitionPreview, movie, &insert, nullptr, nullptr);
                break;
            case OneItem::Effect:
                // The video and output tracks are asked for because DoEffect works on them; the
                // kinds that add nothing afterwards pass null.
                err = x->CreateTrimRotateScaleZoomStillImageMovie(
                    item, seconds, kMVMProcessTransitionPreview, movie, &insert, &video, &output);
                if (!err && !rect && item->IsEffect())
                    err = x->DoEffect(item, video, output);
                if (!err)
                    err = x->FixNotToCorruptTheTextLabelForOSX10_1_5(item, nullptr);
                if (!err && rect)
                    err = x->GetImageRectOfPreviewMovie(item, rect);
                break;
            case OneItem::Text:
                err = x->CreateTrimRotateScaleZoomStillImageMovie(
                    item, seconds, kMVMProcessTransitionPreview, movie, &insert, &video, nullptr);
                if (!err && item->IsText())
                    err = x->DoText(item, video);
                break;
            case OneItem::Zoom:
                if (!rect)
                    err = x->CreateTrimRotateScaleZoomStillImageMovie(
                        item, seconds, kMVMProcessTransitionPreview, movie, &insert, nullptr,
                        nullptr);
                break;
            // Never reached, since stillPath is false for Rotation; the case keeps the switch
            // complete.
            case OneItem::Rotation:
                break;
            }
        } else if (!err) {
            // The result isn't tested before the switch because each step below tests err itself.
            // A failed trim thus runs through its case without doing anything and ends in the
            // common error exit.
            err = x->TrimStoryBoardMovie(item, nullptr, movie, &video, &audio);
            switch (kind) {
            case OneItem::PlayTime:
                if (!err)
                    err = x->RotateInverseScaleStoryBoardMovieVideo(item, video, nullptr, 0);
                if (!err)
                    err = zoomAndClip();
                if (!err)
                    err = audioEdit();
                break;
            // Zoom is left out here even if the item has one, so this preview shows the rotated
            // and scaled picture alone.
            case OneItem::Rotation:
                if (!err)
                    err = x->RotateInverseScaleStoryBoardMovieVideo(item, video, &output, 0);
                if (!err)
                    err = audioEdit();
                if (!err)
                    err = x->FixNotToCorruptTheTextLabelForOSX10_1_5(item, nullptr);
                break;
            // The effect is applied before the zoom here, whereas on the still path the zoom is
            // already part of the picture when DoEffect runs. The rectangle is taken last, once
            // the other steps have succeeded.
            case OneItem::Effect:
                if (!err)
                    err = x->RotateInverseScaleStoryBoardMovieVideo(item, video, &output, 0);
                if (!err && !rect && item->IsEffect())
                    err = x->DoEffect(item, video, output);
                if (!err)
                    err = zoomAndClip();
                if (!err)
                    err = audioEdit();
                if (!err)
                    err = x->FixNotToCorruptTheTextLabelForOSX10_1_5(item, nullptr);
                if (!err && rect)
                    err = x->GetImageRectOfPreviewMovie(item, rect);
                break;
            // The text is added after zoomAndClip, so neither the zoom nor the clip is applied to
            // it.
            case OneItem::Text:
                if (!err)
                    err = x->RotateInverseScaleStoryBoardMovieVideo(item, video, nullptr, 0);
                if (!err)
                    err = zoomAndClip();
                if (!err && item->IsText())
                    err = x->DoText(item, video);
                if (!err)
                    err = audioEdit();
                if (!err)
                    err = x->FixNotToCorruptTheTextLabelForOSX10_1_5(item, nullptr);
                break;
            // With a rect the zoom stays off and the image's rectangle is read from the unzoomed
            // preview.
            case OneItem::Zoom:
                if (!err)
                    err = x->RotateInverseScaleStoryBoardMovieVideo(item, video, nullptr, 0);
                if (!err && !rect)
                    err = zoomAndClip();
                if (!err)
                    err = audioEdit();
                if (!err)
                    err = x->FixNotToCorruptTheTextLabelForOSX10_1_5(item, nullptr);
                if (!err && rect)
                    err = x->GetImageRectOfPreviewMovie(item, rect);
                break;
            }
        }
    } catch (...) {
        if (movie)
            DisposeMovie(movie);
        throw;
    }
    // Steps report by code and not by exception, so this exit is separate from the catch above;
    // both dispose of the unfinished movie.
    if (err) {
        x->SetStickyError(err);
        if (movie)
            DisposeMovie(movie);
        throw MVModelException(x->GetStickyError(), "");
    }
    x->ClearStickyError();
    // Ownership passes to the caller along with the movie.
    return movie;
}

Movie MVModelExporter::MakePlayTimePreviewMovie(short item) {
    return MakeOneItemPreview(this, fModel, fInitialised, &fRunning, item, OneItem::PlayTime,
                              nullptr);
}
Movie MVModelExporter::MakeRotationPreviewMovie(short item) {
    return MakeOneItemPreview(this, fModel, fInitialised, &fRunning, item, OneItem::Rotation,
                              nullptr);
}
// With imageRect the movie comes without the effect and the picture's rectangle is written there;
// with null the effect is rendered.
Movie MVModelExporter::MakeEffectPreviewMovie(short item, DoubleRect* imageRect) {
    return MakeOneItemPreview(this, fModel, fInitialised, &fRunning, item, OneItem::Effect,
                              imageRect);
}
Movie MVModelExporter::MakeTextPreviewMovie(short item) {
    return MakeOneItemPreview(this, fModel, fInitialised, &fRunning, item, OneItem::Text,
                              nullptr);
}
// With imageRect the canvas takes the general preview size instead of the dialog's, and the zoom
// is not rendered.
Movie MVModelExporter::MakeZoomPreviewMovie(short item, DoubleRect* imageRect) {
    return MakeOneItemPreview(this, fModel, fInitialised, &fRunning, item, OneItem::Zoom,
                              imageRect);
}

// Shows only the passage from item index to the next one. The pair is edited in full, then
// everything outside the transition is cut away and the rest is moved to time 0. The caller owns
// the result.
Movie MVModelExporter::MakeTransitionPreviewMovie(short index) {
    if (!fInitialised)
        throw MVModelException(1001, "MVModelExporter::MakeTransitionPreviewMovie");
    MVModelExporterRun run(&fRunning, "MVModelExporter::MakeTransitionPreviewMovie");
    const short count = fModel->GetMovieCount();
    // The item must have a successor: with four items, 2 is the last valid index and 3 is refused.
    // The sum is computed as an int, so it can't overflow a short.
    if (index < 0 || index + 1 >= count)
        throw MVModelException(kMVMExporterGenericError, "");
    InitForEditMovies(index, short(index + 1));
    long w = 0, h = 0;
    GetPreviewSizeForDialog(&w, &h);
    SetCanvasSize(w, h);
    Movie movie = nullptr;
    short err = GetWorkMovie(&movie, nullptr);
    StoryBoardItem* a = fModel->GetStoryBoardItem(index);
    StoryBoardItem* b = fModel->GetStoryBoardItem(short(index + 1));
    try {
        // Without a transition there is no span to cut out, so a separate routine builds the movie
        // from both items.
        if (!err && !a->IsTransition()) {
            StoryBoardItem* both[2] = {a, b};
            err = MakeTransisionDialogMovieNoTransition(both, movie);
            if (!err)
                err = ClipMovie(movie, w, h);
            if (!err)
                err = FixNotToCorruptTheTextLabelForOSX10_1_5(a, b);
        } else if (!err) {
            err = EditMovies(movie, index, short(index + 1), kMVMProcessTransitionPreview,
                             MVMEditType(0x77), nullptr, nullptr);
            // The caches are consulted after EditMovies because the tracks of this edit are looked
            // up through them.
            StoryBoardItemTemp* ca = CacheOf(a);
            StoryBoardItemTemp* cb = CacheOf(b);
            if (!err && (!ca || !cb))
                err = kMVMExporterGenericError;
            if (!err) {
                Track aTail = ca->GetEditedTransitionSrcTrack(1);
                Track bHead = cb->GetEditedTransitionSrcTrack(0);
                Track aAudio = ca->GetEditedAudioTrack(), bAudio = cb->GetEditedAudioTrack();
                Track transition = ca->GetEditedTransitionTrack();
                Track aFadeOut = ca->GetEditedFadeOutTrack(), bFadeIn = cb->GetEditedFadeInTrack();
                // A track's duration in QuickTime includes its offset, so the offset is subtracted
                // to get the span. With an offset of 1800 and a duration of 2400, t0 is 1800 and d
                // is 600. Without a tail track both are 0.
                const long t0 = aTail ? GetTrackOffset(aTail) : 0;
                const long d = aTail ? GetTrackDuration(aTail) - t0 : 0;
                Track bVideo = cb->GetEditedVideoTrack();
                // Measured now because the loop below disposes of this track, and the length is
                // still needed to trim bHead.
                const long bVideoLength = bVideo ? GetTrackDuration(bVideo) : 0;
                const long bAudioLength = bAudio ? GetTrackDuration(bAudio) : 0;
                // Everything but the transition's span goes.
                for (StoryBoardItemTemp* c : {ca, cb}) {
                    for (Track t : {c->GetEditedVideoTrack(), c->GetEditedVideoEffectTrack(),
                                    c->GetEditedBlackTrack(), c->GetEditedBlackEffectSrcTrack(),
                                    c->GetEditedBlackEffectTrack(), c->GetEditedTextTrack(),
                                    c->GetEditedOutline1Track(), c->GetEditedOutline2Track(),
                                    c->GetEditedOutline3Track(), c->GetEditedOutline4Track(),
                                    c->GetEditedShadowTrack()})
                        if (t)
                            DisposeMovieTrack(t);
                    // The cache must not keep references to disposed tracks, since a later use or
                    // a second disposal would hit a dead one.
                    c->SetEditedVideoTrack(nullptr);
                    c->SetEditedVideoEffectTrack(nullptr);
                    c->SetEditedBlackTrack(nullptr);
                    c->SetEditedBlackEffectSrcTrack(nullptr);
                    c->SetEditedBlackEffectTrack(nullptr);
                    c->SetEditedTextTrack(nullptr);
                    c->SetEditedOutline1Track(nullptr);
                    c->SetEditedOutline2Track(nullptr);
                    c->SetEditedOutline3Track(nullptr);
                    c->SetEditedOutline4Track(nullptr);
                    c->SetEditedShadowTrack(nullptr);
                }
                // The first item's fade-in and the second item's fade-out lie at the outer ends of
                // the pair, away from the transition; the two fades that meet it are kept.
                if (Track t = ca->GetEditedFadeInTrack()) {
                    DisposeMovieTrack(t);
                    ca->SetEditedFadeInTrack(nullptr);
                }
                if (Track t = cb->GetEditedFadeOutTrack()) {
                    DisposeMovieTrack(t);
                    cb->SetEditedFadeOutTrack(nullptr);
                }
                if (aTail && t0 > 0)
                    DeleteTrackSegment(aTail, 0, t0);
                // Cuts the sound ahead of the transition, so the audio begins at the same moment
                // as the trimmed tail.
                if (aAudio && t0 > 0)
                    DeleteTrackSegment(aAudio, 0, t0);
                // The next item's tracks start with the transition, at t0 in movie time:
                // what follows the transition's span goes.
                if (bHead && bVideoLength > t0 + d)
                    DeleteTrackSegment(bHead, t0 + d, bVideoLength - (t0 + d));
                // With t0 at 1800, d at 600 and a length of 5000, the 2600 units from 2400 on go.
                // A track ending at or before 2400 is left whole.
                if (bAudio && bAudioLength > t0 + d)
                    DeleteTrackSegment(bAudio, t0 + d, bAudioLength - (t0 + d));
                // This has to follow the cuts, which count in movie time with the old offsets.
                // Moving the tracks first would make the cuts at t0 + d hit the wrong place.
                for (Track t : {aTail, aAudio, bHead, bAudio, transition, aFadeOut, bFadeIn})
                    if (t)
                        SetTrackOffset(t, 0);
                err = FixNotToCorruptTheTextLabelForOSX10_1_5(a, b);
            }
        }
    } catch (...) {
        CloseProgressDialog();
        if (movie)
            DisposeMovie(movie);
        throw;
    }
    // The progress window is closed and the movie disposed of before the throw, so the caller gets
    // only the code.
    if (err) {
        SetStickyError(err);
        CloseProgressDialog();
        if (movie)
            DisposeMovie(movie);
        throw MVModelException(fStickyError, "");
    }
    ClearStickyError();
    return movie;
}
