#include "quicktime/MovieCompositor.h"
#include "quicktime/Movies.h"
#include "toolbox/FixMath.h"
#include "quicktime/NextTask.h"
#include "toolbox/Clock.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {
std::vector<long> gCalls;
void Sooner(long duration, unsigned long, void* refcon) { gCalls.push_back(duration + (refcon ? 1000000 : 0)); }
} // namespace

TEST(NextTask, NothingPendingAnswersZeroAndSoonerAnnouncementsCallBack) {
    vardo::ManualClock clock;
    vardo::QTAnnounceNextTask(-1);
    long d = -1;
    ASSERT_EQ(QTGetTimeUntilNextTask(&d, 1000), noErr);
    EXPECT_EQ(d, 0);
    int tag = 0;
    ASSERT_EQ(QTInstallNextTaskNeededSoonerCallback(Sooner, 1000, 0, &tag), noErr);
    vardo::QTAnnounceNextTask(0.040);
    ASSERT_EQ(QTGetTimeUntilNextTask(&d, 1000), noErr);
    EXPECT_EQ(d, 40);
    clock.Advance(std::chrono::milliseconds(15));
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, 25);
    vardo::QTAnnounceNextTask(0.100); // later: no callback
    vardo::QTAnnounceNextTask(0.010); // sooner: called in its scale
    std::vector<long> want{1000040, 1000010};
    EXPECT_EQ(gCalls, want);
    EXPECT_EQ(QTUninstallNextTaskNeededSoonerCallback(Sooner, &tag), noErr);
    EXPECT_EQ(QTUninstallNextTaskNeededSoonerCallback(Sooner, &tag), paramErr);
    vardo::QTAnnounceNextTask(-1);
    vardo::QTAnnounceNextTask(0.001);
    EXPECT_EQ(gCalls.size(), 2u);
    vardo::QTAnnounceNextTask(-1);
}

TEST(NextTask, PlayingMoviesKeepATickPendingUntilTheLastStops) {
    vardo::ManualClock clock;
    vardo::QTAnnounceNextTask(-1);
    std::vector<long> calls;
    auto sooner = [](long duration, unsigned long, void* refcon) {
        static_cast<std::vector<long>*>(refcon)->push_back(duration);
    };
    ASSERT_EQ(QTInstallNextTaskNeededSoonerCallback(sooner, 1000, 0, &calls), noErr);
    Movie a = NewMovie(0), b = NewMovie(0);
    long d = -1;
    // A movie that starts playing needs tasking sooner than "nothing pending".
    SetMovieRate(a, fixed1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GT(calls[0], 0);
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, calls[0]);
    // Tasking re-arms the tick after the time passed.
    clock.Advance(std::chrono::milliseconds(50));
    MoviesTask(a, 0);
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, calls[0]);
    SetMovieRate(b, fixed1);
    SetMovieRate(a, 0);
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_GT(d, 0);
    // The last playing movie goes away: nothing is pending.
    DisposeMovie(b);
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, 0);
    SetMovieRate(a, 0);
    DisposeMovie(a);
    EXPECT_EQ(QTUninstallNextTaskNeededSoonerCallback(sooner, &calls), noErr);
}

// Playing, the timer fires when a frame is due and reads "now" before the movie is tasked;
// the tasking then announces the next frame, later than the one just due: the callers hear of
// it, so their timer waits for that frame instead of waking once more with nothing to do.
TEST(NextTask, AnAnnouncementAfterTheLastOnesTimeHasComeCallsBackThoughLater) {
    vardo::ManualClock clock;
    vardo::QTAnnounceNextTask(-1);
    std::vector<long> calls;
    auto record = [](long duration, unsigned long, void* refcon) {
        static_cast<std::vector<long>*>(refcon)->push_back(duration);
    };
    ASSERT_EQ(QTInstallNextTaskNeededSoonerCallback(record, 1000, 0, &calls), noErr);
    vardo::QTAnnounceNextTask(0.033);
    clock.Advance(std::chrono::milliseconds(34));
    long d = -1;
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, 1);  // due: still pending
    vardo::QTAnnounceNextTask(0.032);
    EXPECT_EQ(calls, (std::vector<long>{33, 32}));
    // While that one is still ahead, a later announcement is no news.
    clock.Advance(std::chrono::milliseconds(10));
    vardo::QTAnnounceNextTask(0.030);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(QTUninstallNextTaskNeededSoonerCallback(record, &calls), noErr);
    vardo::QTAnnounceNextTask(-1);
}
