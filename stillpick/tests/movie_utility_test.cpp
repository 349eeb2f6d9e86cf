// The work movie builder: fit ratios, the background track and its refused rates, numbered
// work files.
#include "stillpick/model/FileUtility.h"
#include "corefoundation/CFURLFSRef.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/movie/MovieUtility.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"

#include <gtest/gtest.h>

namespace {

// Runs one work movie through its life: created, given background tracks, measured for fitting,
// then deleted. The later track indices depend on the order in which the tracks are added.
TEST(MovieUtilityTest, BackTrackFitsAndRefusesRatesAboveTheTimeScale) {
    MovieUtility utility;
    Movie movie = nullptr;
    CFURLRef url = nullptr;
    ASSERT_EQ(utility.CreateWorkMovie(&movie, &url), noErr);
    // Read straight after the creation, the count is the number in the new file's name, padded to
    // eight digits: 12 gives _QRDModel00000012.mov.
    const long first = utility.GetTempFileCount();
    CFStringRef name = nullptr;
    FSRef ref;
    ASSERT_TRUE(CFURLGetFSRef(url, &ref));
    ASSERT_EQ(FileUtility::GetFileName(ref, &name), noErr);
    char buf[64];
    CFStringGetCString(name, buf, sizeof buf, kCFStringEncodingUTF8);
    char expected[64];
    std::snprintf(expected, sizeof expected, "_QRDModel%08ld.mov", first);
    EXPECT_STREQ(buf, expected);
    CFRelease(name);

    const RGBColor grey = {0x8000, 0x8000, 0x8000};
    SetMovieTimeScale(movie, 600);
    // At 601 frames a second in a scale of 600, a frame would be shorter than one unit. The
    // refusal comes before any track is added.
    EXPECT_EQ(utility.AddBackTrack(movie, 0, 1200, 64, 48, &grey, 32100, 601, nullptr), paramErr);
    EXPECT_EQ(GetMovieTrackCount(movie), 0);
    Track back = nullptr;
    // Rate 0 makes a single sample that spans all 1200 units.
    ASSERT_EQ(utility.AddBackTrack(movie, 0, 1200, 64, 48, &grey, 32100, 0, &back), noErr);
    EXPECT_EQ(GetTrackLayer(back), 32100);
    EXPECT_EQ(GetMovieDuration(movie), 1200);
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(back)), 1);
    ASSERT_EQ(utility.AddBackTrack(movie, 0, 1200, 64, 48, &grey, 32100, 2, nullptr), noErr);
    // 1200 units at 600 a second are 2 s, and 2 frames a second make 4 samples.
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(movie, 2))), 4);

    // 640 x 480 into 160 x 160: a quarter, centred vertically, bars to fill.
    double rx = 0, ry = 0, mx = -1, my = -1;
    Fixed sx = 0, sy = 0;
    Boolean bars = false;
    // Rect runs top, left, bottom, right, so this is 640 wide and 480 high.
    Rect box = {0, 0, 480, 640};
    SetMovieBox(movie, &box);
    // The smaller of 160 / 640 and 160 / 480 sets both ratios, 0.25. The picture becomes 160 x
    // 120, and the spare 40 rows are split into 20 above and 20 below.
    ASSERT_EQ(utility.GetScaleRatioAndTranslationValue(back, 640, 480, 160, 160, true, &rx, &ry, &sx,
                                                       &sy, &mx, &my, &bars),
              noErr);
    EXPECT_DOUBLE_EQ(rx, 0.25);
    EXPECT_DOUBLE_EQ(ry, 0.25);
    EXPECT_EQ(sx, fixed1 / 4);
    EXPECT_DOUBLE_EQ(mx, 0.0);
    EXPECT_DOUBLE_EQ(my, 20.0);
    EXPECT_TRUE(bars);
    bars = false;
    // The same shape as the source: nothing is left over, hence no offset and no bars.
    ASSERT_EQ(utility.GetScaleRatioAndTranslationValue(back, 640, 480, 160, 120, true, &rx, &ry, &sx,
                                                       &sy, &mx, &my, &bars),
              noErr);
    EXPECT_DOUBLE_EQ(my, 0.0);
    EXPECT_FALSE(bars);

    // The movie goes before the file it works on, and the URL is released last because deleting
    // still needs it.
    DisposeMovie(movie);
    DeleteWorkFile(url);
    CFRelease(url);
    // The next work file gets the next number even though the first is gone.
    ASSERT_EQ(utility.CreateTempFile(&url), noErr);
    EXPECT_EQ(utility.GetTempFileCount(), first + 1);
    DeleteWorkFile(url);
    CFRelease(url);
    EXPECT_TRUE(MovieUtility::IsDVFormat('dvcp'));
    EXPECT_FALSE(MovieUtility::IsDVFormat('dmb1'));
}

} // namespace
