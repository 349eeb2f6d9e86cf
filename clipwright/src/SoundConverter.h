// The movie's whole sound as a temporary WAVE file in the settings' PCM format, made by the
// platform's WAVE exporter in two passes: the exporter's own format first, reopened as a
// movie, then the settings' format.
#pragma once

#include <string>

#include "clipwright/src/OpenDMLExportComponent.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "files/Files.h"

namespace clipwright {

// A new empty file of a free name "temp<n>.mov" in the per-user temporary items folder,
// created exclusively, so a name clash never touches another file. A folder given instead
// (a locked work folder, so a killed run's files are found and removed) takes its place.
OSErr createTmpSpec(FSSpec* file, std::string* path, const std::string& folder = {});

// Export through the default {'spit','WAVE'} exporter, with the component's own progress proc
// on the movie (globals as refcon) during the pass. The first form takes the exporter's
// default format, the second the given PCM format.
OSErr exportToWAVEFile(Movie movie, const FSSpec* file, MovieProgressUPP proc, long refcon);
OSErr exportToWAVEFile(Movie movie, const FSSpec* file, OSType format, UnsignedFixed sampleRate,
                       SInt16 bits, SInt16 channels, MovieProgressUPP proc, long refcon);

// Opens a movie file read-only and makes an active movie of it.
OSErr getMovieFromFile(const FSSpec* file, Movie* movie);

// Removes a temporary file if it is there.
void DeleteTemporary(const std::string& path);

class CPreSoundConverter {
public:
    explicit CPreSoundConverter(OpenDMLExportGlobals globals, std::string folder = {})
        : fGlobals(globals), fFolder(std::move(folder)) {}
    ~CPreSoundConverter();
    CPreSoundConverter(const CPreSoundConverter&) = delete;
    CPreSoundConverter& operator=(const CPreSoundConverter&) = delete;

    OSErr PreConvert(Movie movie, UnsignedFixed sampleRate, Movie* intermediate);

private:
    OpenDMLExportGlobals fGlobals;
    std::string fFolder;
    bool fDelete = false;
    FSSpec fSpec{};
    std::string fPath;
    Movie fMovie = nullptr;
};

class CSoundConverter {
public:
    CSoundConverter(const COpenDMLAtom& settings, OpenDMLExportGlobals globals, std::string folder = {})
        : fSettings(settings), fGlobals(globals), fFolder(std::move(folder)) {}

    // On success the WAVE file's specification and path are filled; the caller deletes the
    // file (also after a failure, when the path is not empty).
    OSErr doSoundConvert(Movie movie);
    const FSSpec& spec() const { return fSpec; }
    const std::string& path() const { return fPath; }

private:
    const COpenDMLAtom& fSettings;
    OpenDMLExportGlobals fGlobals;
    std::string fFolder;
    FSSpec fSpec{};
    std::string fPath;
};

} // namespace clipwright
