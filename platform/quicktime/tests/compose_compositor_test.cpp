#include "quicktime/tests/compose_fixtures.h"

#include "toolbox/Matrix.h"

using namespace composetest;

namespace {

constexpr RGB kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0},
    kGreen{0, 255, 0}, kGrey{64, 64, 64};

void Draw(Movie movie, World& world, TimeValue t = 0) {
    SetMovieGWorld(movie, world.gw, nullptr);
    SetMovieTimeValue(movie, t);
    MoviesTask(movie, 0);
    ASSERT_EQ(GetMoviesError(), noErr);
}

// Red left half, blue right half: tells left from right and top from bottom after turns
// when the top row is green.
Pixels Marked(int w, int h) {
    Pixels p(w, h, kRed);
    p.Fill(w / 2, 0, w, h, kBlue);
    p.Fill(0, 0, w, 2, kGreen);
    return p;
}

} // namespace

TEST(ComposeCompositor, LowerLayerNumbersAreInFront) {
    struct Case {
        short redLayer, blueLayer;
        RGB expected;
    } cases[] = {
        {0, 1, kRed},
        {1, 0, kBlue},
        {-5, 32000, kRed},
        {3, 3, kBlue},  // equal layers: the later track is in front
    };
    for (const Case& c : cases) {
        TestMovie m;
        m.AddRaw(Pixels(16, 16, kRed), c.redLayer);
        m.AddRaw(Pixels(16, 16, kBlue), c.blueLayer);
        World w(16, 16);
        Draw(m.movie, w);
        EXPECT_EQ(Show(w.At(8, 8)), Show(c.expected)) << c.redLayer << " vs " << c.blueLayer;
    }
}

TEST(ComposeCompositor, TrackMatrixPlacesThePicture) {
    // The picture is 8 x 4: green top rows, red left and blue right below them.
    struct Probe {
        int x, y;
        RGB c;
    };
    struct Case {
        const char* name;
        void (*build)(MatrixRecord*);
        std::vector<Probe> probes;
    } cases[] = {
        {"identity", [](MatrixRecord*) {}, {{1, 3, kRed}, {6, 3, kBlue}, {3, 0, kGreen}, {9, 3, kWhite}}},
        {"translate", [](MatrixRecord* m) { TranslateMatrix(m, Long2Fix(10), Long2Fix(20)); },
         {{11, 23, kRed}, {16, 23, kBlue}, {9, 23, kWhite}, {11, 19, kWhite}}},
        {"scale 2", [](MatrixRecord* m) { ScaleMatrix(m, Long2Fix(2), Long2Fix(2), 0, 0); },
         {{2, 6, kRed}, {13, 6, kBlue}, {4, 1, kGreen}, {17, 6, kWhite}, {2, 9, kWhite}}},
        {"scale 3 x 1", [](MatrixRecord* m) { ScaleMatrix(m, Long2Fix(3), Long2Fix(1), 0, 0); },
         {{5, 3, kRed}, {20, 3, kBlue}, {25, 3, kWhite}}},
        // +90 maps (x, y) to (-y, x): the top row ends up on the right, left at the top.
        {"rotate 90", [](MatrixRecord* m) {
             RotateMatrix(m, Long2Fix(90), 0, 0);
             TranslateMatrix(m, Long2Fix(4), 0);
         },
         {{1, 1, kRed}, {1, 6, kBlue}, {3, 2, kGreen}, {5, 2, kWhite}, {1, 9, kWhite}}},
        {"rotate 180", [](MatrixRecord* m) {
             RotateMatrix(m, Long2Fix(180), 0, 0);
             TranslateMatrix(m, Long2Fix(8), Long2Fix(4));
         },
         {{1, 1, kBlue}, {6, 1, kRed}, {3, 3, kGreen}}},
        {"rotate 270", [](MatrixRecord* m) {
             RotateMatrix(m, Long2Fix(270), 0, 0);
             TranslateMatrix(m, 0, Long2Fix(8));
         },
         {{2, 1, kBlue}, {2, 6, kRed}, {0, 4, kGreen}}},
    };
    for (const Case& c : cases) {
        TestMovie m;
        Track t = m.AddRaw(Marked(8, 4));
        MatrixRecord mx;
        SetIdentityMatrix(&mx);
        c.build(&mx);
        SetTrackMatrix(t, &mx);
        World w(32, 32);
        w.Fill(kWhite);
        Draw(m.movie, w);
        for (const Probe& p : c.probes)
            EXPECT_EQ(Show(w.At(p.x, p.y)), Show(p.c)) << c.name << " at " << p.x << "," << p.y;
    }
}

