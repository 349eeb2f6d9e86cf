// The end of the session's bus (its daemon ended or killed, the program idle or in the middle of
// a picture), over real processes on a bus of the test's own: the program and the device host
// started for the session end within seconds, as the session's other programs do.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// A session bus of this test's own, which the test ends; the device host is started in that
// session, and nothing but its end makes the host end (it would wait ten minutes for clients).
class RoadOnItsOwnBus : public RoadWithABigPicture {
protected:
    void SetUp() override {
        bus.emplace();
        ASSERT_TRUE(bus->started()) << bus->error();
        RoadWithABigPicture::SetUp();
        if (HasFatalFailure())
            return;
        // The host the fixture started goes; this session's own takes the camera, and is left
        // to the session's programs alone.
        vardo::imagecapture::DisconnectFromHost();
        ASSERT_EQ(KillTheDeviceHost(), 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "600", 1);
        // (Served once the killed host has let its lock go.)
        ICAGetDeviceListPB list{};
        ASSERT_TRUE(WaitFor([&] { return ICAGetDeviceList(&list, nullptr) == 0; }, 30s));
        ICAGetNthChildPB child{};
        child.parentObject = list.object;
        ASSERT_TRUE(WaitFor([&] { return ICAGetNthChild(&child, nullptr) == 0 && child.childObject != 0; }, 20s));
        camera = child.childObject;
    }
    void TearDown() override {
        bus.reset();
        RoadWithABigPicture::TearDown();
    }
    pid_t DeviceHostPid() {
        const std::vector<pid_t> pids = PidsOfThisHome(VARDO_IMAGECAPTURED);
        return pids.empty() ? 0 : pids.front();
    }

    std::optional<vardo::test::OwnSessionBus> bus;
};

struct BusEnd {
    int signal;
    bool midPicture;
};

class RoadSessionEnd : public RoadOnItsOwnBus, public ::testing::WithParamInterface<BusEnd> {};

TEST_P(RoadSessionEnd, TheProgramAndTheDeviceHostEndWithinSecondsOfTheBus) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    const pid_t host = DeviceHostPid();
    ASSERT_GT(host, 0);
    if (GetParam().midPicture) {
        SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
        ASSERT_TRUE(AskFor("IMG_0009.JPG"));
        ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    }
    // Only the session's programs hold the host now.
    vardo::imagecapture::DisconnectFromHost();
    bus->End(GetParam().signal);
    // The others of the session end within a second; a bound well below the minute it took.
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0; }, 20s)) << "the program outlived its session";
    EXPECT_TRUE(WaitFor([&] { return kill(host, 0) != 0; }, 20s)) << "the device host outlived its session";
}

INSTANTIATE_TEST_SUITE_P(Ends, RoadSessionEnd,
                         ::testing::Values(BusEnd{SIGKILL, false}, BusEnd{SIGTERM, true}),
                         [](const ::testing::TestParamInfo<BusEnd>& info) {
                             return std::string(info.param.signal == SIGTERM ? "Term" : "Kill") +
                                    (info.param.midPicture ? "MidPicture" : "Idle");
                         });

} // namespace
