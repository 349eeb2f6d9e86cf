// The responder core through the in-process door: sessions, the object tree of a DCF card,
// object data and thumbnails, uploads, device properties, events and the dataset faults.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDeviceInfo.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using simcam::InProcessDoor;
using simcamtest::Bytes;
namespace fs = std::filesystem;
namespace op = ptp::op;
namespace rc = ptp::rc;

struct ObjectInfo {
    uint32_t storage = 0;
    uint16_t format = 0;
    uint32_t size = 0;
    uint16_t thumbFormat = 0;
    uint32_t thumbSize = 0, thumbWidth = 0, thumbHeight = 0, width = 0, height = 0;
    uint32_t parent = 0;
    uint16_t associationType = 0;
    std::string name, captureDate;
};

ObjectInfo ReadObjectInfo(const Bytes& data) {
    ptp::ObjectInfo oi;
    EXPECT_TRUE(ptp::ReadObjectInfo(data, &oi));
    EXPECT_EQ(oi.stringsRead, 4);
    return {oi.storageID, oi.objectFormat, oi.objectCompressedSize, oi.thumbFormat, oi.thumbCompressedSize,
            oi.thumbPixWidth, oi.thumbPixHeight, oi.imagePixWidth, oi.imagePixHeight, oi.parentObject,
            oi.associationType, oi.filename, oi.captureDate};
}

std::vector<uint32_t> ReadArray(const Bytes& data) {
    ptp::Reader r(data);
    std::vector<uint32_t> v;
    EXPECT_TRUE(r.ArrayU32(v));
    return v;
}

class CameraCore : public ::testing::Test {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir.path());
        camera = std::make_unique<simcam::Camera>(dir.path());
        door = std::make_unique<InProcessDoor>(*camera);
    }
    void Open() { ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK); }
    uint32_t Handle(const std::string& rel) { return camera->HandleOf(rel).value_or(0); }

    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<InProcessDoor> door;
};

TEST_F(CameraCore, SessionRules) {
    // DeviceInfo needs no session; everything else does.
    auto info = door->Transact(op::GetDeviceInfo);
    ASSERT_EQ(info.code, rc::OK);
    ptp::DeviceInfo di;
    ASSERT_TRUE(ptp::ReadDeviceInfo(info.data, &di));
    EXPECT_EQ(di.model, "Vardo Test Camera");
    EXPECT_EQ(di.manufacturer, "Vardo");
    EXPECT_NE(std::find(di.operationsSupported.begin(), di.operationsSupported.end(), op::GetThumb),
              di.operationsSupported.end());
    EXPECT_EQ(di.devicePropertiesSupported, (std::vector<uint16_t>{0x5001, 0x5011, 0x5005, 0xD045}));

    EXPECT_EQ(door->Transact(op::GetStorageIDs).code, rc::SessionNotOpen);
    EXPECT_EQ(door->Transact(op::OpenSession, {0}).code, rc::InvalidParameter);
    Open();
    auto again = door->Transact(op::OpenSession, {7});
    EXPECT_EQ(again.code, rc::SessionAlreadyOpen);
    EXPECT_EQ(again.params, std::vector<uint32_t>{1});
    EXPECT_EQ(door->Transact(op::CloseSession).code, rc::OK);
    EXPECT_EQ(door->Transact(op::GetStorageIDs).code, rc::SessionNotOpen);
    // An operation the camera does not know, with or without a session.
    EXPECT_EQ(door->Transact(0x9999).code, rc::OperationNotSupported);
}