TEST(ComposeCompositor, TrackAndMovieClipsCutTheDrawing) {
    TestMovie m;
    Track t = m.AddRaw(Pixels(20, 20, kRed));
    RgnHandle clip = NewRgn();
    SetRectRgn(clip, 0, 0, 10, 20);  // left half of the track
    SetTrackClipRgn(t, clip);
    MatrixRecord mx;
    SetIdentityMatrix(&mx);
    TranslateMatrix(&mx, Long2Fix(4), 0);
    SetTrackMatrix(t, &mx);  // the clip moves with the track
    SetRectRgn(clip, 0, 5, 40, 40);  // movie clip: below y = 5
    SetMovieClipRgn(m.movie, clip);
    DisposeRgn(clip);

    World w(32, 32);
    w.Fill(kWhite);
    Draw(m.movie, w);
    EXPECT_EQ(Show(w.At(5, 10)), Show(kRed));
    EXPECT_EQ(Show(w.At(13, 10)), Show(kRed));
    EXPECT_EQ(Show(w.At(14, 10)), Show(kWhite));  // beyond the track clip
    EXPECT_EQ(Show(w.At(3, 10)), Show(kWhite));   // left of the track
    EXPECT_EQ(Show(w.At(8, 4)), Show(kWhite));    // above the movie clip

    Rect box;
    GetMovieBox(m.movie, &box);
    EXPECT_EQ(box.left, 4);
    EXPECT_EQ(box.top, 5);
    EXPECT_EQ(box.right, 14);
    EXPECT_EQ(box.bottom, 20);

    RgnHandle back = GetTrackClipRgn(t);
    ASSERT_NE(back, nullptr);
    Rect b;
    GetRegionBounds(back, &b);
    EXPECT_EQ(b.right, 10);
    DisposeRgn(back);
}

TEST(ComposeCompositor, PortClipCutsTheDrawing) {
    TestMovie m;
    m.AddRaw(Pixels(16, 16, kRed));
    World w(16, 16);
    w.Fill(kWhite);
    SetGWorld(w.gw, nullptr);
    Rect r{0, 0, 16, 8};
    ClipRect(&r);
    Draw(m.movie, w);
    EXPECT_EQ(Show(w.At(4, 4)), Show(kRed));
    EXPECT_EQ(Show(w.At(12, 4)), Show(kWhite));
    SetGWorld(nullptr, nullptr);
}

TEST(ComposeCompositor, GraphicsModes) {
    struct Case {
        long mode;
        bool jpeg;  // the front picture coded as JPEG (no alpha of its own)
        RGB left, right;  // probes on the front picture's halves
    } cases[] = {
        // Front: left half black, right half red at alpha 0x80 (raw) or opaque (JPEG).
        {64, false, kBlack, kRed},
        {0, false, kBlack, kRed},
        {36, false, kGrey, kRed},   // transparent: black stays out
        {36, true, kGrey, kRed},    // JPEG-coded black comes back exactly black
        {256, false, kGrey, RGB{160, 32, 32}},
        {259, false, kGrey, RGB{160, 32, 32}},
        {259, true, kBlack, kRed},  // composition without alpha copies
    };
    for (const Case& c : cases) {
        TestMovie m;
        m.AddRaw(Pixels(16, 16, kGrey), 10);
        Pixels front(16, 16, kRed, c.jpeg ? 0xFF : 0x80);
        front.Fill(0, 0, 8, 16, kBlack, c.jpeg ? 0xFF : 0x00);
        Track t = c.jpeg ? m.AddJPEG(front) : m.AddRaw(front);
        RGBColor key{0, 0, 0};
        ASSERT_EQ(MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), c.mode, &key), noErr);
        World w(16, 16);
        Draw(m.movie, w);
        const int tolerance = c.jpeg ? 3 : 1;
        EXPECT_TRUE(Close(w.At(3, 8), c.left, tolerance))
            << "mode " << c.mode << " left " << Show(w.At(3, 8));
        EXPECT_TRUE(Close(w.At(12, 8), c.right, tolerance))
            << "mode " << c.mode << " right " << Show(w.At(12, 8));
    }
}

