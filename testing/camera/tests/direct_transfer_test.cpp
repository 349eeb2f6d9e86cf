// The maker's direct-transfer mode of the simulated camera: the start operations a camera
// lists, the selection and sound memos a host reads, handles by camera path, a movie's
// thumbnail inside it, the host's scripts and notices kept for the test, and the lies a
// hostile camera tells.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDeviceInfo.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/ptp/DatasetBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using simcam::InProcessDoor;
using DT = simcam::CameraDescription::DirectTransfer;
namespace op = ptp::op;
namespace rc = ptp::rc;

// Drives a simulated camera inside the test process: PTP operations go through the door, and the
// tests compare the replies with the card's files and with what the Camera object has recorded.
// Open() has to run first, since camera and door are empty until then; it also opens session 1. A
// second Open() gives a new camera on the same card folder, so files left by an earlier pass
// remain. Faults set on the camera change the replies to the operations that follow.
class DirectCamera : public ::testing::Test {
protected:
    void Open(DT kind = DT::Ex2, bool bypath = true) {
        // The door was made from *camera, so it goes before the camera does.
        door.reset();
        camera.reset();
        // The card is made once per test; a later Open() finds DCIM and keeps what is there.
        if (!fs::exists(dir / "DCIM"))
            simcamtest::MakeCard(dir.path());
        simcam::CameraDescription d;
        d.vendorExtension = true;
        d.directTransfer = kind;
        d.bypath = bypath;
        // The start mode, which the property description must go on giving as its default after
        // the mode has been set.
        d.eventEmulateMode = 1;
        camera = std::make_unique<simcam::Camera>(dir.path(), d);
        door = std::make_unique<InProcessDoor>(*camera);
        ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK);
    }
    // Gives 0 for a path the camera does not know, so a test can assert that the handles it needs
    // are nonzero.
    uint32_t Handle(const std::string& rel) { return camera->HandleOf(rel).value_or(0); }
    std::vector<uint16_t> Listed() {
        ptp::DeviceInfo info;
        EXPECT_TRUE(ptp::ReadDeviceInfo(door->Transact(op::GetDeviceInfo).data, &info));
        return info.operationsSupported;
    }
    ptp::ObjectInfo Info(uint32_t h) {
        ptp::ObjectInfo info;
        EXPECT_TRUE(ptp::ReadObjectInfo(door->Transact(op::GetObjectInfo, {h}).data, &info));
        return info;
    }
    // The size is what the dataset declares and is not taken from any data, so a test can announce
    // 5 bytes and send 2.
    static simcam::Bytes Script(const std::string& name, size_t size) {
        ptptest::ObjectInfoSpec s;
        s.storageID = 0;
        s.objectFormat = ptp::ofc::Script;
        s.objectCompressedSize = uint32_t(size);
        s.filename = name;
        s.captureDate = s.modificationDate = "";
        return ptptest::BuildObjectInfo(s);
    }
    // GetObjectHandleByName takes its name in the data phase, as a PTP string, and not as a
    // parameter.
    static simcam::Bytes PtpString(const std::string& text) {
        ptp::Writer w;
        ptp::WriteString8(w, text);
        return w.take();
    }
    static simcam::Bytes Text(const std::string& s) { return simcam::Bytes(s.begin(), s.end()); }

    // Members are destroyed in reverse order: the door, then the camera, then the folder they work
    // on.
    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<InProcessDoor> door;
};

