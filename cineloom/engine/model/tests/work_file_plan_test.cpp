// The import's work-file plan, one fixture per row: sound converted to WAVE with a reference
// movie, the motion-JPEG AVI through Clipwright (with or without its sound), the ASF and
// MPEG-2 PS sound converters (fakes registered here), and the flattened movie of a clip beyond
// the AVI limits. ffprobe reads every work file; a stop and a failure leave nothing behind.
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/MVModelProgress.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "files/FileBridge.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "quicktime/WaveExport.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

using namespace modeltest;

namespace {

// ---- fake sound converters {'spit','aASF','VRDO'} and {'spit','m2AS','VRDO'}

enum class Fake { Write, Stop, Fail };
// What the fake converters should do and what was asked of them. A single global instance serves
// both subtypes, so a test sets the mode before the import and reads the calls after it.
struct FakeState {
    Fake mode = Fake::Write;
    MovieProgressUPP proc = nullptr;
    long refcon = 0;
    int calls = 0;
};
FakeState gFake;

ComponentResult FakeOpen(FakeState*, ComponentInstance self) {
    // The state becomes the instance's storage, which the Component Manager passes to later calls.
    // At this point no storage is set yet, so the first parameter is not used.
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(&gFake));
    return noErr;
}
ComponentResult FakeClose(FakeState*, ComponentInstance) { return noErr; }
ComponentResult FakeSetProgress(FakeState* s, MovieProgressUPP proc, long refcon) {
    s->proc = proc;
    s->refcon = refcon;
    return noErr;
}
// Writes the movie's length of silence as 22050 Hz 16-bit mono WAVE, or stops, or fails.
ComponentResult FakeToFile(FakeState* s, const FSSpec* file, Movie movie, Track, TimeValue,
                           TimeValue duration) {
    ++s->calls;
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(file, &path))
        return err;
    if (s->proc)
        s->proc(movie, movieProgressOpen, progressOpExportMovie, 0, s->refcon);
    OSErr err = noErr;
    if (s->mode == Fake::Write) {
        // Units become frames through the time scale: 1200 units at 600 a second give 44100
        // frames, or 88200 bytes. The product is formed in 64 bits because 32 would overflow
        // beyond 97391 units, about 162 seconds at that scale.
        const UInt32 frames = UInt32(SInt64(duration) * 22050 / GetMovieTimeScale(movie));
        std::vector<UInt8> bytes(size_t(vardo::qt::waveexport::kWaveHeaderSize) + frames * 2);
        vardo::qt::waveexport::MakeWaveHeader(22050, 1, 16, frames * 2, bytes.data());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // 0x10000 is 1.0 in fixed-point, meaning all done. The callback's answer is not looked at,
        // since a stop is played through the mode instead.
        if (s->proc)
            s->proc(movie, movieProgressUpdatePercent, progressOpExportMovie, 0x10000, s->refcon);
    } else {
        // Half a file is on disk when the work stops: the caller removes it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "RIFF";
        // The import passes the stop on as -2019, but turns the I/O error into its own code 1012.
        err = s->mode == Fake::Stop ? OSErr(-2019) : OSErr(ioErr);
    }
    // Sent after a failure too, so that each open message is matched by a close.
    if (s->proc)
        s->proc(movie, movieProgressClose, progressOpExportMovie, 0x10000, s->refcon);
    return err;
}

// Picks the routine for a selector and calls it with the instance's storage as first argument.
// Other selectors answer badComponentSelector, the usual sign that a component lacks a function.
ComponentResult FakeDispatch(ComponentParameters* params, Handle storage) {
    ComponentFunctionUPP routine = nullptr;
    switch (params->what) {
    case kComponentOpenSelect: routine = ComponentFunction<&FakeOpen>(); break;
    case kComponentCloseSelect: routine = ComponentFunction<&FakeClose>(); break;
    case kMovieExportToFileSelect: routine = ComponentFunction<&FakeToFile>(); break;
    case kMovieExportSetProgressProcSelect: routine = ComponentFunction<&FakeSetProgress>(); break;
    default: return badComponentSelector;
    }
    return CallComponentFunctionWithStorage(storage, params, routine);
}

void RegisterFakes() {
    // Registered components last for the whole process, while SetUp runs before each test. Without
    // this flag every test would add another pair.
    static bool done = false;
    if (done)
        return;
    done = true;
    for (OSType subtype : {OSType('aASF'), OSType('m2AS')}) {
        ComponentDescription d = {MovieExportType, subtype, 'VRDO', 0, 0};
        VardoRegisterComponent(d, &FakeDispatch, "fake converter", "fake converter");
    }
}

