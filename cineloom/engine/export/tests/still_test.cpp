// Still images as prepared one-frame movies in the item's cache slots, and their placement.
#include "cineloom/engine/export/tests/ExportFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"
#include "testing/support/MissingTool.h"

#include "toolbox/Gestalt.h"

using namespace exporttest;
using namespace exportsupport;

namespace {

// A picture file made by ffmpeg: left half red, right half blue.
bool MakeHalves(const std::string& path, long width, long height) {
    // Each half is width / 2 wide, so 640 x 480 is joined from two 320 x 480 sources and the
    // colour edge lies at x = 320. An odd width loses a pixel: 201 gives 200.
    const std::string half = std::to_string(width / 2) + "x" + std::to_string(height);
    // The lavfi colour sources never end by themselves, so "-frames:v 1" is what stops ffmpeg
    // after one picture; "-y" lets it replace an existing file without asking.
    return RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=" + half,
                       "-f", "lavfi", "-i", "color=blue:s=" + half, "-filter_complex",
                       "hstack,format=rgb24", "-frames:v", "1", path})
        .ok();
}

// QuickTime counts tracks from 1. The result is a 16.16 Fixed, which callers turn into a number
// with Fix2X, and it is the track's own size before its matrix is applied.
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

// Fixture for stills of any size and orientation. AddStill makes the picture and its item; a test
// that fills `edited` leaves the disposal to TearDown.
class Stills : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        if (!vardo::test::ToolInstalled("ffmpeg"))
            VARDO_MISSING_TOOL() << "ffmpeg missing";
    }
    // The edited movie goes before the base fixture is torn down, and the Gestalt override is
    // dropped here so that a QuickTime version set by one test does not reach the next.
    void TearDown() override {
        if (edited)
            DisposeMovie(edited);
        vardo::ResetGestaltForTesting();
        ExportTest::TearDown();
    }
    // Builds the item field by field instead of importing the file. Width and height are those of
    // the stored picture, before the orientation is applied, and the counter gives each picture
    // its own file name.
    StoryBoardItem* AddStill(long width, long height, int orientation = 0) {
        const std::string path = dir.Path("still" + std::to_string(++fCount) + ".png");
        EXPECT_TRUE(MakeHalves(path, width, height));
        auto* item = new StoryBoardItem;
        MVModelMovie* m = item->GetMovie();
        m->SetFileRef(RefOf(path));
        m->SetMovieType(kMVMMovieTypeStill);
        m->SetOriginalMovieSize(width, height);
        m->SetOriginalRotAngle(orientation);
        // Five seconds of play time, which the placement test expects to find again as 3000 units
        // of 1/600 s.
        item->GetPlayTime()->SetPlayEndTime(5.0);
        return Add(item);
    }
    Movie edited = nullptr;
    int fCount = 0;
};

