// A client's request to the server once the session's bus has gone: no answer can come, so it
// ends at once with the time-out's result, and a program ending with its session is not held
// back half a minute per request. On a bus of the test's own, on the test clock.
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKSDK.h"
#include "VKSDK_Source/tests/sharing/support/WaitClock.h"

#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/SessionBus.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(SharingSessionEnd, ARequestEndsAtOnceWhenTheSessionsBusHasGone) {
    // This process's connection is made on a bus of the test's own; its loss must not end the
    // test.
    vardo::test::OwnSessionBus bus;
    ASSERT_TRUE(bus.started()) << bus.error();
    vardo::SessionBus::SetConnectionLostHook([] {});
    vardo::ManualClock clock;
    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleClient), 0u);
    bus.End(SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!vardo::CFNotificationSessionEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(vardo::CFNotificationSessionEnded());

    // A request that waited for an answer would end after 1800 ticks of the test clock.
    vkResult result = 0;
    const UInt32 waited = TicksWaited(clock, [&] { result = VKUnRegisterHaulierCallbackFunction(1); });
    EXPECT_EQ(result, kVKErrNoAnswer);
    EXPECT_LT(waited, kAppNotifyWaitTicks / 10) << "the request waited for an answer that cannot come";
    VKFinishSDK();
}

} // namespace
