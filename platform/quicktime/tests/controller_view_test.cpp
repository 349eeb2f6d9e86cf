// The controller drawn into an offscreen port and driven by classic event records: geometry,
// pixels of movie, bar, thumb and badge, clicks and keys, the action filter, clips, moving
// and the uncover procedure. Offscreen ports sit at the screen's origin, so global points are
// local ones unless a tracking source says otherwise.
#include "quicktime/tests/compose_fixtures.h"

#include "quicktime/PlayerTracking.h"
#include "quicktime/MovieController.h"
#include "quicktime/Playback.h"
#include "toolbox/Clock.h"
#include "toolbox/MacErrors.h"

#include <stdexcept>

using namespace composetest;

namespace {

constexpr RGB kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kGreen{0, 255, 0};
constexpr RGB kFace{0xC0, 0xC0, 0xC0}, kInk{0, 0, 0}, kTrack{0x80, 0x80, 0x80};

// A 96x24 movie: a red frame then a blue one, 30 units each (600 per second).
struct Clip : TestMovie {
    Clip() {
        AddTrack(96, 24, {Sample{Pixels(96, 24, kRed).argb, kRawCodecType, 96, 24, 32},
                          Sample{Pixels(96, 24, kBlue).argb, kRawCodecType, 96, 24, 32}}, 0, 30);
    }
};

EventRecord Click(short h, short v) { return EventRecord{mouseDown, 0, 0, Point{v, h}, 0}; }
EventRecord Key(char c) { return EventRecord{keyDown, UInt32(UInt8(c)), 0, Point{0, 0}, 0}; }

struct Recorded {
    std::vector<short> actions;
    short refuse = -1;
    bool throwing = false;
};
Boolean Filter(MovieController, short action, void*, long refCon) {
    auto* r = reinterpret_cast<Recorded*>(refCon);
    r->actions.push_back(action);
    if (r->throwing) throw std::runtime_error("filter");
    return action == r->refuse;
}

class ControllerView : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::qt::playback::UseNoOutput();
        world.Fill(kWhite);
        SetMovieGWorld(clip.movie, world.gw, nullptr);
        Rect at{8, 8, 8, 8};
        mc = NewMovieController(clip.movie, &at, mcTopLeftMovie);
        ASSERT_NE(mc, nullptr);
    }
    void TearDown() override {
        SetMovieRate(clip.movie, 0);
        DisposeMovieController(mc);
        vardo::qt::playback::UseDeviceOutput();
    }
    Rect Slider() {
        Rect r{};
        EXPECT_EQ(MCDoAction(mc, mcActionGetTimeSliderRect, &r), noErr);
        return r;
    }
    Clip clip;
    World world{128, 64};
    MovieController mc = nullptr;
};

} // namespace

TEST_F(ControllerView, GeometryAndTheSliderRectangle) {
    Rect b{};
    ASSERT_EQ(MCGetControllerBoundsRect(mc, &b), noErr);
    EXPECT_EQ(b.top, 8);
    EXPECT_EQ(b.left, 8);
    EXPECT_EQ(b.right, 104);
    EXPECT_EQ(b.bottom, 8 + 24 + kControllerBarHeight);  // the movie plus the bar
    Rect box;
    GetMovieBox(clip.movie, &box);
    EXPECT_EQ(box.bottom, 32);
    // The slider lies between the play button and the step buttons, inside the bar.
    Rect s = Slider();
    EXPECT_GE(s.top, 32);
    EXPECT_LE(s.bottom, 48);
    EXPECT_EQ(s.left, 8 + 32 + 4);
    EXPECT_EQ(s.right, 104 - 32 - 4);
    // Without the speaker the slider starts a button earlier.
    MCDoAction(mc, mcActionSetFlags, reinterpret_cast<void*>(intptr_t(mcFlagSuppressSpeakerButton)));
    EXPECT_EQ(Slider().left, 8 + 16 + 4);
    // Flags 13 and an empty rectangle: the movie at the origin, no bar in the bounds.
    Rect empty{0, 0, 0, 0};
    MovieController hidden = NewMovieController(clip.movie, &empty, mcTopLeftMovie | mcWithBadge | mcNotVisible);
    MCGetControllerBoundsRect(hidden, &b);
    EXPECT_EQ(b.bottom, 24);
    EXPECT_EQ(b.right, 96);
    EXPECT_EQ(MCGetVisible(hidden), 0);
    DisposeMovieController(hidden);
}

