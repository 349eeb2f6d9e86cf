// Trimming items into the edited movie, the DV rule, fitting, rotation, mirroring, zoom and
// the export's rescaling and bars.
#include "cineloom/engine/export/tests/ExportFixtures.h"

#include "quicktime/MovieImport.h"
#include "toolbox/Gestalt.h"

#include <cstring>

using namespace exporttest;

namespace {

// A track whose sample descriptions carry the given formats, one sample each.
Track AddTrackWithFormats(Movie movie, long width, long height,
                          std::initializer_list<OSType> formats) {
    // Track dimensions are Fixed, hence Long2Fix, and the media counts 600 units a second. Each
    // format adds one sample of 60 units, so two formats make a track of 120 units, or 0.2 s.
    Track t = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
    Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    // Samples can be added to the media between BeginMediaEdits and EndMediaEdits, and the media
    // has to be inserted into the track afterwards for the track to have any duration.
    BeginMediaEdits(m);
    for (OSType format : formats) {
        Handle desc = vardo::qt::movieimport::NewImageDescription(format, UInt32(width),
                                                                  UInt32(height), 4, "test");
        // The codec type of an ImageDescription follows its four-byte size field. Writing it here
        // makes sure the description carries exactly the format asked for.
        std::memcpy(*desc + 4, &format, 4);
        UInt8 bytes[4] = {1, 2, 3, 4};
        AddMediaSample2(m, bytes, 4, 60, 0, desc, 1, 0, nullptr);
        DisposeHandle(desc);
    }
    EndMediaEdits(m);
    // The whole media is placed at time 0, at a rate of 0x10000, which is 1.0 in Fixed.
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000);
    return t;
}

} // namespace

class Geometry : public ExportTest {};

// The play range of 1.0 to 3.5 s is 2.5 s, or 1500 units at 600 a second. Placed at 600, the clip
// ends at 2100, which is where the position must move for the next item.
TEST_F(Geometry, TrimCopiesThePlayRangeAndAdvancesThePosition) {
    StoryBoardItem* item = Add(MakeClip(5));
    item->GetPlayTime()->SetPlayStartTime(1.0);
    item->GetPlayTime()->SetPlayEndTime(3.5);
    Movie edited = NewEditedMovie();
    long position = 600;
    // The sound output starts as a marker that is neither null nor a real track, so a call that
    // writes null can be told from one that writes nothing. It is compared but not dereferenced.
    Track video = nullptr, sound = reinterpret_cast<Track>(1);
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, &position, edited, &video, &sound), noErr);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(GetTrackOffset(video), 600);
    // A track's duration is counted from the start of the movie, so it includes the empty 600
    // units before the clip.
    EXPECT_EQ(GetTrackDuration(video), 600 + 1500);
    EXPECT_EQ(position, 2100);
    // A clip without sound is no error and leaves the sound output alone.
    EXPECT_EQ(sound, reinterpret_cast<Track>(1));
    DisposeMovie(edited);
}

// The 6 s clip makes the edited movie 3600 units long, and the sound starts at 2400. That leaves
// room for 1200 units, or 2 s, of a 10 s sound. For the item counting in thousandths the same 2 s
// are 2000 of its own units, so the cut must be converted between the scales.
TEST_F(Geometry, AudioLaneItemIsCutAtTheEditedMoviesEndInItsTimeScale) {
    Add(MakeClip(6));
    Movie edited = NewEditedMovie();
    Track video = nullptr;
    ASSERT_EQ(
        exporter->TrimStoryBoardMovie(model.GetStoryBoardItem(0), nullptr, edited, &video, nullptr),
        noErr);
    ASSERT_EQ(GetMovieDuration(edited), 3600);
    // The lane item's movie counts in thousandths: its 10 s are 10000 of its units.
    struct Case {
        TimeScale itemScale;
    } cases[] = {{600}, {1000}};
    for (const Case& c : cases) {
        AudioLaneItem* sound = MakeSound(10);
        SetMovieTimeScale(sound->GetMovie()->GetMovie(), c.itemScale);
        long position = 2400; // 2 s before the end
        Track placed = nullptr;
        ASSERT_EQ(exporter->TrimAudioLaneMovie(sound, &position, edited, &placed), noErr);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(GetTrackOffset(placed), 2400) << c.itemScale;
        EXPECT_EQ(GetTrackDuration(placed), 3600) << c.itemScale;
        EXPECT_EQ(position, 3600) << c.itemScale;
        // The placed track is taken out again, so the next case begins with a movie holding the
        // clip alone. The lane item was not added to the model, and the test deletes it itself.
        DisposeMovieTrack(placed);
        delete sound;
    }
    DisposeMovie(edited);
}

