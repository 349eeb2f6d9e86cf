// The main window with a storyboard like `make run`'s samples (two clips of different content
// and a still) on a real X server: the test runs itself again on an Xvfb screen on the xcb
// platform with a window manager, and there reads the screen back. Over the storyboard pane,
// the placard and the step tabs the screen shows exactly the port's pixels; each item's
// thumbnail shows its own picture, the placard its text and the first tab its selected strip.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/app/CineloomConstants.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/PreferencesController.h"
#include "cineloom/ui/dialogs/TransitionController.h"
#include "cineloom/ui/dialogs/TrimStillController.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"
#include "cineloom/engine/model/MVModelValues.h"

#include "appleevents/AppleEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/Contrast.h"
#include "testing/support/MissingTool.h"
#include "testing/support/PlayerStrip.h"
#include "testing/support/TestSupport.h"
#include "testing/ui/AlertOnScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

namespace apptest {
namespace {

constexpr const char* kOnDisplay = "CINELOOM_SCREEN_TEST_ON_DISPLAY";

using CineloomScreen = CineloomWindowTest;

bool Installed(const char* tool) { return vardo::test::ToolInstalled(tool); }

// Until the window is on screen and painted (bounded: a missing server gives up).
void WaitUntilShown(QWidget* widget) {
    for (int i = 0; i < 500 && !(widget->windowHandle() && widget->windowHandle()->isExposed()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    for (int i = 0; i < 20; ++i) {
        Settle();
        QThread::msleep(10);
    }
    QApplication::sync();
}

QRgb PortPixel(WindowRef window, int x, int y) {
    const PixMap& pm = GetWindowPort(window)->pixMap;
    const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes + x * 4;
    return qRgb(p[1], p[2], p[3]);
}

struct Region {
    const char* name;
    Rect bounds;  // window coordinates
};

// The ffmpeg command of one sample.
std::string Made(const std::vector<std::string>& args) {
    std::vector<std::string> cmd{"ffmpeg", "-loglevel", "error", "-y"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    const auto r = RunCommand(cmd);
    EXPECT_TRUE(r.ok()) << r.err;
    return args.back();
}

// Runs one test of this file again on a fresh Xvfb screen at scale 1 and at scale 2 (each its
// own runtime folder, the xcb platform and a window manager) and expects it to pass there.
void RunOnScreensAtBothScales(const char* test) {
    if (!Installed("Xvfb") || !Installed("xauth") || !Installed("openbox") || !Installed("xprop"))
        VARDO_MISSING_TOOL() << "Xvfb, xauth, openbox and xprop are not all installed";
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        TempFolder runtime("cineloom-screen");
        const std::string screen = std::string(scale) == "2" ? "-screen 0 2560x1600x24" : "-screen 0 1280x800x24";
        const auto r = RunCommand(
            {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", std::string(kOnDisplay) + "=1",
             std::string("QT_SCALE_FACTOR=") + scale, "XDG_RUNTIME_DIR=" + runtime.path(), vardo::test::OnXvfb(), "-s",
             screen, std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh",
             std::filesystem::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=") + test});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    }
}

// The main window once it is on the screen and painted, and its storyboard.
StoryBoardView* ShownStoryBoard(MainWindow& w) {
    WaitUntilShown(static_cast<QWidget*>(vardo::hit::WindowQWidget(w.GetWindow())));
    return w.Panes().GetStoryBoardView();
}

// The window in front of the main window once it is on the screen (a dialog come up), else null.
WindowRef ShownDialog(WindowRef main) {
    WindowRef front = FrontNonFloatingWindow();
    auto* top = front && front != main ? static_cast<QWidget*>(vardo::hit::WindowQWidget(front)) : nullptr;
    return top && top->windowHandle() && top->windowHandle()->isExposed() ? front : nullptr;
}

// Opens a dialog and, from inside its modal loop, hands it with its widget to `look` every 50 ms
// once it is on the screen, until `look` answers true; answers what opening it answered.
OSStatus WhileShown(WindowRef main, const std::function<OSStatus()>& open,
                    const std::function<bool(WindowRef, QWidget*)>& look) {
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (WindowRef front = ShownDialog(main);
            front && look(front, static_cast<QWidget*>(vardo::hit::WindowQWidget(front))))
            poll.stop();
    });
    poll.start();
    const OSStatus status = open();
    poll.stop();
    return status;
}

// What the screen shows over the bar: its face in the bar's grey, its buttons' marks in black and
// the slider's track in mid grey, each a share of the bar.
struct BarPixels {
    int all = 0, face = 0, ink = 0, track = 0;
    bool Drawn() const { return all > 0 && face * 3 >= all && ink >= 12 && track >= 12; }
};

BarPixels ReadBar(QWidget* bar) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = screen.devicePixelRatio();
    const QRect r = QRect(bar->mapToGlobal(QPoint(0, 0)) * dpr, bar->size() * dpr).intersected(screen.rect());
    BarPixels p;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = screen.pixel(x, y) & 0xFFFFFF;
            ++p.all;
            p.face += c == 0xC0C0C0 || c == 0xE0E0E0;
            p.ink += c == 0x000000 || c == 0x909090;
            p.track += c == 0x808080;
        }
    return p;
}

using vardo::test::AlertOnScreen;

} // namespace

TEST_F(CineloomScreen, OnXvfbTheScreenShowsThePortWithTheSampleStoryboard) {
    if (!std::getenv(kOnDisplay)) {
        // This process runs offscreen: run this test again on a fresh Xvfb screen, its own
        // runtime folder, the xcb platform and a window manager.
        if (!Installed("Xvfb") || !Installed("xauth") || !Installed("openbox") || !Installed("xprop"))
            VARDO_MISSING_TOOL() << "Xvfb, xauth, openbox and xprop are not all installed";
        TempFolder runtime("cineloom-screen");
        const auto r = RunCommand(
            {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", std::string(kOnDisplay) + "=1",
             "XDG_RUNTIME_DIR=" + runtime.path(), vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24",
             std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh",
             std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=CineloomScreen.OnXvfbTheScreenShowsThePortWithTheSampleStoryboard"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string a = Made({"-f", "lavfi", "-i", "testsrc=s=640x480:r=30:d=2", "-f", "lavfi", "-i",
                                "sine=f=440:r=22050:d=2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "1",
                                fFolder.Path("first.mov")});
    const std::string b = Made({"-f", "lavfi", "-i", "smptebars=s=640x480:r=30:d=2", "-f", "lavfi", "-i",
                                "sine=f=660:r=22050:d=2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "1",
                                fFolder.Path("second.mov")});
    const std::string still = Made({"-f", "lavfi", "-i", "color=c=0xC03020:s=640x480", "-frames:v", "1",
                                    fFolder.Path("still.jpg")});
    AddMovies({a, b, still});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 3);

    WindowRef window = W().GetWindow();
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(window));
    ASSERT_NE(widget, nullptr);
    WaitUntilShown(widget);
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const Rect content = Content(window);
    auto onScreen = [&](int x, int y) {
        const int sx = content.left + x, sy = content.top + y;
        return screen.rect().contains(sx, sy) ? screen.pixel(sx, sy) & 0xFFFFFF : 0xFFFFFFFFu;
    };

