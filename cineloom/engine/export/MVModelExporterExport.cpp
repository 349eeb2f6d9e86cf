// Export through a movie-export component, and smart rendering: the motion-JPEG AVI export
// that copies the untouched camera frames and renders only what carries an edit.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "library/Foundation/FoundationException.h"
#include "toolbox/MacErrors.h"

#include <cmath>
#include <cstdio>
#include <list>

namespace {

// The item's render cache, made on first use (an item may come without one).
StoryBoardItemTemp* CacheOf(StoryBoardItem* item) {
    return MVModelExporter::TempOf(item);
}

// The progress object's address travels through the toolbox callbacks as a reference constant, so
// the object has to outlive every movie or conversion it is attached to.
long RefConOf(MVModelProgress* p) {
    return long(reinterpret_cast<intptr_t>(p));
}

// The tolerance is absolute, not relative to the size of the values: 1.9995 counts as 2, while
// 1.998 does not.
bool Near(double a, double b) {
    return std::fabs(a - b) < 0.001;
}

// The motion-JPEG AVI component's answer when it stopped at its file size limit.
constexpr OSErr kClipwrightSizeLimit = -1310;
// This code reports a finished save rather than a failure: ExportMovie returns it once the
// shortened file stands under its destination name.
constexpr short kExportedUpToLimit = 1036;

} // namespace

// Chooses the canvas on which the movies are edited and the clip cut from it, before
// ReScaleAllTracksToExportSize brings the result to the export size. pw and ph are divisors and
// the export size feeds one through m, so all four must be non-zero. A preview of 320x240 exported
// at 720x480 gives ratios 2.25 and 2.0, hence m 2, scale 2, canvas 640x480 and clip 720x480.
MVModelExporter::ExportGeometry MVModelExporter::GetExportGeometry(long pw, long ph, long ew,
                                                                   long eh) {
    ExportGeometry g;
    const double wr = double(ew) / double(pw), hr = double(eh) / double(ph);
    // No scaling applies only when both ratios are 1 within the tolerance. Equal ratios of 2 still
    // count as scaled, because the canvas then has to grow with them.
    g.scaled = !(std::fabs(wr - 1.0) < 0.001 && std::fabs(wr - hr) < 0.001);
    if (!g.scaled) {
        g.canvasWidth = pw;
        g.canvasHeight = ph;
        g.clipWidth = ew;
        g.clipHeight = eh;
        return g;
    }
    // With unequal ratios the smaller one governs, so the whole preview picture fits inside the
    // export frame and the other direction has room to spare.
    g.m = std::fabs(wr - hr) < 0.001 ? wr : std::min(wr, hr);
    const double whole = std::trunc(g.m);
    // A fractional factor is raised to the next whole number, so editing happens on a canvas at
    // least as large as needed. For 320x240 to 480x360, m is 1.5 and scale 2, giving a 640x480
    // canvas; for m 0.5 the scale is 1.
    g.scale = Near(g.m, whole) ? g.m : whole + 1.0;
    g.canvasWidth = std::lround(double(pw) * g.scale);
    g.canvasHeight = std::lround(double(ph) * g.scale);
    // Dividing by m expresses the export frame in canvas units: 480 * 2 / 1.5 is 640. Both clip
    // sides use the same factor, which keeps the export's proportions apart from rounding.
    g.clipWidth = std::lround(double(ew) * g.scale / g.m);
    g.clipHeight = std::lround(double(eh) * g.scale / g.m);
    return g;
}

