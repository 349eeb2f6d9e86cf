// Save and preview entry points on clips made by ffmpeg: the saved movies re-opened by the
// movie toolbox and read by ffprobe, an existing file kept through failures and stops, the
// preview ranges and an entry point reached while another run is under way.
#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"
#include "cineloom/engine/export/tests/support/StoryboardExportTest.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

using namespace modeltest;
using namespace exportsupport;
using vardo::test::FfprobeValue;
using vardo::test::ReadFile;

namespace {

// Opening and closing messages are let through, so the run gets as far as its first percent update
// before the cancel code ends it.
OSErr StopOnPercent(Movie, short message, short, Fixed, long) {
    return message == movieProgressUpdatePercent ? OSErr(kUserCanceledCode) : noErr;
}

// The Stop button pressed at the first percent.
struct StoppedExporter : MVModelCompExporter {
    using MVModelCompExporter::MVModelCompExporter;
    // The base Init comes first, so that nothing it sets up can replace the progress procedure
    // installed after it.
    void Init() override {
        MVModelCompExporter::Init();
        fProgressUPP = StopOnPercent;
    }
};

// The file layer's exchange fails: nothing is touched.
struct FailingExchange : MVModelCompExporter {
    using MVModelCompExporter::MVModelCompExporter;
    OSErr ExchangeFiles(const FSRef*, const FSRef*) override { return ioErr; }
};

// Builds one short clip with picture and sound for each test and cuts the storyboard items from
// it, so the expected lengths and frame counts follow from the clip's numbers: 3 s at 30 frames a
// second, 90 frames in all.
class EntryPoints : public StoryboardExportTest {
protected:
    void SetUp() override {
        // The base class must run first, since the clip's path is taken from the directory it
        // provides.
        StoryboardExportTest::SetUp();
        clip = dir.Path("clip.avi");
        // An ASSERT, because without the clip none of the checks that follow would mean anything.
        ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=s=640x480:r=30:d=3", "-f", "lavfi", "-i",
                                "sine=f=440:r=22050:d=3", "-c:v", "mjpeg", "-huffman", "default",
                                "-c:a", "pcm_s16le", "-ac", "1", clip})
                        .ok());
    }
    StoryBoardItem* Add(double start, double end) { return StoryboardExportTest::Add(clip, start, end); }
    // Answers 0 for a finished save and otherwise the error code that CodeOf reports. As CodeOf
    // hands the failure back as a value, the name is released on both paths.
    long Save(MVModelExporter& x, const char* leaf, bool selfContained) {
        FSRef folder = RefOf(out);
        CFStringRef name = Str(leaf);
        long code = CodeOf([&] { x.SaveRef(&folder, name, selfContained); });
        CFRelease(name);
        return code;
    }
    // Searches the whole test directory, including the destination and its subfolders. rfind with
    // position 0 matches at the start of the name alone, so this is a test for the prefix.
    size_t TemporaryFolders() {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            n += e.path().filename().string().rfind("_Exporter", 0) == 0;
        return n;
    }

    std::string clip;
};

// On success the caller owns both the movie and the open file, and disposes of the movie before
// closing the file. A null result means the file could not be opened or held no readable movie.
Movie Reopen(const std::string& path, short* resRef) {
    FSSpec spec = SpecOf(path);
    Movie movie = nullptr;
    if (OpenMovieFile(&spec, resRef, fsRdPerm) != noErr)
        return nullptr;
    // A resource ID of 0 asks for the first movie found in the file.
    short resID = 0;
    NewMovieFromFile(&movie, *resRef, &resID, nullptr, 0, nullptr);
    return movie;
}

} // namespace

