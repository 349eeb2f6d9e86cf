// Effect tracks and text tracks in composed frames: sources drawn through their effects,
// transition progress from the sample's tween, sources scaled to the effect's size, captions
// drawn with FreeType (box, keying, scrolling) and the same after a save and reopen.
#include "quicktime/tests/compose_fixtures.h"

#include "quickdraw/QuickDrawText.h"
#include "quicktime/Effects.h"
#include "quicktime/MovieFile.h"
#include "quicktime/TextMedia.h"

#include <algorithm>

using namespace composetest;

namespace {

namespace fx = vardo::qt::effects;

// Atom data is big-endian while the values here are host integers. The swap is unconditional, so
// it gives that order on a little-endian host: 0x10000 is stored as the bytes 00 01 00 00.
UInt32 BE(UInt32 v) { return __builtin_bswap32(v); }

// An effect parameter container; 'pcnt' from 0 to 1 for transitions.
Handle Params(OSType what, std::vector<std::pair<OSType, long>> longs, bool transition) {
    QTAtomContainer c = nullptr;
    EXPECT_EQ(QTNewAtomContainer(&c), noErr);
    // The list is the function's own copy, so the effect's name can go in front of the caller's
    // parameters without changing theirs.
    longs.insert(longs.begin(), {kParameterWhatName, long(what)});
    for (auto [type, value] : longs) {
        UInt32 v = BE(UInt32(value));
        EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 4, &v, nullptr), noErr);
    }
    // The tween is a parent atom: it is inserted with no data of its own, and the offset it
    // returns in pcnt is where its type and its data are then hung.
    if (transition) {
        QTAtom pcnt = 0;
        EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kParameterTweenAtom, 1, 0, 0, nullptr, &pcnt), noErr);
        // The two data words are the start and the end of the range in 16.16 fixed point, where
        // 0x10000 is 1.0. The zero reads the same in either byte order and needs no swap.
        UInt32 kind = BE(3), data[2] = {0, BE(0x10000)};
        EXPECT_EQ(QTInsertChild(c, pcnt, kTweenType, 1, 0, 4, &kind, nullptr), noErr);
        EXPECT_EQ(QTInsertChild(c, pcnt, kTweenData, 1, 0, 8, data, nullptr), noErr);
    }
    // The container belongs to the caller. AddEffect only reads it, and each test disposes of it
    // right after that call.
    return c;
}

// An effect track over sources, as the engine builds one: one sample at movie time 0 lasting
// `duration`, and an input map naming each source through an 'ssrc' reference.
Track AddEffect(Movie movie, int w, int h, OSType what, Handle params, TimeValue duration,
                const std::vector<std::pair<Track, OSType>>& sources, short layer) {
    Track t = NewMovieTrack(movie, Long2Fix(w), Long2Fix(h), 0);
    Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    ImageDescriptionHandle desc = nullptr;
    // The description is made for the effect's type alone, so the size of the frame it fills has
    // to be written in before the sample is added.
    EXPECT_EQ(MakeImageDescriptionForEffect(what, &desc), noErr);
    (**desc).width = SInt16(w);
    (**desc).height = SInt16(h);
    EXPECT_EQ(BeginMediaEdits(m), noErr);
    // The sample's data is the parameter container itself, taken at its full handle size. The
    // sample's duration is also the span over which a transition's tween runs.
    EXPECT_EQ(AddMediaSample(m, params, 0, GetHandleSize(params), duration,
                             reinterpret_cast<Handle>(desc), 1, 0, nullptr), noErr);
    EXPECT_EQ(EndMediaEdits(m), noErr);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    QTAtomContainer map = nullptr;
    EXPECT_EQ(QTNewAtomContainer(&map), noErr);
    for (auto [source, name] : sources) {
        // The reference has to be made before its map entry, because the index it is given becomes
        // the ID of the input atom. That number alone ties a source's name in the map to its
        // track.
        long index = 0;
        EXPECT_EQ(AddTrackReference(t, source, kTrackReferenceModifier, &index), noErr);
        QTAtom in = 0;
        EXPECT_EQ(QTInsertChild(map, kParentAtomIsContainer, kTrackModifierInput, index, 0, 0, nullptr, &in), noErr);
        UInt32 ty = BE('vide'), n = BE(name);
        EXPECT_EQ(QTInsertChild(map, in, kTrackModifierType, 1, 0, 4, &ty, nullptr), noErr);
        EXPECT_EQ(QTInsertChild(map, in, kEffectDataSourceType, 1, 0, 4, &n, nullptr), noErr);
    }
    EXPECT_EQ(SetMediaInputMap(m, map), noErr);
    QTDisposeAtomContainer(map);
    EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, duration, 0x10000), noErr);
    // Lower numbers lie nearer the viewer: -4000 puts an effect in front of stills at layer 0, and
    // 10 puts it behind them.
    SetTrackLayer(t, layer);
    return t;
}

