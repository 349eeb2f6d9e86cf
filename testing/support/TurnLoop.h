// A loop turned until a condition holds, bounded in real time: how a test waits for what it
// must see (never a fixed sleep), and how a hang becomes a failure. The loops themselves:
// RunLoopUntil ("testing/support/RunLoop.h") and Qt's TurnUntil ("testing/support/TurnUntil.h").
#pragma once

#include <chrono>
#include <functional>

namespace vardo::test {

// Calls turn() until done() holds: true then; false once `bound` has passed without it.
inline bool TurnLoopUntil(const std::function<void()>& turn, const std::function<bool()>& done,
                          std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        turn();
    }
    return true;
}

} // namespace vardo::test
