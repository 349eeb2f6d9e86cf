// Filter effects as effect tracks over an item's picture, the overlay tracks and the
// graphics modes of a composed movie.
#include "cineloom/engine/export/tests/ExportFixtures.h"

#include "cineloom/engine/model/EngineGlobals.h"
#include "quicktime/Effects.h"
#include "toolbox/Gestalt.h"

using namespace exporttest;

namespace {

// The item's effect: red channel off from `from` to `to` seconds.
void SetRedOff(StoryBoardItem* item, double from, double to) {
    // With the three levels at 0, 100, 100 a picture of (200, 100, 50) comes out as (0, 100, 50),
    // the value the tests look for while the effect runs.
    item->GetEffect()->SetEffectType(kMVMEffectRGBColorBalance);
    QTAtomContainer p = MakeStoredEffectParameter(1, 0, 100, 100, 0, 0);
    item->GetEffect()->SetEffectParameter(p);
    // The container is made here and disposed here, so the caller has nothing to release.
    QTDisposeAtomContainer(p);
    item->GetEffect()->SetEffectStartTime(from);
    item->GetEffect()->SetEffectEndTime(to);
}

// Differs from SetRedOff in taking the effect type from the caller and in storing 100 for all
// three levels, so no channel is switched off.
void SetStoredEffect(StoryBoardItem* item, MVMEffectType type, double from, double to) {
    item->GetEffect()->SetEffectType(type);
    QTAtomContainer p = MakeStoredEffectParameter(type, 100, 100, 100, 0, 0);
    item->GetEffect()->SetEffectParameter(p);
    QTDisposeAtomContainer(p);
    item->GetEffect()->SetEffectStartTime(from);
    item->GetEffect()->SetEffectEndTime(to);
}

// Returns 0 when the input map, the input or its 'dtst' atom is absent, so a missing link shows up
// as a failed comparison with 'srcA' rather than as a crash.
OSType SourceNameOf(Track effect, long index) {
    Handle map = nullptr;
    GetMediaInputMap(GetTrackMedia(effect), &map);
    OSType name = 0;
    if (map) {
        // Inputs are found by ID, and that ID is the index of the modifier reference the input
        // describes. Index 1 here therefore belongs with GetTrackReference(effect,
        // kTrackReferenceModifier, 1).
        QTAtom in =
            QTFindChildByID(map, kParentAtomIsContainer, kTrackModifierInput, index, nullptr);
        QTAtom dtst = in ? QTFindChildByID(map, in, 'dtst', 1, nullptr) : 0;
        UInt8 bytes[4] = {};
        long copied = 0;
        // The name is put together byte by byte with the first byte highest, so the result does
        // not depend on the machine's byte order. Data shorter than four bytes is accepted and
        // leaves the remaining bytes zero.
        if (dtst && QTCopyAtomDataToPtr(map, dtst, true, 4, bytes, &copied) == noErr)
            name =
                OSType(bytes[0]) << 24 | OSType(bytes[1]) << 16 | OSType(bytes[2]) << 8 | bytes[3];
        DisposeHandle(map);
    }
    return name;
}

} // namespace

// Holds one edited movie at a time. Place overwrites the pointer without disposing of the earlier
// movie, so a test that places several items must dispose of the movie and clear the pointer
// between them.
class Effects : public ExportTest {
protected:
    // The item trimmed into a new edited movie; its video track.
    Track Place(StoryBoardItem* item, Track* black = nullptr) {
        edited = NewEditedMovie();
        Track video = nullptr;
        // EXPECT rather than ASSERT, because an ASSERT can only leave a function that returns
        // void. After a failure here the returned track may be null.
        EXPECT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
        Track b = nullptr;
        // This step may add a black track, which the film noise and emboss cases hand on to
        // DoEffect. For the unrotated 320 x 240 picture there is none and the pointer stays null.
        EXPECT_EQ(exporter->RotateInverseScaleStoryBoardMovieVideo(item, video, &b, 0), noErr);
        if (black)
            *black = b;
        return video;
    }
    // Runs even when an ASSERT has left the test early, so neither the movie nor a faked Gestalt
    // answer is carried into the next test.
    void TearDown() override {
        if (edited)
            DisposeMovie(edited);
        vardo::ResetGestaltForTesting();
        ExportTest::TearDown();
    }
    Movie edited = nullptr;
};

