/*
 * Renders a movie's sound to a temporary WAVE file by running the same export routine twice, with
 * a reopened movie in between. The settings are read first, then the first pass writes a scratch
 * file that is opened as the intermediate movie, and the second pass exports that movie to a
 * second scratch file. The helper object owning the first file and its movie must outlive the
 * second pass, which reads from them. The second file stays behind for the caller, whose path
 * tells what to delete. Errors stop the chain at the step where they occur.
 */
#include "clipwright/src/SoundConverter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <vector>

#include "files/FileBridge.h"
#include "files/Folders.h"
#include "quicktime/DataRef.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/WaveExport.h"
#include "toolbox/Clock.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

namespace {

// Installs the component's progress proc on the movie for one pass and puts the movie's own
// back afterwards.
class ProgressSwap {
public:
    // The movie's current proc has to be read before the new one is set, or there would be nothing
    // to put back.
    ProgressSwap(Movie movie, MovieProgressUPP proc, long refcon) : fMovie(movie) {
        GetMovieProgressProc(movie, &fProc, &fRefcon);
        SetMovieProgressProc(movie, proc, refcon);
    }
    ~ProgressSwap() { SetMovieProgressProc(fMovie, fProc, fRefcon); }

private:
    Movie fMovie;
    MovieProgressUPP fProc = nullptr;
    long fRefcon = 0;
};

OSErr Export(Movie movie, const FSSpec* file, SoundDescriptionHandle description,
             MovieProgressUPP proc, long refcon) {
    // Declared first, so it is destroyed last: the movie gets its own proc back on each return
    // path, after the exporter has been closed.
    ProgressSwap swap(movie, proc, refcon);
    vardo::qt::waveexport::RegisterWaveExporter();
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'WAVE');
    if (!exporter)
        return noErr;  // no file is written; opening it later fails
    OSErr err = noErr;
    // A null description leaves the exporter at its default format.
    if (description)
        err = OSErr(MovieExportSetSampleDescription(exporter, reinterpret_cast<Handle>(description),
                                                    SoundMediaType));
    // A refused description skips the conversion, but the component is still closed below.
    if (!err) {
        FSSpec out = *file;
        err = ConvertMovieToFile(movie, nullptr, &out, 'WAVE', 'TVOD', 0, nullptr, 0, exporter);
    }
    CloseComponent(exporter);
    return err;
}

} // namespace

OSErr createTmpSpec(FSSpec* file, std::string* path, const std::string& inFolder) {
    std::string folderPath = inFolder;
    if (folderPath.empty()) {
        FSRef folder;
        if (OSErr err = FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &folder))
            return err;
        // The path form of the file layer: a temporary folder may lie deeper than 255 bytes.
        std::vector<UInt8> buffer(PATH_MAX);
        if (OSStatus err = FSRefMakePath(&folder, buffer.data(), UInt32(buffer.size())))
            return OSErr(err);
        folderPath = reinterpret_cast<char*>(buffer.data());
    }
    const UInt32 tick = TickCount();
    // A taken name moves on to the next number; other errors end the search. If the tick is 5000
    // and temp5000.mov exists, as when both passes start within one tick, the second try creates
    // temp5001.mov.
    for (UInt32 attempt = 0; attempt < 10000; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "temp%u.mov", tick + attempt);
        std::string full = folderPath + "/" + name;
        int fd;
        if (OSErr err = vardo::files::CreateExclusive(full, 0600, &fd)) {
            if (err == dupFNErr)
                continue;
            return err;
        }
        ::close(fd);
        // The reference can only be made for a file that exists, so this follows the creation. On
        // failure the new file is removed and the path stays unset, leaving the caller nothing to
        // delete.
        FSRef ref;
        OSErr err = OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(full.c_str()), &ref, nullptr));
        if (!err)
            err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, file, nullptr);
        if (err) {
            ::unlink(full.c_str());
            return err;
        }
        *path = full;
        return noErr;
    }
    return dupFNErr;
}