// A still source lasting `duration`.
Track AddStill(TestMovie& tm, const Pixels& p, TimeValue duration, short layer = 0) {
    // One uncompressed 32-bit sample spans the whole duration, so the source looks the same at
    // each time within it and changes between frames come from the effect.
    return tm.AddTrack(p.width, p.height, {TestMovie::Sample{p.argb, kRawCodecType, p.width, p.height, 32}},
                       layer, duration);
}

// Red follows the column and green the row, so a shifted, flipped or scaled picture gives wrong
// colours. At 64 x 48 the largest values are 189 and 188; beyond 86 columns or 64 rows the bytes
// would wrap and colours repeat.
Pixels Gradient(int w, int h) {
    Pixels p(w, h, RGB{0, 0, 0});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.Fill(x, y, x + 1, y + 1, RGB{UInt8(x * 3), UInt8(y * 4), UInt8(90)});
    return p;
}

// Draws one composed frame at movie time t into a world of its own as it is constructed. Later
// changes to the movie or to compositor settings therefore do not reach an existing Frame.
struct Frame {
    World world;
    Frame(Movie movie, int w, int h, TimeValue t) : world(w, h) {
        // An odd near-black that no test expects, so a pixel the compositor never wrote cannot
        // pass for a black one it drew.
        world.Fill(RGB{1, 2, 3});
        Rect box{0, 0, SInt16(h), SInt16(w)};
        EXPECT_EQ(vardo::qt::compositor::DrawFrame(movie, t, **GetGWorldPixMap(world.gw), &box), noErr);
    }
    RGB At(int x, int y) const { return world.At(x, y); }
};