// Sepia and black-and-white share the codec 'tint', so the codec alone does not tell the effect
// type. Both kMVMEffectNone and the bare value 7 answer 0, meaning no codec.
TEST_F(Effects, CodecTable) {
    struct {
        MVMEffectType type;
        OSType codec;
    } cases[] = {{kMVMEffectBrightnessContrast, 'brco'},
                 {kMVMEffectRGBColorBalance, 'rgbb'},
                 {kMVMEffectSepia, 'tint'},
                 {kMVMEffectBlackWhite, 'tint'},
                 {kMVMEffectEmboss, 'embs'},
                 {kMVMEffectFilmNoise, 'fmns'},
                 {kMVMEffectNone, 0},
                 {MVMEffectType(7), 0}};
    for (auto c : cases)
        EXPECT_EQ(MVModelExporter::GetEffectCodec(c.type), c.codec) << c.type;
}

TEST_F(Effects, EffectInsideThePlayRangeHasNeutralSamplesAroundIt) {
    StoryBoardItem* item = Add(MakeSolidClip(5, 320, 240, {200, 100, 50}));
    SetRedOff(item, 1.0, 3.0);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    Track effect = Temp(item)->GetEditedVideoEffectTrack();
    ASSERT_NE(effect, nullptr);
    // At 600 units a second the first second is neutral (600) and the effect lasts two seconds
    // (1200). The last neutral sample takes the remaining two seconds plus one extra: 1200 + 600 =
    // 1800.
    EXPECT_EQ(SampleDurations(effect), (std::vector<long>{600, 1200, 1800}));
    // Lower layer numbers are drawn in front, so the effect lies over the ordinary picture tracks.
    EXPECT_EQ(GetTrackLayer(effect), -1000);
    // The extra second never outlasts the source.
    EXPECT_EQ(GetTrackDuration(effect), GetTrackDuration(video));
    EXPECT_EQ(GetTrackReference(effect, kTrackReferenceModifier, 1), video);
    EXPECT_EQ(SourceNameOf(effect, 1), OSType('srcA'));
    // Composed: the picture as it is outside the interval, without red inside it.
    EXPECT_TRUE(Near(Compose(edited, 300, 320, 240)->Get(160, 120), {200, 100, 50}, 2));
    // 1200 units is 2 s, inside the interval of 1 to 3 s. The frames at 300 and 2400 are 0.5 s and
    // 4 s, one on each side of it.
    EXPECT_TRUE(Near(Compose(edited, 1200, 320, 240)->Get(160, 120), {0, 100, 50}, 2));
    EXPECT_TRUE(Near(Compose(edited, 2400, 320, 240)->Get(160, 120), {200, 100, 50}, 2));
}

TEST_F(Effects, EffectOverTheWholeRangeIsOneSampleCutAtTheSourcesEnd) {
    StoryBoardItem* item = Add(MakeSolidClip(5, 320, 240, {200, 100, 50}));
    SetRedOff(item, 0.0, 5.0);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    Track effect = Temp(item)->GetEditedVideoEffectTrack();
    ASSERT_NE(effect, nullptr);
    // Five seconds give 3000 units, and the extra second makes 3600. There are no neutral samples
    // because the interval leaves nothing before or after it.
    EXPECT_EQ(SampleDurations(effect), (std::vector<long>{3600}));
    // The sample is longer than the track: the edit stops at the source's 3000 units although the
    // media hold 3600.
    EXPECT_EQ(GetTrackDuration(effect), 3000);
    // Ten units before the end the effect must still apply, so the picture does not fall back to
    // its own colours on the last frames.
    EXPECT_TRUE(Near(Compose(edited, 2990, 320, 240)->Get(10, 10), {0, 100, 50}, 2));
}

