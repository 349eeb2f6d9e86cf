// Letterbox arithmetic, the split-retry copy, drawing once per new time, temporary names and
// the refusal of sound the component cannot decode yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "clipwright/src/ExportDriver.h"
#include "clipwright/src/FrameDrawing.h"
#include "clipwright/src/SoundConverter.h"
#include "clipwright/tests/support/TestSupport.h"
#include "toolbox/Clock.h"
#include "quicktime/MovieFile.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace clipwright;
using namespace clipwright::test;

namespace {

// Fits the first size into the second with its proportions kept and splits the leftover evenly.
// For 640x360 into 320x240 the picture is 180 rows high, so 60 rows remain and it spans rows 30 to
// 210. When the leftover is odd, the half is rounded down for both margins and the picture takes
// the spare row: 320x181 leaves 59 rows, so the margins are 29 and the picture spans rows 29 to
// 211.
TEST(FrameDrawing, LetterboxKeepsEqualMargins) {
    struct Case {
        short mw, mh, ew, eh;
        Rect expected;  // top, left, bottom, right
    } cases[] = {
        {640, 480, 320, 240, {0, 0, 240, 320}},
        {640, 360, 320, 240, {30, 0, 210, 320}},
        {320, 240, 240, 320, {70, 0, 250, 240}},
        {320, 181, 320, 240, {29, 0, 211, 320}},  // odd difference: 182 rows drawn
        {240, 320, 320, 240, {0, 70, 240, 250}},  // pillarbox
    };
    for (const Case& c : cases) {
        const Rect r = LetterboxRect(c.mw, c.mh, c.ew, c.eh);
        EXPECT_EQ(r.top, c.expected.top) << c.mw << "x" << c.mh;
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        EXPECT_EQ(r.right, c.expected.right);
    }
}

TEST(FrameDrawing, CopyScalesAndGivesUpSilentlyOnBadRectangles) {
    GWorldPtr source = MakePicture(32, 64, 48);
    GWorldPtr destination = nullptr;
    // Rect runs top, left, bottom, right, so this is 24 rows by 32 columns, half the source in
    // each direction.
    const Rect bounds{0, 0, 24, 32};
    ASSERT_EQ(NewGWorld(&destination, 24, &bounds, nullptr, nullptr, 0), noErr);
    Rect s{}, d{};
    GetPortBounds(source, &s);
    GetPortBounds(destination, &d);
    MyCopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(destination), s, d);
    EXPECT_EQ(QDError(), noErr);
    // The bottom-right pixel comes from the source's bottom-right area, not left black.
    UInt8* px = reinterpret_cast<UInt8*>(destination->pixMap.baseAddr) + 23 * destination->pixMap.rowBytes + 31 * 3;
    // The 32-bit source keeps an extra byte ahead of its colours, so sp[1] to sp[3] line up with
    // px[0] to px[2] of the 24-bit pixel.
    const UInt8* sp = reinterpret_cast<const UInt8*>(source->pixMap.baseAddr) +
                      47 * source->pixMap.rowBytes + 63 * 4;
    // One destination pixel stands for a 2 by 2 block of the source, so a channel that varies
    // inside the block may differ slightly from this single corner pixel.
    EXPECT_NEAR(px[0], sp[1], 4);
    EXPECT_NEAR(px[1], sp[2], 6);
    EXPECT_EQ(px[2], sp[3]);
    // An empty source rectangle fails every split and ends without touching anything.
    const Rect empty{0, 0, 0, 0};
    // A marker in the last pixel, which lies inside d, so a copy that drew there would replace it.
    px[0] = 17;
    MyCopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(destination), empty, d);
    EXPECT_EQ(px[0], 17);
    DisposeGWorld(source);
    DisposeGWorld(destination);
}

