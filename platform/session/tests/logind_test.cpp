// The system's power and session source against logind's fake (python3-dbusmock) on the test's
// private bus, which stands for the system bus here.
#include "session/PowerSession.h"

#include "corefoundation/CFRunLoop.h"
#include "testing/support/MissingTool.h"
#include "testing/support/RunLoop.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

namespace {

using vardo::test::RunCommand;

const char* kPython = "/usr/bin/python3";

std::string Bus() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a ? a : "";
}

vardo::test::CommandResult Busctl(std::vector<std::string> args) {
    std::vector<std::string> argv{"busctl", "--address=" + Bus()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

int ShutdownInhibitors() {
    auto r = Busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "ListInhibitors"});
    if (!r.ok())
        return -1;
    // a(ssssuu) N "what" "who" "why" "mode" ...
    int n = 0;
    for (size_t at = r.out.find("\"shutdown\""); at != std::string::npos;
         at = r.out.find("\"shutdown\"", at + 1))
        ++n;
    return n;
}

void EmitShutdown(bool before) {
    auto r = Busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                     "EmitSignal", "sssav", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", "1",
                     "b", before ? "true" : "false"});
    ASSERT_TRUE(r.ok()) << r.err;
}

class LogindFake : public ::testing::Test {
protected:
    void SetUp() override {
        if (Bus().empty() || access(kPython, X_OK) != 0)
            VARDO_MISSING_TOOL() << "needs a session bus and python3-dbusmock";
        // sd-bus takes the system bus from this variable.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", Bus().c_str(), 1);
        const char* argv[] = {kPython, "-m", "dbusmock", "--session", "--template", "logind", nullptr};
        ASSERT_EQ(posix_spawn(&fMock, kPython, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        ASSERT_TRUE(vardo::test::RunLoopUntil([] { return ShutdownInhibitors() >= 0; })) << "logind's fake never came up";
    }
    void TearDown() override {
        fSource.reset();
        if (fMock > 0) {
            kill(fMock, SIGTERM);
            waitpid(fMock, nullptr, 0);
        }
    }

    struct Listener : PowerSessionListener {
        void handlePowerMessage(UInt32) override {}
        void userSessionActivated() override {}
        void userSessionDeactivated() override {}
        void systemWillPowerOff() override {
            ++notices;
            heldDuringNotice = ShutdownInhibitors();
        }
        int notices = 0;
        int heldDuringNotice = -1;
    };

    pid_t fMock = -1;
    std::unique_ptr<PowerSessionSource> fSource{CreateSystemPowerSessionSource()};
    Listener fListener;
};

// The power-off waits exactly for the program's notice: the inhibitor is held while the
// listener runs, gone when it returned, and back once the power-off was called off.
TEST_F(LogindFake, PowerOffNoticeHoldsTheMachineUntilTheListenerReturned) {
    ASSERT_TRUE(fSource->StartPowerOff(&fListener));
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return ShutdownInhibitors() == 1; }));
    EmitShutdown(true);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return fListener.notices == 1; }));
    EXPECT_EQ(fListener.heldDuringNotice, 1);
    EXPECT_TRUE(vardo::test::RunLoopUntil([] { return ShutdownInhibitors() == 0; }));
    EmitShutdown(false);
    EXPECT_TRUE(vardo::test::RunLoopUntil([] { return ShutdownInhibitors() == 1; }));
    EXPECT_EQ(fListener.notices, 1);
}

// A program that only listens for sleep and session switches delays no power-off and hears
// nothing of it.
TEST_F(LogindFake, WithoutPowerOffNoticesNothingIsDelayed) {
    ASSERT_TRUE(fSource->StartPower(&fListener));
    EmitShutdown(true);
    // The signal has passed the source once a later call over the same bus has come back.
    for (int i = 0; i < 5; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    EXPECT_EQ(ShutdownInhibitors(), 0);
    EXPECT_EQ(fListener.notices, 0);
}

// Stopping lets go of the inhibitor at once.
TEST_F(LogindFake, StopReleasesTheInhibitor) {
    ASSERT_TRUE(fSource->StartPowerOff(&fListener));
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return ShutdownInhibitors() == 1; }));
    fSource->Stop();
    EXPECT_TRUE(vardo::test::RunLoopUntil([] { return ShutdownInhibitors() == 0; }));
}

} // namespace