// A presenter whose window is always there and whose Stop button is pressed on the first pump.
class StoppingPresenter : public ProgressPresenter {
public:
    WindowRef CreateProgressWindow(MVModelProgress* owner) override {
        fOwner = owner;
        return reinterpret_cast<WindowRef>(this);
    }
    void DisposeProgressWindow(WindowRef) override {}
    void SetMessageText(WindowRef, CFStringRef) override {}
    void DrawMessage(WindowRef) override {}
    void SetBar(WindowRef, SInt32, SInt32, SInt32) override {}
    void DrawBar(WindowRef) override {}
    void ShowWindow(WindowRef) override {}
    void HideWindow(WindowRef) override {}
    bool IsWindowActive(WindowRef) override { return true; }
    void PumpEvents(bool) override {
        // The owner is known only after the window was created, so earlier pumps do nothing.
        // 'not!' is the command ID of a Cancel button.
        if (fOwner)
            ProgressStopCommand(fOwner, 'not!');
    }
    MVModelProgress* fOwner = nullptr;
};

// The path is UTF-8 in a zeroed buffer of 1024 bytes, so a call that writes nothing yields an
// empty string.
std::string PathOf(const FSRef& ref) {
    UInt8 path[1024] = {};
    FSRefMakePath(&ref, path, sizeof path);
    return reinterpret_cast<char*>(path);
}