TEST_F(Stills, DialogSlotSizes) {
    // Slot 0 fits the picture into 640 x 480 and slot 1 into 960 x 720, keeping its shape and
    // never enlarging it. For 3000 x 2000 the width decides: 640 / 3000 x 2000 = 426.67, so 427,
    // and 960 / 3000 x 2000 = 640. The 200 x 100 picture already fits and stays as it is.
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
        // Slot 2 must build without error too, though its size is not compared below.
        for (int z = 0; z < 3; ++z)
            ASSERT_EQ(exporter->ReMakeTrimRotateScaleStillImageMovie(item, MVMZoomCacheType(z),
                                                                     &slots[z]),
                      noErr);
        // One pixel of tolerance covers heights that do not come out whole, such as 426.67.
        EXPECT_NEAR(Fix2X(TrackWidth(slots[0])), c.slot0w, 1) << c.w << "x" << c.h;
        EXPECT_NEAR(Fix2X(TrackHeight(slots[0])), c.slot0h, 1);
        EXPECT_NEAR(Fix2X(TrackWidth(slots[1])), c.slot1w, 1);
        EXPECT_NEAR(Fix2X(TrackHeight(slots[1])), c.slot1h, 1);
        // The slot's movie lasts 99.5 s in its own time scale, whatever the item's play time of 5
        // s says; the play range is applied on placement.
        EXPECT_EQ(GetMovieDuration(slots[0]), 99.5 * GetMovieTimeScale(slots[0]));
        model.DeleteMovie(0, 0);
    }
    StoryBoardItem* item = AddStill(320, 240);
    // The two builders divide the slots between them: the dialog one refuses the preview slot and
    // the preview and export one refuses a dialog slot, both with paramErr.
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
    // Fills slots 0 to 2 through the dialog builder and 3 and 4 through the other. A failed ASSERT
    // leaves only this lambda, so the comparisons after the call still run.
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
    // With no setting changed, the second call must hand back the very same Movie, which is why
    // the handles are compared and not the pictures.
    for (int z = 0; z < 5; ++z)
        EXPECT_EQ(again[z], first[z]) << z;
    item->GetZoom()->SetZoomPosition(40, 30);
    makeAll(moved);
    // The dialog slots do not depend on the zoom position, so moving it leaves their movies in
    // place.
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(moved[z], first[z]) << z;
    for (int z = 3; z < 5; ++z)
        EXPECT_NE(moved[z], first[z]) << z;
    // The zoom is baked in: 200 % from (40, 30) moves the red-blue edge from 160 to 240.
    auto frame = Compose(moved[3], 0, 320, 240);
    // The edge is at (160 - 40) x 2 = 240, and the samples lie 10 pixels to either side. Under the
    // first position, (10, 10), it would be at 300 and x = 250 would still be red.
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
        // The upright 240 x 320 picture is scaled by 240 / 320 = 0.75 to 180 x 240. Centred, it
        // covers x from 70 to 250, so x = 160 hits the picture and x = 20 the left bar.
        EXPECT_TRUE(Near(frame->Get(160, 40), {255, 0, 0}, 8)) << slot << frame->Get(160, 40);
        EXPECT_TRUE(Near(frame->Get(160, 200), {0, 0, 255}, 8)) << slot << frame->Get(160, 200);
        // Upright it is 240 x 320: bars at the sides.
        EXPECT_TRUE(Near(frame->Get(20, 120), {0, 0, 0}, 8)) << slot << frame->Get(20, 120);
    }
    // The item's own mirror acts on the upright picture: up-down puts blue on top.
    item->GetRotation()->SetRotationType(kMVMRotationMirrorUpDown);
    // The loop above has already filled the preview slot, so this call must notice the changed
    // rotation; a reused movie would still show red on top.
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
    // Goes in as the place to insert and comes back as the end of the inserted stretch: 600 + 5 s
    // x 600 = 3600.
    long at = 600;
    Track video = nullptr, black = nullptr;
    ASSERT_EQ(exporter->CreateTrimRotateScaleZoomStillImageMovie(item, 5.0, kMVMProcessPreview,
                                                                 edited, &at, &video, &black),
              noErr);
    ASSERT_NE(video, nullptr);
    // The 640 x 480 picture has the same 4:3 shape as the 320 x 240 canvas, and no black track is
    // made for it.
    EXPECT_EQ(black, nullptr);
    EXPECT_EQ(GetTrackOffset(video), 600);
    EXPECT_EQ(at, 600 + 3000);
    EXPECT_EQ(Temp(item)->GetEditedVideoTrack(), video);
    // A preview build fills the preview slot and leaves the dialog slot empty.
    EXPECT_NE(Temp(item)->GetStillImageMovie(kMVMZoomCachePreview), nullptr);
    EXPECT_EQ(Temp(item)->GetStillImageMovie(kMVMZoomCacheDialog), nullptr);
    auto frame = Compose(edited, 1200, 320, 240);
    EXPECT_TRUE(Near(frame->Get(40, 120), {255, 0, 0}, 8));
    EXPECT_TRUE(Near(frame->Get(280, 120), {0, 0, 255}, 8));
    // GetMovieClipRgn returns a copy that the caller has to dispose of, or null when the movie has
    // no clip; the placement must have set one.
    RgnHandle clip = GetMovieClipRgn(edited);
    ASSERT_NE(clip, nullptr);
    DisposeRgn(clip);
}