TEST_F(EntryPoints, SavedMoviesReopenAndReadBack) {
    // Two seconds and one second from the same clip: the movie must last 3 s, with the second item
    // starting at 2 s.
    Add(0, 2);
    Add(2, 3);
    MVModelCompExporter exporter(&model);
    exporter.Init();

    // A movie that refers to the clip: the movie in the data fork, creator 'TVOD'.
    ASSERT_EQ(Save(exporter, "ref.mov", false), 0);
    const std::string ref = out + "/ref.mov";
    FSSpec spec = SpecOf(ref);
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, OSType('MooV'));
    EXPECT_EQ(info.fdCreator, OSType('TVOD'));
    short resRef = -1;
    Movie movie = Reopen(ref, &resRef);
    ASSERT_NE(movie, nullptr);
    // Durations are in the movie's own time scale, so they are divided by it before being compared
    // in seconds.
    EXPECT_NEAR(double(GetMovieDuration(movie)) / GetMovieTimeScale(movie), 3.0, 0.05);
    // Picture and sound of each item, in storyboard order.
    std::vector<Track> pictures, sounds;
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        OSType type = 0;
        // Tracks are sorted by media type while their order in the movie is kept, which lets
        // pictures[1] stand for the second item.
        GetMediaHandlerDescription(GetTrackMedia(t), &type, nullptr, nullptr);
        if (type == 'vide')
            pictures.push_back(t);
        else if (type == 'soun')
            sounds.push_back(t);
    }
    // An ASSERT, since pictures[1] is read right after it and must exist.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(sounds.size(), 2u);
    Track second = pictures[1];
    EXPECT_NEAR(double(GetTrackOffset(second)) / GetMovieTimeScale(movie), 2.0, 0.05);
    Handle dataRef = nullptr;
    OSType refType = 0;
    EXPECT_EQ(GetMediaDataRef(GetTrackMedia(second), 1, &dataRef, &refType, nullptr), noErr);
    EXPECT_NE(refType, OSType(0)) << "the clip's media stay in the clip";
    if (dataRef)
        DisposeHandle(dataRef);
    DisposeMovie(movie);
    CloseMovieFile(resRef);
    // Being under a quarter of the clip's size shows that the sample data were not copied into the
    // saved movie.
    EXPECT_LT(std::filesystem::file_size(ref), std::filesystem::file_size(clip) / 4);

    // Self-contained, twice over one name: the file is not held open afterwards.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Save(exporter, "whole.mov", true), 0);
    const std::string whole = out + "/whole.mov";
    EXPECT_NEAR(std::stod(FfprobeValue(whole, "", "format=duration")), 3.0, 0.05);
    // Each item's pictures are a track of their own.
    EXPECT_EQ(FfprobeValue(whole, "v:0", "stream=nb_read_frames", true), "60");
    // One second at 30 frames a second gives 30 frames, as the two seconds of the first item give
    // 60.
    EXPECT_EQ(FfprobeValue(whole, "v:1", "stream=nb_read_frames", true), "30");
    EXPECT_EQ(FfprobeValue(whole, "a:0", "stream=sample_rate"), "22050");
    FSRef wholeRef = RefOf(whole);
    // Deleting an open file is refused as busy, so success here shows that the save closed what it
    // wrote.
    EXPECT_EQ(FSDeleteObject(&wholeRef), noErr);
    EXPECT_EQ(TemporaryFolders(), 0u);
}

TEST_F(EntryPoints, AnExistingFileOutlivesEveryFailedOrStoppedSave) {
    Add(0, 2);
    const std::string target = out + "/keep.mov";
    vardo::test::WriteFile(target, "the user's movie");
    // One exporter at a time, as in the program: each numbers its own work files.
    struct Case {
        const char* name;
        // A factory rather than an exporter, so that each pass starts with a new object and no
        // state from the failed run before it.
        std::function<std::unique_ptr<MVModelExporter>()> make;
        long code;
    } cases[] = {
        {"stopped while composing",
         [&] { return std::unique_ptr<MVModelExporter>(new StoppedExporter(&model)); },
         kUserCanceledCode},
        {"the finished movie cannot be put in place",
         [&] { return std::unique_ptr<MVModelExporter>(new FailingExchange(&model)); }, ioErr},
    };
    for (const Case& c : cases) {
        for (bool selfContained : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (selfContained ? ", self-contained" : ""));
            std::unique_ptr<MVModelExporter> exporter = c.make();
            exporter->Init();
            EXPECT_EQ(Save(*exporter, "keep.mov", selfContained), c.code);
            EXPECT_EQ(ReadFile(target), "the user's movie");
            // A name that is not yet taken must fail with the same code, so a new file also goes
            // through the step that fails here and does not appear half made.
            EXPECT_EQ(Save(*exporter, "new.mov", selfContained), c.code);
            EXPECT_FALSE(std::filesystem::exists(out + "/new.mov"));
            EXPECT_EQ(TemporaryFolders(), 0u);
            // The flag must not stay set after a failure, or the exporter would report a movie
            // made normally.
            EXPECT_FALSE(exporter->GetIsMakeQTMovieNormally());
        }
    }
    MVModelCompExporter plain(&model);
    plain.Init();
    // Saving over a source of the storyboard is refused before anything is made.
    FSRef folder = RefOf(dir.path());
    CFStringRef name = Str("clip.avi");
    // Read before the attempt, so the comparison afterwards covers the clip's full contents and
    // not just its presence.
    const std::string before = ReadFile(clip);
    // The storyboard's item is cut from clip.avi, so this destination is also a source, and
    // fBsyErr is the answer.
    EXPECT_EQ(CodeOf([&] { plain.SaveRef(&folder, name, false); }), fBsyErr);
    CFRelease(name);
    EXPECT_EQ(ReadFile(clip), before);
    // And a finished save replaces the file.
    ASSERT_EQ(Save(plain, "keep.mov", false), 0);
    EXPECT_NE(ReadFile(target), "the user's movie");
}

