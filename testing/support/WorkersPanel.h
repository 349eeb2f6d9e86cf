// An alert panel that a worker asks for while the main thread waits for that worker (turning
// Qt's loop, in a lock the worker holds, in a join), answered with Return from whatever loop
// shows it. Header only: its users link the AppKit layer, Qt and Qt Test already.
#pragma once

#include "appkit/AppKit.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/TurnUntil.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vardo::test {

// What the worker's panel came to.
struct WorkersPanel {
    bool shown = false;     // the alert came up and Return went to it
    NSInteger answer = -1;  // what the panel answered the worker
    bool rescued = false;   // the wait never let the panel run: a watchdog turned Qt's loop
};

// wait(ask) starts a worker that calls ask() (a critical alert panel) and waits for it on the
// main thread. A wait that never lets the panel run is let go after 30 s of real time: a watchdog
// hands the main thread a turn of Qt's loop through the main-thread hand-off, the panel comes up
// and is answered there, and the answer says it was rescued.
using AskedWait = std::function<void(const std::function<void()>& ask)>;
inline WorkersPanel AskWorkersPanelWhileMainWaits(const AskedWait& wait) {
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool answered = false;
        bool over = false;
        NSInteger answer = -1;
    };
    auto s = std::make_shared<State>();
    WorkersPanel out;
    vardo::hit::InitializeUserInterface();  // the key's timer runs in the application's loops
    KeyToNextAlert key(Qt::Key_Return, Qt::NoModifier, 120000);
    std::thread watchdog([s, &out] {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (s->cond.wait_for(lock, std::chrono::seconds(30), [&] { return s->answered || s->over; }))
            return;
        out.rescued = true;
        vardo::ak::PostToMain([s] {
            TurnUntil([s] {
                std::lock_guard<std::mutex> g(s->mutex);
                return s->answered;
            });
        });
    });
    wait([s] {
        const NSInteger answer =
            NSRunCriticalAlertPanel("Check", "The folder could not be shown.", "Yes", nullptr, nullptr);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->answer = answer;
        s->answered = true;
        s->cond.notify_all();
    });
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->over = true;
        out.answer = s->answer;
    }
    s->cond.notify_all();
    watchdog.join();
    out.shown = key.Shown();
    return out;
}

} // namespace vardo::test
