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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

// A program that blocks and ignores signals of its own (INT, USR1, USR2, TERM) starts the host on
// demand: the host takes none of that, so TERM ends it cleanly (its socket removed, its modules
// ended without a sanitizer report).
TEST_F(SessionEnd, TheHostStartedByAProgramThatBlocksSignalsEndsOnTerm) {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGUSR1, SIGUSR2, SIGTERM})
        sigaddset(&blocked, s);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore {}, term {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &term);
    const UInt32 cameras = Cameras();
    sigaction(SIGTERM, &term, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The first call started the host; on a busy machine its camera may come after that call's
    // answer, whose wait for the cameras found at start is bounded.
    ASSERT_TRUE(cameras == 1 || WaitFor([] { return Cameras() == 1; }, 30s));
    // The host's process, as the socket names its peer.
    const std::string socket = runtime + "/vardo/imagecapture.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, socket.c_str(), socket.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ucred peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
    close(fd);
    ASSERT_GT(peer.pid, 0);
    ASSERT_EQ(kill(peer.pid, SIGTERM), 0);
    EXPECT_TRUE(HostEndsWithin(20s)) << "TERM did not end the device host";
    struct stat st{};
    EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the host left its socket behind";
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
}