TEST_F(EntryPoints, UninitialisedExporterAndPreviewRanges) {
    Add(0, 1);
    Add(1, 2);
    Add(2, 3);
    // Init is left out on purpose: the three entry points must answer 1001 and name themselves as
    // the place of the failure.
    MVModelExporter raw(&model);
    std::string where;
    FSRef folder = RefOf(out);
    CFStringRef name = Str("never.mov");
    EXPECT_EQ(CodeOf([&] { raw.SaveRef(&folder, name, false); }, &where), 1001);
    EXPECT_EQ(where, "MVModelExporter::SaveRef");
    CFRelease(name);
    EXPECT_EQ(CodeOf([&] { raw.MakePreviewMovie(-1, -1); }, &where), 1001);
    EXPECT_EQ(where, "MVModelExporter::MakePreviewMovie");
    EXPECT_EQ(CodeOf([&] { raw.MakeTransitionPreviewMovie(0); }, &where), 1001);
    EXPECT_EQ(where, "MVModelExporter::MakeTransitionPreviewMovie");
    EXPECT_FALSE(std::filesystem::exists(out + "/never.mov"));

    MVModelCompExporter exporter(&model);
    exporter.Init();
    // -1, -1 stands for the whole storyboard, here three items of one second.
    Movie all = exporter.MakePreviewMovie(-1, -1);
    ASSERT_NE(all, nullptr);
    EXPECT_NEAR(double(GetMovieDuration(all)) / GetMovieTimeScale(all), 3.0, 0.05);
    DisposeMovie(all);
    // Item indices start at 0 and the end is included, so 2, 2 is the third item alone and lasts
    // one second.
    Movie last = exporter.MakePreviewMovie(2, 2);
    EXPECT_NEAR(double(GetMovieDuration(last)) / GetMovieTimeScale(last), 1.0, 0.05);
    DisposeMovie(last);
    // The entries in the work directory are counted before the refused calls. An equal count
    // afterwards shows that the range is checked before work files are written.
    const size_t files = std::distance(std::filesystem::directory_iterator(work),
                                       std::filesystem::directory_iterator());
    // With three items the last index is 2, so a range ending at 3 is refused as a whole and not
    // shortened.
    EXPECT_EQ(CodeOf([&] { exporter.MakePreviewMovie(0, 3); }), kMVMExporterGenericError);
    // Index 2 is a valid item, but no item follows it and so it has no transition to show.
    EXPECT_EQ(CodeOf([&] { exporter.MakeTransitionPreviewMovie(2); }), kMVMExporterGenericError);
    EXPECT_EQ(CodeOf([&] { exporter.MakePlayTimePreviewMovie(3); }), kMVMExporterGenericError);
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(work),
                                   std::filesystem::directory_iterator())),
              files)
        << "nothing composed";
}

