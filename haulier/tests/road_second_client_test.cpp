// Another client of the device host asks the camera something, as the SDK and the camera
// control library do, or sends blocks of the program's own read, and leaves, by a normal end
// and killed, while the program reads a big picture in blocks, over real processes and over
// both doors (the simulated camera's module as a USB camera, Skyhook for a network camera): the
// import is untouched and every picture lands.
#include "haulier/tests/support/PtpIpRoad.h"
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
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
    // Two clients, started together, that send blocks of the program's read of the big picture
    // while the program reads it: a middle one and the last one (which would end it). Each
    // one's answer ("<status> <response>"), once both have come; they stay until told to leave.
    std::vector<std::string> StealBlocks(const std::string& folder, UInt32 big) {
        std::vector<std::string> outs;
        for (const char* phase : {"2", "3"}) {
            outs.push_back(folder + "/stealing" + phase + ".out");
            const pid_t pid = simcamtest::Spawn(
                {ICA_TEST_CLIENT, "ask-stay", "0", "901B", std::to_string(big), "1048576", "65536", phase}, outs.back());
            if (pid <= 0)
                return {};
            asking.push_back(pid);
        }
        std::vector<std::string> answers;
        for (const std::string& out : outs) {
            if (!WaitFor([&] { return vardo::test::ReadFile(out).find('\n') != std::string::npos; }, 60s))
                return {};
            answers.push_back(vardo::test::ReadFile(out));
        }
        return answers;
    }
    // Blocks of the program's read sent by two clients, as StealBlocks: neither is served (one
    // that came once the read was over would find none); then they leave.
    void StealAndLeave(const std::string& folder, UInt32 big) {
        const std::vector<std::string> answers = StealBlocks(folder, big);
        EXPECT_EQ(answers.size(), 2u);
        for (const std::string& answer : answers)
            EXPECT_NE(answer, "0 2001\n") << "a block of the program's read was served to another client";
        EXPECT_TRUE(Leave());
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

// What the tests do beside the import of the big picture: `before` it (false: the test fails),
// and `meanwhile`, once the big picture is being read.
using Before = std::function<bool()>;
using Meanwhile = std::function<void(UInt32 big)>;

class RoadWhileAnotherClientAsks : public RoadV2WithABigPicture, protected SecondClients {
protected:
    void ImportBeside(const Before& before, const Meanwhile& meanwhile) {
        SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
        const UInt32 big = HandleOf(camera, Name(kBig));
        ASSERT_NE(big, 0u);
        ASSERT_TRUE(before());
        ImportTheCard();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(WaitFor([&] { return ReadingTheBigPicture(big); })) << Record();
        meanwhile(big);
        ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); })) << Record();
        for (const std::string& name : Names())
            EXPECT_TRUE(LandedWhole(name)) << name << " did not land; under ~/Pictures:\n" << EverythingUnderPictures();
        kill(hub, SIGUSR1);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    }
};

TEST_F(RoadWhileAnotherClientAsks, AClientThatAsksAndLeavesDuringABigPictureLeavesEveryPictureLanded) {
    ImportBeside([&] { return StartAsking(dir.path()); }, [&](UInt32) { EXPECT_TRUE(Leave()); });
}

// A client that sends a middle block, and one that sends the last block, of the read the
// program has open of the big picture: neither is served (the read is the program's alone),
// and neither's leave ends it; every picture lands.
TEST_F(RoadWhileAnotherClientAsks, BlocksOfTheProgramsReadSentByAnotherClientAreRefusedAndEveryPictureLands) {
    ImportBeside([] { return true; }, [&](UInt32 big) { StealAndLeave(dir.path(), big); });
}

class RoadOverPtpIpWhileAnotherClientAsks : public RoadOverPtpIpWithABigPicture, protected SecondClients {
protected:
    void ImportBeside(const Before& before, const Meanwhile& meanwhile) {
        ASSERT_TRUE(LoadSkyhook());
        const UInt32 big = Handle(Name(kBig));
        ASSERT_NE(big, 0u);
        ASSERT_TRUE(before());
        ImportTheCard();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(WaitFor([&] { return ReadingTheBigPicture(big); }, 120s)) << Record();
        meanwhile(big);
        EXPECT_TRUE(WaitFor([&] { return LandedWhole(Names()); }, 120s))
            << "under ~/Pictures:\n" << EverythingUnderPictures() << Record();
        kill(hub, SIGUSR1);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    }
};

TEST_F(RoadOverPtpIpWhileAnotherClientAsks, AClientThatAsksAndLeavesDuringABigPictureLeavesEveryPictureLanded) {
    ImportBeside([&] { return StartAsking(dir.path()); }, [&](UInt32) { EXPECT_TRUE(Leave()); });
}

TEST_F(RoadOverPtpIpWhileAnotherClientAsks, BlocksOfTheProgramsReadSentByAnotherClientAreRefusedAndEveryPictureLands) {
    ImportBeside([] { return true; }, [&](UInt32 big) { StealAndLeave(dir.path(), big); });
}

} // namespace
