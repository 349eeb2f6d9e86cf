// The maker's vendor extension of the simulated camera: events queued for GetEvent in
// event-emulate mode 7, the vendor operations and the vendor device properties.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDeviceInfo.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using simcam::InProcessDoor;
namespace op = ptp::op;
namespace rc = ptp::rc;

// Each test starts with its own card folder, a camera built on it with the vendor extension on,
// and a session already open. Members are destroyed in reverse order of declaration, so the door
// goes before the camera it was built on, and the camera before its folder.
class VendorCamera : public ::testing::Test {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir.path());
        simcam::CameraDescription d;
        d.vendorExtension = true;
        d.model = "Vardo Model 7";
        camera = std::make_unique<simcam::Camera>(dir.path(), d);
        door = std::make_unique<InProcessDoor>(*camera);
        ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK);
    }
    void SetMode(uint16_t mode) {
        // The value travels as two bytes, low byte first: mode 7 is sent as {7, 0}. A failed
        // ASSERT here leaves only SetMode; the calling test goes on.
        uint8_t data[2] = {uint8_t(mode), uint8_t(mode >> 8)};
        ASSERT_EQ(door->Transact(op::SetDevicePropValue, {ptp::dpc::EventEmulateMode}, data).code, rc::OK);
    }
    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<InProcessDoor> door;
};

TEST_F(VendorCamera, ModeSevenQueuesEventsForGetEventInOrder) {
    // Outside mode 7 events go out on the event pipe and GetEvent has nothing.
    camera->RaiseEvent(0xC00A, {3, 1});
    EXPECT_EQ(door->TakeEvents().size(), 1u);
    auto none = door->Transact(op::GetEvent);
    EXPECT_EQ(none.code, rc::OK);
    EXPECT_TRUE(none.data.empty());

    SetMode(7);
    // Empties the pipe, so that the check after the three RaiseEvent calls sees only what those
    // calls put there.
    door->TakeEvents();
    camera->RaiseEvent(ptp::ev::ObjectAdded, {5});
    camera->RaiseEvent(0xC00A, {3, 1});
    camera->RaiseEvent(0xC001);
    EXPECT_TRUE(door->TakeEvents().empty());
    // The change of the mode itself was queued first.
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> seen;
    // Five rounds are enough, four events and then an empty answer. The limit of ten makes a queue
    // that never drains fail the count check below instead of looping forever.
    for (int i = 0; i < 10; ++i) {
        auto r = door->Transact(op::GetEvent);
        ASSERT_EQ(r.code, rc::OK);
        if (r.data.empty())
            break;
        // An answer holds a 32-bit length that counts itself, a 16-bit container type, the 16-bit
        // event code, a 32-bit transaction ID that is skipped, then the parameters. ObjectAdded
        // with {5} is 4 + 2 + 2 + 4 + 4 = 16 bytes.
        ptp::Reader rd(r.data);
        uint32_t length = rd.U32();
        EXPECT_EQ(length, r.data.size());
        EXPECT_EQ(rd.U16(), 4);  // event container
        uint16_t code = rd.U16();
        rd.U32();
        std::vector<uint32_t> params;
        while (rd.remaining() >= 4)
            params.push_back(rd.U32());
        seen.push_back({code, params});
    }
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, ptp::ev::DevicePropChanged);
    EXPECT_EQ(seen[1], (std::pair<uint16_t, std::vector<uint32_t>>{ptp::ev::ObjectAdded, {5}}));
    EXPECT_EQ(seen[2], (std::pair<uint16_t, std::vector<uint32_t>>{0xC00A, {3, 1}}));
    EXPECT_EQ(seen[3], (std::pair<uint16_t, std::vector<uint32_t>>{0xC001, {}}));
    // GetEvent takes the event it returns off the queue, so reading until the empty answer must
    // leave nothing behind.
    EXPECT_EQ(camera->QueuedEventCount(), 0u);
}

TEST_F(VendorCamera, VendorOperationsAndPropertiesAreListedAndAnswered) {
    auto info = door->Transact(op::GetDeviceInfo);
    ptp::DeviceInfo di;
    ASSERT_TRUE(ptp::ReadDeviceInfo(info.data, &di));
    for (uint16_t code : {op::GetEvent, op::KeepDeviceOn, op::InitiateReleaseControl, op::TerminateReleaseControl})
        EXPECT_NE(std::find(di.operationsSupported.begin(), di.operationsSupported.end(), code),
            di.operationsSupported.end()) << std::hex << code;
    for (uint16_t code : {0xD02E, 0xD02F, 0xD032, 0xD045, 0xD049, 0xD04A, 0xD04D})
        EXPECT_NE(std::find(di.devicePropertiesSupported.begin(), di.devicePropertiesSupported.end(), code),
            di.devicePropertiesSupported.end()) << std::hex << code;

    EXPECT_EQ(door->Transact(op::KeepDeviceOn).code, rc::OK);
    EXPECT_EQ(camera->KeepDeviceOnCount(), 1u);
    auto model = door->Transact(op::GetDevicePropValue, {0xD032});
    ASSERT_EQ(model.code, rc::OK);
    ptp::Reader rd(model.data);
    // A PTP string starts with one byte that counts characters, not bytes: 13 for the text plus 1
    // makes 14.
    EXPECT_EQ(rd.U8(), 14);  // "Vardo Model 7" and its terminator
    auto desc = door->Transact(op::GetDevicePropDesc, {ptp::dpc::EventEmulateMode});
    ASSERT_EQ(desc.code, rc::OK);
    // Only the head of the descriptor is read: property code, data type and the get/set byte. The
    // values that follow are not checked.
    ptp::Reader dr(desc.data);
    EXPECT_EQ(dr.U16(), ptp::dpc::EventEmulateMode);
    EXPECT_EQ(dr.U16(), ptp::dt::UINT16);
    EXPECT_EQ(dr.U8(), 1);  // settable
    SetMode(7);
    EXPECT_EQ(camera->EventEmulateMode(), 7);
    // Mode 8 must be refused as a bad value, not as an unknown property, since the same property
    // has just accepted 7.
    uint8_t eight[2] = {8, 0};
    EXPECT_EQ(door->Transact(op::SetDevicePropValue, {ptp::dpc::EventEmulateMode}, eight).code,
        rc::InvalidDevicePropValue);
}

TEST(VendorCameraOff, WithoutTheExtensionNothingOfItExists) {
    simcamtest::TempDir dir;
    simcamtest::MakeCard(dir.path());
    // No description is passed, so this test also fixes that the extension is off by default.
    simcam::Camera camera(dir.path());
    InProcessDoor door(camera);
    ASSERT_EQ(door.Transact(op::OpenSession, {1}).code, rc::OK);
    EXPECT_EQ(door.Transact(op::GetEvent).code, rc::OperationNotSupported);
    EXPECT_EQ(door.Transact(op::GetDevicePropDesc, {0xD04A}).code, rc::DevicePropNotSupported);
    // Events go out as they come, whatever the mode is set to.
    uint8_t seven[2] = {7, 0};
    // The mode can be set even without the extension, so a value of 7 alone must not start the
    // queueing; the event below still has to come out on the pipe.
    EXPECT_EQ(door.Transact(op::SetDevicePropValue, {ptp::dpc::EventEmulateMode}, seven).code, rc::OK);
    door.TakeEvents();
    camera.RaiseEvent(ptp::ev::ObjectAdded, {1});
    EXPECT_EQ(door.TakeEvents().size(), 1u);
    EXPECT_EQ(camera.QueuedEventCount(), 0u);
}

} // namespace
