// The object model, the main-thread hand-off, locks, sleeps, timers and notifications, without
// windows: the main thread turns its run loop as the application's loop would.
#include "appkit/NSNotification.h"
#include "appkit/NSServices.h"
#include "appkit/NSThread.h"
#include "appkit/NSTimer.h"
#include "appkit/NSValues.h"
#include "testing/support/RunLoop.h"
#include "testing/support/Join.h"
#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vardo::test::JoinEnded;

// A facade like every AppKit object: a setter queued to the main thread, a getter answered there.
class Probe : public NSObject {
public:
    // Both maps are touched inside closures that run on the main thread, so they need no lock of
    // their own. The call only queues the write: a caller that reads the maps directly must first
    // let the main queue empty.
    void setValue(int worker, int v) {
        Tell([this, worker, v] {
            EXPECT_TRUE(vardo::ak::IsMainThread());
            fSeen[worker].push_back(v);
            fValue[worker] = v;
        });
    }
    // Blocks the calling thread until the main thread has run the lookup, so the main thread must
    // be serving its queue meanwhile. A worker number that was never set gives -1, which tells it
    // apart from the 0 that a nil probe answers.
    int value(int worker) const {
        return Ask([this, worker] {
            auto it = fValue.find(worker);
            return it == fValue.end() ? -1 : it->second;
        });
    }
    const char* className() const override { return "Probe"; }
    // Keeps each worker's values in the order they arrived, while fValue keeps just the latest
    // one.
    std::map<int, std::vector<int>> fSeen;
    std::map<int, int> fValue;
};

TEST(HandOff, FourWorkersKeepTheirOrderAndReadBackWhatTheySet) {
    auto probe = New<Probe>();
    constexpr int kWorkers = 4, kCalls = 300;
    std::atomic<int> finished{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                probe->setValue(w, i);
                // Reads back at i = 9, 19 and so on up to 299, 30 times per worker. The getter
                // must come after the setter queued just before it: if it overtook that setter at
                // i = 9, it would answer 8 and count as a mismatch.
                if (i % 10 == 9 && probe->value(w) != i)
                    ++mismatches;
            }
            ++finished;
        });
    // Joining right away would deadlock, since the workers block in value() until this thread
    // serves them. Turning the loop answers them until all four have finished.
    const bool ended = vardo::test::RunLoopUntil([&] { return finished == kWorkers; });
    for (auto& t : workers)
        JoinEnded(t, ended);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return !vardo::ak::MainQueuePending(); }));
    EXPECT_EQ(mismatches, 0);
    for (int w = 0; w < kWorkers; ++w) {
        // An assertion rather than an expectation, so that the indexing below cannot run past a
        // short history.
        ASSERT_EQ(probe->fSeen[w].size(), size_t(kCalls));
        for (int i = 0; i < kCalls; ++i)
            ASSERT_EQ(probe->fSeen[w][i], i) << "worker " << w;
    }
}

// A worker holding a lock asks the main thread something while the main thread waits for that
// lock: the main thread serves the question while it waits, so both go on.
TEST(HandOff, MainThreadWaitingForALockServesTheWorkerHoldingIt) {
    auto lock = New<NSLock>();
    auto probe = New<Probe>();
    // Set before the worker starts, so its question finds 7 and not the -1 of an unset value.
    probe->setValue(0, 7);
    std::atomic<bool> holding{false};
    std::atomic<int> answer{0};
    std::thread worker([&] {
        lock->lock();
        holding = true;
        // Give the main thread time to reach its wait: it is blocked in lock() by then or soon.
        answer = probe->value(0);
        lock->unlock();
    });
    // Makes sure the worker owns the lock first. Yielding does not serve the main queue, so the
    // worker's question stays open, and the lock held, until this thread waits in lock().
    while (!holding)
        std::this_thread::yield();
    // A deferred task runs on the thread that calls get(), here the main one. An asynchronous
    // policy would move the wait to another thread and leave this one blocked in get().
    auto done = std::async(std::launch::deferred, [&] {
        lock->lock();  // would hang without the hand-off being served
        lock->unlock();
        return true;
    });
    EXPECT_TRUE(done.get());
    // A plain join is enough: this thread got the lock only after the worker had its answer and
    // let go.
    worker.join();
    EXPECT_EQ(answer, 7);
}