TEST_F(Effects, EmptyIntervalAfterClampingIsNoEffect) {
    StoryBoardItem* item = Add(MakeSolidClip(5, 320, 240, {200, 100, 50}));
    // The clip is 5 s long, so an interval of 6 to 8 s lies wholly behind its end and has no
    // length left once limited to the clip.
    SetRedOff(item, 6.0, 8.0);
    Track video = Place(item);
    const long before = GetMovieTrackCount(edited);
    EXPECT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    EXPECT_EQ(GetMovieTrackCount(edited), before);
    EXPECT_EQ(Temp(item)->GetEditedVideoEffectTrack(), nullptr);
    // An empty interval counts as success. A sticky error left behind would show here even though
    // DoEffect itself answered noErr.
    EXPECT_EQ(exporter->GetStickyError(), noErr);
}

TEST_F(Effects, FilmNoiseAndEmbossTrackSets) {
    struct Case {
        MVMEffectType type;
        MVMRotationType rotation;
        long width, height; // the picture; 720 x 480 leaves bars and a black track
        long newTracks;     // besides video and black
        bool madeBlack;     // noise made its own black source
    } cases[] = {
        {kMVMEffectFilmNoise, kMVMRotationNone, 720, 480, 3, false},
        {kMVMEffectFilmNoise, MVMRotationType(5), 320, 240, 3, true},
        {kMVMEffectEmboss, kMVMRotationNone, 720, 480, 2, false},
        {kMVMEffectEmboss, kMVMRotationNone, 320, 240, 1, false},
    };
    for (const Case& c : cases) {
        StoryBoardItem* item = Add(MakeSolidClip(4, c.width, c.height, {90, 90, 90}));
        item->GetRotation()->SetRotationType(c.rotation);
        SetStoredEffect(item, c.type, 0.0, 4.0);
        Track black = nullptr;
        Track video = Place(item, &black);
        // Counted after Place, so the video track and a black track, if there is one, are already
        // in the number.
        const long before = GetMovieTrackCount(edited);
        ASSERT_EQ(exporter->DoEffect(item, video, black), noErr) << c.type;
        EXPECT_EQ(GetMovieTrackCount(edited), before + c.newTracks) << c.type;
        StoryBoardItemTemp* temp = Temp(item);
        Track V = temp->GetEditedVideoEffectTrack();
        Track s = temp->GetEditedBlackEffectSrcTrack();
        Track B = temp->GetEditedBlackEffectTrack();
        ASSERT_NE(V, nullptr);
        EXPECT_EQ(GetTrackReference(V, kTrackReferenceModifier, 1), video);
        if (c.type == kMVMEffectFilmNoise) {
            ASSERT_NE(s, nullptr);
            ASSERT_NE(B, nullptr);
            EXPECT_EQ(GetTrackLayer(B), -1000);
            EXPECT_EQ(GetTrackLayer(V), -999);
            EXPECT_EQ(GraphicsModeOf(B), 36);
            EXPECT_EQ(GetTrackReference(B, kTrackReferenceModifier, 1), s);
            // The source of the black effect takes the layer of the existing black track. Where
            // noise had to make its own, it sits at 32000, far behind the picture.
            EXPECT_EQ(GetTrackLayer(s), c.madeBlack ? 32000 : GetTrackLayer(black));
            Handle d = NewHandle(0);
            GetMediaSampleDescription(GetTrackMedia(V), 1, d);
            // GetEffectCodec answers 'fmns' for film noise, yet the effect on the picture itself
            // must be a 'tint'. The black effect B is the separate track in front of it, at -1000
            // against -999.
            EXPECT_EQ(reinterpret_cast<SampleDescription*>(*d)->dataFormat, OSType('tint'));
            DisposeHandle(d);
        } else {
            EXPECT_EQ(s, nullptr);
            // Emboss treats the bars as well as the picture, but gets a second effect track just
            // when there is a black track to read from. That is why 720 x 480 adds two tracks and
            // 320 x 240 one.
            EXPECT_EQ(B != nullptr, black != nullptr);
            if (B) {
                // One layer number higher means directly behind the picture's effect.
                EXPECT_EQ(GetTrackLayer(B), GetTrackLayer(V) + 1);
                EXPECT_EQ(GetTrackReference(B, kTrackReferenceModifier, 1), black);
            }
        }
        DisposeMovie(edited);
        // Cleared so that TearDown does not dispose of the same movie again after the last case.
        edited = nullptr;
    }
}

