// Asking the simulated camera whether an item is marked: the mark file is found among the
// camera's DPOF objects by the names of the bundle's string list, its first block is read with
// GetPartialObject, and the item's DCIM paths are searched in it.
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKMarkFile.h"
#include "VKSDK_Source/VKResources.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPObjectInfo.h"
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/MarkFiles.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

namespace op = ptp::op;
namespace rc = ptp::rc;

// The storage whose objects are listed when looking for mark files.
constexpr uint32_t kStorage = 0x00010001;
// 32768 bytes are asked for at most, so an item named beyond them in a longer mark file would not
// be seen.
constexpr uint32_t kBlock = 0x8000;
const std::string kImage = "DCIM\\100VARDO\\IMG_0001.JPG";
const std::string kSound = "DCIM\\100VARDO\\IMG_0001.WAV";
const std::string kOther = "DCIM\\100VARDO\\IMG_0002.JPG";

// Gives each test a fresh card folder and, once StartCamera is called, a camera serving it. Tests
// normally write their mark files first and start the camera afterwards; a file written later has
// to be announced with AddObjectFromFile.
class CameraMarks : public ::testing::Test {
protected:
    // The names of the mark files come from the bundle's strings, so the bundle must be known to
    // the process before SetUp opens its resources. Once for the whole suite is enough.
    static void SetUpTestSuite() {
        const char* dir = PTARMIGAN_BUNDLE_DIR;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir),
            CFIndex(std::strlen(dir)), true);
        CFBundleCreate(nullptr, url);
        CFRelease(url);
    }
    void SetUp() override {
        simcamtest::MakeCard(dir.path());
        // The resource map stays open for the whole test and is balanced by the close in TearDown.
        ASSERT_EQ(OpenVKSDKRes(), 0);
    }
    void TearDown() override {
        CloseVKSDKRes();
        door.reset();
    }

    void StartCamera() {
        door.reset(); // the door leaves its camera before the camera goes
        camera = std::make_unique<simcam::Camera>(dir.path());
        door = std::make_unique<simcam::InProcessDoor>(*camera);
        // PTP object operations need an open session, so a failure here ends the start at once.
        ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK);
    }

    // Builds the two callbacks the search works through, backed by real PTP operations. They
    // capture the fixture and use its door at the time of the call, so the camera must be started
    // before they run.
    MarkFileAccess Access(const std::string& main, const std::string& second = "") {
        MarkFileAccess a;
        a.listMarkObjects = [this](std::vector<std::pair<UInt32, std::string>>* objects) -> vkResult {
            // Asks only for objects of the DPOF format; the final 0 sets no limit to a particular
            // folder.
            auto list = door->Transact(op::GetObjectHandles, {kStorage, ptp::ofc::DPOF, 0});
            // Camera failures are translated into SDK codes here, because the search above deals
            // only in vkResult.
            if (list.code != rc::OK)
                return PTPResponseCodeToVKErrorCode(list.code);
            ptp::Reader r(list.data);
            std::vector<uint32_t> handles;
            if (!r.ArrayU32(handles))
                return kVKErrGeneral;
            for (uint32_t h : handles) {
                ptp::ObjectInfo oi;
                if (!ptp::ReadObjectInfo(door->Transact(op::GetObjectInfo, {h}).data, &oi))
                    return kVKErrGeneral;
                // The handle is kept beside the file name: the name picks the mark file, and the
                // handle is what the read callback needs.
                objects->emplace_back(h, oi.filename);
            }
            return 0;
        };
        a.readFirstBlock = [this](UInt32 handle, std::vector<UInt8>* bytes) -> vkResult {
            // A file shorter than the block simply delivers fewer bytes, so the buffer takes its
            // size from the reply.
            auto part = door->Transact(op::GetPartialObject, {handle, 0, kBlock});
            if (part.code != rc::OK)
                return PTPResponseCodeToVKErrorCode(part.code);
            bytes->assign(part.data.begin(), part.data.end());
            return 0;
        };
        a.mainPath = main;
        a.secondPath = second;
        return a;
    }

    // The flags start at 9, which is neither answer, so a flag that was never written fails the
    // comparisons.
    struct Answers {
        UInt16 print = 9, slide = 9, transfer = 9;
        vkResult result = 0;
    };
    // Asks the three questions separately. The slide show may be spread over three files, so it is
    // asked with three names at once.
    Answers Ask(const std::string& main, const std::string& second = "") {
        MarkFileAccess a = Access(main, second);
        Answers out;
        vkResult r[3] = {IsMarkedInListedFiles(a, {kMarkListPrint}, &out.print),
            IsMarkedInListedFiles(a, {kMarkListSlide1, kMarkListSlide2, kMarkListSlide3}, &out.slide),
            IsMarkedInListedFiles(a, {kMarkListTransfer}, &out.transfer)};
        // One result stands for all three questions: it stays 0 only if none failed, and otherwise
        // holds the last failure.
        for (vkResult x : r)
            if (x != 0)
                out.result = x;
        return out;
    }

    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::InProcessDoor> door;
};

