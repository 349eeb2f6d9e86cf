// The direct senders, which need no camera object: each sends its operation to the simulated
// camera behind the real device host and answers whether the message went, leaving the
// camera's response code (and data or response parameters) to the caller.
#include "kestrel/KTLPTPTransport.h"

#include "imagecapture/ImageCapture.h"
#include "testing/ptp/DatasetBuilder.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

using Bytes = std::vector<UInt8>;
constexpr UInt32 kStorage = 0x00010001;
// Handles follow the folder tree: DCIM is 1, 100VARDO is 2 and the picture 3.
enum : UInt32 { kPicture = 3 };

class DirectSenders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The card is filled before the first Image Capture call, so the picture is there when the
        // camera reads its folder.
        std::filesystem::create_directories(folder.Path("card/DCIM/100VARDO"));
        // Since 13 is odd, the pattern repeats only after 256 bytes, so data read from a slightly
        // wrong offset does not match.
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = UInt8(i * 13);
        vardo::test::WriteFile(folder.Path("card/DCIM/100VARDO/IMG_0001.JPG"), picture);
        std::string runtime = folder.Path("run");
        mkdir(runtime.c_str(), 0700);
        // The environment has to be complete before ICAGetDeviceList, the first call that needs
        // the host and its simulated camera.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_SIMCAM_FOLDERS", folder.Path("card").c_str(), 1);
        ICAGetDeviceListPB list {};
        ASSERT_EQ(ICAGetDeviceList(&list, nullptr), 0);
        ICAGetNthChildPB child {};
        child.parentObject = list.object;
        // The camera appears some time after the host answers. The loop asks every 10 ms, up to
        // 500 times (about five seconds), and the check on the device below reports a camera that
        // never came.
        for (int i = 0; i < 500 && ICAGetNthChild(&child, nullptr) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        device = child.childObject;
        ASSERT_NE(device, 0u);
    }
    // Runs before the fixture's members are destroyed, so the connection is dropped while the card
    // and runtime folders still exist.
    void TearDown() override { vardo::imagecapture::DisconnectFromHost(); }

    vardo::test::TempFolder folder {"kestrel-direct"};
    // Parentheses matter here: they give 3000 zero bytes, where braces would mean a list with one
    // element.
    Bytes picture = Bytes(3000);
    ICAObject device = 0;
};

TEST_F(DirectSenders, EachSendsItsOperationAndHandsBackTheCamerasAnswer)
{
    UInt16 rc = 0;
    UInt32 delivered = 0;
    UInt32 out[4] = {};
    Bytes buffer(64 * 1024);

    // Reads.
    ASSERT_TRUE(ptplib_GetStorageIDs(device, nullptr, 0, buffer.data(), UInt32(buffer.size()), &rc, &delivered));
    EXPECT_EQ(rc, 0x2001);
    // The dataset is a 4-byte count followed by one 4-byte storage ID, which is why the ID is read
    // at offset 4.
    EXPECT_EQ(delivered, 8u);
    UInt32 id;
    memcpy(&id, buffer.data() + 4, 4);
    EXPECT_EQ(id, kStorage);
    const UInt32 object[] = {kPicture};
    ASSERT_TRUE(ptplib_GetObject(device, object, 1, buffer.data(), UInt32(buffer.size()), &rc, &delivered));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + delivered), picture);
    // Handle, offset and length: 20 bytes from offset 10 are bytes 10 to 29, so the expected range
    // ends before 30.
    const UInt32 part[] = {kPicture, 10, 20};
    ASSERT_TRUE(ptplib_GetPartialObject(device, part, 3, buffer.data(), UInt32(buffer.size()), &rc, &delivered));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + delivered), Bytes(picture.begin() + 10, picture.begin() + 30));
    // Data beyond the caller's room is not copied.
    Bytes small(100, 0xEE);
    // The vector holds 100 bytes but the call is told 50. A copy that went too far would change
    // the 0xEE marks in the second half, still inside memory the test owns.
    EXPECT_FALSE(ptplib_GetObject(device, object, 1, small.data(), 50, &rc, &delivered));
    EXPECT_TRUE(std::all_of(small.begin() + 50, small.end(), [](UInt8 b) { return b == 0xEE; }));

    // Without data, with response parameters.
    const UInt32 everything[] = {kStorage, 0, 0};
    ASSERT_TRUE(ptplib_GetNumObjects(device, everything, 3, &rc, out));
    EXPECT_EQ(rc, 0x2001);
    // Folders count as objects too: DCIM, 100VARDO and the picture.
    EXPECT_EQ(out[0], 3u);
    ASSERT_TRUE(ptplib_GetPartialObjectInfo(device, object, 1, &rc, out));
    EXPECT_EQ(out[0], picture.size());
    // An operation the camera does not know: the message went, the camera said no.
    EXPECT_TRUE(ptplib_PowerDown(device, nullptr, 0, &rc, nullptr));
    EXPECT_EQ(rc, 0x2005);

    // Data to the camera.
    const UInt32 white[] = {0x5005};
    // The value 4 as a 16-bit number, low byte first; reading the property back below must give
    // the same two bytes.
    const UInt8 four[] = {4, 0};
    ASSERT_TRUE(ptplib_SetDevicePropValue(device, white, 1, four, 2, &rc, nullptr));
    EXPECT_EQ(rc, 0x2001);
    UInt32 param1 = 0;
    ASSERT_TRUE(ptplib_GetDevicePropValue(device, 0x5005, buffer.data(), UInt32(buffer.size()), &rc, &delivered, &param1));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + delivered), (Bytes {4, 0}));

    ptptest::ObjectInfoSpec described;
    // Announces the same 5 bytes that SendObject delivers below, into folder 2 (100VARDO).
    described.objectCompressedSize = 5;
    described.parentObject = 2;
    described.filename = "NEW_0001.JPG";
    Bytes info = ptptest::BuildObjectInfo(described);
    const UInt32 where[] = {kStorage, 2};
    ASSERT_TRUE(ptplib_SendObjectInfo(device, where, 2, info.data(), UInt32(info.size()), &rc, out));
    EXPECT_EQ(rc, 0x2001);
    // The third response parameter is the new object's handle, and 0 is no valid handle.
    EXPECT_NE(out[2], 0u);
    const Bytes data = {1, 2, 3, 4, 5};
    // Takes no parameters, because PTP ties the data to the SendObjectInfo just before it. Another
    // order would leave the camera without a name or place for the bytes.
    ASSERT_TRUE(ptplib_SendObject(device, nullptr, 0, data.data(), UInt32(data.size()), &rc, nullptr));
    EXPECT_EQ(rc, 0x2001);
    EXPECT_EQ(vardo::test::ReadBytes(folder.Path("card/DCIM/100VARDO/NEW_0001.JPG")), data);

    // A device that is not there: the message itself fails.
    EXPECT_FALSE(ptplib_CloseSession(0x7FFFFFF0, nullptr, 0, &rc, nullptr));
}

} // namespace
