// The camera gone in the middle of a picture, over the USB door, as real processes: the
// transfer ends within bounds, leaves no cut-off file (a picture whole before the removal was
// heard stays), and the program still ends on the hub's finish event.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

TEST_F(RoadWithABigPicture, TheCameraGoneMidBlockRemovesThePartialFileAndTheFinishEventStillEndsTheProgram) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    // Blocks of 64 KiB asked for, so the object takes many of them (the camera may keep its own).
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(AskFor("IMG_0009.JPG"));
    ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    simcamtest::SendControl(control, "unplug 1");
    // The object fails: nothing of it is left. (A camera that served the last block before its
    // removal was heard leaves the picture whole under its name, told as imported.)
    ASSERT_TRUE(WaitFor([&] { return !WritingAPicture(); })) << Record();
    const bool whole = LandedWhole("IMG_0009.JPG");
    EXPECT_TRUE(Landed().empty() || whole);
    // No thread is left hanging on the camera: the finish event ends the program.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 30s)) << Record();
    EXPECT_EQ(Landed().empty(), !whole);
}

} // namespace