TEST_F(EntryPoints, TransitionPreviewHoldsOnlyTheTransitionFromTimeZero) {
    StoryBoardItem* a = Add(0, 2);
    Add(0, 2);
    // Both items last 2 s and the cross fade 1 s, so a preview of 1 s can hold nothing besides the
    // transition.
    UseTransition(a, kMVMTransitionCrossFade, 1.0);
    MVModelCompExporter exporter(&model);
    exporter.Init();
    Movie movie = exporter.MakeTransitionPreviewMovie(0);
    ASSERT_NE(movie, nullptr);
    // Without this check the loop over the tracks would pass on an empty movie.
    ASSERT_GT(GetMovieTrackCount(movie), 0);
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i)
        EXPECT_EQ(GetTrackOffset(GetMovieIndTrack(movie, i)), 0) << i;
    EXPECT_NEAR(double(GetMovieDuration(movie)) / GetMovieTimeScale(movie), 1.0, 0.05);
    DisposeMovie(movie);
}

namespace {
// The progress procedure is a plain function and cannot carry state of its own, so the exporter to
// re-enter and the outcome of that call are kept in globals.
MVModelCompExporter* gRunning = nullptr;
long gNestedCode = 0;
int gNestedCalls = 0;
// A timer tick during the run reaches the exporter again.
OSErr ReenterOnPercent(Movie, short message, short, Fixed, long) {
    // The counter rises before the nested call is made, so a percent update sent from inside that
    // call could not start another one. Later updates of the outer run find it above zero and do
    // nothing.
    if (message == movieProgressUpdatePercent && gRunning && gNestedCalls++ == 0)
        gNestedCode = CodeOf([] { gRunning->MakePreviewMovie(-1, -1); });
    // The refused nested call is not passed on as an error, so the outer run can go on to its end.
    return noErr;
}
struct ReenteredExporter : MVModelCompExporter {
    using MVModelCompExporter::MVModelCompExporter;
    void Init() override {
        MVModelCompExporter::Init();
        fProgressUPP = ReenterOnPercent;
    }
};
} // namespace

TEST_F(EntryPoints, AnEntryPointReachedDuringARunIsRefusedAndTheRunFinishes) {
    Add(0, 3);
    ReenteredExporter exporter(&model);
    exporter.Init();
    gRunning = &exporter;
    ASSERT_EQ(Save(exporter, "during.mov", true), 0);
    // The exporter lives on this test's stack, so the global must not go on pointing at it.
    gRunning = nullptr;
    EXPECT_GE(gNestedCalls, 1);
    EXPECT_EQ(gNestedCode, kMVMExporterGenericError);
    // All 90 frames of the 3 s item are there, so the refused call cost the running save no
    // pictures.
    EXPECT_EQ(FfprobeValue(out + "/during.mov", "v:0", "stream=nb_read_frames", true), "90");
}

namespace {
// A progress procedure whose answers a case scripts: the Stop button pressed at a chosen
// point, or the memory running short from one on.
std::function<OSErr(short message, Fixed percent)> gScript;
// With no script set it answers noErr and the run goes on undisturbed. The script is a
// std::function because the cases capture local counters, which a plain function pointer could not
// do.
OSErr Scripted(Movie, short message, short, Fixed percent, long) {
    return gScript ? gScript(message, percent) : noErr;
}
struct ScriptedExporter : MVModelCompExporter {
    using MVModelCompExporter::MVModelCompExporter;
    void Init() override {
        MVModelCompExporter::Init();
        fProgressUPP = Scripted;
    }
};
} // namespace

