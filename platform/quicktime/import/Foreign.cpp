// Files the layer's own importers do not know are opened by an importer component found by
// the file's name extension ({'eat ', extension, any}, flagged as an extension importer):
// the foreign formats whose importers live outside the layer.
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"

#include <cctype>
#include <cstring>

namespace vardo::qt::movieimport {

namespace {
thread_local int gForeignDepth = 0;

OSType ExtensionSubType(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    std::string ext = path.substr(dot + 1);
    if (ext.empty() || ext.size() > 4)
        return 0;
    OSType t = 0;
    for (size_t i = 0; i < 4; ++i)
        t = t << 8 | (i < ext.size() ? UInt8(std::toupper(UInt8(ext[i]))) : UInt8(' '));
    return t;
}
} // namespace

Component ForeignImporterFor(const std::string& path) {
    OSType sub = ExtensionSubType(path);
    if (!sub)
        return nullptr;
    ComponentDescription want{MovieImportType, sub, 0, movieImportSubTypeIsFileExtension,
                              movieImportSubTypeIsFileExtension};
    return FindNextComponent(nullptr, &want);
}

OSErr ImportForeignFile(const std::string& path, long flags, Movie* out) {
    *out = nullptr;
    // An importer that hands the file back to the layer must not come round again.
    if (gForeignDepth > 0)
        return noMovieFound;
    Component c = ForeignImporterFor(path);
    if (!c)
        return noMovieFound;
    FSRef ref{};
    FSSpec spec{};
    if (OSErr err = OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)))
        return err;
    if (OSErr err = FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr))
        return err;
    ComponentInstance importer = nullptr;
    if (OSErr err = OpenAComponent(c, &importer))
        return err;
    Movie movie = NewMovie(flags & newMovieActive);
    if (!movie) {
        CloseComponent(importer);
        return memFullErr;
    }
    ++gForeignDepth;
    TimeValue added = 0;
    long outFlags = 0;
    OSErr err = OSErr(MovieImportFile(importer, &spec, movie, nullptr, nullptr, 0, &added,
                                      movieImportCreateTrack, &outFlags));
    --gForeignDepth;
    CloseComponent(importer);
    if (err) {
        DisposeMovie(movie);
        return err;
    }
    *out = movie;
    return noErr;
}

} // namespace vardo::qt::movieimport