    std::vector<Region> regions;
    Rect r{};
    GetControlBounds(Control(window, kCNLStoryBoardPaneID), &r);
    regions.push_back({"storyboard", r});
    GetControlBounds(Control(window, kCNLPlacardID), &r);
    regions.push_back({"placard", r});
    for (SInt32 i = 0; i < 4; ++i) {
        GetControlBounds(Control(window, kCNLTab1ID + i), &r);
        regions.push_back({"tab", r});
    }
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        ASSERT_FALSE(EmptyRect(&region.bounds));
        int differ = 0, compared = 0;
        for (int y = region.bounds.top; y < region.bounds.bottom; ++y)
            for (int x = region.bounds.left; x < region.bounds.right; ++x) {
                ++compared;
                if (onScreen(x, y) != (PortPixel(window, x, y) & 0xFFFFFF))
                    ++differ;
            }
        EXPECT_EQ(differ, 0) << "of " << compared << " pixels";
    }

    // Each thumbnail shows its own picture: the middle differs from the frame around it and
    // from the other two.
    StoryBoardView* view = W().Panes().GetStoryBoardView();
    ASSERT_NE(view, nullptr);
    GetControlBounds(Control(window, kCNLStoryBoardPaneID), &r);
    std::vector<QRgb> middles;
    for (short n = 0; n < 3; ++n) {
        Rect m, item;
        view->GetMovieBounds(&m, n);
        view->GetItemBounds(&item, n);
        const int dh = r.left - int(view->GetScrollH()), dv = r.top - int(view->GetScrollV());
        const QRgb middle = onScreen(dh + (m.left + m.right) / 2, dv + (m.top + m.bottom) / 2);
        const QRgb frame = onScreen(dh + item.left + 40, dv + item.top + 5);
        EXPECT_NE(middle, frame) << "item " << n;
        middles.push_back(middle);
    }
    EXPECT_NE(middles[0], middles[1]);
    EXPECT_NE(middles[1], middles[2]);
    // The still's colour, within what its JPEG coding moves it.
    EXPECT_NEAR(qRed(middles[2]), 0xC0, 4);
    EXPECT_NEAR(qGreen(middles[2]), 0x30, 4);
    EXPECT_NEAR(qBlue(middles[2]), 0x20, 4);