// A track 720 wide is brought to 640 x 480 when its sample descriptions are all of a DV kind; one
// 'jpeg' among them is enough to leave it alone, and so is a width of 640. For 720 x 576 the
// scales are 640/720 = 0.889 across and 480/576 = 0.833 down.
TEST_F(Geometry, DVTracksShowWithVGAProportions) {
    Movie movie = NewEditedMovie();
    struct Case {
        long w, h;
        std::initializer_list<OSType> formats;
        bool need;
        long outW, outH;
        double sx, sy;
    } cases[] = {
        {720, 480, {'dvc '}, true, 640, 480, 640.0 / 720, 1.0},
        {720, 576, {'dvcp'}, true, 640, 480, 640.0 / 720, 480.0 / 576},
        {720, 480, {'dvc ', 'jpeg'}, false, 720, 480, 1.0, 1.0},
        {640, 480, {'dvc '}, false, 640, 480, 1.0, 1.0},
        {720, 480, {'m2VS'}, true, 640, 480, 640.0 / 720, 1.0},
    };
    for (const Case& c : cases) {
        Track t = AddTrackWithFormats(movie, c.w, c.h, c.formats);
        // The flag starts as the opposite of the expected answer, so the check fails if the call
        // does not write it.
        bool need = !c.need;
        ASSERT_EQ(exporter->NeedAdjustDVSizeToVGASize(t, &need), noErr);
        EXPECT_EQ(need, c.need) << c.w << "x" << c.h;
        long w = c.w, h = c.h;
        // The adjustment is called for tracks that need none as well: it must then succeed, keep
        // the size and leave the scales at 1.0.
        ASSERT_EQ(exporter->AdjustDVSizeToVGASize(t, &w, &h), noErr);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
        // Entry 0,0 of the matrix is the horizontal scale and entry 1,1 the vertical one.
        EXPECT_NEAR(MatrixEntry(t, 0, 0), c.sx, 1e-4);
        EXPECT_NEAR(MatrixEntry(t, 1, 1), c.sy, 1e-4);
    }
    // Sound is not visual.
    bool need = false;
    Track sound = AddSoundTrack(movie, 1, 8000);
    EXPECT_EQ(exporter->NeedAdjustDVSizeToVGASize(sound, &need), kMVMExporterGenericError);
    DisposeMovie(movie);
}

