// The import program as real processes (support/RoadFixture.h): start-up, one request, the
// finish event, and the start without the hub.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

TEST_F(Road, TheHubStartsTheProgramWhichOpensTheCameraAndEndsOnTheFinishEvent) {
    const int before = EventEmulateMode(camera);
    ASSERT_GE(before, 0);
    ASSERT_NE(before, 4);
    hub = StartHub();
    ASSERT_GT(hub, 0);
    // Announcement, the record handed over, playback mode, the camera in direct transfer.
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const std::string r = Record();
    const size_t hlcr = r.find("GLYM HLCR"), vksi = r.find("sent GLYM VKSI err=0"), diwi = r.find("GLYM DIWI"),
                 cpvs = r.find("GLYM CPVS");
    ASSERT_NE(hlcr, std::string::npos) << r;
    EXPECT_NE(r.find("param=HlAp", hlcr), std::string::npos) << r;
    ASSERT_NE(vksi, std::string::npos) << r;
    ASSERT_NE(diwi, std::string::npos) << r;
    EXPECT_LT(hlcr, vksi);
    EXPECT_LT(vksi, cpvs);
    EXPECT_LT(cpvs, diwi);
    EXPECT_NE(r.find("param=0", cpvs), std::string::npos) << r;
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    EXPECT_EQ(EventEmulateMode(camera), 4);
    // The hub's finish event: the program ends, and says so last.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_NE(Record().find("param=HlAp", Record().find("GLYM end ")), std::string::npos);
    // The camera is left in the mode it had before 'end ' is sent.
    EXPECT_EQ(EventEmulateMode(camera), before);
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 30s));
}

TEST_F(Road, AVersionTwoRequestForOneImageLandsItByteForByte) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // The camera asks for the image (transfer type 1, no memo).
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    const std::string source = card + "/DCIM/100VARDO/IMG_0002.JPG";
    std::string landed;
    ASSERT_TRUE(WaitFor([&] {
        landed = LandedWholeAt("IMG_0002.JPG");
        return !landed.empty();
    })) << Record();
    // The hub heard of the request (mode 1) after the camera entered direct transfer.
    const std::string r = Record();
    EXPECT_NE(r.find("GLYM CPVS pid=", r.find("GLYM DIWI")), std::string::npos) << r;
    EXPECT_NE(r.find("param=1", r.find("GLYM DIWI")), std::string::npos) << r;
    // The series over (idle again, 0), the file is the program's: the finish event keeps it. A
    // finish while the object is still open would rightly remove it as incomplete.
    ASSERT_TRUE(WaitFor([&] {
        const std::string now = Record();
        const size_t busy = now.find("param=1", now.find("GLYM DIWI"));
        return busy != std::string::npos && now.find("param=0", busy) != std::string::npos;
    })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    // Only whole files are left.
    EXPECT_EQ(vardo::test::ReadBytes(landed), vardo::test::ReadBytes(source));
}

TEST_F(RoadWithABigPicture, TheFinishEventMidObjectLeavesNoPartialFileAndTheCamerasMode) {
    const int before = EventEmulateMode(camera);
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 64 KiB asked for, so the object takes many of them (the camera may keep its own).
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(AskFor("IMG_0009.JPG"));
    ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    // Either the whole picture or nothing: never a cut-off file.
    const std::string left = Landed();
    if (!left.empty()) {
        EXPECT_EQ(std::filesystem::file_size(left), 48u << 20) << "a cut-off file was left";
    }
    EXPECT_EQ(EventEmulateMode(camera), before);
}

TEST_F(Road, WithoutTheHubTheProgramWaitsForTheAlertAndQuitsWithoutAnEnd) {
    // The program started alone finds no hub: it stays with its alert until it is answered.
    ASSERT_EQ(ProgramPid(), 0) << "a program of an earlier test still runs";
    // Its log (standard error) in program.out.
    pid_t program = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", std::string(HAULIER_APP) + "/Contents/MacOS/Haulier"},
                                      dir / "program.out");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] {
        return vardo::test::ReadFile(dir / "program.out").find("the camera hub is not running") != std::string::npos;
    }));
    // A hub that starts only now, and does not start a second program.
    CFPreferencesSetAppValue(CFSTR("StartHaulier"), kCFBooleanFalse, CFSTR("com.vardo.Pictavo"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
    int status = 0;
    ASSERT_FALSE(Exited(program, &status));
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("aevt oapp"); })) << Record();
    kill(hub, SIGUSR2);  // 'KTLA': the alert's OK, which quits
    ASSERT_TRUE(WaitFor([&] { return Exited(program, &status); }, 30s)) << Record();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Recorded("sent GLYM KTLA err=0")) << Record();
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    EXPECT_FALSE(Recorded("GLYM HLCR")) << Record();
}

// A camera that will not start direct transfer: the program says why in its log and in an
// alert, and ends once the alert is answered. (Started by hand, so its log is seen.)
TEST_F(Road, ACameraThatRefusesDirectTransferIsToldOfAndTheProgramEndsWhenTheAlertIsAnswered) {
    simcamtest::SendControl(control, "fault 1 refuse 9028");
    CFPreferencesSetAppValue(CFSTR("StartHaulier"), kCFBooleanFalse, CFSTR("com.vardo.Pictavo"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("aevt oapp"); })) << Record();
    pid_t program = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", std::string(HAULIER_APP) + "/Contents/MacOS/Haulier"},
                                      dir / "program.out");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] {
        return vardo::test::ReadFile(dir / "program.out")
                   .find("Haulier: the camera cannot be put in direct transfer: the camera refused to start direct "
                         "transfer") != std::string::npos;
    })) << vardo::test::ReadFile(dir / "program.out") << Record();
    int status = 0;
    ASSERT_FALSE(Exited(program, &status)) << "the program ended before its alert was answered";
    EXPECT_FALSE(Recorded("GLYM DIWI")) << Record();
    kill(hub, SIGUSR2);  // 'KTLA': the alert's OK
    ASSERT_TRUE(WaitFor([&] { return Exited(program, &status); }, 30s)) << Record();
    EXPECT_TRUE(Recorded("sent GLYM KTLA err=0")) << Record();
}

} // namespace