// Edits the storyboard range into the destination in up to two passes. A mask of exactly 0xE0
// skips the first pass and its sizing steps, for a movie that has been through them already;
// another mask runs the first pass with the fixed value 0x13F, and the transition pass follows if
// its bit is set. RenderStoryBoardMoviesForSmartRendering uses two calls, 0x13F then 0xE0, to
// learn the transition count before rendering starts.
short MVModelExporter::EditMoviesForExport(Movie destination, short first, short last,
                                           MVMEditType mask, MVModelAtomExportFormat* format,
                                           long* transitionRenderCount,
                                           MVModelProgress* progress) {
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    const ExportGeometry g = GetExportGeometry(pw, ph, format->width, format->height);
    SetCanvasSize(g.canvasWidth, g.canvasHeight);
    // The text scale belongs to the exporter and is changed only for this run. The steps below
    // test err instead of returning early, so the restoring line near the end is reached after a
    // failure too.
    const double ratio = fTextFontScaleRatio;
    fTextFontScaleRatio = g.scaled ? g.scale : 1.0;
    short err = 0;
    if (mask != 0xE0) {
        long c = 0;
        err = EditMovies(destination, first, last, kMVMProcessExport, MVMEditType(0x13F), &c,
                         progress);
        // The count goes to the caller only after a successful pass; a null pointer means the
        // caller has no use for it.
        if (!err && transitionRenderCount)
            *transitionRenderCount = c;
        if (!err)
            err = ClipMovie(destination, g.clipWidth, g.clipHeight);
        if (!err && g.scaled)
            err = ReScaleAllTracksToExportSize(destination, first, last, g.clipWidth,
                                               g.clipHeight, format->keepAspectRatio);
    }
    if (!err && (mask & kMVMEditTransition))
        err = EditMovies(destination, first, last, kMVMProcessExport, MVMEditType(0xE0),
                         transitionRenderCount, progress);
    // Graphics modes and the black tracks come last, once the tracks of both passes are in the
    // movie. A call with 0xE0 alone leaves them as the earlier call set them.
    if (!err && mask != 0xE0) {
        const bool composition = format->videoCodec != 'dmb1' && format->videoCodec != 'MP4S';
        err = SetAllVisualTracksGraphicsModeComposition(destination, composition);
        if (!err)
            err = AddExtra2BlackTracksForExport();
    }
    fTextFontScaleRatio = ratio;
    SetStickyError(err);
    return err;
}

// Exports the whole storyboard by re-encoding: edit into a work movie, save a reference movie of
// it, convert that into a work file in a temporary folder, then exchange the work file with the
// destination. Each step runs only while err is 0, and the clean-up at the end runs on every path.
// ExportMovieUsingSmartRendering also calls this when nothing can be copied or its own route
// fails.
short MVModelExporter::ExportMovie(FSRef* destinationFolder, CFStringRef destinationName,
                                   OSType subType, OSType creator, ComponentInstance exporter,
                                   MVModelAtomExportFormat* format) {
    Movie work = nullptr, reference = nullptr;
    FSRef temporary{};
    bool haveTemporary = false;
    CFStringRef workName = nullptr;
    FSRef workRef{};
    FSSpec workSpec{};
    bool sizeLimit = false;
    short err = GetWorkMovie(&work, nullptr);
    if (!err) {
        fProgress->Reset();
        fProgress->SetShowLock(1);
        fProgress->SetMessage(4);
        fProgress->SetTotal(1);
        fProgress->SetCount(0);
        // The procedure's own answer: an error left over from an earlier toolbox call is
        // not this export's.
        err = fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
    }
    if (!err)
        err = EditMoviesForExport(work, -1, -1, MVMEditType(0x1FF), format, nullptr, nullptr);
    if (!err)
        err = SaveQTRefFileBeforeRendering(work, &reference);
    if (!err) {
        fProgress->SetMessage(2);
        fProgress->SetTotal(1);
        fProgress->SetCount(0);
        err = fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
    }
    if (!err) {
        fProgress->UpdateControl();
        // The progress procedure is attached to the reference movie because that is the movie
        // ConvertMovieToFile works through.
        SetMovieProgressProc(reference, fProgressUPP, RefConOf(fProgress));
        // The name is passed along so that, if the destination is a symbolic link, the folder is
        // made on the volume of the link's target. The flag records that a folder exists and must
        // be discarded later.
        err = CreateTemporaryDirectory(destinationFolder, &temporary, nullptr, destinationName);
        haveTemporary = err == noErr;
    }
    if (!err) {
        err = format->videoCodec == 'dmb1'
                  ? GetWorkAVIFile(&temporary, &workName, &workRef, &workSpec)
                  : GetWorkMOVFile(&temporary, &workName, &workRef, &workSpec);
    }
    if (!err) {
        // The outcome is read from GetMoviesError straight after the conversion; a toolbox call
        // placed between the two could replace the value.
        ConvertMovieToFile(reference, nullptr, &workSpec, subType, creator, 0, nullptr, 0,
                           exporter);
        err = GetMoviesError();
        // For 'MJAV' a stop at the size limit leaves a usable, shorter file. The error is set
        // aside so the move below still happens, and it comes back as kExportedUpToLimit
        // afterwards. With another subtype the same code stays a failure.
        if (err == kClipwrightSizeLimit && subType == 'MJAV') {
            sizeLimit = true;
            err = 0;
        }
    }
    if (!err)
        err = MoveWorkFileToSaveFile(&temporary, workName, destinationFolder, destinationName,
                                     MVModelUtility::GetExportFileType(exporter, subType),
                                     creator);
    // The work file goes on every path; after a move it holds nothing of the user's.
    DiscardTemporaryDirectory(&temporary, haveTemporary, workName);
    if (reference)
        DisposeMovie(reference);
    if (work)
        DisposeMovie(work);
    if (!err && sizeLimit)
        err = kExportedUpToLimit;
    // A sticky error recorded by the clean-up must not replace the run's own.
    if (err)
        SetStickyError(err);
    return err;
}

