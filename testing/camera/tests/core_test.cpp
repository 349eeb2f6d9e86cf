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
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using simcam::InProcessDoor;
using simcamtest::Bytes;
namespace fs = std::filesystem;
namespace op = ptp::op;
namespace rc = ptp::rc;

// Drives a simulated camera over a temporary card through the in-process door, and checks response
// codes, parameters and datasets against the files on that card. The fixture builds card, camera
// and door for each test; most operations then need Open first, and paths are turned into object
// handles by asking the camera itself. Small readers decode the answers into plain values, such as
// this flat copy of the object info fields the tests compare. The last tests build their own
// cameras, to measure how much of a large file an answer reads and to bound the time spent on a
// FIFO.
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

// The return fills the struct by position, so its order must follow the field order of ObjectInfo
// above. A dataset that fails to parse marks the test as failed but still returns what was read,
// so the caller's own checks run too.
ObjectInfo ReadObjectInfo(const Bytes& data) {
    ptp::ObjectInfo oi;
    EXPECT_TRUE(ptp::ReadObjectInfo(data, &oi));
    EXPECT_EQ(oi.stringsRead, 4);
    return {oi.storageID, oi.objectFormat, oi.objectCompressedSize, oi.thumbFormat, oi.thumbCompressedSize,
            oi.thumbPixWidth, oi.thumbPixHeight, oi.imagePixWidth, oi.imagePixHeight, oi.parentObject,
            oi.associationType, oi.filename, oi.captureDate};
}

// Reads a counted array of 32-bit values. A count larger than the bytes that follow makes ArrayU32
// fail, which is recorded without ending the test.
std::vector<uint32_t> ReadArray(const Bytes& data) {
    ptp::Reader r(data);
    std::vector<uint32_t> v;
    EXPECT_TRUE(r.ArrayU32(v));
    return v;
}

// The door is built on the camera and the camera on the folder, so the members are declared in
// that order: destruction runs backwards, door first and the folder last.
class CameraCore : public ::testing::Test {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir.path());
        camera = std::make_unique<simcam::Camera>(dir.path());
        door = std::make_unique<InProcessDoor>(*camera);
    }
    // Opens session 1, the ID SessionRules expects back. The ASSERT leaves just this helper when
    // it fails, so the calling test goes on and its later requests fail in turn.
    void Open() { ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK); }
    // Gives 0 for a path the camera does not list, which lets a test check several handles at once
    // for being non-zero.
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

    // The same request is made before the session opens and after it closes, and has to be refused
    // both times.
    EXPECT_EQ(door->Transact(op::GetStorageIDs).code, rc::SessionNotOpen);
    // Session ID 0 is refused, and the camera stays without a session, since Open below still
    // succeeds.
    EXPECT_EQ(door->Transact(op::OpenSession, {0}).code, rc::InvalidParameter);
    Open();
    // The refusal carries the ID of the session already open, 1, not the 7 asked for.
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
    // A zero handle would turn the queries below into different ones, because 0 as the parent
    // parameter sets no parent filter; so the test stops here if a path is missing.
    ASSERT_TRUE(dcim && folder && jpg && avi && wav);
    EXPECT_FALSE(camera->HandleOf("DCIM/100VARDO/MOV_0003.THM")) << "a movie's THM is not an object";

    // The parameters are storage, format and parent, in that order, and those left out set no
    // filter. The six objects are DCIM, 100VARDO, two JPEGs, one WAV and one AVI; the last four
    // are the folder's children.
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
    // Both operations get the same parameters and must agree: GetObjectHandles sends the handles
    // as data, while GetNumObjects puts the count in its first response parameter. A refused query
    // has no list to read, so just its code is compared.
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
    // Association type 1 is PTP's generic folder.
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
    // A PTP date without fraction or zone, such as 20060314T101520, has 8 digits, a T and 6
    // digits: 15 characters.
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

    // The parameters are handle, offset and length. Offset 100 with length 1000 covers bytes 100
    // to 1099, and the response parameter repeats how many bytes were sent.
    auto part = door->Transact(op::GetPartialObject, {avi, 100, 1000});
    ASSERT_EQ(part.code, rc::OK);
    EXPECT_EQ(part.params, std::vector<uint32_t>{1000});
    EXPECT_EQ(part.data, Bytes(file.begin() + 100, file.begin() + 1100));
    // A range past the end is cut at the end; an offset past it is refused.
    auto tail = door->Transact(op::GetPartialObject, {avi, uint32_t(file.size() - 10), 1000});
    // Ten bytes are left from an offset of size - 10, so a request for 1000 gets 10 and still
    // succeeds.
    EXPECT_EQ(tail.params, std::vector<uint32_t>{10});
    EXPECT_EQ(door->Transact(op::GetPartialObject, {avi, uint32_t(file.size() + 1), 10}).code, rc::InvalidParameter);
    // A folder has a valid handle but no data, and is answered as if the handle were invalid.
    EXPECT_EQ(door->Transact(op::GetObject, {Handle("DCIM")}).code, rc::InvalidObjectHandle);
}