TEST_F(CameraCore, StorageAndObjectTree) {
    Open();
    EXPECT_EQ(ReadArray(door->Transact(op::GetStorageIDs).data), std::vector<uint32_t>{0x00010001});
    EXPECT_EQ(door->Transact(op::GetStorageInfo, {0x00020001}).code, rc::InvalidStorageID);
    ASSERT_EQ(door->Transact(op::GetStorageInfo, {0x00010001}).code, rc::OK);

    uint32_t dcim = Handle("DCIM"), folder = Handle("DCIM/100VARDO");
    uint32_t jpg = Handle("DCIM/100VARDO/IMG_0001.JPG"), avi = Handle("DCIM/100VARDO/MOV_0003.AVI");
    uint32_t wav = Handle("DCIM/100VARDO/IMG_0001.WAV");
    ASSERT_TRUE(dcim && folder && jpg && avi && wav);
    EXPECT_FALSE(camera->HandleOf("DCIM/100VARDO/MOV_0003.THM")) << "a movie's THM is not an object";

    struct Case {
        std::vector<uint32_t> params;
        uint16_t code;
        size_t count;
    } cases[] = {
        {{0xFFFFFFFF}, rc::OK, 6},                    // everything
        {{0x00010001, 0, 0xFFFFFFFF}, rc::OK, 1},     // the root holds DCIM
        {{0x00010001, 0, folder}, rc::OK, 4},
        {{0x00010001, ptp::ofc::EXIF_JPEG, 0}, rc::OK, 2},
        {{0x00010001, 0, jpg}, rc::InvalidParentObject, 0},
        {{0x00010001, 0, 0x7777}, rc::InvalidObjectHandle, 0},
        {{0x00020001}, rc::InvalidStorageID, 0},
    };
    for (const Case& c : cases) {
        auto r = door->Transact(op::GetObjectHandles, c.params);
        EXPECT_EQ(r.code, c.code);
        if (c.code == rc::OK) {
            EXPECT_EQ(ReadArray(r.data).size(), c.count);
        }
        auto n = door->Transact(op::GetNumObjects, c.params);
        EXPECT_EQ(n.code, c.code);
        if (c.code == rc::OK) {
            EXPECT_EQ(n.params, std::vector<uint32_t>{uint32_t(c.count)});
        }
    }

    ObjectInfo f = ReadObjectInfo(door->Transact(op::GetObjectInfo, {folder}).data);
    EXPECT_EQ(f.format, ptp::ofc::Association);
    EXPECT_EQ(f.associationType, 1);
    EXPECT_EQ(f.parent, dcim);
    EXPECT_EQ(f.name, "100VARDO");

    Bytes jpgBytes = simcamtest::ReadAll(dir / "DCIM/100VARDO/IMG_0001.JPG");
    ObjectInfo j = ReadObjectInfo(door->Transact(op::GetObjectInfo, {jpg}).data);
    EXPECT_EQ(j.storage, 0x00010001u);
    EXPECT_EQ(j.format, ptp::ofc::EXIF_JPEG);
    EXPECT_EQ(j.size, jpgBytes.size());
    EXPECT_EQ(j.parent, folder);
    EXPECT_EQ(j.name, "IMG_0001.JPG");
    EXPECT_EQ(j.width, 640u);
    EXPECT_EQ(j.height, 480u);
    EXPECT_EQ(j.captureDate.size(), 15u);
    EXPECT_EQ(j.thumbFormat, ptp::ofc::JFIF);

    EXPECT_EQ(ReadObjectInfo(door->Transact(op::GetObjectInfo, {wav}).data).format, ptp::ofc::WAV);
    EXPECT_EQ(ReadObjectInfo(door->Transact(op::GetObjectInfo, {wav}).data).thumbSize, 0u);
    EXPECT_EQ(door->Transact(op::GetObjectInfo, {0x7777}).code, rc::InvalidObjectHandle);
}

