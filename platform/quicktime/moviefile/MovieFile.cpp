// Movie files: the open-file table, storing and reading movies, flattening.
#include "quicktime/MovieFile.h"
#include "files/FileBridge.h"

#include "quicktime/moviefile/MovieFileFormat.h"
#include "quicktime/MovieImport.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardo::qt;

using namespace vardo::qt::qtmodel;

namespace {

// Keeps a table of open movie files under short reference numbers, and stores, loads and flattens
// movies through it. Opening a file, or creating one unless the flags say otherwise, adds an
// OpenFile entry; later calls look its number up under one lock. A movie is stored as an atom
// appended to the file, and the entry remembers the offset so that an update can retire the
// earlier copy. Flattening chains these calls: create a file, copy the samples in, append the
// movie atom, close.
struct OpenFile {
    std::string path;
    std::shared_ptr<dataref::DataStore> store;
    bool writable = false;
    SInt64 movieAtom = -1;  // offset of the 'moov' atom this file's movie was last stored at
};

// Guards gFiles and gNextRefNum. It is not recursive and is held through all of WriteMovie, so
// nothing called from there may take it again, as PathOfRefNum would.
std::mutex gFilesLock;
std::map<short, OpenFile>& gFiles = *new std::map<short, OpenFile>;  // never destroyed
// Starts at 1 so that 0 can mean no open file, which is what FlattenMovieToPath tests before
// closing.
short gNextRefNum = 1;

// Success is recorded as well, so noErr replaces an error left by an earlier call.
OSErr Fail(OSErr err) {
    SetError(err);
    return err;
}

// Puts the current directory in front of a relative path: in /movies, a.mov becomes /movies/a.mov.
// The file need not exist, since only the directory is resolved. If that fails, the path comes
// back unchanged.
std::string Absolute(const char* path) {
    char buffer[PATH_MAX];
    if (path[0] == '/') return path;
    if (realpath(".", buffer)) return std::string(buffer) + "/" + path;
    return path;
}

short AddOpenFile(OpenFile f) {
    std::lock_guard<std::mutex> g(gFilesLock);
    short n = gNextRefNum++;
    gFiles[n] = std::move(f);
    return n;
}

// Takes no lock itself, so callers hold gFilesLock. The pointer survives other entries coming and
// going, but not the erasing of its own.
OpenFile* FindFile(short refNum) {
    auto it = gFiles.find(refNum);
    return it == gFiles.end() ? nullptr : &it->second;
}

OSErr WriteMovie(Movie movie, OpenFile* file) {
    if (!file->writable) return wrPermErr;
    std::vector<UInt8> moov;
    // Built before the file is touched, so a movie that cannot be turned into an atom leaves the
    // file as it was.
    if (OSErr err = moviefile::BuildMovieAtom(movie, file->path, &moov)) return err;
    auto& store = *file->store;
    // The last media atom must be finished, and the end of the file settled, before Length gives
    // the place for the movie atom.
    if (OSErr err = store.CloseMediaData()) return err;
    SInt64 end = store.Length();
    if (end == 0) {
        static const UInt8 ftyp[20] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ',
                                       0, 0, 2, 0, 'q', 't', ' ', ' '};
        if (OSErr err = store.WriteAt(0, ftyp, sizeof ftyp)) return err;
        end = sizeof ftyp;
    }
    if (file->movieAtom >= 0) {
        // The earlier copy of the movie becomes free space; the new one goes at the end.
        static const UInt8 freeType[4] = {'f', 'r', 'e', 'e'};
        // Only the four type bytes after the size change, so a walk over the atoms still steps
        // across the old copy: for an atom at 5000, bytes 5004 to 5007 are rewritten.
        if (OSErr err = store.WriteAt(file->movieAtom + 4, freeType, 4)) return err;
    }
    if (OSErr err = store.WriteAt(end, moov.data(), moov.size())) return err;
    file->movieAtom = end;
    return noErr;
}

} // namespace

