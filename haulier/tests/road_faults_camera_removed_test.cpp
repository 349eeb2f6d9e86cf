// The USB camera unplugged, as real processes: the program learns of it from the SDK's device
// event and quits on its own, saying 'end ' to the hub, whether the camera was idle or in the
// middle of a picture (whose cut-off file goes).
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// Idle, or in the middle of the big picture.
class RoadUnplugged : public RoadWithABigPicture, public ::testing::WithParamInterface<bool> {};

TEST_P(RoadUnplugged, TheProgramQuitsOnItsOwnAndLeavesNoCutOffFile) {
    const bool midPicture = GetParam();
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    if (midPicture) {
        // Blocks of 64 KiB, so the picture takes many of them.
        SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
        ASSERT_TRUE(AskFor("IMG_0009.JPG"));
        ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    }
    simcamtest::SendControl(control, "unplug 1");
    // No finish event: the removal alone ends the program, which says so.
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 30s)) << Record();
    EXPECT_TRUE(Landed().empty()) << "a cut-off file was left";
}

INSTANTIATE_TEST_SUITE_P(IdleOrMidPicture, RoadUnplugged, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "MidPicture" : "Idle"; });

} // namespace
