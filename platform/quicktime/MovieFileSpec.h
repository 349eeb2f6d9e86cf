// The FSSpec forms of the movie-file calls, over the path forms.
#pragma once

#include "files/Files.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieImport.h"

#include <string>

OSErr CreateMovieFile(const FSSpec* fileSpec, OSType creator, ScriptCode scriptTag,
                      long createMovieFileFlags, short* resRefNum, Movie* newMovie);
OSErr OpenMovieFile(const FSSpec* fileSpec, short* resRefNum, SInt8 permission);
OSErr DeleteMovieFile(const FSSpec* fileSpec);
Movie FlattenMovie(Movie theMovie, long movieFlattenFlags, const FSSpec* theFile, OSType creator,
                   ScriptCode scriptTag, long createMovieFileFlags, short* resId,
                   ConstStr255Param resName);
void FlattenMovieData(Movie theMovie, long movieFlattenFlags, const FSSpec* theFile,
                      OSType creator, ScriptCode scriptTag, long createMovieFileFlags);
OSErr CanQuickTimeOpenFile(const FSSpec* fileSpec, OSType fileType, OSType fileNameExtension,
                           Boolean* outCanOpenWithGraphicsImporter, Boolean* outCanOpenAsMovie,
                           Boolean* outPreferGraphicsImporter, UInt32 inFlags);

namespace vardo::qt::moviefile {
// Makes sure the file exists: created with type and creator when missing, deleted and
// created again with createMovieFileDeleteCurFile.
OSErr EnsureFile(const FSSpec* spec, OSType fileType, OSType creator, ScriptCode script,
                 long flags, bool* created);
} // namespace vardo::qt::moviefile
