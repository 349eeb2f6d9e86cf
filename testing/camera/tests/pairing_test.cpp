// Wireless pairing on the simulated camera: slots from the description, records kept as
// received, the same-registration refusal, the MAC address and channel list, PairingComplete,
// and the hostile answers a test can switch on.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using simcam::Bytes;
using simcam::InProcessDoor;
namespace op = ptp::op;
namespace rc = ptp::rc;

constexpr uint32_t kAll = 0xFFFFFFFF;

uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A record for a slot: size 256, format 100, the slot, valid, a name and a GUID of 16 bytes.
Bytes Record(uint32_t slot, const std::string& ssid, uint8_t guidSeed = 0xA0) {
    Bytes r(256, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, 256);
    put(4, 100);
    put(8, slot);
    r[12] = 1;
    std::copy(ssid.begin(), ssid.end(), r.begin() + 16);
    for (size_t i = 0; i < 16; ++i)
        r[240 + i] = uint8_t(guidSeed + i);
    return r;
}

class PairingCamera : public ::testing::Test {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir.path());
        simcam::CameraDescription d;
        d.vendorExtension = true;
        d.pairingSlots = 3;
        d.modelID = 0x01650000;
        d.firmwareVersion = 0x01010000;
        Start(d);
    }
    void Start(const simcam::CameraDescription& d) {
        door.reset();
        camera = std::make_unique<simcam::Camera>(dir.path(), d);
        door = std::make_unique<InProcessDoor>(*camera);
        ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK);
    }
    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<InProcessDoor> door;
};

TEST_F(PairingCamera, AllSlotsAnswerOneEntryPerSlotAndFreeSlotsNameThemselves) {
    auto r = door->Transact(op::GetPairingInfo, {kAll});
    ASSERT_EQ(r.code, rc::OK);
    ASSERT_EQ(r.data.size(), 12u + 3 * 248);
    ASSERT_EQ(r.params.size(), 1u);
    EXPECT_EQ(U32(r.data, 4), r.params[0]);
    EXPECT_EQ(U32(r.data, 8), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(U32(r.data, 12 + 248 * i), i);
        EXPECT_EQ(r.data[12 + 248 * i + 4], 0) << "slot " << i << " free";
    }
}

TEST_F(PairingCamera, RecordIsKeptAsReceivedReadBackAndDeleted) {
    Bytes rec = Record(1, "HOME");
    rec[130] = 0x7F;  // time to live, a field no one else reads
    rec[185] = 0x5A;  // an unnamed word
    ASSERT_EQ(door->Transact(op::SetPairingInfo, {1}, rec).code, rc::OK);
    EXPECT_EQ(camera->PairingRecord(1), rec);

    auto one = door->Transact(op::GetPairingInfo, {1});
    ASSERT_EQ(one.code, rc::OK);
    ASSERT_EQ(one.data.size(), 260u);
    EXPECT_EQ(U32(one.data, 4), 1u);
    EXPECT_EQ(U32(one.data, 8), 1u);
    EXPECT_EQ(Bytes(one.data.begin() + 12, one.data.end()), Bytes(rec.begin() + 8, rec.end()));

    // The folder holds the record too, and a camera started on it again has it.
    EXPECT_EQ(simcamtest::ReadAll(dir / ".pairing-slot-1"), rec);
    simcam::CameraDescription d = camera->description();
    Start(d);
    EXPECT_EQ(camera->PairingRecord(1), rec);

    ASSERT_EQ(door->Transact(op::DeletePairingInfo, {1}).code, rc::OK);
    EXPECT_TRUE(camera->PairingRecord(1).empty());
    EXPECT_EQ(door->Transact(op::GetPairingInfo, {1}).data[12 + 4], 0);
    EXPECT_FALSE(std::filesystem::exists(dir / ".pairing-slot-1"));
}

