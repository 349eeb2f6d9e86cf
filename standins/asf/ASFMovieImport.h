// Builds the movie of a camera ASF file: a 'vASF' video track and an 'aASF' sound track whose
// samples are references to payload bytes in the file (see README.md).
#pragma once

#include "quicktime/Movies.h"

#include <string>

namespace asfstandin {

// Adds the file's tracks to the movie with their media inserted at atTime; the duration added
// in the movie's time scale. A file this importer cannot read answers -2048 (noMovieFound)
// or the reader's error, and leaves the movie without new tracks.
OSErr ImportASF(const std::string& path, Movie movie, TimeValue atTime, TimeValue* added);

} // namespace asfstandin
