// The PTP command wrappers: every row of the list against a recording entry point (record
// bytes, sizes, wanted parameters, copy-back, the eight operations never sent), the edge cases
// the wrappers must keep, and the wrappers over the simulated camera through the test binding.
#include "haulier/Classes/Engine/SendCommand.h"
#include "testing/haulier/SimBinding.h"

#include "ptp/PTPCodes.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace {

struct Recorded {
    int calls = 0;
    std::vector<uint8_t> command;
    uint32_t commandSize = 0, responseSize = 0;
    uint16_t wantedAtCall = 0;
    vkHSource source = nullptr;
};
Recorded gRec;
vkResult gAnswer = 0;
uint32_t gReceived = 0;  // bytes of data the fake camera sends in a data-in phase

vkResult Recorder(vkHSource source, const void* command, uint32_t commandSize, void* response, uint32_t responseSize,
                  uint32_t* usedSize) {
    ++gRec.calls;
    gRec.source = source;
    const uint8_t* c = static_cast<const uint8_t*>(command);
    gRec.command.assign(c, c + std::max<uint32_t>(commandSize, 39));
    gRec.commandSize = commandSize;
    gRec.responseSize = responseSize;
    std::memcpy(&gRec.wantedAtCall, response, 2);
    auto* rec = static_cast<_IW_PTP_VENDOR_DATA_OUT*>(response);
    uint32_t room = responseSize > 30 ? responseSize - 30 : 0;
    if (c[34] == 3) {  // data phase byte of the record (offset 34)
        uint32_t n = std::min(gReceived, room);
        std::memset(rec->Data, 0xAB, n);
        *usedSize = n + 30;
    }
    rec->ResponseParams[0] = 0x55;
    return gAnswer;
}

class Wrappers : public ::testing::Test {
protected:
    void SetUp() override {
        gRec = {};
        gAnswer = 0;
        gReceived = 0;
        pVKSendPTPCommand = Recorder;
        sc.setvkHSource(reinterpret_cast<vkHSource>(0x1234));
    }
    void TearDown() override { pVKSendPTPCommand = nullptr; }
    uint32_t U32At(size_t at) const {
        uint32_t v;
        std::memcpy(&v, gRec.command.data() + at, 4);
        return v;
    }
    SendCommand sc;
};