TEST_F(CameraCore, ThumbnailsFromExifFromPixelsAndFromThm) {
    Open();
    // EXIF thumbnail: the bytes inside the file, as they stand.
    Bytes withExif = simcamtest::ReadAll(dir / "DCIM/100VARDO/IMG_0002.JPG");
    // The expected bytes come from the file through the library's own EXIF reader, so its result
    // is first checked to be a JPEG of 80 x 60 before the camera's answer is compared with it.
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
    // The last argument of WithExifThumbnail selects the big-endian layout. The small thumbnail
    // replaces the one already in the picture, so getting its size back shows that the new block
    // was the one read.
    EXPECT_EQ(simcam::ExifThumbnail(simcamtest::WithExifThumbnail(withExif, small, true)).size(), small.size());

    // No EXIF: made from the pixels, fitting 160 x 120 with the picture's shape.
    auto made = door->Transact(op::GetThumb, {Handle("DCIM/100VARDO/IMG_0001.JPG")});
    // The source is 640 x 480; dividing both sides by 4 gives exactly 160 x 120, so the box is
    // filled without changing the shape.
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
    // The first length is so large that adding an offset to it can wrap around in 32 bits, the
    // second is 100 bytes more than the thumbnail has, and the third leaves room for no more than
    // a start marker.
    for (uint32_t bad : {0xFFFFFFF0u, uint32_t(thumb.size() + 100), 2u}) {
        // Each bad length is written into a fresh copy, low byte first as this little-endian block
        // stores it, so one case does not build on the damage of another.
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
    // Setting the low byte to 0xF0 and the high byte to 0xFF makes the length at least 0xFF0000F0,
    // far past the end of the file, whatever the two middle bytes hold.
    broken[lengthAt] = 0xF0;
    broken[lengthAt + 3] = 0xFF;
    EXPECT_FALSE(simcam::JpegThumbnail(broken).empty());
}

TEST_F(CameraCore, DeleteAndUpload) {
    Open();
    uint32_t wav = Handle("DCIM/100VARDO/IMG_0001.WAV");
    // Deleting an object has to remove the file from the card as well as the handle, so both the
    // folder and a second request with the old handle are checked.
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
    // An upload takes two steps: SendObjectInfo announces name, format and size, and the
    // SendObject after it brings the bytes. The three response parameters are storage, parent and
    // the new object's handle. No parent was named here, so the camera picks DCIM/100VARDO itself.
    auto info = door->Transact(op::SendObjectInfo, {0x00010001, 0}, ptptest::BuildObjectInfo(upload));
    ASSERT_EQ(info.code, rc::OK);
    ASSERT_EQ(info.params.size(), 3u);
    EXPECT_EQ(info.params[1], Handle("DCIM/100VARDO"));
    Bytes text = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(door->Transact(op::SendObject, {}, text).code, rc::OK);
    EXPECT_EQ(simcamtest::ReadAll(dir / "DCIM/100VARDO/NOTE.TXT"), text);
    // The handle promised in the first step has to be the one that serves the stored bytes.
    EXPECT_EQ(door->Transact(op::GetObject, {info.params[2]}).data, text);

    // A name that would leave the folder is refused; a size that does not match is not stored.
    upload.filename = "../../escape.txt";
    auto escape = door->Transact(op::SendObjectInfo, {0x00010001, 0}, ptptest::BuildObjectInfo(upload));
    // Two outcomes pass: a refusal, or acceptance with the directory part dropped, so that the
    // file lands in the picture folder as escape.txt. The upload has to be completed in the second
    // case, since the file exists only after SendObject.
    if (escape.code == rc::OK) {
        ASSERT_EQ(door->Transact(op::SendObject, {}, text).code, rc::OK);
        EXPECT_FALSE(fs::exists(dir / "../escape.txt"));
        EXPECT_TRUE(fs::exists(dir / "DCIM/100VARDO/escape.txt"));
    }
    upload.filename = "SHORT.TXT";
    ASSERT_EQ(door->Transact(op::SendObjectInfo, {0x00010001, 0}, ptptest::BuildObjectInfo(upload)).code, rc::OK);
    // The info still announces 5 bytes from above and one is sent, so the transfer counts as
    // incomplete and no partial file may stay on the card.
    EXPECT_EQ(door->Transact(op::SendObject, {}, Bytes{1}).code, rc::IncompleteTransfer);
    EXPECT_FALSE(fs::exists(dir / "DCIM/100VARDO/SHORT.TXT"));
    // A truncated ObjectInfo is refused.
    EXPECT_NE(door->Transact(op::SendObjectInfo, {0x00010001, 0}, Bytes(20, 0)).code, rc::OK);
}

TEST_F(CameraCore, DevicePropertiesAndTheirEvents) {
    Open();
    auto desc = door->Transact(op::GetDevicePropDesc, {ptp::dpc::WhiteBalance});
    ASSERT_EQ(desc.code, rc::OK);
    // The descriptor starts with the property code and then the data type, both 16 bits, so the
    // reads have to stay in this order.
    ptp::Reader r(desc.data);
    EXPECT_EQ(r.U16(), ptp::dpc::WhiteBalance);
    EXPECT_EQ(r.U16(), ptp::dt::UINT16);

    auto value = [&](uint16_t code) { return door->Transact(op::GetDevicePropValue, {code}); };
    // Values travel in their own type, low byte first: the UINT16 white balance 2 is {2, 0}, and
    // the battery level 75 is a single byte.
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
    // The rows run in order on one camera, so each change stays in force for the rows after it.
    // Two of the seven are accepted, the first white balance and the date.
    for (const Case& c : cases)
        EXPECT_EQ(door->Transact(op::SetDevicePropValue, {c.code}, c.data).code, c.result) << std::hex << c.code;
    // The white balance is still the 4 set by the first row, which shows that the three refused
    // writes after it changed nothing.
    EXPECT_EQ(value(ptp::dpc::WhiteBalance).data, (Bytes{4, 0}));
    EXPECT_EQ(value(ptp::dpc::DateTime).data, ptptest::BuildString("20070102T030405"));

    // The seven writes leave two events, in the order of the accepted changes; refused writes
    // raise none. Each event names the changed property in its first parameter.
    std::vector<simcam::Event> events = door->TakeEvents();
    ASSERT_EQ(events.size(), 2u) << "one DevicePropChanged per accepted change";
    EXPECT_EQ(events[0].code, ptp::ev::DevicePropChanged);
    EXPECT_EQ(events[0].params[0], ptp::dpc::WhiteBalance);
    EXPECT_EQ(events[1].params[0], ptp::dpc::DateTime);
}

TEST_F(CameraCore, EventsRaisedByTheTest) {
    Open();
    // The copy puts a file on the card without telling the camera; AddObjectFromFile then gives it
    // a handle and raises ObjectAdded.
    fs::copy_file(dir / "DCIM/100VARDO/IMG_0001.JPG", dir / "DCIM/100VARDO/IMG_0009.JPG");
    std::optional<uint32_t> added = camera->AddObjectFromFile("DCIM/100VARDO/IMG_0009.JPG");
    ASSERT_TRUE(added);
    EXPECT_EQ(ReadObjectInfo(door->Transact(op::GetObjectInfo, {*added}).data).parent, Handle("DCIM/100VARDO"));
    EXPECT_TRUE(camera->RemoveObject(*added));
    // The second removal finds nothing, returns false and raises no event. That leaves four: the
    // addition, one removal and the two raised by hand below.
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
    // The fault is set after Open, so the session starts normally and the requests below get the
    // wrong counts. It spoils the arrays inside DeviceInfo too, which is why that dataset must
    // also fail to parse.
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

// What this thread has read through the system so far, in bytes ("rchar" of its I/O counts).
uint64_t BytesReadByThisThread() {
    // The count covers what read calls return, even from the page cache, but not pages reached
    // through a memory mapping, and only those of the calling thread. The measure therefore rests
    // on the door answering a request on the thread that makes it.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    // The file holds pairs of a name with its colon and a number, so reading a word and then a
    // value walks it line by line.
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    ADD_FAILURE() << "no read count in /proc/thread-self/io";
    return 0;
}

// A question about a picture of many megabytes is answered from the few bytes it needs (the
// JPEG's headers, a movie's chunk headers, a RAW file's leading block), whatever the picture's
// size: the pictures' tails are holes, so they cost the test no disk.
TEST(CameraReads, AnswersAboutABigPictureFromTheBytesItNeeds) {
    // 16 << 20 is 16 MiB and 64 << 10 is 64 KiB, so an answer may read at most 1/256 of such a
    // file. Reading one whole would go far past the bound.
    constexpr uint64_t kBig = 16 << 20;
    constexpr uint64_t kMostReadForAnAnswer = 64 << 10;
    simcamtest::TempDir dir;
    simcamtest::MakeCard(dir.path());
    const std::string folder = dir / "DCIM/100VARDO";
    fs::copy_file(folder + "/IMG_0002.JPG", folder + "/BIG_0002.JPG");  // with an EXIF thumbnail
    fs::resize_file(folder + "/BIG_0002.JPG", kBig);
    simcamtest::WriteAll(folder + "/BIG_0003.JPG", {0xFF, 0xD8});  // a start marker and no picture
    fs::resize_file(folder + "/BIG_0003.JPG", kBig);
    simcamtest::WriteAll(folder + "/BIG_0004.QXM", {});
    fs::resize_file(folder + "/BIG_0004.QXM", kBig);
    // A movie whose thumbnail chunk follows its frames.
    const Bytes thm = simcamtest::ReadAll(folder + "/MOV_0003.THM");
    // Sizes are little-endian. The LIST size {0, 0, 0, 1} is 0x01000000, which is kBig; the RIFF
    // size {12, 0, 0, 1} adds 12 for "AVI " and the 8-byte LIST header. With the 8 bytes of the
    // RIFF header the file is 20 + kBig long, the length it is given next.
    simcamtest::WriteAll(folder + "/BIG_0005.AVI",
        {'R', 'I', 'F', 'F', 12, 0, 0, 1, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 0, 0, 0, 1});
    fs::resize_file(folder + "/BIG_0005.AVI", 20 + kBig);
    // The thumbnail chunk is added behind the 16 MiB of frames, so finding it means stepping over
    // the LIST by its size instead of reading through it.
    ASSERT_TRUE(simcam::AddMovieThumbnailChunk(folder + "/BIG_0005.AVI", thm));
    simcamtest::WriteAll(folder + "/BIG_0005.THM", thm);

    simcam::CameraDescription description;
    description.vendorExtension = true;
    // Each question goes to a camera of its own, which has read nothing of the card before.
    auto ask = [&](const std::string& file, uint16_t code, std::vector<uint32_t> more, uint64_t* read) {
        simcam::Camera camera(dir.path(), description);
        InProcessDoor door(camera);
        EXPECT_EQ(door.Transact(op::OpenSession, {1}).code, rc::OK);
        // The object's handle goes in front of the question's own parameters. A file the camera
        // does not list gives handle 0, and the answer then fails the caller's check.
        more.insert(more.begin(), camera.HandleOf("DCIM/100VARDO/" + file).value_or(0));
        // The count starts after the camera has been built and the session opened, so what those
        // steps read is left out of the measure.
        const uint64_t before = BytesReadByThisThread();
        InProcessDoor::Result r = door.Transact(code, more);
        if (read)
            *read = BytesReadByThisThread() - before;
        return r;
    };
    // BIG_0002.JPG is a copy of this small picture with a longer tail, so the small one's answers
    // are the expected ones for the big one.
    const InProcessDoor::Result smallThumb = ask("IMG_0002.JPG", op::GetThumb, {}, nullptr);
    const InProcessDoor::Result smallHeaders = ask("IMG_0002.JPG", op::GetPartialObjectInfo, {1}, nullptr);
    ASSERT_EQ(smallThumb.code, rc::OK);
    ASSERT_EQ(smallHeaders.code, rc::OK);

    using Check = std::function<void(const InProcessDoor::Result&)>;
    // The size must be that of the stretched file, while the picture and thumbnail measures remain
    // those of the original headers.
    const Check bigObject = [&](const InProcessDoor::Result& r) {
        ObjectInfo oi = ReadObjectInfo(r.data);
        EXPECT_EQ(oi.size, kBig);
        EXPECT_EQ(oi.width, 320u);
        EXPECT_EQ(oi.height, 240u);
        EXPECT_EQ(oi.thumbSize, smallThumb.data.size());
        EXPECT_EQ(oi.thumbWidth, 80u);
    };
    // One question: the file, the operation, the parameters after the handle, the expected
    // response code and a check of the answer. The check is empty for refusals, which have no
    // content to compare.
    struct Case {
        const char* what;
        std::string file;
        uint16_t code;
        std::vector<uint32_t> more;
        uint16_t answer;
        Check check;
    } cases[] = {
        {"the object info of a picture with an EXIF thumbnail", "BIG_0002.JPG", op::GetObjectInfo, {}, rc::OK, bigObject},
        {"its thumbnail", "BIG_0002.JPG", op::GetThumb, {}, rc::OK,
            [&](const InProcessDoor::Result& r) { EXPECT_EQ(r.data, smallThumb.data); }},
        {"its headers' length (part 1)", "BIG_0002.JPG", op::GetPartialObjectInfo, {1}, rc::OK,
            [&](const InProcessDoor::Result& r) { EXPECT_EQ(r.params, smallHeaders.params); }},
        {"the object info of a start marker and no picture", "BIG_0003.JPG", op::GetObjectInfo, {}, rc::OK,
            [&](const InProcessDoor::Result& r) {
                ObjectInfo oi = ReadObjectInfo(r.data);
                EXPECT_EQ(oi.size, kBig);
                EXPECT_EQ(oi.width, 0u);
                EXPECT_EQ(oi.thumbSize, 0u);
            }},
        {"its thumbnail", "BIG_0003.JPG", op::GetThumb, {}, rc::NoThumbnailPresent, {}},
        {"its headers' length (part 1)", "BIG_0003.JPG", op::GetPartialObjectInfo, {1}, rc::InvalidParameter, {}},
        {"a RAW file's leading block (part 3)", "BIG_0004.QXM", op::GetPartialObjectInfo, {3}, rc::OK,
            [&](const InProcessDoor::Result& r) { EXPECT_EQ(r.params, (std::vector<uint32_t>{4096, 0})); }},
        {"the object info of a movie", "BIG_0005.AVI", op::GetObjectInfo, {}, rc::OK,
            [&](const InProcessDoor::Result& r) { EXPECT_EQ(ReadObjectInfo(r.data).thumbSize, thm.size()); }},
        {"its thumbnail inside it (part 2)", "BIG_0005.AVI", op::GetPartialObjectInfo, {2}, rc::OK,
            [&](const InProcessDoor::Result& r) {
                // The parameters are length, then offset. The chunk starts at 20 + kBig, where the
                // movie ended before it was added, and its data 8 bytes later, after the chunk's
                // name and size.
                EXPECT_EQ(r.params, (std::vector<uint32_t>{uint32_t(thm.size()), uint32_t(20 + kBig + 8)}));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.what);
        uint64_t read = 0;
        InProcessDoor::Result r = ask(c.file, c.code, c.more, &read);
        ASSERT_EQ(r.code, c.answer);
        if (c.check)
            c.check(r);
        // The bound holds for refusals as well: finding that BIG_0003.JPG has no picture must not
        // take a read through its 16 MiB of zeros.
        EXPECT_LE(read, kMostReadForAnAnswer);
    }
}

// A FIFO no one writes standing on the card where a picture was expected is answered at once,
// as a picture of nothing, not waited on.
TEST(CameraReads, AFifoWhereAPictureWasIsAnsweredAtOnce) {
    simcamtest::TempDir dir;
    fs::create_directories(dir / "DCIM/100VARDO");
    ASSERT_TRUE(vardo::test::MakeNotAFile(vardo::test::NotAFile::kFifo, dir / "DCIM/100VARDO/IMG_0001.JPG"));
    // Opening a FIFO for reading normally blocks until a writer comes. The camera is built inside
    // the bounded call too, so a wait while it lists the card is caught as well as one while it
    // answers.
    const int status = vardo::test::RunBounded([&] {
        simcam::CameraDescription description;
        description.vendorExtension = true;
        simcam::Camera camera(dir.path(), description);
        InProcessDoor door(camera);
        door.Transact(op::OpenSession, {1});
        const uint32_t handle = camera.HandleOf("DCIM/100VARDO/IMG_0001.JPG").value_or(0);
        ptp::ObjectInfo info;
        // The FIFO must still be listed and described: handle 0 from a missing object would give
        // no readable object info and make this false.
        const bool described = ptp::ReadObjectInfo(door.Transact(op::GetObjectInfo, {handle}).data, &info) &&
                               info.thumbCompressedSize == 0 && info.imagePixWidth == 0;
        const bool answered = door.Transact(op::GetThumb, {handle}).code == rc::NoThumbnailPresent &&
                              door.Transact(op::GetPartialObjectInfo, {handle, 1}).code == rc::InvalidParameter;
        // The outcome leaves as a status, 0 for the right answers and 1 for wrong ones, which
        // keeps a wrong answer apart from the -1 of a wait that never ended.
        return described && answered ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the camera still waited on it after the watchdog's bound";
}

} // namespace
