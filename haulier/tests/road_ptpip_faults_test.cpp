// Faults on the PTP/IP road, as real processes (support/PtpIpRoad.h): a full disk's alert, once
// answered, gives the network camera back to the host (its module unloaded) and ends the
// program; a cancel from the camera mid-object reports no progress over the network,
// acknowledges the cancel and leaves no partial file.
#include "haulier/tests/support/PtpIpRoad.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

class RoadOverPtpIpOnAFullDisk : public RoadOverPtpIp {
protected:
    void SetUp() override {
        RoadOverPtpIp::SetUp();
        if (HasFatalFailure())
            return;
        if (const std::string why = TargetASmallDisk(); !why.empty())
            VARDO_MISSING_TOOL() << why;
    }
};

TEST_F(RoadOverPtpIpOnAFullDisk, TheCameraIsGivenBackToTheHostAndTheAlertsOKEndsTheProgram) {
    ASSERT_TRUE(LoadSkyhook());
    hub = StartHubOnSmallDisk();
    ASSERT_GT(hub, 0);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    const size_t diwi = Record().find("GLYM DIWI");
    sim->RaiseEvent(0xC011, {1, Handle("IMG_0002.JPG"), 0});
    // Busy (1) for the hub, twice: as the request comes and as the program finds the disk full.
    ASSERT_TRUE(WaitFor([&] {
        const std::string since = Record().substr(diwi);
        return since.find("param=1") != std::string::npos &&
               since.find("param=1", since.find("param=1") + 1) != std::string::npos;
    })) << Record();
    // The program waits on its alert, the camera still its own; nothing was written where it
    // would have gone.
    EXPECT_EQ(kill(program, 0), 0) << "the program ended before its alert was answered";
    EXPECT_EQ(FilesSeenByProgram(program), "");
    EXPECT_EQ(Devices().size(), 1u) << "the camera was let go before the alert was answered";
    // The hub answers the alert: the network camera's module is unloaded (its device goes from
    // the host and its session ends), and its OK ends the program.
    kill(hub, SIGUSR2);
    EXPECT_TRUE(WaitFor([&] { return Devices().empty() && !door->SessionActive(); })) << Record();
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 60s)) << Record();
    EXPECT_TRUE(Recorded("sent GLYM KTLA err=0")) << Record();
    EXPECT_EQ(vardo::test::RunCommand({"find", dir / "home", "-name", "IMG_0002.JPG"}).out, "");
    // It ended as a quit does, telling the hub last; the camera heard only the disk-full
    // notice (0, 0) before it was let go. The hub writes down what it was told when it takes the
    // event, which may be after the program has gone.
    EXPECT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
    EXPECT_EQ(sim->ProgressNotices(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
}

// Five pictures, the third large enough (many blocks) for the camera's cancel to come during it.
class RoadOverPtpIpWithFivePictures : public RoadOverPtpIp {
protected:
    void MakeCardFiles() override {
        const std::string folder = dir / "card/DCIM/100VARDO";
        simcamtest::MakeCard(dir / "card");
        const auto still = simcamtest::ReadAll(folder + "/IMG_0002.JPG");
        for (const char* name : {"IMG_0001.JPG", "IMG_0004.JPG", "IMG_0005.JPG"})
            simcamtest::WriteAll(folder + "/" + name, still);
        simcamtest::WriteAll(folder + "/IMG_0003.JPG", BigPicture(16u << 20));
    }
    const std::vector<std::string> names = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG",
                                            "IMG_0005.JPG"};
};

TEST_F(RoadOverPtpIpWithFivePictures, ACancelInTheThirdSendsNoProgressAcknowledgesAndLeavesNoPartialFile) {
    const UInt16 before = sim->EventEmulateMode();
    ASSERT_TRUE(LoadSkyhook());
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    ASSERT_TRUE(SelectOnCamera(names));
    sim->RaiseEvent(0xC011, {1, 0, 0});
    // The third has begun landing: the camera cancels.
    ASSERT_TRUE(WaitFor([&] { return sim->ProgressNotices().size() == 2 && WritingAPicture(); }, 120s)) << Record();
    sim->RaiseEvent(0xC013);
    ASSERT_TRUE(WaitFor([&] { return sim->CancelAcceptedCount() == 1; }, 120s)) << Record();
    // The two finished pictures were reported as they finished; over the network the cancel
    // itself reports nothing, and the rest of the selection is dropped.
    EXPECT_EQ(sim->ProgressNotices(), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}, {5, 2}}));
    EXPECT_TRUE(LandedWhole({"IMG_0001.JPG", "IMG_0002.JPG"}));
    ASSERT_TRUE(WaitFor([&] { return Landed().count("IMG_0003.JPG") == 0; })) << "the cut-off third stays";
    // The program stays connected; the finish event still ends it with the camera's mode back.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    const auto landed = Landed();
    EXPECT_EQ(landed.count("IMG_0004.JPG") + landed.count("IMG_0005.JPG"), 0u);
    EXPECT_EQ(sim->ProgressNotices().size(), 2u);
    EXPECT_EQ(sim->CancelAcceptedCount(), 1u);
    EXPECT_EQ(sim->EventEmulateMode(), before);
}

// The camera names its second picture "..": the batch fails, the person is told of the pictures
// not imported, and the hub hears the series end once. Answering the alert (the hub's 'KTLA')
// tells the hub nothing more: it heard busy once and idle once, up to the program's end.
TEST_F(RoadOverPtpIpWithFivePictures, AFailedBatchEndsTheSeriesOnceWhateverTheAlertsAnswer) {
    ASSERT_TRUE(LoadSkyhook());
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const size_t before = ModeEvents().size();
    sim->WithFaults([](simcam::Faults& f) { f.declaredFilenameOf["IMG_0002.JPG"] = ".."; });
    ASSERT_TRUE(SelectOnCamera({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG"}));
    sim->RaiseEvent(0xC011, {1, 0, 0});
    auto since = [&] {
        const std::vector<std::string> modes = ModeEvents();
        return std::vector<std::string>(modes.begin() + long(std::min(before, modes.size())), modes.end());
    };
    ASSERT_TRUE(WaitFor([&] { return since() == std::vector<std::string>{"1", "0"}; }, 120s)) << Record();
    EXPECT_TRUE(LandedWhole({"IMG_0001.JPG"}));
    kill(hub, SIGUSR2);
    ASSERT_TRUE(WaitFor([&] { return Recorded("sent GLYM KTLA err=0"); })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_EQ(since(), (std::vector<std::string>{"1", "0"})) << Record();
}

} // namespace
