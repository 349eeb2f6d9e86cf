// The export itself (selector 0x81): argument checks, progress open and close around the
// whole run, the movie normalised for export, the AVI file written from it.
#pragma once

#include <string>

#include "clipwright/src/OpenDMLExportComponent.h"
#include "clipwright/src/NormalizedMovie.h"
#include "files/Files.h"

namespace clipwright {

ComponentResult OpenDMLExportToFile(OpenDMLExportGlobals g, const FSSpec* file, Movie movie,
                                    Track onlyThisTrack, TimeValue start, TimeValue duration);
// The internal second half, over an alias data reference of the output file.
OSErr OpenDMLExportToDataRef(OpenDMLExportGlobals g, Handle dataRef, OSType dataRefType,
                             Movie movie, Track onlyThisTrack, TimeValue start,
                             TimeValue duration);

// Prepares and runs one export into the file at 'path'.
OSErr CreateAVIFile(OpenDMLExportGlobals g, const std::string& path, Movie movie,
                    TimeValue start, TimeValue duration);

} // namespace clipwright
