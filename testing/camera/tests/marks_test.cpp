// The camera's mark files: written into its MISC folder, served as DPOF objects whose bytes
// are the files'.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/MarkFiles.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPObjectInfo.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace op = ptp::op;
namespace rc = ptp::rc;
using simcamtest::Bytes;

// Checks the mark files a camera keeps about chosen pictures, on the card and as text. The first
// test writes them into a card, opens a session and fetches them back through PTP, comparing the
// bytes with the files on disk. The second calls the text makers directly and looks at the
// opening, the job count, a picture path and the line ends. ReadArray() decodes a handle list and
// fails the test if the data is no such array.
std::vector<uint32_t> ReadArray(const Bytes& data) {
    ptp::Reader r(data);
    std::vector<uint32_t> v;
    EXPECT_TRUE(r.ArrayU32(v));
    return v;
}

TEST(CameraMarks, MarkFilesAreDPOFObjectsInMISC) {
    simcamtest::TempDir dir;
    simcamtest::MakeCard(dir.path());
    simcam::Marks marks;
    marks.print = {"DCIM/100VARDO/IMG_0001.JPG", "DCIM/100VARDO/IMG_0002.JPG"};
    marks.slideShow = {"DCIM/100VARDO/IMG_0002.JPG"};
    marks.transfer = {"DCIM/100VARDO/MOV_0003.AVI"};
    // Written before the Camera is built, so they are on the card it starts from.
    ASSERT_TRUE(simcam::WriteMarkFiles(dir.path(), marks));
    simcam::Camera camera(dir.path());
    simcam::InProcessDoor door(camera);
    ASSERT_EQ(door.Transact(op::OpenSession, {1}).code, rc::OK);

    // The second parameter keeps the list to DPOF objects; the 0 after it sets no parent folder.
    auto list = door.Transact(op::GetObjectHandles, {0x00010001, ptp::ofc::DPOF, 0});
    ASSERT_EQ(list.code, rc::OK);
    std::set<std::string> names;
    for (uint32_t h : ReadArray(list.data)) {
        ptp::ObjectInfo oi;
        ASSERT_TRUE(ptp::ReadObjectInfo(door.Transact(op::GetObjectInfo, {h}).data, &oi));
        EXPECT_EQ(oi.parentObject, camera.HandleOf("MISC").value_or(0));
        names.insert(oi.filename);
        Bytes data = door.Transact(op::GetObject, {h}).data;
        EXPECT_EQ(data, simcamtest::ReadAll(dir / ("MISC/" + oi.filename))) << oi.filename;
    }
    EXPECT_EQ(names, (std::set<std::string>{"AUTPRINT.MRK", "AUTPLAY.MRK", "AUTXFER.MRK"}));
}

TEST(CameraMarks, TextsAsTheCameraWritesThem) {
    const std::vector<std::string> pictures = {"DCIM/100VARDO/IMG_0001.JPG", "DCIM/100VARDO/IMG_0002.JPG"};
    struct {
        const char* what;
        std::string text;
        std::string begins;
        // A print order has one job per picture, so 2 here; a slide show and a transfer put both
        // pictures in one job, and the PRE form has no job sections.
        size_t jobs;
    } cases[] = {
        {"print order", simcam::PrintMarkText(pictures, simcam::MarkFormat::DPOF, "01.10"), "[HDR]\r\nGEN REV = 01.10\r\n", 2},
        {"slide show", simcam::SlideShowMarkText(pictures, simcam::MarkFormat::DPOF, "01.00"), "[HDR]\r\nGEN REV = 01.00\r\n", 1},
        {"transfer", simcam::TransferMarkText(pictures, simcam::MarkFormat::DPOF, "01.10"), "[HDR]", 1},
        {"PRE print order", simcam::PrintMarkText(pictures, simcam::MarkFormat::PRE, ""), "<PRE>\r\n", 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.text.rfind(c.begins, 0), 0u) << c.what;
        size_t jobs = 0;
        for (size_t p = c.text.find("[JOB]"); p != std::string::npos; p = c.text.find("[JOB]", p + 1))
            ++jobs;
        EXPECT_EQ(jobs, c.jobs) << c.what;
        // Paths are relative to the MISC folder, so they climb out of it with .. first.
        EXPECT_NE(c.text.find("<IMG SRC = \"..\\DCIM\\100VARDO\\IMG_0002.JPG\">\r\n"), std::string::npos) << c.what;
        // Each line feed must have a carriage return before it; p > 0 keeps a leading one from
        // reading before the text.
        for (size_t p = c.text.find('\n'); p != std::string::npos; p = c.text.find('\n', p + 1))
            EXPECT_TRUE(p > 0 && c.text[p - 1] == '\r') << c.what << " at " << p;
    }
}

} // namespace
