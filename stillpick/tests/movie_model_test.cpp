// The movie model on clips made by ffmpeg: what it records of a movie, what it refuses, the
// four extraction types and the busy guard.
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/StillpickException.h"
#include "corefoundation/CFURLFSRef.h"
#include "stillpick/model/ModelMessageTable.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/model/StillpickNotifications.h"
#include "stillpick/movie/MovieUtility.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieImport.h"
#include "testing/stillpick/StillpickFixtures.h"
#include "testing/support/MissingTool.h"
#include "toolbox/MacMemory.h"

#include <functional>

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace sptest;

namespace {

// Text that passes through here must fit 1024 bytes with its terminator. The string is only read,
// so a caller that owns it still has to release it.
std::string Std(CFStringRef s) {
    char buf[1024] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Goes from URL to file reference to path, and gives an empty string when either step fails. A
// file reference needs an existing file, so a test that wants the path of a work file must ask
// before that file is deleted.
std::string PathOf(CFURLRef url) {
    FSRef ref;
    UInt8 buf[2048] = {};
    if (!CFURLGetFSRef(url, &ref) || FSRefMakePath(&ref, buf, sizeof buf))
        return {};
    return reinterpret_cast<char*>(buf);
}

// Turns a thrown FoundationException into its code so that a refusal can be compared as a number.
// 0 means that nothing was thrown; exceptions of other types pass through and fail the test.
long CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FoundationException& e) {
        return e.GetCode();
    }
    return 0;
}

class MovieModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolInstalled("ffmpeg"))
            VARDO_MISSING_TOOL() << "ffmpeg is needed to make the clips";
        model.Init();
    }
    // The reference lives only for the duration of the call. A refusal leaves here as an
    // exception, which is why the tests that expect one wrap this in CodeOf.
    void Set(const std::string& path) {
        FSRef ref = RefOf(path);
        model.SetMovieFile(&ref);
    }
    // Lists the times in seconds in the model's own order, so comparing the result checks the
    // order and the duplicates as well as the values.
    std::vector<double> Times() const {
        std::vector<double> t;
        for (long i = 0; i < model.GetStillItemCount(); ++i)
            t.push_back(model.GetStillItemAtIndex(i)->GetFrame()->GetTime());
        return t;
    }
    // Declared before the model, hence destroyed after it: the clips are still on disk while the
    // model lets go of its movie.
    TempFolder dir;
    StillpickModel model;
};

