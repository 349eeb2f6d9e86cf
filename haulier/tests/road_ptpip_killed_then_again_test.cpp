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

// Four pictures; the second takes many blocks of 64 KiB, so the kill finds it being read.
class RoadOverPtpIpKilledThenAgain : public RoadOverPtpIp, protected CardWithABigSecondPicture {
protected:
    void MakeCardFiles() override {
        simcamtest::MakeCard(dir / "card");
        for (UInt32 i = 1; i <= kPictures; ++i)
            simcamtest::WriteAll(dir / ("card/DCIM/100VARDO/" + Name(i)), NoisePicture(i == kBig ? 24u << 20 : 100000, i));
    }
    void Describe(simcam::CameraDescription& d) override { d.downloadBlockSize = 65536; }
    // The hub started and its program ready for the camera's requests; the whole card selected
    // and asked for.
    void ImportTheCard() {
        hub = StartHub();
        ASSERT_GT(hub, 0);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
        ASSERT_TRUE(SelectOnCamera(Names()));
        sim->RaiseEvent(0xC011, {1, 0, 0});
    }
    // The camera has begun a middle block of the big picture (the operations seen are kept).
    bool ReadingTheBigPicture(UInt32 bigHandle) {
        for (const simcam::Operation& op : sim->TakeOperationLog())
            seenMiddleBlock |= op.code == 0x901B && op.numParams >= 4 && op.params[0] == bigHandle && op.params[3] == 2;
        return seenMiddleBlock;
    }
    bool seenMiddleBlock = false;
};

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