// Both worlds have the same bounds and depth, so their rows are equally long and the whole buffers
// can be compared. Nothing clears them between cases: each case draws over the results of the
// earlier ones.
TEST(FrameDrawing, UnscaledCopyMatchesThePlatformCopy) {
    GWorldPtr source = MakePicture(32, 40, 30);
    const Rect bounds{0, 0, 30, 40};
    GWorldPtr ours = nullptr, platform = nullptr;
    ASSERT_EQ(NewGWorld(&ours, 24, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_EQ(NewGWorld(&platform, 24, &bounds, nullptr, nullptr, 0), noErr);
    // The second case moves 20 rows by 10 columns to another place at the same size, so a mix-up
    // of source and destination offsets would show.
    struct Case {
        Rect s, d;
    } cases[] = {{{0, 0, 30, 40}, {0, 0, 30, 40}},
                 {{5, 3, 25, 13}, {10, 20, 30, 30}},
                 {{0, 0, 15, 20}, {0, 0, 30, 40}}};  // enlarged: the plain copy too
    for (const Case& c : cases) {
        MyCopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(ours), c.s, c.d);
        CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(platform), &c.s, &c.d,
                 srcCopy, nullptr);
        EXPECT_EQ(std::memcmp(ours->pixMap.baseAddr, platform->pixMap.baseAddr,
                              size_t(ours->pixMap.rowBytes) * 30),
                  0);
    }
    DisposeGWorld(source);
    DisposeGWorld(ours);
    DisposeGWorld(platform);
}

// A frame shrunk for the export averages all it covers: a one-pixel checkerboard becomes grey
// at every size below its own, where keeping one pixel of each block would give black or white.
TEST(FrameDrawing, ShrunkFramesAverageEverySourcePixel) {
    const Rect sourceBounds{0, 0, 48, 64};
    GWorldPtr source = nullptr;
    ASSERT_EQ(NewGWorld(&source, 32, &sourceBounds, nullptr, nullptr, 0), noErr);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            UInt8* p = reinterpret_cast<UInt8*>(source->pixMap.baseAddr) + y * source->pixMap.rowBytes + x * 4;
            p[0] = 0xFF;
            // Equal channels keep the pattern free of colour, so one pair of limits serves every
            // byte of the result.
            p[1] = p[2] = p[3] = (x + y) % 2 ? 255 : 0;
        }
    // At 32x24 each pixel covers a 2 by 2 block with two white and two black pixels, which
    // averages about 127. 64x24 shrinks only the height, yet still pairs one white with one black.
    // 40x30 shrinks by 1.6, so blocks cover the two colours unevenly and the limits widen to about
    // a quarter and three quarters of 255.
    struct Case {
        short width, height;
        int low, high;  // every channel of every pixel
    } cases[] = {{32, 24, 118, 137}, {16, 12, 118, 137}, {40, 30, 64, 191}, {64, 24, 118, 137}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Rect bounds{0, 0, c.height, c.width};
        GWorldPtr destination = nullptr;
        ASSERT_EQ(NewGWorld(&destination, 24, &bounds, nullptr, nullptr, 0), noErr);
        MyCopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(destination), sourceBounds, bounds);
        EXPECT_EQ(QDError(), noErr);
        int low = 255, high = 0;
        // Walks width * 3 bytes of each row and steps by rowBytes, so padding at the end of a row
        // never enters the limits.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width * 3; ++x) {
                const int v = reinterpret_cast<const UInt8*>(destination->pixMap.baseAddr)[y * destination->pixMap.rowBytes + x];
                low = std::min(low, v);
                high = std::max(high, v);
            }
        EXPECT_GE(low, c.low);
        EXPECT_LE(high, c.high);
        DisposeGWorld(destination);
    }
    DisposeGWorld(source);
}

