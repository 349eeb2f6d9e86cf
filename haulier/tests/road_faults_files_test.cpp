// The program's files under faults, as real processes: a kill in the middle of a picture, the
// end of the session's signals, a write that fails inside a picture, a read-only ~/Pictures and
// the leftover of a ~/Pictures being made when the program was killed. A picture appears only
// whole, the person hears of every picture not written, the hub hears the program idle again
// and the camera serves the next request.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// The regular files under ~/Pictures but the folder's own marker.
std::map<std::string, std::string> Pictures(std::map<std::string, std::string> found) {
    found.erase(".localized");
    return found;
}

TEST_F(RoadWithABigPicture, AKillInTheMiddleOfAPictureLeavesNothingUnderItsName) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(AskFor("IMG_0009.JPG"));
    // Some blocks written (of 64 KiB each).
    ASSERT_TRUE(WaitFor([&] { return PictureUnderWay() >= 2 * 65536; })) << Record();
    kill(program, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return kill(program, 0) != 0; }, 30s));
    EXPECT_TRUE(Pictures(FilesByName(true)).empty()) << EverythingUnderPictures();
}

// The end of a session (TERM) or an interrupt (INT), idle or in the middle of a picture, ends
// the program as the hub's finish event does: it says 'end ', the camera's mode is restored and
// no cut-off file is left.
struct Ending {
    int signal;
    bool midPicture;
};

class RoadEndedBySignal : public RoadWithABigPicture, public ::testing::WithParamInterface<Ending> {};

TEST_P(RoadEndedBySignal, EndsTheProgramAsTheFinishEventDoes) {
    const Ending ending = GetParam();
    const int before = EventEmulateMode(camera);
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    if (ending.midPicture) {
        SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
        ASSERT_TRUE(AskFor("IMG_0009.JPG"));
        ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    }
    kill(program, ending.signal);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 30s)) << Record();
    EXPECT_EQ(EventEmulateMode(camera), before);
    const auto left = Pictures(FilesByName(true));
    if (!left.empty()) {
        ASSERT_EQ(left.size(), 1u) << EverythingUnderPictures();
        EXPECT_TRUE(LandedWhole("IMG_0009.JPG")) << "a cut-off file was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, RoadEndedBySignal,
                         ::testing::Values(Ending{SIGTERM, false}, Ending{SIGINT, true}, Ending{SIGTERM, true}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.signal == SIGTERM ? "Term" : "Int") +
                                    (info.param.midPicture ? "MidPicture" : "Idle");
                         });

// The hub heard the program busy (1) and then idle (0) again.
bool BusyThenIdle(const std::string& record) {
    const size_t busy = record.find("param=1", record.find("GLYM DIWI"));
    return busy != std::string::npos && record.find("param=0", busy) != std::string::npos;
}

TEST_F(RoadWithABigPicture, AWriteThatFailsInsideAPictureIsToldAndTheCameraServesTheNextRequests) {
    // Files of the program may not grow beyond 8 MiB: the 48 MiB picture fails in its middle
    // (the signal of that limit ignored, so the write fails instead).
    hub = simcamtest::Spawn({"prlimit", "--fsize=8388608", "sh", "-c", "trap '' XFSZ; exec \"$0\" 2>&1",
                             PICTAVO_PROGRAM},
                            dir / "hub.out");
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(AskFor("IMG_0009.JPG"));
    // (The alert the person gets is photographed by the screen tests.)
    ASSERT_TRUE(WaitFor([&] { return BusyThenIdle(Record()); })) << Record();
    // The camera's transfer was ended: it serves the next requests.
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0002.JPG"); }, 30s)) << Record();
    ASSERT_TRUE(AskFor("IMG_0001.JPG"));
    ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0001.JPG"); }, 30s)) << Record();
    EXPECT_EQ(FilesByName(false).count("IMG_0009.JPG"), 0u) << EverythingUnderPictures();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

TEST_F(Road, AReadOnlyPicturesFolderIsToldAndTheHubHearsTheProgramIdleAgain) {
    const std::string pictures = dir / "home/Pictures";
    std::filesystem::create_directories(pictures);
    std::string why;
    HubLeavesTheProgram();
    hub = StartHubAfter("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"", pictures, &why);
    if (hub <= 0)
        VARDO_MISSING_TOOL() << why;
    ASSERT_GT(StartProgramBesideHub(dir / "program.out"), 0) << Record();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    // (The alert the person gets is photographed by the screen tests.)
    ASSERT_TRUE(WaitFor([&] { return BusyThenIdle(Record()); })) << Record();
    EXPECT_EQ(EverythingUnderPictures(), "");
    // The alert names the folder and why.
    EXPECT_NE(vardo::test::ReadFile(dir / "program.out")
                  .find("Haulier: alert: A file could not be written into the folder “" + pictures +
                        "”. Its disk can only be read."),
              std::string::npos)
        << vardo::test::ReadFile(dir / "program.out");
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

// Another program fills the disk while a picture is written: the picture goes, and the alert
// names the folder it was going into and says the disk is full.
TEST_F(RoadWithABigPicture, ADiskFilledByAnotherWriterDuringAPictureIsToldWithTheFolder) {
    const std::string pictures = dir / "home/Pictures";
    std::filesystem::create_directories(pictures);
    std::string why;
    HubLeavesTheProgram();
    hub = StartHubAfter("mount -t tmpfs -o size=64m tmpfs \"$1\"", pictures, &why);
    if (hub <= 0)
        VARDO_MISSING_TOOL() << why;
    const pid_t program = StartProgramBesideHub(dir / "program.out");
    ASSERT_GT(program, 0) << Record();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(AskFor("IMG_0009.JPG"));
    ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    // The other writer, in the program's view of the folder: it writes until no room is left.
    {
        std::ofstream filler("/proc/" + std::to_string(program) + "/root" + pictures + "/filler", std::ios::binary);
        const std::vector<char> block(1 << 20, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), std::streamsize(block.size())); ++i) {
        }
    }
    const std::string said = "Haulier: alert: A file could not be written into the folder “" + pictures + "/";
    ASSERT_TRUE(WaitFor([&] {
        const std::string out = vardo::test::ReadFile(dir / "program.out");
        const size_t at = out.find(said);
        return at != std::string::npos && out.find("”. Its disk is full.", at) != std::string::npos;
    })) << vardo::test::ReadFile(dir / "program.out");
    ASSERT_TRUE(WaitFor([&] { return BusyThenIdle(Record()); })) << Record();
    EXPECT_EQ(vardo::test::RunCommand({"find", "/proc/" + std::to_string(program) + "/root" + pictures, "-name",
                                       "IMG_0009.JPG"})
                  .out,
              "")
        << "a cut-off picture was left";
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

TEST_F(Road, TheLeftoverOfAPicturesFolderMadeByAKilledProgramGoesAtTheNextStart) {
    // A program killed while it made ~/Pictures left its folder made aside.
    const std::string leftover = dir / "home/.Pictures.haulier-4194999";
    std::filesystem::create_directories(leftover);
    simcamtest::WriteAll(leftover + "/.localized", {});
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0002.JPG"); })) << Record();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    const std::string home = vardo::test::RunCommand({"find", dir / "home", "-maxdepth", "1", "-name", ".Pictures*"}).out;
    EXPECT_EQ(home, "");
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

} // namespace