    // The placard's text: pixels clearly darker than its face.
    GetControlBounds(Control(window, kCNLPlacardID), &r);
    const int face = qGray(QRgb(onScreen(r.left + 2, r.top + 2)));
    int dark = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            dark += qGray(QRgb(onScreen(x, y))) < face - 40;
    EXPECT_GT(dark, 20) << "the total time";

    // The first tab is the selected one: the strip under it in the selected tab colour, under
    // the others not.
    for (SInt32 i = 0; i < 4; ++i) {
        GetControlBounds(Control(window, kCNLTab1ID + i), &r);
        bool strip = false;
        for (int y = r.bottom; y < r.bottom + 10; ++y)
            strip = strip || onScreen((r.left + r.right) / 2, y) == (qRgb(0x2A, 0x6F, 0xD0) & 0xFFFFFF);
        EXPECT_EQ(strip, i == 0) << "tab " << i + 1;
    }
}

// On a real screen at the first start's 800 pixels, at scale 1 and 2: every item of Step 2's
// tool bar stands wholly inside the window on the screen, and each caption's letters are there
// to read (dark pixels on the tool bar's face).
TEST_F(CineloomScreen, OnXvfbStepTwosToolBarShowsWholeAtTheFirstStartsWidth) {
    if (!std::getenv(kOnDisplay)) {
        RunOnScreensAtBothScales("CineloomScreen.OnXvfbStepTwosToolBarShowsWholeAtTheFirstStartsWidth");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    WindowRef window = W().GetWindow();
    ASSERT_EQ(Content(window).right - Content(window).left, 800);
    ASSERT_EQ(Command('Stp2'), noErr);
    auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(window));
    ASSERT_NE(top, nullptr);
    WaitUntilShown(top);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = screen.devicePixelRatio();
    const QRect windowOnScreen(top->mapToGlobal(QPoint(0, 0)), top->size());
    ASSERT_TRUE(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size()).contains(windowOnScreen));
    ControlRef pane = Control(window, 1502);
    ASSERT_TRUE(IsControlVisible(pane));
    UInt16 count = 0;
    CountSubControls(pane, &count);
    int buttons = 0, captions = 0;
    for (UInt16 i = 1; i <= count; ++i) {
        ControlRef item = nullptr;
        GetIndexedSubControl(pane, i, &item);
        auto* widget = static_cast<QWidget*>(vardo::hit::ControlWidget(item));
        ASSERT_NE(widget, nullptr);
        if (!widget->isVisible())
            continue;
        const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        UInt32 command = 0;
        GetControlCommandID(item, &command);
        const std::string what = command ? std::string{char(command >> 24), char(command >> 16), char(command >> 8), char(command)}
                                         : "item " + std::to_string(i);
        EXPECT_TRUE(windowOnScreen.contains(onScreen)) << what << " is cut by the window's edge";
        ControlKind kind{};
        GetControlKind(item, &kind);
        buttons += kind.kind == kControlKindIcon;
        if (kind.kind != kControlKindStaticText)
            continue;
        ++captions;
        int dark = 0;
        for (int y = onScreen.top(); y <= onScreen.bottom(); ++y)
            for (int x = onScreen.left(); x <= onScreen.right(); ++x) {
                const QPoint at(int(x * dpr), int(y * dpr));
                dark += screen.rect().contains(at) && qGray(screen.pixel(at)) < 80;
            }
        EXPECT_GT(dark, 8) << "the caption of item " << i << " is not on the screen";
    }
    EXPECT_EQ(buttons, 10) << "Step 2's buttons, help included";
    EXPECT_EQ(captions, 9);
}

