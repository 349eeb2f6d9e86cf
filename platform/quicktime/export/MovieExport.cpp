// ConvertMovieToFile and the client side of the movie-export selectors.
#include "quicktime/MovieExport.h"
#include "files/FileBridge.h"

#include "quicktime/movies/MovieModel.h"
#include "quicktime/WaveExport.h"

#include <string>

using namespace vardo::qt;

// Exports a movie to a file through a movie-export component and wraps the component selectors as
// plain functions. ConvertMovieToFile checks its arguments, picks an exporter, runs it over the
// whole movie through MovieExportToFile, then stamps the file's type and creator. It records its
// result with SetError on every path, whereas the export wrappers only return what the component
// gave them.
OSErr ConvertMovieToFile(Movie theMovie, Track onlyTrack, FSSpec* outputFile, OSType fileType,
                         OSType creator, ScriptCode /*scriptTag*/, short* resID, long flags,
                         ComponentInstance userComp) {
    using qtmodel::SetError;
    // Comes before OpenDefaultComponent so that the exporter registered here is among those it can
    // find.
    waveexport::RegisterWaveExporter();
    if (!qtmodel::Live(theMovie)) {
        SetError(invalidMovie);
        return invalidMovie;
    }
    if (!outputFile) {
        SetError(paramErr);
        return paramErr;
    }
    // Nothing is made under the output's name before the exporter runs: every exporter writes
    // beside it and puts its work in place whole, so a stop, a failure or a killed process
    // leaves no file where there was none, and an existing one as it was.
    FSRef existing;
    OSErr err = FSpMakeFSRef(outputFile, &existing);
    // A missing file is the normal case for a new output, so fnfErr passes; any other error ends
    // the export before a component is opened.
    if (err != noErr && err != fnfErr) {
        SetError(err);
        return err;
    }
    // Noted now, because after a successful export the file exists either way.
    const bool existed = err == noErr;
    ComponentInstance exporter = userComp;
    // The caller's component wins, and fileType then plays no part in choosing the exporter.
    if (!exporter) exporter = OpenDefaultComponent(MovieExportType, fileType);
    if (!exporter) {
        SetError(cantFindHandler);
        return cantFindHandler;
    }
    MovieProgressUPP proc = theMovie->progressProc;
    long refcon = theMovie->progressRefCon;
    // Hands the movie's own progress callback to the exporter. Without one, a callback already set
    // on the caller's component is left alone.
    if (proc) MovieExportSetProgressProc(exporter, proc, refcon);
    TimeValue duration = GetMovieDuration(theMovie);
    // Start 0 with the full movie duration covers everything, even when onlyTrack narrows the
    // export to one track.
    ComponentResult result = MovieExportToFile(exporter, outputFile, theMovie, onlyTrack, 0, duration);
    // Closes only an instance opened here; the caller's component stays open for further use.
    if (exporter != userComp) CloseComponent(exporter);
    // A finished output gets its type and creator: a new one always (there is nothing older to
    // protect, so no work file is needed), an existing one only when asked to replace it.
    const bool whole = result == noErr || result == fsDataTooBigErr;
    // For example, exporting over an existing file without createMovieFileDeleteCurFile leaves its
    // type and creator alone, while a new file is stamped whatever the flags say.
    if (whole && (!existed || (flags & createMovieFileDeleteCurFile))) {
        FInfo info{};
        // Read first and then changed, so the other Finder fields keep their values. A failure
        // here is passed over and does not alter the export's result.
        if (FSpGetFInfo(outputFile, &info) == noErr) {
            info.fdType = fileType;
            info.fdCreator = creator;
            FSpSetFInfo(outputFile, &info);
        }
    }
    // Filled in whenever the exporter has run, even if it failed; the early returns above leave it
    // untouched.
    if (resID) *resID = movieInDataForkResID;
    // Set after the exporter ran: its callbacks re-enter the toolbox.
    SetError(OSErr(result));
    return OSErr(result);
}

