#include "library/Foundation/TimerCenter.h"

#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"
#include "toolbox/Gestalt.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {
int gTicks = 0;
void OnTick(const void*, unsigned long code) {
    if (code == kNotificationTimerTick)
        gTicks++;
}
void Turn() { RunCurrentEventLoop(kEventDurationNoWait); }
} // namespace

TEST(TimerCenter, PlainTimerTicksEveryTwoTicksAlsoInNestedRuns) {
    vardo::ManualClock clock;
    vardo::QTAnnounceNextTask(-1);
    gTicks = 0;
    {
        TimerCenter center;
        center.AddObserver(&gTicks, OnTick);
        center.Init(false);
        EXPECT_EQ(center.fSoonerCallbackUPP, nullptr);
        Turn();
        EXPECT_EQ(gTicks, 1); // first fire after 0 s
        clock.AdvanceTicks(1);
        Turn();
        EXPECT_EQ(gTicks, 1);
        clock.AdvanceTicks(1);
        Turn();
        EXPECT_EQ(gTicks, 2);
        // A modal loop's private mode in the common set keeps the tick going.
        CFRunLoopAddCommonMode(CFRunLoopGetMain(), CFSTR("modal-tick"));
        clock.AdvanceTicks(2);
        CFRunLoopRunInMode(CFSTR("modal-tick"), 0, false);
        EXPECT_EQ(gTicks, 3);
        center.RemoveObserver(&gTicks);
    }
    // Destroyed: the timer is gone.
    clock.AdvanceTicks(10);
    Turn();
    EXPECT_EQ(gTicks, 3);
}

TEST(TimerCenter, CoupledTimerFollowsTheToolboxAndIsPulledEarlier) {
    vardo::ManualClock clock;
    vardo::QTAnnounceNextTask(-1);
    gTicks = 0;
    {
        TimerCenter center;
        center.AddObserver(&gTicks, OnTick);
        center.Init(true);
        ASSERT_NE(center.fSoonerCallbackUPP, nullptr);
        Turn();
        EXPECT_EQ(gTicks, 1);
        // Nothing pending: 0 becomes 30 ms.
        clock.Advance(29ms);
        Turn();
        EXPECT_EQ(gTicks, 1);
        clock.Advance(1ms);
        Turn();
        EXPECT_EQ(gTicks, 2);
        // A movie starts playing 5 ms from now: the callback pulls the next tick in.
        vardo::QTAnnounceNextTask(0.005);
        clock.Advance(5ms);
        Turn();
        EXPECT_EQ(gTicks, 3);
        center.RemoveObserver(&gTicks);
    }
    // The callback was uninstalled with the centre: a sooner announcement touches nothing.
    vardo::QTAnnounceNextTask(-1);
    vardo::QTAnnounceNextTask(0.001);
    vardo::QTAnnounceNextTask(-1);
}

TEST(TimerCenter, OldToolboxOrNoInitLeavesThePlainTimer) {
    vardo::ManualClock clock;
    vardo::SetGestaltForTesting(gestaltQuickTime, 0x06007FFF);
    {
        TimerCenter center;
        center.Init(true);
        EXPECT_EQ(center.fSoonerCallbackUPP, nullptr);
        EXPECT_NE(center.fTimer, nullptr);
    }
    vardo::ResetGestaltForTesting();
    TimerCenter never; // destroyed without Init
    EXPECT_EQ(never.fTimer, nullptr);
}