// Asks ffprobe for one entry and returns its bare value: the output options drop the section lines
// and the key names. An empty stream leaves out the selection, as entries of the whole format
// need, and a stream that does not exist gives an empty answer. With count set, ffprobe decodes
// the frames to number them.
std::string Probe(const std::string& path, const std::string& stream, const std::string& entry,
                  bool count = false) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (count)
        argv.push_back("-count_frames");
    if (!stream.empty())
        argv.insert(argv.end(), {"-select_streams", stream});
    argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", path});
    std::string out = RunCommand(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class WorkFilePlan : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFakes();
        // Assigned in place, so the address the fakes keep as storage stays the same, while mode,
        // callback and call count start afresh for each test.
        gFake = FakeState{};
        work = dir.Path("work");
        // The folder has to exist before a reference to it can be taken and handed to the temp
        // directory.
        std::filesystem::create_directories(work);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        model.Init();
    }
    void TearDown() override {
        // A presenter is a local of its test and is already gone when this runs, so the global
        // pointer is cleared before anything else.
        SetProgressPresenter(nullptr);
        model.Init();
        FSRef folder = gTempDirectory.GetTempDir();
        // The path is read while the folder still exists, and what is left inside is removed
        // before the folder itself is deleted.
        const std::string path = PathOf(folder);
        gTempDirectory.DeleteTempFile();
        for (const auto& e : std::filesystem::directory_iterator(path))
            std::filesystem::remove_all(e.path());
        gTempDirectory.DeleteTempDir();
    }
    // ffmpeg inputs: picture streams of 320x240 at 10 fps, sound streams of `rate` stereo.
    std::string Clip(const std::string& name, int pictures, int sounds, int rate,
                     double seconds = 2) {
        const std::string d = std::to_string(seconds);
        std::vector<std::string> argv;
        for (int i = 0; i < pictures; ++i)
            argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=s=320x240:r=10:d=" + d});
        for (int i = 0; i < sounds; ++i)
            argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                     "sine=f=" + std::to_string(440 * (i + 1)) + ":r=" +
                                         std::to_string(rate) + ":d=" + d});
        // Inputs are numbered pictures first, then sounds. Without a map for each of them ffmpeg
        // would keep just one stream of each kind, and the two-track clips would lose a track.
        for (int i = 0; i < pictures + sounds; ++i)
            argv.insert(argv.end(), {"-map", std::to_string(i)});
        // Every track enabled, as a camera or an editor would leave them.
        for (int i = 0; i < pictures; ++i)
            argv.insert(argv.end(), {"-disposition:v:" + std::to_string(i), "default"});
        for (int i = 0; i < sounds; ++i)
            argv.insert(argv.end(), {"-disposition:a:" + std::to_string(i), "default"});
        const std::string path = dir.Path(name);
        argv.insert(argv.end(), {"-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2"});
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(argv, path, &log)) << name << ": " << log;
        return path;
    }
    // A movie file whose pictures are those of `pictures` (by reference) and whose sound is
    // one track of media type `soundType` with its samples in the file.
    std::string WithSoundMedia(const std::string& name, const std::string& pictures,
                               OSType soundType) {
        const std::string path = dir.Path(name);
        FSSpec spec = SpecOf(path), src = SpecOf(pictures);
        short ref = 0, srcRef = 0;
        Movie movie = nullptr, source = nullptr;
        EXPECT_EQ(CreateMovieFile(&spec, 'TVOD', 0, createMovieFileDeleteCurFile, &ref, &movie), noErr);
        EXPECT_EQ(OpenMovieFile(&src, &srcRef, fsRdPerm), noErr);
        short id = 0;
        EXPECT_EQ(NewMovieFromFile(&source, srcRef, &id, nullptr, newMovieActive, nullptr), noErr);
        CloseMovieFile(srcRef);
        SetMovieTimeScale(movie, 600);
        // Copies the picture tracks as references to the source file, so that file must stay in
        // place for as long as the new movie is used.
        EXPECT_EQ(InsertMovieSegment(source, movie, 0, GetMovieDuration(source), 0), noErr);
        const double seconds = double(GetMovieDuration(source)) / GetMovieTimeScale(source);
        Track t = NewMovieTrack(movie, 0, 0, 0x100);
        // The media type names the converter the import has to look for, while the samples
        // themselves are ordinary 16-bit PCM.
        Media m = NewTrackMedia(t, soundType, 22050, nullptr, 0);
        Handle desc = NewHandleClear(sizeof(SoundDescription));
        auto* sd = reinterpret_cast<SoundDescription*>(*desc);
        sd->descSize = sizeof(SoundDescription);
        sd->dataFormat = 'sowt';
        sd->numChannels = 2;
        sd->sampleSize = 16;
        // The rate is 16.16 fixed-point, so the 22050 goes into the upper half.
        sd->sampleRate = UnsignedFixed(22050u << 16);
        const long frames = long(seconds * 22050);
        // A frame is two channels of two bytes. Two seconds give 44100 frames and 176400 bytes,
        // all zero and therefore silent.
        std::vector<UInt8> pcm(size_t(frames) * 4);
        BeginMediaEdits(m);
        EXPECT_EQ(AddMediaSample2(m, pcm.data(), pcm.size(), 1, 0, desc, ItemCount(frames), 0, nullptr), noErr);
        EndMediaEdits(m);
        DisposeHandle(desc);
        InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x00010000);
        short resId = movieInDataForkResID;
        EXPECT_EQ(AddMovieResource(movie, ref, &resId, nullptr), noErr);
        CloseMovieFile(ref);
        DisposeMovie(movie);
        DisposeMovie(source);
        return path;
    }
    // Collects the kinds of work files, not their number: two .mov files would still give one
    // entry, which is why the count has its own helper. The search goes into subfolders because
    // the temp directory may place its files below work.
    std::set<std::string> WorkFiles() {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            if (e.path().filename().string().rfind("_MVModelMovie", 0) == 0)
                names.insert(e.path().extension().string());
        return names;
    }
    size_t WorkFileCount() {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            n += e.path().filename().string().rfind("_MVModelMovie", 0) == 0;
        return n;
    }
    // Runs an import at position -1 and returns the code of a thrown MVModelException, or 0 when
    // none was thrown. Other exceptions are not caught and fail the test.
    short Import(const std::string& path) {
        FSRef ref = RefOf(path);
        try {
            model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
        } catch (const MVModelException& e) {
            return short(e.GetCode());
        }
        return 0;
    }

    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
};

std::string Extension(const FSRef& ref) { return std::filesystem::path(PathOf(ref)).extension(); }

} // namespace

