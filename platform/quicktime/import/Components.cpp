// The layer's movie importers as 'eat ' components: each importer in the table names the
// Finder types (flag canMovieImportFiles) and name extensions (plus
// movieImportSubTypeIsFileExtension) it answers to; the manufacturer is the kind of media it makes.
#include "quicktime/MovieExport.h"
#include "files/FileBridge.h"
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include <mutex>

using namespace vardo::qt;

namespace {

// Opens the file as a movie of its own, inserts all of it into theMovie at atTime and disposes of
// the temporary. The result pointers may be null and are written only on success.
ComponentResult ImportFileRoutine(Handle, const FSSpec* theFile, Movie theMovie, Track,
                                  Track* usedTrack, TimeValue atTime, TimeValue* addedDuration,
                                  long, long* outFlags) {
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(theFile, &path)) return err;
    Movie imported = nullptr;
    if (OSErr err = movieimport::ImportFileAsMovie(path.c_str(), 0, &imported)) return err;
    long before = GetMovieTrackCount(theMovie);
    // Taken while the imported movie still exists, in theMovie's time scale, which is what the
    // caller's addedDuration counts in.
    TimeValue duration = ScaleTimeForImport(imported, theMovie);
    OSErr err = InsertMovieSegment(imported, theMovie, 0, GetMovieDuration(imported), atTime);
    DisposeMovie(imported);
    if (err) return err;
    // Track indexes start at 1: if theMovie had two tracks, the first one added is number 3.
    if (usedTrack) *usedTrack = GetMovieIndTrack(theMovie, before + 1);
    if (addedDuration) *addedDuration = duration;
    if (outFlags) *outFlags = 0;
    return noErr;
}

ComponentResult ImporterDispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect: return noErr;
    case kComponentVersionSelect: return 0x00010000;
    case kComponentCanDoSelect: {
        SInt16 selector = SInt16(params->params[0]);
        // The standard selectors are negative, from version (-4) up to open (-1), so this range
        // takes in close and can-do as well. Keep the answer in step with the cases of this
        // switch.
        return selector == kMovieImportFileSelect || (selector >= kComponentVersionSelect && selector <= kComponentOpenSelect);
    }
    case kMovieImportFileSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&ImportFileRoutine>());
    default: return badComponentSelector;
    }
}

} // namespace

TimeValue ScaleTimeForImport(Movie imported, Movie into) {
    // A movie of 1200 units at 600 a second becomes 2000 in a movie counting 1000 a second.
    return qtmodel::ScaleTime(GetMovieDuration(imported), GetMovieTimeScale(imported),
                              GetMovieTimeScale(into));
}

namespace vardo::qt::movieimport {
void RegisterImporterComponents() {
    static std::once_flag once;
    // Repeated or concurrent calls register the components a single time.
    std::call_once(once, [] {
        for (const Importer* importer : Importers())
            for (const ImporterComponent& c : importer->components) {
                UInt32 flags = canMovieImportFiles | (c.byExtension ? movieImportSubTypeIsFileExtension : 0);
                ComponentDescription d{MovieImportType, c.subtype, c.manufacturer, flags, 0};
                // Every row shares one dispatcher, which is not told which row was opened: the
                // import passes on just the path, and ImportFileAsMovie works from that.
                VardoRegisterComponent(d, ImporterDispatch, c.name, "Movie importer");
            }
    });
}

} // namespace vardo::qt::movieimport
