#include <gtest/gtest.h>

#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"
#include "quicktime/Movies.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

namespace {

Movie MovieOfSeconds(int seconds) {
    EnterMovies();
    Movie m = NewMovie(newMovieActive);
    SetMovieTimeScale(m, 600);
    Track t = NewMovieTrack(m, Long2Fix(16), Long2Fix(16), 0);
    Handle ref = NewHandleClear(4);
    Media media = NewTrackMedia(t, 'vide', 600, ref, 'hndl');
    DisposeHandle(ref);
    Handle desc = NewHandleClear(86);
    UInt8 byte = 0;
    BeginMediaEdits(media);
    AddMediaSample2(media, &byte, 1, seconds * 600, 0, desc, 1, 0, nullptr);
    EndMediaEdits(media);
    DisposeHandle(desc);
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(media), 0x00010000);
    return m;
}

} // namespace

TEST(MovieController, StateWithoutDrawing) {
    Rect empty{0, 0, 0, 0};
    EXPECT_EQ(NewMovieController(nullptr, &empty, 13), nullptr);
    Movie m = MovieOfSeconds(4);
    MovieController c = NewMovieController(m, &empty, mcTopLeftMovie | mcWithBadge | mcNotVisible);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(MCGetControllerFlags(c), 13);
    Boolean on = false;
    EXPECT_EQ(MCDoAction(c, mcActionGetUseBadge, &on), noErr);
    EXPECT_TRUE(on);
    MCDoAction(c, mcActionSetUseBadge, nullptr);
    MCDoAction(c, mcActionGetUseBadge, &on);
    EXPECT_FALSE(on);
    MCDoAction(c, mcActionSetKeysEnabled, reinterpret_cast<void*>(intptr_t(1)));
    MCDoAction(c, mcActionGetKeysEnabled, &on);
    EXPECT_TRUE(on);
    // Times in another scale are converted; beyond the end they stop at the end.
    TimeRecord t{3, 2, nullptr};
    EXPECT_EQ(MCDoAction(c, mcActionGoToTime, &t), noErr);
    TimeScale scale = 0;
    EXPECT_EQ(MCGetCurrentTime(c, &scale), 900);
    EXPECT_EQ(scale, 600);
    TimeRecord far{100000, 600, nullptr};
    MCDoAction(c, mcActionGoToTime, &far);
    EXPECT_EQ(MCGetCurrentTime(c, nullptr), GetMovieDuration(m));
    EXPECT_EQ(MCDoAction(c, 200, nullptr), ComponentResult(badComponentSelector));
    EXPECT_EQ(MCRemoveMovie(c), noErr);
    EXPECT_EQ(MCGetMovie(c), nullptr);
    EXPECT_EQ(MCGetCurrentTime(c, &scale), 0);
    DisposeMovieController(c);
    DisposeMovie(m);
}

// A movie with no picture (its only visual track off, as a sound's preview has it) has no size
// of its own: it takes the rectangle given, and its bar lies under the rectangle as wide as it.
TEST(MovieController, TopLeftKeepsTheMoviesPresentSizeWithTheBarUnderIt) {
    Movie m = MovieOfSeconds(2);  // 16 x 16
    struct Case {
        Rect box;       // the movie's box before the controller, or empty to keep it
        bool picture;   // its track on
        Rect at;        // the rectangle given
        Rect expected;  // the controller: movie and bar
    } cases[] = {
        {{0, 0, 0, 0}, true, {20, 30, 200, 270}, {20, 30, 52, 46}},         // natural size
        {{0, 0, 180, 240}, true, {20, 30, 200, 270}, {20, 30, 216, 270}},   // the box a dialog set
        {{0, 0, 180, 240}, false, {20, 30, 60, 270}, {20, 30, 76, 270}},    // no picture
    };
    for (const Case& c : cases) {
        SetTrackEnabled(GetMovieIndTrack(m, 1), c.picture);
        if (c.box.bottom != 0)
            SetMovieBox(m, &c.box);
        MovieController mc = NewMovieController(m, &c.at, mcTopLeftMovie);
        ASSERT_NE(mc, nullptr);
        Rect bounds{}, movieBox{};
        MCGetControllerBoundsRect(mc, &bounds);
        GetMovieBox(m, &movieBox);
        EXPECT_EQ(bounds.top, c.expected.top);
        EXPECT_EQ(bounds.left, c.expected.left);
        EXPECT_EQ(bounds.bottom, c.expected.bottom);
        EXPECT_EQ(bounds.right, c.expected.right);
        if (c.picture) {
            EXPECT_EQ(movieBox.bottom, c.expected.bottom - kControllerBarHeight);
        }
        DisposeMovieController(mc);
    }
    DisposeMovie(m);
}