TEST_F(PairingCamera, MalformedWritesAndSlotsPastTheCountAreRefused) {
    Bytes shortRecord = Record(0, "X");
    shortRecord.resize(255);
    Bytes wrongSize = Record(0, "X");
    wrongSize[1] = 0;  // the record says 0 bytes
    struct Case {
        uint16_t code;
        uint32_t slot;
        Bytes data;
    } cases[] = {
        {op::SetPairingInfo, 3, Record(3, "X")},
        {op::SetPairingInfo, 0, shortRecord},
        {op::SetPairingInfo, 0, wrongSize},
        {op::GetPairingInfo, 3, {}},
        {op::DeletePairingInfo, 3, {}},
        {op::DeletePairingInfo, kAll, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(door->Transact(c.code, {c.slot}, c.data).code, rc::InvalidParameter)
            << std::hex << c.code << std::dec << " slot " << c.slot << " size " << c.data.size();
    }
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(camera->PairingRecord(i).empty());
}

TEST_F(PairingCamera, SameRegistrationInAnotherSlotIsRefusedWithA00A) {
    ASSERT_EQ(door->Transact(op::SetPairingInfo, {0}, Record(0, "HOME")).code, rc::OK);
    // The same bytes but for the slot index: refused, and slot 2 stays free.
    EXPECT_EQ(door->Transact(op::SetPairingInfo, {2}, Record(2, "HOME")).code, 0xA00A);
    EXPECT_TRUE(camera->PairingRecord(2).empty());
    // Rewriting the slot that holds it, or a different registration, is fine.
    EXPECT_EQ(door->Transact(op::SetPairingInfo, {0}, Record(0, "HOME")).code, rc::OK);
    EXPECT_EQ(door->Transact(op::SetPairingInfo, {2}, Record(2, "WORK")).code, rc::OK);
    // A deleted registration no longer counts.
    ASSERT_EQ(door->Transact(op::DeletePairingInfo, {0}).code, rc::OK);
    EXPECT_EQ(door->Transact(op::SetPairingInfo, {1}, Record(1, "HOME")).code, rc::OK);
}

TEST_F(PairingCamera, ForcedRefusalLeavesTheSlotsAlone) {
    camera->ForceResponse(op::SetPairingInfo, rc::GeneralError);
    EXPECT_EQ(door->Transact(op::SetPairingInfo, {0}, Record(0, "HOME")).code, rc::GeneralError);
    EXPECT_TRUE(camera->PairingRecord(0).empty());
}

// A slot the camera's storage cannot take: a full disk (the work file leads to /dev/full, which
// fails only when the bytes are flushed) or a work file that cannot be made. The write is
// refused, the slot keeps its old registration in memory and on disk, and no work file is left.
TEST_F(PairingCamera, AFailedStoreIsRefusedAndKeepsTheOldRegistrationWhole) {
    const Bytes old = Record(1, "HOME");
    ASSERT_EQ(door->Transact(op::SetPairingInfo, {1}, old).code, rc::OK);
    const std::filesystem::path slot = dir / ".pairing-slot-1", work = dir / ".pairing-slot-1.new";
    struct Fault {
        std::function<void()> make;
        bool workIsTheCameras;  // the camera made the work file, so it must take it away
    };
    const Fault faults[] = {
        {[&] { std::filesystem::create_symlink("/dev/full", work); }, true},
        {[&] { std::filesystem::create_directories(work / "busy"); }, false},
    };
    for (const Fault& fault : faults) {
        fault.make();
        EXPECT_NE(door->Transact(op::SetPairingInfo, {1}, Record(1, "WORK")).code, rc::OK);
        EXPECT_EQ(camera->PairingRecord(1), old);
        EXPECT_FALSE(std::filesystem::is_symlink(slot));
        EXPECT_EQ(simcamtest::ReadAll(slot), old);
        if (fault.workIsTheCameras) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(work))) << "work file left";
        }
        std::filesystem::remove_all(work);
    }
    // With the storage well again the same write goes through.
    EXPECT_EQ(door->Transact(op::SetPairingInfo, {1}, Record(1, "WORK")).code, rc::OK);
    EXPECT_EQ(simcamtest::ReadAll(slot), Record(1, "WORK"));
}

