#include "appkit/NSThread.h"

#include "appkit/NSLog.h"
#include "toolbox/Clock.h"

#include <chrono>
#include <thread>

namespace {
// Thrown by NSThread::exit, caught by the thread's trampoline only.
struct ThreadExit {};
std::atomic<int> gSleeping{0};
} // namespace

int vardo::ak::SleepingThreads() { return gSleeping.load(); }

void NSThread::detachNewThreadSelector(SEL selector, NSObject* target, NSObject* argument) {
    if (!target)
        return;
    target->retain();
    if (argument)
        argument->retain();
    std::thread([selector, target, argument] {
        try {
            vardo::ak::ActionFn fn = vardo::ak::FindAction(target->className(), selector);
            if (!fn)
                NSLogLine(std::string("thread selector ") + sel_getName(selector) + " not found in " + target->className());
            else
                fn(target, argument);
        } catch (const ThreadExit&) {
            // The thread asked to end here: an ordinary end, nothing to report.
        } catch (...) {
            vardo::ak::LogEntryFault(sel_getName(selector), std::current_exception());
        }
        if (argument)
            argument->release();
        target->release();
    }).detach();
}

void NSThread::exit() { throw ThreadExit{}; }

BOOL NSThread::isMainThread() { return vardo::ak::IsMainThread() ? YES : NO; }

void NSThread::sleepForTimeInterval(NSTimeInterval seconds) {
    if (!(seconds > 0))
        return;
    // The deadline is taken before the thread counts as sleeping: a test that advances its
    // clock once it sees the sleeper then always ends the sleep.
    const vardo::MonoDuration deadline = vardo::MonotonicAfter(seconds);
    ++gSleeping;
    vardo::Sleeper().SleepUntil(deadline);
    --gSleeping;
}

void NSLock::lock() {
    if (isNil())
        return;
    std::shared_ptr<State> s = fState;
    std::unique_lock<std::mutex> lock(s->mutex);
    if (!vardo::ak::IsMainThread()) {
        ++s->waiting;
        s->cond.wait(lock, [&] { return !s->held; });
        --s->waiting;
        s->held = true;
        return;
    }
    std::function<void()> outer = vardo::ak::SetMainWaitWaker([s] {
        std::lock_guard<std::mutex> g(s->mutex);
        s->cond.notify_all();
    });
    ++s->waiting;
    while (s->held) {
        // The generation is read before the queue is looked at: a post between the two then
        // still ends the wait below.
        const unsigned generation = vardo::ak::MainQueueGeneration();
        if (vardo::ak::MainQueuePending()) {
            lock.unlock();
            vardo::ak::ServeMainQueueFromWait();
            lock.lock();
            continue;
        }
        s->cond.wait(lock, [&] { return !s->held || vardo::ak::MainQueueGeneration() != generation; });
    }
    --s->waiting;
    s->held = true;
    lock.unlock();
    vardo::ak::SetMainWaitWaker(std::move(outer));
}

void NSLock::unlock() {
    if (isNil())
        return;
    std::lock_guard<std::mutex> lock(fState->mutex);
    fState->held = false;
    fState->cond.notify_all();
}

int NSLock::waiting() const {
    if (isNil())
        return 0;
    std::lock_guard<std::mutex> lock(fState->mutex);
    return fState->waiting;
}

BOOL NSLock::tryLock() {
    if (isNil())
        return NO;
    std::lock_guard<std::mutex> lock(fState->mutex);
    if (fState->held)
        return NO;
    fState->held = true;
    return YES;
}
