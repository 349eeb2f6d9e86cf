// The device host's descriptors. At its limit itself: with no descriptors kept back from the
// clients (a test seam of the host), a flood of connections takes every descriptor, and the next
// connection is taken with the descriptor the host keeps spare and closed at once, rather than
// left waiting on the listener. And under a low limit at its start: the host takes the hard
// limit, so that many programs' connections leave room for another. Real processes: the host
// started on demand by this test, with no module, and raw connections to its socket, made by
// processes of their own (so that no bound of one program's connections comes first).
#include "imagecapture/ImageCapture.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/RawClient.h"
#include "testing/support/RunLoop.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using simcamtest::RawClient;

struct Folders {
    std::string runtime, reports;
};

// The next call starts a host of this test's own, with no module, in folders under `dir`.
Folders HostWithoutModules(const simcamtest::TempDir& dir)
{
    const Folders folders {dir / "run", dir / "reports"};
    mkdir(folders.runtime.c_str(), 0700);
    mkdir(folders.reports.c_str(), 0700);
    simcamtest::SanitizerReportsTo(folders.reports);
    setenv("XDG_RUNTIME_DIR", folders.runtime.c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
    return folders;
}

TEST(SpareDescriptor, AConnectionPastTheLimitItselfIsRefusedAndTheHostGoesOn)
{
    simcamtest::TempDir dir;
    const Folders folders = HostWithoutModules(dir);
    setenv("VARDO_IMAGECAPTURE_DESCRIPTOR_RESERVE", "0", 1);
    ICAGetDeviceListPB list {};
    ASSERT_EQ(ICAGetDeviceList(&list, nullptr), 0);
    const pid_t host = RawClient().HostPid();
    ASSERT_GT(host, 0);
    // Room for a few more descriptors than the host holds now.
    rlimit limit {};
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, nullptr, &limit), 0);
    const rlimit low {simcamtest::OpenFilesOf(host) + 8, limit.rlim_max};
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 24; ++i)
        flood.push_back(std::move(RawClient::OfAnotherProgram(1).front()));
    // The last ones came with no descriptor left: refused, never left waiting.
    for (size_t i = flood.size() - 4; i < flood.size(); ++i)
        EXPECT_TRUE(flood[i]->Ended()) << "a connection past the limit was left waiting";
    // The client the host has is served at the limit, and a new one once the flood has gone.
    EXPECT_EQ(ICAGetDeviceList(&list, nullptr), 0);
    flood.clear();
    EXPECT_TRUE(vardo::test::RunLoopUntil([] { return RawClient().Served(); }));
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &limit, nullptr), 0);
    unsetenv("VARDO_IMAGECAPTURE_DESCRIPTOR_RESERVE");
    vardo::imagecapture::DisconnectFromHost();
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(folders.runtime + "/vardo", folders.reports), "");
}

// Three programs of 100 connections each, more together than the limit of 256 the host was
// started with, each connection silent once it has asked its first request: the host took its
// hard limit at start, so another program is served.
TEST(HostDescriptors, ProgramsOfManyConnectionsNeverShutAnotherOut)
{
    simcamtest::TempDir dir;
    const Folders folders = HostWithoutModules(dir);
    // The host, started on demand by this program, inherits a soft limit of 256.
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < 1024)
        GTEST_SKIP() << "a hard limit of " << own.rlim_max << " descriptors leaves no room for the programs";
    const rlimit low {256, own.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ICAGetDeviceListPB list {};
    const OSErr started = ICAGetDeviceList(&list, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_EQ(started, 0);
    {
        std::vector<std::unique_ptr<simcamtest::ConnectionsOfAnotherProcess>> programs;
        for (int i = 0; i < 3; ++i) {
            programs.push_back(std::make_unique<simcamtest::ConnectionsOfAnotherProcess>(100, true));
            ASSERT_TRUE(programs.back()->made);
        }
        auto other = vardo::test::RunCommand({ICA_TEST_CLIENT, "list"}, std::chrono::seconds(90));
        EXPECT_EQ(other.status, 0) << other.err;
    }
    vardo::imagecapture::DisconnectFromHost();
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(folders.runtime + "/vardo", folders.reports), "");
}

} // namespace
