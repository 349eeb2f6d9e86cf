// The program killed (as a crash) in the middle of a picture read from a network camera, then
// started again by a new hub on the same device host, over real processes: the camera is left
// free by the first, so the second import of the whole card lands every picture.
#include "haulier/tests/support/PtpIpRoad.h"
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// The second picture takes many blocks, so the kill finds it being read.
class RoadOverPtpIpKilledThenAgain : public RoadOverPtpIpWithABigPicture {};

TEST_F(RoadOverPtpIpKilledThenAgain, AKillInTheMiddleOfAPictureLeavesTheCameraToTheNextImportWhichLandsEveryPicture) {
    ASSERT_TRUE(LoadSkyhook());
    const UInt32 big = Handle(Name(kBig));
    ASSERT_NE(big, 0u);
    ImportTheCard();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitFor([&] { return ReadingTheBigPicture(big); }, 120s)) << Record();
    // A new hub and program on the same host: every picture must land again.
    ASSERT_TRUE(KillTheProgramAndStartAnew()) << Record();
    ImportTheCard();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(WaitFor([&] { return LandedWhole(Names()); }, 120s))
        << "under ~/Pictures:\n" << EverythingUnderPictures() << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

} // namespace
