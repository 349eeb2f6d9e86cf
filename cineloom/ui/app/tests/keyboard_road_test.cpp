// The road from the keyboard alone, on a real X server with a window manager: every key goes
// through the X server (xdotool's XTEST) to the focused window, as a person's would. Two clips are
// added through the file sheet (the path typed into it), the first trimmed with the trimming
// bar's keys, the joint given a cross fade, the second clip a caption, and the movie saved through
// the put-file sheet; the AVI is read back with ffprobe. The test runs itself again under
// xvfb-run for the walk.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/dialogs/TextController.h"
#include "cineloom/ui/dialogs/TransitionController.h"
#include "cineloom/ui/dialogs/TrimMovieController.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

namespace apptest {
namespace {

constexpr const char* kOnDisplay = "CINELOOM_KEYBOARD_ROAD_ON_DISPLAY";

// Keys to the focused window through the X server.
void Keys(std::initializer_list<std::string> keys) {
    std::vector<std::string> cmd{"xdotool", "key", "--delay", "40"};
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    const auto r = RunCommand(cmd);
    EXPECT_TRUE(r.ok()) << r.err;
}
void Type(const std::string& text) {
    const auto r = RunCommand({"xdotool", "type", "--delay", "20", text});
    EXPECT_TRUE(r.ok()) << r.err;
}

QWidget* WidgetOf(ControlRef c) { return c ? static_cast<QWidget*>(vardo::hit::ControlWidget(c)) : nullptr; }

// The visible file sheet's name field, if a file sheet shows.
QLineEdit* FileSheetField() {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QFileDialog* d : top->findChildren<QFileDialog*>())
            if (d->isVisible())
                if (auto* field = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    return field;
    return nullptr;
}

// Steps run one after another from a timer, so also from inside the modal loops the keys open;
// each is called until it answers true, within a bound.
class Walk {
public:
    struct Step {
        std::string what;
        std::function<bool()> act;
    };
    void Add(std::string what, std::function<bool()> act) { fSteps.push_back({std::move(what), std::move(act)}); }
    // Tab (Shift+Tab back) until the widget has the focus.
    void TabTo(std::string what, std::function<QWidget*()> target) {
        auto sent = std::make_shared<int>(0);
        auto before = std::make_shared<QWidget*>(nullptr);
        auto since = std::make_shared<QElapsedTimer>();
        Add("Tab to " + what, [=] {
            QWidget* focus = QApplication::focusWidget();
            QWidget* wanted = target();
            if (wanted && focus == wanted)
                return true;
            // One Tab at a time: the next once the last has moved the focus (or seems lost).
            if (*sent == 0 || focus != *before || since->elapsed() > 3000) {
                if (*sent > 120)
                    return false;
                *before = focus;
                since->start();
                ++*sent;
                Keys({"Tab"});
            }
            return false;
        });
    }
    bool Run() {
        QTimer timer;
        timer.setInterval(20);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (fSteps.empty() || fBusy)
                return;
            fBusy = true;  // a step's keys may open a modal loop in which this timer fires again
            const bool done = fSteps.front().act();
            fBusy = false;
            if (done) {
                std::fprintf(stderr, "walked: %s\n", fSteps.front().what.c_str());
                fSteps.pop_front();
                clock.restart();
            } else if (clock.elapsed() > 60000) {
                ADD_FAILURE() << "no way through: " << fSteps.front().what;
                fFailed = true;
                fSteps.clear();
            }
        });
        timer.start();
        for (int i = 0; i < 30000 && !fSteps.empty(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            RunCurrentEventLoop(kEventDurationMillisecond * 5);
        }
        return !fFailed && fSteps.empty();
    }

private:
    std::deque<Step> fSteps;
    bool fBusy = false;
    bool fFailed = false;
};

using CineloomKeyboardRoad = CineloomWindowTest;

TEST_F(CineloomKeyboardRoad, OnXvfbAddTrimFadeCaptionAndSaveFromTheKeyboardAlone) {
    if (!std::getenv(kOnDisplay)) {
        for (const char* tool : {"xvfb-run", "xauth", "openbox", "xprop", "xdotool", "ffmpeg", "ffprobe"})
            if (!vardo::test::ToolInstalled(tool))
                GTEST_SKIP() << tool << " is not installed";
        TempFolder runtime("cineloom-keys");
        const auto r = RunCommand(
            {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", std::string(kOnDisplay) + "=1",
             "XDG_RUNTIME_DIR=" + runtime.path(), "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
             std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh",
             std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=CineloomKeyboardRoad.OnXvfbAddTrimFadeCaptionAndSaveFromTheKeyboardAlone"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real sheets and dialogs, answered from the keys
    const std::string first = Clip("first.avi", 2.0), second = Clip("second.avi", 2.0);
    const std::string movie = fFolder.Path("keys.avi");
    WindowRef w = W().GetWindow();
    CineloomModel& model = W().GetModel();
    auto front = [] { return FrontNonFloatingWindow(); };
    auto inFront = [&](SInt32 id) { return WidgetOf(CNLControl(front(), id)); };
    auto toolBar = [&](UInt32 command) { return [&, command] { return WidgetOf(ToolBarItem(w, command, true)); }; };
    auto tab = [&](int step) { return [&, step] { return WidgetOf(Control(w, 1100 + step)); }; };
    auto board = [&] { return WidgetOf(Control(w, kCNLStoryBoardPaneID)); };

    Walk walk;
    // Two clips through the file sheet, one at a time.
    for (const std::string& clip : {first, second}) {
        const int count = clip == first ? 1 : 2;
        walk.TabTo("Add Image", toolBar('AddM'));
        walk.Add("open the file sheet", [] { Keys({"space"}); return true; });
        walk.Add("the file sheet's name field", [] { return FileSheetField() != nullptr; });
        walk.TabTo("the file name", [] { return FileSheetField(); });
        walk.Add("type the clip's path", [clip] { Type(clip); Keys({"Return"}); return true; });
        walk.Add("the clip on the storyboard", [&model, count] { return model.GetMovieCount() == count; });
    }
    // The first clip trimmed: its start a fifth of the way in.
    walk.TabTo("the storyboard", board);
    walk.Add("select the first box", [&] {
        Keys({"Home"});
        return true;
    });
    walk.Add("the first box selected", [&] {
        short s0 = -1, s1 = -1;
        W().Panes().GetSelectItems(s0, s1);
        return s0 == 0 && s1 == 1;
    });
    walk.TabTo("Play Time", toolBar('Trim'));
    walk.Add("open the trim dialog", [] { Keys({"space"}); return true; });
    walk.TabTo("the trimming bar", [&] { return inFront(kCNLTrimMovieTrimBarCtlID); });
    walk.Add("move the start", [] { Keys({"shift+Right", "shift+Right"}); return true; });
    walk.Add("accept", [&] {
        Keys({"Return"});
        return true;
    });
    walk.Add("the first clip trimmed", [&] { return front() == w && model.GetMovieTime(0)->GetPlayStartTime() > 0.1; });

    // Step 2: a cross fade on the joint, a caption on the second clip.
    walk.TabTo("the Step 2 tab", tab(2));
    walk.Add("press it", [] { Keys({"space"}); return true; });
    walk.Add("step 2", [&] { return W().GetStep() == OSType('Stp2'); });
    walk.TabTo("the storyboard", board);
    walk.Add("select the joint", [] { Keys({"Home", "Right"}); return true; });
    walk.Add("the joint selected", [&] {
        short t0 = -1, t1 = -1;
        W().Panes().GetSelectTransitions(t0, t1);
        return t0 == 0 && t1 == 1;
    });
    walk.TabTo("Transition", toolBar('Tran'));
    walk.Add("open the transition dialog", [] { Keys({"space"}); return true; });
    walk.TabTo("the transition types", [&] { return inFront(kCNLTransitionTypeDataBrowserCtlID); });
    walk.Add("the cross fade", [] { Keys({"Home", "Down", "Down", "Down", "Down"}); return true; });
    walk.Add("accept", [] { Keys({"Return"}); return true; });
    walk.Add("the joint faded", [&] {
        return front() == w && model.GetMovieTransition(0)->GetTransitionType() == kMVMTransitionCrossFade;
    });
    walk.TabTo("the storyboard", board);
    walk.Add("select the second box", [] { Keys({"End"}); return true; });
    walk.Add("the second box selected", [&] {
        short s0 = -1, s1 = -1;
        W().Panes().GetSelectItems(s0, s1);
        return s0 == 1 && s1 == 2;
    });
    walk.TabTo("Text Effect", toolBar('Text'));
    walk.Add("open the text dialog", [] { Keys({"space"}); return true; });
    walk.TabTo("the text", [&] { return inFront(kCNLTextEditBoxCtlID); });
    walk.Add("type it", [] { Type("KEYS"); return true; });
    walk.TabTo("the text kinds", [&] { return inFront(kCNLTextTypeDataBrowserCtlID); });
    walk.Add("centred", [] {
        Keys({"Home"});
        for (int i = 0; i < kMVMTextCenter; ++i)
            Keys({"Down"});
        return true;
    });
    walk.Add("accept", [] { Keys({"Return"}); return true; });
    walk.Add("the caption", [&] { return front() == w && model.GetMovieText(1)->GetTextKind() == kMVMTextCenter; });

    // Step 4: saved through the put-file sheet.
    walk.TabTo("the Step 4 tab", tab(4));
    walk.Add("press it", [] { Keys({"space"}); return true; });
    walk.Add("step 4", [&] { return W().GetStep() == OSType('Stp4'); });
    walk.TabTo("Save", toolBar('Expt'));
    walk.Add("open the put-file sheet", [] { Keys({"space"}); return true; });
    walk.Add("the put-file sheet's name field", [] { return FileSheetField() != nullptr; });
    walk.TabTo("the file name", [] { return FileSheetField(); });
    walk.Add("type the movie's path", [movie] {
        Keys({"ctrl+a"});
        Type(movie);
        Keys({"Return"});
        return true;
    });
    walk.Add("the movie written", [&] { return front() == w && std::filesystem::exists(movie); });
    ASSERT_TRUE(walk.Run());

    using vardo::test::FfprobeValue;
    EXPECT_EQ(FfprobeValue(movie, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(FfprobeValue(movie, "a:0", "stream=codec_name").rfind("pcm_", 0), 0u);
    const long frames = std::stol("0" + FfprobeValue(movie, "v:0", "stream=nb_read_frames", true));
    EXPECT_NEAR(double(frames), model.GetTotalPlayTime() * 30, 2.0) << "every frame decoded";
    EXPECT_LT(model.GetTotalPlayTime(), 4.0 - 0.1) << "the trim and the fade";
}

} // namespace
} // namespace apptest