TEST_F(Wrappers, EveryRowFillsItsRecordAndSizes) {
    const std::set<uint16_t> notSent = {0x1002, 0x1003, 0x1010, 0x1011, 0x1013, 0x1018, 0x1019, 0x101A};
    const std::set<uint16_t> dataOut = {0x100C, 0x100D, 0x1016, 0x9006, 0x9011, 0x9019, 0x9024, 0x9025, 0x9030, 0x9FFE};
    const std::set<uint16_t> callerSized = {0x9001, 0x9002};  // no data, but the caller's size
    ASSERT_EQ(SCRowCount(), 78u);
    for (size_t i = 0; i < SCRowCount(); ++i) {
        const SCRow& row = SCRowAt(i);
        SCOPED_TRACE(row.name);
        gRec = {};
        const uint32_t size = 100;
        std::vector<uint8_t> buffer(size, 0x11);
        std::vector<uint8_t> response(size + 32, 0);
        uint16_t preset = 0x0707;
        std::memcpy(response.data(), &preset, 2);
        vkResult r = sc.Send(SC(i), {11, 22, 33, 44, 55}, buffer.data(), size, response.data());
        EXPECT_EQ(r, 0u);
        if (notSent.count(row.code)) {
            EXPECT_EQ(gRec.calls, 0) << "never sent";
            EXPECT_EQ(buffer, std::vector<uint8_t>(size, 0x11));
            continue;
        }
        ASSERT_EQ(gRec.calls, 1);
        EXPECT_EQ(gRec.source, reinterpret_cast<vkHSource>(0x1234));
        uint16_t code;
        std::memcpy(&code, gRec.command.data(), 2);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(U32At(2), 0u);
        EXPECT_EQ(U32At(6), 0u);
        uint32_t count = U32At(30);
        EXPECT_EQ(count, uint32_t(row.params));
        for (uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(U32At(10 + 4 * k), k < count ? (k == 2 && row.code == 0x901C ? 0u : 11u * (k + 1)) : 0u) << k;
        uint32_t phase = U32At(34);
        if (dataOut.count(row.code)) {
            EXPECT_EQ(phase, 4u);
            EXPECT_EQ(gRec.commandSize, size + 38);
            EXPECT_EQ(std::vector<uint8_t>(gRec.command.begin() + 38, gRec.command.begin() + 38 + size), buffer);
            EXPECT_EQ(gRec.responseSize, 31u);
        } else {
            EXPECT_EQ(gRec.commandSize, 39u);
            if (phase == 3)
                EXPECT_EQ(gRec.responseSize, size);
            else if (row.code == 0x9003)
                EXPECT_EQ(gRec.responseSize, 65536u);
            else
                EXPECT_EQ(gRec.responseSize, callerSized.count(row.code) ? size : 79u);
        }
        EXPECT_EQ(gRec.wantedAtCall, row.wanted >= 0 ? uint16_t(row.wanted) : preset);
    }
}

TEST_F(Wrappers, CopyBackFollowsEachRowsRule) {
    struct {
        SC which;
        vkResult answer;
        uint32_t received;
        std::vector<uint32_t> params;
        size_t copied;
    } cases[] = {
        {SC::GetObjectInfo, 0, 10, {1}, 100},                // size bytes, always
        {SC::GetObjectInfo, 0x0C002009, 0, {1}, 100},        // also after a failure (the zeroed area)
        {SC::GetEvent, 0x0C002002, 10, {}, 0},               // untouched on failure
        {SC::GetDevicePropDesc, 0x0C00200A, 10, {0xD045}, 0},
        {SC::GetDevicePropDesc, 0, 10, {0xD045}, 100},
        {SC::GetPartialObject, 0, 60, {1, 0, 60}, 60},       // the byte count
        {SC::GetPartialObjectEx, 0, 52, {1, 0, 52, 0}, 52},  // size - 48
        {SC::HL_GetTargetHandles, 0, 40, {}, 40},            // the received data
        {SC::GetMACAddress, 0x0C002002, 6, {}, 0},
        {SC::GetMACAddress, 0, 6, {}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SCRowOf(c.which).name + std::string(" ") + std::to_string(c.answer));
        gAnswer = c.answer;
        gReceived = c.received;
        const uint32_t size = 100;
        std::vector<uint8_t> buffer(size, 0x11), response(size + 32, 0);
        EXPECT_EQ(sc.Send(c.which, c.params, buffer.data(), size, response.data()), c.answer);
        size_t changed = 0;
        while (changed < buffer.size() && buffer[changed] != 0x11)
            ++changed;
        EXPECT_EQ(changed, c.copied);
    }
}

TEST_F(Wrappers, EdgeCasesOfTheWrappers) {
    std::vector<uint8_t> response(4096, 0);
    // SetObjectTime sends three parameters, the third 0.
    sc.Send(SC::SetObjectTime, {7, 1136073600}, nullptr, 0, response.data());
    EXPECT_EQ(U32At(30), 3u);
    EXPECT_EQ(U32At(18), 0u);
    // GetWirelessMaxChannel: count 0 and no response parameter wanted.
    std::vector<uint8_t> buffer(64);
    uint16_t preset = 3;
    std::memcpy(response.data(), &preset, 2);
    sc.Send(SC::GetWirelessMaxChannel, {}, buffer.data(), 64, response.data());
    EXPECT_EQ(U32At(30), 0u);
    EXPECT_EQ(gRec.wantedAtCall, 0);
    // GetTreeInfo with 760 bytes received leaves 10 entries in response parameter 1.
    gReceived = 760;
    std::vector<uint8_t> tree(2000);
    std::vector<uint8_t> treeResponse(2032, 0);
    sc.Send(SC::GetTreeInfo, {}, tree.data(), 2000, treeResponse.data());
    uint32_t entries;
    std::memcpy(&entries, treeResponse.data() + 10, 4);  // response parameter 1, after a u16 and two u32
    EXPECT_EQ(entries, 10u);
    // SetDevicePropValue of size 2 sends exactly the two bytes.
    uint8_t value[2] = {4, 0};
    sc.Send(SC::SetDevicePropValue, {0xD045}, value, 2, response.data());
    EXPECT_EQ(gRec.commandSize, 40u);
    EXPECT_EQ(gRec.command[38], 4);
    EXPECT_EQ(gRec.command[39], 0);
    // A GetPartialObjectEx handed less than its 48 bytes of headroom copies nothing.
    std::vector<uint8_t> small(40, 0x11);
    gReceived = 40;
    sc.Send(SC::GetPartialObjectEx, {1, 0, 0, 3}, small.data(), 40, response.data());
    EXPECT_EQ(small, std::vector<uint8_t>(40, 0x11));
    // Without a bound entry point nothing is sent.
    pVKSendPTPCommand = nullptr;
    EXPECT_NE(sc.Send(SC::GetEvent, {}, buffer.data(), 64, response.data()), 0u);
}

TEST(WrappersOnTheCamera, RunThroughTheTestBinding) {
    vardo::test::TempFolder dir("hl-sc");
    std::filesystem::create_directories(dir.Path("DCIM/100VARDO"));
    std::vector<uint8_t> file(70000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 7);
    vardo::test::WriteFile(dir.Path("DCIM/100VARDO/IMG_0001.JPG"), file);
    simcam::CameraDescription d;
    d.vendorExtension = true;
    d.directTransfer = simcam::CameraDescription::DirectTransfer::Ex2;
    simcam::Camera camera(dir.path(), d);
    hltest::SimBinding binding(camera);
    SendCommand sc;
    std::vector<uint8_t> response(65568, 0);
    // An operation the camera does not list: 7, and nothing reaches it.
    int before = binding.Calls();
    EXPECT_EQ(sc.Send(SC::InitiateHaulier, {}, nullptr, 0, response.data()), kHLErrNullHandle) << "no source yet";
    sc.setvkHSource(binding.Source());
    EXPECT_EQ(sc.Send(SC::InitiateHaulierEx, {}, nullptr, 0, response.data()), kHLNotSupported);
    EXPECT_EQ(binding.Calls(), before);
    // InitiateHaulierEx2 answers the protocol in its one response parameter.
    std::fill(response.begin(), response.end(), 0);
    ASSERT_EQ(sc.Send(SC::InitiateHaulierEx2, {0xF}, nullptr, 0, response.data()), 0u);
    uint32_t p1;
    std::memcpy(&p1, response.data() + 10, 4);
    EXPECT_EQ(p1, 0xFu);
    EXPECT_EQ(camera.DirectTransferMode(), ptp::op::InitiateHaulierEx2);
    // The object in blocks of 65,536 read with phases 1 and 3.
    uint32_t handle = camera.HandleOf("DCIM/100VARDO/IMG_0001.JPG").value();
    std::vector<uint8_t> got;
    for (uint32_t offset = 0, phase = 1; offset < file.size(); phase = 3) {
        uint32_t length = std::min<uint32_t>(65536, uint32_t(file.size()) - offset);
        std::vector<uint8_t> block(length + 48), rec(length + 48 + 32, 0);
        ASSERT_EQ(sc.Send(SC::GetPartialObjectEx, {handle, offset, length, phase}, block.data(), length + 48,
                          rec.data()), 0u);
        std::memcpy(&p1, rec.data() + 10, 4);
        EXPECT_EQ(p1, length);
        got.insert(got.end(), block.begin(), block.begin() + length);
        offset += length;
    }
    EXPECT_EQ(got, file);
    // A data phase longer than the room: 3.
    std::vector<uint8_t> tiny(40), tinyResponse(72, 0);
    EXPECT_EQ(sc.Send(SC::GetDeviceInfo, {}, tiny.data(), 40, tinyResponse.data()), kHLDataTooLong);
}

} // namespace