TEST_F(CameraCore, ObjectDataWholeAndPartial) {
    Open();
    uint32_t avi = Handle("DCIM/100VARDO/MOV_0003.AVI");
    Bytes file = simcamtest::ReadAll(dir / "DCIM/100VARDO/MOV_0003.AVI");
    auto whole = door->Transact(op::GetObject, {avi});
    ASSERT_EQ(whole.code, rc::OK);
    EXPECT_EQ(whole.data, file);

    auto part = door->Transact(op::GetPartialObject, {avi, 100, 1000});
    ASSERT_EQ(part.code, rc::OK);
    EXPECT_EQ(part.params, std::vector<uint32_t>{1000});
    EXPECT_EQ(part.data, Bytes(file.begin() + 100, file.begin() + 1100));
    // A range past the end is cut at the end; an offset past it is refused.
    auto tail = door->Transact(op::GetPartialObject, {avi, uint32_t(file.size() - 10), 1000});
    EXPECT_EQ(tail.params, std::vector<uint32_t>{10});
    EXPECT_EQ(door->Transact(op::GetPartialObject, {avi, uint32_t(file.size() + 1), 10}).code, rc::InvalidParameter);
    EXPECT_EQ(door->Transact(op::GetObject, {Handle("DCIM")}).code, rc::InvalidObjectHandle);
}

TEST_F(CameraCore, ThumbnailsFromExifFromPixelsAndFromThm) {
    Open();
    // EXIF thumbnail: the bytes inside the file, as they stand.
    Bytes withExif = simcamtest::ReadAll(dir / "DCIM/100VARDO/IMG_0002.JPG");
    Bytes exifThumb = simcam::ExifThumbnail(withExif);
    ASSERT_FALSE(exifThumb.empty());
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(simcam::JpegSize(exifThumb, &w, &h));
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 60u);
    uint32_t exifJpg = Handle("DCIM/100VARDO/IMG_0002.JPG");
    EXPECT_EQ(door->Transact(op::GetThumb, {exifJpg}).data, exifThumb);
    ObjectInfo oi = ReadObjectInfo(door->Transact(op::GetObjectInfo, {exifJpg}).data);
    EXPECT_EQ(oi.thumbSize, exifThumb.size());
    EXPECT_EQ(oi.thumbWidth, 80u);

    // Big-endian TIFF is read as well.
    Bytes small = simcamtest::MakeJpeg(dir.path(), 32, 24);
    EXPECT_EQ(simcam::ExifThumbnail(simcamtest::WithExifThumbnail(withExif, small, true)).size(), small.size());

    // No EXIF: made from the pixels, fitting 160 x 120 with the picture's shape.
    auto made = door->Transact(op::GetThumb, {Handle("DCIM/100VARDO/IMG_0001.JPG")});
    ASSERT_EQ(made.code, rc::OK);
    ASSERT_TRUE(simcam::JpegSize(made.data, &w, &h));
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 120u);

    // A movie's thumbnail is its THM file.
    EXPECT_EQ(door->Transact(op::GetThumb, {Handle("DCIM/100VARDO/MOV_0003.AVI")}).data,
              simcamtest::ReadAll(dir / "DCIM/100VARDO/MOV_0003.THM"));
    EXPECT_EQ(door->Transact(op::GetThumb, {Handle("DCIM/100VARDO/IMG_0001.WAV")}).code, rc::NoThumbnailPresent);
}

TEST_F(CameraCore, ExifThumbnailWithBrokenOffsetsIsRefused) {
    Bytes jpeg = simcamtest::MakeJpeg(dir.path(), 64, 48);
    Bytes thumb = simcamtest::MakeJpeg(dir.path(), 16, 12);
    Bytes good = simcamtest::WithExifThumbnail(jpeg, thumb);
    ASSERT_EQ(simcam::ExifThumbnail(good), thumb);
    // The IFD1 length entry is at a fixed place: APP1 header 10 bytes, then TIFF offset 26 + 2 + 24 + 8.
    size_t lengthAt = 2 + 10 + 26 + 2 + 24 + 8;
    for (uint32_t bad : {0xFFFFFFF0u, uint32_t(thumb.size() + 100), 2u}) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b[lengthAt + i] = uint8_t(bad >> (8 * i));
        EXPECT_TRUE(simcam::ExifThumbnail(b).empty()) << bad;
    }
    // Cut anywhere inside the segment: never a read past the bytes.
    for (size_t cut = 0; cut < 120; ++cut)
        simcam::ExifThumbnail(std::span(good.data(), cut));
    // The pixel thumbnail still serves a JPEG whose EXIF block is broken.
    Bytes broken = good;
    broken[lengthAt] = 0xF0;
    broken[lengthAt + 3] = 0xFF;
    EXPECT_FALSE(simcam::JpegThumbnail(broken).empty());
}