// On a real screen at scale 1 and 2: the time under the preview's picture reads against its
// strip. The strip is found on the screen by its colour; its figures' ink, the pixel farthest
// from the strip's colour, stands at 4.5:1 or more.
TEST_F(CineloomScreen, OnXvfbThePreviewsTimeReadsAgainstItsStrip) {
    if (!std::getenv(kOnDisplay)) {
        RunOnScreensAtBothScales("CineloomScreen.OnXvfbThePreviewsTimeReadsAgainstItsStrip");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string clip = Made({"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=6", "-c:v", "mjpeg",
                                   fFolder.Path("clip.mov")});
    AddMovies({clip});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 1);
    ASSERT_EQ(Command(kCNLPlayCommand), noErr);
    WindowRef preview = nullptr;
    for (int i = 0; i < 500 && !preview; ++i) {
        Settle();
        WindowRef front = FrontWindow();
        if (front && front != W().GetWindow() && IsWindowVisible(front))
            preview = front;
    }
    ASSERT_NE(preview, nullptr) << "the preview window never came up";
    auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(preview));
    ASSERT_NE(top, nullptr);
    WaitUntilShown(top);

    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = screen.devicePixelRatio();
    const QRect window(top->mapToGlobal(QPoint(0, 0)) * dpr, top->size() * dpr);
    const QRect onScreen = window.intersected(screen.rect());
    ASSERT_FALSE(onScreen.isEmpty());
    const QRgb strip = qRgb(0x2e, 0x34, 0x40) & 0xFFFFFF;
    // The strip's rows: at least half the window's width in its colour.
    int first = -1, last = -1;
    for (int y = onScreen.top(); y <= onScreen.bottom(); ++y) {
        int in = 0;
        for (int x = onScreen.left(); x <= onScreen.right(); ++x)
            in += (screen.pixel(x, y) & 0xFFFFFF) == strip;
        if (in * 2 >= onScreen.width()) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    ASSERT_GE(first, 0) << "no strip in the preview window";
    EXPECT_GE(last - first + 1, int(10 * dpr)) << "the strip's height";
    // Within each row, only what lies between the strip's own ends: the window's face beside it
    // is no part of the readout.
    double best = 1.0;
    for (int y = first; y <= last; ++y) {
        int left = -1, right = -1;
        for (int x = onScreen.left(); x <= onScreen.right(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) == strip) {
                if (left < 0)
                    left = x;
                right = x;
            }
        for (int x = left; left >= 0 && x <= right; ++x) {
            const QRgb p = screen.pixel(x, y);
            best = std::max(best, vardo::test::ContrastRatio(qRed(p), qGreen(p), qBlue(p), qRed(strip),
                                                             qGreen(strip), qBlue(strip)));
        }
    }
    EXPECT_GE(best, 4.5) << "the time's figures against the strip";
}