// ---- smart rendering

void MVModelExporter::ReportSmartRenderingFallback(short reason) {
    // The re-encoded file is whole but not the copy asked for: whoever reads the log learns
    // why, and the caller can ask.
    fSmartRenderingFallback = reason;
    std::fprintf(stderr,
                 "Cineloom: smart rendering failed (%d); the movie is exported by re-encoding "
                 "every frame.\n",
                 int(reason));
}

// Translates the joiner's messages into movie progress messages, so joining drives the same
// progress display as converting. refCon is the MVModelProgress that DoSmartRenderingSecond stored
// in the joiner.
joinMjpeg::ECallbackResult JoinFilesCallbackProc(joinMjpeg::ECallbackMessage message,
                                                 int percent, void* refCon) {
    short mapped = movieProgressOpen;
    switch (int(message)) {
    case 1: mapped = movieProgressUpdatePercent; break;
    case 2: mapped = movieProgressClose; break;
    default: mapped = movieProgressOpen; break;
    }
    // The toolbox expects a Fixed fraction from 0 to 1, so 50 percent becomes 0.5, which is
    // 0x8000.
    const Fixed done = FixRatio(short(percent), 100);
    const OSErr result = MVModelMovieProgress(nullptr, mapped, 0, done,
                                              long(reinterpret_cast<intptr_t>(refCon)));
    // An answer other than noErr, such as the user's cancel, asks the joiner to stop.
    return result == noErr ? joinMjpeg::eCallbackContinue : joinMjpeg::eCallbackStop;
}

