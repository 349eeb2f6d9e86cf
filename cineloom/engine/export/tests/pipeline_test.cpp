// The edit pipeline's own decisions, on items whose movies are made in memory: where items
// go, which ranges build, the manual progress, fade lengths and the audio lane's end.
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"

#include "library/Foundation/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace modeltest;
using namespace exportsupport;

namespace {

// Filled by RecordPercent, a plain function with no object to write to. Because it outlives a
// test, SetUp empties it.
std::vector<int> gShown;
// Turns the 16.16 fraction into a rounded percentage. 0.4 arrives as 26214, and adding 0x8000
// before the shift gives 40, where plain truncation would give 39. Messages other than a percent
// update are ignored, and noErr lets the work go on.
OSErr RecordPercent(Movie, short message, short, Fixed percent, long) {
    if (message == movieProgressUpdatePercent)
        gShown.push_back(int((long(percent) * 100 + 0x8000) >> 16));
    return noErr;
}

struct RecordingExporter : MVModelExporter {
    using MVModelExporter::MVModelExporter;
    // The recorder is installed after the base Init, so nothing set there can replace it.
    void Init() override {
        MVModelExporter::Init();
        fProgressUPP = RecordPercent;
    }
};

// Gives each test an empty model and a work folder of its own. The model is reset in TearDown
// while the temporary folder still exists.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.Path("work");
        std::filesystem::create_directories(work);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        model.Init();
        gShown.clear();
    }
    void TearDown() override {
        model.Init();
        RemoveEditorTempFolder();
    }
    // Appends a clip to the storyboard. The transition belongs to the clip it follows, so it
    // overlaps this clip with the next one; zero means none. The cache gets its Init here, because
    // its accessors throw without it.
    StoryBoardItem* Add(double seconds, double transition = 0) {
        StoryBoardItem* item = MakeClip(seconds);
        UseTransition(item, transition > 0 ? kMVMTransitionCrossFade : kMVMTransitionNone,
                      transition);
        auto* temp = new StoryBoardItemTemp;
        temp->Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        item->SetTempData(temp);
        model.InsertStoryBoardItem(item, -1);
        return item;
    }
    static StoryBoardItemTemp* Cache(StoryBoardItem* item) {
        return dynamic_cast<StoryBoardItemTemp*>(item->GetTempData());
    }

    // Members are destroyed in reverse order, so the model goes first, while the folder and the
    // preferences are still there.
    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
};

} // namespace

