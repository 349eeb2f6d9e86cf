// The zoom box on a window made in code over a 320 x 240 clip made by ffmpeg: the visible area
// and its corner triangles (pixel probes), a click centring the area as far as the picture
// allows, a drag past an edge and back, the cursor per region, and no change where nothing moves.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/ZoomBoxView.h"

#include "hitoolbox/Appearance.h"
#include "quicktime/MovieFile.h"

using namespace dialogtest;

namespace {

const Rect kView{20, 20, 95, 120};  // 100 x 75

class ZoomBox : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        const Rect r{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &window), noErr);
        ControlRef pane = nullptr;
        ASSERT_EQ(CreateUserPaneControl(window, &kView, 0, &pane), noErr);
        const ControlID cid{'Cnlm', 3010};
        SetControlID(pane, &cid);
        ShowWindow(window);
        short ref = 0;
        ASSERT_EQ(OpenMovieFileAtPath(Clip("z.mov", 1.0).c_str(), &ref, 1), noErr);
        short id = 0;
        ASSERT_EQ(NewMovieFromFile(&movie, ref, &id, nullptr, 0, nullptr), noErr);
        CloseMovieFile(ref);
    }
    void TearDown() override {
        if (movie)
            DisposeMovie(movie);
        DisposeWindow(window);
        DialogTest::TearDown();
    }
    bool Red(int x, int y) { return PixelAt(window, x, y) == (Rgb{255, 0, 0}); }

    WindowRef window = nullptr;
    Movie movie = nullptr;
};

} // namespace

TEST_F(ZoomBox, TheAreaAt150PercentAndItsCornerTriangles) {
    ZoomBoxView box(window, 3010);
    box.Init();
    box.SetMovie(movie, 0.0, 150.0, 0.0, 0.0);
    ASSERT_TRUE(box.HasFrame());
    long W = 0, H = 0;
    box.GetMovieSize(&W, &H);
    EXPECT_EQ(W, 320);
    EXPECT_EQ(H, 240);
    const Rect a = box.GetZoomArea();
    EXPECT_EQ(a.left, kView.left);
    EXPECT_EQ(a.top, kView.top);
    EXPECT_EQ(a.right - a.left, 66);
    EXPECT_EQ(a.bottom - a.top, 51);
    Settle(window);
    // n = 13: legs of 12 pixels from each corner (right and bottom one pixel in).
    EXPECT_TRUE(Red(a.left + 2, a.top + 2));
    EXPECT_FALSE(Red(a.left + 10, a.top + 10)) << "beyond the hypotenuse";
    EXPECT_TRUE(Red(a.right - 1 - 2, a.bottom - 1 - 2));
    EXPECT_TRUE(Red(a.right - 1 - 2, a.top + 2));
    EXPECT_FALSE(Red(a.left + 33, a.top + 25)) << "the area itself has no fill";
    EXPECT_FALSE(Red(a.left + 15, a.top + 1)) << "a leg is 12 pixels";
}

// The box shows the frame at its time wherever it stands, its end included (the slider at its
// right end), where the movie itself holds no frame: never a black picture.
TEST_F(ZoomBox, ThePictureIsTheFrameAtItsTimeEvenAtTheEnd) {
    ZoomBoxView box(window, 3010);
    box.Init();
    const double end = double(GetMovieDuration(movie)) / GetMovieTimeScale(movie);
    for (double t : {0.0, end / 2, end}) {
        SCOPED_TRACE(t);
        box.SetMovie(movie, t, 100.0, 0.0, 0.0);
        ASSERT_TRUE(box.HasFrame());
        Settle(window);
        int lit = 0, seen = 0;
        for (int y = kView.top + 2; y < kView.bottom - 2; y += 4)
            for (int x = kView.left + 2; x < kView.right - 2; x += 4) {
                const Rgb c = PixelAt(window, x, y);
                ++seen;
                lit += c.r + c.g + c.b > 48;
            }
        EXPECT_GT(lit * 2, seen) << "the picture is black";
    }
}

TEST_F(ZoomBox, ClicksAndDragsKeepTheAreaInsideThePicture) {
    ZoomBoxView box(window, 3010);
    box.Init();
    box.SetMovie(movie, 0.0, 150.0, 0.0, 0.0);
    const double areaW = 320.0 / 1.5, areaH = 240.0 / 1.5;
    double x = 0, y = 0;
    // A click near the right edge: as far right as the picture allows.
    EXPECT_TRUE(box.SetZoomArea(Point{short(kView.top + 37), short(kView.right - 1)}));
    box.GetCurrentPosition(&x, &y);
    EXPECT_NEAR(x, 320 - areaW, 0.001);
    EXPECT_NEAR(y, (37.0 / (75.0 / 240.0)) - areaH / 2, 0.001);
    // The same click again moves nothing.
    EXPECT_FALSE(box.SetZoomArea(Point{short(kView.top + 37), short(kView.right - 1)}));

    // A drag past the left edge stops there; back from the drag's start moves again.
    box.SetCurrentPosition(50.0, 40.0);
    EXPECT_TRUE(box.SetZoomShift(Point{0, -60}));
    box.GetCurrentPosition(&x, &y);
    EXPECT_NEAR(x, 0.0, 0.001);
    box.SetCurrentPosition(50.0, 40.0);
    EXPECT_TRUE(box.SetZoomShift(Point{0, 10}));
    box.GetCurrentPosition(&x, &y);
    EXPECT_NEAR(x, 50.0 + 10 * 3.2, 0.001);

    // 100 %: the area fills the view and nothing moves.
    box.SetMovie(movie, 0.0, 100.0, 0.0, 0.0);
    const Rect a = box.GetZoomArea();
    EXPECT_EQ(a.right - a.left, 100);
    EXPECT_EQ(a.bottom - a.top, 75);
    EXPECT_FALSE(box.SetZoomArea(Point{short(kView.top + 10), short(kView.left + 90)}));
    EXPECT_FALSE(box.SetZoomShift(Point{5, 5}));
}

TEST_F(ZoomBox, TheCursorFollowsTheRegion) {
    ZoomBoxView box(window, 3010);
    box.Init();
    box.SetMovie(movie, 0.0, 200.0, 0.0, 0.0);
    struct Case {
        Point p;
        ThemeCursor cursor;
    } cases[] = {
        {{short(kView.top + 5), short(kView.left + 5)}, kThemeOpenHandCursor},
        {{short(kView.bottom - 5), short(kView.right - 5)}, kThemePointingHandCursor},
        {{short(kView.bottom + 20), short(kView.right + 20)}, kThemeArrowCursor},
    };
    for (const Case& c : cases) {
        box.SetZoomCursor(c.p);
        EXPECT_EQ(vardo::hit::CurrentThemeCursor(), c.cursor) << c.p.h << "," << c.p.v;
    }
}
