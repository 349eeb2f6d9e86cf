// The layer's movie importers as 'eat ' components: registered by Finder type (flag
// canMovieImportFiles) and by name extension (plus movieImportSubTypeIsFileExtension); the
// manufacturer is the kind of media they make.
#include "quicktime/MovieExport.h"
#include "files/FileBridge.h"

#include "quicktime/movies/MovieModel.h"

#include <mutex>

using namespace vardo::qt;

namespace {

ComponentResult ImportFileRoutine(Handle, const FSSpec* theFile, Movie theMovie, Track,
                                  Track* usedTrack, TimeValue atTime, TimeValue* addedDuration,
                                  long, long* outFlags) {
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(theFile, &path)) return err;
    Movie imported = nullptr;
    if (OSErr err = movieimport::ImportFileAsMovie(path.c_str(), 0, &imported)) return err;
    long before = GetMovieTrackCount(theMovie);
    TimeValue duration = ScaleTimeForImport(imported, theMovie);
    OSErr err = InsertMovieSegment(imported, theMovie, 0, GetMovieDuration(imported), atTime);
    DisposeMovie(imported);
    if (err) return err;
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
        return selector == kMovieImportFileSelect || (selector >= kComponentVersionSelect && selector <= kComponentOpenSelect);
    }
    case kMovieImportFileSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&ImportFileRoutine>());
    default: return badComponentSelector;
    }
}

} // namespace

TimeValue ScaleTimeForImport(Movie imported, Movie into) {
    return qtmodel::ScaleTime(GetMovieDuration(imported), GetMovieTimeScale(imported),
                              GetMovieTimeScale(into));
}

namespace vardo::qt::movieimport {
void RegisterImporterComponents() {
    struct Entry {
        OSType subtype, manufacturer;
        UInt32 flags;
        const char* name;
    };
    const UInt32 byType = canMovieImportFiles;
    const UInt32 byExtension = canMovieImportFiles | movieImportSubTypeIsFileExtension;
    static const Entry entries[] = {
        {'WAVE', 'soun', byType, "WAVE"},       {'AIFF', 'soun', byType, "AIFF"},
        {'AIFC', 'soun', byType, "AIFF-C"},     {'WAV ', 'soun', byExtension, "WAVE"},
        {'AIF ', 'soun', byExtension, "AIFF"},  {'AIFF', 'soun', byExtension, "AIFF"},
        {'AIFC', 'soun', byExtension, "AIFF-C"},
        {'VfW ', 'vide', byType, "AVI"},        {'AVI ', 'vide', byExtension, "AVI"},
        {'JPEG', 'vide', byType, "JPEG"},       {'JPG ', 'vide', byExtension, "JPEG"},
        {'JPEG', 'vide', byExtension, "JPEG"},  {'PNGf', 'vide', byType, "PNG"},
        {'PNG ', 'vide', byExtension, "PNG"},   {'TIFF', 'vide', byType, "TIFF"},
        {'TIF ', 'vide', byExtension, "TIFF"},  {'TIFF', 'vide', byExtension, "TIFF"},
        {'dvc!', 'vide', byType, "DV"},         {'DV  ', 'vide', byExtension, "DV"},
    };
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Entry& e : entries) {
            ComponentDescription d{MovieImportType, e.subtype, e.manufacturer, e.flags, 0};
            VardoRegisterComponent(d, ImporterDispatch, e.name, "Movie importer");
        }
    });
}

} // namespace vardo::qt::movieimport