// With fixed proportions both axes take the smaller ratio, and the space left over is halved. For
// 720 x 480 on 320 x 240 that is 320/720 = 0.444, a height of 213.33 and an offset of 13.33. For
// 240 x 320 it is 0.75, a width of 180 and an offset of 70. Without fixed proportions each axis
// fills its side and there are no bars.
TEST_F(Geometry, FittingTable) {
    struct Case {
        long sw, sh, dw, dh;
        bool fixed;
        double rx, ry, tx, ty;
        bool letterboxed;
    } cases[] = {
        {640, 480, 320, 240, true, 0.5, 0.5, 0, 0, false},
        {720, 480, 320, 240, true, 320.0 / 720, 320.0 / 720, 0, (240 - 480 * (320.0 / 720)) / 2,
         true},
        {720, 480, 320, 240, false, 320.0 / 720, 0.5, 0, 0, false},
        {240, 320, 320, 240, true, 0.75, 0.75, (320 - 240 * 0.75) / 2, 0, true},
        {320, 240, 320, 240, true, 1.0, 1.0, 0, 0, false},
    };
    Movie movie = NewEditedMovie();
    for (const Case& c : cases) {
        Track t = AddPictureTrack(movie, c.sw, c.sh, 10, 60, 600);
        // The offsets start at -1 so that an expected offset of 0 has to be written by the call.
        // The two null arguments below are outputs the caller may leave out.
        double rx = 0, ry = 0, tx = -1, ty = -1;
        bool box = false;
        ASSERT_EQ(exporter->GetScaleRatioAndTranslationValue(t, c.sw, c.sh, c.dw, c.dh, c.fixed,
                                                             &rx, &ry, nullptr, nullptr, &tx, &ty,
                                                             &box),
                  noErr);
        EXPECT_NEAR(rx, c.rx, 1e-3) << c.sw << "x" << c.sh << " fixed " << c.fixed;
        EXPECT_NEAR(ry, c.ry, 1e-3);
        EXPECT_NEAR(tx, c.tx, 1e-3);
        EXPECT_NEAR(ty, c.ty, 1e-3);
        EXPECT_EQ(box, c.letterboxed);
        Track black = nullptr;
        // The cases share one movie and their tracks pile up, so the number of tracks is compared
        // with the count just before the call.
        const long before = GetMovieTrackCount(movie);
        // This call applies to the track what the previous one merely worked out, and adds a black
        // track where bars are needed.
        ASSERT_EQ(exporter->ScaleTrackSize(t, c.sw, c.sh, c.dw, c.dh, c.fixed, true, &black),
                  noErr);
        EXPECT_EQ(black != nullptr, c.letterboxed);
        EXPECT_EQ(GetMovieTrackCount(movie), before + (c.letterboxed ? 1 : 0));
        if (black) {
            // QuickTime draws higher layers further back, so layer 32000 puts the black behind the
            // picture.
            EXPECT_EQ(GetTrackLayer(black), 32000);
            Fixed w = 0, h = 0;
            GetTrackDimensions(black, &w, &h);
            EXPECT_EQ(Fix2Long(w), c.dw);
            EXPECT_EQ(Fix2Long(h), c.dh);
        }
        // The track's own matrix must now hold the same ratio and vertical offset as the table.
        EXPECT_NEAR(MatrixEntry(t, 0, 0), c.rx, 1e-3);
        EXPECT_NEAR(MatrixEntry(t, 2, 1), c.ty, 1e-3);
    }
    DisposeMovie(movie);
}

TEST_F(Geometry, LetterboxedPictureIsCentredOverItsBlackTrack) {
    // A 720 x 480 white picture on the 320 x 240 canvas: black bars above and below.
    StoryBoardItem* item = Add(MakeSolidClip(2, 720, 480, {255, 255, 255}));
    Movie edited = NewEditedMovie();
    Track video = nullptr, black = nullptr;
    // A null position and a null sound output are both accepted when the caller needs neither.
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
    ASSERT_EQ(exporter->RotateInverseScaleStoryBoardMovieVideo(item, video, &black, 0), noErr);
    ASSERT_NE(black, nullptr);
    // The black track is handed back through the argument and also kept in the item's temporary
    // data, where later steps can find it.
    EXPECT_EQ(Temp(item)->GetEditedBlackTrack(), black);
    // Time 300 is half a second into the 2 s clip. The picture is 213.33 high and covers y 13.33
    // to 226.67, so rows 5 and 234 fall in the bars and row 120 in the picture.
    auto frame = Compose(edited, 300, 320, 240);
    EXPECT_TRUE(Near(frame->Get(160, 5), {0, 0, 0}, 8)) << frame->Get(160, 5);
    EXPECT_TRUE(Near(frame->Get(160, 120), {255, 255, 255}, 8)) << frame->Get(160, 120);
    EXPECT_TRUE(Near(frame->Get(160, 234), {0, 0, 0}, 8)) << frame->Get(160, 234);
    DisposeMovie(edited);
}

