/*
 * Checks the storyboard and audio lane of CineloomModel: range and state errors, shifting,
 * deleting, file properties, thumbnails and cached data, then the exception message table and a
 * clean quit. The fixture calls Init before each test, because a model without it answers list
 * calls with 1004. Fill, Order and Reset work as a set: Fill tags clips by their length, Order
 * reads the tags back as original indexes, and Reset lists the positions whose transition fell
 * back to none.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/MVModelMessageTable.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ItemList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace modeltest;

namespace {

class DocumentModel : public ::testing::Test {
protected:
    void SetUp() override { model.Init(); }

    // Builds a storyboard of n clips whose play lengths are 1, 2, 3 ... seconds, so each
    // item can be told by its length, and sets every transition to a cross fade.
    void Fill(int n) {
        for (int i = 0; i < n; ++i) {
            model.InsertStoryBoardItem(MakeClip(i + 1.0), -1);
            model.GetMovieTransition(short(i))->SetTransitionType(kMVMTransitionCrossFade);
            model.GetMovieTransition(short(i))->SetTransitionDuration(0.5);
        }
    }
    // Turns each play length back into the index Fill gave it, so the clip of 3 seconds reads as
    // 2. It holds only for clips made by Fill.
    std::vector<int> Order() {
        std::vector<int> out;
        for (short i = 0; i < model.GetMovieCount(); ++i)
            out.push_back(int(model.GetMovie(i)->GetMovieDuration()) - 1);
        return out;
    }
    // Returns positions in the present order, not original indexes. Fill leaves its transitions at
    // cross fade and 0.5 seconds, so one that reads none was reset by the call under test, and it
    // must be back at 2.0 seconds as well.
    std::vector<int> Reset() {
        std::vector<int> out;
        for (short i = 0; i < model.GetMovieCount(); ++i)
            if (model.GetMovieTransition(i)->GetTransitionType() == kMVMTransitionNone) {
                EXPECT_EQ(model.GetMovieTransition(i)->GetTransitionDuration(), 2.0);
                out.push_back(i);
            }
        return out;
    }

    Preferences prefs;
    CineloomModel model;
};

// Returns the code of the FoundationException that the call throws, or 0 when it returns normally,
// so a table can list success and failure alike. Other exception types pass through and fail the
// test. Without a throw, location keeps its old text.
long CodeOf(const std::function<void()>& f, std::string* location = nullptr) {
    try {
        f();
    } catch (const FoundationException& e) {
        if (location)
            *location = e.GetExplanation().value_or("");
        return e.GetCode();
    }
    return 0;
}

} // namespace

TEST_F(DocumentModel, RangesAndErrors) {
    Fill(3);
    CineloomModel bare;
    struct Case {
        const char* name;
        std::function<void()> call;
        long code;
    } cases[] = {
        {"item -1", [&] { model.GetStoryBoardItem(-1); }, 1003},
        {"item past the end", [&] { model.GetMovie(3); }, 1003},
        {"audio item of an empty lane", [&] { model.GetAudioDetail(0); }, 1003},
        {"first after last", [&] { model.DeleteMovie(2, 1); }, 1003},
        {"last past the end", [&] { model.ShiftMovie(0, 3, 1); }, 1003},
        {"missing value object", [&] { model.SetMovieTime(0, 0, nullptr, 0); }, 1003},
        {"transition past the end", [&] { model.DeleteTransition(3); }, 1003},
        {"no lists: count", [&] { bare.GetMovieCount(); }, 1004},
        {"no lists: audio count", [&] { bare.GetAudioCount(); }, 1004},
        {"no lists: shift", [&] { bare.ShiftMovie(0, 0, 1); }, 1004},
        {"empty lane does nothing", [&] { model.DeleteAudio(5, 9); }, 0},
        {"-1 forms", [&] { model.ShiftMovie(-1, -1, 0); }, 0},
        {"property past the end", [&] { model.GetMovieProperty(3); }, 1003},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOf(c.call), c.code) << c.name;

    std::string where;
    EXPECT_EQ(CodeOf([&] { model.SetMovieRotation(5, 6, nullptr, 0); }, &where), 1003);
    EXPECT_EQ(where, "SetMovieRotation");
    // A nested model failure keeps its own name; a list failure passes as -50.
    EXPECT_EQ(CodeOf([&] { bare.DeleteMovie(0, 0); }, &where), 1004);
    EXPECT_EQ(where, "GetMovieCount");
    // A refused insert leaves the item with the caller, so the unique_ptr still has to free it.
    // Index 9 is out of range for the three clips from Fill.
    std::unique_ptr<StoryBoardItem> refused(MakeClip(1));
    EXPECT_EQ(CodeOf([&] { model.InsertStoryBoardItem(refused.get(), 9); }, &where), 1003);
    try {
        ItemList list;
        list.GetItem(5);
        FAIL();
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), -50);
    }
}

// Reset must list just the clips whose next neighbour changed. For 3, 3, -2 clip 3 lands at 1:
// clip 0 is now followed by 3, clip 3 by 1 and clip 2 by 4, which gives positions 0, 1 and 3. The
// target is clamped so that the block stays whole: two clips out of five can start at 3 at most.
TEST_F(DocumentModel, ShiftMovieOrdersAndTransitions) {
    struct Case {
        const char* name;
        short first, last, offset;
        std::vector<int> order;
        std::vector<int> reset;
    } cases[] = {
        {"to the front clamps", 0, 0, -1, {0, 1, 2, 3, 4}, {}},
        {"far to the end clamps to 3", 0, 1, 100, {2, 3, 4, 0, 1}, {2, 4}},
        {"one back", 3, 3, -2, {0, 3, 1, 2, 4}, {0, 1, 3}},
        {"16-bit wrap lands at the end", 1, 1, 32767, {0, 2, 3, 4, 1}, {0, 3, 4}},
    };
    for (const Case& c : cases) {
        // Each row needs five fresh clips. Without Init the clips of the last row would stay in
        // front, and Fill would set its transitions on those.
        model.Init();
        Fill(5);
        model.ShiftMovie(c.first, c.last, c.offset);
        EXPECT_EQ(Order(), c.order) << c.name;
        EXPECT_EQ(Reset(), c.reset) << c.name;
    }
    // The large offset of the fault: first 50 with offset 32767 in a storyboard of 60.
    model.Init();
    Fill(60);
    // 50 + 32767 is 32817, more than a signed 16-bit number holds, so a sum kept in a short would
    // turn negative and look like a move to the front. Clip 50 must end up last.
    model.ShiftMovie(50, 50, 32767);
    EXPECT_EQ(Order().back(), 50);
}

TEST_F(DocumentModel, DeleteMovieAndTransitions) {
    Fill(4);
    // Clip 0 now runs into clip 3 and loses its transition. Clip 3 was last before and is last
    // after, so its cross fade stays.
    model.DeleteMovie(1, 2);
    EXPECT_EQ(Order(), (std::vector<int>{0, 3}));
    EXPECT_EQ(Reset(), (std::vector<int>{0}));
    model.GetMovieTransition(0)->SetTransitionType(kMVMTransitionPage);
    model.DeleteMovie(-1, -1);
    EXPECT_EQ(model.GetMovieCount(), 0);
    model.InsertAudioLaneItem(MakeSound(1), -1);
    model.InsertAudioLaneItem(MakeSound(2), -1);
    model.ShiftAudio(1, 1, -1);
    EXPECT_EQ(model.GetAudio(0)->GetMovieDuration(), 2.0);
    model.DeleteAudio(0, 0);
    EXPECT_EQ(model.GetAudioCount(), 1);
}

TEST_F(DocumentModel, PropertiesOfPresentAndRemovedFiles) {
    TempFolder dir;
    std::string clip = dir.Path("clip.avi"), sound = dir.Path("sound.wav");
    std::ofstream(clip) << std::string(1000, 'x');
    std::ofstream(sound) << std::string(500, 'y');
    StoryBoardItem* item = MakeClip(3.0, 640, 480);
    item->GetMovie()->SetFileRef(RefOf(clip));
    item->GetMovie()->SetOriginalRotAngle(90);
    model.InsertStoryBoardItem(item, -1);
    AudioLaneItem* lane = MakeSound(2.0);
    lane->GetMovie()->SetFileRef(RefOf(sound));
    model.InsertAudioLaneItem(lane, -1);

    MVModelProperty p = model.GetMovieProperty(0);
    char name[64] = {};
    CFStringGetCString(p.GetFileName(), name, sizeof name, kCFStringEncodingUTF8);
    EXPECT_STREQ(name, "clip.avi");
    // The folder as this system writes paths, slashes and all, not the colon form.
    char folder[1024] = {};
    ASSERT_NE(p.GetFilePath(), nullptr);
    CFStringGetCString(p.GetFilePath(), folder, sizeof folder, kCFStringEncodingUTF8);
    EXPECT_EQ(std::string(folder), std::filesystem::path(clip).parent_path().string());
    EXPECT_EQ(p.GetFileLogicalSize(), 1000u);
    EXPECT_EQ(p.GetVideoWidth(), 480) << "exchanged for a 90-degree source";
    EXPECT_EQ(p.GetVideoHeight(), 640);
    MVModelProperty a = model.GetAudioProperty(0);
    EXPECT_EQ(a.GetFileLogicalSize(), 500u);

    std::filesystem::remove(clip);
    std::filesystem::remove(sound);
    // The two lanes answer a lost file differently: the movie query throws a negative code, while
    // the audio query still returns, with no name, a size of 0 and the duration the model holds.
    EXPECT_LT(CodeOf([&] { model.GetMovieProperty(0); }), 0);
    MVModelProperty gone = model.GetAudioProperty(0);
    EXPECT_EQ(gone.GetFileName(), nullptr);
    EXPECT_EQ(gone.GetFileLogicalSize(), 0u);
    EXPECT_EQ(gone.GetDuration(), 2.0);
}

TEST_F(DocumentModel, ReMakeThumbnailMovie) {
    Fill(2);
    model.SetThumbnailGeometry(160, 120, true);
    model.ReMakeThumbnailMovie(nullptr, true, 160, 120, -1, -1);
    EXPECT_EQ(model.GetMovie(0)->GetThumbnail(), nullptr) << "same geometry: nothing to do";
    model.ReMakeThumbnailMovie(nullptr, true, 147, 120, -1, -1);
    Movie first = model.GetMovie(0)->GetThumbnail();
    ASSERT_NE(first, nullptr);
    MovieController c = model.GetMovie(0)->GetMovieController();
    ASSERT_NE(c, nullptr);
    Boolean badge = false;
    MCDoAction(c, mcActionGetUseBadge, &badge);
    EXPECT_TRUE(badge);
    TimeRecord t = {300, 600, nullptr};
    MCDoAction(c, mcActionGoToTime, &t);
    // Sizes of -1 rebuild clip 0 without giving a new geometry. The thumbnail is replaced, yet the
    // position of its controller, 300 at 600 units a second or half a second in, has to carry
    // over.
    model.ReMakeThumbnailMovie(nullptr, true, -1, -1, 0, 0);
    EXPECT_NE(model.GetMovie(0)->GetThumbnail(), first);
    TimeScale scale = 0;
    EXPECT_EQ(MCGetCurrentTime(model.GetMovie(0)->GetMovieController(), &scale), 300);
    EXPECT_EQ(scale, 600);
}

TEST_F(DocumentModel, QueriesAndCaches) {
    Fill(2);
    EXPECT_FALSE(model.HasASFMovie());
    model.GetMovie(1)->SetCodecType('m2VS');
    EXPECT_TRUE(model.HasMPEG2PSMovie());
    model.GetMovie(0)->SetCodecType('vASF');
    model.GetMovie(0)->SetMovieType(kMVMMovieTypeStill);
    EXPECT_FALSE(model.HasASFMovie()) << "only movie clips count";
    // Static because a local struct may not use automatic variables of the function around it.
    // DeleteTemp must destroy both caches to bring the count back to 0.
    static int alive = 0;
    struct Cache : MVModelTemp {
        Cache() { ++alive; }
        ~Cache() override { --alive; }
    };
    model.GetStoryBoardItem(0)->SetTempData(new Cache);
    model.GetStoryBoardItem(1)->SetTempData(new Cache);
    model.DeleteTemp();
    EXPECT_EQ(alive, 0);
}

TEST(ModelMessageTable, EveryRowThroughTheException) {
    ProgramTraits traits;
    traits.modelTable = kMVModelExceptionMessageTable;
    SetCurrentProgram(&traits);
    int rows = 0;
    for (const ErrorMessageTable* row = kMVModelExceptionMessageTable; row->code; ++row) {
        ++rows;
        MVModelException e(row->code, "Somewhere");
        EXPECT_EQ(e.CreateErrorString(row->code), row->message) << row->code;
        EXPECT_EQ(e.CreateExplanationString(row->code), row->explanation) << row->code;
    }
    EXPECT_EQ(rows, 36);
    MVModelException generic(1003, "SetMovieTime");
    EXPECT_EQ(generic.CreateErrorString(1003), kCouldNotDoThisOperation);
    // The traits object lives in this function, so the global pointer to it must be cleared before
    // it goes.
    SetCurrentProgram(nullptr);
}

// A program that keeps its document in a static object made before any movie: at exit that
// object goes after the movie layer's own state, and disposing its movies then must still be
// safe, so the program quits cleanly.
struct KeptAtExit {
    Preferences prefs;
    CineloomModel model;
    ~KeptAtExit() { model.Init(); }
};

TEST(ModelAtExit, AModelInAStaticObjectQuitsCleanly) {
    // The threadsafe style starts the test program again for the child, so the static object is
    // built there before any movie of an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects, which is the step under test. Status 3
    // tells a wrong clip count from a crash at exit.
    EXPECT_EXIT(
        {
            static KeptAtExit kept;
            kept.model.Init();
            for (int i = 0; i < 3; ++i)
                kept.model.InsertStoryBoardItem(MakeClip(1.0 + i), -1);
            kept.model.InsertAudioLaneItem(MakeSound(2.0), -1);
            std::exit(kept.model.GetMovieCount() == 3 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