// Gives two answers about an item. can means its source frames may be copied as they are; same
// means its frame rate matches the export, so even a rendered piece may stand between copied ones.
// A plain "no" is returned as 0 with the flags cleared; a non-zero result is a real error.
short MVModelExporter::CanSmartRendering(StoryBoardItem* item, StoryBoardItem* previous,
                                         MVModelAtomExportFormat* format, unsigned char* can,
                                         unsigned char* same) {
    if (!can || !same || !item || !format) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    *can = *same = true;
    // Items on the audio list rule out copying altogether. Clearing same on the first item makes
    // MarkItemsForSmartRendering mark the whole storyboard as rendered, and the export then goes
    // through ExportMovie.
    if (fModel->GetAudioCount() > 0) {
        *can = *same = false;
        return 0;
    }
    MVModelMovie* source = item->GetMovie();
    long w = 0, h = 0;
    source->GetOriginalMovieSize(&w, &h);
    const Fixed rate = Fixed(source->GetOriginalFrameRate());
    const OSType codec = source->GetOriginalFormat();
    // Rates are compared as Fixed numbers, in steps of 1/65536 frame per second. At 59.94 a
    // difference of up to 659 steps, about 0.01 frame per second, is accepted, because such
    // sources may state the rate slightly differently; at other rates a single step is a mismatch.
    const long d = std::lround(std::fabs(double(format->frameRate) - double(rate)));
    const bool mismatch = format->frameRate == FixRatio(5994, 100) ? d > 659 : d >= 1;
    if (mismatch) {
        *can = *same = false;
        return 0;
    }
    *same = true;
    int channels = 0, sampleSize = 0, sampleRate = 0;
    unsigned long soundFormat = 0;
    if (Movie movie = source->GetMovie())
        MVModelUtility::GetAudioSampleDescription(movie, &channels, &sampleSize, &sampleRate,
                                                  &soundFormat);
    // The previous item's transition counts as an edit of this item as well, since the transition
    // runs into this item's frames and those can't be copied unchanged.
    const bool edited = item->GetAudio()->GetAudioVolume() != 256 || item->IsAudioFade() ||
                        (previous && previous->IsTransition()) || item->IsRotation() ||
                        item->IsEffect() || item->IsText() || item->IsZoom() ||
                        item->IsTransition();
    // Only can is cleared here. same stays true, so the item is rendered on its own while later
    // items may still be copied.
    if (codec != format->videoCodec || w != format->width || h != format->height ||
        OSType(soundFormat) != format->soundFormat || sampleRate != format->sampleRate ||
        channels != format->channels || edited) {
        *can = false;
        return 0;
    }
    // Copied frames must need no black bars on the way to the work size or to the export size.
    Movie movie = source->GetMovie();
    Track visual = nullptr;
    // The first enabled visual track stands for the picture; disabled tracks and sound are passed
    // over.
    for (long i = 1; movie && i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        bool isVisual = false;
        IsVisualTypeTrack(t, &isVisual);
        if (isVisual && GetTrackEnabled(t)) {
            visual = t;
            break;
        }
    }
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    bool need = false;
    // The check follows the route a rendered frame would take, original to preview size and then
    // preview to export size. The second question is asked only if the first needed no bars, so
    // need can't be overwritten by a later "no".
    short err = NeedBlackTrackIfScaleTrack(visual, w, h, pw, ph,
                                           MVModelUtility::GetFixedRatioStat(), &need);
    if (!err && !need)
        err = NeedBlackTrackIfScaleTrack(visual, pw, ph, format->width, format->height, true,
                                         &need);
    if (err)
        return err;
    *can = !need;
    return 0;
}

// Records how far a trimmed in or out point lies from a whole source frame, so that a rendered
// piece can be cut on frame boundaries. At 30 frames per second an in point of 1.02 s is frame
// 30.6; it is cut to frame 30, and the stored adjustment is 1.0 - 1.02 = -0.02. Untrimmed items,
// and points within 0.001 s of the source's own start or end, keep the cache as it was.
short MVModelExporter::AdjustInOutForSmartRendering(StoryBoardItem* item,
                                                    unsigned char inPoint) {
    StoryBoardItemTemp* cache = CacheOf(item);
    const double rate = Fix2X(Fixed(item->GetMovie()->GetOriginalFrameRate()));
    if (!cache || rate <= 0 || !item->IsTrim())
        return 0;
    const double f = 1.0 / rate;
    const MVModelPlayTime* t = item->GetPlayTime();
    if (inPoint) {
        const double s = t->GetPlayStartTime();
        if (std::fabs(s) >= 0.001)
            cache->SetInAdjust(f * std::trunc(s / f) - s);
    } else {
        // The out point is measured from the source's end and rounded up to whole frames: a tail
        // of 0.52 s at 30 frames per second is 15.6 frames, becomes 16, and stores about 0.0133.
        const double tail = item->GetMovie()->GetMovieDuration() - t->GetPlayEndTime();
        if (std::fabs(tail) >= 0.001)
            cache->SetOutAdjust(f * std::ceil(tail / f) - tail);
    }
    return 0;
}