TEST_F(Stills, BelowQuickTime6AnExportUsesTheDialogSlots) {
    // The leading byte 5 makes the version older than 6. It has to be set before the build, which
    // then picks the slots accordingly.
    vardo::SetGestaltForTesting('qtim', 0x05008000);
    StoryBoardItem* item = AddStill(640, 480);
    edited = NewEditedMovie();
    long at = 0;
    Track video = nullptr;
    ASSERT_EQ(exporter->CreateTrimRotateScaleZoomStillImageMovie(item, 5.0, kMVMProcessExport,
                                                                 edited, &at, &video, nullptr),
              noErr);
    // One call fills all three dialog slots, and the export slot that an export would otherwise be
    // expected to use stays empty.
    EXPECT_EQ(Temp(item)->GetStillImageMovie(kMVMZoomCacheExport), nullptr);
    for (int z = 0; z < 3; ++z)
        EXPECT_NE(Temp(item)->GetStillImageMovie(z), nullptr) << z;
    // Slot 0 holds it at 200 %, drawn back at the canvas's size.
    auto frame = Compose(edited, 600, 320, 240);
    EXPECT_TRUE(Near(frame->Get(40, 120), {255, 0, 0}, 8));
    EXPECT_TRUE(Near(frame->Get(280, 120), {0, 0, 255}, 8));
}

namespace {

// Looks at the dialog slots 0 to 2 only; a movie in the preview or export slot does not count.
bool AnyStillSlot(StoryBoardItemTemp* temp) {
    for (long z = 0; z < 3; ++z)
        if (temp->GetStillImageMovie(z))
            return true;
    return false;
}

// True for a quarter turn, which puts values off the matrix's diagonal. A half turn or a mirror
// only changes signs on the diagonal and answers false.
bool Rotates(Track t) {
    return MatrixEntry(t, 0, 1) != 0 || MatrixEntry(t, 1, 0) != 0;
}

} // namespace

