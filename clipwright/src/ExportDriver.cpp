#include "clipwright/src/FrameDrawing.h"  // before the movie toolbox headers
#include "clipwright/src/ExportDriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

#include "clipwright/src/DataWriter.h"
#include "clipwright/src/OpenDMLAVIFile.h"
#include "clipwright/src/ParallelFrames.h"
#include "clipwright/src/SoundConverter.h"
#include "files/FileBridge.h"
#include "quicktime/DataRef.h"
#include "quicktime/MovieFileSpec.h"
#include "files/Folders.h"
#include "files/WorkFile.h"
#include "quicktime/WaveExport.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

namespace {

// The converted sound, read sequentially from the export's start position.
class WaveFileAudio : public AudioSource {
public:
    ~WaveFileAudio() override {
        if (fDescriptor >= 0)
            ::close(fDescriptor);
    }
    // The file the sound converter has just written in this export's own folder (made 0700 by
    // this process under a fresh name): nothing of anyone else's can stand there, so it is
    // opened plainly.
    OSErr Open(const std::string& path) {
        fDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fDescriptor >= 0 ? noErr : vardo::files::ErrnoToOSErr(errno);
    }
    SInt64 Length() const {
        const off_t end = ::lseek(fDescriptor, 0, SEEK_END);
        return end < 0 ? 0 : SInt64(end);
    }
    void SetPosition(SInt64 position) { fPosition = position; }
    OSErr Read(void* buffer, long size) override {
        size_t got = 0;
        const OSErr err = vardo::files::ReadFully(fDescriptor, buffer, size_t(size), off_t(fPosition), &got);
        fPosition += SInt64(got);
        return err == eofErr ? noErr : err;  // past the end of the sound the rest stays silent
    }

private:
    int fDescriptor = -1;
    SInt64 fPosition = 0;
};

// Removes the temporary WAVE files however the export ends; a killed export leaves a work
// folder whose lock is free, which the next export removes.
struct TemporaryFile {
    vardo::files::WorkFolder folder;
    std::string path;
    ~TemporaryFile() { DeleteTemporary(path); }
};

OSErr MakeSoundFolder(vardo::files::WorkFolder* folder) {
    FSRef temporary;
    if (OSErr err = FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temporary))
        return err;
    std::vector<UInt8> buffer(PATH_MAX);
    if (OSStatus err = FSRefMakePath(&temporary, buffer.data(), UInt32(buffer.size())))
        return OSErr(err);
    return folder->CreateIn(reinterpret_cast<char*>(buffer.data()), "sound");
}

OSErr PrepareSound(OpenDMLExportGlobals g, const COpenDMLAtom& settings, Movie movie,
                   TimeValue start, TemporaryFile* wave, WaveFileAudio* audio) {
    OSErr err = MakeSoundFolder(&wave->folder);
    if (err)
        return err;
    CSoundConverter converter(settings, g, wave->folder.path());
    err = converter.doSoundConvert(movie);
    wave->path = converter.path();
    if (err)
        return err;
    if ((err = audio->Open(wave->path)))
        return err;
    UnsignedFixed rate = 0;
    SInt16 bits = 0, channels = 0;
    if ((err = settings.getssrt(&rate)) || (err = settings.getssss(&bits)) ||
        (err = settings.getsscc(&channels)))
        return err;
    const SInt64 blockAlign = bits / 8 * channels;
    const double seconds = double(start) / GetMovieTimeScale(movie);
    SInt64 position = vardo::qt::waveexport::kWaveHeaderSize +
                      blockAlign * std::llround(seconds * double(rate >> 16));
    const SInt64 length = audio->Length();
    if (position > length)
        position = length - blockAlign + 1;
    audio->SetPosition(position);
    return noErr;
}

// For the length of an export the movie runs on a time scale that every video media's time
// scale divides, so a frame's exact time is a whole movie time and maps onto the frame that
// shows then: at the movie's own scale (600) a 29.97 fps clip's frames start between two
// units and rounding picked the frame before. The movie gets its scale back afterwards;
// edit durations scale by a whole factor both ways, so nothing of it changes.
class ExactFrameTimes {
public:
    ExactFrameTimes(Movie movie, TimeValue* start, TimeValue* duration) : fMovie(movie) {
        fScale = GetMovieTimeScale(movie);
        if (fScale <= 0)
            return;
        SInt64 fine = fScale;
        for (long i = 1, n = GetMovieTrackCount(movie); i <= n; ++i) {
            Track track = GetMovieIndTrack(movie, i);
            Media media = track ? GetTrackMedia(track) : nullptr;
            OSType type = 0;
            if (!media || !GetTrackEnabled(track))
                continue;
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
            const SInt64 m = GetMediaTimeScale(media);
            if (type == VideoMediaType && m > 0)
                fine = std::lcm(fine, m);
            if (fine > 0x7FFFFFFF)
                return;
        }
        const SInt64 factor = fine / fScale;
        if (factor <= 1 || SInt64(GetMovieDuration(movie)) * factor > 0x7FFFFFFF ||
            (SInt64(*start) + *duration) * factor > 0x7FFFFFFF)
            return;
        SetMovieTimeScale(movie, TimeScale(fine));
        *start = TimeValue(*start * factor);
        *duration = TimeValue(*duration * factor);
        fChanged = true;
    }
    ~ExactFrameTimes() {
        if (fChanged)
            SetMovieTimeScale(fMovie, fScale);
    }
    ExactFrameTimes(const ExactFrameTimes&) = delete;
    ExactFrameTimes& operator=(const ExactFrameTimes&) = delete;

private:
    Movie fMovie;
    TimeScale fScale = 0;
    bool fChanged = false;
};

} // namespace