// A transition overlaps the following item, so its time is taken off here and not counted twice
// when a run is summed. An item playing from 10 s to 14 s with a 1 s transition counts 3 s.
void MVModelExporter::GetActualPlayTimeForSmartRendering(StoryBoardItem* item,
                                                         double* seconds) {
    const MVModelPlayTime* t = item->GetPlayTime();
    double s = t->GetPlayEndTime() - t->GetPlayStartTime();
    if (item->IsTransition())
        s -= item->GetTransition()->GetTransitionDuration();
    *seconds = s;
}

short MVModelExporter::GetMovieDurationFromMovieFile(FSSpec* file, long* timeScale,
                                                     long* duration) {
    short resRef = -1;
    Movie movie = nullptr;
    OSErr err = OpenMovieFile(file, &resRef, fsRdPerm);
    if (!err) {
        short resID = 0;
        err = NewMovieFromFile(&movie, resRef, &resID, nullptr, 0, nullptr);
        // The movie has been loaded into memory, so the file can be closed before the scale and
        // duration are read.
        CloseMovieFile(resRef);
    }
    if (!err && movie) {
        if (timeScale)
            *timeScale = GetMovieTimeScale(movie);
        if (duration)
            *duration = GetMovieDuration(movie);
    }
    if (movie)
        DisposeMovie(movie);
    SetStickyError(err);
    return err;
}

namespace {

// A stretch of neighbouring items rendered into one movie. The list in
// RenderStoryBoardMoviesForSmartRendering owns the movie and disposes it at the end; the finished
// piece is filed under firstItem.
struct RenderedRun {
    StoryBoardItem* firstItem = nullptr;
    StoryBoardItem* lastItem = nullptr;
    double totalSeconds = 0;
    short firstIndex = 0;
    short lastIndex = 0;
    Movie movie = nullptr;
};

} // namespace

