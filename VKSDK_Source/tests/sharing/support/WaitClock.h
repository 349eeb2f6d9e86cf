// A request timed on the test clock: the clock moves only while the calling thread's run loop
// waits, a few ticks at each wait, so a wait of n ticks passes quickly whatever n is.
#pragma once

#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"

#include <atomic>
#include <functional>
#include <thread>

// Runs `request` on this thread; the ticks of `clock` that passed while it ran.
inline UInt32 TicksWaited(vardo::ManualClock& clock, const std::function<void()>& request) {
    std::atomic<bool> done{false};
    CFRunLoopRef waiter = CFRunLoopGetCurrent();
    std::thread ticker([&] {
        while (!done) {
            if (CFRunLoopIsWaiting(waiter))
                clock.AdvanceTicks(6);
            std::this_thread::yield();
        }
    });
    const UInt32 start = TickCount();
    request();
    const UInt32 waited = TickCount() - start;
    done = true;
    ticker.join();
    return waited;
}