TEST_F(MovieModelTest, RecordsTheFactsOfACameraClip) {
    std::string clip = MakeMJpegAvi(dir, "clip.final.avi", 12, 10, 160, 120, true, true);
    Set(clip);
    ASSERT_TRUE(model.IsMovieSet());
    EXPECT_EQ(Std(model.GetMovieFileName()), "clip.final.avi");
    // Only the last extension is cut, so a dot inside the name survives.
    EXPECT_EQ(Std(model.GetMovieFileBaseName()), "clip.final");
    EXPECT_EQ(model.GetMovieFrames(), 12);
    long w = 0, h = 0;
    model.GetMovieDimensions(&w, &h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // Twelve frames at 10 a second last 12 / 10 = 1.2 s.
    EXPECT_NEAR(model.GetMovieDurationSec(), 1.2, 1e-9);
    EXPECT_EQ(model.GetMovieFirstTime(), 0);
    // The last time is where the last frame starts, not where the movie ends: frame index 11 at 10
    // a second is 1.1 s. It is kept in time scale units, so it is divided by the scale to give
    // seconds.
    EXPECT_NEAR(double(model.GetMovieLastTime()) / model.GetMovieTimeScale(), 1.1, 1e-9);
    EXPECT_TRUE(model.GetMovieMJPEGAVI());
    EXPECT_FALSE(model.GetMovieMultiVideoTrack());
    // The work movie keeps the frames and drops the sound.
    Movie work = model.GetTempMovie();
    EXPECT_EQ(GetMovieIndTrackType(work, 1, AudioMediaCharacteristic, movieTrackCharacteristic), nullptr);
    EXPECT_NE(GetMovieIndTrackType(model.GetMovie(), 1, AudioMediaCharacteristic, movieTrackCharacteristic), nullptr);
    // Taken as text now, because the next movie deletes the file and its URL could then no longer
    // be resolved to a path.
    std::string workFile = PathOf(model.GetMovieFileURL());
    EXPECT_NE(workFile.find("_QRDModel"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(workFile));

    // A second movie replaces the first and its work file; the stills stay until rebuilt.
    model.CreateStillItemsByAll();
    Set(MakeMJpegAvi(dir, "second", 5, 10, 160, 120, false));
    EXPECT_FALSE(std::filesystem::exists(workFile));
    EXPECT_EQ(Std(model.GetMovieFileBaseName()), "second");
    // These are still the twelve of the first clip, the last at 1.1 s, although the second clip
    // ends at 5 / 10 = 0.5 s. Whoever changes the movie must rebuild the list before using its
    // times.
    EXPECT_EQ(model.GetStillItemCount(), 12);
    EXPECT_TRUE(model.GetMovieMJPEGAVI());
}

// The three refusals run one after another on the same model, so the checks at the end cover what
// all of them together left behind.
TEST_F(MovieModelTest, RefusesMoviesWithoutFramesAndKeepsTheOneItHad) {
    std::string clip = MakeMJpegAvi(dir, "good.avi", 4, 10, 64, 48, false);
    Set(clip);
    std::string workFile = PathOf(model.GetMovieFileURL());

    // Sound only: no visual track.
    std::string wav = dir.Path("tone.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", wav}).ok());
    EXPECT_EQ(CodeOf([&] { Set(wav); }), kMVModelErrNoVisualTrack);

    // Not a movie at all.
    WriteFile(dir.Path("notes.mov"), {'h', 'e', 'l', 'l', 'o'});
    // Five bytes of plain text under a movie extension: the name alone does not get a file
    // accepted.
    EXPECT_EQ(CodeOf([&] { Set(dir.Path("notes.mov")); }), kMVModelErrUnusableFormat);

    // Visual media of neither frame type: a text track only.
    std::string textPath = dir.Path("text.mov");
    {
        Movie movie = nullptr;
        short ref = 0;
        ASSERT_EQ(CreateMovieFileAtPath(textPath.c_str(), 'TVOD', -1, long(createMovieFileDeleteCurFile), &ref, &movie), noErr);
        // Track dimensions are 16.16 fixed-point numbers, hence the shift by 16.
        Track track = NewMovieTrack(movie, 160 << 16, 120 << 16, 0);
        Media media = NewTrackMedia(track, TextMediaType, 600, nullptr, 0);
        // Sixteen bytes are the bare sample description header without any text-specific fields;
        // descSize has to state the same length.
        Handle desc = NewHandleClear(16);
        reinterpret_cast<SampleDescription*>(*desc)->descSize = 16;
        reinterpret_cast<SampleDescription*>(*desc)->dataFormat = TextMediaType;
        // A text sample starts with its length as a big-endian 16-bit number, here 2, followed by
        // that many characters.
        const UInt8 text[] = {0, 2, 'h', 'i'};
        // Samples can be added to the media only between BeginMediaEdits and EndMediaEdits.
        ASSERT_EQ(BeginMediaEdits(media), noErr);
        // One sample lasting 600 units of the media's time scale of 600, which is one second.
        ASSERT_EQ(AddMediaSample2(media, text, sizeof text, 600, 0, desc, 1, 0, nullptr), noErr);
        ASSERT_EQ(EndMediaEdits(media), noErr);
        // Adding a sample only fills the media; this puts it on the track's timeline, from the
        // start and at normal speed (1 << 16 is 1.0 in fixed point).
        ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, 600, 1 << 16), noErr);
        short resId = 0;
        // Writes the movie's description into the file, without which the samples could not be
        // found again. It needs the open file, so it comes before CloseMovieFile.
        ASSERT_EQ(AddMovieResource(movie, ref, &resId, nullptr), noErr);
        CloseMovieFile(ref);
        DisposeHandle(desc);
        DisposeMovie(movie);
    }
    Boolean visual = false;
    long code = CodeOf([&] { Set(textPath); });
    // Either refusal passes; an accepted file, code 0, fails.
    EXPECT_TRUE(code == kMVModelErrUnusableFormat || code == kMVModelErrNoVisualTrack) << code;

    // The model still holds the first movie.
    EXPECT_TRUE(model.IsMovieSet());
    EXPECT_EQ(Std(model.GetMovieFileBaseName()), "good");
    EXPECT_EQ(model.GetMovieFrames(), 4);
    // The old work file must outlive a refused change, so the model may delete it only once the
    // new movie has been accepted.
    EXPECT_TRUE(std::filesystem::exists(workFile));
    (void)visual;
}