// EXPECT_NEAR compares as doubles, so a channel below the wanted value does not wrap round;
// tolerance 0 asks for equality. Failures are reported at the lines in here, which is why loops
// around this helper add a SCOPED_TRACE.
void ExpectNear(RGB got, RGB want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

TEST(EffectTracks, SourceShowsThroughItsEffectWhileTheEffectHasMaterial) {
    TestMovie tm;
    Pixels src = Gradient(64, 48);
    // The source lasts twice as long as the effect's 600 units: time 300 falls inside the effect's
    // material and time 900 after it, with the source still there.
    Track source = AddStill(tm, src, 1200);
    // Behind the source, so the source itself would cover the effect if it were drawn.
    Handle params = Params('brco', {{'bryt', 50}, {'cntr', 0}}, false);
    Track effect = AddEffect(tm.movie, 64, 48, 'brco', params, 600, {{source, kSourceOneName}}, 10);
    DisposeHandle(params);
    // The expected picture: the filter applied to the source directly.
    Pixels bright = src;
    // Both PixMaps point straight into the pixel vectors, so src and bright must not be resized
    // while these are in use. Starting bright as a copy of src gives the filter an output buffer
    // of the right size.
    PixMap in{reinterpret_cast<Ptr>(src.argb.data()), 64 * 4, Rect{0, 0, 48, 64}, 32, k32ARGBPixelFormat};
    PixMap out{reinterpret_cast<Ptr>(bright.argb.data()), 64 * 4, Rect{0, 0, 48, 64}, 32, k32ARGBPixelFormat};
    // The 50 and 0 must stay equal to 'bryt' and 'cntr' in the parameters above. The filter's
    // arithmetic is shared by both sides, so what is tested is that the compositor reads the
    // parameters and feeds the source through.
    fx::BrightnessContrast(in, out, 50, 0);
    auto pixel = [](const Pixels& p, int x, int y) {
        // Four bytes a pixel in the order alpha, red, green, blue, so q[0] is skipped. Pixel (3,
        // 4) of a 64-wide picture starts at byte (4 * 64 + 3) * 4 = 1036.
        const UInt8* q = &p.argb[size_t((y * p.width + x) * 4)];
        return RGB{q[1], q[2], q[3]};
    };
    // Two inner points and the bottom right corner, where a picture one row or column short would
    // show.
    for (auto [x, y] : {std::pair{3, 4}, {40, 30}, {63, 47}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        ExpectNear(Frame(tm.movie, 64, 48, 300).At(x, y), pixel(bright, x, y), 0);
        // After the effect's material the source draws itself.
        ExpectNear(Frame(tm.movie, 64, 48, 900).At(x, y), pixel(src, x, y), 0);
    }
    // A disabled effect leaves its source alone.
    SetTrackEnabled(effect, false);
    // Time 300 is where the enabled effect brightened this pixel, so the plain colour shows that
    // disabling it also gives the source back its own drawing.
    ExpectNear(Frame(tm.movie, 64, 48, 300).At(40, 30), pixel(src, 40, 30), 0);
}

TEST(EffectTracks, TransitionRunsOverItsSampleWithSourcesScaledToTheEffect) {
    TestMovie tm;
    Track a = AddStill(tm, Pixels(64, 48, RGB{200, 0, 0}), 600);
    Track b = AddStill(tm, Pixels(32, 24, RGB{0, 0, 200}), 600);
    // The second source stays at 32 x 24 as a track, so the point (50, 40) lies outside it and can
    // only take its blue if it is scaled to the effect's 64 x 48.
    SetTrackDimensions(b, Long2Fix(32), Long2Fix(24));
    Handle params = Params('dslv', {}, true);
    AddEffect(tm.movie, 64, 48, 'dslv', params, 600, {{a, kSourceOneName}, {b, kSourceTwoName}}, -4000);
    DisposeHandle(params);
    ExpectNear(Frame(tm.movie, 64, 48, 0).At(50, 40), RGB{200, 0, 0}, 0);
    // Progress is time over sample duration: 300 / 600 mixes half of each 200 into 100, and 450 /
    // 600 leaves a quarter of A's red, 50, with three quarters of B's blue, 150. The tolerance of
    // 1 allows for rounding.
    ExpectNear(Frame(tm.movie, 64, 48, 300).At(50, 40), RGB{100, 0, 100}, 1);
    ExpectNear(Frame(tm.movie, 64, 48, 450).At(50, 40), RGB{50, 0, 150}, 1);
    // The small source fills the effect track, not just its own 32 x 24.
    ExpectNear(Frame(tm.movie, 64, 48, 450).At(5, 5), RGB{50, 0, 150}, 1);
}

TEST(EffectTracks, WipeInAMovieAndAMissingSourceAsBlack) {
    TestMovie tm;
    Track a = AddStill(tm, Pixels(64, 48, RGB{0, 200, 0}), 600);
    Handle params = Params('smpt', {{'wpID', 2}}, true);
    // Only source one is named in the input map; the transition's second input has nothing behind
    // it.
    AddEffect(tm.movie, 64, 48, 'smpt', params, 600, {{a, kSourceOneName}}, -4000);
    DisposeHandle(params);
    Frame mid(tm.movie, 64, 48, 300);
    // The world was filled with (1, 2, 3) first, so exact black at tolerance 0 means the missing
    // source was painted, not skipped.
    ExpectNear(mid.At(10, 5), RGB{0, 0, 0}, 0);    // B, which has no track: black
    ExpectNear(mid.At(10, 40), RGB{0, 200, 0}, 0);  // A below the edge
}

TEST(EffectTracks, TransitionDrawsTheSameAfterSaveAndReopen) {
    TempDir dir;
    TestMovie tm;
    // The gradient makes a source that comes back moved or scaled differ somewhere in the byte
    // comparison, which a plain colour could hide.
    Track a = AddStill(tm, Gradient(64, 48), 600);
    Track b = AddStill(tm, Pixels(64, 48, RGB{0, 0, 200}), 600);
    Handle params = Params('smp3', {{'wpID', 201}, {'hori', 1}, {'vert', 1}}, true);
    AddEffect(tm.movie, 64, 48, 'smp3', params, 600, {{a, kSourceOneName}, {b, kSourceTwoName}}, -4000);
    DisposeHandle(params);
    const std::string path = dir.path() + "/transition.mov";
    Movie flat = FlattenMovieToPath(tm.movie, flattenAddMovieToDataFork, path.c_str(), 'TVOD', -1,
                                    createMovieFileDeleteCurFile, nullptr, nullptr);
    ASSERT_NE(flat, nullptr);
    // Only the file is wanted from flattening; the comparison uses a movie read back from it.
    DisposeMovie(flat);
    short ref = 0;
    ASSERT_EQ(OpenMovieFileAtPath(path.c_str(), &ref, 1), noErr);
    Movie reopened = nullptr;
    ASSERT_EQ(NewMovieFromFile(&reopened, ref, nullptr, nullptr, newMovieActive, nullptr), noErr);
    CloseMovieFile(ref);
    // With 600 units these are the start, a third and three quarters of the transition, so the
    // tween must survive the file as well as the pictures.
    for (TimeValue t : {0, 200, 450}) {
        Frame before(tm.movie, 64, 48, t), after(reopened, 64, 48, t);
        const PixMap& x = **GetGWorldPixMap(before.world.gw);
        const PixMap& y = **GetGWorldPixMap(after.world.gw);
        // Rows are compared one by one over 64 * 4 bytes because rowBytes may include padding,
        // whose contents mean nothing.
        for (int row = 0; row < 48; ++row)
            ASSERT_EQ(std::memcmp(x.baseAddr + row * x.rowBytes, y.baseAddr + row * y.rowBytes, 64 * 4), 0)
                << "t " << t << " row " << row;
    }
    // Half way round the clock: B on the right half, A on the left.
    Frame mid(reopened, 64, 48, 300);
    ExpectNear(mid.At(50, 20), RGB{0, 0, 200}, 0);
    // The gradient's blue is 90 throughout, so 200 here could only have come from B.
    EXPECT_NE(mid.At(10, 20).b, 200);
    DisposeMovie(reopened);
}

// ---- text

struct Caption {
    // The defaults make mistakes visible: the red background differs from the white text and from
    // the blue still, so a box that is filled when it should be keyed stands out.
    long flags = dfKeyedText;
    short justification = teCenter;
    Rect box{10, 10, 50, 150};  // top, left, bottom, right
    RGBColor text{0xFFFF, 0xFFFF, 0xFFFF};
    RGBColor back{0xFFFF, 0, 0};
    std::string words = "Hi";
};

// Track, still and world share this size. The default caption box leaves a margin of 10 pixels on
// each side, where nothing but the still may show.
constexpr int kTW = 160, kTH = 60;
const RGB kBlue{0, 0, 200};

// Adds a caption as the single sample of a new text track, through the text media handler instead
// of AddMediaSample, so the handler builds the description and the data.
Track AddCaption(TestMovie& tm, const Caption& c, TimeValue duration = 600) {
    Track t = NewMovieTrack(tm.movie, Long2Fix(kTW), Long2Fix(kTH), 0);
    Media m = NewTrackMedia(t, TextMediaType, 600, nullptr, 0);
    EXPECT_EQ(BeginMediaEdits(m), noErr);
    // Starts at a value no first sample can have, so the check for 0 below also fails if the
    // handler never writes the time.
    TimeValue at = -1;
    std::string bytes = c.words;
    EXPECT_EQ(TextMediaAddTextSample(GetMediaHandler(m), bytes.data(), bytes.size(), GetAppFont(), 24,
                                     normal, &c.text, &c.back, c.justification, &c.box, c.flags, 0,
                                     0, 0, nullptr, duration, &at),
              noErr);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(EndMediaEdits(m), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, duration, 0x10000), noErr);
    // In front of the stills, which lie at layer 0.
    SetTrackLayer(t, -3000);
    return t;
}

// Pixels brighter than the background in every channel: the white glyphs.
struct Ink {
    // Right and bottom are one past the last ink pixel, like a Rect's. With no ink the edges keep
    // these impossible values, and some of them would pass a bounds check, so tests look at count
    // before the edges.
    int count = 0, left = 9999, right = -1, top = 9999, bottom = -1;
};
Ink InkOf(const Frame& f, int threshold = 128) {
    Ink ink;
    for (int y = 0; y < kTH; ++y)
        for (int x = 0; x < kTW; ++x) {
            RGB p = f.At(x, y);
            // Red and green are enough to tell white: the blue still fails on both and the red box
            // fails on green. A threshold of 250 finds solid glyph pixels only, while a low one
            // such as 60 also finds faint edges when a test wants no ink at all.
            if (p.r >= threshold && p.g >= threshold) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
        }
    return ink;
}

TEST(TextTracks, KeyedCaptionDrawsGlyphsInsideItsBoxOnly) {
    TestMovie tm;
    AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
    Caption c;
    AddCaption(tm, c);
    Frame f(tm.movie, kTW, kTH, 100);
    Ink ink = InkOf(f, 250);
    ASSERT_GT(ink.count, 20);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 150);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.bottom, 50);
    // Centred: the ink's middle lies near the box's.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 80, 3);
    // Keyed: the box's background is the picture under it, not the background colour.
    for (int y = 0; y < kTH; ++y)
        for (int x = 0; x < kTW; ++x) {
            RGB p = f.At(x, y);
            bool inside = x >= 10 && x < 150 && y >= 10 && y < 50;
            if (!inside) {
                ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 200) << x << "," << y;
            }
            // White blended over (0, 0, 200) raises red and green equally. Any of the red
            // background mixed in at a glyph's edge would raise red alone.
            ASSERT_EQ(p.r, p.g) << "glyph edges blend white over blue only, no red fringe";
        }
}

