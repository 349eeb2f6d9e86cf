/*
 * Exports a movie to a new self-contained movie file: the visual tracks are drawn together and
 * recompressed into one video track, and the sound tracks are copied. Calls enter through
 * MooVDispatch, which looks the selector up in Routine and passes the instance's MovieExporter to
 * the handler. An export runs from MooVToFile to WriteMovie, which collects the frame times, then
 * calls WritePictures and CopySound before it adds the movie resource. Both steps report through
 * one Output, so the progress is a single count over frames and sound tracks. Settings and the
 * progress procedure live in the instance and must be set before the export starts.
 */
#include "quicktime/MovieFileExport.h"
#include "files/FileBridge.h"

#include "files/WorkFile.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/AtomContainer.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "quicktime/movies/MovieModel.h"
#include "toolbox/Endian.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

using namespace vardo::qt;

namespace vardo::qt::moovexport {

namespace {

inline constexpr long kSpatialSize = 14;

// State of one open instance: MooVOpen allocates it and MooVClose deletes it. The initial values
// hold until a settings container replaces them, so an export works without any settings call.
struct MovieExporter {
    MovieProgressUPP proc = nullptr;
    long refcon = 0;
    CodecType codec = 'jpeg';
    UInt32 component = 0;  // kept for the settings round trip; the type chooses the codec
    SInt16 depth = 24;
    CodecQ quality = codecNormalQuality;
    UInt8 fastStart = 0;
};
typedef MovieExporter* MooVStorage;

// A track without media counts as neither visual nor sound. The enabled state is not tested here;
// callers that care about it ask for it themselves.
bool IsVisual(Track t) {
    Media m = GetTrackMedia(t);
    return m && MediaHasCharacteristicBool(m, VisualMediaCharacteristic);
}
bool IsSound(Track t) {
    Media m = GetTrackMedia(t);
    return m && MediaHasCharacteristicBool(m, AudioMediaCharacteristic);
}

// Every time in [start, end) at which an enabled visual track shows a new sample: one output
// frame each, so a picture held for minutes becomes one frame held as long.
std::vector<TimeValue> FrameTimes(Movie movie, TimeValue start, TimeValue end) {
    // The start is put in unconditionally, so the first output frame covers the beginning even
    // when no sample starts there. The set sorts the times and merges equal ones: for a range 0 to
    // 100, one track changing at 0 and 40 and another at 40 and 70 give 0, 40, 70.
    std::set<TimeValue> times{start};
    const long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (!t || !GetTrackEnabled(t) || !IsVisual(t))
            continue;
        TimeValue at = start;
        // The first search may return the start itself if a sample begins there. Later searches
        // drop nextTimeEdgeOK, or they would find the same sample again instead of the following
        // one.
        short flags = nextTimeMediaSample | nextTimeEdgeOK;
        while (at < end) {
            TimeValue next = -1, duration = 0;
            GetTrackNextInterestingTime(t, flags, at, fixed1, &next, &duration);
            // A negative time means no further sample. The end is exclusive, so every time found
            // lies before it and the last frame keeps a duration above zero.
            if (next < 0 || next >= end)
                break;
            times.insert(next);
            if (next < at || (next == at && !(flags & nextTimeEdgeOK)))
                break;  // a track that does not move on ends the walk
            at = next;
            flags = nextTimeMediaSample;
        }
    }
    return {times.begin(), times.end()};
}

// Progress of one export, shared by the picture and sound steps. WriteMovie must set steps before
// the first call of Step; while it is zero nothing is reported.
struct Output {
    MooVStorage self;
    Movie source;
    SInt64 steps = 0;
    SInt64 done = 0;
    SInt64 reported = 0;
    // Called after each finished frame or sound track. With 300 steps the first two calls give 0
    // percent and stay silent, and the third gives 1 and is sent. The client gets a 16.16
    // fraction, so 150 of 300 arrives as 0x8000. Whatever the procedure returns goes back to the
    // caller, where a nonzero result ends the export.
    OSErr Step() {
        ++done;
        if (!self->proc || steps <= 0)
            return noErr;
        // At most one update per whole percent.
        const SInt64 percent = done * 100 / steps;
        if (percent <= reported)
            return noErr;
        reported = percent;
        return self->proc(source, movieProgressUpdatePercent, progressOpExportMovie,
                          Fixed(done * 0x10000 / steps), self->refcon);
    }
};

// Draws the source at each listed time into one offscreen world, compresses that picture and adds
// it as a sample of a new video track. The times must be sorted and lie before end, since
// durations are the gaps between them.
OSErr WritePictures(Output& out, Movie copy, TimeValue end,
                    const std::vector<TimeValue>& times) {
    Rect box;
    // The world's bounds are the box itself, so the compositor fills all of it.
    GetMovieBox(out.source, &box);
    if (EmptyRect(&box))
        return noErr;  // nothing visual to draw
    Track track = NewMovieTrack(copy, Long2Fix(box.right - box.left),
                                Long2Fix(box.bottom - box.top), 0);
    // The media uses the movie's own time scale, so differences between frame times serve as
    // sample durations without conversion.
    Media media = track ? NewTrackMedia(track, VideoMediaType, GetMovieTimeScale(out.source),
                                        nullptr, 0)
                        : nullptr;
    if (!media)
        return GetMoviesError() ? GetMoviesError() : memFullErr;
    GWorldPtr world = nullptr;
    OSErr err = NewGWorld(&world, 32, &box, nullptr, nullptr, 0);
    if (err)
        return err;
    PixMapHandle pixels = GetGWorldPixMap(world);
    long maxSize = 0;
    // Asks for the codec's worst case for this box and quality, so that one buffer, allocated
    // once, can take any of the frames compressed below.
    err = GetMaxCompressionSize(pixels, &box, 0, out.self->quality, out.self->codec, anyCodec,
                                &maxSize);
    Handle data = err ? nullptr : NewHandle(maxSize);
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
    if (!err && (!data || !desc))
        err = memFullErr;
    if (!err)
        err = BeginMediaEdits(media);
    for (size_t i = 0; !err && i < times.size(); ++i) {
        // A frame lasts until the next time in the list, and the last one until the end of the
        // range. Times 0, 40, 70 with end 100 give durations of 40, 30 and 30.
        const TimeValue next = i + 1 < times.size() ? times[i + 1] : end;
        err = compositor::DrawFrame(out.source, times[i], **pixels, nullptr);
        if (!err)
            err = CompressImage(pixels, &box, out.self->quality, out.self->codec, desc, *data);
        // The buffer is sized for the worst case, so the length must come from the description
        // that CompressImage has just filled in. Sample flags of 0 mark a sync sample, which fits
        // because each picture is compressed on its own.
        if (!err)
            err = AddMediaSample(media, data, 0, unsigned((*desc)->dataSize), next - times[i],
                                 reinterpret_cast<Handle>(desc), 1, 0, nullptr);
        if (!err)
            err = out.Step();
    }
    if (!err)
        err = EndMediaEdits(media);
    // The samples add up to the length of the exported range, and they go in at track time 0, so
    // the new movie starts at zero wherever the range began in the source.
    if (!err)
        err = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1);
    if (data)
        DisposeHandle(data);
    if (desc)
        DisposeHandle(reinterpret_cast<Handle>(desc));
    DisposeGWorld(world);
    return err;
}