// On a real screen at scale 1 and 2: the editing dialogs that show the item under a movie
// controller show the controller's bar (its face, its buttons and its slider) as soon as they
// open, before anything has played.
TEST_F(CineloomScreen, OnXvfbTheEditingDialogsShowTheMovieControllerAtOnce) {
    if (!std::getenv(kOnDisplay)) {
        RunOnScreensAtBothScales("CineloomScreen.OnXvfbTheEditingDialogsShowTheMovieControllerAtOnce");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string a = Made({"-f", "lavfi", "-i", "testsrc=s=640x480:r=30:d=2", "-c:v", "mjpeg",
                                fFolder.Path("first.mov")});
    const std::string b = Made({"-f", "lavfi", "-i", "smptebars=s=640x480:r=30:d=2", "-c:v", "mjpeg",
                                fFolder.Path("second.mov")});
    AddMovies({a, b});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 2);
    WindowRef main = W().GetWindow();
    StoryBoardView* board = ShownStoryBoard(W());
    ASSERT_NE(board, nullptr);

    struct Case {
        const char* name;
        UInt32 command;
        bool joint;  // the first joint chosen, else the first item
    };
    for (const Case& c : {Case{"Trim", kCNLTrimCommand, false}, Case{"Transition", kCNLTransitionCommand, true},
                          Case{"Caption", kCNLTextCommand, false}, Case{"Zoom", kCNLZoomCommand, false}}) {
        SCOPED_TRACE(c.name);
        if (c.joint)
            board->HandleSelectTransition(0, false, false);
        else
            board->SelectItems(0, 1, true, true);
        // From inside the dialog's modal loop: the bar's pixels read until they show it, within a
        // bound, then the dialog cancelled.
        BarPixels seen;
        bool opened = false;
        QElapsedTimer clock;
        const auto look = [&](WindowRef front, QWidget* top) {
            if (!opened) {
                opened = true;
                clock.start();
            }
            QWidget* bar = vardo::test::ControllerBar(top);
            if (bar) {
                QApplication::sync();
                seen = ReadBar(bar);
            }
            if (!seen.Drawn() && clock.elapsed() <= 20000)
                return false;
            vardo::test::SendCommandTo(GetWindowEventTarget(front), kHICommandCancel);
            return true;
        };
        EXPECT_EQ(WhileShown(main, [&] { return Command(c.command); }, look), noErr);
        EXPECT_TRUE(opened) << "the dialog never came up";
        EXPECT_TRUE(seen.Drawn()) << "of " << seen.all << " pixels over the bar, " << seen.face << " in its face, "
                                  << seen.ink << " in its marks, " << seen.track << " in the slider's track";
        EXPECT_EQ(FrontNonFloatingWindow(), main);
    }
}

