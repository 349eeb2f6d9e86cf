// Transition tracks, the decisions whether a source must be rendered (again), rendered
// sources kept in the render cache, and the transition dialog's movie without transition.
#include "cineloom/engine/export/tests/ExportFixtures.h"

#include "quicktime/Effects.h"

#include <filesystem>

using namespace exporttest;

namespace {

// The parameter container is made for the same type that is set, so the two always agree. The
// duration is in seconds, while the tracks count in 1/600 s.
void SetTransition(StoryBoardItem* item, MVMTransitionType type, double seconds) {
    item->GetTransition()->SetTransitionType(type);
    QTAtomContainer p = MakeStoredTransitionParameter(type);
    item->GetTransition()->SetTransitionParameter(p);
    QTDisposeAtomContainer(p);
    item->GetTransition()->SetTransitionDuration(seconds);
}

// The effect removes red and keeps green and blue, turning {200, 100, 50} into {0, 100, 50}. Its
// times are seconds within the item.
void SetEffect(StoryBoardItem* item, double from, double to) {
    item->GetEffect()->SetEffectType(kMVMEffectRGBColorBalance);
    QTAtomContainer p = MakeStoredEffectParameter(1, 0, 100, 100, 0, 0);
    item->GetEffect()->SetEffectParameter(p);
    QTDisposeAtomContainer(p);
    item->GetEffect()->SetEffectStartTime(from);
    item->GetEffect()->SetEffectEndTime(to);
}

void SetCaption(StoryBoardItem* item, double from, double to) {
    item->GetText()->SetTextKind(kMVMTextCenter);
    CFStringRef s = CFStringCreateWithCString(nullptr, "Hello", kCFStringEncodingUTF8);
    item->GetText()->SetTextData(s);
    // Balances the Create call above; this function gives up its own reference once the text is
    // set.
    CFRelease(s);
    item->GetText()->SetTextStartTime(from);
    item->GetText()->SetTextEndTime(to);
}

// Searches subfolders too and matches the extension exactly, so ".AVI" is not counted. Tests
// compare the count before and after a step to see whether it rendered.
size_t AviFilesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().extension() == ".avi")
            ++n;
    return n;
}

} // namespace

// Fixture for two overlapping items in one edited movie, which Build creates and TearDown disposes
// of before the base fixture goes.
class Transitions : public ExportTest {
protected:
    void TearDown() override {
        if (edited)
            DisposeMovie(edited);
        ExportTest::TearDown();
    }
    // Both items trimmed into one movie, overlapping by the first's transition.
    void Build(StoryBoardItem* a, StoryBoardItem* b, Track* va, Track* vb) {
        edited = NewEditedMovie();
        long at = 0;
        ASSERT_EQ(exporter->TrimStoryBoardMovie(a, &at, edited, va, nullptr), noErr);
        // Steps back by the first item's transition so that the second starts under its tail. With
        // a 4 s item and a 2 s transition: 2400 - 1200 = 1200, so the items cover 0 to 2400 and
        // 1200 to 3600.
        at -= long(a->GetTransition()->GetTransitionDuration() * 600);
        ASSERT_EQ(exporter->TrimStoryBoardMovie(b, &at, edited, vb, nullptr), noErr);
        Temp(a)->SetEditedVideoTrack(*va);
        Temp(b)->SetEditedVideoTrack(*vb);
    }
    Movie edited = nullptr;
};

TEST_F(Transitions, CodecTable) {
    // Indexed by transition type, 0 to 10. The first and last types have no codec, and some types
    // share one, as 6 and 7 do; the list must stay as long as the loop below.
    const OSType codecs[] = {0,      'smpt', 'smpt', 'smp3', 'dslv', 'smp4',
                             'push', 'push', 'zoom', 'xplo', 0};
    for (long t = 0; t <= 10; ++t)
        EXPECT_EQ(MVModelExporter::GetTransitionCodec(MVMTransitionType(t)), codecs[t]) << t;
}