TEST_F(DirectCamera, ListsTheStartOperationsOfItsDescriptionAndKeepsTheMode) {
    struct {
        DT kind;
        bool bypath;
        // Operations the device info must name, and ones it must leave out and also refuse when
        // sent.
        std::vector<uint16_t> listed, absent;
    } cases[] = {
        {DT::None, true, {}, {op::InitiateHaulier, op::HL_GetTargetHandles, op::SendObjectInfoBypath}},
        {DT::Plain, false, {op::InitiateHaulier, op::TerminateHaulier, op::GetAncillaryObjectHandles},
            {op::InitiateHaulierEx, op::InitiateHaulierEx2, op::SendObjectInfoBypath, op::SendObjectBypath}},
        {DT::Ex, true, {op::InitiateHaulierEx, op::SendObjectInfoBypath, op::SendObjectBypath}, {op::InitiateHaulierEx2}},
        {DT::Ex2, true, {op::InitiateHaulierEx2, op::HL_NotifyProgress, op::HL_NotifyCancelAccepted},
            {op::InitiateHaulierEx}},
        {DT::ExAndEx2, true, {op::InitiateHaulierEx, op::InitiateHaulierEx2, op::GetObjectHandleByName}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Open(c.kind, c.bypath);
        std::vector<uint16_t> ops = Listed();
        for (uint16_t o : c.listed)
            EXPECT_NE(std::find(ops.begin(), ops.end(), o), ops.end()) << std::hex << o;
        for (uint16_t o : c.absent) {
            EXPECT_EQ(std::find(ops.begin(), ops.end(), o), ops.end()) << std::hex << o;
            EXPECT_EQ(door->Transact(o).code, rc::OperationNotSupported) << std::hex << o;
        }
    }
    // The loop ended with the camera that has both start operations; the rest needs the one with
    // Ex2 alone.
    Open(DT::Ex2);
    EXPECT_EQ(door->Transact(op::SetDebugMode).code, rc::OperationNotSupported);
    EXPECT_EQ(door->Transact(op::InitiateHaulierEx2).code, rc::InvalidParameter);
    // The one parameter comes back in the reply, and the running mode is known by the code of the
    // operation that started it, or 0 when none runs.
    auto r = door->Transact(op::InitiateHaulierEx2, {0xF});
    ASSERT_EQ(r.code, rc::OK);
    EXPECT_EQ(r.params, std::vector<uint32_t>{0xF});
    EXPECT_EQ(camera->DirectTransferMode(), op::InitiateHaulierEx2);
    EXPECT_EQ(door->Transact(op::TerminateHaulier).code, rc::OK);
    EXPECT_EQ(camera->DirectTransferMode(), 0);
}

TEST_F(DirectCamera, ModeFourQueuesEventsAndTakesAFourByteValue) {
    Open();
    uint8_t four[4] = {4, 0, 0, 0};
    ASSERT_EQ(door->Transact(op::SetDevicePropValue, {ptp::dpc::EventEmulateMode}, four).code, rc::OK);
    EXPECT_EQ(camera->EventEmulateMode(), 4);
    // Empties the door first, so that the check after RaiseEvent concerns that event alone: in
    // mode 4 it must not come here but wait for GetEvent.
    door->TakeEvents();
    camera->RaiseEvent(ptp::ev::TransferRequest, {1, 5, 6});
    EXPECT_TRUE(door->TakeEvents().empty());
    auto e = door->Transact(op::GetEvent);
    // 12 bytes of container header and one four-byte parameter make 16; the request read next has
    // three parameters, so 12 + 12 = 24.
    ASSERT_EQ(e.data.size(), 16u);  // the mode change came first
    e = door->Transact(op::GetEvent);
    ptp::Reader rd(e.data);
    ASSERT_EQ(rd.U32(), 24u);
    rd.U16();
    EXPECT_EQ(rd.U16(), ptp::ev::TransferRequest);
    rd.U32();
    EXPECT_EQ(rd.U32(), 1u);
    EXPECT_EQ(rd.U32(), 5u);
    EXPECT_EQ(rd.U32(), 6u);
    // Only the low 16 bits of a four-byte value count; the factory default stays the start mode.
    uint8_t two[4] = {2, 0, 1, 0};
    // The bytes 2, 0, 1, 0 are 0x00010002 in little-endian order, and the low half is 2.
    ASSERT_EQ(door->Transact(op::SetDevicePropValue, {ptp::dpc::EventEmulateMode}, two).code, rc::OK);
    EXPECT_EQ(camera->EventEmulateMode(), 2);
    simcam::Bytes desc = door->Transact(op::GetDevicePropDesc, {ptp::dpc::EventEmulateMode}).data;
    ASSERT_GE(desc.size(), 9u);
    // The default value follows the property code (2 bytes), the data type (2) and the get/set
    // byte (1), so it starts at offset 5.
    EXPECT_EQ(desc[5] | desc[6] << 8, 1);
    uint8_t bad[4] = {9, 0, 0, 0};
    EXPECT_EQ(door->Transact(op::SetDevicePropValue, {ptp::dpc::EventEmulateMode}, bad).code,
        rc::InvalidDevicePropValue);
}

TEST_F(DirectCamera, AnswersTheSelectionSoundMemosAndHandlesByPath) {
    Open();
    uint32_t jpg = Handle("DCIM/100VARDO/IMG_0001.JPG"), wav = Handle("DCIM/100VARDO/IMG_0001.WAV");
    uint32_t jpg2 = Handle("DCIM/100VARDO/IMG_0002.JPG"), avi = Handle("DCIM/100VARDO/MOV_0003.AVI");
    ASSERT_TRUE(jpg && wav && jpg2 && avi);
    camera->SetSelection({avi, jpg, wav});
    // The list keeps the order of the selection: the movie was selected first and comes first,
    // although its name sorts last.
    EXPECT_EQ(door->Transact(op::HL_GetTargetHandles).data,
        ptptest::BuildHandleAndPathList({{avi, "/DCIM/100VARDO/MOV_0003.AVI"}, {jpg, "/DCIM/100VARDO/IMG_0001.JPG"},
            {wav, "/DCIM/100VARDO/IMG_0001.WAV"}}));

    // Asks for the WAV objects that belong to a picture. IMG_0001.JPG has IMG_0001.WAV beside it;
    // IMG_0002.JPG gets an empty array.
    auto memos = [&](uint32_t h) {
        auto r = door->Transact(op::GetAncillaryObjectHandles, {0x00010001, h, ptp::ofc::WAV});
        std::vector<uint32_t> out;
        ptp::Reader rd(r.data);
        rd.ArrayU32(out);
        return out;
    };
    EXPECT_EQ(memos(jpg), std::vector<uint32_t>{wav});
    EXPECT_TRUE(memos(jpg2).empty());
    EXPECT_EQ(door->Transact(op::GetAncillaryObjectHandles, {7, jpg, ptp::ofc::WAV}).code, rc::InvalidStorageID);

    // Names carry the card's volume label and backslashes, and match without regard to case. A
    // missing file, another label and a folder all get handle 0 with an OK reply, so a caller must
    // look at the handle and not only at the code.
    struct {
        std::string name;
        uint32_t handle;
    } names[] = {{"VARDO_CARD:\\DCIM\\100VARDO\\IMG_0002.JPG", jpg2}, {"vardo_card:\\dcim\\100vardo\\img_0001.jpg", jpg},
        {"VARDO_CARD:\\DCIM\\100VARDO\\IMG_0099.JPG", 0}, {"OTHER:\\DCIM\\100VARDO\\IMG_0002.JPG", 0},
        {"VARDO_CARD:\\DCIM\\100VARDO", 0}};
    for (const auto& n : names) {
        auto r = door->Transact(op::GetObjectHandleByName, {}, PtpString(n.name));
        ASSERT_EQ(r.code, rc::OK) << n.name;
        EXPECT_EQ(r.params, std::vector<uint32_t>{n.handle}) << n.name;
    }
}

TEST_F(DirectCamera, AMoviesThumbnailPartIsItsThmInsideIt) {
    Open();
    uint32_t avi = Handle("DCIM/100VARDO/MOV_0003.AVI");
    simcam::Bytes thm = simcamtest::ReadAll(dir / "DCIM/100VARDO/MOV_0003.THM");
    // The reply gives the size first and the offset second, while GetPartialObjectEx takes the
    // offset before the size; hence params[1] ahead of params[0] in the next request.
    auto part = door->Transact(op::GetPartialObjectInfo, {avi, 2});
    ASSERT_EQ(part.code, rc::OK);
    ASSERT_EQ(part.params.size(), 2u);
    EXPECT_EQ(part.params[0], thm.size());
    auto block = door->Transact(op::GetPartialObjectEx, {avi, part.params[1], part.params[0], 0});
    ASSERT_EQ(block.code, rc::OK);
    EXPECT_EQ(block.data, thm);
    EXPECT_EQ(block.params, std::vector<uint32_t>{uint32_t(thm.size())});

    // A hostile camera tells a thumbnail larger than the movie holds.
    camera->WithFaults([](simcam::Faults& f) { f.movieThumbnailSkew = 1 << 20; });
    EXPECT_EQ(door->Transact(op::GetPartialObjectInfo, {avi, 2}).params[0], thm.size() + (1u << 20));
    // A movie without the chunk has no thumbnail part.
    simcamtest::WriteAll(dir / "DCIM/100VARDO/MOV_0004.AVI", simcam::Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
    // The file holds just a 12-byte RIFF header, and as it was written after the camera started it
    // needs AddObjectFromFile to get a handle.
    uint32_t bare = camera->AddObjectFromFile("DCIM/100VARDO/MOV_0004.AVI").value_or(0);
    EXPECT_EQ(door->Transact(op::GetPartialObjectInfo, {bare, 2}).code, rc::InvalidParameter);
}

TEST_F(DirectCamera, KeepsTheHostsScriptsNoticesAndMarks) {
    for (bool bypath : {true, false}) {
        SCOPED_TRACE(bypath);
        Open(DT::Ex, bypath);
        // The same exchange must work with the bypath pair and with the standard pair of
        // operations.
        uint16_t info = bypath ? op::SendObjectInfoBypath : op::SendObjectInfo;
        uint16_t data = bypath ? op::SendObjectBypath : op::SendObject;
        size_t objects = camera->Handles().size();
        for (std::string text : {"<dps>first</dps>", "<dps>second reply</dps>"}) {
            auto r = door->Transact(info, {0, 0}, Script("HRSPONSE.DPS", text.size()));
            ASSERT_EQ(r.code, rc::OK);
            EXPECT_EQ(r.params.size(), 3u);
            ASSERT_EQ(door->Transact(data, {}, Text(text)).code, rc::OK);
        }
        // Announces 5 bytes and sends 2: the transfer fails and the script is not kept, so
        // Uploads() still has 2 entries.
        ASSERT_EQ(door->Transact(info, {0, 0}, Script("HREQUEST.DPS", 5)).code, rc::OK);
        EXPECT_EQ(door->Transact(data, {}, Text("12")).code, rc::IncompleteTransfer);
        auto uploads = camera->Uploads();
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(uploads[0], (std::pair<std::string, simcam::Bytes>{"HRSPONSE.DPS", Text("<dps>first</dps>")}));
        EXPECT_EQ(uploads[1].second, Text("<dps>second reply</dps>"));
        // The number in front keeps two uploads of one name apart on disk.
        EXPECT_EQ(simcamtest::ReadAll(dir / ".uploads/0002-HRSPONSE.DPS"), Text("<dps>second reply</dps>"));
        EXPECT_EQ(camera->Handles().size(), objects) << "a script is no object on the card";
    }
    uint32_t jpg = Handle("DCIM/100VARDO/IMG_0001.JPG");
    EXPECT_EQ(door->Transact(op::HL_NotifyProgress, {5, 2}).code, rc::OK);
    EXPECT_EQ(door->Transact(op::HL_NotifyProgress, {0, 0}).code, rc::OK);
    EXPECT_EQ(door->Transact(op::HL_NotifyCancelAccepted).code, rc::OK);
    EXPECT_EQ(door->Transact(op::SetObjectArchive, {jpg, 0}).code, rc::OK);
    // Notices are kept in the order they came, with (0, 0) stored like the other.
    EXPECT_EQ(camera->ProgressNotices(), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 2}, {0, 0}}));
    EXPECT_EQ(camera->CancelAcceptedCount(), 1u);
    EXPECT_TRUE(camera->ArchivedHandles().empty()) << "archive value 0 clears the mark";
    EXPECT_EQ(door->Transact(op::SetObjectArchive, {jpg, 1}).code, rc::OK);
    EXPECT_EQ(camera->ArchivedHandles(), std::set<uint32_t>{jpg});
}

