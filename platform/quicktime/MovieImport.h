// Movie importers: files that are not movie files opened as movies whose samples refer to
// the file itself (motion-JPEG AVI, JPEG/PNG/TIFF stills, WAVE and AIFF sound, raw DV).
#pragma once

#include "quicktime/Components.h"
#include "quicktime/Movies.h"

#include <string>

enum : long { movieImportCreateTrack = 1 };

// Whether a file can be opened as a movie; decided from its first bytes only.
OSErr CanQuickTimeOpenFileAtPath(const char* path, Boolean* outCanOpenWithGraphicsImporter,
                                 Boolean* outCanOpenAsMovie,
                                 Boolean* outPreferGraphicsImporter, UInt32 inFlags);

namespace vardo::qt::movieimport {

// Registers the movie importers as 'eat ' components (once; later calls do nothing).
void RegisterImporterComponents();

enum class Kind { None, MovieFile, AVI, WAVE, AIFF, JPEG, PNG, TIFF, DV };

// What a file holds, from its first bytes.
Kind Sniff(const UInt8* head, size_t size);
Kind SniffFile(const char* path);

// A new movie made of the file by the importer its content calls for; -2048 when none.
OSErr ImportFileAsMovie(const char* path, long flags, Movie* movie);

// A file of a format the layer does not know, through the importer component registered for
// its name extension; -2048 when there is none.
OSErr ImportForeignFile(const std::string& path, long flags, Movie* movie);
Component ForeignImporterFor(const std::string& path);

// The importers; each fills an empty movie (time scale 600) from the file.
OSErr ImportAVI(const std::string& path, Movie movie);
OSErr ImportWAVE(const std::string& path, Movie movie);
OSErr ImportAIFF(const std::string& path, Movie movie);
OSErr ImportStill(const std::string& path, Kind kind, Movie movie);
// Raw DV (DIF) files, through libavformat.
OSErr ImportDV(const std::string& path, Movie movie);

// A track with media whose data reference is the file at path.
Track NewFileTrack(Movie movie, const std::string& path, OSType mediaType, TimeScale scale,
                   Fixed width, Fixed height, short volume);

// A sound track on the file at path, its media and a new sound description (host order).
OSErr NewFileSoundMedia(const std::string& path, Movie movie, OSType format, UInt16 channels,
                        UInt16 bits, UInt32 rate, Media* media, Handle* description);

// A new image description (host order) for pictures of a codec and size.
Handle NewImageDescription(OSType codec, UInt32 width, UInt32 height, SInt32 dataSize,
                           const char* name);

} // namespace vardo::qt::movieimport