TEST_F(Effects, FilmNoiseFramesAreRepeatable) {
    StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {128, 128, 128}));
    SetStoredEffect(item, kMVMEffectFilmNoise, 0.0, 4.0);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    // Compares exactly, without the tolerance of Near, since a single differing pixel matters
    // here. The bounds come from the first picture, so both must be composed at the same size.
    auto same = [](const Pixels32& a, const Pixels32& b) {
        for (long y = 0; y < a.Height(); ++y)
            for (long x = 0; x < a.Width(); ++x)
                if (!(a.Get(x, y) == b.Get(x, y)))
                    return false;
        return true;
    };
    auto first = Compose(edited, 600, 320, 240);
    auto again = Compose(edited, 600, 320, 240);
    auto later = Compose(edited, 1200, 320, 240);
    EXPECT_TRUE(same(*first, *again));
    // Guards the check above: a noise effect that drew the same frame at each time, or drew
    // nothing, would pass the repeat test as well.
    EXPECT_FALSE(same(*first, *later));
}

TEST_F(Effects, OverlayEffectTrackGetsNoEffect) {
    StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {200, 100, 50}));
    SetRedOff(item, 0.0, 4.0);
    Track video = Place(item);
    // The effect covers the whole clip, so this graphics mode is what makes DoEffect leave the
    // track alone. It still reports success.
    MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(video)), 36, &kCNLModelExporter_ColorBlack);
    const long before = GetMovieTrackCount(edited);
    EXPECT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    EXPECT_EQ(GetMovieTrackCount(edited), before);
}

TEST_F(Effects, TransparentOverlays) {
    StoryBoardItem* first = Add(MakeSolidClip(2, 320, 240, {200, 100, 50}));
    Track video = Place(first);
    (void)video;
    // One item: no text overlay.
    long before = GetMovieTrackCount(edited);
    EXPECT_EQ(exporter->AddTextTransparentTrackToMovie(edited), noErr);
    EXPECT_EQ(GetMovieTrackCount(edited), before);
    Add(MakeSolidClip(2, 320, 240, {0, 0, 0}));
    first->GetTransition()->SetTransitionType(kMVMTransitionCrossFade);
    ASSERT_EQ(exporter->AddTextTransparentTrackToMovie(edited), noErr);
    ASSERT_EQ(GetMovieTrackCount(edited), before + 1);
    // Track indices start at 1, so the newest track is the one at the old count plus one.
    Track text = GetMovieIndTrack(edited, before + 1);
    EXPECT_EQ(MediaTypeOf(text), TextMediaType);
    // -5000 lies in front of the effect tracks at -1000 and -999, so the overlay stays on top of
    // them.
    EXPECT_EQ(GetTrackLayer(text), -5000);
    EXPECT_EQ(GraphicsModeOf(text), 259);
    EXPECT_EQ(GetTrackDuration(text), GetMovieDuration(edited));
    Track black = nullptr;
    ASSERT_EQ(exporter->AddBlackTransparentTrackToMovie(edited, &black), noErr);
    EXPECT_EQ(GetTrackLayer(black), -5000);
    EXPECT_EQ(GraphicsModeOf(black), 36);
    // Neither overlay shows: the picture is as it was.
    EXPECT_TRUE(Near(Compose(edited, 300, 320, 240)->Get(160, 120), {200, 100, 50}, 2));
}