TEST_F(DirectCamera, PutsRequestScriptsOnItsCardAndRaisesTheRequest) {
    Open(DT::Ex);
    // Clears earlier events so that the count of 1 below is the request's alone.
    door->TakeEvents();
    std::optional<uint32_t> h = camera->PutRequestScript("<dps>one</dps>");
    ASSERT_TRUE(h);
    auto events = door->TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, ptp::ev::RequestObjectTransfer);
    EXPECT_EQ(events[0].params[0], *h);
    EXPECT_EQ(Info(*h).objectFormat, ptp::ofc::Script);
    EXPECT_EQ(door->Transact(op::GetObject, {*h}).data, Text("<dps>one</dps>"));
    // The next request replaces the file under the same handle.
    EXPECT_EQ(camera->PutRequestScript("<dps>two!</dps>"), h);
    EXPECT_EQ(door->Transact(op::GetObject, {*h}).data, Text("<dps>two!</dps>"));
}

// A read in blocks keeps its object open from the first block to the last: another read is
// refused until then, or until the session that began it has been closed.
TEST_F(DirectCamera, AReadInBlocksHoldsTheCameraUntilItsLastBlockOrTheEndOfItsSession) {
    Open();
    const uint32_t jpg = Handle("DCIM/100VARDO/IMG_0001.JPG");
    // The last parameter places the block in its read: 1 begins, 3 ends, and the 0 in other tests
    // is a read done in one block.
    ASSERT_EQ(door->Transact(op::GetPartialObjectEx, {jpg, 0, 100, 1}).code, rc::OK);
    EXPECT_EQ(door->Transact(op::GetPartialObjectEx, {jpg, 0, 100, 1}).code, rc::DeviceBusy);
    ASSERT_EQ(door->Transact(op::GetPartialObjectEx, {jpg, 100, 100, 3}).code, rc::OK);
    // Works again because the 3 closed the first read; this one is left open on purpose for the
    // step below.
    ASSERT_EQ(door->Transact(op::GetPartialObjectEx, {jpg, 0, 100, 1}).code, rc::OK);
    // Left open by whoever began it (a program that died): a new session frees the camera.
    ASSERT_EQ(door->Transact(op::CloseSession).code, rc::OK);
    ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK);
    EXPECT_EQ(door->Transact(op::GetPartialObjectEx, {jpg, 0, 100, 1}).code, rc::OK);
}