TEST_F(ControllerView, DrawsMovieBarThumbBadgeAndTheInactiveLook) {
    ASSERT_EQ(MCDraw(mc, nullptr), noErr);
    EXPECT_EQ(Show(world.At(50, 20)), Show(kRed));
    EXPECT_EQ(Show(world.At(9, 33)), Show(kFace));  // the bar's corner
    Rect s = Slider();
    short mid = short((s.top + s.bottom) / 2);
    EXPECT_EQ(Show(world.At(s.left + 2, mid)), Show(kInk));  // thumb at time 0
    EXPECT_EQ(Show(world.At(s.right - 2, mid)), Show(kTrack));
    EXPECT_EQ(Show(world.At(50, 52)), Show(kWhite));  // nothing below the bar
    // At the end the thumb is at the right and the last frame shows.
    TimeRecord end{GetMovieDuration(clip.movie), 600, nullptr};
    MCDoAction(mc, mcActionGoToTime, &end);
    MCIdle(mc);
    EXPECT_EQ(Show(world.At(s.right - 2, mid)), Show(kInk));
    EXPECT_EQ(Show(world.At(s.left + 2, mid)), Show(kTrack));
    EXPECT_EQ(Show(world.At(50, 20)), Show(kBlue));
    MCActivate(mc, nullptr, false);
    EXPECT_EQ(Show(world.At(9, 33)), Show((RGB{0xE0, 0xE0, 0xE0})));
    // Hidden bar with the badge: the badge over the movie's bottom left, its region answered.
    MCDoAction(mc, mcActionSetUseBadge, reinterpret_cast<void*>(intptr_t(1)));
    MCSetVisible(mc, false);
    RgnHandle badge = nullptr;
    ASSERT_EQ(MCDrawBadge(mc, nullptr, &badge), noErr);
    Rect br;
    GetRegionBounds(badge, &br);
    EXPECT_EQ(br.left, 10);
    EXPECT_EQ(br.bottom, 30);
    EXPECT_EQ(Show(world.At(br.left, br.top)), Show((RGB{0x20, 0x20, 0x20})));
    EXPECT_EQ(Show(world.At(br.left + 8, br.top + 8)), Show(kWhite));
    DisposeRgn(badge);
}

TEST_F(ControllerView, ClicksAndKeysThroughPlayerEvents) {
    // The movie plays between two events: on the test clock it stays where it started, however
    // long the machine takes between them.
    vardo::ManualClock clock;
    MCDraw(mc, nullptr);
    // The play button: 10 pixels below the movie is the bar, 20 is not.
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(30, 42)), 1);
    EXPECT_EQ(GetMovieRate(clip.movie), fixed1);
    long info = 0;
    MCGetControllerInfo(mc, &info);
    EXPECT_EQ(info & mcInfoIsPlaying, mcInfoIsPlaying);
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(30, 52)), 0);
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(30, 42)), 1);
    EXPECT_EQ(GetMovieRate(clip.movie), 0);
    MCGetControllerInfo(mc, &info);
    EXPECT_EQ(info, 0);
    // Step forward and back, then a click on the slider's right end goes near the end.
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(100, 40)), 1);
    EXPECT_EQ(GetMovieTime(clip.movie, nullptr), 30);
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(80, 40)), 1);
    EXPECT_EQ(GetMovieTime(clip.movie, nullptr), 0);
    Rect s = Slider();
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(s.right - 1, 40)), 1);
    EXPECT_EQ(GetMovieTime(clip.movie, nullptr), GetMovieDuration(clip.movie));
    // The speaker silences and gives the level back.
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(12, 40)), 1);
    EXPECT_EQ(GetMovieVolume(clip.movie), -0x100);
    MCIsPlayerEvent(mc, &(const EventRecord&)Click(12, 40));
    EXPECT_EQ(GetMovieVolume(clip.movie), 0x100);

    // Keys only when enabled; Return and Enter are never the controller's.
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Key(' ')), 0);
    MCDoAction(mc, mcActionSetKeysEnabled, reinterpret_cast<void*>(intptr_t(1)));
    SetMovieTimeValue(clip.movie, 0);
    struct Case {
        char key;
        ComponentResult taken;
        Fixed rate;
        TimeValue time;
        short volume;
    } cases[] = {
        {' ', 1, fixed1, 0, 0x100},
        {' ', 1, 0, 0, 0x100},
        {0x1D, 1, 0, 30, 0x100},   // right: a frame on
        {0x1C, 1, 0, 0, 0x100},    // left: a frame back
        {0x1F, 1, 0, 0, 0xE0},     // down
        {0x1E, 1, 0, 0, 0x100},    // up
        {0x1E, 1, 0, 0, 0x100},    // no louder than full
        {0x0D, 0, 0, 0, 0x100},    // Return
        {0x03, 0, 0, 0, 0x100},    // Enter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Key(c.key)), c.taken) << int(c.key);
        EXPECT_EQ(GetMovieRate(clip.movie), c.rate) << int(c.key);
        EXPECT_EQ(GetMovieTime(clip.movie, nullptr), c.time) << int(c.key);
        EXPECT_EQ(GetMovieVolume(clip.movie), c.volume) << int(c.key);
    }
}