// A still zoomed past 100 % needs its real-size movie: the dialog previews build it (the
// trim of its source never runs), except the rotation preview, which always trims.
TEST_F(Stills, OneItemPreviewsTakeTheStillPathButTheRotationPreviewTrims) {
    // Each lambda gives one preview call the same signature, ignoring the rectangle where the call
    // takes none. In the last row `tracksAtLeast` is 0, which is checked as exactly no tracks.
    struct Row {
        const char* name;
        std::function<Movie(MVModelExporter&, short, DoubleRect*)> make;
        bool withRect;
        bool stillBuilt;
        long tracksAtLeast;
    } rows[] = {
        {"play time", [](MVModelExporter& x, short i, DoubleRect*) { return x.MakePlayTimePreviewMovie(i); }, false, true, 1},
        {"rotation", [](MVModelExporter& x, short i, DoubleRect*) { return x.MakeRotationPreviewMovie(i); }, false, false, 1},
        {"effect", [](MVModelExporter& x, short i, DoubleRect* r) { return x.MakeEffectPreviewMovie(i, r); }, false, true, 1},
        {"effect with the image rectangle", [](MVModelExporter& x, short i, DoubleRect* r) { return x.MakeEffectPreviewMovie(i, r); }, true, true, 1},
        {"text", [](MVModelExporter& x, short i, DoubleRect*) { return x.MakeTextPreviewMovie(i); }, false, true, 1},
        {"zoom", [](MVModelExporter& x, short i, DoubleRect* r) { return x.MakeZoomPreviewMovie(i, r); }, false, true, 1},
        {"zoom with the image rectangle: nothing built", [](MVModelExporter& x, short i, DoubleRect* r) { return x.MakeZoomPreviewMovie(i, r); }, true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Imported as the program imports a picture, so the rotation preview has a movie to trim.
        const std::string path = dir.Path("picture" + std::to_string(++fCount) + ".png");
        ASSERT_TRUE(MakeHalves(path, 640, 480));
        FSRef ref = RefOf(path);
        model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
        StoryBoardItem* item = model.GetStoryBoardItem(short(model.GetMovieCount() - 1));
        // Guards the premise of the rows: had the import not made a still of the picture, the slot
        // checks below would say nothing about the still path.
        ASSERT_EQ(item->GetMovie()->GetMovieType(), kMVMMovieTypeStill);
        // The zoom past 100 % makes the still need its real-size movie; the play range from 1 to 4
        // s gives the 3 s checked below.
        item->GetZoom()->SetZoomType(kMVMZoom150);
        item->GetRotation()->SetRotationType(kMVMRotationRight90);
        item->GetPlayTime()->SetPlayStartTime(1.0);
        item->GetPlayTime()->SetPlayEndTime(4.0);
        const short index = short(model.GetMovieCount() - 1);
        // Starts at zero, so a positive width afterwards shows that the call filled it in.
        DoubleRect rect{};
        Movie movie = nullptr;
        ASSERT_EQ(CodeOf([&] { movie = row.make(*exporter, index, row.withRect ? &rect : nullptr); }), 0);
        // The row that builds nothing must also return a movie, one without tracks.
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(AnyStillSlot(Temp(item)), row.stillBuilt);
        if (row.tracksAtLeast == 0) {
            EXPECT_EQ(GetMovieTrackCount(movie), 0);
        } else {
            ASSERT_GE(GetMovieTrackCount(movie), row.tracksAtLeast);
            // The play range's length either way: the still path builds 3 s, the trim cuts them.
            EXPECT_NEAR(double(GetMovieDuration(movie)) / GetMovieTimeScale(movie), 3.0, 0.05);
        }
        if (row.withRect && row.stillBuilt) {
            EXPECT_GT(rect.right - rect.left, 0.0);
        }
        // The returned movie belongs to the caller, so each row disposes of its own.
        DisposeMovie(movie);
    }
}

// The pipeline on a still that needs its real-size movie: the still-image builder has rotated
// and zoomed it, so the rotate-and-scale and zoom steps leave it alone; its effect and its
// caption are still made. A movie item with the same settings is rotated by the steps.
TEST_F(Stills, AStillSkippedByRotationAndZoomButCaptioned) {
    StoryBoardItem* still = AddStill(640, 480);
    StoryBoardItem* clip = Add(MakeSolidClip(5, 320, 240, {0, 200, 0}));
    for (StoryBoardItem* item : {still, clip}) {
        item->GetZoom()->SetZoomType(kMVMZoom150);
        item->GetRotation()->SetRotationType(kMVMRotationRight90);
        item->GetEffect()->SetEffectType(kMVMEffectRGBColorBalance);
        QTAtomContainer p = MakeStoredEffectParameter(1, 0, 100, 100, 0, 0);
        item->GetEffect()->SetEffectParameter(p);
        QTDisposeAtomContainer(p);
        item->GetEffect()->SetEffectStartTime(0);
        item->GetEffect()->SetEffectEndTime(5);
        SetCaption(item, kMVMTextCenter, "Still", 0, 4);
    }
    // Both items have the same zoom and rotation, so it is being a still that makes the
    // difference; the rest of the test depends on these two answers.
    ASSERT_TRUE(exporter->NeedRealSizeStillImageMovie(still));
    ASSERT_FALSE(exporter->NeedRealSizeStillImageMovie(clip));
    edited = NewEditedMovie();
    ASSERT_EQ(exporter->InitForEditMovies(-1, -1), 0);
    ASSERT_EQ(exporter->EditMovies(edited, -1, -1, kMVMProcessPreview, MVMEditType(0x1FF),
                                   nullptr, nullptr),
              0);
    Track stillVideo = Temp(still)->GetEditedVideoTrack();
    Track clipVideo = Temp(clip)->GetEditedVideoTrack();
    ASSERT_NE(stillVideo, nullptr);
    ASSERT_NE(clipVideo, nullptr);
    // The still's quarter turn is already in its pixels, so its track matrix must not turn it a
    // second time. The clip has its turn in the track matrix alone.
    EXPECT_FALSE(Rotates(stillVideo)) << "the still arrives upright in its rotated picture";
    EXPECT_TRUE(Rotates(clipVideo));
    // Being passed over by the rotation and zoom steps must not make the still miss the later
    // ones.
    for (StoryBoardItem* item : {still, clip}) {
        SCOPED_TRACE(item == still ? "still" : "movie");
        EXPECT_NE(Temp(item)->GetEditedVideoEffectTrack(), nullptr) << "the effect";
        EXPECT_NE(Temp(item)->GetEditedTextTrack(), nullptr) << "the caption";
    }
}