// The paint varies from left to right alone, so an up-down mirror looks the same as no change
// here, while type 5 and the right-left mirror swap the two colours. The top colour in the table
// is compared for the sideways types 1 and 2; in the other rows it is a filler.
TEST_F(Geometry, RotationAndMirrorTable) {
    // Left half red, right half blue, on a 320 x 240 picture and canvas.
    auto paint = [](long x, long) { return x < 160 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; };
    struct Case {
        MVMRotationType type;
        // Colour at the canvas's left middle and top middle.
        Rgb left, top;
    } cases[] = {
        {kMVMRotationNone, {255, 0, 0}, {0, 0, 0}},
        {kMVMRotationMirrorRightLeft, {0, 0, 255}, {0, 0, 0}},
        {kMVMRotationMirrorUpDown, {255, 0, 0}, {0, 0, 0}},
        {MVMRotationType(5), {0, 0, 255}, {0, 0, 0}},
        {MVMRotationType(1), {0, 0, 0}, {255, 0, 0}}, // red turns to the top
        {MVMRotationType(2), {0, 0, 0}, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        StoryBoardItem* item = Add(MakePaintedClip(2, 320, 240, paint));
        item->GetRotation()->SetRotationType(c.type);
        Movie edited = NewEditedMovie();
        Track video = nullptr, black = nullptr;
        ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
        ASSERT_EQ(exporter->RotateInverseScaleStoryBoardMovieVideo(item, video, &black, 0), noErr);
        auto frame = Compose(edited, 300, 320, 240);
        // A sideways 320 x 240 picture must shrink to 240/320 = 0.75 to fit the height. This
        // leaves bars at the sides, so the black track is expected for these types and for no
        // others in the table.
        const bool sideways = c.type == 1 || c.type == 2;
        // Turned by 90 degrees the picture is 240 wide in the canvas: x 70 to 250.
        const Rgb left = frame->Get(sideways ? 40 : 20, 120);
        // For sideways pictures y 40 lies in the upper half of the canvas, clear of the seam
        // between the colours at y 120.
        const Rgb top = frame->Get(160, sideways ? 40 : 120);
        EXPECT_EQ(black != nullptr, sideways) << c.type;
        EXPECT_TRUE(Near(left, c.left, 8)) << c.type << " " << left;
        if (sideways) {
            EXPECT_TRUE(Near(top, c.top, 8)) << c.type << " " << top;
            // Type 1 carries the picture's origin to the top right corner, so the horizontal
            // offset is 70 + 180 = 250. Type 2 carries it to the bottom left corner, which leaves
            // 70.
            EXPECT_NEAR(MatrixEntry(video, 2, 0), c.type == 1 ? 70 + 180 : 70, 0.01);
        }
        DisposeMovie(edited);
    }
}

// RotateTrack takes turns and InverseTrack takes mirrors; each answers the other's types with the
// generic error.
TEST_F(Geometry, RotateRefusesMirrorsAndInverseRefusesTurns) {
    Movie movie = NewEditedMovie();
    Track t = AddPictureTrack(movie, 320, 240, 10, 60, 600);
    EXPECT_EQ(exporter->RotateTrack(t, 320, 240, kMVMRotationMirrorUpDown, nullptr),
              kMVMExporterGenericError);
    EXPECT_EQ(exporter->RotateTrack(t, 320, 240, kMVMRotationMirrorRightLeft, nullptr),
              kMVMExporterGenericError);
    EXPECT_EQ(exporter->InverseTrack(t, 320, 240, 320, 240, MVMRotationType(1), nullptr),
              kMVMExporterGenericError);
    // 640 x 480 turned right on 320 x 240: 0.375 and 70 to the right, with a black track.
    Track big = AddPictureTrack(movie, 640, 480, 10, 60, 600);
    Track black = nullptr;
    ASSERT_EQ(exporter->RotateTrack(big, 640, 480, MVMRotationType(1), &black), noErr);
    EXPECT_NE(black, nullptr);
    // A Rect is ordered top, left, bottom, right, so this is the 640 x 480 picture before its
    // matrix is applied. TransformRect replaces it with the bounds on the canvas: 480 x 0.375 =
    // 180 wide, from 70 to 250, and 640 x 0.375 = 240 high.
    Rect r = {0, 0, 480, 640};
    MatrixRecord m;
    GetTrackMatrix(big, &m);
    TransformRect(&m, &r, nullptr);
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.right, 250);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 240);
    DisposeMovie(movie);
}

// At 600 units a second, 601 samples a second would each last less than one unit, which a sample's
// whole-number duration cannot express.
TEST_F(Geometry, ColourTrackWithTooManySamplesPerSecondIsRefused) {
    Movie movie = NewEditedMovie();
    Track out = nullptr;
    EXPECT_EQ(exporter->AddBlackOrBalloonTrack(nullptr, movie, 0, 600, 32, 24,
                                               &kCNLModelExporter_ColorBlack, 0, 601, &out),
              paramErr);
    EXPECT_EQ(out, nullptr);
    // The error is also kept in the exporter after the call has returned, and stays there until it
    // is cleared, as is done before the valid call below.
    EXPECT_EQ(exporter->GetStickyError(), paramErr);
    // Ten samples a second make ten samples of 60.
    exporter->ClearStickyError();
    ASSERT_EQ(exporter->AddBlackOrBalloonTrack(nullptr, movie, 120, 600, 32, 24,
                                               &kCNLModelExporter_ColorBlack, 7, 10, &out),
              noErr);
    // The track lasts 600 units, one second, so ten samples a second divide it evenly into 60
    // units each. Offset 120 and layer 7 are the values passed in.
    EXPECT_EQ(SampleDurations(out), std::vector<long>(10, 60));
    EXPECT_EQ(GetTrackOffset(out), 120);
    EXPECT_EQ(GetTrackLayer(out), 7);
    DisposeMovie(movie);
}