// Several sound tracks are mixed into one WAVE, and since the single picture track needs no
// remaking, no AVI appears. The reference movie ties the original pictures and the WAVE together.
TEST_F(WorkFilePlan, TwoSoundTracksMakeAWaveAndAReferenceMovie) {
    ASSERT_EQ(Import(Clip("two-sound.mov", 1, 2, 22050)), 0);
    MVModelMovie* m = model.GetMovie(0);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{".mov", ".wav"}));
    ASSERT_TRUE(m->IsWorkTemp());
    ASSERT_TRUE(m->IsWaveTemp());
    EXPECT_EQ(Extension(m->GetWorkTempRef()), ".mov") << "the item plays from the .mov";
    const std::string wav = PathOf(m->GetWaveTempRef());
    const std::string mov = PathOf(m->GetWorkTempRef());
    EXPECT_EQ(Probe(wav, "a:0", "stream=codec_name"), "pcm_s16le");
    EXPECT_NEAR(std::atof(Probe(wav, "a:0", "stream=duration").c_str()), 2.0, 0.05);
    // By reference: the .mov holds no samples of its own, and carries the picture and the WAVE.
    EXPECT_LT(std::filesystem::file_size(mov), 64u * 1024);
    // Three tracks went in: one of pictures and two of sound. Two remain because the sounds are
    // now one.
    EXPECT_EQ(GetMovieTrackCount(m->GetMovie()), 2);
    model.DeleteMovie(0, 0);
    EXPECT_EQ(WorkFileCount(), 0u) << "deleting the item deletes exactly its files";
}

// Two picture tracks have to be drawn into one, which takes an AVI. Sound at 22050 Hz goes into
// the same file, so the AVI itself is the item's work file and no reference movie is needed.
TEST_F(WorkFilePlan, TwoPicturesWithSoundTheAVITakesMakeOneAVI) {
    ASSERT_EQ(Import(Clip("two-pictures-22050.mov", 2, 1, 22050)), 0);
    MVModelMovie* m = model.GetMovie(0);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{".avi"}));
    ASSERT_TRUE(m->IsWorkTemp());
    const std::string avi = PathOf(m->GetWorkTempRef());
    EXPECT_EQ(std::filesystem::path(avi).extension(), ".avi");
    EXPECT_EQ(Probe(avi, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(Probe(avi, "v:0", "stream=width"), "320");
    EXPECT_EQ(Probe(avi, "a:0", "stream=codec_name"), "pcm_s16le");
    EXPECT_EQ(Probe(avi, "a:0", "stream=sample_rate"), "22050");
    EXPECT_EQ(Probe(avi, "a:0", "stream=channels"), "2");
    // The margin is one and a half pictures at 10 a second, since the AVI's length comes in whole
    // frames.
    EXPECT_NEAR(std::atof(Probe(avi, "", "format=duration").c_str()), 2.0, 0.15);
    model.DeleteMovie(0, 0);
    EXPECT_EQ(WorkFileCount(), 0u);
}

// At 48000 Hz the AVI holds only the pictures. The reference movie joins it to the sound, which
// stays in the imported file and so still reads 48000.
TEST_F(WorkFilePlan, SoundTheAVICannotTakeStaysInAReferenceMovie) {
    ASSERT_EQ(Import(Clip("two-pictures-48000.mov", 2, 1, 48000)), 0);
    MVModelMovie* m = model.GetMovie(0);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{".avi", ".mov"})) << "no .wav";
    ASSERT_TRUE(m->IsWorkTemp());
    ASSERT_TRUE(m->IsAviTemp());
    EXPECT_EQ(Extension(m->GetWorkTempRef()), ".mov");
    const std::string avi = PathOf(m->GetAviTempRef());
    EXPECT_EQ(Probe(avi, "v:0", "stream=codec_name"), "mjpeg");
    const std::string mov = PathOf(m->GetWorkTempRef());
    EXPECT_EQ(Probe(mov, "a:0", "stream=sample_rate"), "48000");
    EXPECT_EQ(Probe(mov, "v:0", "stream=codec_name"), "mjpeg");
    model.DeleteMovie(0, 0);
    EXPECT_EQ(WorkFileCount(), 0u);
}

