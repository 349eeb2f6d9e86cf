// The live thumbnails of the storyboard: clips made by ffmpeg imported by the model with their
// controllers on the test window. A scroll stops, hides, places and clips the controllers in
// view; a click on a thumbnail's badge shows its bar and hides the others; an ASF clip shows a
// picture at its very end.
#include "cineloom/ui/storyboard/tests/support/StoryBoardTestSupport.h"

#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"

#include <QApplication>

#include <set>

using namespace storyboardtest;

namespace {

// The unselected frame's fill around a thumbnail.
const Rgb kItemFrame{251, 251, 248};

class Thumbnails : public StoryBoardTest {
protected:
    // Imports the files at the end of the storyboard as the main window does, with the pane's
    // thumbnail size and the controllers on the test window.
    void Import(const std::vector<std::string>& paths) {
        std::vector<FSRef> refs;
        for (const std::string& p : paths)
            refs.push_back(RefOf(p));
        short w = 120, h = 90;
        if (view)
            view->GetThumbnailSize(w, h);
        ASSERT_EQ(model.AddStoryBoard(short(refs.size()), refs.data(), -1, window, true, w, h),
                  short(refs.size()))
            << AskedTexts();
    }
    MovieController ControllerOf(short n) { return model.GetMovie(n)->GetMovieController(); }
    // Window-local rectangle of a content rectangle.
    Rect Window(const Rect& content) const {
        const Point tl = Local(content.left, content.top);
        return Rect{tl.v, tl.h, short(tl.v + content.bottom - content.top), short(tl.h + content.right - content.left)};
    }
    bool Playing(short n) { return GetMovieRate(MCGetMovie(ControllerOf(n))) != 0; }
    // A click at a content point, through the pane's own click handling.
    bool ClickAt(short h, short v) { return view->HandleMouseClick(Global(h, v), Point{v, h}, 0, 1, false); }
    // The badge's middle on item n: 16 pixels square, 2 in from the movie's bottom-left.
    Point BadgeMiddle(short n) {
        Rect m;
        view->GetMovieBounds(&m, n);
        return Point{short(m.bottom - 10), short(m.left + 10)};
    }
};

} // namespace

TEST_F(Thumbnails, AScrollStopsHidesPlacesAndClipsTheControllersInView) {
    const std::string clip = Clip("clip.mov", 2.0);
    MakeView();
    Import(std::vector<std::string>(7, clip));
    Changed();
    Settle(window);
    ASSERT_EQ(model.GetMovieCount(), 7);
    // Items 0 and 1 shown and playing, as a badge click and the play button leave them.
    for (short n : {0, 1}) {
        ASSERT_NE(ControllerOf(n), nullptr);
        MCSetVisible(ControllerOf(n), true);
        MCDoAction(ControllerOf(n), mcActionPlay, reinterpret_cast<void*>(intptr_t(0x10000)));
        ASSERT_TRUE(Playing(n));
    }

    view->ScrollBy(100, 0);
    ASSERT_EQ(view->GetScrollH(), 100);
    for (short n : {0, 1}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(MCGetVisible(ControllerOf(n)));
        EXPECT_FALSE(Playing(n));
    }
    // Placed where the pane shows them now: the controller rectangle moved by the scroll.
    for (short n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        Rect c, placed{};
        view->GetControllerBounds(&c, n);
        MCGetControllerBoundsRect(ControllerOf(n), &placed);
        EXPECT_EQ(placed.left, Window(c).left);
        EXPECT_EQ(placed.top, Window(c).top);
        // Hidden, the movie keeps its own rectangle: the bar's place under it stays free.
        Rect m, box{};
        view->GetMovieBounds(&m, n);
        GetMovieBox(MCGetMovie(ControllerOf(n)), &box);
        EXPECT_EQ(box.bottom, Window(m).bottom);
        EXPECT_EQ(box.right, Window(m).right);
    }
    // Item 0's movie now starts left of the pane: shown and drawn, its picture stays inside.
    Rect movie;
    view->GetMovieBounds(&movie, 0);
    const Rect w = Window(movie);
    ASSERT_LT(w.left, kPane.left);
    const short y = short((w.top + w.bottom) / 2);
    const Rgb outside = PixelAt(window, kPane.left - 3, y);
    ASSERT_EQ(outside, PixelAt(window, kPane.left - 3, kPane.top - 5)) << "the window's own background";
    MCSetVisible(ControllerOf(0), true);
    MCDraw(ControllerOf(0), window);
    QApplication::processEvents();
    EXPECT_EQ(PixelAt(window, kPane.left - 3, y), outside) << "drawn outside the pane";
    EXPECT_NE(PixelAt(window, kPane.left + 3, y), kItemFrame) << "the picture inside the pane";
    // The bar of a shown controller is cut at the pane's left edge too.
    Rect bar = Window(movie);
    bar.top = bar.bottom;
    bar.bottom = short(bar.top + 16);
    EXPECT_EQ(PixelAt(window, kPane.left - 3, bar.top + 8), outside);

    // The commands' own stop: every shown controller hidden and stopped.
    MCDoAction(ControllerOf(2), mcActionPlay, reinterpret_cast<void*>(intptr_t(0x10000)));
    MCSetVisible(ControllerOf(2), true);
    view->StopAndCloseAllControllers();
    for (short n = 0; n < 7; ++n) {
        EXPECT_FALSE(MCGetVisible(ControllerOf(n))) << n;
        EXPECT_FALSE(Playing(n)) << n;
    }
}