TEST_F(DirectCamera, HostileModesLieAboutBlocksAndObjects) {
    Open();
    uint32_t jpg = Handle("DCIM/100VARDO/IMG_0001.JPG");
    simcam::Bytes whole = simcamtest::ReadAll(dir / "DCIM/100VARDO/IMG_0001.JPG");
    camera->WithFaults([](simcam::Faults& f) { f.shortBlock = 100; });
    // Asks for 1000 bytes; the data and the reported count agree on the short 100.
    auto r = door->Transact(op::GetPartialObjectEx, {jpg, 0, 1000, 0});
    EXPECT_EQ(r.data, simcam::Bytes(whole.begin(), whole.begin() + 100));
    EXPECT_EQ(r.params, std::vector<uint32_t>{100});
    camera->WithFaults([](simcam::Faults& f) {
        f.shortBlock.reset();
        f.blockCountExcess = 5000;
        f.declaredFilename = "../../etc/passwd";
        f.declaredCaptureDate = "2006XX01T000000";
    });
    r = door->Transact(op::GetPartialObjectEx, {jpg, 0, 1000, 0});
    EXPECT_EQ(r.data.size(), 1000u);
    // Only the count lies: 1000 bytes sent plus 5000 makes 6000, so the count cannot be taken for
    // the data's length.
    EXPECT_EQ(r.params, std::vector<uint32_t>{6000});
    ptp::ObjectInfo info = Info(jpg);
    // The declared name and date pass through as set, with no tidying by the camera.
    EXPECT_EQ(info.filename, "../../etc/passwd");
    EXPECT_EQ(info.captureDate, "2006XX01T000000");

    // A protected file says so.
    EXPECT_EQ(info.protectionStatus, 0);
    ASSERT_EQ(door->Transact(op::SetObjectProtection, {jpg, 1}).code, rc::OK);
    EXPECT_EQ(Info(jpg).protectionStatus, 1);
}

} // namespace