// The two picture tracks call for the AVI, the foreign sound for the converter's WAVE, and the
// reference movie joins both.
TEST_F(WorkFilePlan, ASFSoundMakesAllThreeThroughItsConverter) {
    const std::string pictures = Clip("pictures.mov", 2, 0, 0);
    ASSERT_EQ(Import(WithSoundMedia("asf.mov", pictures, 'aASF')), 0);
    // The converter must run exactly once; a second run would convert the same sound again for
    // nothing.
    EXPECT_EQ(gFake.calls, 1);
    MVModelMovie* m = model.GetMovie(0);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{".avi", ".mov", ".wav"}));
    ASSERT_TRUE(m->IsWaveTemp());
    ASSERT_TRUE(m->IsAviTemp());
    EXPECT_EQ(Extension(m->GetWorkTempRef()), ".mov");
    const std::string wav = PathOf(m->GetWaveTempRef());
    // 22050 Hz in this WAVE is what the fake converter writes.
    EXPECT_EQ(Probe(wav, "a:0", "stream=sample_rate"), "22050");
    EXPECT_NEAR(std::atof(Probe(wav, "a:0", "stream=duration").c_str()), 2.0, 0.05);
    EXPECT_EQ(Probe(PathOf(m->GetAviTempRef()), "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(Probe(PathOf(m->GetWorkTempRef()), "a:0", "stream=codec_name"), "pcm_s16le")
        << "the .mov plays the converted sound";
    model.DeleteMovie(0, 0);
    EXPECT_EQ(WorkFileCount(), 0u);
}

// With a single picture track there is nothing to compose, so the same conversion ends without an
// AVI.
TEST_F(WorkFilePlan, MPEG2PSSoundOfPlainPicturesMakesAWaveAndAReferenceMovie) {
    const std::string pictures = Clip("one-picture.mov", 1, 0, 0);
    ASSERT_EQ(Import(WithSoundMedia("m2.mov", pictures, 'm2AS')), 0);
    EXPECT_EQ(gFake.calls, 1);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{".mov", ".wav"}));
    EXPECT_EQ(Extension(model.GetMovie(0)->GetWorkTempRef()), ".mov");
}

