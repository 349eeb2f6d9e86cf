/*
 * Checks that event loop timers follow a hand-driven clock and that a quit event ends the
 * application loop. The timer test shares a counter with its procedure through the user data
 * pointer and alternates clock advances with loop runs, because a due timer fires while the loop
 * runs. The quit test sends its event before entering the loop, which would otherwise have nothing
 * to end it.
 */
#include "hitoolbox/EventLoop.h"

#include "appleevents/AppleEvents.h"
#include "appleevents/Processes.h"
#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {
struct Ticks {
    int count = 0;
    EventLoopTimerRef rearm = nullptr;
};
void Tick(EventLoopTimerRef t, void* data) {
    auto* k = static_cast<Ticks*>(data);
    k->count++;
    if (k->rearm)
        SetEventLoopTimerNextFireTime(t, 10.0);
}
} // namespace

TEST(EventLoop, TimersTickInCommonModesAndRearmFromTheirProcedure) {
    // Run loops belong to threads, so a fresh thread keeps the added mode and the timer away from
    // other tests.
    std::thread([] {
        vardo::ManualClock clock;
        Ticks ticks;
        EventLoopTimerRef timer = nullptr;
        ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 2.0 / 60, NewEventLoopTimerUPP(Tick), &ticks, &timer), noErr);
        CFRunLoopAddCommonMode(CFRunLoopGetCurrent(), CFSTR("modal"));
        CFRunLoopRunInMode(CFSTR("modal"), 0, false); // first fire after 0 s
        EXPECT_EQ(ticks.count, 1);
        // Two ticks of 1/60 s equal the timer's interval, so exactly one more fire is due.
        clock.AdvanceTicks(2);
        EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
        EXPECT_EQ(ticks.count, 2);
        ticks.rearm = timer;
        clock.AdvanceTicks(2);
        RunCurrentEventLoop(0);
        EXPECT_EQ(ticks.count, 3);
        clock.AdvanceTicks(2); // the procedure moved the next fire 10 s away
        RunCurrentEventLoop(0);
        EXPECT_EQ(ticks.count, 3);
        EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
        clock.Advance(20s);
        RunCurrentEventLoop(0);
        EXPECT_EQ(ticks.count, 3);
    }).join();
}

TEST(EventLoop, QuitWithoutAHandlerEndsTheApplicationLoop) {
    ProcessSerialNumber self{0, kCurrentProcess};
    AEDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AppleEvent quit;
    AECreateAppleEvent(kCoreEventClass, kAEQuitApplication, &target, kAutoGenerateReturnID, kAnyTransactionID, &quit);
    ASSERT_EQ(AESend(&quit, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    RunApplicationEventLoop(); // returns once the 'quit' was taken
    AEDisposeDesc(&quit);
    AEDisposeDesc(&target);
    SUCCEED();
}