// A failure or a stop at each step of a save: the file that was there keeps every byte, a new
// name gets no file, and no temporary folder or work file stays.
TEST_F(EntryPoints, AFailureAtEveryStepOfASaveLeavesTheOldFileAndNoNewOne) {
    Add(0, 2);
    Add(2, 3);
    const std::string target = out + "/keep.mov";
    const std::string before = "the user's movie\n";
    vardo::test::WriteFile(target, before);
    // An ordinary file used as TMPDIR: no folder can be made or found beneath it, which brings the
    // save to dirNFErr.
    const std::string notADirectory = dir.Path("not-a-folder");
    vardo::test::WriteFile(notADirectory, "");
    // Counts the opening messages of one save. In a self-contained save the first comes from
    // composing and the second from flattening.
    int opens = 0;
    bool flattening = false;
    // The modes are bits, so Both (3) matches Normal (1) as well as SelfContained (2) in the test
    // further down.
    enum Modes { Normal = 1, SelfContained = 2, Both = 3 };
    // arrange sets the failure up just before a save and undo takes it back right after, so a case
    // must leave nothing changed outside that one call.
    struct Case {
        const char* name;
        int modes;
        std::function<void()> arrange;
        std::function<void()> undo;
        long code;
    } cases[] = {
        {"no temporary folder on the destination's volume", Both,
         [&] { setenv("TMPDIR", notADirectory.c_str(), 1); },
         [&] { setenv("TMPDIR", dir.path().c_str(), 1); }, dirNFErr},
        {"the memory runs short once composing is done", Normal,
         [&] {
             gScript = [](short message, Fixed percent) {
                 // The percentage is a Fixed number, so 0x10000 is 1.0, the final update.
                 // Composing has room until then, and the steps after it meet a limit of 16 bytes.
                 if (message == movieProgressUpdatePercent && percent == 0x10000)
                     SetMemoryLimitForTesting(16);
                 return OSErr(noErr);
             };
         },
         [&] { SetMemoryLimitForTesting(Size(1) << 40); }, memFullErr},
        {"stopped as the flattening opens", SelfContained,
         [&] {
             gScript = [&](short message, Fixed) {
                 // The left side of && is tested first, so other messages do not raise the
                 // counter. The second opening is answered with the cancel code itself, before any
                 // flattening takes place.
                 return message == movieProgressOpen && ++opens == 2 ? OSErr(kUserCanceledCode)
                                                                     : OSErr(noErr);
             };
         },
         [&] {}, kUserCanceledCode},
        {"stopped while flattening", SelfContained,
         [&] {
             gScript = [&](short message, Fixed) {
                 // Here the second opening is let through and merely noted. The first percent
                 // update after it stops the save, by which time flattening has begun.
                 if (message == movieProgressOpen && ++opens == 2)
                     flattening = true;
                 return flattening && message == movieProgressUpdatePercent
                            ? OSErr(kUserCanceledCode)
                            : OSErr(noErr);
             };
         },
         [&] {}, kUserCanceledCode},
    };
    for (const Case& c : cases) {
        for (int mode : {Normal, SelfContained}) {
            if (!(c.modes & mode))
                continue;
            SCOPED_TRACE(std::string(c.name) + (mode == SelfContained ? ", self-contained" : ""));
            for (const char* leaf : {"keep.mov", "new.mov"}) {
                // A new exporter for each name, so the second save does not inherit a sticky error
                // or a flag from the first.
                ScriptedExporter exporter(&model);
                exporter.Init();
                // The scripts hold these two by reference and share them across cases. Left over
                // from the last save, the count would already be past 2 and the stop would never
                // come.
                opens = 0;
                flattening = false;
                c.arrange();
                const long code = Save(exporter, leaf, mode == SelfContained);
                // Undone before the checks, since reading the files back needs memory and the next
                // save needs a usable TMPDIR.
                c.undo();
                // The script refers to locals of this test and must not be called once they are
                // gone.
                gScript = nullptr;
                EXPECT_EQ(code, c.code) << leaf;
                EXPECT_FALSE(exporter.GetIsMakeQTMovieNormally());
            }
            EXPECT_EQ(ReadFile(target), before);
            EXPECT_FALSE(std::filesystem::exists(out + "/new.mov"));
            EXPECT_EQ(TemporaryFolders(), 0u);
            // Counts whatever lies in the destination besides keep.mov, so a work file is caught
            // whatever its name, which the search for the folder prefix would miss.
            size_t entries = 0;
            for (const auto& e : std::filesystem::directory_iterator(out))
                entries += e.path().filename() != "keep.mov";
            EXPECT_EQ(entries, 0u) << "nothing else beside the destination";
        }
    }
    // A folder where the movie should go is left as it was.
    std::filesystem::create_directories(out + "/folder.mov/inside");
    MVModelCompExporter exporter(&model);
    exporter.Init();
    for (bool selfContained : {false, true}) {
        // Just a failure is required, not a particular code. The folder has contents, so replacing
        // or removing it would lose them, and the next check would show it.
        EXPECT_NE(Save(exporter, "folder.mov", selfContained), 0);
        EXPECT_TRUE(std::filesystem::is_directory(out + "/folder.mov/inside"));
        EXPECT_EQ(TemporaryFolders(), 0u);
    }
}
