/*
 * Checks the thumbnail movies that a CineloomModel builds and the movie, codec, text and
 * still-picture helpers of MVModelUtility. The Thumbnails tests share a fixture whose prefs steer
 * the framing: a test sets fFixedRatio, asks the model for a thumbnail movie, then reads its track
 * matrices or draws it. Frame turns a movie into pixels, so that a test can tell picture from
 * black bar at chosen points. The other tests build small movies in memory or make files with
 * ffmpeg and exiftool, so those tools must be installed. Movies and strings handed back by the
 * helpers are released by the tests.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/Rasterly.h"

#include "files/FileBridge.h"
#include "hitoolbox/Appearance.h"
#include "quickdraw/Fonts.h"
#include "quicktime/GraphicsImport.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "quickdraw/QDOffscreen.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace modeltest;

namespace {

// A picture drawn into a 32-bit offscreen of w x h, black where nothing draws.
struct Frame {
    Frame(long w, long h) {
        // A Rect runs top, left, bottom, right, so h stands before w. Its fields are 16 bits wide,
        // which limits both sides to 32767.
        Rect r = {0, 0, SInt16(h), SInt16(w)};
        NewGWorld(&world, 32, &r, nullptr, nullptr, 0);
        width = w;
        height = h;
    }
    ~Frame() { DisposeGWorld(world); }
    void Draw(Movie movie, TimeValue t = 0) {
        PixMapHandle pm = GetGWorldPixMap(world);
        // The offscreen keeps its old pixels between draws, and a bar that the movie leaves
        // undrawn must read as black. Whole rows are cleared by rowBytes, which may be larger than
        // width * 4.
        std::memset((*pm)->baseAddr, 0, size_t((*pm)->rowBytes) * size_t(height));
        vardo::qt::compositor::DrawFrame(movie, t, **pm, nullptr);
    }
    // Mean of the red, green and blue bytes at a pixel.
    int Level(long x, long y) const {
        PixMapHandle pm = GetGWorldPixMap(world);
        const UInt8* p = reinterpret_cast<const UInt8*>((*pm)->baseAddr) + y * (*pm)->rowBytes + x * 4;
        // A 32-bit pixel is stored alpha first, so p[0] is skipped. The division drops the
        // remainder: 255, 255 and 254 give 254.
        return (p[1] + p[2] + p[3]) / 3;
    }
    // Points at the alpha byte, with the colours at offsets 1 to 3. The pointer goes into the
    // offscreen and is valid only while the Frame lives.
    const UInt8* Pixel(long x, long y) const {
        PixMapHandle pm = GetGWorldPixMap(world);
        return reinterpret_cast<const UInt8*>((*pm)->baseAddr) + y * (*pm)->rowBytes + x * 4;
    }
    GWorldPtr world = nullptr;
    long width, height;
};

// The import's error code is not passed on; callers test the movie for null instead, which is why
// m starts as null. The caller disposes of the movie.
Movie OpenStill(const std::string& path) {
    Movie m = nullptr;
    vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &m);
    return m;
}

// Finds the black backing track by its layer alone: in QuickTime a higher layer number lies
// further back, so 30000 sits behind the picture. Track indices start at 1. Null means that the
// thumbnail has no backing, which several tests expect.
Track BackTrack(Movie thumb) {
    for (long i = 1; i <= GetMovieTrackCount(thumb); ++i)
        if (GetTrackLayer(GetMovieIndTrack(thumb, i)) == 30000)
            return GetMovieIndTrack(thumb, i);
    return nullptr;
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override { model.Init(); }
    // Members are constructed in this order and destroyed in reverse, so the preferences exist
    // before the model and outlive it.
    Preferences prefs;
    CineloomModel model;
    TempFolder dir;
};

} // namespace

// The first table maps a requested geometry to the size its thumbnails are built at, the second
// says which changes of geometry need new thumbnails. The built sizes are not plain scaling: 110 x
// 90 brought to a height of 120 is 146.67 wide and gives 147, while 68 x 90 is 90.67 wide and
// gives 90.
TEST_F(Thumbnails, SizeFamiliesAndRebuilds) {
    struct Def {
        long w, h;
        bool fixed;
        long bw, bh;
    } defs[] = {{80, 60, true, 160, 120},  {110, 90, true, 147, 120}, {68, 90, true, 90, 120},
                {60, 60, true, 60, 60},    {60, 60, false, 45, 60},   {100, 100, true, 0, 0}};
    for (const Def& d : defs) {
        model.SetThumbnailGeometry(d.w, d.h, d.fixed);
        // Starting from -1 proves that both values are written, also for 100 x 100, which answers
        // noErr with a size of 0 x 0.
        long w = -1, h = -1;
        EXPECT_EQ(model.GetThumbnailDefSize(&w, &h), noErr);
        EXPECT_EQ(w, d.bw) << d.w << "x" << d.h;
        EXPECT_EQ(h, d.bh);
    }
    struct Case {
        long ow, oh;
        bool of;
        long nw, nh;
        bool nf, rebuild;
    } cases[] = {
        {160, 120, true, 80, 60, true, false},  {160, 120, true, 147, 120, true, true},
        {60, 60, true, 160, 120, true, true},   {160, 120, true, 160, 120, false, true},
        {160, 120, true, 160, 120, true, false}, {60, 40, true, 160, 120, true, false},
        {68, 90, false, 90, 120, false, false},
    };
    // Going from 160 x 120 to 80 x 60 keeps the thumbnails because both build at 160 x 120,
    // whereas changing only the fixed flag remakes them. 60 x 40, which the first table does not
    // hold, expects no rebuild either.
    for (const Case& c : cases)
        EXPECT_EQ(model.IsReMakeThumbnail(c.ow, c.oh, c.of, c.nw, c.nh, c.nf), c.rebuild)
            << c.ow << "x" << c.oh << " -> " << c.nw << "x" << c.nh;
}

TEST_F(Thumbnails, GeometryAsMatricesAndBackTracks) {
    // DV at 720 x 480 is framed as 640 x 480; another format keeps 720.
    Movie dv = NewTestMovie();
    // Ten pictures of 60 units at 600 units per second make one second of movie.
    AddPictureTrack(dv, 720, 480, 10, 60, 600, 'vide', 'dvc ');
    Movie thumb = model.MakeThumbnailMovie(dv, 160, 120, kMVMRotationNone);
    ASSERT_NE(thumb, nullptr);
    MatrixRecord m;
    GetTrackMatrix(GetMovieIndTrack(thumb, 1), &m);
    // Matrix entries are 16.16 fixed-point, so 640/720 is held as about 0.889 and the vertical
    // entry is exactly 1.0. The width shrinks to 640, which makes the frame 4:3 like the 160 x 120
    // thumbnail, and so no backing is needed.
    EXPECT_EQ(m.matrix[0][0], FixRatio(640, 720));
    EXPECT_EQ(m.matrix[1][1], FixRatio(480, 480));
    EXPECT_EQ(BackTrack(thumb), nullptr) << "equal ratios: the view scales it";
    DisposeMovie(thumb);
    Movie other = NewTestMovie();
    AddPictureTrack(other, 720, 480, 10, 60, 600);
    thumb = model.MakeThumbnailMovie(other, 160, 120, kMVMRotationNone);
    GetTrackMatrix(GetMovieIndTrack(thumb, 1), &m);
    EXPECT_NE(m.matrix[0][0], FixRatio(640, 720));
    DisposeMovie(thumb);

    // Rotation 1 of 320 x 240 gives a 240 x 320 frame.
    prefs.model.fFixedRatio = false;
    Movie small = NewTestMovie();
    AddPictureTrack(small, 320, 240, 10, 60, 600);
    thumb = model.MakeThumbnailMovie(small, 160, 120, kMVMRotationRight90);
    int w = 0, h = 0;
    MVModelUtility::GetMovieSize(thumb, &w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 320);
    DisposeMovie(thumb);
    // The preference is read when a thumbnail is made, so it has to be set before each call that
    // depends on it.
    prefs.model.fFixedRatio = true;
    thumb = model.MakeThumbnailMovie(small, 160, 120, kMVMRotationNone);
    EXPECT_EQ(GetMovieTrackCount(thumb), 1) << "320 x 240 at 160 x 120: unscaled, no back track";
    DisposeMovie(thumb);
    DisposeMovie(dv);
    DisposeMovie(other);
    DisposeMovie(small);
}

TEST_F(Thumbnails, DrawnWithBarsWhereThePictureEnds) {
    std::string white = dir.Path("white.png");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=white:s=640x480",
                     "-frames:v", "1", white}).ok());
    Movie source = OpenStill(white);
    ASSERT_NE(source, nullptr);

    // With the ratio kept, 640 x 480 is scaled by 147/640 to a height of 110.25. That leaves 9.75
    // rows of the 120 for the two bars, so the picture covers about rows 4 to 114.
    Movie thumb = model.MakeThumbnailMovie(source, 147, 120, kMVMRotationNone);
    ASSERT_NE(thumb, nullptr);
    Track back = BackTrack(thumb);
    ASSERT_NE(back, nullptr);
    Fixed bw, bh;
    GetTrackDimensions(back, &bw, &bh);
    EXPECT_EQ(bw, Long2Fix(147));
    EXPECT_EQ(bh, Long2Fix(120));
    Frame f(147, 120);
    f.Draw(thumb);
    // Rows 1 and 117 lie in the bars, 6 and 112 just inside the picture. Points on the edge itself
    // are avoided, since scaling may blend them.
    EXPECT_LT(f.Level(70, 1), 10) << "bar above (dy 4)";
    EXPECT_GT(f.Level(70, 6), 245);
    EXPECT_GT(f.Level(70, 112), 245);
    EXPECT_LT(f.Level(70, 117), 10) << "bar below";
    DisposeMovie(thumb);

    prefs.model.fFixedRatio = false;
    thumb = model.MakeThumbnailMovie(source, 147, 120, kMVMRotationNone);
    EXPECT_EQ(BackTrack(thumb), nullptr) << "not fixed, not small: unscaled";
    DisposeMovie(thumb);
    // Without the fixed ratio this size is still scaled: the 45-wide picture is centred on a
    // backing 60 wide. (60 - 45) / 2 drops to 7, so it covers columns 7 to 51.
    thumb = model.MakeThumbnailMovie(source, 45, 60, kMVMRotationNone);
    ASSERT_NE(BackTrack(thumb), nullptr);
    GetTrackDimensions(BackTrack(thumb), &bw, &bh);
    EXPECT_EQ(bw, Long2Fix(60));
    Frame g(60, 60);
    g.Draw(thumb);
    EXPECT_LT(g.Level(4, 30), 10) << "moved right by 7";
    EXPECT_GT(g.Level(9, 30), 245);
    EXPECT_GT(g.Level(50, 30), 245);
    EXPECT_LT(g.Level(55, 30), 10);
    // Keeping 4:3 at a width of 45 would make the picture 33.75 high and leave row 1 black, so
    // white here proves the stretch.
    EXPECT_GT(g.Level(30, 1), 245) << "stretched to the full height";
    DisposeMovie(thumb);
    DisposeMovie(source);
}

TEST_F(Thumbnails, AutomaticZoom) {
    double p, x, y;
    // The zoom is the quotient of the two aspect ratios: 16:9 over 4:3 is 1.3333. The visible part
    // of 320 x 180 is then 240 x 135, and centring it gives x = (320 - 240) / 2 = 40 and y = (180
    // - 135) / 2 = 22.5.
    EXPECT_FALSE(model.GetZoomAutoData(320, 240, true, 320, 180, &p, &x, &y));
    EXPECT_NEAR(p, 133.3333, 1e-3);
    EXPECT_NEAR(x, 40.0, 1e-9);
    EXPECT_NEAR(y, 22.5, 1e-9);
    model.GetZoomAutoData(320, 240, false, 320, 180, &p, &x, &y);
    EXPECT_EQ(p, 100.0);
    EXPECT_EQ(x, 0.0);
    // The ratios are 20 and 1.3333, which asks for 1500 percent. The zoom is held at 1000, and
    // this is the case that answers true.
    EXPECT_TRUE(model.GetZoomAutoData(2000, 100, true, 320, 240, &p, &x, &y));
    EXPECT_EQ(p, 1000.0);
}

TEST(ModelUtility, MovieSizeAndRates) {
    Movie movie = NewTestMovie();
    AddPictureTrack(movie, 320, 240, 30, 40, 600);  // 15 fps
    AddPictureTrack(movie, 320, 240, 60, 20, 600);  // 30 fps
    MatrixRecord m;
    SetIdentityMatrix(&m);
    RotateMatrix(&m, Long2Fix(90), 0, 0);
    // Turning by 90 degrees about the origin puts the picture at negative x, and moving it by its
    // height of 240 brings it back into view. GetMovieSize still answers 320 x 240, so a turn in
    // the movie matrix does not swap the sides.
    TranslateMatrix(&m, Long2Fix(240), 0);
    SetMovieMatrix(movie, &m);
    int w = 0, h = 0;
    MVModelUtility::GetMovieSize(movie, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    bool multiple = false;
    long rate = -1, average = -1;
    int depth;
    unsigned long format;
    MVModelUtility::GetVisualMultiProperty(movie, &multiple, &rate, &depth, &format);
    EXPECT_TRUE(multiple);
    // A property on which the tracks differ is reported as 0, while one they share, here the
    // format, keeps its value.
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(format, OSType('jpeg'));
    MVModelUtility::GetMovieFrameRate(movie, &rate, &average);
    // Rates are 16.16 fixed-point. The first is that of the faster track, the second the mean: 90
    // pictures over 4 seconds of track time is 22.5.
    EXPECT_EQ(rate, Long2Fix(30));
    EXPECT_EQ(average, X2Fix(22.5));
    EXPECT_NEAR(MVModelUtility::GetVisualDurationSec(movie), 2.0, 1e-9);
    DisposeMovie(movie);
}

// One foreign media type among the sound tracks is enough to make the whole movie count as other,
// whereas several plain sound tracks still count as sound.
TEST(ModelUtility, AudioMediaTypes) {
    struct Case {
        std::vector<OSType> types;
        MVMAudioType expected;
    } cases[] = {
        {{}, kMVMAudioTypeNone},
        {{'soun'}, kMVMAudioTypeSound},
        {{'soun', 'soun'}, kMVMAudioTypeSound},
        {{'soun', 'aASF'}, kMVMAudioTypeOther},
    };
    for (const Case& c : cases) {
        Movie movie = NewTestMovie();
        for (OSType t : c.types)
            AddSoundTrack(movie, 1.0, 8000, t);
        EXPECT_EQ(MVModelUtility::GetAudioMediaType(movie), c.expected) << c.types.size();
        DisposeMovie(movie);
    }
    Movie two = NewTestMovie();
    AddSoundTrack(two, 1.0, 8000);
    AddSoundTrack(two, 1.0, 16000, 'soun', 'sowt', 2);
    bool multiple = false;
    int channels, size, rate;
    unsigned long format;
    MVModelUtility::GetAudioMultiProperty(two, &multiple, &channels, &size, &rate, &format);
    EXPECT_TRUE(multiple);
    // The two tracks differ in channels and rate, so both read 0, but they share the 16-bit sample
    // size.
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(rate, 0);
    MVModelUtility::SetAudioTrackDispose(two);
    EXPECT_EQ(GetMovieTrackCount(two), 0);
    DisposeMovie(two);
}

namespace {
// Answers just opening and closing. The name lookup reads the registered name, so no decoding is
// needed.
ComponentResult FakeDecoder(ComponentParameters* p, Handle) {
    return p->what == kComponentOpenSelect || p->what == kComponentCloseSelect ? 0 : badComponentSelector;
}
// A Str255 holds its length in the first byte and has no terminator, so the text is built from the
// counted bytes.
std::string Pascal(const Str255 s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
} // namespace

TEST(ModelUtility, CodecNamesAndFileTypes) {
    Str255 name;
    MVModelUtility::GetVisualCodecName('zzzz', name);
    EXPECT_EQ(Pascal(name), "unknown");
    MVModelUtility::GetVisualCodecName('m2VS', name);
    EXPECT_EQ(Pascal(name), "MPEG2 Video");
    // This has to run before the registration below: with no decoder for 'qqqq' the answer is PCM,
    // and afterwards it is the name of the component.
    MVModelUtility::GetAudioCodecName('qqqq', name);
    EXPECT_EQ(Pascal(name), "PCM");
    ComponentDescription d = {'sdec', 'qqqq', 'test', 0, 0};
    VardoRegisterComponent(d, &FakeDecoder, "Quux Decoder", "test");
    MVModelUtility::GetAudioCodecName('qqqq', name);
    EXPECT_EQ(Pascal(name), "Quux Decoder");
    EXPECT_EQ(MVModelUtility::GetExportFileType(nullptr, 'mpg4'), OSType('mpg4'));
    EXPECT_EQ(MVModelUtility::GetExportFileType(nullptr, 'MJAV'), OSType('VfW '));
    EXPECT_EQ(MVModelUtility::GetExportFileType(nullptr, 'm2PS'), OSType('    '));
    double x = 200, y = -10;
    // An area of 160 x 120 inside 320 x 240 can start at most at 160, 120. So x = 200 is pulled
    // back to 160 and y = -10 is raised to 0.
    MVModelUtility::CalAreaPosition(320, 240, 160, 120, &x, &y);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 0);
}

// The spec must name a file that does not exist yet, with noErr as the result, and making it must
// leave nothing in the folder.
TEST(ModelUtility, FSRefToFSSpecLeavesNoFile) {
    TempFolder dir;
    FSRef folder = RefOf(dir.path());
    CFStringRef name = CFStringCreateWithCString(nullptr, "new.mov", kCFStringEncodingUTF8);
    FSSpec spec;
    EXPECT_EQ(MVModelUtility::FSRefToFSSpec(&folder, name, &spec), noErr);
    CFRelease(name);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.mov")));
    std::string path;
    vardo::files::PathOfSpec(&spec, &path);
    EXPECT_EQ(path, dir.Path("new.mov"));
}

TEST(ModelUtility, StillMovieHoldsOnePictureByReference) {
    TempFolder dir;
    Rect r = {0, 0, 48, 64};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, 0), noErr);
    FSSpec spec = SpecOf(dir.Path("still.mov"));
    ASSERT_EQ(MVModelUtility::MakePixMapToMovie(GetGWorldPixMap(world), &spec, r, 600, 10, 99.5),
              noErr);
    DisposeGWorld(world);
    short ref = 0;
    ASSERT_EQ(OpenMovieFile(&spec, &ref, fsRdPerm), noErr);
    Movie movie = nullptr;
    short id = 0;
    ASSERT_EQ(NewMovieFromFile(&movie, ref, &id, nullptr, newMovieActive, nullptr), noErr);
    CloseMovieFile(ref);
    Track t = GetMovieIndTrack(movie, 1);
    Media m = GetTrackMedia(t);
    // 99.5 seconds at 10 pictures a second make 995 samples, and at 600 units a second a duration
    // of 59700.
    EXPECT_EQ(GetMediaSampleCount(m), 995);
    EXPECT_EQ(GetTrackEditCount(t), 1);
    EXPECT_EQ(GetMovieDuration(movie), 59700);
    // The two offsets start at different values, so calls that wrote nothing could not pass for
    // equal offsets.
    long first = -1, last = -2, size = 0, n = 0;
    GetMediaSampleReference(m, &first, &size, 0, nullptr, nullptr, nullptr, nullptr, 1, &n, nullptr);
    GetMediaSampleReference(m, &last, &size, GetMediaDuration(m) - 1, nullptr, nullptr, nullptr,
                            nullptr, 1, &n, nullptr);
    EXPECT_EQ(first, last) << "every sample refers to the one stored picture";
    // One picture of 64 x 48 at four bytes a pixel is 12288 bytes, and 995 of them would take over
    // 12 million. The limit fails if pictures are stored once per sample.
    EXPECT_LT(std::filesystem::file_size(dir.Path("still.mov")), 100000u);
    EXPECT_EQ(MVModelUtility::ChangeStillImageDurationSec(movie, 10.0), noErr);
    EXPECT_EQ(GetMediaSampleCount(m), 995) << "already long enough";
    DisposeMovie(movie);
}

TEST(ModelUtility, FontsAndText) {
    CFStringRef dejavu = CFStringCreateWithCString(nullptr, "DejaVu Sans", kCFStringEncodingUTF8);
    short id = MVModelUtility::FontNameToQDFontID(dejavu);
    CFStringRef back = MVModelUtility::QDFontIDToFontName(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CFStringCompare(back, dejavu, 0), kCFCompareEqualTo);
    CFRelease(back);
    // No name and an unknown name both fall back to the application font, so callers always get a
    // usable ID in these cases.
    EXPECT_EQ(MVModelUtility::FontNameToQDFontID(nullptr), GetAppFont());
    CFStringRef none = CFStringCreateWithCString(nullptr, "No Such Face", kCFStringEncodingUTF8);
    EXPECT_EQ(MVModelUtility::FontNameToQDFontID(none), GetAppFont());
    CFRelease(none);
    EXPECT_EQ(MVModelUtility::QDFontIDToLanguage(id), 0);
    EXPECT_EQ(MVModelUtility::QDFontIDToLanguage(-5), -128);

    // Mac Roman holds "café" but not the Japanese characters nor the emoji (a surrogate pair).
    const UniChar chars[] = {'c', 'a', 'f', 0x00E9, ' ', 0x65E5, 0x672C, ' ', 0xD83D, 0xDE00, '!'};
    CFStringRef mixed = CFStringCreateWithCharacters(nullptr, chars, 11);
    CFStringRef out = MVModelUtility::CharacterTransformation(mixed, dejavu);
    ASSERT_NE(out, nullptr);
    std::vector<UniChar> got(size_t(CFStringGetLength(out)));
    CFStringGetCharacters(out, CFRangeMake(0, CFIndex(got.size())), got.data());
    std::vector<UniChar> kept(got.begin(), got.begin() + 5);
    EXPECT_EQ(kept, (std::vector<UniChar>{'c', 'a', 'f', 0x00E9, ' '}));
    // Each Japanese character becomes one byte value 0x01, so the text before it keeps its
    // positions. The length the emoji leaves behind is not fixed here; only the last character is
    // checked.
    EXPECT_EQ(got[5], 0x01);
    EXPECT_EQ(got[6], 0x01);
    EXPECT_EQ(got.back(), '!');
    EXPECT_FALSE(MVModelUtility::CanTextGetCString(mixed, dejavu));
    CFRelease(out);
    CFRelease(mixed);
    CFStringRef plain = CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingUTF8);
    out = MVModelUtility::CharacterTransformation(plain, dejavu);
    EXPECT_EQ(CFStringCompare(out, plain, 0), kCFCompareEqualTo);
    EXPECT_TRUE(MVModelUtility::CanTextGetCString(plain, dejavu));
    CFRelease(out);
    CFRelease(plain);
    EXPECT_EQ(MVModelUtility::CharacterTransformation(nullptr, dejavu), nullptr);

    CFStringRef longName = CFStringCreateWithCString(
        nullptr, "A rather long name of a movie file.avi", kCFStringEncodingUTF8);
    CFMutableStringRef cut = MVModelUtility::TruncateMiddleText(longName, 90);
    EXPECT_LT(CFStringGetLength(cut), CFStringGetLength(longName));
    // The limit is a width in pixels of the system font, not a number of characters, so the cut
    // text is measured the same way.
    EXPECT_LE(ThemeTextWidth(cut, kThemeSystemFont), 90);
    CFRelease(cut);
    CFRelease(longName);
    CFRelease(dejavu);
}

TEST(ModelUtility, StillImageMovieStandsUpLikeFFmpegsTranspose) {
    ASSERT_EQ(InitializeRasterly(), 0);
    TempFolder dir;
    std::string plain = dir.Path("plain.jpg"), turned = dir.Path("turned.jpg");
    std::string reference = dir.Path("reference.png");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=s=64x48", "-frames:v", "1", "-q:v", "2", plain}).ok());
    // ffmpeg turns the picture a quarter clockwise, as EXIF orientation 6 asks.
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-i", plain, "-vf", "transpose=1",
                            reference}).ok());
    // The copy shares its compressed picture with the file the reference was made from. Only the
    // orientation tag written next differs, so the turn must come from reading that tag.
    std::filesystem::copy_file(plain, turned);
    ASSERT_TRUE(RunCommand({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", turned}).ok());
    FSSpec image = SpecOf(turned), movieFile = SpecOf(dir.Path("still.mov"));
    MatrixRecord identity;
    SetIdentityMatrix(&identity);
    // With an empty rectangle and the identity matrix, the frame takes its size from the upright
    // picture: 64 x 48 becomes 48 x 64.
    Rect empty = {0, 0, 0, 0};
    ASSERT_EQ(MVModelUtility::MakeStillImageToMovie(&image, &movieFile, identity, empty, 600, 10,
                                                    1.0, nullptr, codecNormalQuality),
              noErr);
    short ref = 0;
    ASSERT_EQ(OpenMovieFile(&movieFile, &ref, fsRdPerm), noErr);
    Movie movie = nullptr;
    short id = 0;
    ASSERT_EQ(NewMovieFromFile(&movie, ref, &id, nullptr, newMovieActive, nullptr), noErr);
    CloseMovieFile(ref);
    int w = 0, h = 0;
    MVModelUtility::GetMovieSize(movie, &w, &h);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 64);
    Movie expected = OpenStill(reference);
    ASSERT_NE(expected, nullptr);
    Frame ours(48, 64), theirs(48, 64);
    ours.Draw(movie);
    theirs.Draw(expected);
    // Both sides decode the same JPEG with different decoders: allow a small mean difference.
    double total = 0;
    for (long y = 0; y < 64; ++y)
        for (long x = 0; x < 48; ++x)
            for (int c = 1; c <= 3; ++c)
                total += std::abs(int(ours.Pixel(x, y)[c]) - int(theirs.Pixel(x, y)[c]));
    // The sum runs over 48 * 64 * 3 = 9216 colour bytes, alpha left out, so the mean may differ by
    // less than 6 levels of 255.
    EXPECT_LT(total / (48 * 64 * 3), 6.0);
    DisposeMovie(movie);
    DisposeMovie(expected);
}