TEST(ComposeCompositor, JPEGBlackKeyIsExactAtTheEdgeOfColour) {
    // A picture whose black meets bright colour inside the same JPEG blocks: every decoded
    // pixel that came back exactly black is keyed out, the rest is drawn.
    Pixels front(32, 16, kBlack);
    front.Fill(12, 0, 32, 16, RGB{250, 250, 250});
    std::vector<UInt8> jpeg = EncodeJPEG(front, 75, TJSAMP_422);
    vardo::qt::imagedecode::Picture pic;
    ASSERT_EQ(vardo::qt::imagedecode::Decode(kJPEGCodecType, jpeg.data(), jpeg.size(), nullptr, &pic), noErr);
    EXPECT_EQ(pic.pixels[1] | pic.pixels[2] | pic.pixels[3], 0);  // far from the edge: exact

    TestMovie m;
    m.AddRaw(Pixels(32, 16, kGrey), 10);
    Track t = m.AddTrack(32, 16, {{jpeg, kJPEGCodecType, 32, 16}});
    RGBColor key{0, 0, 0};
    MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), 36, &key);
    World w(32, 16);
    Draw(m.movie, w);
    for (int x = 0; x < 32; ++x) {
        const UInt8* d = &pic.pixels[size_t((8 * 32 + x) * 4)];
        bool black = d[1] == 0 && d[2] == 0 && d[3] == 0;
        RGB expect = black ? kGrey : RGB{d[1], d[2], d[3]};
        EXPECT_EQ(Show(w.At(x, 8)), Show(expect)) << "x " << x;
    }
}

TEST(ComposeCompositor, MovieBoxOfRotatedAndScaledTracks) {
    struct Case {
        const char* name;
        void (*build)(MatrixRecord*);
        Rect box;
        int width = 40, height = 30;  // the track's picture
    } cases[] = {
        {"plain", [](MatrixRecord*) {}, {0, 0, 30, 40}},
        {"rotated", [](MatrixRecord* m) {
             RotateMatrix(m, Long2Fix(90), 0, 0);
             TranslateMatrix(m, Long2Fix(30), 0);
         },
         {0, 0, 40, 30}},
        {"scaled", [](MatrixRecord* m) { ScaleMatrix(m, Long2Fix(2), X2Fix(0.5), 0, 0); },
         {0, 0, 15, 80}},
        {"rotated and moved", [](MatrixRecord* m) {
             RotateMatrix(m, Long2Fix(-90), 0, 0);
             TranslateMatrix(m, Long2Fix(5), Long2Fix(50));
         },
         {10, 5, 50, 35}},
        // A wide picture letterboxed by a rounded fixed-point ratio (1024 / 1920 comes out a
        // hair large) still fills exactly the canvas width.
        {"fixed-point fit", [](MatrixRecord* m) {
             ScaleMatrix(m, FixRatio(1024, 1920), FixRatio(1024, 1920), 0, 0);
             TranslateMatrix(m, 0, X2Fix(96.0));
         },
         {96, 0, 672, 1024}, 1920, 1080},
    };
    for (const Case& c : cases) {
        TestMovie m;
        Track t = m.AddRaw(Pixels(c.width, c.height, kRed));
        MatrixRecord mx;
        SetIdentityMatrix(&mx);
        c.build(&mx);
        SetTrackMatrix(t, &mx);
        Rect box;
        GetMovieBox(m.movie, &box);
        EXPECT_EQ(box.top, c.box.top) << c.name;
        EXPECT_EQ(box.left, c.box.left) << c.name;
        EXPECT_EQ(box.bottom, c.box.bottom) << c.name;
        EXPECT_EQ(box.right, c.box.right) << c.name;
    }
}