TEST_F(Transitions, CrossFadeTrackBetweenTwoPlainItems) {
    StoryBoardItem* a = Add(MakeSolidClip(4, 320, 240, {200, 0, 0}));
    StoryBoardItem* b = Add(MakeSolidClip(4, 320, 240, {0, 0, 200}));
    SetTransition(a, kMVMTransitionCrossFade, 2.0);
    Track va = nullptr, vb = nullptr;
    Build(a, b, &va, &vb);
    Track sources[2] = {};
    const long before = AviFilesIn(work);
    // The overlap runs from 1200 for 1200 units. For the first item it is the tail, so no previous
    // item is passed; for the second it is the head, which belongs to the transition of `a`.
    ASSERT_EQ(exporter->AddTransitionSrcTrack(a, nullptr, va, 1200, 1200, &sources[0],
                                              kMVMProcessPreview, exporter->GetProgress(), nullptr),
              noErr);
    ASSERT_EQ(exporter->AddTransitionSrcTrack(b, a, vb, 1200, 1200, &sources[1], kMVMProcessPreview,
                                              exporter->GetProgress(), nullptr),
              noErr);
    EXPECT_EQ(AviFilesIn(work), size_t(before)); // nothing rendered
    // Index 1 holds the source for an item's tail and index 0 the one for its head.
    EXPECT_EQ(Temp(a)->GetEditedTransitionSrcTrack(1), sources[0]);
    EXPECT_EQ(Temp(b)->GetEditedTransitionSrcTrack(0), sources[1]);
    Track transition = nullptr;
    ASSERT_EQ(exporter->DoTransition(a->GetTransition(), sources, &transition), noErr);
    ASSERT_NE(transition, nullptr);
    // QuickTime draws lower layer numbers in front, so a track at -4000 covers those with higher
    // numbers.
    EXPECT_EQ(GetTrackLayer(transition), -4000);
    EXPECT_EQ(GetTrackOffset(transition), 1200);
    // A track's duration counts the empty time before its offset: 1200 empty + 1200 of transition
    // = 2400. The effect itself is a single sample of 1200.
    EXPECT_EQ(GetTrackDuration(transition), 2400);
    EXPECT_EQ(SampleDurations(transition), std::vector<long>{1200});
    // The order of the references carries the direction: the first is the picture being left, the
    // second the one coming in. Swapped, the fade would run backwards.
    EXPECT_EQ(GetTrackReference(transition, kTrackReferenceModifier, 1), sources[0]);
    EXPECT_EQ(GetTrackReference(transition, kTrackReferenceModifier, 2), sources[1]);
    // Halfway the mean of the two pictures; at the ends the pictures themselves.
    EXPECT_TRUE(Near(Compose(edited, 1800, 320, 240)->Get(160, 120), {100, 0, 100}, 2));
    // One unit into the 1200 the fade has moved by about 200 / 1200 = 0.17 of a colour level, well
    // within the tolerance of 2.
    EXPECT_TRUE(Near(Compose(edited, 1201, 320, 240)->Get(160, 120), {200, 0, 0}, 2));
    EXPECT_TRUE(Near(Compose(edited, 2399, 320, 240)->Get(160, 120), {0, 0, 200}, 2));
    // Missing pieces answer at once.
    const Track none[2] = {sources[0], nullptr};
    // With one source missing, or no transition, the call must return its error even though no
    // place for the result is given.
    EXPECT_EQ(exporter->DoTransition(a->GetTransition(), none, nullptr), kMVMExporterGenericError);
    EXPECT_EQ(exporter->DoTransition(nullptr, sources, nullptr), kMVMExporterGenericError);
}

