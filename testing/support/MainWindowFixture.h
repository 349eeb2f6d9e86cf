// What the movie programs' main-window tests share: a private settings folder per test process,
// the main window taken from start-up (or made again from the nib), a few turns of the loops,
// and commands sent as the tool bar and menus send them. Header only: its users link the
// window layer and Qt already.
#pragma once

#include "corefoundation/CFString.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Nibs.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vardo::test {

// Points XDG_CONFIG_HOME (and TMPDIR when withWorkFiles) at a fresh private folder, so no saved
// settings or work files of another run leak in.
inline void UsePrivateSettings(const std::string& program, bool withWorkFiles) {
    std::string pattern = "/tmp/vardo-" + program + "-settings-XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    const char* made = mkdtemp(tmpl.data());
    setenv("XDG_CONFIG_HOME", made ? made : "/tmp", 1);
    if (withWorkFiles)
        setenv("TMPDIR", made ? made : "/tmp", 1);
}

inline Rect Content(WindowRef window) {
    Rect r{};
    GetWindowBounds(window, kWindowContentRgn, &r);
    return r;
}

// Lets queued events, Apple events and timers run a few turns.
inline void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        RunCurrentEventLoop(0);
    }
}

// A command as the tool bar and menus send it, to a window's or a control's event target;
// answers the dispatch status.
inline OSStatus SendCommandTo(EventTargetRef target, UInt32 id) {
    HICommand command{0, id, {nullptr, 0}};
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    const OSStatus result = SendEventToEventTarget(e, target);
    ReleaseEvent(e);
    return result;
}

// A program's main window (class Window, made over a WindowRef and initialised by Init()).
// The first test takes the window start-up loaded (sWindow, set by the suite's set-up); later
// ones make it again from the bundle's nib.
// (Not named MainWindowTest: tests call their own fixture so, and a base of that name would
// hide it from the test macros.)
template <class Window>
class MainWindowFixture : public ::testing::Test {
protected:
    void OpenMainWindow() {
        WindowRef window = sWindow;
        sWindow = nullptr;
        if (!window) {
            IBNibRef nib = nullptr;
            ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
            ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), noErr);
            DisposeNibReference(nib);
        }
        fWindow = std::make_unique<Window>(window);
        fWindow->Init();
        ShowWindow(window);
        Settle();
    }
    // A test may close the window itself; the tear-down's close is then nothing.
    void CloseMainWindow() {
        if (!fWindow)
            return;
        WindowRef window = fWindow->GetWindow();
        fWindow.reset();
        DisposeWindow(window);
    }

    static inline WindowRef sWindow = nullptr;
    std::unique_ptr<Window> fWindow;
};

} // namespace vardo::test
