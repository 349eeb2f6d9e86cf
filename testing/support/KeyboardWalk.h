// A program's road walked from the keyboard alone on a real X server with a window manager:
// every key goes through the X server (xdotool's XTEST) to the focused window, as a person's
// would. The test program runs itself again on an Xvfb screen for the walk. Header only: its users
// link the window layer, Qt and the shared test support already.
#pragma once

#include "hitoolbox/EventLoop.h"
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vardo::test {

// Keys to the focused window through the X server.
inline void XKeys(std::initializer_list<std::string> keys) {
    std::vector<std::string> cmd{"xdotool", "key", "--delay", "40"};
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    const CommandResult r = RunCommand(cmd);
    EXPECT_TRUE(r.ok()) << r.err;
}

// A step of a walk that presses `key` once and is done once `done` holds. Past `boundMs` without
// it, the step fails with `failure` and `instead` does what the key should have (again each
// bound), so the walk goes on.
inline std::function<bool()> KeyOnce(std::string key, std::function<bool()> done, std::string failure,
                                     std::function<void()> instead, qint64 boundMs) {
    auto sent = std::make_shared<bool>(false);
    auto since = std::make_shared<QElapsedTimer>();
    return [=] {
        if (done())
            return true;
        if (!*sent) {
            *sent = true;
            since->start();
            XKeys({key});
        } else if (since->hasExpired(boundMs)) {
            ADD_FAILURE() << failure;
            since->start();
            instead();
        }
        return false;
    };
}
inline void XType(const std::string& text) {
    const CommandResult r = RunCommand({"xdotool", "type", "--delay", "20", text});
    EXPECT_TRUE(r.ok()) << r.err;
}

// The mouse through the X server: xdotool's mouse commands ("mousemove", "400", "300",
// "mousedown", "1"), at the X server's pixels.
inline void XMouse(std::initializer_list<std::string> commands) {
    std::vector<std::string> cmd{"xdotool"};
    cmd.insert(cmd.end(), commands.begin(), commands.end());
    const CommandResult r = RunCommand(cmd);
    EXPECT_TRUE(r.ok()) << r.err;
}

// The visible file sheet's name field, if a file sheet shows.
inline QLineEdit* FileSheetField() {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QFileDialog* d : top->findChildren<QFileDialog*>())
            if (d->isVisible())
                if (auto* field = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    return field;
    return nullptr;
}

// Whether this run is the one on the display, which walks.
inline bool OnDisplay(const char* onDisplayFlag) { return std::getenv(onDisplayFlag) != nullptr; }

// From outside the display: skips unless every tool is installed, else runs this test program
// again on an Xvfb screen with a window manager, onDisplayFlag set and only `test` (Suite.Name)
// selected, and expects it to pass there. At scale 2 the screen has twice the pixels each way.
inline void RunOnDisplay(const char* onDisplayFlag, const std::string& test, std::vector<std::string> tools,
                         int scale = 1) {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop", "xdotool"})
        tools.emplace_back(tool);
    for (const std::string& tool : tools)
        if (!ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    TempFolder runtime("vardo-keys");
    const CommandResult r = RunCommand(
        {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", std::string(onDisplayFlag) + "=1",
         "QT_SCALE_FACTOR=" + std::to_string(scale), "XDG_RUNTIME_DIR=" + runtime.path(), vardo::test::OnXvfb(), "-s",
         scale == 2 ? "-screen 0 2560x1600x24" : "-screen 0 1280x800x24",
         std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh",
         std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

// Steps run one after another from a timer, so also from inside the modal loops the keys open;
// each is called until it answers true, within a bound.
class KeyboardWalk {
public:
    // A step not done within `boundMs` of the one before fails the walk; one that waits for long
    // work (a movie written) is given more.
    void Add(std::string what, std::function<bool()> act, int boundMs = 60000) {
        fSteps.push_back({std::move(what), std::move(act), boundMs});
    }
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
                XKeys({"Tab"});
            }
            return false;
        });
    }
    // Runs the steps; false (with the step that found no way through) when one is not done
    // within its bound (a minute unless given) of the last.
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
            } else if (clock.elapsed() > fSteps.front().boundMs) {
                QWidget* focus = QApplication::focusWidget();
                ADD_FAILURE() << "no way through: " << fSteps.front().what << " (the focus on "
                              << (focus ? focus->metaObject()->className() : "nothing") << " "
                              << (focus ? focus->objectName().toStdString() : std::string()) << ")";
                fFailed = true;
                fSteps.clear();
            }
        });
        timer.start();
        // Every step has its bound, and one that misses it clears the rest.
        while (!fSteps.empty()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            RunCurrentEventLoop(kEventDurationMillisecond * 5);
        }
        return !fFailed && fSteps.empty();
    }

private:
    struct Step {
        std::string what;
        std::function<bool()> act;
        int boundMs;
    };
    std::deque<Step> fSteps;
    bool fBusy = false;
    bool fFailed = false;
};

} // namespace vardo::test
