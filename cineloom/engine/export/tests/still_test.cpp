// Still images as prepared one-frame movies in the item's cache slots, and their placement.
#include "ExportFixtures.h"

#include "toolbox/Gestalt.h"

using namespace exporttest;

namespace {

// A picture file made by ffmpeg: left half red, right half blue.
bool MakeHalves(const std::string& path, long width, long height) {
    const std::string half = std::to_string(width / 2) + "x" + std::to_string(height);
    return RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=" + half,
                       "-f", "lavfi", "-i", "color=blue:s=" + half, "-filter_complex",
                       "hstack,format=rgb24", "-frames:v", "1", path})
        .ok();
}

Fixed TrackWidth(Movie m) {
    Fixed w = 0, h = 0;
    GetTrackDimensions(GetMovieIndTrack(m, 1), &w, &h);
    return w;
}
Fixed TrackHeight(Movie m) {
    Fixed w = 0, h = 0;
    GetTrackDimensions(GetMovieIndTrack(m, 1), &w, &h);
    return h;
}

} // namespace

class Stills : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        if (!vardo::test::ToolInstalled("ffmpeg"))
            GTEST_SKIP() << "ffmpeg missing";
    }
    void TearDown() override {
        if (edited)
            DisposeMovie(edited);
        vardo::ResetGestaltForTesting();
        ExportTest::TearDown();
    }
    StoryBoardItem* AddStill(long width, long height, int orientation = 0) {
        const std::string path = dir.Path("still" + std::to_string(++fCount) + ".png");
        EXPECT_TRUE(MakeHalves(path, width, height));
        auto* item = new StoryBoardItem;
        MVModelMovie* m = item->GetMovie();
        m->SetFileRef(RefOf(path));
        m->SetMovieType(kMVMMovieTypeStill);
        m->SetOriginalMovieSize(width, height);
        m->SetOriginalRotAngle(orientation);
        item->GetPlayTime()->SetPlayEndTime(5.0);
        return Add(item);
    }
    Movie edited = nullptr;
    int fCount = 0;
};

TEST_F(Stills, DialogSlotSizes) {
    struct Case {
        long w, h;
        long slot0w, slot0h, slot1w, slot1h;
    } cases[] = {
        {3200, 2400, 640, 480, 960, 720},
        {3000, 2000, 640, 427, 960, 640},
        {200, 100, 200, 100, 200, 100},
    };
    for (const Case& c : cases) {
        StoryBoardItem* item = AddStill(c.w, c.h);
        Movie slots[3] = {};
        for (int z = 0; z < 3; ++z)
            ASSERT_EQ(exporter->ReMakeTrimRotateScaleStillImageMovie(item, MVMZoomCacheType(z),
                                                                     &slots[z]),
                      noErr);
        EXPECT_NEAR(Fix2X(TrackWidth(slots[0])), c.slot0w, 1) << c.w << "x" << c.h;
        EXPECT_NEAR(Fix2X(TrackHeight(slots[0])), c.slot0h, 1);
        EXPECT_NEAR(Fix2X(TrackWidth(slots[1])), c.slot1w, 1);
        EXPECT_NEAR(Fix2X(TrackHeight(slots[1])), c.slot1h, 1);
        EXPECT_EQ(GetMovieDuration(slots[0]), 99.5 * GetMovieTimeScale(slots[0]));
        model.DeleteMovie(0, 0);
    }
    StoryBoardItem* item = AddStill(320, 240);
    Movie none = nullptr;
    EXPECT_EQ(exporter->ReMakeTrimRotateScaleStillImageMovie(item, kMVMZoomCachePreview, &none),
              paramErr);
    EXPECT_EQ(exporter->ReMakeTrimRotateScaleStillImageMovieForPreviewExport(
                  item, kMVMZoomCacheDialog, &none),
              paramErr);
}

TEST_F(Stills, ZoomPositionRemakesOnlyThePreviewAndExportSlots) {
    StoryBoardItem* item = AddStill(640, 480);
    item->GetZoom()->SetZoomType(MVMZoomType(3));
    item->GetZoom()->SetZoomPosition(10, 10);
    auto makeAll = [&](Movie out[5]) {
        for (int z = 0; z < 3; ++z)
            ASSERT_EQ(
                exporter->ReMakeTrimRotateScaleStillImageMovie(item, MVMZoomCacheType(z), &out[z]),
                noErr);
        for (int z = 3; z < 5; ++z)
            ASSERT_EQ(exporter->ReMakeTrimRotateScaleStillImageMovieForPreviewExport(
                          item, MVMZoomCacheType(z), &out[z]),
                      noErr);
    };
    Movie first[5] = {}, again[5] = {}, moved[5] = {};
    makeAll(first);
    makeAll(again);
    for (int z = 0; z < 5; ++z)
        EXPECT_EQ(again[z], first[z]) << z;
    item->GetZoom()->SetZoomPosition(40, 30);
    makeAll(moved);
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(moved[z], first[z]) << z;
    for (int z = 3; z < 5; ++z)
        EXPECT_NE(moved[z], first[z]) << z;
    // The zoom is baked in: 200 % from (40, 30) moves the red-blue edge from 160 to 240.
    auto frame = Compose(moved[3], 0, 320, 240);
    EXPECT_TRUE(Near(frame->Get(230, 120), {255, 0, 0}, 8)) << frame->Get(230, 120);
    EXPECT_TRUE(Near(frame->Get(250, 120), {0, 0, 255}, 8)) << frame->Get(250, 120);
}