TEST_F(Thumbnails, ABadgeClickShowsTheBarAndHidesTheOthers) {
    const std::string clip = Clip("clip.mov", 2.0);
    const std::string still = dir.Path("still.jpg");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240",
                            "-frames:v", "1", still})
                    .ok());
    MakeView();
    Import({clip, clip, still});
    Changed();
    Settle(window);
    // Clips carry a badge, a still none.
    for (short n = 0; n < 3; ++n) {
        Boolean badge = false;
        ASSERT_EQ(MCDoAction(ControllerOf(n), mcActionGetUseBadge, &badge), noErr);
        EXPECT_EQ(bool(badge), n < 2) << n;
    }
    struct Case {
        const char* name;
        short item;
        bool onBadge;
        std::set<short> shown;
    } cases[] = {
        {"badge of item 0", 0, true, {0}},
        {"badge of item 1 hides item 0's bar", 1, true, {1}},
        {"a still's thumbnail has no badge", 2, true, {}},
        {"item 0 away from its badge", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Point p = BadgeMiddle(c.item);
        if (!c.onBadge) {
            Rect m;
            view->GetMovieBounds(&m, c.item);
            p = Point{short(m.top + 20), short(m.right - 20)};
        }
        EXPECT_TRUE(ClickAt(p.h, p.v));
        short s, e;
        view->GetSelectItems(s, e);
        EXPECT_EQ(s, c.item);
        EXPECT_EQ(e, c.item + 1);
        std::set<short> shown;
        for (short n = 0; n < 3; ++n)
            if (MCGetVisible(ControllerOf(n)))
                shown.insert(n);
        EXPECT_EQ(shown, c.shown);
    }
    // A shown bar, once drawn, is the controller's: its face under the movie.
    ClickAt(BadgeMiddle(0).h, BadgeMiddle(0).v);
    MCDraw(ControllerOf(0), window);
    QApplication::processEvents();
    Rect m;
    view->GetMovieBounds(&m, 0);
    const Point bar = Local(short(m.right - 30), short(m.bottom + 8));
    EXPECT_EQ(PixelAt(window, bar.h, bar.v), (Rgb{0xC0, 0xC0, 0xC0}));
}

TEST_F(Thumbnails, AnASFClipTakesItsCodecAndShowsAPictureAtItsEnd) {
    const std::string asf = dir.Path("camera.asf");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=8000", "-frames:v", "15", "-c:v", "mpeg4",
                            "-q:v", "2", "-c:a", "adpcm_g726", "-b:a", "32000", "-ar", "8000", "-ac", "1",
                            "-shortest", asf})
                    .ok());
    MakeView();
    Import({asf});
    Changed();
    Settle(window);
    ASSERT_EQ(model.GetMovieCount(), 1);
    EXPECT_EQ(model.GetMovie(0)->GetCodecType(), OSType('vASF'));
    MovieController controller = ControllerOf(0);
    ASSERT_NE(controller, nullptr);
    Movie movie = MCGetMovie(controller);

    // The thumbnail's middle at its start, then with the controller standing at the end.
    Rect m;
    view->GetMovieBounds(&m, 0);
    auto middle = [&] {
        view->InvalidateContents();
        Settle(window);
        return At(short((m.left + m.right) / 2), short((m.top + m.bottom) / 2));
    };
    // The steps the drawing asks of the controller.
    static std::vector<long> steps;
    steps.clear();
    MCSetActionFilterWithRefCon(controller, [](MovieController, short action, void* params, long) -> Boolean {
        if (action == mcActionStep)
            steps.push_back(long(reinterpret_cast<intptr_t>(params)));
        return false;
    }, 0);
    const Rgb background = At(short(m.left - 4), short((m.top + m.bottom) / 2));
    EXPECT_NE(middle(), background) << "the first picture";
    EXPECT_TRUE(steps.empty());
    SetMovieTimeValue(movie, GetMovieDuration(movie));
    const TimeValue end = GetMovieTime(movie, nullptr);
    ASSERT_EQ(end, GetMovieDuration(movie));
    const Rgb atEnd = middle();
    EXPECT_EQ(steps, (std::vector<long>{-2, 2})) << "drawn two frames before its end";
    EXPECT_NE(atEnd, background) << "a picture at the very end";
    EXPECT_NE(atEnd, (Rgb{0, 0, 0}));
    EXPECT_EQ(GetMovieTime(movie, nullptr), end) << "left standing where it was";
    MCSetActionFilterWithRefCon(controller, nullptr, 0);
}