TEST(ComposeCompositor, WideCaptionTrackDoesNotWidenAClippedBox) {
    TestMovie m;
    m.AddRaw(Pixels(32, 24, kRed), 1);
    Track caption = m.AddRaw(Pixels(64, 8, kBlue), 0);
    MatrixRecord mx;
    SetIdentityMatrix(&mx);
    TranslateMatrix(&mx, Long2Fix(-32), Long2Fix(16));
    SetTrackMatrix(caption, &mx);
    Rect box;
    GetMovieBox(m.movie, &box);
    EXPECT_EQ(box.left, -32);
    RgnHandle clip = NewRgn();
    SetRectRgn(clip, 0, 0, 32, 24);
    SetMovieClipRgn(m.movie, clip);
    DisposeRgn(clip);
    GetMovieBox(m.movie, &box);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 32);
    EXPECT_EQ(box.bottom, 24);
}

TEST(ComposeCompositor, SetMovieBoxScalesTheDrawing) {
    TestMovie m;
    m.AddRaw(Marked(8, 4));
    Rect box{10, 10, 18, 26};  // twice the size, moved
    SetMovieBox(m.movie, &box);
    Rect back;
    GetMovieBox(m.movie, &back);
    EXPECT_TRUE(EqualRect(&box, &back));
    World w(32, 32);
    w.Fill(kWhite);
    Draw(m.movie, w);
    EXPECT_EQ(Show(w.At(12, 16)), Show(kRed));
    EXPECT_EQ(Show(w.At(23, 16)), Show(kBlue));
    EXPECT_EQ(Show(w.At(9, 16)), Show(kWhite));
    EXPECT_EQ(Show(w.At(12, 19)), Show(kWhite));
}

TEST(ComposeCompositor, UnchangedSampleIsNeitherDecodedNorDrawnTwice) {
    TestMovie m;
    m.AddTrack(16, 16,
               {{EncodeJPEG(Pixels(16, 16, kRed)), kJPEGCodecType, 16, 16},
                {EncodeJPEG(Pixels(16, 16, kBlue)), kJPEGCodecType, 16, 16}});
    World w(16, 16);
    Draw(m.movie, w, 0);
    EXPECT_TRUE(Close(w.At(8, 8), kRed));
    unsigned long decoded = vardo::qt::compositor::DecodeCount();

    w.Fill(kWhite);
    MoviesTask(m.movie, 0);  // nothing changed: nothing drawn
    EXPECT_EQ(Show(w.At(8, 8)), Show(kWhite));

    SetMovieTimeValue(m.movie, 30);  // a new time, the same sample: drawn from the cache
    MoviesTask(m.movie, 0);
    EXPECT_TRUE(Close(w.At(8, 8), kRed));
    EXPECT_EQ(vardo::qt::compositor::DecodeCount(), decoded);

    SetMovieTimeValue(m.movie, 60);  // the next sample
    MoviesTask(m.movie, 0);
    EXPECT_TRUE(Close(w.At(8, 8), kBlue));
    EXPECT_EQ(vardo::qt::compositor::DecodeCount(), decoded + 1);
}

TEST(ComposeCompositor, DisabledTracksAndGapsDrawNothing) {
    TestMovie m;
    m.AddRaw(Pixels(16, 16, kGrey), 5);
    Track red = m.AddRaw(Pixels(16, 16, kRed));
    World w(16, 16);
    SetTrackEnabled(red, false);
    Draw(m.movie, w);
    EXPECT_EQ(Show(w.At(8, 8)), Show(kGrey));
    SetTrackEnabled(red, true);
    Draw(m.movie, w, 10);
    EXPECT_EQ(Show(w.At(8, 8)), Show(kRed));
    w.Fill(kWhite);
    Draw(m.movie, w, 600);  // past both tracks
    EXPECT_EQ(Show(w.At(8, 8)), Show(kWhite));
}