TEST_F(Effects, GraphicsModeTablePerVersionAndFlag) {
    struct Case {
        SInt32 version;
        bool flag;
        OSType mediaType;
        bool rotated;
        long mode; // 0: left as it was
    } cases[] = {
        {0x06308000, false, 'vide', false, 259}, {0x06408000, true, 'vide', false, 256},
        {0x06408000, false, 'vide', false, 259}, {0x06308000, false, 'vASF', false, 256},
        {0x06308000, false, 'vASF', true, 259},  {0x07108000, true, 'vASF', true, 0},
        {0x07108000, true, 'vASF', false, 256},
    };
    for (const Case& c : cases) {
        // 'qtim' is the Gestalt selector for the QuickTime version, so each case runs as if that
        // version were installed.
        vardo::SetGestaltForTesting('qtim', c.version);
        StoryBoardItem* item = Add(MakeClip(2));
        item->GetRotation()->SetRotationType(c.rotated ? MVMRotationType(5) : kMVMRotationNone);
        Movie movie = NewEditedMovie();
        Track t = AddPictureTrack(movie, 320, 240, 10, 60, 600, c.mediaType);
        // The item is pointed at a hand-made track of the case's media type, so the mode rules can
        // be tried without trimming and composing a real clip.
        Temp(item)->SetEditedVideoTrack(t);
        // Read before the call, because a table entry of 0 is checked against the mode the track
        // had at that moment.
        const long before = GraphicsModeOf(t);
        ASSERT_EQ(exporter->SetAllVisualTracksGraphicsModeComposition(movie, c.flag), noErr);
        EXPECT_EQ(GraphicsModeOf(t), c.mode ? c.mode : before)
            << std::hex << c.version << " " << c.flag;
        // The item leaves the model before the next case, whose track belongs to another movie.
        // This movie is local, so TearDown does not dispose of it.
        model.DeleteMovie(0, 0);
        DisposeMovie(movie);
    }
}

TEST_F(Effects, SmallPictureOnOldSystemGetsATurnedBlackOverlay) {
    StoryBoardItem* item = Add(MakeSolidClip(2, 160, 120, {200, 100, 50}));
    Track video = Place(item);
    struct Case {
        SInt32 system;
        long added;
    } cases[] = {{0x1040, 0}, {0x1015, 1}};
    // The system version is a global of the program and would otherwise stay changed for the tests
    // that follow.
    const SInt32 saved = gCNLSystemVersion;
    for (const Case& c : cases) {
        gCNLSystemVersion = c.system;
        const long before = GetMovieTrackCount(edited);
        ASSERT_EQ(exporter->FixNotToCorruptTheTextLabelForOSX10_1_5(item, nullptr), noErr);
        ASSERT_EQ(GetMovieTrackCount(edited) - before, c.added) << std::hex << c.system;
        if (c.added) {
            Track k = GetMovieIndTrack(edited, GetMovieTrackCount(edited));
            EXPECT_EQ(GetTrackLayer(k), -5000);
            EXPECT_EQ(GraphicsModeOf(k), 36);
            // A first matrix entry of -1 shows that the overlay is turned rather than simply laid
            // on the picture at its own size.
            EXPECT_EQ(MatrixEntry(k, 0, 0), -1.0);
        }
    }
    gCNLSystemVersion = saved;
    (void)video;
}

TEST_F(Effects, SourceIsHiddenWhileItsEffectHasMaterial) {
    StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {200, 100, 50}));
    SetRedOff(item, 1.0, 3.0);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoEffect(item, video, nullptr), noErr);
    Track effect = Temp(item)->GetEditedVideoEffectTrack();
    // The effect shows only on the left half; the picture is drawn through it alone.
    RgnHandle left = NewRgn();
    // The picture is 320 wide, so x = 80 falls in the half the effect may draw and x = 240 in the
    // half it may not.
    SetRectRgn(left, 0, 0, 160, 240);
    SetTrackClipRgn(effect, left);
    DisposeRgn(left);
    auto during = Compose(edited, 1200, 320, 240);
    EXPECT_TRUE(Near(during->Get(80, 120), {0, 100, 50}, 2));
    // Black, not (200, 100, 50): if the source were also drawn by itself, its own colours would
    // show where the effect is clipped away.
    EXPECT_TRUE(Near(during->Get(240, 120), {0, 0, 0}, 2)) << during->Get(240, 120);
    // Disabled, the effect no longer takes the picture.
    SetTrackEnabled(effect, false);
    EXPECT_TRUE(Near(Compose(edited, 1200, 320, 240)->Get(240, 120), {200, 100, 50}, 2));
}