TEST_F(CameraMarks, EachKindInDPOFAndPRE) {
    // Both formats must give the same answers. The second round writes its files to the same card
    // and starts a new camera over them.
    for (simcam::MarkFormat format : {simcam::MarkFormat::DPOF, simcam::MarkFormat::PRE}) {
        simcam::Marks marks;
        marks.format = format;
        marks.print = {"DCIM/100VARDO/IMG_0001.JPG"};
        // Marks are given with forward slashes, while the questions below use the backslash form
        // of the same paths.
        marks.slideShow = {"DCIM/100VARDO/IMG_0002.JPG", "DCIM/100VARDO/IMG_0001.WAV"};
        marks.transfer = {"DCIM/100VARDO/IMG_0002.JPG"};
        ASSERT_TRUE(simcam::WriteMarkFiles(dir.path(), marks));
        StartCamera();
        const char* kind = format == simcam::MarkFormat::DPOF ? "DPOF" : "PRE";

        Answers image = Ask(kImage);
        EXPECT_EQ(image.result, 0u) << kind;
        EXPECT_EQ(image.print, 1) << kind;
        EXPECT_EQ(image.slide, 0) << kind;
        EXPECT_EQ(image.transfer, 0) << kind;

        // The image alone is not in the slide show (0 above). Its sound file is, so adding the
        // second path turns the answer into 1.
        Answers withSound = Ask(kImage, kSound);
        EXPECT_EQ(withSound.slide, 1) << kind << ": the item's second file is in the slide show";

        Answers other = Ask(kOther);
        EXPECT_EQ(other.result, 0u) << kind;
        EXPECT_EQ(other.print, 0) << kind;
        EXPECT_EQ(other.slide, 1) << kind;
        EXPECT_EQ(other.transfer, 1) << kind;
    }
}

TEST_F(CameraMarks, ThirdSlideShowFileAndNoFilesAtAll) {
    StartCamera();
    // With no mark files on the card the answer is success and unmarked, not a file error.
    Answers none = Ask(kImage);
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(none.print + none.slide + none.transfer, 0);

    // Only one of the slide show files exists, so the search has to go on past names the camera
    // does not have.
    ASSERT_TRUE(vardo::test::WriteFile(dir / "MISC/AUTPLAY2.MRK",
        simcam::SlideShowMarkText({"DCIM/100VARDO/IMG_0001.JPG"}, simcam::MarkFormat::DPOF, "01.10")));
    // The camera was started before this file was written, so it has to be told about the new
    // object.
    ASSERT_TRUE(camera->AddObjectFromFile("MISC/AUTPLAY2.MRK"));
    Answers third = Ask(kImage);
    EXPECT_EQ(third.result, 0u);
    EXPECT_EQ(third.slide, 1);
    EXPECT_EQ(third.print, 0);
}

TEST_F(CameraMarks, NewerOrForeignFilesAndFailedReads) {
    simcam::Marks marks;
    marks.print = {"DCIM/100VARDO/IMG_0001.JPG"};
    // This version is newer than the reader accepts, so the print question must fail even though
    // the file names the image.
    marks.version = "01.20";
    marks.transfer = {"DCIM/100VARDO/IMG_0001.JPG"};
    ASSERT_TRUE(simcam::WriteMarkFiles(dir.path(), marks));
    ASSERT_TRUE(vardo::test::WriteFile(dir / "MISC/AUTPLAY.MRK", std::string("not a mark file\r\n")));
    StartCamera();
    MarkFileAccess a = Access(kImage);
    UInt16 flag = 9;
    EXPECT_EQ(IsMarkedInListedFiles(a, {kMarkListPrint}, &flag), kVKErrMarkFileVersion);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(IsMarkedInListedFiles(a, {kMarkListSlide1}, &flag), kVKErrFileNotFound);

    // A file the camera cannot deliver is no mark; any other failure is the answer.
    struct {
        // What the replaced read callback returns. Both 0x0C000022 and the bare 0x22 turn into
        // success without a mark, while kVKErrDeviceGone is passed on unchanged.
        vkResult read;
        vkResult expected;
    } reads[] = {{0x0C000022, 0}, {0x00000022, 0}, {kVKErrDeviceGone, kVKErrDeviceGone}};
    for (auto& c : reads) {
        // Only the read is replaced. The listing still comes from the camera, so the transfer file
        // is found and its read is really attempted.
        a.readFirstBlock = [&](UInt32, std::vector<UInt8>*) { return c.read; };
        EXPECT_EQ(IsMarkedInListedFiles(a, {kMarkListTransfer}, &flag), c.expected) << std::hex << c.read;
        EXPECT_EQ(flag, 0);
    }
    // A read that succeeds but delivers no bytes counts as unmarked too.
    a.readFirstBlock = [](UInt32, std::vector<UInt8>* bytes) {
        bytes->clear();
        return vkResult(0);
    };
    EXPECT_EQ(IsMarkedInListedFiles(a, {kMarkListTransfer}, &flag), 0u);
    // A name the string list does not have.
    EXPECT_EQ(IsMarkedInListedFiles(a, {7}, &flag), kVKErrFileNotFound);
}

} // namespace
