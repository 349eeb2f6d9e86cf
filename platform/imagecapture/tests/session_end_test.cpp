// The device host and the end of the session it was started in: on a session bus of the test's
// own, with an idle time far beyond the test's patience, the host goes on serving the clients it
// has when the bus goes, and ends within seconds once the last of them has gone.
#include "imagecapture/ImageCapture.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/support/TestSupport.h"
#include "testing/support/TurnLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    return vardo::test::TurnLoopUntil([] { std::this_thread::sleep_for(20ms); }, done, limit);
}

class SessionEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.started()) << bus.error();
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        reports = dir / "reports";
        mkdir(reports.c_str(), 0700);
        simcamtest::MakeCard(dir / "card");
        // The host is started by this process's first call, in the test's session.
        simcamtest::SanitizerReportsTo(reports);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "600", 1);
        setenv("VARDO_SIMCAM_FOLDERS", (dir / "card").c_str(), 1);
    }
    void TearDown() override { vardo::imagecapture::DisconnectFromHost(); }
    // The host's lock, which it holds for as long as it runs.
    bool HostEndsWithin(std::chrono::seconds limit) {
        const int fd = open((runtime + "/vardo/imagecaptured.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return true;
        const bool ended = WaitFor([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, limit);
        close(fd);
        return ended;
    }
    static UInt32 Cameras() {
        ICAGetDeviceListPB list{};
        if (ICAGetDeviceList(&list, nullptr) != 0)
            return 0;
        ICAGetChildCountPB count{};
        count.object = list.object;
        return ICAGetChildCount(&count, nullptr) == 0 ? count.count : 0;
    }

    vardo::test::OwnSessionBus bus;
    simcamtest::TempDir dir;
    std::string runtime, reports;
};

TEST_F(SessionEnd, TheHostServesItsClientsAfterTheBusHasGoneThenEndsOnceTheyHaveGone) {
    ASSERT_TRUE(WaitFor([] { return Cameras() == 1; }, 30s));
    bus.End(SIGKILL);
    // A client that outlives the bus is still served (the host has not ended under it).
    EXPECT_EQ(Cameras(), 1u);
    vardo::imagecapture::DisconnectFromHost();
    // Well below the idle time of ten minutes, and generous for a loaded machine.
    EXPECT_TRUE(HostEndsWithin(20s)) << "the device host outlived its session";
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
}

} // namespace