TEST(ComposeCompositor, DamagedSampleSizesFailWithoutDrawingOrAllocating) {
    // Sample references whose sizes a damaged table made up: far beyond any picture, or
    // beyond the stored data. The frame reports an error; the other tracks are still drawn.
    struct Case {
        unsigned long size;
        OSErr err;
    } cases[] = {
        {0xFFFFFFF0ul, codecErr},  // refused before anything is allocated for it
        {0x04000000ul, eofErr},    // a plausible size the data do not hold
    };
    for (const auto& [size, expected] : cases) {
        TestMovie m;
        m.AddRaw(Pixels(16, 16, kGrey), 5);
        Track t = NewMovieTrack(m.movie, Long2Fix(16), Long2Fix(16), 0);
        Media media = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
        ASSERT_EQ(BeginMediaEdits(media), noErr);
        Handle desc = ImageDesc(kJPEGCodecType, 16, 16);
        ASSERT_EQ(AddMediaSampleReference(media, 0, size, 60, desc, 1, 0, nullptr), noErr);
        DisposeHandle(desc);
        ASSERT_EQ(EndMediaEdits(media), noErr);
        ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 60, 0x10000), noErr);
        World w(16, 16);
        w.Fill(kWhite);
        SetMovieGWorld(m.movie, w.gw, nullptr);
        SetMovieTimeValue(m.movie, 0);
        MoviesTask(m.movie, 0);
        EXPECT_EQ(GetMoviesError(), expected) << size;
        EXPECT_EQ(Show(w.At(8, 8)), Show(kGrey)) << size;
    }
}

TEST(ComposeCompositor, AMovieStopsDrawingIntoADisposedWorld) {
    TestMovie m;
    m.AddRaw(Pixels(16, 16, kRed));
    GWorldPtr gone = nullptr;
    Rect r{0, 0, 16, 16};
    ASSERT_EQ(NewGWorld(&gone, 32, &r, nullptr, nullptr, 0), noErr);
    SetMovieGWorld(m.movie, gone, nullptr);
    DisposeGWorld(gone);
    SetMovieTimeValue(m.movie, 10);
    MoviesTask(m.movie, 0);  // nothing left to draw into
    EXPECT_EQ(GetMoviesError(), noErr);
    CGrafPtr port = reinterpret_cast<CGrafPtr>(1);
    GetMovieGWorld(m.movie, &port, nullptr);
    EXPECT_EQ(port, nullptr);
    World w(16, 16);  // a new world works as before
    Draw(m.movie, w);
    EXPECT_EQ(Show(w.At(8, 8)), Show(kRed));
}

TEST(ComposeCompositor, MoviePictureAtTheBoxSize) {
    TestMovie m;
    Track t = m.AddRaw(Marked(8, 4));
    MatrixRecord mx;
    SetIdentityMatrix(&mx);
    ScaleMatrix(&mx, Long2Fix(2), Long2Fix(2), 0, 0);
    TranslateMatrix(&mx, Long2Fix(5), Long2Fix(7));
    SetTrackMatrix(t, &mx);
    PicHandle pic = GetMoviePict(m.movie, 0);
    ASSERT_NE(pic, nullptr);
    Rect frame;
    QDGetPictureBounds(pic, &frame);
    EXPECT_EQ(frame.right - frame.left, 16);
    EXPECT_EQ(frame.bottom - frame.top, 8);

    World w(32, 16);
    w.Fill(kWhite);
    SetGWorld(w.gw, nullptr);
    Rect dst{0, 0, 16, 32};  // twice again
    DrawPicture(pic, &dst);
    EXPECT_EQ(QDError(), noErr);
    SetGWorld(nullptr, nullptr);
    EXPECT_EQ(Show(w.At(4, 10)), Show(kRed));
    EXPECT_EQ(Show(w.At(28, 10)), Show(kBlue));
    EXPECT_EQ(Show(w.At(4, 1)), Show(kGreen));
    KillPicture(pic);
}

