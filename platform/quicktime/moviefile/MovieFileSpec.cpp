/*
 * Gives the file calls that take an FSSpec by turning the spec into a path and handing the work to
 * the matching path calls. Creating and flattening first pass through EnsureFile, which makes the
 * file and its type if needed and reports whether it did, so that a failed flatten removes just a
 * file it made itself. Failures found here go through Fail, which records the error for
 * GetMoviesError as well as returning it.
 */
#include "quicktime/MovieFileSpec.h"

#include "quicktime/movies/MovieModel.h"
#include "files/FileBridge.h"
#include "files/Sidecar.h"

#include <climits>
#include <unistd.h>

using namespace vardo::qt;

namespace vardo::qt::moviefile {

// Leaves a file at the spec, replacing an old one only when the delete flag is set. An existing
// file without that flag is kept as it is, with noErr and created false. An error from the look
// other than fnfErr goes back unchanged.
OSErr EnsureFile(const FSSpec* spec, OSType fileType, OSType creator, ScriptCode script,
                 long flags, bool* created) {
    *created = false;
    if (flags & createMovieFileDeleteCurFile) {
        OSErr err = FSpDelete(spec);
        // A file that was not there to delete is no failure; the create below makes it.
        if (err != noErr && err != fnfErr) return err;
    }
    FSRef ref;
    OSErr err = FSpMakeFSRef(spec, &ref);
    if (err == fnfErr) {
        err = FSpCreate(spec, creator, fileType, script);
        *created = err == noErr;
        // Another process made the file between the look and the create: it is there now, and
        // it is not ours to delete should this export fail.
        if (err == dupFNErr)
            err = noErr;
    }
    return err;
}

} // namespace vardo::qt::moviefile

// Records noErr too, so a successful DeleteMovieFile clears the error left by an earlier call.
static OSErr Fail(OSErr err) {
    qtmodel::SetError(err);
    return err;
}

OSErr CreateMovieFile(const FSSpec* fileSpec, OSType creator, ScriptCode scriptTag, long flags,
                      short* resRefNum, Movie* newMovie) {
    bool created = false;
    if (OSErr err = moviefile::EnsureFile(fileSpec, 'MooV', creator, scriptTag, flags, &created))
        return Fail(err);
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(fileSpec, &path)) return Fail(err);
    // EnsureFile has already acted on the delete flag, so it is masked off here; the path call
    // gets a file that is already in its fresh state.
    return CreateMovieFileAtPath(path.c_str(), creator, scriptTag,
                                 flags & ~long(createMovieFileDeleteCurFile), resRefNum, newMovie);
}

OSErr OpenMovieFile(const FSSpec* fileSpec, short* resRefNum, SInt8 permission) {
    // The FSRef is not used further. Making it is the test that the file exists, and fnfErr comes
    // back from here when it does not.
    FSRef ref;
    if (OSErr err = FSpMakeFSRef(fileSpec, &ref)) return Fail(err);
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(fileSpec, &path)) return Fail(err);
    return OpenMovieFileAtPath(path.c_str(), resRefNum, permission);
}

OSErr DeleteMovieFile(const FSSpec* fileSpec) { return Fail(FSpDelete(fileSpec)); }

Movie FlattenMovie(Movie theMovie, long flags, const FSSpec* theFile, OSType creator,
                   ScriptCode scriptTag, long createFlags, short* resId, ConstStr255Param resName) {
    bool created = false;
    OSErr err = moviefile::EnsureFile(theFile, 'MooV', creator, scriptTag, createFlags, &created);
    std::string path;
    if (!err) err = vardo::files::PathOfSpec(theFile, &path);
    if (err) {
        Fail(err);
        return nullptr;
    }
    Movie flat = FlattenMovieToPath(theMovie, flags, path.c_str(), creator, scriptTag,
                                    createFlags, resId, resName);
    if (!flat && created) {
        // The file made here goes with a failure or a stop, with the sidecar holding its
        // type; a sidecar left alone would keep its folder from being deleted.
        const OSErr failure = GetMoviesError();
        ::unlink(path.c_str());
        ::unlink(vardo::files::SidecarPath(path).c_str());
        qtmodel::SetError(failure);
    }
    return flat;
}

void FlattenMovieData(Movie theMovie, long flags, const FSSpec* theFile, OSType creator,
                      ScriptCode scriptTag, long createFlags) {
    // The flattened movie is not wanted by this caller, so it is disposed of at once. The error is
    // read before DisposeMovie and recorded again after it, so the caller sees the result of the
    // flatten and not of the disposal.
    Movie m = FlattenMovie(theMovie, flags, theFile, creator, scriptTag, createFlags, nullptr, nullptr);
    OSErr err = GetMoviesError();
    if (m) DisposeMovie(m);
    Fail(err);
}

// The two unnamed OSType arguments play no part in the answer; it comes from the path call alone.
OSErr CanQuickTimeOpenFile(const FSSpec* fileSpec, OSType, OSType, Boolean* withGraphics,
                           Boolean* asMovie, Boolean* preferGraphics, UInt32 inFlags) {
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(fileSpec, &path)) return Fail(err);
    return CanQuickTimeOpenFileAtPath(path.c_str(), withGraphics, asMovie, preferGraphics, inFlags);
}