// Only the glyphs' part of a caption is blended each frame; under every placement (whole-pixel
// and fractional shifts, enlarged, shrunk, turned) the frame is byte for byte the whole
// picture's, keyed or not.
TEST(TextTracks, CaptionCutToItsGlyphsDrawsTheWholePicturesBytes) {
    // Each placement is drawn twice, once with the whole caption picture and once cut to its
    // glyphs, and the two frames must agree.
    struct Case {
        const char* name;
        double scaleX, scaleY, dx, dy, degrees;
        long flags;
    } cases[] = {{"in place", 1, 1, 0, 0, 0, dfKeyedText},   {"whole-pixel shift", 1, 1, -7, 5, 0, dfKeyedText},
                 {"half-pixel shift", 1, 1, 3.5, -2.25, 0, dfKeyedText}, {"enlarged", 1.7, 1.3, -20, -6, 0, dfKeyedText},
                 {"shrunk", 0.4, 0.55, 12, 4, 0, dfKeyedText},  {"turned", 1, 1, 40, -30, 17, dfKeyedText},
                 {"unkeyed, shrunk", 0.5, 0.5, 3, 3, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestMovie tm;
        AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
        Caption c;
        c.flags = k.flags;
        Track t = AddCaption(tm, c);
        MatrixRecord m;
        SetIdentityMatrix(&m);
        ScaleMatrix(&m, X2Fix(k.scaleX), X2Fix(k.scaleY), 0, 0);
        if (k.degrees != 0)
            RotateMatrix(&m, X2Fix(k.degrees), Long2Fix(kTW / 2), Long2Fix(kTH / 2));
        // The shift comes last, so dx and dy are frame pixels and are not scaled: when enlarged,
        // the box's left edge goes from 10 to 10 * 1.7 - 20 = -3 and its right from 150 to 235,
        // past both sides of the frame.
        TranslateMatrix(&m, X2Fix(k.dx), X2Fix(k.dy));
        SetTrackMatrix(t, &m);
        // The switch belongs to the compositor, not to a movie. Frame draws while being
        // constructed, so the whole picture is finished before cutting is turned on again, and it
        // is left on for the tests that follow.
        vardo::qt::compositor::CutTextToInkForTesting(false);
        Frame whole(tm.movie, kTW, kTH, 100);
        vardo::qt::compositor::CutTextToInkForTesting(true);
        TestMovie again;  // a fresh movie: nothing kept from the whole picture's draw
        AddStill(again, Pixels(kTW, kTH, kBlue), 600);
        Track u = AddCaption(again, c);
        SetTrackMatrix(u, &m);
        Frame cut(again.movie, kTW, kTH, 100);
        // Two frames without a caption would also be equal, so keyed cases must show some ink. The
        // added 1 exempts the unkeyed case from this.
        ASSERT_GT(InkOf(whole, 200).count + (k.flags ? 0 : 1), 0);
        for (int y = 0; y < kTH; ++y)
            for (int x = 0; x < kTW; ++x) {
                RGB a = whole.At(x, y), b = cut.At(x, y);
                ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
            }
    }
}

TEST(TextTracks, UnkeyedCaptionFillsItsBoxAndJustifies) {
    struct Case {
        short justification;
        int inkNear;  // where the ink starts or ends
        bool left;
    } cases[] = {{teFlushLeft, 10, true}, {teFlushRight, 150, false}};
    for (const Case& k : cases) {
        TestMovie tm;
        AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
        Caption c;
        c.flags = 0;
        c.justification = k.justification;
        AddCaption(tm, c);
        Frame f(tm.movie, kTW, kTH, 100);
        // The box's bottom left corner, inside the box but clear of the glyphs; (5, 5) below lies
        // in the margin outside it.
        ExpectNear(f.At(11, 48), RGB{255, 0, 0}, 0);  // the background colour fills the box
        ExpectNear(f.At(5, 5), kBlue, 0);
        Ink ink = InkOf(f, 250);
        ASSERT_GT(ink.count, 20);
        // Only the side the text is pushed against is checked, since the other depends on the
        // font's widths. The 4 pixels allow for the space between a glyph's ink and the edge of
        // the box.
        if (k.left)
            EXPECT_NEAR(ink.left, k.inkNear, 4);
        else
            EXPECT_NEAR(ink.right, k.inkNear, 4);
    }
}

TEST(TextTracks, ScrollingCaptionEntersCentresAndLeaves) {
    // The two flag values differ only in bit 0x80, which is set for the horizontal case.
    struct Case {
        const char* name;
        long flags;
        bool horizontal;
    } cases[] = {{"horizontal", 0x40E0, true}, {"vertical", 0x4060, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestMovie tm;
        AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
        Caption c;
        c.flags = k.flags;
        c.justification = teCenter;
        AddCaption(tm, c);
        // The low threshold counts faint glyph edges too, so no trace of the text may show at the
        // first unit, nor at 599, the last unit of the 600-unit sample.
        EXPECT_EQ(InkOf(Frame(tm.movie, kTW, kTH, 0), 60).count, 0);  // still outside its box
        Ink mid = InkOf(Frame(tm.movie, kTW, kTH, 300), 250);
        ASSERT_GT(mid.count, 20);
        // Only the axis of movement is checked, against the box's middle: (10 + 150) / 2 = 80
        // across and (10 + 50) / 2 = 30 down.
        if (k.horizontal)
            EXPECT_NEAR((mid.left + mid.right) / 2.0, 80, 4);
        else
            EXPECT_NEAR((mid.top + mid.bottom) / 2.0, 30, 6);
        EXPECT_EQ(InkOf(Frame(tm.movie, kTW, kTH, 599), 60).count, 0);  // gone
    }
}

// Text blends like pictures: a key colour keys out the filled box (the glyphs stay), and the
// invisible overlay (a keyed space in composition mode) leaves the frame as it was.
TEST(TextTracks, GraphicsModesApplyToText) {
    {
        TestMovie tm;
        AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
        Caption c;
        c.flags = 0;  // the box is filled with red...
        Track t = AddCaption(tm, c);
        RGBColor red{0xFFFF, 0, 0};
        ASSERT_EQ(MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), 36, &red), noErr);
        Frame f(tm.movie, kTW, kTH, 100);
        // The unkeyed caption test finds pure red at this same point, so the still's blue here is
        // the work of the graphics mode.
        ExpectNear(f.At(11, 48), kBlue, 0);  // ...and red is keyed out
        EXPECT_GT(InkOf(f, 250).count, 20);
    }
    {
        TestMovie tm;
        AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
        Caption c;
        c.words = " ";
        // The box covers the whole frame and its background is white like the text, so if any of
        // the overlay were painted, red would rise above 0 at the sampled pixels.
        c.box = Rect{0, 0, kTH, kTW};
        c.back = c.text;
        c.justification = teFlushLeft;
        Track t = AddCaption(tm, c);
        ASSERT_EQ(MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), 259, nullptr), noErr);
        Frame f(tm.movie, kTW, kTH, 100);
        for (int y = 0; y < kTH; y += 3)
            for (int x = 0; x < kTW; x += 3)
                ASSERT_TRUE(f.At(x, y).b == 200 && f.At(x, y).r == 0) << x << "," << y;
    }
}