OSErr CreateAVIFile(OpenDMLExportGlobals g, const std::string& path, Movie movie,
                    TimeValue start, TimeValue duration) {
    const TimeValue previousTime = GetMovieTime(movie, nullptr);
    COpenDMLAtom settings;
    settings.initialize(g->settings);
    g->exportStart = start;
    g->exportDuration = duration;
    OSErr err = noErr;
    bool finished = false;
    // The file is written beside the output and takes its place only when finished: a
    // cancel, a failure or a killed process leaves an existing output as it was.
    vardo::files::WorkFile work;
    {
        ExactFrameTimes exact(movie, &start, &duration);
        TemporaryFile wave;
        WaveFileAudio audio;
        bool haveSound = false;
        CTestJPEG frames(movie, settings);
        if (GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType)) {
            err = PrepareSound(g, settings, movie, start, &wave, &audio);
            haveSound = true;
        }
        if (!err)
            err = work.Create(path);
        FileWriteTarget target(work.path());
        if (!err) {
            // The output must open before anything is written; the writer opens it again.
            if ((err = target.OpenForWrite()) || (err = target.CloseForWrite()))
                std::fputs("data handler error !\n", stderr);
        }
        if (!err) {
            DataWriter writer(&target, 0);
            CParallelJPEG parallel(frames, settings, ExportThreadCount());
            COpenDMLAVIFile file(settings, &parallel, haveSound ? &audio : nullptr);
            WriterProgress progress{g->clientProgressProc, g->clientRefcon, movie, g->progressBase};
            err = file.WriteDMLAVIFile(writer, start, duration, progress, std::time(nullptr));
            finished = err == noErr || err == fsDataTooBigErr;
        }
    }
    SetMovieTimeValue(movie, previousTime);
    if (finished) {
        // The size limit keeps what was written: the file is whole up to there.
        if (OSErr placed = work.Commit())
            err = placed;
    } else {
        work.Discard();
    }
    return err;
}

OSErr OpenDMLExportToDataRef(OpenDMLExportGlobals g, Handle dataRef, OSType dataRefType,
                             Movie movie, Track, TimeValue start, TimeValue duration) {
    std::string path;
    if (!dataRef || dataRefType != rAliasType ||
        !vardo::qt::dataref::AliasRecordPath(reinterpret_cast<const UInt8*>(*dataRef),
                                  size_t(GetHandleSize(dataRef)), &path))
        return invalidDataRef;
    CNormalizedMovie normalized(movie, g);
    if (OSErr err = normalized.error())
        return err;
    return CreateAVIFile(g, path, normalized.GetMovie(), start, duration);
}

ComponentResult OpenDMLExportToFile(OpenDMLExportGlobals g, const FSSpec* file, Movie movie,
                                    Track onlyThisTrack, TimeValue start, TimeValue duration) {
    if (!g || !file || !movie || onlyThisTrack || start < 0 || duration <= 0 ||
        SInt64(start) + duration > GetMovieDuration(movie))
        return paramErr;
    g->progressBase = 0;
    if (g->clientProgressProc)
        g->clientProgressProc(movie, movieProgressOpen, progressOpExportMovie, 0, g->clientRefcon);
    std::string path;
    OSErr err = vardo::files::PathOfSpec(file, &path);
    Handle alias = nullptr;
    if (!err) {
        std::vector<UInt8> ref;
        OSType type = 0;
        vardo::qt::dataref::FileDataRef(path, &ref, &type);
        alias = NewHandle(Size(ref.size()));
        if (!alias)
            err = memFullErr;
        else
            std::memcpy(*alias, ref.data(), ref.size());
    }
    if (!err)
        err = OpenDMLExportToDataRef(g, alias, rAliasType, movie, onlyThisTrack, start, duration);
    if (g->clientProgressProc)
        g->clientProgressProc(movie, movieProgressClose, progressOpExportMovie, 0x10000,
                              g->clientRefcon);
    if (alias)
        DisposeHandle(alias);
    return err;
}

} // namespace clipwright