namespace {
// Drags from the slider's left to its right, then releases.
struct Drag : vardo::hit::PlayerTrackingSource {
    std::vector<Point> moves;
    size_t next = 0;
    Point GlobalToPortLocal(const void*, Point global) override {
        return Point{short(global.v - 100), short(global.h - 200)};  // the window at (200, 100)
    }
    bool NextMouse(Point* global) override {
        if (next >= moves.size()) return false;
        *global = moves[next++];
        return true;
    }
};
} // namespace

TEST_F(ControllerView, TheSliderScrubsWhileTheButtonIsDownAndTheFilterSeesEverythingFirst) {
    Recorded rec;
    MCSetActionFilterWithRefCon(mc, Filter, reinterpret_cast<long>(&rec));
    Rect s = Slider();
    Drag drag;
    drag.moves = {Point{140, short(200 + s.left + 6)}, Point{140, short(200 + s.right + 50)}};
    vardo::hit::SetPlayerTrackingSource(&drag);
    EXPECT_EQ(MCIsPlayerEvent(mc, &(const EventRecord&)Click(short(200 + s.left), 140)), 1);
    vardo::hit::SetPlayerTrackingSource(nullptr);
    EXPECT_EQ(drag.next, 2u);
    EXPECT_EQ(GetMovieTime(clip.movie, nullptr), GetMovieDuration(clip.movie));
    EXPECT_EQ(std::count(rec.actions.begin(), rec.actions.end(), mcActionGoToTime), 3);
    // Idle goes through the filter; a refused play does not play.
    rec.actions.clear();
    MCIdle(mc);
    rec.refuse = mcActionPlay;
    MCIsPlayerEvent(mc, &(const EventRecord&)Click(30, 40));
    EXPECT_EQ(GetMovieRate(clip.movie), 0);
    EXPECT_EQ(rec.actions, (std::vector<short>{mcActionIdle, mcActionPlay}));
    // A filter that throws: the action fails, nothing escapes.
    rec.throwing = true;
    EXPECT_EQ(MCDoAction(mc, mcActionPlay, reinterpret_cast<void*>(intptr_t(fixed1))), internalComponentErr);
    EXPECT_EQ(GetMovieRate(clip.movie), 0);
}