// Files cut short or empty, as a full card or an interrupted copy leaves them: each is either
// refused with a model error or, when what is left still holds frames, taken with those frames;
// never a crash, and a refusal leaves the movie the model held.
TEST_F(MovieModelTest, EmptyAndCutFilesAreRefusedOrTakenWhole) {
    const std::string avi = MakeMJpegAvi(dir, "whole.avi", 6, 10, 64, 48, false, true);
    const std::string asf = MakeAsf(dir, "whole.asf", 6, 10, 64, 48, "adpcm_g726");
    // The movie that every refusal below has to leave in place.
    Set(avi);
    const std::string aviBytes = vardo::test::ReadFile(avi), asfBytes = vardo::test::ReadFile(asf);
    // With mustRefuse set, only a refusal passes. Without it both outcomes are allowed, and the
    // loop checks whichever one occurred.
    struct Case {
        const char* name;
        std::string bytes;
        bool mustRefuse;
    } cases[] = {
        {"empty.avi", "", true},
        {"empty.asf", "", true},
        {"empty.mov", "", true},
        {"header.avi", aviBytes.substr(0, 12), true},
        {"header.asf", asfBytes.substr(0, 30), true},
        {"half.avi", aviBytes.substr(0, aviBytes.size() / 2), false},
        {"half.asf", asfBytes.substr(0, asfBytes.size() / 2), false},
        {"nearly.asf", asfBytes.substr(0, asfBytes.size() - 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        // The view carries the length of the bytes, so zero bytes inside a cut clip do not end it
        // early and the empty cases give files of length 0.
        ASSERT_TRUE(vardo::test::WriteFile(path, std::string_view(c.bytes)));
        const long code = CodeOf([&] { Set(path); });
        if (code != 0) {
            // The check relies on the model's error codes lying in one run between these two
            // constants; a new code outside that run would fail here.
            EXPECT_TRUE(code >= kMVModelErrNotEnoughMemory && code <= kMVModelErrSprite) << code;
            EXPECT_EQ(Std(model.GetMovieFileBaseName()), "whole");
            EXPECT_EQ(model.GetMovieFrames(), 6);
            // The model still holds the whole clip after a refusal, so only an accepted file needs
            // the reset at the end of the loop.
            continue;
        }
        EXPECT_FALSE(c.mustRefuse);
        EXPECT_GT(model.GetMovieFrames(), 0);
        Set(avi);  // back to the whole clip for the next case
    }
}

// A still as a one-frame movie: as large a picture as the movie editor takes, and no larger.
TEST_F(MovieModelTest, PicturesPastTheLargestSideAreRefusedAndKeepTheMovieItHad) {
    Set(MakeMJpegAvi(dir, "good.avi", 4, 10, 64, 48, false));
    // The limit holds for each side by itself: 5000 passes, while 5002 is refused as width and as
    // height. The accepted size must stay last, because it replaces the movie that the refused
    // ones expect to find.
    const struct Case {
        const char* size;
        long code;
    } cases[] = {{"8000x8000", kMVModelErrTooLarge},
                 {"5002x48", kMVModelErrTooLarge},
                 {"48x5002", kMVModelErrTooLarge},
                 {"5000x48", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string still = dir.Path(std::string("still-") + c.size + ".jpg");
        // The colour source never ends by itself; asking for one frame is what makes ffmpeg stop.
        ASSERT_TRUE(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                std::string("color=gray:s=") + c.size, "-frames:v", "1", "-pix_fmt",
                                "yuvj444p", still})
                        .ok());
        EXPECT_EQ(CodeOf([&] { Set(still); }), c.code);
        EXPECT_EQ(Std(model.GetMovieFileBaseName()), c.code ? "good" : "still-5000x48");
    }
}

TEST_F(MovieModelTest, TwoVideoTracksAreReportedAndNotTakenAsCameraClip) {
    std::string clip = MakeMJpegAvi(dir, "one.avi", 6, 10, 64, 48, true);
    std::string two = dir.Path("two.mov");
    {
        Movie movie = nullptr;
        short ref = 0;
        ASSERT_EQ(CreateMovieFileAtPath(two.c_str(), 'TVOD', -1, long(createMovieFileDeleteCurFile), &ref, &movie), noErr);
        // Each import adds a video track of its own, so importing the same clip twice gives the
        // two tracks that the count below confirms.
        ASSERT_EQ(vardo::qt::movieimport::ImportAVI(clip, movie), noErr);
        ASSERT_EQ(vardo::qt::movieimport::ImportAVI(clip, movie), noErr);
        ASSERT_EQ(GetMovieTrackCount(movie), 2);
        short resId = 0;
        ASSERT_EQ(AddMovieResource(movie, ref, &resId, nullptr), noErr);
        CloseMovieFile(ref);
        DisposeMovie(movie);
    }
    Set(two);
    EXPECT_TRUE(model.GetMovieMultiVideoTrack());
    // Both tracks come from a motion-JPEG AVI, yet the movie built from them does not count as
    // one.
    EXPECT_FALSE(model.GetMovieMJPEGAVI());
}

// One way of extracting and the times it must give. The argument is a double for all kinds and is
// cast to a whole number for 'n' and 'c'; the length of seconds is also the expected number of
// stills.
struct ExtractCase {
    const char* name;
    int frames, fps;
    char kind;  // 'n' every n frames, 's' seconds, 'c' count
    double arg;
    std::vector<double> seconds;
};

TEST_F(MovieModelTest, ExtractionTypesGiveTheFrameTimes) {
    // Steps and counts land on frame starts: a count of 4 from 10 frames takes indices 0, 3, 6 and
    // 9, both ends included. Intervals do not: 0.25 s stays 0.25 although the frame shown then
    // starts at 0.2. A time equal to the duration is left out, so 2.5 s steps through 10 s stop at
    // 7.5.
    const std::vector<ExtractCase> cases = {
        {"every 3rd of 10", 10, 10, 'n', 3, {0, 0.3, 0.6, 0.9}},
        {"every 4th of 10", 10, 10, 'n', 4, {0, 0.4, 0.8}},
        {"every frame", 5, 10, 'n', 1, {0, 0.1, 0.2, 0.3, 0.4}},
        {"step 0 is every frame", 5, 10, 'n', 0, {0, 0.1, 0.2, 0.3, 0.4}},
        {"2.5 s of 10 s", 40, 4, 's', 2.5, {0, 2.5, 5, 7.5}},
        {"0.25 s at 10 fps", 10, 10, 's', 0.25, {0, 0.25, 0.5, 0.75}},
        {"count 1", 10, 10, 'c', 1, {0}},
        {"count 2: first and last", 10, 10, 'c', 2, {0, 0.9}},
        {"count 4 spread", 10, 10, 'c', 4, {0, 0.3, 0.6, 0.9}},
        {"count N is every frame", 4, 10, 'c', 4, {0, 0.1, 0.2, 0.3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Set(MakeMJpegAvi(dir, "x" + std::to_string(c.frames) + "_" + std::to_string(c.fps) + ".avi",
                         c.frames, c.fps, 32, 24, false));
        // Any kind other than 'n' and 's' is taken as a count.
        if (c.kind == 'n')
            model.CreateStillItems((unsigned long)c.arg);
        else if (c.kind == 's')
            model.CreateStillItemsByInterval(c.arg);
        else
            model.CreateStillItemsByCount(long(c.arg));
        auto got = Times();
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(got.size(), c.seconds.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.seconds[i], 1e-9) << i;
        // New stills start out checked, whichever way they were made.
        EXPECT_EQ(model.GetCheckedCount(), long(got.size()));
    }
}

TEST_F(MovieModelTest, NextTimesMarkFramesAndTheLastFrame) {
    Set(MakeMJpegAvi(dir, "ten.avi", 10, 10, 32, 24, false));
    const double S = model.GetMovieTimeScale();
    model.CreateStillItemsByAll();
    ASSERT_EQ(model.GetStillItemCount(), 10);
    EXPECT_NEAR(model.GetStillItemAtIndex(0)->GetFrame()->GetNextInterestingTime(), 0.1, 1e-9);
    // The last frame has no successor. The model marks that with -1 in time scale units, which
    // becomes -1 / S once converted to seconds.
    EXPECT_DOUBLE_EQ(model.GetStillItemAtIndex(9)->GetFrame()->GetNextInterestingTime(), -1 / S);
    // Two interval stills inside one frame share the next time.
    model.CreateStillItemsByInterval(0.05);
    // The stills at 0 and 0.05 both lie in the first frame, which lasts until 0.1.
    EXPECT_DOUBLE_EQ(model.GetStillItemAtIndex(0)->GetFrame()->GetNextInterestingTime(),
                     model.GetStillItemAtIndex(1)->GetFrame()->GetNextInterestingTime());
    // Hand-picked stills keep pick order and doubles.
    model.CreateEmptyStillItem();
    model.AppendStillItem(0.55);
    model.AppendStillItem(0.2);
    model.AppendStillItem(0.2);
    EXPECT_EQ(Times(), (std::vector<double>{0.55, 0.2, 0.2}));
    // 0.55 lies inside the frame from 0.5 to 0.6, so the next time is that frame's end and not
    // 0.55 plus a frame length.
    EXPECT_NEAR(model.GetStillItemAtIndex(0)->GetFrame()->GetNextInterestingTime(), 0.6, 1e-9);
    // Bad indices, an iterator past the end, no interval.
    EXPECT_EQ(CodeOf([&] { model.GetStillItemAtIndex(3); }), paramErr);
    StillIterater it(&model);
    EXPECT_EQ(it.Count(), 3);
    it.Next(); it.Next(); it.Next();
    EXPECT_FALSE(it.More());
    EXPECT_EQ(it.Get(), nullptr);
    EXPECT_EQ(CodeOf([&] { model.CreateStillItemsByInterval(0.0); }), paramErr);
    // A refused interval leaves the hand-picked stills alone, so the argument has to be checked
    // before the old list is dropped.
    EXPECT_EQ(model.GetStillItemCount(), 3);
    model.RemoveAllStillItems();
    StillIterater empty(&model);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_FALSE(empty.More());
    EXPECT_EQ(empty.Get(), nullptr);
}

// The observer is a plain function without access to the fixture, so it leaves the last code and
// the number of posts here. The count is reset at the start of the test that uses it.
unsigned long gPosted = 0;
int gPosts = 0;
void Observe(const void*, unsigned long code) {
    gPosted = code;
    ++gPosts;
}

TEST_F(MovieModelTest, RotationPostsOnChangeAndBusyModelRefusesChanges) {
    // The fixture's address is the key under which the observer is later removed. The centre is
    // global and outlives this test, so leaving the observer there would keep a key to a destroyed
    // object.
    gNotificationCenter.AddObserver(this, Observe);
    gPosts = 0;
    // Type 2 is what the model starts with, so setting it is no change and posts nothing.
    model.SetRotationType(2);
    EXPECT_EQ(gPosts, 0);
    model.SetRotationType(3);
    model.SetRotationType(3);
    // Type 3 was set twice, but only the first call changed anything.
    EXPECT_EQ(gPosts, 1);
    EXPECT_EQ(gPosted, kSPQNotificationChangeRotation);
    EXPECT_EQ(model.GetRotationDegree(), 90);
    // Types 1, 3 and 4 turn by -90, 90 and 180 degrees; 2 means unturned, and values outside 1 to
    // 4 also give 0.
    for (auto [type, degrees] : std::vector<std::pair<unsigned long, long>>{{1, -90}, {2, 0}, {4, 180}, {0, 0}, {5, 0}}) {
        model.SetRotationType(type);
        EXPECT_EQ(model.GetRotationDegree(), degrees) << type;
    }
    gNotificationCenter.RemoveObserver(this);

    Set(MakeMJpegAvi(dir, "busy.avi", 3, 10, 32, 24, false));
    model.CreateStillItemsByAll();
    model.SetBusy(true);
    // A file the model accepted a moment ago, so only the busy state can be the reason for the
    // refusal.
    FSRef ref = RefOf(dir.Path("busy.avi"));
    EXPECT_EQ(CodeOf([&] { model.SetMovieFile(&ref); }), paramErr);
    EXPECT_EQ(CodeOf([&] { model.CreateStillItems(2); }), paramErr);
    EXPECT_EQ(CodeOf([&] { model.AppendStillItem(0); }), paramErr);
    // The model stands at 0 degrees after the loop above, so type 3 would be a real change and the
    // refusal is not just an ignored repeat.
    EXPECT_EQ(CodeOf([&] { model.SetRotationType(3); }), paramErr);
    EXPECT_EQ(model.GetStillItemCount(), 3);
    model.SetBusy(false);
}

} // namespace
