// The main window on a real X server (Xvfb through the xcb platform, with a window manager):
// in Step 2 with a clip loaded, the screen read back over the window's content is the port's
// pixels, probed on the task-area colour, the movie box and the grid's thumbnails. The outer test
// runs this binary again on an Xvfb screen for the inner one.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "quickdraw/QuickDraw.h"
#include "testing/support/MissingTool.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <string>

namespace {

using namespace sptest;

bool OnDisplay() { return std::getenv("STILLPICK_ON_DISPLAY") != nullptr; }

class StillpickScreen : public StillpickWindowTest {
protected:
    void SetUp() override {
        if (!OnDisplay())
            GTEST_SKIP() << "runs on an Xvfb screen through StillpickScreenOnXvfb";
        StillpickWindowTest::SetUp();
    }
    void TearDown() override {
        if (OnDisplay())
            StillpickWindowTest::TearDown();
    }
};

QRgb PortPixel(WindowRef w, int x, int y) {
    const PixMap& pm = GetWindowPort(w)->pixMap;
    const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes + x * 4;
    return qRgb(p[1], p[2], p[3]);
}

TEST_F(StillpickScreen, StepTwoOnTheScreenIsThePort) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 20, 10, 160, 120, true));
    Command(kSPQToolBarTabStep2Command);
    ThumbnailView* grid = fWindow->GetStep2Controller().GetThumbnailView();
    // The lazy maker's ticks, until the visible thumbnails are made.
    for (int i = 0; i < 400 && grid->IsTimerEnabled(); ++i)
        Settle();
    for (int i = 0; i < 20; ++i)
        Settle();
    QApplication::sync();
    const Rect content = Content(w);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    // The areas drawn through the port: the task area's panes, the movie box and the grid.
    const SInt32 panes[] = {kSPQMoviePosterBoxID, kSPQThumbnailViewID};
    long compared = 0, differ = 0;
    for (SInt32 id : panes) {
        Rect r;
        GetControlBounds(Control(w, id), &r);
        for (int y = r.top + 2; y < r.bottom - 2; ++y)
            for (int x = r.left + 2; x < r.right - 2; ++x) {
                const int sx = content.left + x, sy = content.top + y;
                ++compared;
                if (sx >= screen.width() || sy >= screen.height() ||
                    (screen.pixel(sx, sy) & 0xFFFFFF) != (PortPixel(w, x, y) & 0xFFFFFF))
                    ++differ;
            }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_EQ(differ, 0) << "of " << compared;
    // Probes: the poster box's task-area colour beside its frame, a thumbnail's coloured pixels.
    Rect box;
    GetControlBounds(Control(w, kSPQMoviePosterBoxID), &box);
    const QRgb task = screen.pixel(content.left + box.left + 1, content.top + box.top + 4);
    EXPECT_EQ(qRed(task), kSPQTaskAreaBackColor.red >> 8);
    EXPECT_EQ(qGreen(task), kSPQTaskAreaBackColor.green >> 8);
    EXPECT_EQ(qBlue(task), kSPQTaskAreaBackColor.blue >> 8);
    Rect item;
    grid->GetItemBounds(0, grid->GetScrollV(), &item);
    const Rect pane = grid->GetViewBounds();
    int coloured = 0;
    for (int y = item.top; y < item.bottom; ++y)
        for (int x = item.left; x < item.right; ++x) {
            const QRgb c = screen.pixel(content.left + pane.left + x, content.top + pane.top + y);
            coloured += std::abs(qRed(c) - qGreen(c)) > 40 || std::abs(qGreen(c) - qBlue(c)) > 40;
        }
    EXPECT_GT(coloured, 200) << "the first thumbnail shows the clip's colours";
}

TEST(StillpickScreenOnXvfb, StepTwoOnTheScreenIsThePort) {
    if (OnDisplay())
        GTEST_SKIP();
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop"})
        if (!ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    const std::string self = std::string(VARDO_BINARY_DIR) + "/stillpick/stillpick_app_screen_test";
    auto r = RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "STILLPICK_ON_DISPLAY=1", vardo::test::OnXvfb(),
                         "-s", "-screen 0 1280x800x24",
                         std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh", self,
                         "--gtest_filter=StillpickScreen.*"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

} // namespace