TEST_F(Transitions, TrackTakesSourceAsMatrixOrFitsTheMovieBox) {
    StoryBoardItem* a = Add(MakeSolidClip(4, 640, 480, {200, 0, 0}));
    StoryBoardItem* b = Add(MakeSolidClip(4, 640, 480, {0, 0, 200}));
    SetTransition(a, kMVMTransitionWipeDown, 2.0);
    Track va = nullptr, vb = nullptr;
    Build(a, b, &va, &vb);
    Track sources[2] = {};
    // The source tracks are inserted directly, so the test controls their matrices; both cover the
    // overlap from 1200 to 2400.
    ASSERT_EQ(exporter->InsertTrackToMovie(va, 1200, 1200, 1200, edited, true, &sources[0]), noErr);
    ASSERT_EQ(exporter->InsertTrackToMovie(vb, 1200, 1200, 1200, edited, true, &sources[1]), noErr);
    // Identity sources: the track is fitted to the movie box, here the sources' own size.
    Track fitted = nullptr;
    ASSERT_EQ(exporter->DoTransition(a->GetTransition(), sources, &fitted), noErr);
    // Entry (0, 0) is the horizontal scale: 1.0 means the track was not resized.
    EXPECT_EQ(MatrixEntry(fitted, 0, 0), 1.0);
    // A scaled source A: the track takes its matrix.
    MatrixRecord half;
    SetIdentityMatrix(&half);
    ScaleMatrix(&half, X2Fix(0.5), X2Fix(0.5), 0, 0);
    // The sources and the video tracks are all halved, so the 640 x 480 pictures fill the 320 x
    // 240 frame composed below.
    SetTrackMatrix(sources[0], &half);
    SetTrackMatrix(sources[1], &half);
    SetTrackMatrix(va, &half);
    SetTrackMatrix(vb, &half);
    Track scaled = nullptr;
    ASSERT_EQ(exporter->DoTransition(a->GetTransition(), sources, &scaled), noErr);
    EXPECT_EQ(MatrixEntry(scaled, 0, 0), 0.5);
    // Both transition tracks cover the same stretch, so the first is removed and the frame shows
    // only the scaled one.
    DisposeMovieTrack(fitted);
    // Wipe down halfway: the later picture above, the earlier below.
    auto frame = Compose(edited, 1800, 320, 240);
    // At 1800, the middle of 1200 to 2400, the wipe's edge is near y = 120, so y = 30 and y = 210
    // lie clearly on either side.
    EXPECT_TRUE(Near(frame->Get(160, 30), {0, 0, 200}, 2)) << frame->Get(160, 30);
    EXPECT_TRUE(Near(frame->Get(160, 210), {200, 0, 0}, 2)) << frame->Get(160, 210);
}

TEST_F(Transitions, NeedRenderingTable) {
    // Side 0 asks about an item's head and 1 about its tail. Items last 10 s and transitions 2 s,
    // so the windows are 0 to 2 and 8 to 10. A caption from 2 to 5 is clear of the tail, but at
    // the head the absent effect counts as starting at 0, so rendering is needed. With neither
    // set, nothing is.
    struct Case {
        const char* what;
        long side;
        MVMRotationType rotation;
        MVMZoomType zoom;
        double effectFrom, effectTo; // -1: none
        double captionFrom, captionTo;
        bool need;
    } cases[] = {
        {"plain tail", 1, kMVMRotationNone, kMVMZoomNone, -1, -1, -1, -1, false},
        {"plain head", 0, kMVMRotationNone, kMVMZoomNone, -1, -1, -1, -1, false},
        {"rotated", 1, MVMRotationType(5), kMVMZoomNone, -1, -1, -1, -1, true},
        {"zoomed", 0, kMVMRotationNone, MVMZoomType(2), -1, -1, -1, -1, true},
        {"effect to the end", 1, kMVMRotationNone, kMVMZoomNone, 0, 10, -1, -1, true},
        {"caption clear of the tail", 1, kMVMRotationNone, kMVMZoomNone, -1, -1, 2, 5, false},
        {"caption, no effect, head", 0, kMVMRotationNone, kMVMZoomNone, -1, -1, 2, 5, true},
        // The absent caption counts as starting at 0.0, inside the head.
        {"effect clear of the head", 0, kMVMRotationNone, kMVMZoomNone, 3, 6, -1, -1, true},
        {"effect and caption clear of the head", 0, kMVMRotationNone, kMVMZoomNone, 3, 6, 4, 5,
         false},
    };
    StoryBoardItem* previous = Add(MakeClip(10));
    SetTransition(previous, kMVMTransitionCrossFade, 2.0);
    for (const Case& c : cases) {
        StoryBoardItem* item = Add(MakeClip(10));
        SetTransition(item, kMVMTransitionCrossFade, 2.0);
        item->GetRotation()->SetRotationType(c.rotation);
        item->GetZoom()->SetZoomType(c.zoom);
        // Zero is a valid start time, so -1 marks the absence of an effect, and of a caption
        // below.
        if (c.effectFrom >= 0)
            SetEffect(item, c.effectFrom, c.effectTo);
        if (c.captionFrom >= 0)
            SetCaption(item, c.captionFrom, c.captionTo);
        // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
        // check.
        bool need = !c.need;
        // The head's transition is stored on the item before, which therefore has to be passed for
        // side 0; the tail's is the item's own.
        ASSERT_EQ(
            exporter->NeedRendering(item, c.side == 0 ? previous : nullptr, c.side, 0, 0, &need),
            noErr);
        EXPECT_EQ(need, c.need) << c.what;
    }
    // A black background track alone asks for it too.
    StoryBoardItem* boxed = Add(MakeClip(10));
    Movie m = NewEditedMovie();
    // This item has no rotation, zoom, effect or caption, so the black track is the only reason
    // for the answer. The track belongs to the scratch movie, which is therefore disposed of after
    // the check.
    Temp(boxed)->SetEditedBlackTrack(AddPictureTrack(m, 320, 240, 1, 60, 600));
    bool need = false;
    ASSERT_EQ(exporter->NeedRenderingForDialog(boxed, 0, 0, &need), noErr);
    EXPECT_TRUE(need);
    DisposeMovie(m);
}