// One 1024 x 768 picture held for 12 minutes, drawn twice on top of itself so that the pictures
// must be remade: beyond what a motion-JPEG AVI may hold, it is flattened with JPEG pictures.
TEST_F(WorkFilePlan, ClipBeyondTheAVILimitsIsFlattenedWithJpegPictures) {
    const std::string jpeg = dir.Path("big.jpg");
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=s=1024x768", "-frames:v", "1"}, jpeg));
    std::ifstream in(jpeg, std::ios::binary);
    std::vector<UInt8> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string path = dir.Path("long.mov");
    FSSpec spec = SpecOf(path);
    short ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&spec, 'TVOD', 0, createMovieFileDeleteCurFile, &ref, &movie), noErr);
    SetMovieTimeScale(movie, 600);
    Handle desc = vardo::qt::movieimport::NewImageDescription('jpeg', 1024, 768, 24, "Photo - JPEG");
    for (int i = 0; i < 2; ++i) {
        Track t = NewMovieTrack(movie, Long2Fix(1024), Long2Fix(768), 0);
        Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
        BeginMediaEdits(m);
        // One sample carries the whole length: 12 * 60 * 600 = 432000 units, or 720 seconds. The
        // file stays small although the clip is long.
        ASSERT_EQ(AddMediaSample2(m, bytes.data(), bytes.size(), 12 * 60 * 600, 0, desc, 1, 0, nullptr), noErr);
        EndMediaEdits(m);
        InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x00010000);
    }
    // Both tracks are described by the same handle, so it can be released only after the loop.
    DisposeHandle(desc);
    short resId = movieInDataForkResID;
    ASSERT_EQ(AddMovieResource(movie, ref, &resId, nullptr), noErr);
    CloseMovieFile(ref);
    DisposeMovie(movie);

    ASSERT_EQ(Import(path), 0);
    MVModelMovie* m = model.GetMovie(0);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{".mov"}));
    const std::string mov = PathOf(m->GetWorkTempRef());
    EXPECT_EQ(Probe(mov, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(Probe(mov, "v:0", "stream=codec_tag_string"), "jpeg");
    EXPECT_EQ(Probe(mov, "v:0", "stream=width"), "1024");
    // A held picture must not be repeated for the length of the clip, so the decoded frames are
    // counted, not read from the header.
    EXPECT_EQ(Probe(mov, "v:0", "stream=nb_read_frames", true), "1") << "one frame, held";
    EXPECT_NEAR(std::atof(Probe(mov, "", "format=duration").c_str()), 720.0, 0.5);
    EXPECT_EQ(Probe(mov, "v:1", "stream=codec_name"), "") << "the pictures are composed into one";
    EXPECT_NEAR(m->GetMovieDuration(), 720.0, 0.5);
}

// A conversion the user stops (-2019) or that fails (1012) leaves no work file, the progress
// totals as they were and the storyboard as before.
TEST_F(WorkFilePlan, StoppedOrFailedConversionsLeaveNothing) {
    const std::string pictures = Clip("pictures.mov", 2, 0, 0);
    const std::string asf = WithSoundMedia("asf.mov", pictures, 'aASF');
    const std::string m2 = WithSoundMedia("m2.mov", Clip("one.mov", 1, 0, 0), 'm2AS');
    const std::string still = dir.Path("a.png");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=s=96x72", "-frames:v", "1", still}).ok());
    // Gives the storyboard one item before the failures begin, so the test can also show that
    // earlier work is left alone.
    ASSERT_EQ(Import(still), 0);
    // The still may have work files of its own, so the failed imports are compared with this
    // number and not with zero.
    const size_t before = WorkFileCount();
    MVModelProgress progress;
    // Connected after the still was imported, so that import cannot move the progress counts.
    model.SetProgress(&MVModelMovieProgress, long(&progress));
    // The AVI road counts its item's step done, failed or not; the sound road leaves the count.
    struct Case {
        Fake mode;
        const std::string* file;
        short code;
        long count;
    } cases[] = {{Fake::Stop, &asf, -2019, 2}, {Fake::Fail, &asf, 1012, 2},
                 {Fake::Stop, &m2, -2019, 1},  {Fake::Fail, &m2, 1012, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.file + " " + std::to_string(c.code));
        gFake.mode = c.mode;
        // Total and count are set again for each row, because an AVI row moves the count from 1 to
        // 2.
        progress.SetTotal(3);
        progress.SetCount(1);
        EXPECT_EQ(Import(*c.file), c.code);
        EXPECT_EQ(WorkFileCount(), before);
        EXPECT_EQ(progress.GetTotal(), 3);
        EXPECT_EQ(progress.GetCount(), c.count);
        EXPECT_EQ(model.GetMovieCount(), 1);
    }
}

// Here the stop comes from the progress window, not from a fake converter: the clip has plain
// sound, and the presenter presses Stop while the conversion pumps events. The result must match a
// stop reported by a converter.
TEST_F(WorkFilePlan, StopThroughTheProgressPresenterGivesMinus2019) {
    const std::string clip = Clip("two-sound.mov", 1, 2, 22050);
    StoppingPresenter presenter;
    SetProgressPresenter(&presenter);
    // The value is in the system's version coding, where 0x1040 means 10.4.
    gCNLSystemVersion = 0x1040;
    MVModelProgress progress;
    model.SetProgress(&MVModelMovieProgress, long(&progress));
    EXPECT_EQ(Import(clip), -2019);
    EXPECT_EQ(WorkFileCount(), 0u);
    EXPECT_EQ(model.GetMovieCount(), 0);
}

TEST_F(WorkFilePlan, CheckAVISoundTrackAsksForClipwright1_0_4) {
    Movie movie = NewTestMovie();
    AddPictureTrack(movie, 320, 240, 10, 60, 600);
    AddSoundTrack(movie, 1.0, 22050, 'soun', 'sowt', 2);
    EXPECT_TRUE(model.CheckAVISoundTrack(movie)) << "the component built here";
    ComponentDescription d = {MovieExportType, 'MJAV', 'VRDO', 0, 0};
    // Removing every 'MJAV' exporter leaves the fake one as the only answer. Each search starts
    // from the beginning because the component just found is gone. The real one is not registered
    // again, so tests that need a true AVI have to run before this one.
    while (Component c = FindNextComponent(nullptr, &d))
        UnregisterComponent(c);
    // Static, so that the lambda can read it without a capture. A lambda with a capture could not
    // be converted to the function pointer that the registration takes.
    static long version = 0;
    version = 0x00010003;
    auto fake = [](ComponentParameters* params, Handle) -> ComponentResult {
        if (params->what == kComponentVersionSelect)
            return ComponentResult(version);
        return params->what == kComponentOpenSelect || params->what == kComponentCloseSelect
                   ? 0
                   : badComponentSelector;
    };
    VardoRegisterComponent(d, fake, "old", "old");
    EXPECT_FALSE(model.CheckAVISoundTrack(movie)) << "1.0.3 writes no such sound";
    version = 0x00010004;
    // The smallest accepted version is 1.0.4 itself. The fake reads the variable at each call, so
    // changing it is enough and no new registration is needed.
    EXPECT_TRUE(model.CheckAVISoundTrack(movie));
    Movie silent = NewTestMovie();
    AddPictureTrack(silent, 320, 240, 10, 60, 600);
    // Set back to the refused version, so that the next answer can be true only because the movie
    // has no sound.
    version = 0x00010003;
    EXPECT_TRUE(model.CheckAVISoundTrack(silent)) << "no sound: nothing to ask";
    DisposeMovie(movie);
    DisposeMovie(silent);
}
