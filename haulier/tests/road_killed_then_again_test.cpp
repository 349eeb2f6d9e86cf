// The program killed (as a crash) in the middle of a picture, then started again by a new hub
// on the same device host, over real processes: the second import of the whole card lands every
// picture, as after an end by TERM.
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// The second picture takes many blocks, so the kill finds it being read.
class RoadKilledThenAgain : public RoadV2WithABigPicture {};

TEST_F(RoadKilledThenAgain, AKillInTheMiddleOfAPictureLeavesTheCameraToTheNextImportWhichLandsEveryPicture) {
    // Blocks of 64 KiB asked for, so the big picture takes hundreds of them.
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    const UInt32 big = HandleOf(camera, Name(kBig));
    ASSERT_NE(big, 0u);
    ImportTheCard();
    ASSERT_TRUE(WaitFor([&] { return ReadingTheBigPicture(big); })) << Record();
    // A new hub and program on the same host: every picture must land again.
    ASSERT_TRUE(KillTheProgramAndStartAnew()) << Record();
    ImportTheCard();
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); })) << Record();
    for (const std::string& name : Names())
        EXPECT_TRUE(LandedWhole(name)) << name << " did not land; under ~/Pictures:\n" << EverythingUnderPictures();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

} // namespace