// Works in three phases: group the items that can't be copied into runs and edit each into its own
// work movie, render the transitions of all runs, then convert each run to an AVI piece in the
// work folder. The flags set by MarkItemsForSmartRendering must be in place first, and
// DoSmartRenderingSecond picks the pieces up from the caches afterwards.
short MVModelExporter::RenderStoryBoardMoviesForSmartRendering(OSType subType, OSType creator,
                                                               ComponentInstance exporter,
                                                               MVModelAtomExportFormat* format) {
    std::list<RenderedRun> runs;
    const short count = fModel->GetMovieCount();
    short err = 0;
    long renders = 0;
    // Index of the first item of the run being gathered, or -1 when there is none.
    short open = -1;
    // pending says that a run was closed just before an item with a differing rate, and that the
    // next turn must open a run at that item. finalRun marks the same case on the last item, where
    // no next turn comes.
    bool pending = false, finalRun = false;
    double total = 0.0;
    StoryBoardItem* before = nullptr;

    auto record = [&](short firstIndex, short lastIndex) -> short {
        RenderedRun run;
        run.firstIndex = firstIndex;
        run.lastIndex = lastIndex;
        run.firstItem = fModel->GetStoryBoardItem(firstIndex);
        run.lastItem = fModel->GetStoryBoardItem(lastIndex);
        run.totalSeconds = total;
        short e = GetWorkMovie(&run.movie, nullptr);
        long c = 0;
        if (!e)
            e = EditMoviesForExport(run.movie, firstIndex, lastIndex, MVMEditType(0x13F), format,
                                    &c, nullptr);
        // The run is listed even when its editing failed, so the disposal loop at the end still
        // finds its movie.
        runs.push_back(run);
        renders += c;
        open = -1;
        return e;
    };

    for (short i = 0; i < count && !err; ++i) {
        StoryBoardItem* item = fModel->GetStoryBoardItem(i);
        StoryBoardItemTemp* cache = CacheOf(item);
        const bool copyable = cache->GetCanSmartRendering();
        const bool sameRate = cache->GetIsSameFrameRate();
        StoryBoardItemTemp* prevCache = CacheOf(before);
        const bool prevCopyable = prevCache && prevCache->GetCanSmartRendering();
        const bool prevSameRate = prevCache && prevCache->GetIsSameFrameRate();
        bool toStep3 = false;
        if (open < 0 && pending) {
            // The item that caused the split was the previous one, so the new run starts there: if
            // item 1 is the first with another rate, run 0..0 is recorded on its turn and item 2's
            // turn opens a run at 1.
            open = short(i - 1);
            pending = false;
            toStep3 = true;
        }
        if (!toStep3 && open < 0 && !copyable) {
            open = i;
            if (sameRate) {
                AdjustInOutForSmartRendering(item, true);
                total = 0.0;
            }
            if (i != count - 1) {
                if (sameRate) {
                    double s = 0;
                    GetActualPlayTimeForSmartRendering(item, &s);
                    total += s;
                }
                before = item;
                continue;
            }
        }
        if (copyable && open >= 0) {
            // The run ended with the item before this copyable one, so it is that item's out point
            // which is aligned to a frame.
            if (sameRate)
                AdjustInOutForSmartRendering(before, false);
            err = record(open, short(i - 1));
        } else if (i == count - 1 && !copyable && open >= 0) {
            if (!prevCopyable && !sameRate && prevSameRate && open < i) {
                // The last item alone has a differing rate and can't share a piece with the run
                // before it. With three rendered items of which only item 2 differs, 0..1 is
                // recorded here and 2..2 after the loop.
                pending = true;
                finalRun = true;
                err = record(open, short(i - 1));
            } else {
                if (sameRate) {
                    AdjustInOutForSmartRendering(item, false);
                    if (open < i) {
                        double s = 0;
                        GetActualPlayTimeForSmartRendering(item, &s);
                        total += s;
                    }
                }
                err = record(open, i);
            }
        } else if (open >= 0 && !sameRate && prevSameRate && open < i) {
            pending = true;
            err = record(open, short(i - 1));
        } else if (open >= 0 && !copyable && sameRate) {
            double s = 0;
            GetActualPlayTimeForSmartRendering(item, &s);
            total += s;
        }
        before = item;
    }
    if (!err && finalRun) {
        open = short(count - 1);
        err = record(open, short(count - 1));
    }
    if (!err && !runs.empty()) {
        if (renders > 0) {
            fProgress->SetMessage(1);
            fProgress->SetTotal(renders);
            fProgress->SetCount(0);
            fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
            fProgress->UpdateControl();
        }
        // Transitions are rendered only now, after all runs were edited, because the progress
        // total needs the count from every run.
        for (RenderedRun& run : runs) {
            if ((err = EditMoviesForExport(run.movie, run.firstIndex, run.lastIndex,
                                           MVMEditType(0xE0), format, nullptr, fProgress)))
                break;
        }
    }
    if (!err && !runs.empty()) {
        fProgress->SetMessage(2);
        // One step more than there are pieces; the join that follows reports through the same
        // progress object.
        fProgress->SetTotal(long(runs.size()) + 1);
        fProgress->SetCount(0);
        err = fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
        if (!err)
            fProgress->UpdateControl();
    }
    for (auto it = runs.begin(); !err && it != runs.end(); ++it) {
        Movie reference = nullptr;
        if ((err = SaveQTRefFileBeforeRendering(it->movie, &reference)))
            break;
        auto* piece = new FSSpec{};
        CFStringRef name = nullptr;
        FSRef pieceRef{};
        err = GetWorkAVIFile(&fWorkDirectory, &name, &pieceRef, piece);
        if (!err) {
            SetMovieProgressProc(reference, fProgressUPP, RefConOf(fProgress));
            ConvertMovieToFile(reference, nullptr, piece, subType, creator, 0, nullptr, 0,
                               exporter);
            err = GetMoviesError();
        }
        DisposeMovie(reference);
        if (name) {
            // The conversion's error is recorded before the partial piece is deleted. The sticky
            // error keeps its first value, so a failed deletion can't take its place.
            if (err) {
                SetStickyError(err);
                DeleteFile(&fWorkDirectory, name);
            }
            CFRelease(name);
        }
        if (err) {
            delete piece;
            SetStickyError(err);
            break;
        }
        // Only the run's first item carries the piece and its length. The other items of the run
        // have no piece, and DoSmartRenderingSecond adds nothing for them, so the run is joined
        // once.
        StoryBoardItemTemp* cache = CacheOf(it->firstItem);
        cache->SetMjpegFileForSmartRendering(piece);
        cache->SetTotalSecs(it->totalSeconds);
    }
    for (RenderedRun& run : runs)
        if (run.movie)
            DisposeMovie(run.movie);
    SetStickyError(err);
    return err;
}

