// The exporter object: construction, Init and destruction, progress, the reference file
// written before rendering.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/joinMjpeg.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/TempDirectory.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

// Sets up, runs down and reports progress for the export engine. The constructor only stores the
// model, which stays the caller's; Init then creates the progress object and its callback, which
// the progress methods hand to each other as procedure and refCon. Failures in the working methods
// go to the sticky error as well as to the return value. The destructor deletes work files and
// releases the progress objects and the joiner.
MVModelExporter::MVModelExporter(const CineloomModel* model) : fModel(model) {}

// The work files are deleted first, while the pool still holds their specs. Only then are the
// remaining specs freed and the model's temporary data dropped.
MVModelExporter::~MVModelExporter() {
    DeleteWorkMovieFiles();
    DeleteWorkSmartRenderingFiles();
    // Entries whose deletion failed are still owned here.
    for (FSSpec* spec : fDeletePool)
        delete spec;
    fDeletePool.clear();
    if (fModel)
        const_cast<CineloomModel*>(fModel)->DeleteTemp();
    delete fProgress;
    if (fProgressUPP)
        DisposeMovieProgressUPP(fProgressUPP);
    delete fJoinMjpeg;
}

void MVModelExporter::Init() {
    fWorkDirectory = gTempDirectory.GetTempDir();
    fDeletePool.clear();
    long w = 0, h = 0;
    MVModelUtility::GetPreviewSize(&w, &h);
    SetCanvasSize(w, h);
    fTextFontScaleRatio = 1.0;
    fIsMakeQTMovieNormally = false;
    delete fProgress;
    fProgress = new MVModelProgress;
    fProgressUPP = NewMovieProgressUPP(MVModelMovieProgress);
    fInitialised = true;
    fStickyError = 0;
    fExportFrameRate = 0;
}

// Takes ownership of the joiner and deletes the previous one. Passing the current joiner again
// changes nothing; without the test it would be deleted while still in use.
void MVModelExporter::SetJoinMjpeg(joinMjpeg* join) {
    if (fJoinMjpeg != join)
        delete fJoinMjpeg;
    fJoinMjpeg = join;
}

// Shows the current percentage and then each of the next steps. From 10 with 3 steps it shows 10,
// 11, 12 and 13, leaves the counter at 14 and steps back to 13. A non-zero callback result, such
// as a stop, ends the loop and becomes the sticky error.
OSErr MVModelExporter::IncreaseProgressBarManually(long steps) {
    OSErr result = noErr;
    for (long i = 0; i <= steps; ++i) {
        // The callback expects a Fixed fraction from 0 to 1, so 37 percent is passed as 0.37.
        const Fixed percent = FixRatio(short(fProgressPercent), 100);
        result = fProgressUPP ? fProgressUPP(nullptr, movieProgressUpdatePercent, 0, percent,
                                             long(reinterpret_cast<intptr_t>(fProgress)))
                              : noErr;
        if (result)
            break;
        if (fProgressPercent > 99)
            break;
        ++fProgressPercent;
    }
    // The loop ran one past the last value shown, unless it stopped at 100.
    if (!result && steps >= 0 && fProgressPercent <= 99)
        --fProgressPercent;
    SetStickyError(result);
    return result;
}

void MVModelExporter::CloseProgressDialog() {
    if (!fProgress)
        return;
    fProgress->Reset();
    fProgress->SetTotal(0);
    fProgress->SetCount(0);
    // 0x10000 is 1.0 as a Fixed. The callback's answer is ignored, so closing cannot record an
    // error.
    if (fProgressUPP)
        fProgressUPP(nullptr, movieProgressClose, 0, 0x10000,
                     long(reinterpret_cast<intptr_t>(fProgress)));
}

// Writes the movie to a work file and opens it again as a new movie. Only the movie resource is
// stored, so the media stays in the source files, which must remain available.
OSErr MVModelExporter::SaveQTRefFileBeforeRendering(Movie movie, Movie* savedMovie) {
    CFStringRef name = GetWorkMOVFileName();
    auto* spec = new FSSpec{};
    short resRef = -1;
    OSErr err = CreateFile(&fWorkDirectory, name, nullptr, spec);
    if (err) {
        delete spec;
    } else {
        // From here the pool owns the spec, so a later failure must not delete it; the file is
        // removed with the other work files.
        AddFileToDeletePool(spec);
        err = CreateMovieFile(spec, 'TVOD', smSystemScript,
                              long(createMovieFileDeleteCurFile) | long(newMovieActive), &resRef, nullptr);
        if (!err) {
            // -1 is QuickTime's movieInDataForkResID: the movie goes into the data fork.
            short resID = -1;
            err = AddMovieResource(movie, resRef, &resID, nullptr);
            // Closed even when adding the resource failed, and the earlier error takes precedence.
            // Setting resRef to -1 keeps the final check from closing the file twice.
            OSErr closeErr = CloseMovieFile(resRef);
            resRef = -1;
            if (!err)
                err = closeErr;
        }
        if (!err)
            err = OpenMovieFile(spec, &resRef, fsRdPerm);
        if (!err) {
            short resID = 0;
            err = NewMovieFromFile(savedMovie, resRef, &resID, nullptr, newMovieActive, nullptr);
            OSErr closeErr = CloseMovieFile(resRef);
            resRef = -1;
            if (!err)
                err = closeErr;
        }
    }
    if (name)
        CFRelease(name);
    if (resRef != -1)
        CloseMovieFile(resRef);
    SetStickyError(err);
    return err;
}

// Stops at the first item that is itself a rendered work movie or has a cached transition source
// for either side. The answer is in the out parameter; the return value is noErr in both cases.
OSErr MVModelExporter::DoesEditedMovieHaveRenderedPart(UInt8* hasRenderedPart) {
    *hasRenderedPart = false;
    StoryBoardIterater it(fModel);
    for (it.First(); it.More(); it.Next()) {
        StoryBoardItem* item = it.Get();
        if (item->GetMovie()->IsWorkTemp()) {
            *hasRenderedPart = true;
            break;
        }
        auto* temp = dynamic_cast<StoryBoardItemTemp*>(item->GetTempData());
        if (temp && (temp->GetRenderedTransitionSrcMovie(1, 0) ||
                     temp->GetRenderedTransitionSrcMovie(1, 1))) {
            *hasRenderedPart = true;
            break;
        }
    }
    return noErr;
}
