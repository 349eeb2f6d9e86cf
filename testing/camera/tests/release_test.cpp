// Remote release of the simulated camera: captures announced as released objects, the view
// finder's frames in chunks, and a camera without release control.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

namespace {

using simcam::InProcessDoor;
namespace op = ptp::op;
namespace rc = ptp::rc;

// There is no SetUp: each test calls Start with its own description before it uses camera or door,
// which are null until then. Start takes the description by value, so switching on vendorExtension
// leaves the caller's copy as it was.
class ReleaseCamera : public ::testing::Test {
protected:
    void Start(simcam::CameraDescription d) {
        simcamtest::MakeCard(dir.path());
        d.vendorExtension = true;
        camera = std::make_unique<simcam::Camera>(dir.path(), d);
        door = std::make_unique<InProcessDoor>(*camera);
        ASSERT_EQ(door->Transact(op::OpenSession, {1}).code, rc::OK);
    }
    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<InProcessDoor> door;
};

TEST_F(ReleaseCamera, ACaptureWritesAPictureAndAnnouncesItAsReleased) {
    Start({});
    for (uint16_t code : {op::InitiateCapture, op::RC_Capture})
        EXPECT_EQ(door->Transact(code, {0, 0}).code, rc::DeviceBusy) << "outside release control";
    ASSERT_EQ(door->Transact(op::InitiateReleaseControl).code, rc::OK);
    // Drops the events queued so far, so that the list compared below holds only what the capture
    // raised.
    door->TakeEvents();
    ASSERT_EQ(door->Transact(op::InitiateCapture, {0, 0}).code, rc::OK);
    std::optional<uint32_t> h = camera->HandleOf(simcam::CapturedPicturePath(1));
    ASSERT_TRUE(h);
    EXPECT_EQ(simcamtest::ReadAll(dir / simcam::CapturedPicturePath(1)), simcam::CapturedPicture(1));
    std::vector<std::pair<uint16_t, uint32_t>> seen;
    // Each event is reduced to its code and first parameter, with 0 standing in when it has none.
    // The vectors are compared whole, so a missing, extra or reordered event fails the test.
    for (const simcam::Event& e : door->TakeEvents())
        seen.push_back({e.code, e.numParams ? e.params[0] : 0});
    std::vector<std::pair<uint16_t, uint32_t>> expected = {
        {ptp::ev::ObjectAdded, *h}, {0xC009, *h}, {0xC008, *h}, {ptp::ev::CaptureComplete, 0}};
    EXPECT_EQ(seen, expected);
    // The released image and its thumbnail are ordinary objects.
    auto picture = door->Transact(op::GetObject, {*h});
    EXPECT_EQ(picture.data, simcam::CapturedPicture(1));
    auto thumb = door->Transact(op::GetThumb, {*h});
    uint32_t w = 0, hgt = 0;
    EXPECT_TRUE(simcam::JpegSize(thumb.data, &w, &hgt));
    // The second capture goes through the other operation and must yield picture 2, so both
    // operations share one numbering.
    EXPECT_EQ(door->Transact(op::RC_Capture).code, rc::OK);
    EXPECT_TRUE(camera->HandleOf(simcam::CapturedPicturePath(2)));
}

TEST_F(ReleaseCamera, ViewFinderFramesComeInChunksWithTheirWholeSize) {
    simcam::CameraDescription d;
    d.viewFinderWidth = 320;
    d.viewFinderHeight = 240;
    Start(d);
    EXPECT_EQ(door->Transact(op::RC_InitiateViewFinder).code, rc::DeviceBusy);
    ASSERT_EQ(door->Transact(op::InitiateReleaseControl).code, rc::OK);
    ASSERT_EQ(door->Transact(op::RC_InitiateViewFinder).code, rc::OK);
    for (uint32_t frame = 0; frame < 2; ++frame) {
        simcam::Bytes expected = simcam::ViewFinderFrame(d, frame);
        // The frame has to be larger than one chunk, or the loop below would be done after a
        // single answer and show nothing about joining chunks.
        ASSERT_GT(expected.size(), simcam::kViewFinderChunk);
        simcam::Bytes got;
        while (got.size() < expected.size()) {
            auto r = door->Transact(op::RC_GetViewFinderData);
            ASSERT_EQ(r.code, rc::OK);
            // Every chunk carries the size of the whole frame as its first parameter, not the size
            // of the chunk or of what remains.
            ASSERT_EQ(r.params.at(0), expected.size());
            ASSERT_LE(r.data.size(), simcam::kViewFinderChunk);
            // An empty answer with code OK would never let got grow, and the loop would not end.
            ASSERT_FALSE(r.data.empty());
            got.insert(got.end(), r.data.begin(), r.data.end());
        }
        // The camera moves to the next frame once the last chunk is taken: the first request of
        // the second round must begin frame 1, with no call in between to ask for it.
        EXPECT_EQ(got, expected);
    }
    // If both frames had the same bytes, the loop would also pass with a camera that repeats frame
    // 0.
    EXPECT_NE(simcam::ViewFinderFrame(d, 0), simcam::ViewFinderFrame(d, 1));
    ASSERT_EQ(door->Transact(op::RC_TerminateViewFinder).code, rc::OK);
    EXPECT_EQ(door->Transact(op::RC_GetViewFinderData).code, rc::DeviceBusy);
}

TEST_F(ReleaseCamera, WithoutReleaseControlTheOperationsAreNotOffered) {
    simcam::CameraDescription d;
    d.releaseControl = false;
    // Start still switches on vendorExtension, so releaseControl is the setting under test.
    // InitiateCapture now answers OperationNotSupported, where a camera that has release control
    // but is not in it answers DeviceBusy.
    Start(d);
    for (uint16_t code : {op::InitiateReleaseControl, op::TerminateReleaseControl, op::InitiateCapture,
             op::RC_InitiateViewFinder, op::RC_GetViewFinderData})
        EXPECT_EQ(door->Transact(code).code, rc::OperationNotSupported) << std::hex << code;
}

} // namespace