TEST_F(Geometry, ZoomCases) {
    struct Case {
        long pw, ph, cw, ch;
        double left, top, percent;
        double tx, ty;
    } cases[] = {
        {320, 240, 640, 480, 10, 20, 200, -40, -80},
        {320, 240, 320, 240, 100, 100, 120, -64, -48},
    };
    for (const Case& c : cases) {
        prefs.model.fWorkFileWidth = SInt32(c.pw);
        prefs.model.fWorkFileHeight = SInt32(c.ph);
        exporter->SetCanvasSize(c.cw, c.ch);
        MatrixRecord m;
        // The zoom is put into the matrix passed in, and no track is given. Starting from
        // identity, the entries read below are the zoom's own.
        SetIdentityMatrix(&m);
        ASSERT_EQ(exporter->ZoomTrack(nullptr, c.left, c.top, c.percent, &m), noErr);
        EXPECT_NEAR(Fix2X(m.matrix[0][0]), c.percent / 100, 1e-4);
        EXPECT_NEAR(Fix2X(m.matrix[2][0]), c.tx, 1e-3);
        EXPECT_NEAR(Fix2X(m.matrix[2][1]), c.ty, 1e-3);
    }
}

TEST_F(Geometry, ZoomMovesTheItemsTracksAndAutomaticHundredDoesNothing) {
    StoryBoardItem* item = Add(MakeClip(2));
    Movie edited = NewEditedMovie();
    Track video = nullptr;
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
    // DoZoom receives just the item, so the track to be zoomed has to be recorded in the item's
    // temporary data first.
    Temp(item)->SetEditedVideoTrack(video);
    item->GetZoom()->SetZoomType(kMVMZoomAuto);
    // An automatic zoom this close to 100 percent counts as none, and the track's matrix must stay
    // as it was.
    item->GetZoom()->SetZoomPercent(100.0005);
    ASSERT_EQ(exporter->DoZoom(item), noErr);
    EXPECT_EQ(MatrixEntry(video, 0, 0), 1.0);
    // The type is still automatic, so this shows that it is the percentage, not the type, that
    // made the first call do nothing.
    item->GetZoom()->SetZoomPercent(150);
    item->GetZoom()->SetZoomPosition(0, 0);
    ASSERT_EQ(exporter->DoZoom(item), noErr);
    EXPECT_NEAR(MatrixEntry(video, 0, 0), 1.5, 1e-4);
    DisposeMovie(edited);
}

TEST_F(Geometry, ImageRectOfPreviewMovie) {
    StoryBoardItem* item = Add(MakeClip(2, 640, 480));
    Movie edited = NewEditedMovie();
    Track video = nullptr;
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
    Temp(item)->SetEditedVideoTrack(video);
    MatrixRecord m;
    SetIdentityMatrix(&m);
    // Scaling about the point 0, 0 keeps the top left corner in place, so 640 x 480 at one half
    // becomes the rectangle from 0, 0 to 320 x 240.
    ScaleMatrix(&m, X2Fix(0.5), X2Fix(0.5), 0, 0);
    SetTrackMatrix(video, &m);
    DoubleRect r{};
    ASSERT_EQ(exporter->GetImageRectOfPreviewMovie(item, &r), noErr);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 240);
    EXPECT_EQ(r.right, 320);
    // A null rectangle is accepted and is not reported as an error.
    EXPECT_EQ(exporter->GetImageRectOfPreviewMovie(item, nullptr), noErr);
    DisposeMovie(edited);
}

