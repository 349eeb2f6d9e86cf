// Modal sessions that workers run, seen from the main thread of a test.
#pragma once

#include "appkit/AppKit.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace vardo::ak::test {

// Waits, without turning this thread's loop (so the session's loop cannot start meanwhile), until
// a worker's session for the window has begun: it is the modal window and its loop has been
// handed to the main thread (a post since postsBefore, a MainQueueGeneration()). False after a
// long real wait.
inline bool WaitForWorkersSession(NSWindow* window, unsigned postsBefore) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (NSApp->modalWindow().get() != window || MainQueueGeneration() == postsBefore) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Polls from this thread's loop, a session's nested loop included, until the window's session
// runs (it is the modal window and shown: the session's loop shows it as it starts), then calls
// act once from there. A worker's session nests in whatever loop this thread turns, so what
// ends it has to come from inside.
inline void ActWhenSessionRuns(QTimer& poll, NSWindow* window, std::function<void()> act) {
    QObject::connect(&poll, &QTimer::timeout, [&poll, window, act = std::move(act)] {
        if (NSApp->modalWindow().get() != window || !window->isVisible())
            return;
        poll.stop();
        act();
    });
    poll.start(1);
}

} // namespace vardo::ak::test
