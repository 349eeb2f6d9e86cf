// Movie importers: files that are not movie files opened as movies whose samples refer to
// the file itself (motion-JPEG AVI, JPEG/PNG/TIFF stills, WAVE and AIFF sound, raw DV).
#pragma once

#include "quicktime/Components.h"
#include "quicktime/Movies.h"

#include <span>
#include <string>

enum : long { movieImportCreateTrack = 1 };

// Whether a file can be opened as a movie; decided from its first bytes only.
OSErr CanQuickTimeOpenFileAtPath(const char* path, Boolean* outCanOpenWithGraphicsImporter,
                                 Boolean* outCanOpenAsMovie,
                                 Boolean* outPreferGraphicsImporter, UInt32 inFlags);

namespace vardo::qt::dataref {
class DataStore;
}

namespace vardo::qt::movieimport {

// Registers the movie importers as 'eat ' components (once; later calls do nothing).
void RegisterImporterComponents();

// One importable format: how its files begin, what it makes of them and the 'eat '
// components it answers to. Each format's file defines one; Importers.cpp lists them.
struct ImporterComponent {
    OSType subtype;       // Finder type, or name extension when byExtension
    OSType manufacturer;  // the kind of media the importer makes
    bool byExtension;
    const char* name;
};
struct Importer {
    const char* name;
    const char* extension;  // the usual name extension, with its dot
    bool still;             // a picture: opened as a movie only when the caller allows it
    bool (*Matches)(const UInt8* head, size_t size);  // from the file's first 16 bytes
    OSErr (*Import)(const std::string& path, Movie movie);
    std::span<const ImporterComponent> components;
};

// Every importer, in the order they are tried.
std::span<const Importer* const> Importers();

// The importer a file's first bytes call for; null when none (a movie file is not imported).
const Importer* Sniff(const UInt8* head, size_t size);
const Importer* SniffFile(const char* path);
// Whether the first bytes are those of a movie file's top-level atom.
bool IsMovieFile(const UInt8* head, size_t size);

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
// Raw DV (DIF) files, through libavformat.
OSErr ImportDV(const std::string& path, Movie movie);

// A still picture's stored size, read from the file without decoding it.
using StillSizeReader = bool (*)(dataref::DataStore& store, SInt64 length, UInt32* width,
                                 UInt32* height);
// A one-frame movie whose one sample is the whole picture file.
OSErr ImportStill(const std::string& path, Movie movie, OSType codec, StillSizeReader size);

// A 'soun' track whose one run of samples is the file's sample data; a channel mask other
// than 0 goes with the description (see AddChannelMask).
OSErr AddFileSoundTrack(const std::string& path, Movie movie, OSType format, UInt16 channels,
                        UInt16 bits, UInt32 rate, SInt64 dataOffset, SInt64 dataSize,
                        UInt32 channelMask = 0);

// The sound of a WAVE format record (a WAVE file's 'fmt ', an AVI sound stream's 'strf'):
// integer PCM of 8 bits as 'raw ', of 16 as 'sowt', wider integer and float PCM as the
// WAVE format code ('ms' and the tag) with the sample size of the container. Extensible
// records are told by their subformat and bring their channel mask.
struct WaveSound {
    OSType format = 0;
    UInt16 channels = 0, bits = 0, blockAlign = 0;
    UInt32 rate = 0;
    UInt32 mask = 0;
};
OSErr WaveSoundOf(const UInt8* record, size_t size, WaveSound* out);
// Keeps a WAVE channel mask after a sound description as a 'cmsk' extension, big-endian as
// movie files store it.
void AddChannelMask(Handle description, UInt32 mask);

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