// Gives the joiner the parts in storyboard order, source files for copied items and AVI pieces for
// rendered runs, then joins them into outputFile. It needs the joiner installed by SetJoinMjpeg
// and the caches filled by the rendering step.
short MVModelExporter::DoSmartRenderingSecond(
    FSSpec* outputFile,
    joinMjpeg::ECallbackResult (*callback)(joinMjpeg::ECallbackMessage, int, void*)) {
    joinMjpeg* join = fJoinMjpeg;
    short err = join ? 0 : kMVMExporterGenericError;
    if (join) {
        join->clearFiles();
        join->fProgressCallback = callback;
        join->fProgressRefCon = fProgress;
    }
    const short count = fModel->GetMovieCount();
    for (short i = 0; !err && i < count; ++i) {
        StoryBoardItem* item = fModel->GetStoryBoardItem(i);
        StoryBoardItemTemp* cache = CacheOf(item);
        SInt32 added = 0;
        if (cache->GetCanSmartRendering()) {
            FSRef ref = item->GetMovie()->GetFileRef();
            FSSpec source{};
            err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &source, nullptr);
            if (err)
                break;
            const MVModelPlayTime* t = item->GetPlayTime();
            added = item->IsTrim() ? join->addFile(&source, t->GetPlayStartTime(),
                                                   t->GetPlayEndTime())
                                   : join->addFile(&source, 0.0, 0.0);
        } else if (FSSpec* piece = cache->GetMjpegFileForSmartRendering()) {
            // Both results are left out because only the opening matters: a piece that can't be
            // read as a movie ends the run before the joiner sees it.
            if ((err = GetMovieDurationFromMovieFile(piece, nullptr, nullptr)))
                break;
            // The stored in adjustment is zero or negative, so its opposite is the lead-in to
            // skip. With -0.02 and a total of 3 s, the piece is used from 0.02 to 3.02.
            const double in = -cache->GetInAdjust();
            added = cache->GetIsSameFrameRate()
                        ? join->addFile(piece, in, in + cache->GetTotalSecs())
                        : join->addFile(piece, 0.0, 0.0);
        }
        if (added)
            err = short(added);
    }
    if (!err) {
        const SInt32 joined = join->joinFiles(outputFile);
        // A cancel gets the exporter's own code, so the caller can tell it from a failure and
        // doesn't start re-encoding after the user has stopped.
        err = joined == userCanceledErr ? short(kUserCanceledCode) : short(joined);
    }
    DeleteWorkSmartRenderingFiles();
    SetStickyError(err);
    return err;
}