// The sound tracks' samples copied into the new file, their edits and settings kept.
OSErr CopySound(Output& out, Movie copy, TimeValue start, TimeValue duration) {
    const long count = GetMovieTrackCount(out.source);
    for (long i = 1; i <= count; ++i) {
        Track s = GetMovieIndTrack(out.source, i);
        if (!s || !IsSound(s))
            continue;
        Media from = GetTrackMedia(s);
        OSType type = 0;
        GetMediaHandlerDescription(from, &type, nullptr, nullptr);
        Track t = NewMovieTrack(copy, 0, 0, GetTrackVolume(s));
        // Keeping the source media's type and time scale lets the samples go over as they are,
        // without rescaling their durations.
        Media m = t ? NewTrackMedia(t, type, GetMediaTimeScale(from), nullptr, 0) : nullptr;
        if (!m)
            return GetMoviesError() ? GetMoviesError() : memFullErr;
        OSErr err = BeginMediaEdits(m);  // while editing, the samples are copied, not referred to
        if (!err)
            err = InsertTrackSegment(s, t, start, duration, 0);
        // The edit session is closed even when the insert failed, and the insert's error takes
        // precedence over the one from closing.
        const OSErr endErr = EndMediaEdits(m);
        if (!err)
            err = endErr;
        if (err)
            return err;
        CopyTrackSettings(s, t);
        SetTrackEnabled(t, GetTrackEnabled(s));
        if (OSErr e = out.Step())
            return e;
    }
    return noErr;
}