TEST(TextTracks, CaptionDrawsTheSameAfterSaveAndReopen) {
    TempDir dir;
    TestMovie tm;
    AddStill(tm, Pixels(kTW, kTH, kBlue), 600);
    Caption c;
    c.flags = dfKeyedText | dfScrollIn | dfScrollOut | dfHorizScroll;
    // The carriage return is the line break. The accented byte lies outside ASCII, so a text
    // conversion on the way through the file would change the glyphs.
    c.words = "Caf\x8E\rtwo";  // Mac Roman e-acute, two lines
    AddCaption(tm, c);
    const std::string path = dir.path() + "/caption.mov";
    Movie flat = FlattenMovieToPath(tm.movie, flattenAddMovieToDataFork, path.c_str(), 'TVOD', -1,
                                    createMovieFileDeleteCurFile, nullptr, nullptr);
    ASSERT_NE(flat, nullptr);
    DisposeMovie(flat);
    short ref = 0;
    ASSERT_EQ(OpenMovieFileAtPath(path.c_str(), &ref, 1), noErr);
    Movie reopened = nullptr;
    ASSERT_EQ(NewMovieFromFile(&reopened, ref, nullptr, nullptr, newMovieActive, nullptr), noErr);
    CloseMovieFile(ref);
    // One time on each side of the middle, where the caption is scrolling, and the middle itself,
    // so the scroll flags and the sample's duration must come back too.
    for (TimeValue t : {150, 300, 420}) {
        Frame before(tm.movie, kTW, kTH, t), after(reopened, kTW, kTH, t);
        const PixMap& a = **GetGWorldPixMap(before.world.gw);
        const PixMap& b = **GetGWorldPixMap(after.world.gw);
        for (int y = 0; y < kTH; ++y)
            ASSERT_EQ(std::memcmp(a.baseAddr + y * a.rowBytes, b.baseAddr + y * b.rowBytes, kTW * 4), 0)
                << "t " << t << " row " << y;
    }
    // Guards the comparison above, which two frames without any caption would also pass.
    EXPECT_GT(InkOf(Frame(reopened, kTW, kTH, 300), 250).count, 20);
    DisposeMovie(reopened);
}

