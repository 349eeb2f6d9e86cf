// The thumbnail cache and model: slots and eviction, thumbnails made once and copied for
// stills of the same frame, turned thumbnail movies, reactions to the program's notifications.
#include "library/Foundation/NotificationCenter.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/model/StillpickNotifications.h"
#include "quicktime/MovieCompositor.h"
#include "testing/stillpick/StillpickFixtures.h"
#include "testing/support/MissingTool.h"
#include "stillpick/thumbnail/ThumbnailModel.h"
#include "stillpick/thumbnail/ThumbnailTable.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace sptest;

namespace {

GWorldPtr NewWorld() {
    Rect r = {0, 0, 4, 4};
    GWorldPtr g = nullptr;
    NewGWorld(&g, 32, &r, nullptr, nullptr, 0);
    return g;
}

TEST(ThumbnailTableTest, SlotsEvictAndSurviveSizeZero) {
    ThumbnailModel model;  // only for the sizes
    StillpickModel movie;
    movie.Init();
    model.Init(&movie);
    ThumbnailTable* table = model.GetTable();
    for (auto [size, slots] : std::vector<std::pair<int, long>>{{0, 1013}, {1, 569}, {2, 253}, {3, 142}}) {
        model.SetThumbnailSize(size);
        model.UpdateCacheSize();
        EXPECT_EQ(table->GetCacheSize(), slots) << size;
    }
    model.SetThumbnailSize(1);
    model.UpdateCacheSize();
    GWorldPtr three = NewWorld(), other = NewWorld();
    table->SetThumbnail(3, three);
    EXPECT_EQ(table->GetThumbnail(3), three);
    EXPECT_EQ(table->GetThumbnail(572), nullptr);
    table->SetThumbnail(572, other);  // shares slot 3 and evicts it
    EXPECT_EQ(table->GetThumbnail(3), nullptr);
    EXPECT_EQ(table->GetThumbnail(572), other);
    EXPECT_EQ(table->GetEntryCount(), 1);
    // No slot count of 0: the modulus stays defined.
    table->SetCacheSize(0);
    EXPECT_EQ(table->GetCacheSize(), 1);
    EXPECT_EQ(table->GetKeyValueFromIndex(7), 0);
    // A change of movie, size or rotation empties the cache.
    gNotificationCenter.PostNotification(kSPQNotificationChangeSize);
    EXPECT_EQ(table->GetEntryCount(), 0);
}

class ThumbnailModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolInstalled("ffmpeg"))
            VARDO_MISSING_TOOL() << "ffmpeg is needed to make the clips";
        movie.Init();
        thumbnails.Init(&movie);
        FSRef ref = RefOf(MakeMJpegAvi(dir, "clip.avi", 6, 10, 160, 120, true));
        movie.SetMovieFile(&ref);
        gNotificationCenter.PostNotification(kSPQNotificationAll);
    }
    TempFolder dir;
    StillpickModel movie;
    ThumbnailModel thumbnails;
};

TEST_F(ThumbnailModelTest, MakesOnceCopiesSameFramesAndFollowsChanges) {
    // Interval stills every 0.05 s: stills 0 and 1 lie in the first frame.
    movie.CreateStillItemsByInterval(0.05);
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
    ASSERT_EQ(thumbnails.GetThumbnailItemCount(), movie.GetStillItemCount());
    EXPECT_EQ(thumbnails.GetFirstSelected(), -1);
    ASSERT_NE(thumbnails.GetThumbnailMovie(), nullptr);
    EXPECT_TRUE(thumbnails.MakeThumbnail(0));
    EXPECT_FALSE(thumbnails.MakeThumbnail(0));
    EXPECT_TRUE(thumbnails.MakeThumbnail(1));
    EXPECT_TRUE(thumbnails.MakeThumbnail(2));
    PixMapHandle a = thumbnails.GetThumbnail(0), b = thumbnails.GetThumbnail(1), c = thumbnails.GetThumbnail(2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ((*a)->bounds.right, 80);
    EXPECT_EQ((*a)->bounds.bottom, 60);
    size_t bytes = size_t((*a)->rowBytes) * 60;
    EXPECT_EQ(std::memcmp((*a)->baseAddr, (*b)->baseAddr, bytes), 0);
    EXPECT_NE(std::memcmp((*a)->baseAddr, (*c)->baseAddr, bytes), 0);  // testsrc moves its counter

    // A quarter turn: the thumbnail movie stands upright, the thumbnail keeps the grid's size.
    thumbnails.GetModelThumbnailByIndex(2)->SetSelected(true);
    EXPECT_EQ(thumbnails.GetFirstSelected(), 2);
    movie.SetRotationType(3);
    Rect box;
    GetMovieBox(thumbnails.GetThumbnailMovie(), &box);
    EXPECT_EQ(box.right - box.left, 60);
    EXPECT_EQ(box.bottom - box.top, 80);
    EXPECT_EQ(thumbnails.GetThumbnail(0), nullptr);
    EXPECT_EQ(thumbnails.GetFirstSelected(), -1);
    EXPECT_EQ(thumbnails.GetThumbnailItemCount(), movie.GetStillItemCount());
    EXPECT_TRUE(thumbnails.MakeThumbnail(0));
    EXPECT_EQ((*thumbnails.GetThumbnail(0))->bounds.right, 80);
    movie.SetRotationType(2);

    // The still list emptied and refilled: records go, then come back unselected.
    movie.CreateEmptyStillItem();
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
    EXPECT_EQ(thumbnails.GetThumbnailItemCount(), 0);
    movie.AppendStillItem(0.3);
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel | kSPQNotificationAppendThumbnail);
    EXPECT_EQ(thumbnails.GetThumbnailItemCount(), 1);
    EXPECT_FALSE(thumbnails.GetModelThumbnailByIndex(0)->GetSelected());

    thumbnails.MakePreviewMovie(200, 200);
    ASSERT_NE(thumbnails.GetPreviewMovie(), nullptr);
    GetMovieBox(thumbnails.GetPreviewMovie(), &box);
    EXPECT_EQ(box.right - box.left, 200);
    EXPECT_EQ(box.bottom - box.top, 200);
}

} // namespace