TEST(Locks, ALockIsAGateAnyThreadMayOpen) {
    auto gate = New<NSLock>();
    gate->unlock();  // opening an open gate does nothing
    EXPECT_TRUE(gate->tryLock());
    // The gate does not count its owner's entries: the thread that closed it is refused as well.
    EXPECT_FALSE(gate->tryLock());
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        gate->lock();  // waits at the closed gate
        passed = true;
        gate->unlock();
    });
    // Opened by a third thread, not the one that closed it.
    std::thread opener([&] { gate->unlock(); });
    // The order of the two threads does not matter. If the gate is opened before the waiter
    // arrives, it stays open and the waiter walks through.
    opener.join();
    JoinEnded(waiter, vardo::test::RunLoopUntil([&] { return passed.load(); }));
    EXPECT_TRUE(passed);
    gate->unlock();
    gate->unlock();
    EXPECT_TRUE(gate->tryLock());
}

TEST(Sleeps, ASleepEndsWhenTheTestClockHasMovedOn) {
    // Not passed to the sleep; it takes effect by existing, so it must be constructed before the
    // sleeper takes its deadline.
    vardo::ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        NSThread::sleepForTimeInterval(0.3);
        woke = true;
    });
    // The sleeper has taken its deadline once it counts as sleeping.
    EXPECT_TRUE(vardo::test::RunLoopUntil([] { return vardo::ak::SleepingThreads() == 1; }));
    // 200 ms of the 300 ms leave the sleeper waiting. The next 100 ms bring the clock exactly to
    // the deadline, which is enough to wake it.
    clock.Advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(woke);
    clock.Advance(std::chrono::milliseconds(100));
    JoinEnded(sleeper, vardo::test::RunLoopUntil([&] { return woke.load(); }));
    EXPECT_TRUE(woke);
}

class Counter : public NSObject {
public:
    // Usable only as a timer's action, because the sender is cast to NSTimer unchecked. The tick
    // is counted before the number is stored, so another thread that sees the tick may still read
    // the old fLastInfo; the worker test joins the thread before reading it.
    void tick(NSObject* timer) {
        ++fTicks;
        fLastInfo = ref_cast<NSNumber>(static_cast<NSTimer*>(timer)->userInfo())->intValue();
    }
    void boom(NSObject*) { throw std::runtime_error("thrown by a timer"); }
    const char* className() const override { return "Counter"; }
    std::atomic<int> fTicks{0};
    std::atomic<int> fLastInfo{0};
};
// Runs during static initialization, before the tests, and ties the selector names to the methods
// so that a timer can call them by selector.
RegisterClass<Counter> gCounter = RegisterClass<Counter>("Counter").action("tick:", &Counter::tick).action("boom:", &Counter::boom);

// The transfer thread's 2.0 s timer on its own run loop, invalidated from another thread.
TEST(Timers, AWorkerTimerFiresOnItsLoopUnlessAnotherThreadInvalidatedIt) {
    for (bool invalidate : {false, true}) {
        vardo::ManualClock clock;
        auto counter = New<Counter>();
        std::promise<std::pair<CFRunLoopRef, Ref<NSTimer>>> made;
        auto ready = made.get_future();
        std::atomic<bool> ran{false};
        std::thread worker([&] {
            // The timer goes on the run loop of the thread that schedules it, so this must happen
            // on the worker, before its loop runs.
            Ref<NSTimer> t = NSTimer::scheduledTimerWithTimeInterval(2.0, counter.get(), sel_registerName("tick:"),
                                                                     NSNumber::numberWithInt(5).get(), NO);
            // Kept for the test's stop after the loop may have run out of work and ended.
            made.set_value({static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent()))), t});
            CFRunLoopRun();
            ran = true;
        });
        // Waits until the timer is scheduled. Were the clock moved earlier, the 2.0 s would count
        // from 2.1 s and the timer would not be due.
        auto [loop, timer] = ready.get();
        EXPECT_TRUE(timer->isValid());
        if (invalidate)
            timer->invalidate();
        EXPECT_EQ(timer->isValid(), invalidate ? NO : YES);
        // Past the 2.0 s in both passes, so a count of 0 in the second comes from the invalidation
        // and not from too little time.
        clock.Advance(std::chrono::milliseconds(2100));
        if (!invalidate) {
            // Real time, since the manual clock stands still here and could not end the wait.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (counter->fTicks == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        CFRunLoopStop(loop);
        JoinEnded(worker, vardo::test::RunLoopUntil([&] { return ran.load(); }));
        // Balances the worker's CFRetain, once the loop is no longer needed.
        CFRelease(loop);
        EXPECT_EQ(counter->fTicks, invalidate ? 0 : 1) << "invalidated " << invalidate;
        if (!invalidate) {
            EXPECT_EQ(counter->fLastInfo, 5);
            EXPECT_FALSE(timer->isValid()) << "a one-shot timer is spent";
        }
    }
}