// Like the wrappers below, sends its selector with the arguments in declared order. Selector and
// argument types must match what the component's handler expects, as nothing here converts them.
ComponentResult MovieExportToFile(MovieExportComponent ci, const FSSpec* theFile, Movie theMovie,
                                  Track onlyThisTrack, TimeValue startTime, TimeValue duration) {
    return CallComponentSelector(ci, kMovieExportToFileSelect, theFile, theMovie, onlyThisTrack,
                                 startTime, duration);
}
ComponentResult MovieExportToHandle(MovieExportComponent ci, Handle dataH, Movie theMovie,
                                    Track onlyThisTrack, TimeValue startTime, TimeValue duration) {
    return CallComponentSelector(ci, kMovieExportToHandleSelect, dataH, theMovie, onlyThisTrack,
                                 startTime, duration);
}
// Must be called before the export starts if the callback is to follow it, as ConvertMovieToFile
// does.
ComponentResult MovieExportSetProgressProc(MovieExportComponent ci, MovieProgressUPP proc,
                                           long refcon) {
    return CallComponentSelector(ci, kMovieExportSetProgressProcSelect, proc, refcon);
}
ComponentResult MovieExportSetSampleDescription(MovieExportComponent ci,
                                                SampleDescriptionHandle desc, OSType mediaType) {
    return CallComponentSelector(ci, kMovieExportSetSampleDescriptionSelect, desc, mediaType);
}
// The answer comes in two parts: the returned result, and the cancel choice through canceled.
ComponentResult MovieExportDoUserDialog(MovieExportComponent ci, Movie theMovie,
                                        Track onlyThisTrack, TimeValue startTime,
                                        TimeValue duration, Boolean* canceled) {
    return CallComponentSelector(ci, kMovieExportDoUserDialogSelect, theMovie, onlyThisTrack,
                                 startTime, duration, canceled);
}
ComponentResult MovieExportGetCreatorType(MovieExportComponent ci, OSType* creator) {
    return CallComponentSelector(ci, kMovieExportGetCreatorTypeSelect, creator);
}
ComponentResult MovieExportGetSettingsAsAtomContainer(MovieExportComponent ci, Handle* settings) {
    return CallComponentSelector(ci, kMovieExportGetSettingsAsAtomContainerSelect, settings);
}
ComponentResult MovieExportSetSettingsFromAtomContainer(MovieExportComponent ci, Handle settings) {
    return CallComponentSelector(ci, kMovieExportSetSettingsFromAtomContainerSelect, settings);
}
ComponentResult MovieExportGetFileNameExtension(MovieExportComponent ci, OSType* extension) {
    return CallComponentSelector(ci, kMovieExportGetFileNameExtensionSelect, extension);
}
ComponentResult MovieExportGetShortFileTypeString(MovieExportComponent ci, Str255 typeString) {
    // The text goes into the caller's own buffer, which must have room for a full Str255.
    return CallComponentSelector(ci, kMovieExportGetShortFileTypeStringSelect,
                                 static_cast<unsigned char*>(typeString));
}
ComponentResult MovieExportGetSourceMediaType(MovieExportComponent ci, OSType* mediaType) {
    return CallComponentSelector(ci, kMovieExportGetSourceMediaTypeSelect, mediaType);
}
// Unlike the export wrappers, this one also records its result as the current movie error, success
// included.
ComponentResult MovieImportFile(MovieImportComponent ci, const FSSpec* theFile, Movie theMovie,
                                Track targetTrack, Track* usedTrack, TimeValue atTime,
                                TimeValue* addedDuration, long inFlags, long* outFlags) {
    ComponentResult r = CallComponentSelector(ci, kMovieImportFileSelect, theFile, theMovie,
                                              targetTrack, usedTrack, atTime, addedDuration,
                                              inFlags, outFlags);
    // The recorded error is narrowed to OSErr, while the caller gets the full ComponentResult.
    qtmodel::SetError(OSErr(r));
    return r;
}
