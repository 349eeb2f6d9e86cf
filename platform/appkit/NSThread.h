// Threads and locks of the Cocoa programs: detached threads running a selector of a target,
// sleeps on the injectable clock, and NSLock as a binary semaphore (unlocked from any thread,
// unlocking a free lock does nothing). The main thread waiting for a lock keeps serving the
// hand-off queue, so a worker blocked in a main-thread call cannot deadlock it.
#pragma once

#include "appkit/NSObject.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class NSThread : public NSObject {
public:
    // Starts a detached thread that sends `selector` to `target` with `argument` (both kept
    // until the thread ends). Anything thrown out of the body is logged.
    static void detachNewThreadSelector(SEL selector, NSObject* target, NSObject* argument);
    // Ends the calling detached thread (unwinds its body).
    [[noreturn]] static void exit();
    static void sleepForTimeInterval(NSTimeInterval seconds);
    static BOOL isMainThread();
    const char* className() const override { return "NSThread"; }
};

namespace vardo::ak {
// How many threads wait in sleepForTimeInterval now (tests advance their clock once a thread
// sleeps).
int SleepingThreads();
} // namespace vardo::ak

class NSLock : public NSObject {
public:
    void lock();
    void unlock();
    BOOL tryLock();
    // How many threads wait in lock() now (a test knows so that a thread stands at the lock).
    int waiting() const;
    const char* className() const override { return "NSLock"; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool held = false;
        int waiting = 0;
    };
    std::shared_ptr<State> fState = std::make_shared<State>();
};