// A sample starts with a two-byte big-endian length followed by that many bytes of text. The
// length comes from the file, so it is checked against the bytes really there before any text is
// taken.
TEST(TextTracks, SamplesFromFilesAreBoundedByTheirBytes) {
    using vardo::qt::textmedia::ParseSample;
    using vardo::qt::textmedia::Sample;
    std::vector<UInt8> desc(kTextDescriptionSize, 0);
    Sample s;
    const UInt8 good[] = {0, 2, 'H', 'i'};
    EXPECT_EQ(ParseSample(desc.data(), desc.size(), good, sizeof good, &s), noErr);
    EXPECT_EQ(s.text, "Hi");
    const UInt8 longer[] = {0, 9, 'H', 'i'};  // claims more text than it holds
    EXPECT_EQ(ParseSample(desc.data(), desc.size(), longer, sizeof longer, &s), paramErr);
    // One byte cannot even hold the length field.
    EXPECT_EQ(ParseSample(desc.data(), desc.size(), good, 1, &s), paramErr);
    // The sample is good, but the description is cut to 12 bytes, less than the fixed part the
    // parser needs.
    EXPECT_EQ(ParseSample(desc.data(), 12, good, sizeof good, &s), paramErr);
    // A media that is not text refuses text samples.
    TestMovie tm;
    Track v = NewMovieTrack(tm.movie, Long2Fix(10), Long2Fix(10), 0);
    Media m = NewTrackMedia(v, VideoMediaType, 600, nullptr, 0);
    char text[] = "x";
    EXPECT_EQ(TextMediaAddTextSample(GetMediaHandler(m), text, 1, 0, 12, 0, nullptr, nullptr, 0,
                                     nullptr, 0, 0, 0, 0, nullptr, 10, nullptr),
              paramErr);
}

} // namespace