void DeleteTemporary(const std::string& path) {
    if (path.empty())
        return;
    ::unlink(path.c_str());
    // The temporary-items folder goes with the last file in it.
    vardo::files::ReleaseTemporaryItemsFolder(path.substr(0, path.rfind('/')));
}

OSErr exportToWAVEFile(Movie movie, const FSSpec* file, MovieProgressUPP proc, long refcon) {
    return Export(movie, file, nullptr, proc, refcon);
}

OSErr exportToWAVEFile(Movie movie, const FSSpec* file, OSType format, UnsignedFixed sampleRate,
                       SInt16 bits, SInt16 channels, MovieProgressUPP proc, long refcon) {
    Handle h = NewHandleClear(sizeof(SoundDescription));
    if (!h)
        return noErr;  // as with a missing exporter: no file, the open fails later
    SoundDescription sd{};
    sd.descSize = sizeof sd;
    sd.dataFormat = format;
    sd.numChannels = channels;
    sd.sampleSize = bits;
    sd.sampleRate = sampleRate;
    // The description is filled in on the stack and copied into the handle, which stays owned here
    // and is released once the export has returned.
    std::memcpy(*h, &sd, sizeof sd);
    OSErr err = Export(movie, file, reinterpret_cast<SoundDescriptionHandle>(h), proc, refcon);
    DisposeHandle(h);
    return err;
}

OSErr getMovieFromFile(const FSSpec* file, Movie* movie) {
    short ref = 0;
    OSErr err = OpenMovieFile(file, &ref, 1 /* read-only */);
    if (err)
        return err;
    short id = 0;
    err = NewMovieFromFile(movie, ref, &id, nullptr, newMovieActive, nullptr);
    // The file is closed whether or not a movie was made from it.
    CloseMovieFile(ref);
    return err;
}

// The movie goes before its file, since it refers to the sound data stored there.
CPreSoundConverter::~CPreSoundConverter() {
    if (fMovie)
        DisposeMovie(fMovie);
    if (fDelete)
        DeleteTemporary(fPath);
}

OSErr CPreSoundConverter::PreConvert(Movie movie, UnsignedFixed, Movie* intermediate) {
    *intermediate = nullptr;
    if (OSErr err = createTmpSpec(&fSpec, &fPath, fFolder))
        return err;
    // Set before the export, so a failed pass also has its file removed by the destructor.
    fDelete = true;
    if (OSErr err = exportToWAVEFile(movie, &fSpec, fGlobals->ownProgressProc,
                                     reinterpret_cast<long>(fGlobals)))
        return err;
    if (OSErr err = getMovieFromFile(&fSpec, &fMovie))
        return err;
    *intermediate = fMovie;
    // The movie handed out still belongs to this object and must not be disposed of by the caller.
    return noErr;
}

OSErr CSoundConverter::doSoundConvert(Movie movie) {
    OSType format = 0;
    UnsignedFixed rate = 0;
    SInt16 bits = 0, channels = 0;
    // The first getter that fails skips the rest, and no file has been created by then.
    OSErr err = fSettings.getssct(&format);
    if (!err) err = fSettings.getssrt(&rate);
    if (!err) err = fSettings.getssss(&bits);
    if (!err) err = fSettings.getsscc(&channels);
    if (err)
        return err;
    CPreSoundConverter pre(fGlobals, fFolder);
    Movie intermediate = nullptr;
    if ((err = pre.PreConvert(movie, rate, &intermediate)))
        return err;
    // The path is kept in a member from here on, so it remains available when the export below
    // fails.
    if ((err = createTmpSpec(&fSpec, &fPath, fFolder)))
        return err;
    return exportToWAVEFile(intermediate, &fSpec, format, rate, bits, channels,
                            fGlobals->ownProgressProc, reinterpret_cast<long>(fGlobals));
}

} // namespace clipwright