TEST_F(CameraCore, DeleteAndUpload) {
    Open();
    uint32_t wav = Handle("DCIM/100VARDO/IMG_0001.WAV");
    EXPECT_EQ(door->Transact(op::DeleteObject, {wav}).code, rc::OK);
    EXPECT_FALSE(fs::exists(dir / "DCIM/100VARDO/IMG_0001.WAV"));
    EXPECT_EQ(door->Transact(op::GetObjectInfo, {wav}).code, rc::InvalidObjectHandle);
    uint32_t avi = Handle("DCIM/100VARDO/MOV_0003.AVI");
    EXPECT_EQ(door->Transact(op::DeleteObject, {avi}).code, rc::OK);
    EXPECT_FALSE(fs::exists(dir / "DCIM/100VARDO/MOV_0003.THM")) << "the movie's THM goes with it";
    EXPECT_EQ(door->Transact(op::DeleteObject, {Handle("DCIM")}).code, rc::AccessDenied);

    // SendObject before any SendObjectInfo has nothing to store.
    EXPECT_EQ(door->Transact(op::SendObject, {}, Bytes{1, 2, 3}).code, rc::NoValidObjectInfo);

    ptptest::ObjectInfoSpec upload;
    upload.objectFormat = ptp::ofc::Text;
    upload.objectCompressedSize = 5;
    upload.filename = "NOTE.TXT";
    auto info = door->Transact(op::SendObjectInfo, {0x00010001, 0}, ptptest::BuildObjectInfo(upload));
    ASSERT_EQ(info.code, rc::OK);
    ASSERT_EQ(info.params.size(), 3u);
    EXPECT_EQ(info.params[1], Handle("DCIM/100VARDO"));
    Bytes text = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(door->Transact(op::SendObject, {}, text).code, rc::OK);
    EXPECT_EQ(simcamtest::ReadAll(dir / "DCIM/100VARDO/NOTE.TXT"), text);
    EXPECT_EQ(door->Transact(op::GetObject, {info.params[2]}).data, text);

    // A name that would leave the folder is refused; a size that does not match is not stored.
    upload.filename = "../../escape.txt";
    auto escape = door->Transact(op::SendObjectInfo, {0x00010001, 0}, ptptest::BuildObjectInfo(upload));
    if (escape.code == rc::OK) {
        ASSERT_EQ(door->Transact(op::SendObject, {}, text).code, rc::OK);
        EXPECT_FALSE(fs::exists(dir / "../escape.txt"));
        EXPECT_TRUE(fs::exists(dir / "DCIM/100VARDO/escape.txt"));
    }
    upload.filename = "SHORT.TXT";
    ASSERT_EQ(door->Transact(op::SendObjectInfo, {0x00010001, 0}, ptptest::BuildObjectInfo(upload)).code, rc::OK);
    EXPECT_EQ(door->Transact(op::SendObject, {}, Bytes{1}).code, rc::IncompleteTransfer);
    EXPECT_FALSE(fs::exists(dir / "DCIM/100VARDO/SHORT.TXT"));
    // A truncated ObjectInfo is refused.
    EXPECT_NE(door->Transact(op::SendObjectInfo, {0x00010001, 0}, Bytes(20, 0)).code, rc::OK);
}

