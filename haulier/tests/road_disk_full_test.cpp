// A full disk over the USB door, as real processes: the target folder is a small filesystem
// mounted for the hub and the program it starts only (a mount namespace of their own). The
// disk-full alert is answered by the hub's 'KTLA'; the program stays, writes nothing, and ends
// on the finish event with the camera's mode restored.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

class RoadOnAFullDisk : public Road {
protected:
    void SetUp() override {
        Road::SetUp();
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
        if (const std::string why = TargetASmallDisk(); !why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(RoadOnAFullDisk, TheAlertAnsweredByTheHubLeavesTheProgramRunningAndNothingWritten) {
    const int before = EventEmulateMode(camera);
    hub = StartHubOnSmallDisk();
    ASSERT_GT(hub, 0);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    // The program tells the hub it is busy (1) and puts up its disk-full alert.
    const size_t diwi = Record().find("GLYM DIWI");
    ASSERT_TRUE(WaitFor([&] { return Record().find("param=1", diwi) != std::string::npos; })) << Record();
    // The hub answers the alert; the program then tells it it is idle again (0).
    kill(hub, SIGUSR2);
    ASSERT_TRUE(WaitFor([&] {
        const std::string r = Record();
        const size_t ktla = r.find("sent GLYM KTLA");
        return ktla != std::string::npos && r.find("GLYM CPVS", ktla) != std::string::npos &&
               r.find("param=0", r.find("GLYM CPVS", ktla)) != std::string::npos;
    })) << Record();
    // It stays, with nothing written into the full folder.
    EXPECT_EQ(kill(program, 0), 0) << "the program ended";
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    EXPECT_EQ(FilesSeenByProgram(program), "");
    // Nor elsewhere (the target folder was the one the program used).
    EXPECT_EQ(vardo::test::RunCommand({"find", dir / "home", "-name", "IMG_0002.JPG"}).out, "");
    // The finish event still ends it in order, the camera back in its mode.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_EQ(EventEmulateMode(camera), before);
}

} // namespace