TEST_F(Pipeline, ItemsOverlapByTheirTransitionAndRangesBuildOnlyWhatTheyName) {
    Add(5, 1.0);
    StoryBoardItem* second = Add(5);
    RecordingExporter exporter(&model);
    exporter.Init();
    Movie movie = NewTestMovie();
    ASSERT_EQ(exporter.EditMovies(movie, -1, -1, kMVMProcessPreview, kMVMEditTrim, nullptr,
                                  nullptr),
              0);
    // The first clip lasts 5 s and its transition 1 s, so the second starts at 4 s, which is 2400
    // at 600 units a second.
    EXPECT_EQ(GetTrackOffset(Cache(second)->GetEditedVideoTrack()), 2400);
    DisposeMovie(movie);

    // last = count: nothing built, nothing prepared.
    movie = NewTestMovie();
    // Items are numbered from 0, so with two of them the highest valid last index is 1. The
    // preparing call accepts 2, and it is EditMovies that refuses it and keeps the error.
    EXPECT_EQ(exporter.InitForEditMovies(0, 2), 0);
    EXPECT_EQ(exporter.EditMovies(movie, 0, 2, kMVMProcessPreview, kMVMEditTrim, nullptr,
                                  nullptr),
              kMVMExporterGenericError);
    EXPECT_EQ(GetMovieTrackCount(movie), 0);
    EXPECT_EQ(exporter.GetStickyError(), kMVMExporterGenericError);
    // first = last = count - 1: only the last item.
    exporter.InitForEditMovies(-1, -1);
    EXPECT_EQ(exporter.EditMovies(movie, 1, 1, kMVMProcessPreview, kMVMEditTrim, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetMovieTrackCount(movie), 1);
    // A range that begins at the second item puts it at time 0, not at the place it has in the
    // whole storyboard.
    EXPECT_EQ(GetTrackOffset(GetMovieIndTrack(movie, 1)), 0);
    DisposeMovie(movie);
}

TEST_F(Pipeline, ManualProgressRunsToAHundredExceptForTheTransitionDialog) {
    // Twelve items are more than the ten that may move the bar in the early steps, so a missing
    // limit would show as 48 instead of 40.
    for (int i = 0; i < 12; ++i)
        Add(1);
    RecordingExporter exporter(&model);
    exporter.Init();
    exporter.InitForEditMovies(-1, -1);
    Movie movie = NewTestMovie();
    ASSERT_EQ(exporter.EditMovies(movie, -1, -1, kMVMProcessTransitionPreview, MVMEditType(0x77),
                                  nullptr, nullptr),
              0);
    EXPECT_TRUE(gShown.empty());
    EXPECT_EQ(exporter.GetProgressPercent(), 0);
    DisposeMovie(movie);

    // The font scale is read before the edit and compared after it, because the edit must leave it
    // as it was.
    exporter.InitForEditMovies(-1, -1);
    const double ratio = exporter.GetTextFontScaleRatio();
    movie = NewTestMovie();
    ASSERT_EQ(exporter.EditMovies(movie, -1, -1, kMVMProcessPreview, MVMEditType(0x1FF), nullptr,
                                  nullptr),
              0);
    DisposeMovie(movie);
    // Four early steps move the bar by one for each of the first ten items; the effect step
    // takes it the rest of the way.
    ASSERT_FALSE(gShown.empty());
    // Sorted values mean the bar does not run backwards. A single 41 shows the effect step going
    // on from 40 one step at a time.
    EXPECT_TRUE(std::is_sorted(gShown.begin(), gShown.end()));
    EXPECT_NE(std::find(gShown.begin(), gShown.end(), 40), gShown.end());
    EXPECT_EQ(std::count(gShown.begin(), gShown.end(), 41), 1);
    EXPECT_EQ(gShown.back(), 100);
    EXPECT_EQ(exporter.GetProgressPercent(), 100);
    EXPECT_DOUBLE_EQ(exporter.GetTextFontScaleRatio(), ratio);
}

// Each case states the two lengths in seconds. A flagged fade is at most 2 s, and with both flags
// at most half the item: 5 s gives 2 and 2, while 3 s gives 1.5 and 1.5. A transition sets the
// length on its side even when the flag there is off.
TEST_F(Pipeline, FadeLengths) {
    MVModelExporter exporter(&model);
    const long scale = 600;
    struct Case {
        const char* name;
        double seconds;
        bool fadeIn, fadeOut;
        double incoming;  // the previous item's transition, 0 for none
        double outgoing;
        MVMEditType mask;
        double in, out;
    } cases[] = {
        {"3 s with both flags: half each", 3, true, true, 0, 0, MVMEditType(0x1FF), 1.5, 1.5},
        {"5 s with both flags: 2 s each", 5, true, true, 0, 0, MVMEditType(0x1FF), 2.0, 2.0},
        {"one flag on a short item: the whole item", 1.5, true, false, 0, 0, MVMEditType(0x1FF),
         1.5, 0},
        {"fade-out after a 2 s transition in 3.5 s: the 1.5 s rest in whole seconds", 3.5, false,
         true, 2.0, 0, MVMEditType(0x1FF), 2.0, 1.0},
        {"transitions both ways win over the flags", 5, false, false, 1.0, 0.5,
         MVMEditType(0x1FF), 1.0, 0.5},
        {"a single-item preview ignores transitions", 5, false, false, 1.0, 0.5, MVMEditType(0),
         0, 0},
        {"the transition dialog's second item keeps no outgoing one", 5, false, false, 1.0, 0.5,
         MVMEditType(0x77), 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is emptied for each case, so the item added first is the one directly before
        // the item under test.
        model.Init();
        StoryBoardItem* previous = Add(2, c.incoming);
        StoryBoardItem* item = Add(c.seconds, c.outgoing);
        item->GetAudio()->SetAudioFadeIn(c.fadeIn);
        item->GetAudio()->SetAudioFadeOut(c.fadeOut);
        double fades[2];
        // The length is passed in movie units, so 3 s is 1800. The result comes back in seconds,
        // fade-in first.
        exporter.AudioFadeLengths(item, previous, long(c.seconds * scale), scale, c.mask, fades);
        EXPECT_DOUBLE_EQ(fades[0], c.in);
        EXPECT_DOUBLE_EQ(fades[1], c.out);
    }
}

// The sounds follow one another at 0, 1.5 and 3 s over a 2 s storyboard. The third would start
// after the end and is left out; the second starts in time but has to be cut, or the movie would
// be longer than 1200 units.
TEST_F(Pipeline, AudioLaneItemsBeyondTheEndAreLeftOut) {
    Add(2);
    for (int i = 0; i < 3; ++i)
        model.InsertAudioLaneItem(MakeSound(1.5), -1);
    RecordingExporter exporter(&model);
    exporter.Init();
    exporter.InitForEditMovies(-1, -1);
    Movie movie = NewTestMovie();
    ASSERT_EQ(exporter.EditMovies(movie, -1, -1, kMVMProcessPreview,
                                  MVMEditType(kMVMEditTrim | kMVMEditAudioLane), nullptr, nullptr),
              0);
    int sound = 0;
    // Movie tracks are numbered from 1, so the loop includes the count itself.
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(GetMovieIndTrack(movie, i)), &type, nullptr,
                                   nullptr);
        sound += type == 'soun';
    }
    EXPECT_EQ(sound, 2);
    EXPECT_EQ(GetMovieDuration(movie), 1200) << "the storyboard's length";
    DisposeMovie(movie);
}