TEST_F(ControllerView, ClipsLimitBarAndMovie) {
    RgnHandle bar = NewRgn(), movie = NewRgn();
    SetRectRgn(bar, 8, 32, 30, 48);    // the bar's left part only
    SetRectRgn(movie, 8, 8, 40, 32);   // the movie's left part only
    MCSetClip(mc, bar, movie);
    DisposeRgn(bar);
    DisposeRgn(movie);
    MCDraw(mc, nullptr);
    EXPECT_EQ(Show(world.At(20, 20)), Show(kRed));
    EXPECT_EQ(Show(world.At(60, 20)), Show(kWhite));
    EXPECT_EQ(Show(world.At(9, 33)), Show(kFace));
    EXPECT_EQ(Show(world.At(102, 33)), Show(kWhite));
    MCSetClip(mc, nullptr, nullptr);
    MCDraw(mc, nullptr);
    EXPECT_EQ(Show(world.At(60, 20)), Show(kRed));
    EXPECT_EQ(Show(world.At(102, 33)), Show(kFace));
}

namespace {
struct Uncovered {
    std::vector<Rect> rects;
};
OSErr Uncover(Movie, RgnHandle changed, long refCon) {
    Rect r;
    GetRegionBounds(changed, &r);
    reinterpret_cast<Uncovered*>(refCon)->rects.push_back(r);
    return noErr;
}
} // namespace

TEST_F(ControllerView, AttachedAgainAfterAResizeWithTheUncoverProcedureAndNothingErased) {
    Uncovered un;
    SetMovieCoverProcs(clip.movie, Uncover, nullptr, reinterpret_cast<long>(&un));
    world.Fill(kGreen);
    MCDraw(mc, nullptr);
    // The pane shrinks: detached, positioned with the movie rectangle, attached again.
    MCSetControllerAttached(mc, false);
    Rect smaller{8, 8, 20, 56};
    MCPositionController(mc, &smaller, nullptr, 0);
    MCSetControllerAttached(mc, true);
    EXPECT_EQ(MCIsControllerAttached(mc), 1);
    Rect b;
    MCGetControllerBoundsRect(mc, &b);
    EXPECT_EQ(b.bottom, 20 + kControllerBarHeight);
    EXPECT_EQ(b.right, 56);
    ASSERT_EQ(un.rects.size(), 1u);
    EXPECT_EQ(un.rects[0].right, 104);
    EXPECT_EQ(un.rects[0].bottom, 32);
    // The layer erased nothing: the old picture stays where the movie was until its owner paints.
    MCDraw(mc, nullptr);
    EXPECT_EQ(Show(world.At(80, 12)), Show(kRed));
    EXPECT_EQ(Show(world.At(9, 21)), Show(kFace));  // the bar under the new movie rectangle
    RgnHandle shown = GetMovieDisplayBoundsRgn(clip.movie);
    Rect r;
    GetRegionBounds(shown, &r);
    EXPECT_TRUE(EqualRect(&r, &smaller));
    DisposeRgn(shown);
    // Hiding the bar uncovers its place.
    MCSetVisible(mc, false);
    ASSERT_EQ(un.rects.size(), 2u);
    EXPECT_EQ(un.rects[1].top, 20);
    SetMovieCoverProcs(clip.movie, nullptr, nullptr, 0);
}

// The bar and the badge paint in their own greys; whoever owns the port (a pane drawing its
// numbers right after its thumbnails) finds its colours as it set them.
TEST_F(ControllerView, DrawingLeavesThePortsColoursAsTheyWere) {
    const RGBColor fore{0x1111, 0x2222, 0x3333}, back{0xEEEE, 0xDDDD, 0xCCCC};
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world.gw, nullptr);
    RGBForeColor(&fore);
    RGBBackColor(&back);
    SetGWorld(savedPort, savedDevice);
    RgnHandle badge = nullptr;
    for (const char* step : {"bar", "badge"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "bar") {
            ASSERT_EQ(MCDraw(mc, nullptr), noErr);
        } else {
            MCDoAction(mc, mcActionSetUseBadge, reinterpret_cast<void*>(intptr_t(1)));
            MCSetVisible(mc, false);
            ASSERT_EQ(MCDrawBadge(mc, nullptr, &badge), noErr);
        }
        EXPECT_EQ(world.gw->foreColor.red, fore.red);
        EXPECT_EQ(world.gw->foreColor.blue, fore.blue);
        EXPECT_EQ(world.gw->backColor.green, back.green);
    }
    if (badge)
        DisposeRgn(badge);
}