TEST_F(CameraCore, DevicePropertiesAndTheirEvents) {
    Open();
    auto desc = door->Transact(op::GetDevicePropDesc, {ptp::dpc::WhiteBalance});
    ASSERT_EQ(desc.code, rc::OK);
    ptp::Reader r(desc.data);
    EXPECT_EQ(r.U16(), ptp::dpc::WhiteBalance);
    EXPECT_EQ(r.U16(), ptp::dt::UINT16);

    auto value = [&](uint16_t code) { return door->Transact(op::GetDevicePropValue, {code}); };
    EXPECT_EQ(value(ptp::dpc::WhiteBalance).data, (Bytes{2, 0}));
    EXPECT_EQ(value(ptp::dpc::BatteryLevel).data, (Bytes{75}));
    EXPECT_EQ(value(ptp::dpc::DateTime).data, ptptest::BuildString("20060314T101520"));
    EXPECT_EQ(value(0x5010).code, rc::DevicePropNotSupported);

    struct Case {
        uint16_t code;
        Bytes data;
        uint16_t result;
    } cases[] = {
        {ptp::dpc::WhiteBalance, {4, 0}, rc::OK},
        {ptp::dpc::WhiteBalance, {3, 0}, rc::InvalidDevicePropValue},  // not in the enumeration
        {ptp::dpc::WhiteBalance, {4}, rc::InvalidDevicePropFormat},    // too short
        {ptp::dpc::WhiteBalance, {4, 0, 0}, rc::InvalidDevicePropFormat},
        {ptp::dpc::BatteryLevel, {50}, rc::AccessDenied},              // read only
        {ptp::dpc::DateTime, ptptest::BuildString("20070102T030405"), rc::OK},
        {0x5010, {0}, rc::DevicePropNotSupported},
    };
    for (const Case& c : cases)
        EXPECT_EQ(door->Transact(op::SetDevicePropValue, {c.code}, c.data).code, c.result) << std::hex << c.code;
    EXPECT_EQ(value(ptp::dpc::WhiteBalance).data, (Bytes{4, 0}));
    EXPECT_EQ(value(ptp::dpc::DateTime).data, ptptest::BuildString("20070102T030405"));

    std::vector<simcam::Event> events = door->TakeEvents();
    ASSERT_EQ(events.size(), 2u) << "one DevicePropChanged per accepted change";
    EXPECT_EQ(events[0].code, ptp::ev::DevicePropChanged);
    EXPECT_EQ(events[0].params[0], ptp::dpc::WhiteBalance);
    EXPECT_EQ(events[1].params[0], ptp::dpc::DateTime);
}

TEST_F(CameraCore, EventsRaisedByTheTest) {
    Open();
    fs::copy_file(dir / "DCIM/100VARDO/IMG_0001.JPG", dir / "DCIM/100VARDO/IMG_0009.JPG");
    std::optional<uint32_t> added = camera->AddObjectFromFile("DCIM/100VARDO/IMG_0009.JPG");
    ASSERT_TRUE(added);
    EXPECT_EQ(ReadObjectInfo(door->Transact(op::GetObjectInfo, {*added}).data).parent, Handle("DCIM/100VARDO"));
    EXPECT_TRUE(camera->RemoveObject(*added));
    EXPECT_FALSE(camera->RemoveObject(*added));
    camera->RaiseEvent(ptp::ev::StoreAdded, {0x00020001});
    camera->RaiseEvent(ptp::ev::CaptureComplete, {5});
    std::vector<simcam::Event> events = door->TakeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].code, ptp::ev::ObjectAdded);
    EXPECT_EQ(events[0].params[0], *added);
    EXPECT_EQ(events[1].code, ptp::ev::ObjectRemoved);
    EXPECT_EQ(events[2].code, ptp::ev::StoreAdded);
    EXPECT_EQ(events[3].code, ptp::ev::CaptureComplete);
    EXPECT_EQ(events[3].numParams, 1);
}

TEST_F(CameraCore, WrongCountsInDatasets) {
    Open();
    camera->WithFaults([](simcam::Faults& f) { f.arrayCountSkew = 1000; });
    for (uint16_t code : {op::GetStorageIDs, op::GetObjectHandles}) {
        auto r = door->Transact(code, {0xFFFFFFFF});
        ptp::Reader reader(r.data);
        std::vector<uint32_t> v;
        EXPECT_FALSE(reader.ArrayU32(v)) << "the count announces more than the bytes hold";
    }
    ptp::DeviceInfo di;
    EXPECT_FALSE(ptp::ReadDeviceInfo(door->Transact(op::GetDeviceInfo).data, &di));
}

} // namespace
