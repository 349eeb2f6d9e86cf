// Movie files: creating, opening, storing and reading movies in the movie file format.
// Files are named by path here; the FSSpec forms of these calls sit on top of them.
#pragma once

#include "files/Files.h"
#include "quicktime/Movies.h"

OSErr CreateMovieFileAtPath(const char* path, OSType creator, ScriptCode scriptTag,
                            long createMovieFileFlags, short* resRefNum, Movie* newMovie);
OSErr OpenMovieFileAtPath(const char* path, short* resRefNum, SInt8 permission);
OSErr CloseMovieFile(short resRefNum);
OSErr DeleteMovieFileAtPath(const char* path);
// The movie stored in an open movie file (resource ID 0 or -1: the movie in the data fork),
// or, for any other file, the movie an importer makes of it.
OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* resId, StringPtr resName,
                       short newMovieFlags, Boolean* dataRefWasChanged);
OSErr AddMovieResource(Movie theMovie, short resRefNum, short* resId, ConstStr255Param resName);
OSErr UpdateMovieResource(Movie theMovie, short resRefNum, short resId, ConstStr255Param resName);
// Writes a self-contained copy of the movie (every sample copied) into a new file and
// answers the movie of that file; progress goes to the movie's progress procedure.
Movie FlattenMovieToPath(Movie theMovie, long movieFlattenFlags, const char* path,
                         OSType creator, ScriptCode scriptTag, long createMovieFileFlags,
                         short* resId, ConstStr255Param resName);
OSErr FlattenMovieDataToPath(Movie theMovie, long movieFlattenFlags, const char* path,
                             OSType creator, ScriptCode scriptTag, long createMovieFileFlags);

namespace vardo::qt::moviefile {
// The path of an open movie file, or null.
const char* PathOfRefNum(short refNum);
}