TEST_F(Geometry, ExportRescalingAndBars) {
    // A 4:3 canvas exported at 16:9 height 240: every item gets an export black track, the
    // zoomed one also gets two side bars in front of everything.
    StoryBoardItem* plain = Add(MakeSolidClip(2, 320, 240, {255, 255, 255}));
    StoryBoardItem* zoomed = Add(MakeSolidClip(2, 320, 240, {255, 255, 255}));
    zoomed->GetZoom()->SetZoomType(MVMZoomType(1));
    Movie edited = NewEditedMovie();
    // The position is carried from one item to the next, so the plain clip covers 0 to 1200 and
    // the zoomed one 1200 to 2400. The frames composed below at 600 and 1800 are the middles of
    // the two.
    long at = 0;
    for (StoryBoardItem* item : {plain, zoomed}) {
        Track video = nullptr, black = nullptr;
        ASSERT_EQ(exporter->TrimStoryBoardMovie(item, &at, edited, &video, nullptr), noErr);
        ASSERT_EQ(exporter->RotateInverseScaleStoryBoardMovieVideo(item, video, &black, 0), noErr);
        ASSERT_EQ(exporter->DoZoom(item), noErr);
    }
    // With two items the indexes are 0 and 1, so a range ending at 2 is refused. The check after
    // it shows that the first item was not given its black track before the refusal.
    EXPECT_EQ(exporter->ReScaleAllTracksToExportSize(edited, 0, 2, 426, 240, true),
              kMVMExporterGenericError);
    EXPECT_EQ(Temp(plain)->GetEditedExportBlackTrack(), nullptr);
    exporter->ClearStickyError();
    // Passing -1 for both ends covers all the items, as the two black tracks show.
    ASSERT_EQ(exporter->ReScaleAllTracksToExportSize(edited, -1, -1, 426, 240, true), noErr);
    EXPECT_NE(Temp(plain)->GetEditedExportBlackTrack(), nullptr);
    EXPECT_NE(Temp(zoomed)->GetEditedExportBlackTrack(), nullptr);
    ASSERT_EQ(exporter->AddExtra2BlackTracksForExport(), noErr);
    // Lower layers are drawn nearer the viewer, so -32000 places the bars over the picture. The
    // count is 2 rather than 4 because the plain item gets none.
    EXPECT_EQ(TrackCountOfLayer(edited, -32000), 2);
    // The plain item: picture centred with black at the sides.
    auto first = Compose(edited, 600, 426, 240);
    EXPECT_TRUE(Near(first->Get(213, 120), {255, 255, 255}, 8));
    // A 320 wide picture centred in 426 leaves (426 - 320) / 2 = 53 at each side, so x 20 is
    // outside it, and so is x 410 in the zoomed frame below.
    EXPECT_TRUE(Near(first->Get(20, 120), {0, 0, 0}, 8));
    // The zoomed item: its picture reaches over the bars, which hide it.
    auto second = Compose(edited, 1800, 426, 240);
    EXPECT_TRUE(Near(second->Get(213, 120), {255, 255, 255}, 8));
    EXPECT_TRUE(Near(second->Get(20, 120), {0, 0, 0}, 8)) << second->Get(20, 120);
    EXPECT_TRUE(Near(second->Get(410, 120), {0, 0, 0}, 8)) << second->Get(410, 120);
    DisposeMovie(edited);
}

// A still larger than the canvas needs its real size once it is zoomed, since a copy shrunk to the
// canvas would have lost the detail. Without zoom it is needed here when the canvas is as large as
// the picture.
TEST_F(Geometry, RealSizeStillImages) {
    StoryBoardItem* still = Add(MakeClip(5, 640, 480, kMVMMovieTypeStill));
    StoryBoardItem* clip = Add(MakeClip(5, 640, 480));
    exporter->SetCanvasSize(320, 240);
    EXPECT_FALSE(exporter->NeedRealSizeStillImageMovie(still));
    still->GetZoom()->SetZoomType(MVMZoomType(1));
    EXPECT_TRUE(exporter->NeedRealSizeStillImageMovie(still));
    // The zoom is taken off again so that the canvas size alone decides the next answer. The
    // moving clip of the same size is still turned down on that canvas.
    still->GetZoom()->SetZoomType(kMVMZoomNone);
    exporter->SetCanvasSize(640, 480);
    EXPECT_TRUE(exporter->NeedRealSizeStillImageMovie(still));
    EXPECT_FALSE(exporter->NeedRealSizeStillImageMovie(clip));
}
