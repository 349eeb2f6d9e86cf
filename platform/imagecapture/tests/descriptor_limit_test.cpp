// The device host at its descriptor limit itself: with no descriptors kept back from the clients
// (a test seam of the host), a flood of connections takes every descriptor, and the next
// connection is taken with the descriptor the host keeps spare and closed at once, rather than
// left waiting on the listener. Real processes: the host started on demand by this test, with no
// module, and raw connections to its socket, each made by a process of its own (so that no
// bound of one program's connections comes first).
#include "imagecapture/ImageCapture.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/RawClient.h"
#include "testing/support/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using simcamtest::RawClient;

TEST(SpareDescriptor, AConnectionPastTheLimitItselfIsRefusedAndTheHostGoesOn)
{
    simcamtest::TempDir dir;
    const std::string runtime = dir / "run";
    mkdir(runtime.c_str(), 0700);
    const std::string reports = dir / "reports";
    mkdir(reports.c_str(), 0700);
    simcamtest::SanitizerReportsTo(reports);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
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
    EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
}

} // namespace