// On a real screen at scale 1 and 2: the Sound dialog of an audio-lane item lays the player strip
// of its sound (a movie with no picture) out under its movie box, every part of it inside the
// window and wide enough to use.
TEST_F(CineloomScreen, OnXvfbTheSoundDialogsPlayerStripLiesWholeInTheWindow) {
    if (!std::getenv(kOnDisplay)) {
        RunOnScreensAtBothScales("CineloomScreen.OnXvfbTheSoundDialogsPlayerStripLiesWholeInTheWindow");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string sound = Made({"-f", "lavfi", "-i", "sine=f=440:r=22050:d=2", "-ac", "1", "-c:a", "pcm_s16le",
                                    fFolder.Path("sound.wav")});
    FSRef ref = RefOf(sound);
    W().HandleOpenSounds(&ref, 1, -1, true);
    ASSERT_EQ(W().GetModel().GetAudioCount(), 1);
    WindowRef main = W().GetWindow();
    StoryBoardView* board = ShownStoryBoard(W());
    ASSERT_NE(board, nullptr);
    board->SelectAudios(0, 1, true, true);
    // From inside the dialog's modal loop: once it is on the screen with its strip, the strip's
    // parts are read, then the dialog cancelled.
    bool read = false;
    QElapsedTimer clock;
    const auto look = [&](WindowRef front, QWidget* top) {
        if (!clock.isValid())
            clock.start();
        if (!vardo::test::ControllerBar(top) && clock.elapsed() < 20000)
            return false;
        read = true;
        vardo::test::ExpectStripUsable(top);
        vardo::test::SendCommandTo(GetWindowEventTarget(front), kHICommandCancel);
        return true;
    };
    EXPECT_EQ(WhileShown(main, [&] { return Command(kCNLAudioInfoCommand); }, look), noErr);
    EXPECT_TRUE(read) << "the dialog never came up";
    EXPECT_EQ(FrontNonFloatingWindow(), main);
}

// On a real screen at scale 1 and 2: the alerts the editing dialogs put up (a length out of range
// in Play Time, in the transition and in the preferences; a new length that cuts the caption) are
// laid out whole, however narrow the dialog under them, and lie whole in the work area, every
// button and text on the screen.
TEST_F(CineloomScreen, OnXvfbTheAlertsOverTheEditingDialogsReadWhole) {
    if (!std::getenv(kOnDisplay)) {
        RunOnScreensAtBothScales("CineloomScreen.OnXvfbTheAlertsOverTheEditingDialogsReadWhole");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real alerts, on the screen
    const std::string still = fFolder.Path("still.jpg");
    ASSERT_TRUE(vardo::test::MakeTestPicture(still, 320, 240));
    AddMovies({Clip("first.avi", 2.0), still});
    CineloomModel& model = W().GetModel();
    ASSERT_EQ(model.GetMovieCount(), 2);
    WindowRef main = W().GetWindow();
    StoryBoardView* board = ShownStoryBoard(W());
    ASSERT_NE(board, nullptr);

    struct Case {
        const char* name;
        UInt32 command;
        short item;  // the item chosen, or the joint after it when joint
        bool joint;
        SInt32 field;
        const char* typed;
        UInt32 ok;
        bool caption;  // the item carries a caption over its whole length
    };
    const Case cases[] = {
        {"Play Time, 120", kCNLTrimCommand, 1, false, kCNLTrimStillDurationTextBoxCtlID, "120", 'ok  ', false},
        {"Play Time cutting the caption", kCNLTrimCommand, 1, false, kCNLTrimStillDurationTextBoxCtlID, "1.0", 'ok  ',
         true},
        {"Transition, 99", kCNLTransitionCommand, 0, true, kCNLTransitionDurationTextBoxCtlID, "99", 'ok  ', false},
        {"Preferences, 20", kCNLPreferencesCommand, 0, false, kCNLPreferencesImageDurationCtlID, "20", 'pfOK', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.caption) {
            MVModelText* text = model.GetMovieText(c.item);
            text->SetTextKind(kMVMTextUp);
            text->SetTextData(CFSTR("Hello"));
            text->SetTextStartTime(0.0);
            text->SetTextEndTime(model.GetMovieTime(c.item)->GetPlayEndTime());
        }
        if (c.joint)
            board->HandleSelectTransition(c.item, false, false);
        else
            board->SelectItems(c.item, short(c.item + 1), true, true);
        // From inside the dialog's modal loop: the value typed and OK pressed, the alert read until
        // it reads whole (within a bound), answered, and the dialog cancelled.
        enum { Opening, Alerting, Closing, Done } phase = Opening;
        bool alerted = false;
        std::string wrong = "no alert";
        WindowRef dialog = nullptr;
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const bool late = clock.elapsed() > 30000;
            if (phase == Opening) {
                dialog = ShownDialog(main);
                if (!dialog)
                    return;
                SetControlText(CNLControl(dialog, c.field), std::string(c.typed));
                vardo::test::SendCommandTo(GetWindowEventTarget(dialog), c.ok);
                phase = Alerting;
                clock.restart();
            } else if (phase == Alerting) {
                QWidget* alert = vardo::test::ShownAlert();
                if (!alert || !alert->windowHandle() || !alert->windowHandle()->isExposed()) {
                    if (late)
                        phase = Closing;
                    return;
                }
                alerted = true;
                QApplication::sync();
                wrong = AlertOnScreen(alert);
                if (!wrong.empty() && !late)
                    return;
                // Its Cancel where it has one, else its OK.
                QPushButton* answer = nullptr;
                for (QPushButton* b : alert->findChildren<QPushButton*>())
                    if (!answer || b->text() == QStringLiteral("Cancel"))
                        answer = b;
                if (answer)
                    answer->click();
                phase = Closing;
            } else if (phase == Closing) {
                if (vardo::test::ShownAlert() && !late)
                    return;
                phase = Done;
                poll.stop();
                if (dialog && IsWindowVisible(dialog))
                    vardo::test::SendCommandTo(GetWindowEventTarget(dialog), kHICommandCancel);
            }
        });
        poll.start();
        EXPECT_EQ(Command(c.command), noErr);
        // A modal dialog has run its course by now; the preferences window stays up without a
        // loop of its own.
        QElapsedTimer whole;
        whole.start();
        while (phase != Done && whole.elapsed() < 90000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        poll.stop();
        EXPECT_TRUE(alerted) << "no alert came up";
        EXPECT_EQ(wrong, "");
        for (int i = 0; i < 100 && FrontNonFloatingWindow() != main; ++i)
            Settle();
        EXPECT_EQ(FrontNonFloatingWindow(), main);
    }
}

} // namespace apptest