// Builds the whole movie in a work file and commits it last. The range must already be checked;
// MooVToFile does that.
OSErr WriteMovie(MooVStorage self, const std::string& path, Movie movie, TimeValue start,
                 TimeValue duration) {
    // Written beside the output and put in its place only when whole.
    vardo::files::WorkFile work;
    if (OSErr err = work.Create(path))
        return err;
    short refNum = 0;
    Movie copy = nullptr;
    OSErr err = CreateMovieFileAtPath(work.path().c_str(), 'TVOD', smSystemScript, 0, &refNum,
                                      &copy);
    if (err)
        return err;
    // Set before any track is made, so that the start, end and duration values taken from the
    // source mean the same in the copy.
    SetMovieTimeScale(copy, GetMovieTimeScale(movie));
    const TimeValue end = start + duration;
    const std::vector<TimeValue> times = FrameTimes(movie, start, end);
    Output out{self, movie};
    out.steps = SInt64(times.size());
    // One step per frame plus one per sound track, chosen by the same test as in CopySound. 48
    // frames and 2 sound tracks make 50 steps, so each moves the progress by 2 percent.
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        out.steps += t && IsSound(t);
    }
    bool visual = false;
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        visual = visual || (t && GetTrackEnabled(t) && IsVisual(t));
    }
    // A movie with sound alone gets no video track, and an empty range has no frame that could be
    // given a duration.
    if (visual && duration > 0)
        err = WritePictures(out, copy, end, times);
    if (!err)
        err = CopySound(out, copy, start, duration);
    // The movie resource describes the tracks and their samples, so it can be added only after
    // both steps have finished.
    if (!err) {
        short resId = movieInDataForkResID;
        err = AddMovieResource(copy, refNum, &resId, nullptr);
    }
    // The last of the data may only be written at the close: its failure is the export's.
    const OSErr closeErr = CloseMovieFile(refNum);
    DisposeMovie(copy);
    if (!err)
        err = closeErr;
    // Commit comes after the close, once the file is complete and the close has reported no error.
    if (!err)
        err = work.Commit();
    return err;
}

ComponentResult MooVOpen(MooVStorage, ComponentInstance self) {
    auto* storage = new (std::nothrow) MovieExporter;
    if (!storage)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(storage));
    return noErr;
}

ComponentResult MooVClose(MooVStorage self, ComponentInstance) {
    delete self;
    return noErr;
}

ComponentResult MooVVersion(MooVStorage) { return 0x00010000; }

ComponentResult MooVSetProgressProc(MooVStorage self, MovieProgressUPP proc, long refcon) {
    self->proc = proc;
    self->refcon = refcon;
    return noErr;
}

// Builds a container with 'sptl' inside 'vide' and 'fast' inside 'save', the same tree
// MooVSetSettings reads. The caller owns the result; on failure the partial container is disposed
// of here and the caller's pointer stays null.
ComponentResult MooVGetSettings(MooVStorage self, QTAtomContainer* settings) {
    if (!settings)
        return paramErr;
    *settings = nullptr;
    QTAtomContainer c = nullptr;
    if (OSErr err = QTNewAtomContainer(&c))
        return err;
    // Packed big-endian by offset, since the fields leave no room for padding: codec at 0,
    // component at 4, depth at 8 and quality at 10, which makes 4 + 4 + 2 + 4 = 14 bytes.
    UInt8 spatial[kSpatialSize];
    endian::WriteBE32(spatial, self->codec);
    endian::WriteBE32(spatial + 4, self->component);
    endian::WriteBE16(spatial + 8, UInt16(self->depth));
    endian::WriteBE32(spatial + 10, self->quality);
    QTAtom vide = 0, save = 0;
    OSErr err = QTInsertChild(c, kParentAtomIsContainer, 'vide', 1, 0, 0, nullptr, &vide);
    if (!err)
        err = QTInsertChild(c, vide, 'sptl', 1, 0, kSpatialSize, spatial, nullptr);
    if (!err)
        err = QTInsertChild(c, kParentAtomIsContainer, 'save', 1, 0, 0, nullptr, &save);
    if (!err)
        err = QTInsertChild(c, save, 'fast', 1, 0, 1, &self->fastStart, nullptr);
    if (err) {
        QTDisposeAtomContainer(c);
        return err;
    }
    *settings = c;
    return noErr;
}