TEST(Timers, AThrowingTimerIsLoggedAndTheLoopGoesOn) {
    vardo::ManualClock clock;
    auto counter = New<Counter>();
    NSTimer::scheduledTimerWithTimeInterval(0.5, counter.get(), sel_registerName("boom:"), nullptr, NO);
    Ref<NSTimer> later = NSTimer::scheduledTimerWithTimeInterval(1.0, counter.get(), sel_registerName("tick:"),
                                                                 NSNumber::numberWithInt(1).get(), NO);
    // One step makes both timers due, at 0.5 s and 1.0 s. The tick can arrive only if the loop
    // outlives the exception from the first.
    clock.Advance(std::chrono::milliseconds(1100));
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return counter->fTicks == 1; }));
}

class Observer : public NSObject {
public:
    // Records the notification before throwing, so a throwing observer's calls can be counted too.
    void heard(NSObject* note) {
        auto* n = static_cast<NSNotification*>(note);
        fHeard.push_back(n->name() + (n->object() ? "+object" : ""));
        if (fThrow)
            throw std::runtime_error("thrown by an observer");
    }
    const char* className() const override { return "Observer"; }
    std::vector<std::string> fHeard;
    bool fThrow = false;
};
RegisterClass<Observer> gObserver = RegisterClass<Observer>("Observer").action("heard:", &Observer::heard);

TEST(Notifications, ObserversHearTheirNameAndObjectSynchronously) {
    auto center = NSNotificationCenter::defaultCenter();
    auto any = New<Observer>(), onlyField = New<Observer>(), thrower = New<Observer>();
    auto field = New<NSObject>();
    thrower->fThrow = true;
    // A null object means notifications with this name from whatever object; the third
    // registration hears only those posted with field.
    center->addObserver(thrower.get(), sel_registerName("heard:"), "LWDShoudUpdateButton", nullptr);
    center->addObserver(any.get(), sel_registerName("heard:"), "LWDShoudUpdateButton", nullptr);
    center->addObserver(onlyField.get(), sel_registerName("heard:"), "LWDShoudUpdateButton", field.get());
    // The first post reaches thrower and any, the second all three, and the third none, as its
    // name differs. The results are checked without turning the run loop, so delivery must be
    // complete when each post returns.
    center->postNotificationName("LWDShoudUpdateButton", nullptr);
    center->postNotificationName("LWDShoudUpdateButton", field.get());
    center->postNotificationName("Other", field.get());
    EXPECT_EQ(any->fHeard, (std::vector<std::string>{"LWDShoudUpdateButton", "LWDShoudUpdateButton+object"}));
    EXPECT_EQ(onlyField->fHeard, (std::vector<std::string>{"LWDShoudUpdateButton+object"}));
    EXPECT_EQ(thrower->fHeard.size(), 2u);
    center->removeObserver(any.get());
    center->removeObserver(onlyField.get());
    center->removeObserver(thrower.get());
    // Would have reached any before its removal; its count staying at 2 shows that the removal
    // took effect.
    center->postNotificationName("LWDShoudUpdateButton", nullptr);
    EXPECT_EQ(any->fHeard.size(), 2u);
}

// Messages to nil do nothing and answer 0, NO or nil.
TEST(Nil, MessagesToNilAreInert) {
    Ref<NSLock> lock;
    Ref<NSTimer> timer;
    Ref<NSString> string;
    Ref<NSNumber> number;
    Ref<NSDictionary> dict;
    Ref<Probe> probe;
    lock->lock();
    lock->unlock();
    // NO from a nil lock does not mean that someone holds it.
    EXPECT_EQ(lock->tryLock(), NO);
    timer->invalidate();
    EXPECT_EQ(timer->isValid(), NO);
    EXPECT_EQ(timer->userInfo(), nullptr);
    EXPECT_EQ(string->UTF8String(), "");
    EXPECT_EQ(string->length(), 0u);
    EXPECT_EQ(number->intValue(), 0);
    EXPECT_EQ(number->boolValue(), NO);
    EXPECT_EQ(dict->count(), 0u);
    EXPECT_EQ(dict->objectForKey("x"), nullptr);
    probe->setValue(0, 3);
    // The lookup is not run at all: on a live probe with nothing set it would answer -1.
    EXPECT_EQ(probe->value(0), 0);
    EXPECT_FALSE(probe->respondsToSelector(sel_registerName("tick:")));
}

TEST(Selectors, EqualNamesAreOneSelector) {
    // A separate buffer with the same characters, so equality must come from the text and not from
    // a shared literal's address.
    std::string name = "chkLUmenu:";
    EXPECT_EQ(sel_registerName("chkLUmenu:"), sel_registerName(name.c_str()));
    EXPECT_NE(sel_registerName("chkLUmenu:"), sel_registerName("chkPrevmenu:"));
    EXPECT_STREQ(sel_getName(sel_registerName("showAbout:")), "showAbout:");
}

} // namespace
