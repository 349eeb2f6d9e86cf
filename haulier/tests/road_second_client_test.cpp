// Another client of the device host asks the camera something, as the SDK and the camera
// control library do, and leaves, by a normal end and killed, while the program reads a big
// picture in blocks, over real processes and over both doors (the simulated camera's module as
// a USB camera, Skyhook for a network camera): the import is untouched and every picture lands.
#include "haulier/tests/support/PtpIpRoad.h"
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// Two clients of their own processes that asked the camera (the host's first device) for its
// DeviceInfo and stay until they are told to leave.
class SecondClients {
protected:
    bool StartAsking(const std::string& folder) {
        for (int i = 0; i < 2; ++i) {
            const std::string out = folder + "/asking" + std::to_string(i) + ".out";
            const pid_t pid = simcamtest::Spawn({ICA_TEST_CLIENT, "ask-stay", "0", "1001"}, out);
            if (pid <= 0)
                return false;
            asking.push_back(pid);
            if (!WaitFor([&] { return vardo::test::ReadFile(out).find("0 2001") != std::string::npos; }, 60s))
                return false;
        }
        return true;
    }
    // The first ends normally (TERM), the second is killed; true once both have ended so.
    bool Leave() {
        bool normal = true;
        for (size_t i = 0; i < asking.size(); ++i) {
            const int signal = i == 0 ? SIGTERM : SIGKILL;
            int status = 0;
            kill(asking[i], signal);
            if (waitpid(asking[i], &status, 0) != asking[i])
                normal = false;
            else if (signal == SIGTERM)
                normal = normal && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        asking.clear();
        return normal;
    }
    ~SecondClients() {
        for (pid_t pid : asking) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::vector<pid_t> asking;
};

class RoadWhileAnotherClientAsks : public RoadV2WithABigPicture, protected SecondClients {};

TEST_F(RoadWhileAnotherClientAsks, AClientThatAsksAndLeavesDuringABigPictureLeavesEveryPictureLanded) {
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    const UInt32 big = HandleOf(camera, Name(kBig));
    ASSERT_NE(big, 0u);
    ASSERT_TRUE(StartAsking(dir.path()));
    ImportTheCard();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitFor([&] { return ReadingTheBigPicture(big); })) << Record();
    EXPECT_TRUE(Leave());
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); })) << Record();
    for (const std::string& name : Names())
        EXPECT_TRUE(LandedWhole(name)) << name << " did not land; under ~/Pictures:\n" << EverythingUnderPictures();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

class RoadOverPtpIpWhileAnotherClientAsks : public RoadOverPtpIpWithABigPicture, protected SecondClients {};

TEST_F(RoadOverPtpIpWhileAnotherClientAsks, AClientThatAsksAndLeavesDuringABigPictureLeavesEveryPictureLanded) {
    ASSERT_TRUE(LoadSkyhook());
    const UInt32 big = Handle(Name(kBig));
    ASSERT_NE(big, 0u);
    ASSERT_TRUE(StartAsking(dir.path()));
    ImportTheCard();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitFor([&] { return ReadingTheBigPicture(big); }, 120s)) << Record();
    EXPECT_TRUE(Leave());
    EXPECT_TRUE(WaitFor([&] { return LandedWhole(Names()); }, 120s))
        << "under ~/Pictures:\n" << EverythingUnderPictures() << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

} // namespace
