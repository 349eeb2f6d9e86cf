// This thread's run loop turned until a condition holds, as a client's main thread serves its
// ports, timers and notifications. Header only: its users link the run loop already.
#pragma once

#include "corefoundation/CFRunLoop.h"
#include "testing/support/TurnLoop.h"

#include <chrono>
#include <functional>
#include <thread>

namespace vardo::test {

// Turns the run loop in its default mode until done() holds; false once `bound` of real time
// has passed without it. Each turn serves all that comes within 10 ms (a peer may wait for the
// next source after the one done() looks for); a loop with nothing to serve returns at once,
// hence the short pause.
inline bool RunLoopUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return TurnLoopUntil(
        [] {
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false) == kCFRunLoopRunFinished)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        done, bound);
}

} // namespace vardo::test