short MVModelExporter::MarkItemsForSmartRendering(MVModelAtomExportFormat* format,
                                                  int* copyable) {
    const short count = fModel->GetMovieCount();
    *copyable = 0;
    for (short i = 0; i < count; ++i) {
        StoryBoardItem* item = fModel->GetStoryBoardItem(i);
        StoryBoardItem* previous = i > 0 ? fModel->GetStoryBoardItem(short(i - 1)) : nullptr;
        unsigned char can = false, same = false;
        if (short err = CanSmartRendering(item, previous, format, &can, &same))
            return err;
        // Of five items with item 2 the first to differ, items 2 to 4 are all marked as rendered
        // and the loop ends, even if item 3 would match by itself.
        if (!same) {
            // A differing rate starts the final rendered stretch: nothing after it is copied.
            for (short j = i; j < count; ++j) {
                StoryBoardItemTemp* c = CacheOf(fModel->GetStoryBoardItem(j));
                c->SetCanSmartRendering(false);
                c->SetIsSameFrameRate(false);
            }
            break;
        }
        StoryBoardItemTemp* cache = CacheOf(item);
        cache->SetCanSmartRendering(can);
        cache->SetIsSameFrameRate(same);
        *copyable += can ? 1 : 0;
    }
    return 0;
}

// Marks the items, renders those that can't be copied, joins everything in a temporary folder and
// exchanges the result with the destination. Three cases go to ExportMovie instead: nothing to
// copy, the size limit reached while rendering a piece, and a join that failed for a reason other
// than a cancel.
short MVModelExporter::ExportMovieUsingSmartRendering(FSRef* destinationFolder,
                                                      CFStringRef destinationName,
                                                      OSType subType, OSType creator,
                                                      ComponentInstance exporter,
                                                      MVModelAtomExportFormat* format) {
    // The joiner lives for this one run; the call with null after the last step lets it go on
    // every path.
    SetJoinMjpeg(new joinMjpeg);
    fSmartRenderingFallback = 0;
    int copyable = 0;
    short err = MarkItemsForSmartRendering(format, &copyable);
    if (!err) {
        fProgress->SetShowLock(1);
        fProgress->SetMessage(4);
        fProgress->SetTotal(1);
        fProgress->SetCount(0);
        err = fProgressUPP(nullptr, movieProgressOpen, 0, 0, RefConOf(fProgress));
        if (!err)
            fProgress->UpdateControl();
    }
    FSRef temporary{};
    bool haveTemporary = false;
    CFStringRef workName = nullptr;
    if (!err && copyable == 0) {
        err = ExportMovie(destinationFolder, destinationName, subType, creator, exporter, format);
    } else if (!err) {
        err = RenderStoryBoardMoviesForSmartRendering(subType, creator, exporter, format);
        // A piece that stopped at the limit is cut short and can't be joined. The sticky error is
        // cleared first, since it would otherwise keep this code over whatever the full export
        // meets. Other rendering errors, a cancel among them, are returned without a second
        // attempt.
        if (err == kClipwrightSizeLimit) {
            ClearStickyError();
            ReportSmartRenderingFallback(err);
            err = ExportMovie(destinationFolder, destinationName, subType, creator, exporter,
                              format);
        } else if (!err) {
            FSRef workRef{};
            FSSpec workSpec{};
            err = CreateTemporaryDirectory(destinationFolder, &temporary, nullptr, destinationName);
            haveTemporary = err == noErr;
            if (!err)
                err = GetWorkAVIFile(&temporary, &workName, &workRef, &workSpec);
            if (!err) {
                err = DoSmartRenderingSecond(&workSpec, JoinFilesCallbackProc);
                if (err && err != kUserCanceledCode) {
                    ClearStickyError();
                    ReportSmartRenderingFallback(err);
                    err = ExportMovie(destinationFolder, destinationName, subType, creator,
                                      exporter, format);
                } else if (!err) {
                    err = MoveWorkFileToSaveFile(
                        &temporary, workName, destinationFolder, destinationName,
                        MVModelUtility::GetExportFileType(exporter, subType), creator);
                }
            }
        }
    }
    SetJoinMjpeg(nullptr);
    // With no folder made and no work name taken this does nothing, so the paths that never got
    // that far may call it too.
    DiscardTemporaryDirectory(&temporary, haveTemporary, workName);
    if (err)
        SetStickyError(err);
    return err;
}
