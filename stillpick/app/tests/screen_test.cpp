// The main window on a real X server (Xvfb through the xcb platform, with a window manager):
// in Step 2 with a clip loaded, the screen read back over the window's content is the port's
// pixels, probed on the task-area colour, the movie box and the grid's thumbnails. The outer test
// runs this binary again on an Xvfb screen for the inner one.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "hitoolbox/Controls.h"
#include "quickdraw/QuickDraw.h"
#include "testing/support/MissingTool.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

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

// The step tabs' white digits stand in the middle of their circles on the screen, whole within
// them, at scale 1 and 2 alike.
TEST_F(StillpickScreen, TheStepTabsDigitsStandInTheMiddleOfTheirCircles) {
    WindowRef w = fWindow->GetWindow();
    QWidget* top = static_cast<QWidget*>(vardo::hit::ControlWidget(Control(w, kSPQToolBarTabStep1ID)))->window();
    for (int i = 0; i < 1000 && !(top->windowHandle() && top->windowHandle()->isExposed()); ++i)
        Settle();
    for (int i = 0; i < 20; ++i)
        Settle();
    const struct {
        SInt32 id;
        QRgb circle;  // the artwork's colour of the tab's circle
    } tabs[] = {{kSPQToolBarTabStep1ID, qRgb(0x5b, 0x7f, 0xa6)},
                {kSPQToolBarTabStep2ID, qRgb(0x5b, 0x8f, 0x6a)},
                {kSPQToolBarTabStep3ID, qRgb(0xa6, 0x78, 0x5b)}};
    struct Seen {
        QRect circle, digit;
    };
    double scale = 1;
    // Each tab's circle and digit as the screen shows them now.
    auto look = [&] {
        QApplication::sync();
        const QImage screen =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        scale = screen.devicePixelRatio();
        std::vector<Seen> seen;
        for (const auto& tab : tabs) {
            auto* widget = static_cast<QWidget*>(vardo::hit::ControlWidget(Control(w, tab.id)));
            Seen one;
            if (widget && widget->isVisible()) {
                const QPoint at = widget->mapToGlobal(QPoint(0, 0));
                const QRect area = QRect(QPoint(int(at.x() * scale), int(at.y() * scale)),
                                         QSize(int(widget->width() * scale), int(widget->height() * scale)))
                                       .intersected(screen.rect());
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QRgb c = screen.pixel(x, y);
                        if (std::abs(qRed(c) - qRed(tab.circle)) + std::abs(qGreen(c) - qGreen(tab.circle)) +
                                std::abs(qBlue(c) - qBlue(tab.circle)) < 30)
                            one.circle |= QRect(x, y, 1, 1);
                        else if (qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245)
                            one.digit |= QRect(x, y, 1, 1);
                    }
            }
            seen.push_back(one);
        }
        return seen;
    };
    auto centred = [&](const Seen& one) {
        if (one.circle.isEmpty() || one.digit.isEmpty() || !one.circle.contains(one.digit))
            return false;
        const QPointF off = QRectF(one.digit).center() - QRectF(one.circle).center();
        return std::abs(off.x()) <= 2 * scale && std::abs(off.y()) <= 2 * scale;
    };
    // Looked at until the screen shows every tab as drawn (a busy machine may still be drawing
    // one when first looked at); what it shows last is what the test judges.
    std::vector<Seen> seen = look();
    for (int i = 0; i < 200 && !std::all_of(seen.begin(), seen.end(), centred); ++i) {
        Settle();
        seen = look();
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(tabs[i].id);
        const QRect circle = seen[i].circle, digit = seen[i].digit;
        ASSERT_FALSE(circle.isEmpty());
        ASSERT_FALSE(digit.isEmpty());
        EXPECT_TRUE(circle.contains(digit)) << "digit " << digit.x() << "," << digit.y() << " " << digit.width() << "x"
                                            << digit.height() << " in circle " << circle.x() << "," << circle.y() << " "
                                            << circle.width() << "x" << circle.height();
        const QPointF off = QRectF(digit).center() - QRectF(circle).center();
        EXPECT_LE(std::abs(off.x()), 2 * scale);
        EXPECT_LE(std::abs(off.y()), 2 * scale);
    }
}

// Runs one test of this file again on a fresh Xvfb screen, at each scale given, and expects it
// to pass there.
void RunOnXvfb(const char* test, std::initializer_list<const char*> scales) {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop"})
        if (!ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    const std::string self = std::string(VARDO_BINARY_DIR) + "/stillpick/stillpick_app_screen_test";
    for (const char* scale : scales) {
        SCOPED_TRACE(scale);
        const std::string screen = std::string(scale) == "2" ? "-screen 0 2560x1600x24" : "-screen 0 1280x800x24";
        auto r = RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "STILLPICK_ON_DISPLAY=1",
                             std::string("QT_SCALE_FACTOR=") + scale, vardo::test::OnXvfb(), "-s", screen,
                             std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh", self,
                             std::string("--gtest_filter=") + test});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
}

TEST(StillpickScreenOnXvfb, TheStepTabsDigitsStandInTheMiddleOfTheirCircles) {
    if (OnDisplay())
        GTEST_SKIP();
    RunOnXvfb("StillpickScreen.TheStepTabsDigitsStandInTheMiddleOfTheirCircles", {"1", "2"});
}

TEST(StillpickScreenOnXvfb, StepTwoOnTheScreenIsThePort) {
    if (OnDisplay())
        GTEST_SKIP();
    RunOnXvfb("StillpickScreen.StepTwoOnTheScreenIsThePort", {"1"});
}

} // namespace