TEST_F(PairingCamera, MacChannelsPairingCompleteAndIdentityComeFromTheDescription) {
    auto mac = door->Transact(op::GetMACAddress);
    ASSERT_EQ(mac.code, rc::OK);
    EXPECT_EQ(mac.data, (Bytes {0x00, 0x1E, 0x8F, 0x0A, 0x0B, 0x0C}));

    auto ch = door->Transact(op::GetWirelessMaxChannel);
    ASSERT_EQ(ch.code, rc::OK);
    EXPECT_EQ(ch.data, (Bytes {16, 0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 1, 0, 13, 0}));

    EXPECT_EQ(camera->PairingCompleteCount(), 0u);
    EXPECT_EQ(door->Transact(op::PairingComplete).code, rc::OK);
    EXPECT_EQ(camera->PairingCompleteCount(), 1u);
    EXPECT_EQ(simcamtest::ReadAll(dir / ".pairing-complete"), (Bytes {'1'}));

    auto model = door->Transact(op::GetDevicePropValue, {0xD049});
    EXPECT_EQ(model.data, (Bytes {0x00, 0x00, 0x65, 0x01}));
    auto firm = door->Transact(op::GetDevicePropValue, {0xD031});
    EXPECT_EQ(firm.data, (Bytes {0x00, 0x00, 0x01, 0x01}));
}

TEST_F(PairingCamera, WithoutSlotsThePairingOperationsAreUnknown) {
    simcam::CameraDescription d;
    d.vendorExtension = true;
    Start(d);
    for (uint16_t code : {op::SetPairingInfo, op::GetPairingInfo, op::DeletePairingInfo, op::GetMACAddress,
             op::PairingComplete, op::GetWirelessMaxChannel})
        EXPECT_EQ(door->Transact(code, {0}).code, rc::OperationNotSupported) << std::hex << code;
}

TEST_F(PairingCamera, HostileAnswersSkewCountsCutDataAndDropTextZeros) {
    ASSERT_EQ(door->Transact(op::SetPairingInfo, {0}, Record(0, "HOME")).code, rc::OK);
    camera->WithFaults([](simcam::Faults& f) {
        f.pairingCountSkew = 5;
        f.pairingTextsUnterminated = true;
    });
    auto all = door->Transact(op::GetPairingInfo, {kAll});
    ASSERT_EQ(all.code, rc::OK);
    EXPECT_EQ(all.data.size(), 12u + 3 * 248);
    EXPECT_EQ(U32(all.data, 8), 8u);
    // The network name's 33 bytes hold no zero; the slot's record itself is unchanged.
    const Bytes name(all.data.begin() + 12 + 8, all.data.begin() + 12 + 8 + 33);
    EXPECT_EQ(std::count(name.begin(), name.end(), 0), 0);
    EXPECT_EQ(std::string(name.begin(), name.begin() + 4), "HOME");
    EXPECT_EQ(camera->PairingRecord(0), Record(0, "HOME"));
    auto ch = door->Transact(op::GetWirelessMaxChannel);
    EXPECT_EQ(U32(ch.data, 4), 7u);

    camera->WithFaults([](simcam::Faults& f) { f.pairingDataCut = 100; });
    EXPECT_EQ(door->Transact(op::GetPairingInfo, {0}).data.size(), 100u);
    EXPECT_EQ(door->Transact(op::GetWirelessMaxChannel).data.size(), 16u);
}

TEST_F(PairingCamera, PairedGuidIsTheFirstRegisteredSlotsInUpperCase) {
    EXPECT_EQ(camera->PairedInitiatorGUID(), "");
    Bytes free = Record(0, "OLD", 0x10);
    free[12] = 0;  // written but not valid
    ASSERT_TRUE(camera->SetPairingRecord(0, free));
    ASSERT_TRUE(camera->SetPairingRecord(1, Record(1, "HOME", 0xA0)));
    EXPECT_EQ(camera->PairedInitiatorGUID(), "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
    EXPECT_FALSE(camera->SetPairingRecord(3, Record(3, "X")));
    EXPECT_FALSE(camera->SetPairingRecord(2, Bytes(10)));
}

} // namespace