// Either atom may be missing (that setting stays); one of the wrong size is refused whole.
ComponentResult MooVSetSettings(MooVStorage self, QTAtomContainer settings) {
    if (!settings)
        return paramErr;
    UInt8 spatial[kSpatialSize];
    // Starts from the current value, so that a missing 'fast' atom writes back what was there.
    UInt8 fast = self->fastStart;
    QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    QTAtom sptl = vide ? QTFindChildByID(settings, vide, 'sptl', 1, nullptr) : 0;
    if (sptl && QTCopyAtomDataToPtr(settings, sptl, false, kSpatialSize, spatial, nullptr))
        return paramErr;
    QTAtom save = QTFindChildByID(settings, kParentAtomIsContainer, 'save', 1, nullptr);
    QTAtom f = save ? QTFindChildByID(settings, save, 'fast', 1, nullptr) : 0;
    if (f && QTCopyAtomDataToPtr(settings, f, false, 1, &fast, nullptr))
        return paramErr;
    if (sptl) {
        const CodecQ quality = endian::ReadBE32(spatial + 10);
        if (quality > codecLosslessQuality)
            return paramErr;
        self->codec = endian::ReadBE32(spatial);
        self->component = endian::ReadBE32(spatial + 4);
        self->depth = SInt16(endian::ReadBE16(spatial + 8));
        self->quality = quality;
    }
    self->fastStart = fast;
    return noErr;
}

ComponentResult MooVToFile(MooVStorage self, const FSSpec* file, Movie movie, Track onlyThisTrack,
                           TimeValue start, TimeValue duration) {
    // The sum is formed in 64 bits: a large start plus a large duration would otherwise overflow
    // and could slip past the comparison with the movie's length.
    if (!file || !qtmodel::Live(movie) || start < 0 || duration < 0 ||
        start + SInt64(duration) > GetMovieDuration(movie))
        return paramErr;
    if (onlyThisTrack)
        return paramErr;  // the whole movie is written
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(file, &path))
        return err;
    // Bad arguments and paths have already returned, so the client sees no open message for them.
    // A nonzero answer to the open message skips the writing.
    OSErr err = noErr;
    if (self->proc)
        err = self->proc(movie, movieProgressOpen, progressOpExportMovie, 0, self->refcon);
    if (!err)
        err = WriteMovie(self, path, movie, start, duration);
    // The close goes out after a stop or a failure too.
    if (self->proc)
        self->proc(movie, movieProgressClose, progressOpExportMovie, 0x10000, self->refcon);
    return err;
}

ComponentResult MooVGetFileNameExtension(MooVStorage, OSType* extension) {
    if (!extension)
        return paramErr;
    *extension = 'mov ';
    return noErr;
}

// The one list of supported selectors. MooVDispatch uses it both to answer can-do queries and to
// route calls, so a handler added here is announced and reachable at once.
ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&MooVOpen>();
    case kComponentCloseSelect: return ComponentFunction<&MooVClose>();
    case kComponentVersionSelect: return ComponentFunction<&MooVVersion>();
    case kMovieExportToFileSelect: return ComponentFunction<&MooVToFile>();
    case kMovieExportSetProgressProcSelect: return ComponentFunction<&MooVSetProgressProc>();
    case kMovieExportGetSettingsAsAtomContainerSelect: return ComponentFunction<&MooVGetSettings>();
    case kMovieExportSetSettingsFromAtomContainerSelect: return ComponentFunction<&MooVSetSettings>();
    case kMovieExportGetFileNameExtensionSelect: return ComponentFunction<&MooVGetFileNameExtension>();
    default: return nullptr;
    }
}

// The can-do query is answered here without the instance's storage. Its parameter size is checked
// before the first parameter is read, and the query names itself as supported because Routine does
// not list it.
ComponentResult MooVDispatch(ComponentParameters* params, Handle storage) {
    if (params->what == kComponentCanDoSelect)
        return params->paramSize >= sizeof(intptr_t) &&
               (Routine(SInt16(params->params[0])) != nullptr ||
                SInt16(params->params[0]) == kComponentCanDoSelect);
    ComponentFunctionUPP routine = Routine(params->what);
    if (!routine)
        return badComponentSelector;
    return CallComponentFunctionWithStorage(storage, params, routine);
}

} // namespace

// May be called repeatedly and from several threads; the component is registered once.
void RegisterMovieExporter() {
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentDescription d{MovieExportType, kMovieExporterSubType, kMovieExporterManufacturer,
                               0, 0};
        VardoRegisterComponent(d, &MooVDispatch, "Movie",
                               "Writes a self-contained movie with recompressed pictures");
    });
}

} // namespace vardo::qt::moovexport