TEST(FrameDrawing, EachNewTimeDrawsOnceAndEarlierTimesReuseThePicture) {
    TempDir dir;
    const std::string clip = dir.Path("c.avi");
    vardo::test::CameraClip camera;
    camera.fps = 10;
    camera.sampleRate = 0;
    ASSERT_TRUE(vardo::test::MakeCameraClip(clip, camera));
    short ref = 0;
    ASSERT_EQ(OpenMovieFileAtPath(clip.c_str(), &ref, 1), noErr);
    Movie movie = nullptr;
    short id = 0;
    ASSERT_EQ(NewMovieFromFile(&movie, ref, &id, nullptr, newMovieActive, nullptr), noErr);
    // The movie stays usable after its file reference is closed, so the reference need not outlive
    // the loading.
    CloseMovieFile(ref);
    QTAtomContainer settings = MakeSettings(160, 120, 10 << 16, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    // Moves the movie off its start, so a first picture at time 0 cannot come from the movie
    // already standing there.
    SetMovieTimeValue(movie, 123);
    {
        CTestJPEG frames(movie, reader);
        EXPECT_EQ(frames.drawCount(), 1);  // the picture at time 0
        const TimeScale S = frames.GetTimeScale();
        // S / 10 is one frame at 10 fps. Asking for it twice draws once, and going back to 0
        // leaves the count at 2, since only a time later than those already drawn causes a new
        // drawing.
        struct Step {
            TimeValue time;
            long draws;
        } steps[] = {{0, 1}, {S / 10, 2}, {S / 10, 2}, {0, 2}, {S / 5, 3}};
        for (const Step& s : steps) {
            Ptr data = nullptr;
            long size = 0;
            ASSERT_EQ(frames.CreateOpenDMLMJPEG(s.time, &data, &size), noErr);
            ASSERT_NE(data, nullptr);
            // The frame's data length must come out as a multiple of four bytes.
            EXPECT_EQ(size % 4, 0);
            // Each call hands back a block that the caller owns, even when no new picture was
            // drawn.
            DisposePtr(data);
            EXPECT_EQ(frames.drawCount(), s.draws) << s.time;
        }
    }
    QTDisposeAtomContainer(settings);
    DisposeMovie(movie);
}

TEST(SoundConverter, TemporaryNamesNeverReuseAnExistingFile) {
    TempDir dir;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    vardo::ManualClock clock;  // every name is asked at the same tick
    FSSpec a{}, b{};
    std::string pathA, pathB;
    ASSERT_EQ(createTmpSpec(&a, &pathA), noErr);
    // The file must exist before the second request, because with the clock standing still only
    // its presence on disk is certain to rule the name out. Its four bytes are read back to show
    // that the second request did not truncate it.
    WriteFile(pathA, "keep", 4);
    ASSERT_EQ(createTmpSpec(&b, &pathB), noErr);
    EXPECT_NE(pathA, pathB);
    EXPECT_EQ(ReadBytes(pathA).size(), 4u);
    EXPECT_EQ(std::filesystem::path(pathA).parent_path(), std::filesystem::path(pathB).parent_path());
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(pathA).parent_path()).permissions() &
                  std::filesystem::perms::others_all,
              std::filesystem::perms::none);  // the per-user folder
    DeleteTemporary(pathA);
    DeleteTemporary(pathB);
    ::unsetenv("TMPDIR");
}

TEST(ExportDriver, MovieWithASFSoundIsRefusedWithoutOutput) {
    Movie movie = NewMovie(newMovieActive);
    Track video = NewMovieTrack(movie, 160 << 16, 120 << 16, 0);
    ASSERT_NE(NewTrackMedia(video, 'vide', 600, nullptr, 0), nullptr);
    // A sound track has no width or height, and 0x100 is full volume in 8.8 fixed point.
    Track sound = NewMovieTrack(movie, 0, 0, 0x100);
    ASSERT_NE(NewTrackMedia(sound, 'aASF', 22050, nullptr, 0), nullptr);
    EXPECT_TRUE(CNormalizedMovie::hasMPEG4ASFAudio(movie));
    // Construction reports the refusal through error(), so a caller has to check it before using
    // the object.
    CNormalizedMovie normalized(movie, nullptr);
    EXPECT_NE(normalized.error(), noErr);
    DisposeMovie(movie);
}

} // namespace