namespace vardo::qt::moviefile {
const char* PathOfRefNum(short refNum) {
    std::lock_guard<std::mutex> g(gFilesLock);
    OpenFile* f = FindFile(refNum);
    return f ? f->path.c_str() : nullptr;
}
} // namespace vardo::qt::moviefile

OSErr CreateMovieFileAtPath(const char* path, OSType creator, ScriptCode, long flags,
                            short* resRefNum, Movie* newMovie) {
    if (!path || !*path) return Fail(paramErr);
    std::string abs = Absolute(path);
    if (flags & createMovieFileDeleteCurFile) {
        if (::unlink(abs.c_str()) != 0 && errno != ENOENT) return Fail(vardo::files::ErrnoToOSErr(errno));
    }
    // Made when missing; what stands there already must be a regular file, looked at
    // without waiting on a FIFO or taking a terminal.
    int fd = ::open(abs.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(errno == ENXIO ? notAFileErr : vardo::files::ErrnoToOSErr(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return Fail(notAFileErr);
    auto store = dataref::DataStore::ForFile(abs);
    store->SetMovieFile(true);
    // Whatever stood at this path was unlinked above, so the store must pick up the newly made
    // file.
    if (flags & createMovieFileDeleteCurFile) store->Reopen();
    OpenFile f{abs, store, true, -1};
    if (resRefNum) *resRefNum = (flags & createMovieFileDontOpenFile) ? 0 : AddOpenFile(f);
    if (newMovie) {
        *newMovie = nullptr;
        if (!(flags & createMovieFileDontCreateMovie)) {
            Movie m = NewMovie(flags & newMovieActive);
            if (!m) return Fail(memFullErr);
            std::vector<UInt8> ref;
            OSType type;
            dataref::FileDataRef(abs, &ref, &type);
            m->defaultRef = ref;
            m->defaultRefType = type;
            m->defaultStore = store;
            *newMovie = m;
        }
    }
    return Fail(noErr);
}

// The descriptor only proves that the file can be opened; access goes through the store. Finding
// no movie is not a failure: the entry is added with movieAtom at -1, and NewMovieFromFile can
// still try an import.
OSErr OpenMovieFileAtPath(const char* path, short* resRefNum, SInt8 permission) {
    if (!path || !resRefNum) return Fail(paramErr);
    std::string abs = Absolute(path);
    bool write = permission == fsRdWrPerm || permission == fsWrPerm;
    int fd = -1;
    if (OSErr err = vardo::files::OpenRegularFile(abs, write ? O_RDWR : O_RDONLY, &fd)) return Fail(err);
    ::close(fd);
    OpenFile f{abs, dataref::DataStore::ForFile(abs), write, -1};
    SInt64 offset, size;
    if (moviefile::FindMovieAtom(f.store.get(), &offset, &size) == noErr) {
        f.store->SetMovieFile(true);
        f.movieAtom = offset - 8;
    }
    *resRefNum = AddOpenFile(std::move(f));
    return Fail(noErr);
}

// The entry goes even when finishing the media data fails, so the number is dead either way.
// Movies that hold the store as their default keep it alive.
OSErr CloseMovieFile(short resRefNum) {
    std::lock_guard<std::mutex> g(gFilesLock);
    auto it = gFiles.find(resRefNum);
    if (it == gFiles.end()) return Fail(rfNumErr);
    // Closing the media data writes the size of its last atom: a failure there is a damaged
    // file and is told.
    const OSErr err = it->second.store->CloseMediaData();
    gFiles.erase(it);
    return Fail(err);
}

OSErr DeleteMovieFileAtPath(const char* path) {
    if (!path) return Fail(paramErr);
    if (::unlink(Absolute(path).c_str()) != 0) return Fail(vardo::files::ErrnoToOSErr(errno));
    return Fail(noErr);
}

OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* resId, StringPtr,
                       short newMovieFlags, Boolean* dataRefWasChanged) {
    if (!theMovie) return Fail(paramErr);
    *theMovie = nullptr;
    if (dataRefWasChanged) *dataRefWasChanged = false;
    std::string path;
    std::shared_ptr<dataref::DataStore> store;
    {
        // Only the path and store are copied under the lock. Reading and importing run without it,
        // and the shared pointer keeps the store alive if the file is closed meanwhile.
        std::lock_guard<std::mutex> g(gFilesLock);
        OpenFile* f = FindFile(resRefNum);
        if (!f) return Fail(rfNumErr);
        path = f->path;
        store = f->store;
    }
    SInt64 offset, size;
    if (OSErr found = moviefile::FindMovieAtom(store.get(), &offset, &size)) {
        if (found != noMovieFound) return Fail(found);
        // Not a movie file: an importer may still make a movie of it.
        OSErr err = movieimport::ImportFileAsMovie(path.c_str(), newMovieFlags, theMovie);
        return Fail(err);
    }
    // The size comes from the file, so it is capped at 1 GB before memory is asked for.
    if (size > SInt64(1) << 30) return Fail(memFullErr);
    std::vector<UInt8> moov(static_cast<size_t>(size));
    if (OSErr err = store->Read(offset, moov.data(), moov.size())) return Fail(err);
    Movie movie = nullptr;
    if (OSErr err = moviefile::ParseMovieAtom(moov.data(), moov.size(), path, &movie)) return Fail(err);
    movie->active = newMovieFlags & newMovieActive;
    std::vector<UInt8> ref;
    OSType type;
    dataref::FileDataRef(path, &ref, &type);
    movie->defaultRef = ref;
    movie->defaultRefType = type;
    movie->defaultStore = store;
    if (resId) *resId = movieInDataForkResID;
    *theMovie = movie;
    return Fail(noErr);
}

OSErr AddMovieResource(Movie theMovie, short resRefNum, short* resId, ConstStr255Param) {
    if (!Live(theMovie)) return Fail(invalidMovie);
    std::lock_guard<std::mutex> g(gFilesLock);
    OpenFile* f = FindFile(resRefNum);
    if (!f) return Fail(rfNumErr);
    // With -1, WriteMovie retires nothing. Both movies remain in the file, and FindMovieAtom,
    // which takes the last one, finds the new one.
    f->movieAtom = -1;  // a new movie: the stored one stays
    if (OSErr err = WriteMovie(theMovie, f)) return Fail(err);
    if (resId) *resId = movieInDataForkResID;
    return Fail(noErr);
}

// Replaces the movie last found or stored through this entry. If there is none, it simply appends.
OSErr UpdateMovieResource(Movie theMovie, short resRefNum, short, ConstStr255Param) {
    if (!Live(theMovie)) return Fail(invalidMovie);
    std::lock_guard<std::mutex> g(gFilesLock);
    OpenFile* f = FindFile(resRefNum);
    if (!f) return Fail(rfNumErr);
    return Fail(WriteMovie(theMovie, f));
}

// --- flattening

namespace {

struct Progress {
    Movie movie;
    short operation;
    int lastPercent = -1;
    OSErr Send(short message, Fixed fraction) {
        if (!movie->progressProc) return noErr;
        return movie->progressProc(movie, message, operation, fraction, movie->progressRefCon);
    }
    // Calls the procedure only when the whole percent changes. One sample of three gives 33, sent
    // as the fixed-point fraction 33 * 65536 / 100 = 21626. A total of zero counts as finished, at
    // 100.
    OSErr Update(SInt64 done, SInt64 total) {
        int percent = total > 0 ? int(done * 100 / total) : 100;
        if (percent == lastPercent) return noErr;
        lastPercent = percent;
        return Send(movieProgressUpdatePercent, Fixed(SInt64(percent) * 0x10000 / 100));
    }
};

// A copy of the movie whose samples live in `destination`.
OSErr CopyIntoFile(Movie source, Movie copy, Progress& progress) {
    SInt64 total = 0, done = 0;
    for (auto& t : source->tracks)
        if (t->media) total += t->media->samples.SampleCount();
    copy->timeScale = source->timeScale;
    CopyMovieSettings(source, copy);
    for (auto& s : source->tracks) {
        Track t = NewMovieTrack(copy, s->width, s->height, s->volume);
        if (!t) return GetMoviesError();
        t->id = s->id;
        t->enabled = s->enabled;
        t->references = s->references;
        CopyTrackSettings(s.get(), t);
        // The edits carry over unchanged because the new media keeps the time scale and receives
        // the samples in order from the first.
        t->edits = s->edits;
        if (!s->media) continue;
        Media m = NewTrackMedia(t, s->media->type, s->media->timeScale, nullptr, 0);
        if (!m) return GetMoviesError();
        m->inputMap = s->media->inputMap;
        m->hasInputMap = s->media->hasInputMap;
        m->language = s->media->language;
        CopyTrackSettings(s.get(), t);
        UInt32 count = s->media->samples.SampleCount();
        // Copy in slices so that progress moves and a stop is honoured promptly.
        for (UInt32 first = 1; first <= count;) {
            long r = s->media->samples.RunOfSample(first);
            const auto& run = s->media->samples.runs[size_t(r)];
            // A slice ends with its run or after 4096 samples. A run of 10000 starting at sample 1
            // goes as 1 to 4096, 4097 to 8192 and 8193 to 10000.
            UInt32 last = std::min(run.firstSample + run.count - 1, first + 4095);
            TimeValue at;
            if (OSErr err = CopySamples(s->media.get(), m, first, last, true, &at)) return err;
            done += last - first + 1;
            first = last + 1;
            if (OSErr err = progress.Update(done, total)) return err;
        }
    }
    copy->nextTrackID = source->nextTrackID;
    return noErr;
}

} // namespace

OSErr FlattenMovieDataToPath(Movie theMovie, long flags, const char* path, OSType creator,
                             ScriptCode scriptTag, long createFlags) {
    Movie result = FlattenMovieToPath(theMovie, flags, path, creator, scriptTag, createFlags,
                                      nullptr, nullptr);
    // Read before DisposeMovie, so that disposing of the movie cannot disturb the result.
    OSErr err = GetMoviesError();
    if (result) DisposeMovie(result);
    return Fail(err);
}

Movie FlattenMovieToPath(Movie theMovie, long, const char* path, OSType creator,
                         ScriptCode scriptTag, long createFlags, short* resId, ConstStr255Param) {
    if (!Live(theMovie)) {
        SetError(invalidMovie);
        return nullptr;
    }
    Progress progress{theMovie, progressOpFlatten};
    OSErr err = progress.Send(movieProgressOpen, 0);
    short refNum = 0;
    Movie copy = nullptr;
    if (!err) err = CreateMovieFileAtPath(path, creator, scriptTag, createFlags | createMovieFileDeleteCurFile,
                                          &refNum, &copy);
    bool created = !err;
    if (!err) err = CopyIntoFile(theMovie, copy, progress);
    if (!err) err = AddMovieResource(copy, refNum, resId, nullptr);
    // Sends 100 percent if it has not gone out yet, as with a movie without samples; otherwise
    // Update drops it.
    if (!err) err = progress.Update(1, 1);
    if (refNum) CloseMovieFile(refNum);
    // The close message goes out after a failure too, and its own result counts only when nothing
    // failed before.
    OSErr closeErr = progress.Send(movieProgressClose, 0x10000);
    if (!err) err = closeErr;
    if (err) {
        if (copy) DisposeMovie(copy);
        // Only a file this call made is removed: a stop before it began leaves the disk alone.
        if (created) ::unlink(Absolute(path).c_str());
        // CloseMovieFile has recorded its own result by now, so the first failure is set again.
        SetError(err);
        return nullptr;
    }
    SetError(noErr);
    return copy;
}