TEST_F(Transitions, EffectAndTextTimesCutToTheWindows) {
    StoryBoardItem* previous = Add(MakeClip(10));
    StoryBoardItem* item = Add(MakeClip(10));
    SetTransition(previous, kMVMTransitionCrossFade, 2.0);
    SetTransition(item, kMVMTransitionCrossFade, 3.0);
    // The previous item's 2 s transition gives the head window 0 to 2, the item's own 3 s the tail
    // window 7 to 10. Times are cut to the overlap: 6 to 9 becomes 7 to 9, and 1 to 5 misses the
    // tail and becomes 0 to 0. The rendered case uses 5 s at either end instead, so 1 to 8 becomes
    // 1 to 5 at the head.
    struct Case {
        bool rendered;
        long side;
        double from, to;
        double start, end;
    } cases[] = {
        {false, 1, 6, 9, 7, 9}, // tail window 7..10
        {false, 1, 1, 5, 0, 0}, // before it
        {false, 0, 1, 5, 1, 2}, // head window 0..2
        {true, 1, 1, 6, 5, 6},  // rendered tail 5..10
        {true, 0, 1, 8, 1, 5},  // rendered head 0..5
    };
    for (const Case& c : cases) {
        // Values no case expects, so an output left unwritten shows up.
        double s = -1, e = -1;
        if (c.rendered)
            exporter->GetRenderedEffectTextTime(item, c.side == 0 ? previous : nullptr, c.from,
                                                c.to, c.side, &s, &e);
        else
            exporter->GetValidEffectTextTimeForRendering(item, c.side == 0 ? previous : nullptr,
                                                         c.from, c.to, c.side, &s, &e);
        EXPECT_EQ(s, c.start) << c.from << ".." << c.to;
        EXPECT_EQ(e, c.end) << c.from << ".." << c.to;
    }
    // No transition on the side: an empty window.
    double s = -1, e = -1;
    // Without a previous item the head has no transition, and even a range over the whole item
    // gives 0 to 0.
    exporter->GetValidEffectTextTimeForRendering(item, nullptr, 0, 10, 0, &s, &e);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(e, 0.0);
}