namespace apptest {
namespace {

// On a real screen at scale 1 and 2: files handed over that are not there, named as a camera's
// owner names them (long, no space in them, told apart at their end), and one by a path of 3,093
// bytes. The warning names each whole, every line within the alert; the alert and its OK lie in
// the work area; the main window keeps its size.
TEST_F(CineloomScreen, OnXvfbTheFilesSkippedAlertNamesLongNamesWholeWithItsOKOnTheScreen) {
    if (!std::getenv(kOnDisplay)) {
        RunOnScreensAtBothScales("CineloomScreen.OnXvfbTheFilesSkippedAlertNamesLongNamesWholeWithItsOKOnTheScreen");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    static const bool onBus = vardo::AEStartApplication(kCNLApplicationSignature, 0, nullptr) == noErr;
    ASSERT_TRUE(onBus);
    fAnswer = -1;  // the real alerts, on the screen
    WindowRef main = W().GetWindow();
    ASSERT_NE(ShownStoryBoard(W()), nullptr);
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i)
        names.push_back(fFolder.Path(vardo::test::LongName(i)));
    const std::string path = vardo::test::LongPath(fFolder.path());
    ASSERT_EQ(path.size(), 3093u);
    const struct {
        const char* name;
        std::vector<std::string> paths;
    } cases[] = {{"four long names", names}, {"a path of 3,093 bytes", {path}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rect before{}, after{};
        GetWindowBounds(main, kWindowContentRgn, &before);
        const auto read = vardo::test::ReadNextAlert([&] { ASSERT_EQ(OpenDocuments(c.paths), noErr); },
                                                     [&] { GetWindowBounds(main, kWindowContentRgn, &after); });
        EXPECT_EQ(read.wrong, "");
        EXPECT_TRUE(read.okOnScreen) << "OK lies outside the work area";
        for (const std::string& p : c.paths)
            EXPECT_NE(read.text.find(p), std::string::npos) << p << " is not named whole in: " << read.text.substr(0, 600);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << "the main window keeps its height";
        EXPECT_EQ(after.right - after.left, before.right - before.left);
        GetWindowBounds(main, kWindowContentRgn, &after);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << "the main window stays at its height";
    }
}

} // namespace
} // namespace apptest
