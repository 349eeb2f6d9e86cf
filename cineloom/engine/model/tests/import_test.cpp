/*
 * Runs real imports: ffmpeg makes small clips, stills and sounds in a temporary folder, the model
 * adds them, and the tests check the settings, work files, error codes and progress messages that
 * result. SetUp points the temp directory at a work folder before it calls Init, so WorkFiles can
 * count what the model leaves there. TearDown empties the model first and removes the editor
 * folder after that. The tests need ffmpeg on the machine, and the rotation test also needs
 * exiftool.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/MVModelProgress.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/Rasterly.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace modeltest;

namespace {

class Import : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.Path("work");
        // The folder has to exist before RefOf, since an FSRef names something that is already on
        // disk.
        std::filesystem::create_directories(work);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        model.Init();
    }
    void TearDown() override {
        model.Init();  // items go, with their work files
        RemoveEditorTempFolder();
    }
    // Writes a test picture at 10 frames a second with a mono tone at 22050 Hz; the clip test
    // reads that rate and channel count back. The length matters for more than the duration: at
    // 0.4 seconds the same helper makes a clip that import refuses as too short.
    std::string Clip(const std::string& name, const std::string& size, double seconds) {
        std::string path = dir.Path(name);
        const std::string d = std::to_string(seconds);
        EXPECT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=s=" + size + ":r=10:d=" + d, "-f", "lavfi", "-i",
                                "sine=f=440:r=22050:d=" + d, "-c:v", "mjpeg", "-c:a", "pcm_s16le",
                                "-ac", "1", path}).ok());
        return path;
    }
    std::string Still(const std::string& name, const std::string& size) {
        std::string path = dir.Path(name);
        EXPECT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=s=" + size, "-frames:v", "1", path}).ok());
        return path;
    }
    // Looks through subfolders too, so files in a temp folder made inside work are found. rfind
    // from position 0 can match just at the start, so a name counts when it begins with the
    // prefix.
    size_t WorkFiles() {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            n += e.path().filename().string().rfind("_MVModelMovie", 0) == 0;
        return n;
    }

    // Members are destroyed from the last to the first, so model goes while dir and its files are
    // still there.
    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
};

} // namespace

TEST_F(Import, ClipSettingsAndNoWorkFile) {
    std::string clip = Clip("clip.avi", "320x240", 3);
    FSRef ref = RefOf(clip);
    model.AddMovieInStoryBoard(&ref, -1, nullptr, true, 80, 60, kMVMRotationNone);
    ASSERT_EQ(model.GetMovieCount(), 1);
    StoryBoardItem* item = model.GetStoryBoardItem(0);
    MVModelMovie* m = item->GetMovie();
    EXPECT_EQ(m->GetMovieType(), kMVMMovieTypeMovie);
    EXPECT_FALSE(m->IsWorkTemp());
    EXPECT_EQ(WorkFiles(), 0u);
    EXPECT_NEAR(m->GetMovieDuration(), 3.0, 0.15);
    long w = 0, h = 0;
    m->GetOriginalMovieSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_NE(m->GetThumbnail(), nullptr);
    EXPECT_NE(m->GetMovieController(), nullptr);
    EXPECT_EQ(item->GetText()->GetTextFontSize(), 28);
    EXPECT_NE(item->GetText()->GetTextFontName(), nullptr);
    EXPECT_EQ(item->GetTransition()->GetTransitionDuration(), 2.0);
    EXPECT_EQ(item->GetZoom()->GetZoomPercent(), 100.0);
    EXPECT_NEAR(item->GetPlayTime()->GetPlayEndTime(), m->GetMovieDuration(), 1e-9);
    EXPECT_EQ(item->GetAudio()->GetOriginalSampleRate(), 22050);
    EXPECT_EQ(item->GetAudio()->GetOriginalChannels(), 1);
    EXPECT_NE(dynamic_cast<StoryBoardItemTemp*>(item->GetTempData()), nullptr);
}

// The picture must fit in 640 by 480 with its shape kept. For 700x500 the width sets the scale:
// 640 / 700 is 0.914, and 500 times that is 457; 640x480 already fits and stays as it is. The
// preferred 150 seconds is longer than the movie made for a still, so the play end is cut to
// kStillImageMovieSeconds.
TEST_F(Import, StillsAreScaledToFitAndPlayTheDefaultDurationHeldToTheMovie) {
    prefs.model.fDefaultImageDuration = 150.0;  // a hand-edited preference
    struct { const char* size; long width, height; } cases[] = {
        {"700x500", 640, 457}, {"640x480", 640, 480}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string still = Still(std::string("s") + c.size + ".jpg", c.size);
        FSRef ref = RefOf(still);
        model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
        StoryBoardItem* item = model.GetStoryBoardItem(short(model.GetMovieCount() - 1));
        MVModelMovie* m = item->GetMovie();
        EXPECT_EQ(m->GetMovieType(), kMVMMovieTypeStill);
        EXPECT_TRUE(m->IsWorkTemp());
        Rect box;
        GetMovieBox(m->GetMovie(), &box);
        EXPECT_NEAR(box.right - box.left, c.width, 1);
        EXPECT_NEAR(box.bottom - box.top, c.height, 1);
        EXPECT_EQ(item->GetPlayTime()->GetPlayEndTime(), kStillImageMovieSeconds);
        EXPECT_NEAR(item->GetText()->GetTextEndTime(), kStillImageMovieSeconds, 0.01);
    }
    EXPECT_EQ(WorkFiles(), 2u);
    model.DeleteMovie(0, 0);
    EXPECT_EQ(WorkFiles(), 1u) << "deleting the item deletes exactly its file";
}

TEST_F(Import, AddStoryBoardNumbersCodesAndTransitions) {
    std::string still = Still("a.jpg", "96x72");
    FSRef one = RefOf(still);
    model.AddMovieInStoryBoard(&one, -1, nullptr, false, 80, 60, kMVMRotationNone);
    model.AddMovieInStoryBoard(&one, -1, nullptr, false, 80, 60, kMVMRotationNone);
    model.GetMovieTransition(0)->SetTransitionType(kMVMTransitionCrossFade);
    model.GetMovieTransition(0)->SetTransitionDuration(1.0);
    std::string b = Still("b.png", "120x60");
    FSRef three[3] = {RefOf(b), RefOf(b), RefOf(b)};
    // Inserting at 1 puts the new stills between the two old ones. Positions 1 to 3 are then 120
    // wide, and the item at 0 gets a new follower, so its cross fade falls back to none and 2.0
    // seconds.
    EXPECT_EQ(model.AddStoryBoard(3, three, 1, nullptr, false, 80, 60), 3);
    EXPECT_EQ(model.GetMovieCount(), 5);
    for (short n : {1, 2, 3}) {
        long w = 0, h = 0;
        model.GetMovie(n)->GetOriginalMovieSize(&w, &h);
        EXPECT_EQ(w, 120) << n;
    }
    EXPECT_EQ(model.GetMovieTransition(0)->GetTransitionType(), kMVMTransitionNone);
    EXPECT_EQ(model.GetMovieTransition(0)->GetTransitionDuration(), 2.0);

    // Too small (1035) and too short (1015) give 1011; two of one kind give that code.
    std::string tiny = Still("tiny.png", "40x40");
    std::string shortSound = dir.Path("short.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=0.4", shortSound}).ok());
    // The good still sits between two bad files, so the count of 6 below also shows that a failed
    // file does not stop the ones after it.
    FSRef mixed[3] = {RefOf(tiny), RefOf(still), RefOf(Clip("short.avi", "320x240", 0.4))};
    try {
        model.AddStoryBoard(3, mixed, -1, nullptr, false, 80, 60);
        ADD_FAILURE();
    } catch (const MVModelException& e) {
        EXPECT_EQ(e.GetCode(), 1011);
    }
    EXPECT_EQ(model.GetMovieCount(), 6) << "the good file is added";
    FSRef twice[2] = {RefOf(tiny), RefOf(tiny)};
    try {
        model.AddStoryBoard(2, twice, -1, nullptr, false, 80, 60);
        ADD_FAILURE();
    } catch (const MVModelException& e) {
        EXPECT_EQ(e.GetCode(), 1035);
    } catch (...) {
        ADD_FAILURE() << "other";
    }
}

TEST_F(Import, AudioImportAndWorkFileNumbers) {
    std::string wav = dir.Path("tone.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=1.5", wav}).ok());
    std::string aiff = dir.Path("tone.aiff");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=1.5", aiff}).ok());
    for (const std::string& f : {wav, aiff}) {
        FSRef ref = RefOf(f);
        model.AddAudioInAudioLane(&ref, -1, nullptr, false);
    }
    ASSERT_EQ(model.GetAudioCount(), 2);
    EXPECT_EQ(model.GetAudio(0)->GetMovieType(), kMVMMovieTypeAudio);
    EXPECT_NEAR(model.GetAudio(0)->GetMovieDuration(), 1.5, 0.05);
    EXPECT_NEAR(model.GetAudioLaneItem(1)->GetPlayTime()->GetPlayEndTime(), 1.5, 0.05);
    std::string shortSound = dir.Path("short.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=0.4", shortSound}).ok());
    FSRef bad = RefOf(shortSound);
    try {
        model.AddAudioInAudioLane(&bad, -1, nullptr, false);
        ADD_FAILURE();
    } catch (const MVModelException& e) {
        EXPECT_EQ(e.GetCode(), 1015);
    }
    // The counter runs on across kinds.
    FSSpec a{}, b{};
    // The two sound imports above used up no number, as the first file asked for here still gets
    // 1.
    ASSERT_EQ(model.GetNewMovTempFile(&a), 0);
    ASSERT_EQ(model.GetNewWavTempFile(&b), 0);
    // FSSpec names are Pascal strings: byte 0 holds the length and the text starts at byte 1, so
    // the string is built from a pointer and a length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.name + 1), a.name[0]), "_MVModelMovie00000001.mov");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.name + 1), b.name[0]), "_MVModelMovie00000002.wav");
}

TEST_F(Import, DuplicatesMoveAndResetTransitions) {
    std::string still = Still("a.jpg", "96x72");
    FSRef ref = RefOf(still);
    for (int i = 0; i < 4; ++i)
        model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
    for (short n = 0; n < 4; ++n) {
        model.GetMovieTime(n)->SetPlayEndTime(1.0 + n);
        model.GetMovieTransition(n)->SetTransitionType(kMVMTransitionWipeDown);
    }
    // DupMovie takes no thumbnail size, unlike AddMovieInStoryBoard, so the model is told it
    // beforehand.
    model.SetThumbnailGeometry(80, 60, true);  // as the storyboard view gives it
    // Copies of items 1 and 2 go in at 1 and the originals move to 3 and 4, which gives the
    // lengths 1, 2, 3, 2, 3, 4. The reset ones are the item before the copies, the last copy, and
    // the old last item, now at 5. That is the set ShiftMovie would give if the copies were first
    // added at the end and then moved: item 5 loses the neighbour it had for a moment.
    EXPECT_EQ(model.DupMovie(1, 2, 1, nullptr, false, 0), 2);
    const double ends[] = {1, 2, 3, 2, 3, 4};
    for (short n = 0; n < 6; ++n)
        EXPECT_EQ(model.GetMovieTime(n)->GetPlayEndTime(), ends[n]) << n;
    for (short n : {0, 2, 5})
        EXPECT_EQ(model.GetMovieTransition(n)->GetTransitionType(), kMVMTransitionNone) << n;
    for (short n : {1, 3, 4})
        EXPECT_EQ(model.GetMovieTransition(n)->GetTransitionType(), kMVMTransitionWipeDown) << n;
    // Deleting an item deletes its work file, so a copy that shared the file would lose its
    // picture when the original goes.
    FSRef a = model.GetMovie(1)->GetWorkTempRef(), b = model.GetMovie(3)->GetWorkTempRef();
    EXPECT_NE(FSCompareFSRefs(&a, &b), noErr) << "work files of their own";
    // To the end: nothing moves, nothing is reset.
    model.GetMovieTransition(5)->SetTransitionType(kMVMTransitionWipeDown);
    EXPECT_EQ(model.DupMovie(0, 0, -1, nullptr, false, 0), 1);
    EXPECT_EQ(model.GetMovieTransition(5)->GetTransitionType(), kMVMTransitionWipeDown);
    short movies = 0, audios = 0;
    model.DupMovieAndAudio(0, 0, -1, &movies, 0, 0, -1, &audios, nullptr, false);
    EXPECT_EQ(movies, 1);
    EXPECT_EQ(audios, 0) << "an empty audio lane is skipped";
}

// Orientation 6 in the camera tags means that the picture is shown turned by 90 degrees clockwise.
// The original size stays that of the file, 200 by 100, with the angle kept beside it, while the
// movie that is built is already turned and measures 100 by 200.
TEST_F(Import, JpegTurnedNinetyGivesASwappedFrameAndTheSourceSize) {
    ASSERT_EQ(InitializeRasterly(), 0);  // the program starts the reader of the camera tags
    std::string still = Still("turned.jpg", "200x100");
    // With -n exiftool takes 6 as the raw tag value and not as a label.
    ASSERT_TRUE(RunCommand({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", still}).ok());
    FSRef ref = RefOf(still);
    model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
    MVModelMovie* m = model.GetMovie(0);
    long w = 0, h = 0;
    m->GetOriginalMovieSize(&w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(m->GetOriginalRotAngle(), 90);
    Rect box;
    GetMovieBox(m->GetMovie(), &box);
    EXPECT_EQ(box.right - box.left, 100);
    EXPECT_EQ(box.bottom - box.top, 200);
}

namespace {

// The model keeps its totals in the progress object its refCon names.
struct Opens : MVModelProgress {
    int count = 0;
};
// Counts files by their open message and ignores other messages. The refcon was stored as an
// MVModelProgress pointer, so it is turned back into that type first and only then into Opens; a
// direct cast from the integer would miss any address shift between base and derived.
OSErr CountOpens(Movie, short message, short, Fixed, long refcon) {
    auto* progress = reinterpret_cast<MVModelProgress*>(refcon);
    if (message == movieProgressOpen)
        ++static_cast<Opens*>(progress)->count;
    return noErr;
}

} // namespace

// A full list answers at once on the storyboard (1002) and after every file on the audio lane
// (1018, reported once).
TEST_F(Import, FullListsAnswer1002AtOnceAnd1018Once) {
    std::string still = Still("a.png", "96x72");
    FSRef files[3] = {RefOf(still), RefOf(still), RefOf(still)};
    model.AddMovieInStoryBoard(&files[0], -1, nullptr, false, 80, 60, kMVMRotationNone);
    // One imported still and 98 made clips fill the list to 99, the most it takes.
    for (int i = 1; i < 99; ++i)
        model.InsertStoryBoardItem(MakeClip(1.0), -1);
    ASSERT_EQ(model.GetMovieCount(), 99);
    Opens opens;
    model.SetProgress(&CountOpens, long(static_cast<MVModelProgress*>(&opens)));
    try {
        model.AddStoryBoard(3, files, -1, nullptr, false, 80, 60);
        ADD_FAILURE();
    } catch (const MVModelException& e) {
        EXPECT_EQ(e.GetCode(), 1002);
    }
    EXPECT_EQ(opens.count, 1) << "the first file ends it";
    EXPECT_EQ(model.GetMovieCount(), 99);

    for (int i = 0; i < 99; ++i)
        model.InsertAudioLaneItem(MakeSound(1.0), -1);
    std::string wav = dir.Path("tone.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=1", wav}).ok());
    FSRef sounds[3] = {RefOf(wav), RefOf(wav), RefOf(wav)};
    opens.count = 0;
    int thrown = 0;
    try {
        model.AddAudioLane(3, sounds, -1, nullptr, false);
    } catch (const MVModelException& e) {
        ++thrown;
        EXPECT_EQ(e.GetCode(), 1018);
    }
    // Shows that the call threw at all, since a quiet return would skip the catch and its check.
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(opens.count, 3) << "every file is tried";
    EXPECT_EQ(model.GetAudioCount(), 99);
    // The opens object ends with this function, but TearDown still calls Init on the model, so the
    // model must let go of the pointer first.
    model.SetProgress(nullptr, 0);
}
