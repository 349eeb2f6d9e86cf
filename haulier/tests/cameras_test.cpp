// The program's look for its camera among the Image Capture devices: two of the maker's cameras
// on the simulated USB door behind the real host, told apart by their EventEmulateMode.
#include "haulier/app/Haulier.h"
#include "haulier/tests/support/RoadFixture.h"

#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// SetDevicePropValue of EventEmulateMode (UINT16) through the host's pass-through.
bool SetEventEmulateMode(ICAObject device, UInt16 mode) {
    return roadtest::SetProp(device, kHLEventEmulateMode, {UInt8(mode), UInt8(mode >> 8)});
}

TEST(HaulierCameras, TheCameraInTheWantedModeIsFoundWithItsIndexAmongTheMakersCameras) {
    simcamtest::TempDir dir;
    const std::string runtime = dir / "run";
    mkdir(runtime.c_str(), 0700);
    simcamtest::MakeCard(dir / "card1");
    simcamtest::MakeCard(dir / "card2");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
    setenv("VARDO_SIMCAM_FOLDERS", ((dir / "card1") + ":" + (dir / "card2")).c_str(), 1);
    setenv("VARDO_SIMCAM_MODELS", "Vardo One:Vardo Two", 1);
    setenv("VARDO_SIMCAM_VENDOR", "1", 1);
    setenv("VARDO_SIMCAM_EMULATE_MODE", "1", 1);
    ICAGetDeviceListPB list{};
    ASSERT_EQ(ICAGetDeviceList(&list, nullptr), 0);
    ICAGetChildCountPB count{};
    count.object = list.object;
    for (int i = 0; i < 1000 && !(ICAGetChildCount(&count, nullptr) == 0 && count.count == 2); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(count.count, 2u);
    ICAObject cameras[2] = {};
    for (UInt32 i = 0; i < 2; ++i) {
        ICAGetNthChildPB child{};
        child.parentObject = list.object;
        child.index = i;
        ASSERT_EQ(ICAGetNthChild(&child, nullptr), 0);
        cameras[i] = child.childObject;
    }
    ASSERT_TRUE(SetEventEmulateMode(cameras[1], 4));

    Haulier* haulier = new Haulier;
    struct Case {
        UInt16 mode;
        ICAObject found;
        SInt32 index;
    } cases[] = {
        {4, cameras[1], 1},  // only the second camera is in mode 4: one maker's camera before it
        {1, cameras[0], 0},
        {2, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SInt32 index = 99;
        EXPECT_EQ(haulier->findICAObject(&index, c.mode), c.found);
        EXPECT_EQ(index, c.index);
    }
    EXPECT_EQ(Haulier::checkEventEmulateMode(cameras[1]), 4);
    EXPECT_EQ(Haulier::checkEventEmulateMode(0), 0);
    haulier->release();
    vardo::imagecapture::DisconnectFromHost();
}

} // namespace