TEST_F(Transitions, RenderedSourcesAreKeptUntilASettingInTheirWindowChanges) {
    // A rotated 3 s item and an 8 s one: their tails render through the AVI component into
    // windows of 3 s and 5 s.
    struct Case {
        // The rendered window is the last 5 s or the whole item if that is shorter: 3 s x 600 =
        // 1800, and 5 s x 600 = 3000 for the 8 s item.
        double seconds;
        long window; // in 600ths
    } cases[] = {{3.0, 1800}, {8.0, 3000}};
    for (const Case& c : cases) {
        StoryBoardItem* item =
            Add(MakeFileClip(dir.Path("clip" + std::to_string(c.window) + ".mov"), c.seconds, 320,
                             240, {30, 200, 90}));
        // The rotation is what makes the tail need rendering; a plain item would be used as it is.
        item->GetRotation()->SetRotationType(MVMRotationType(5));
        SetTransition(item, kMVMTransitionCrossFade, 1.0);
        // Builds the item into a fresh movie in pipeline order: trim, rotate, then the source
        // track for the last second. Tracks from an earlier call die with the old movie, so they
        // have to be fetched again after each build.
        auto build = [&](MVMProcessType purpose, Track* source) {
            if (edited)
                DisposeMovie(edited);
            ASSERT_EQ(exporter->GetWorkMovie(&edited, nullptr), noErr);
            Track video = nullptr, black = nullptr;
            // Forgets the tracks that went with the old movie but leaves the rendered source on
            // the item; the reuse checked below depends on that.
            Temp(item)->ClearEditedTracks();
            ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
            ASSERT_EQ(exporter->RotateInverseScaleStoryBoardMovieVideo(item, video, &black, 0),
                      noErr);
            // The video starts at 0, so its duration is also its end, and the 1 s transition
            // covers the last 600 units: 1200 to 1800 for the 3 s item.
            const TimeValue end = GetTrackDuration(video);
            ASSERT_EQ(exporter->AddTransitionSrcTrack(item, nullptr, video, end - 600, 600, source,
                                                      purpose, exporter->GetProgress(), nullptr),
                      noErr);
        };
        Track source = nullptr, video = nullptr;
        build(kMVMProcessPreview, &source);
        ASSERT_NE(source, nullptr);
        Movie rendered = Temp(item)->GetRenderedTransitionSrcMovie(1, 1);
        ASSERT_NE(rendered, nullptr);
        // Converts to 1/600 s, multiplying first so that the integer division loses as little as
        // possible.
        EXPECT_EQ(GetMovieDuration(rendered) * 600 / GetMovieTimeScale(rendered), c.window);
        // Only the transition's own 600 units are inserted from the longer rendered window; the
        // rest of the track's duration is the empty lead.
        EXPECT_EQ(GetTrackDuration(source) - GetTrackOffset(source), 600);
        // The rendered pictures are the composed ones: the turned picture, in place.
        auto frame = Compose(edited, GetTrackDuration(source) - 300, 320, 240);
        // The sample is taken in the middle of the transition's second. The picture has been
        // through a rendered file, so the tolerance is 12 instead of the 2 used for direct ones.
        EXPECT_TRUE(Near(frame->Get(160, 120), {30, 200, 90}, 12)) << frame->Get(160, 120);
        // Unchanged: reused.
        build(kMVMProcessPreview, &source);
        EXPECT_EQ(Temp(item)->GetRenderedTransitionSrcMovie(1, 1), rendered);
        // An effect that ends before the window: still reused; one inside it: made again.
        SetEffect(item, 0.0, 0.5);
        bool need = false, re = true;
        video = Temp(item)->GetEditedVideoTrack();
        const TimeValue end = GetTrackDuration(video);
        ASSERT_EQ(exporter->NeedTransitionSrcTrackRendering(item, nullptr, video, end - 600, 600,
                                                            kMVMProcessPreview, &need, &re),
                  noErr);
        // Two separate answers: the rotation still calls for a rendered source, but the one
        // already kept will do.
        EXPECT_TRUE(need);
        EXPECT_FALSE(re);
        SetEffect(item, 0.0, c.seconds);
        ASSERT_EQ(exporter->NeedTransitionSrcTrackRendering(item, nullptr, video, end - 600, 600,
                                                            kMVMProcessPreview, &need, &re),
                  noErr);
        EXPECT_TRUE(re);
        // The effect is taken off again so that the export check below starts without it.
        item->GetEffect()->SetEffectType(kMVMEffectNone);
        // Purpose 2 goes stale with the export size only.
        build(kMVMProcessExport, &source);
        // The export build replaced the movie, so the video track is read again; `end` still holds
        // because the item's length has not changed.
        video = Temp(item)->GetEditedVideoTrack();
        ASSERT_EQ(exporter->NeedTransitionSrcTrackRendering(item, nullptr, video, end - 600, 600,
                                                            kMVMProcessExport, &need, &re),
                  noErr);
        EXPECT_FALSE(re);
        exporter->SetCanvasSize(640, 480);
        ASSERT_EQ(exporter->NeedTransitionSrcTrackRendering(item, nullptr, video, end - 600, 600,
                                                            kMVMProcessExport, &need, &re),
                  noErr);
        EXPECT_TRUE(re);
        // The kept preview source stays valid when the canvas size changes.
        EXPECT_FALSE(exporter->NeedReRendering(item, nullptr, kMVMProcessPreview, 1));
        // Back to the usual canvas, since the next case composes and compares at 320 x 240.
        exporter->SetCanvasSize(320, 240);
        model.DeleteMovie(0, 0);
    }
}

