// The simulated camera's device-module door inside a real device host (started on demand by
// this test, inside a private session bus): what a test hands the door on its control socket
// reaches the camera, as a host then asks for it.
#include "imagecapture/ImageCapture.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/PassThrough.h"
#include "testing/ptp/DatasetBuilder.h"
#include "testing/support/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// More pictures than one import takes (3100), as a card holds them.
constexpr size_t kPictures = 3200;

class CameraModuleDoor : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        reports = dir / "reports";
        mkdir(reports.c_str(), 0700);
        const std::string folder = dir / "card/DCIM/100VARDO";
        fs::create_directories(folder);
        for (size_t i = 1; i <= kPictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%04zu.JPG", i);
            simcamtest::WriteAll(folder + name, {0xFF, 0xD8, 0xFF, 0xD9});
        }
        control = dir / "control";
        simcamtest::SanitizerReportsTo(reports);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_SIMCAM_FOLDERS", (dir / "card").c_str(), 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        setenv("VARDO_SIMCAM_DIRECT_TRANSFER", "ex", 1);
        ICAGetDeviceListPB list{};
        ASSERT_EQ(ICAGetDeviceList(&list, nullptr), 0);
        ICAGetChildCountPB count{};
        count.object = list.object;
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return ICAGetChildCount(&count, nullptr) == 0 && count.count == 1; }))
            << "the camera never came";
        ICAGetNthChildPB nth{};
        nth.parentObject = list.object;
        ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0);
        device = nth.childObject;
    }
    // The host ends once this client is gone: cleanly, so its leak check runs.
    void TearDown() override {
        vardo::imagecapture::DisconnectFromHost();
        EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
    }

    // The handles the camera's list of its selection names (HL_GetTargetHandles).
    std::vector<uint32_t> Selection() {
        constexpr size_t kEntry = 4 + ptptest::kHandlePathFieldSize;
        const simcamtest::Bytes data = simcamtest::ReceiveThroughHost(device, ptp::op::HL_GetTargetHandles, {},
                                                                      UInt32(4 + kEntry * (kPictures + 100)));
        std::vector<uint32_t> handles;
        ptp::Reader r(data);
        const uint32_t count = r.U32();
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            const uint32_t handle = r.U32();
            r.Bytes(ptptest::kHandlePathFieldSize);
            if (r.ok())
                handles.push_back(handle);
        }
        return handles;
    }

    simcamtest::TempDir dir;
    std::string runtime, reports, control;
    ICAObject device = 0;
};

// The camera's selection of a whole card of more pictures than one import takes reaches it
// whole over the door, in its order.
TEST_F(CameraModuleDoor, TakesASelectionOfAWholeCard) {
    const simcamtest::Bytes listed = simcamtest::ReceiveThroughHost(
        device, ptp::op::GetObjectHandles, {0xFFFFFFFF, ptp::ofc::EXIF_JPEG, 0}, UInt32(4 + 4 * (kPictures + 100)));
    std::vector<uint32_t> pictures;
    ptp::Reader r(listed);
    ASSERT_TRUE(r.ArrayU32(pictures));
    ASSERT_EQ(pictures.size(), kPictures);
    std::reverse(pictures.begin(), pictures.end());  // the camera's order, not the card's

    std::string line = "select 1";
    for (uint32_t h : pictures) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " %X", unsigned(h));
        line += hex;
    }
    ASSERT_TRUE(simcamtest::SendControl(control, line));
    std::vector<uint32_t> selected;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !(selected = Selection()).empty(); }))
        << "the selection never reached the camera";
    EXPECT_EQ(selected.size(), kPictures);
    EXPECT_EQ(selected, pictures);
}

} // namespace
