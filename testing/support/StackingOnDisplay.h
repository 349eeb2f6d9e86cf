// How the window manager of the test's X server stacks a program's windows and what it was told
// about them, read as a person's tools read them (xprop), and a click on a window that is known to
// have reached the program, as steps of a keyboard walk. Header only: its users link Qt, the window
// layer and the shared test support already, and run on the xcb platform.
#pragma once

#include "testing/support/KeyboardWalk.h"
#include "testing/support/TestSupport.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vardo::test {

// The window ids of a property of a window ("root" for the screen's root), in their order.
inline std::vector<unsigned long> WindowIdsOf(const std::string& window, const std::string& property) {
    std::vector<std::string> cmd{"xprop"};
    if (window == "root")
        cmd.emplace_back("-root");
    else
        cmd.insert(cmd.end(), {"-id", window});
    cmd.push_back(property);
    const CommandResult r = RunCommand(cmd);
    std::vector<unsigned long> ids;
    const size_t from = r.out.find('#');
    if (!r.ok() || from == std::string::npos)
        return ids;
    std::istringstream in(r.out.substr(from + 1));
    for (std::string word; in >> word;)
        ids.push_back(std::stoul(word, nullptr, 16));  // "0x2a00003," reads up to the comma
    return ids;
}

inline std::string HexId(unsigned long id) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%lx", id);
    return s;
}

inline unsigned long XIdOf(QWidget* top) { return top ? static_cast<unsigned long>(top->winId()) : 0; }

// The program's windows as the window manager stacks them, bottom first.
inline std::vector<unsigned long> ClientStacking() { return WindowIdsOf("root", "_NET_CLIENT_LIST_STACKING"); }

// Whether `upper` stands above `lower` in the window manager's stacking; `told` gets the order.
inline bool StandsAbove(QWidget* upper, QWidget* lower, std::string* told = nullptr) {
    const std::vector<unsigned long> order = ClientStacking();
    auto at = [&](QWidget* w) { return std::find(order.begin(), order.end(), XIdOf(w)) - order.begin(); };
    if (told) {
        *told = "stacking, bottom first:";
        for (unsigned long id : order)
            *told += " " + HexId(id);
        *told += "; above " + HexId(XIdOf(upper)) + ", below " + HexId(XIdOf(lower));
    }
    const auto up = at(upper), down = at(lower);
    return up < long(order.size()) && down < long(order.size()) && up > down;
}

// Shown, painted and holding the keyboard.
inline bool HoldsTheKeyboard(QWidget* top) {
    return top && top->isVisible() && top->windowHandle() && top->windowHandle()->isExposed() &&
           QGuiApplication::focusWindow() == top->windowHandle();
}

// The window a window was mapped as transient for (WM_TRANSIENT_FOR), 0 for none.
inline unsigned long TransientFor(QWidget* top) {
    const std::vector<unsigned long> ids = WindowIdsOf(HexId(XIdOf(top)), "WM_TRANSIENT_FOR");
    return ids.empty() ? 0 : ids.front();
}

// Whether the window manager holds the window as modal (_NET_WM_STATE_MODAL).
inline bool HeldModal(QWidget* top) {
    const CommandResult r = RunCommand({"xprop", "-id", HexId(XIdOf(top)), "_NET_WM_STATE"});
    return r.ok() && r.out.find("_NET_WM_STATE_MODAL") != std::string::npos;
}

// Counts the mouse buttons let go in the program's windows, as the X server delivers them, before
// Qt holds back those of a window a modal one blocks. The window manager hands a click on a window
// to the program only once it has raised the window for it, so a release seen means the window
// manager is done with the click.
class ReleasesSeen : public QAbstractNativeEventFilter {
public:
    ReleasesSeen() { qApp->installNativeEventFilter(this); }
    ~ReleasesSeen() override { qApp->removeNativeEventFilter(this); }
    ReleasesSeen(const ReleasesSeen&) = delete;
    ReleasesSeen& operator=(const ReleasesSeen&) = delete;
    int count = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        const int kind = e->response_type & 0x7F;
        // Qt takes the pointer through the input extension where the server has it: its events
        // come as generic events, the release being the extension's event 5.
        constexpr uint16_t kExtensionButtonRelease = 5;
        if (kind == XCB_BUTTON_RELEASE ||
            (kind == XCB_GE_GENERIC &&
             reinterpret_cast<const xcb_ge_generic_event_t*>(e)->event_type == kExtensionButtonRelease))
            ++count;
        return false;
    }
};

// A point of the X server (its pixels, whatever the scale) inside `under`'s content near one of
// its lower corners and outside every window of `over` (frames included); a null point when
// there is none.
inline QPoint PointOnlyOn(QWidget* under, std::initializer_list<QWidget*> over) {
    const QRect g = under->geometry();
    const qreal scale = under->windowHandle() ? under->windowHandle()->devicePixelRatio() : 1.0;
    for (const QPoint p : {QPoint(g.left() + 20, g.bottom() - 20), QPoint(g.right() - 20, g.bottom() - 20),
                           QPoint(g.center().x(), g.bottom() - 20)}) {
        bool free = true;
        for (QWidget* w : over)
            free = free && !(w && w->frameGeometry().adjusted(-4, -4, 4, 4).contains(p));
        if (free)
            return p * scale;
    }
    return QPoint();
}

// Steps of a walk: a click on `under` (named `underName`) where neither `over` nor the alert over
// it (none when `alert` gives null) lies; once the window manager has handed the click to the
// program, `over` must still stand above `under` (and the alert above it), mapped as `under`'s
// modal transient; and the keyboard must be back with the alert or else with `over`, so the next
// key reaches it. The windows are asked for as each step runs; a step not done within boundMs
// fails and the walk goes on.
inline void ClickUnder(KeyboardWalk& walk, const std::string& name, const std::string& underName, ReleasesSeen& seen,
                       std::function<QWidget*()> under, std::function<QWidget*()> over,
                       std::function<QWidget*()> alert, qint64 boundMs) {
    auto before = std::make_shared<int>(0);
    auto since = std::make_shared<QElapsedTimer>();
    walk.Add(name + ": click " + underName, [=, &seen] {
        const QPoint at = PointOnlyOn(under(), {over(), alert()});
        if (at.isNull()) {
            ADD_FAILURE() << name << ": no part of " << underName << " is left to click";
            return true;
        }
        *before = seen.count;
        since->start();
        XMouse({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        return true;
    });
    walk.Add(name + ": the click handed to the program, the window still above", [=, &seen] {
        if (seen.count == *before && !since->hasExpired(boundMs))
            return false;
        if (seen.count == *before)
            ADD_FAILURE() << name << ": the click never reached the program";
        std::string order;
        EXPECT_TRUE(StandsAbove(over(), under(), &order)) << name << ": " << order;
        if (QWidget* a = alert()) {
            EXPECT_TRUE(StandsAbove(a, over(), &order)) << name << " (its alert): " << order;
        }
        EXPECT_EQ(TransientFor(over()), XIdOf(under())) << name;
        EXPECT_TRUE(HeldModal(over())) << name;
        since->start();
        return true;
    });
    walk.Add(name + ": the keyboard back with it", [=] {
        QWidget* front = alert() ? alert() : over();
        if (HoldsTheKeyboard(front))
            return true;
        if (!since->hasExpired(boundMs))
            return false;
        ADD_FAILURE() << name << ": the keyboard stayed with " << underName;
        return true;
    });
}

} // namespace vardo::test