TEST_F(Transitions, SegmentThatIsNeitherHeadNorTailIsRefused) {
    StoryBoardItem* item = Add(MakeClip(6));
    edited = NewEditedMovie();
    Track video = nullptr;
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
    Track out = nullptr;
    // The item covers 0 to 3600, and the segment from 600 to 1200 touches neither end, so it can
    // belong to no transition.
    EXPECT_EQ(exporter->AddTransitionSrcTrack(item, nullptr, video, 600, 600, &out,
                                              kMVMProcessPreview, nullptr, nullptr),
              kMVMExporterGenericError);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Transitions, DialogMovieWithoutTransition) {
    StoryBoardItem* items[2] = {Add(MakeSolidClip(5, 320, 240, {200, 0, 0})),
                                Add(MakeSolidClip(5, 320, 240, {0, 0, 200}))};
    SetTransition(items[0], kMVMTransitionCrossFade, 2.0);
    edited = NewEditedMovie();
    ASSERT_EQ(exporter->MakeTransisionDialogMovieNoTransition(items, edited), noErr);
    // Two 5 s items give only 2400 units, twice the 2 s transition, so the dialog's movie holds
    // just a stretch of each, one after the other.
    EXPECT_EQ(GetMovieDuration(edited), 2400);
    EXPECT_TRUE(Near(Compose(edited, 600, 320, 240)->Get(160, 120), {200, 0, 0}, 2));
    EXPECT_TRUE(Near(Compose(edited, 1800, 320, 240)->Get(160, 120), {0, 0, 200}, 2));
}

TEST_F(Transitions, CopyForRenderingRelinksEffectSourcesAndCentresTheClip) {
    StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {200, 100, 50}));
    SetEffect(item, 0.0, 4.0);
    edited = NewEditedMovie();
    Track video = nullptr;
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
    // DoEffect and the copy below work on the item's recorded tracks, so the trimmed video is
    // stored before either is called.
    Temp(item)->SetEditedVideoTrack(video);
    ASSERT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    // A zoomed build clips a box wider and taller than the canvas.
    RgnHandle wide = NewRgn();
    // The clip is 400 x 300, larger than the 320 x 240 canvas by 80 and 60, which leaves margins
    // of 40 and 30 once the canvas is centred in it.
    SetRectRgn(wide, 0, 0, 400, 300);
    SetMovieClipRgn(edited, wide);
    DisposeRgn(wide);
    Movie copy = nullptr;
    Fixed rate = 0;
    ASSERT_EQ(exporter->CopyEditedTracksForTransitionSrcToRender(item, 1200, 2400, &copy, &rate),
              noErr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(rate, Long2Fix(10));
    ASSERT_EQ(GetMovieTrackCount(copy), 2);
    Track copiedVideo = GetMovieIndTrack(copy, 1), copiedEffect = GetMovieIndTrack(copy, 2);
    // The clip lasts 4 s, or 2400 units, so the copy from 1200 to its end is 1200 long.
    EXPECT_EQ(GetTrackDuration(copiedVideo), 1200);
    // The copied effect must take its picture from the copied video; a reference to the track in
    // the edited movie would be of no use to a movie rendered on its own.
    EXPECT_EQ(GetTrackReference(copiedEffect, kTrackReferenceModifier, 1), copiedVideo);
    RgnHandle clip = GetMovieClipRgn(copy);
    ASSERT_NE(clip, nullptr);
    Rect r;
    GetRegionBounds(clip, &r);
    DisposeRgn(clip);
    // The copy's clip is the canvas centred in the wide box: (400 - 320) / 2 = 40 to 360 across,
    // and (300 - 240) / 2 = 30 to 270 down.
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.right, 360);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.bottom, 270);
    // The copy shows the effect as the build does.
    EXPECT_TRUE(Near(Compose(copy, 600, 400, 300)->Get(160, 120), {0, 100, 50}, 2));
    // The copy is separate from the edited movie and is disposed of here; TearDown takes care of
    // `edited`.
    DisposeMovie(copy);
}