TEST_F(Stills, OrientedPictureIsUprightBeforeTheItemsRotation) {
    // Stored sideways with orientation 90: turned right, the red half is on top.
    StoryBoardItem* item = AddStill(320, 240, 90);
    for (MVMZoomCacheType slot : {kMVMZoomCachePreview, kMVMZoomCacheExport}) {
        Movie movie = nullptr;
        ASSERT_EQ(
            exporter->ReMakeTrimRotateScaleStillImageMovieForPreviewExport(item, slot, &movie),
            noErr);
        auto frame = Compose(movie, 0, 320, 240);
        EXPECT_TRUE(Near(frame->Get(160, 40), {255, 0, 0}, 8)) << slot << frame->Get(160, 40);
        EXPECT_TRUE(Near(frame->Get(160, 200), {0, 0, 255}, 8)) << slot << frame->Get(160, 200);
        // Upright it is 240 x 320: bars at the sides.
        EXPECT_TRUE(Near(frame->Get(20, 120), {0, 0, 0}, 8)) << slot << frame->Get(20, 120);
    }
    // The item's own mirror acts on the upright picture: up-down puts blue on top.
    item->GetRotation()->SetRotationType(kMVMRotationMirrorUpDown);
    Movie mirrored = nullptr;
    ASSERT_EQ(exporter->ReMakeTrimRotateScaleStillImageMovieForPreviewExport(
                  item, kMVMZoomCachePreview, &mirrored),
              noErr);
    auto frame = Compose(mirrored, 0, 320, 240);
    EXPECT_TRUE(Near(frame->Get(160, 40), {0, 0, 255}, 8)) << frame->Get(160, 40);
    EXPECT_TRUE(Near(frame->Get(160, 200), {255, 0, 0}, 8)) << frame->Get(160, 200);
    EXPECT_TRUE(Near(frame->Get(20, 120), {0, 0, 0}, 8)) << frame->Get(20, 120);
}

TEST_F(Stills, PlacedIntoTheEditedMovie) {
    StoryBoardItem* item = AddStill(640, 480);
    edited = NewEditedMovie();
    long at = 600;
    Track video = nullptr, black = nullptr;
    ASSERT_EQ(exporter->CreateTrimRotateScaleZoomStillImageMovie(item, 5.0, kMVMProcessPreview,
                                                                 edited, &at, &video, &black),
              noErr);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(black, nullptr);
    EXPECT_EQ(GetTrackOffset(video), 600);
    EXPECT_EQ(at, 600 + 3000);
    EXPECT_EQ(Temp(item)->GetEditedVideoTrack(), video);
    EXPECT_NE(Temp(item)->GetStillImageMovie(kMVMZoomCachePreview), nullptr);
    EXPECT_EQ(Temp(item)->GetStillImageMovie(kMVMZoomCacheDialog), nullptr);
    auto frame = Compose(edited, 1200, 320, 240);
    EXPECT_TRUE(Near(frame->Get(40, 120), {255, 0, 0}, 8));
    EXPECT_TRUE(Near(frame->Get(280, 120), {0, 0, 255}, 8));
    RgnHandle clip = GetMovieClipRgn(edited);
    ASSERT_NE(clip, nullptr);
    DisposeRgn(clip);
}

TEST_F(Stills, BelowQuickTime6AnExportUsesTheDialogSlots) {
    vardo::SetGestaltForTesting('qtim', 0x05008000);
    StoryBoardItem* item = AddStill(640, 480);
    edited = NewEditedMovie();
    long at = 0;
    Track video = nullptr;
    ASSERT_EQ(exporter->CreateTrimRotateScaleZoomStillImageMovie(item, 5.0, kMVMProcessExport,
                                                                 edited, &at, &video, nullptr),
              noErr);
    EXPECT_EQ(Temp(item)->GetStillImageMovie(kMVMZoomCacheExport), nullptr);
    for (int z = 0; z < 3; ++z)
        EXPECT_NE(Temp(item)->GetStillImageMovie(z), nullptr) << z;
    // Slot 0 holds it at 200 %, drawn back at the canvas's size.
    auto frame = Compose(edited, 600, 320, 240);
    EXPECT_TRUE(Near(frame->Get(40, 120), {255, 0, 0}, 8));
    EXPECT_TRUE(Near(frame->Get(280, 120), {0, 0, 255}, 8));
}