TEST(ComposeCompositor, DrawsIntoTwentyFourBitWorlds) {
    TestMovie m;
    m.AddRaw(Pixels(16, 24, kGrey), 1);
    Track t = m.AddJPEG(Marked(8, 4));
    MatrixRecord mx;
    SetIdentityMatrix(&mx);
    ScaleMatrix(&mx, Long2Fix(3), Long2Fix(3), 0, 0);
    SetTrackMatrix(t, &mx);
    World w(24, 24, 24);
    w.Fill(kWhite);
    Draw(m.movie, w);
    EXPECT_TRUE(Close(w.At(4, 9), kRed, 6)) << Show(w.At(4, 9));
    EXPECT_TRUE(Close(w.At(20, 9), kBlue, 6)) << Show(w.At(20, 9));
    EXPECT_EQ(Show(w.At(4, 20)), Show(kGrey));  // below the picture, the background
    EXPECT_EQ(Show(w.At(20, 20)), Show(kWhite));  // beyond both
}

// A frame that is one opaque JPEG sample put down as it stands is answered with its bytes,
// whose decoding is exactly what the movie draws; any other frame (a second picture, a
// scaled or moved one, a keying mode, a clip, a codec that may carry alpha, no sample) is not.
TEST(ComposeCompositor, AWholeJPEGSampleIsTheFrameAsItStands) {
    struct Case {
        const char* name;
        void (*change)(TestMovie&, Track);
        bool whole;
    } cases[] = {
        {"as it stands", [](TestMovie&, Track) {}, true},
        {"dither copy left as it was", [](TestMovie&, Track t) {
             RGBColor key{0, 0, 0};
             MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), 64, &key);
         }, true},
        {"a picture behind", [](TestMovie& m, Track) { m.AddRaw(Pixels(16, 16, kGrey), 10); }, false},
        {"scaled", [](TestMovie&, Track t) {
             MatrixRecord mx;
             SetIdentityMatrix(&mx);
             ScaleMatrix(&mx, Long2Fix(2), Long2Fix(1), 0, 0);
             SetTrackMatrix(t, &mx);
         }, false},
        {"moved off the port's origin", [](TestMovie&, Track t) {
             MatrixRecord mx;
             SetIdentityMatrix(&mx);
             TranslateMatrix(&mx, Long2Fix(2), 0);
             SetTrackMatrix(t, &mx);
         }, false},
        {"keyed", [](TestMovie&, Track t) {
             RGBColor key{0, 0, 0};
             MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), 36, &key);
         }, false},
        {"track clip", [](TestMovie&, Track t) {
             RgnHandle clip = NewRgn();
             SetRectRgn(clip, 0, 0, 8, 16);
             SetTrackClipRgn(t, clip);
             DisposeRgn(clip);
         }, false},
        {"movie clip", [](TestMovie& m, Track) {
             RgnHandle clip = NewRgn();
             SetRectRgn(clip, 0, 0, 16, 16);
             SetMovieClipRgn(m.movie, clip);
             DisposeRgn(clip);
         }, false},
        {"raw", nullptr, false},
    };
    const Pixels picture = Marked(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMovie m;
        Track t = c.change ? m.AddJPEG(picture) : m.AddRaw(picture);
        if (c.change)
            c.change(m, t);
        World w(16, 16);
        w.Fill(kWhite);
        SetMovieGWorld(m.movie, w.gw, nullptr);
        vardo::qt::compositor::WholeSample sample;
        ASSERT_EQ(vardo::qt::compositor::WholeSampleAt(m.movie, 0, &sample), c.whole);
        EXPECT_FALSE(vardo::qt::compositor::WholeSampleAt(m.movie, 60, &sample));  // after the end
        EXPECT_TRUE(sample.bytes.empty());
        if (!c.whole)
            continue;
        ASSERT_TRUE(vardo::qt::compositor::WholeSampleAt(m.movie, 0, &sample));
        EXPECT_EQ(sample.codec, OSType(kJPEGCodecType));
        std::vector<UInt8> decoded(16 * 16 * 4);
        bool alpha = true;
        ASSERT_EQ(vardo::qt::imagedecode::DecodeInto(sample.codec, sample.bytes.data(), sample.bytes.size(),
                                                     &sample.description, decoded.data(), 16 * 4, 16, 16, &alpha),
                  noErr);
        EXPECT_FALSE(alpha);
        Draw(m.movie, w);
        const PixMap& pm = **GetGWorldPixMap(w.gw);
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(std::memcmp(pm.baseAddr + y * pm.rowBytes, decoded.data() + y * 16 * 4, 16 * 4), 0) << "row " << y;
    }
}
