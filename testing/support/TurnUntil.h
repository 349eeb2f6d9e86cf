// Runs Qt's loop on the test's thread until done() holds (bounded: false after 30 s), and joins
// workers that way, so a test whose worker never ends fails instead of hanging.
#pragma once

#include "testing/support/Join.h"
#include "testing/support/TurnLoop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vardo::test {

inline bool TurnUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    return TurnLoopUntil([] { QApplication::processEvents(QEventLoop::AllEvents, 5); }, done, bound);
}

// Joins a worker once done() holds, turning Qt's loop meanwhile (the worker may wait for the main
// thread). A worker not done within the bound fails the test; release (when given) is then tried
// once, e.g. aborting the session the worker waits in, before the program is ended.
inline void JoinWhenDone(std::thread& worker, const std::function<bool()>& done,
                         const std::function<void()>& release = {},
                         std::chrono::seconds bound = std::chrono::seconds(30)) {
    bool ended = TurnUntil(done, bound);
    if (!ended && release) {
        ADD_FAILURE() << "a worker thread had not ended after " << bound.count() << " s";
        release();
        ended = TurnUntil(done, bound);
    }
    JoinEnded(worker, ended);
}

} // namespace vardo::test
