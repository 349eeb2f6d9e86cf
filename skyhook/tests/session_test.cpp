// The PTP/IP session and its transactions against the simulated camera on 127.0.0.1: both
// handshakes, the operations of a session with data in and out, the camera's faults, and the
// 30 s, 60 s and one-slice time-outs on the test clock.
#include "skyhook/CPTPIPSessionHandler.h"

#include "skyhook/tests/support/SkyhookFixtures.h"
#include "testing/support/TestSupport.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDeviceInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <future>
#include <thread>
#include <fstream>
#include <random>
#include <algorithm>
#include <functional>
#include <climits>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using skyhooktest::Cat;
using skyhooktest::Packet;
using skyhooktest::U16;
using skyhooktest::U32;

// The generator is seeded, so the same size and seed give the same bytes on every run, and a
// failing comparison can be repeated. Only the low eight bits of each 32-bit draw are kept.
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

// The parent folders are made first because an ofstream does not create them and would drop the
// write without an error. The stream is a temporary, so the file is flushed and closed before the
// function returns and the camera can read it at once.
void WriteFile(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened gives an empty result instead of an exception, so a comparison with
// the expected bytes is what reports it.
Bytes ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Session : public ::testing::Test {
protected:
    // The two files are on the card before the camera is built on it; a file that a test brings
    // later goes through AddObject(). The odd 17 bytes make the AVI 1048593 bytes long, so its
    // last packet is a short one at the packet sizes used here.
    void SetUp() override {
        card = folder.path();
        WriteFile(card / "DCIM/100VARDO/IMG_0001.JPG", RandomBytes(300 * 1024, 1));
        WriteFile(card / "DCIM/100VARDO/MOV_0002.AVI", RandomBytes(1024 * 1024 + 17, 2));
        camera = std::make_unique<simcam::Camera>(card.string());
        door = std::make_unique<simcam::PtpIpDoor>(*camera, 0);
        ASSERT_TRUE(door->Start());
        session = std::make_unique<CPTPIPSessionHandler>(nullptr, CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    }
    // The session goes first, while its peer is still running, and only then does the door stop.
    void TearDown() override {
        session.reset();
        door->Stop();
    }

    // Returns the outcome instead of asserting it, so that the tests of failing handshakes can use
    // it too.
    bool Connect() { return session->EstablishConnection("127.0.0.1", door->port()); }
    // Connects and opens the PTP session. OpenSession gets the ID 0 explicitly, which leaves tid
    // alone, so after the first Open() of a test the next transaction has ID 1. A failed ASSERT
    // leaves this helper and not the calling test.
    void Open() {
        ASSERT_TRUE(Connect());
        ASSERT_EQ(Get(ptp::op::OpenSession, {1}, 0, 0).code, ptp::rc::OK);
    }
    // Advances tid and returns the new ID. A test that must know an ID beforehand, to build
    // packets for it, calls PTPIPNextTransactionID(tid) without storing the result; the next
    // Next() then hands out that same number.
    UInt32 Next() { return tid = PTPIPNextTransactionID(tid); }
    // A path the camera does not know gives 0.
    UInt32 Handle(const std::string& rel) { return camera->HandleOf(rel).value_or(0); }
    // A large object of its own beside the card's files.
    void AddObject(const std::string& rel, const Bytes& bytes) {
        // The file has to be on the card before the camera is told to take it up from there.
        WriteFile(card / rel, bytes);
        ASSERT_TRUE(camera->AddObjectFromFile(rel).has_value());
    }
    uint64_t Size(const std::string& rel) { return fs::file_size(card / rel); }

    // Separates the two outcomes of a transaction: status says whether the exchange itself worked,
    // code is what the camera answered. An unknown handle, for example, gives noErr together with
    // InvalidObjectHandle. Only the first count entries of params come from the response.
    struct Result {
        OSErr status = 0;
        UInt16 code = 0;
        UInt32 count = 0;
        UInt32 params[5] = {};
        Bytes data;
    };
    // Runs a transaction that may bring data in. The buffer is made as large as the capacity and
    // then cut to the bytes received, so GetStorageIDs with room for 64000 ends with 8 bytes in
    // data. A capacity of 0 passes a null buffer. An explicit id does not touch tid, so the
    // numbering goes on as if that transaction had not been.
    Result Get(UInt16 op, std::vector<UInt32> p, UInt32 capacity, std::optional<UInt32> id = std::nullopt) {
        Result r;
        r.data.resize(capacity);
        UInt32 got = 0;
        r.status = session->ProcessGetDataCmd(op, id ? *id : Next(), UInt32(p.size()), p.data(),
            capacity ? r.data.data() : nullptr, capacity, &got, &r.code, &r.count, r.params);
        r.data.resize(got);
        return r;
    }
    // The counterpart of Get() for data going out. It has no way to pass an ID: each call uses up
    // the next one.
    Result Set(UInt16 op, std::vector<UInt32> p, const Bytes& data) {
        Result r;
        r.status = session->ProcessSetDataCmd(op, Next(), UInt32(p.size()), p.data(), data.data(), UInt32(data.size()),
            &r.code, &r.count, r.params);
        return r;
    }
    // A full shutdown needs all four: a handler that reports kNotConnected but keeps its socket
    // open or one of its connection flags set does not count as down.
    bool Down() const {
        return session->state() == CPTPIPSessionHandler::kNotConnected && !session->m_commandSocket.IsOpen() &&
               !session->commandConnected() && !session->eventConnected();
    }

    // Time-outs run on this clock, which the tests move themselves, so limits of 30 s and 60 s
    // need no real waiting. As the first member it is destroyed last.
    skyhooktest::TestClock clock;
    vardo::test::TempFolder folder{"skyhook"};
    fs::path card;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::PtpIpDoor> door;
    std::unique_ptr<CPTPIPSessionHandler> session;
    // The last ID handed out by Next(); 0 means none yet, so the first one is 1.
    UInt32 tid = 0;
};

TEST_F(Session, ConnectsWithBothHandshakes) {
    ASSERT_TRUE(Connect());
    EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
    EXPECT_TRUE(session->commandConnected());
    EXPECT_TRUE(session->eventConnected());
    EXPECT_EQ(session->connectionNumber(), 1u);
    // The GUID's three leading fields go little-endian; the name is ours.
    std::array<uint8_t, 16> wire = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(door->LastInitiatorGUID(), wire);
    EXPECT_EQ(door->LastInitiatorName(), u"Skyhook");
    // The responder GUID is kept as it came.
    EXPECT_TRUE(std::equal(camera->description().guid.begin(), camera->description().guid.end(),
        session->responderGUID()));
    EXPECT_TRUE(door->SessionActive());
}

TEST_F(Session, RunsTheOperationsOfASession) {
    ASSERT_TRUE(Connect());
    // GetDeviceInfo and OpenSession go with ID 0; the operations after them count from 1.
    Result info = Get(ptp::op::GetDeviceInfo, {}, 64000, 0);
    ASSERT_EQ(info.status, noErr);
    ASSERT_EQ(info.code, ptp::rc::OK);
    ptp::DeviceInfo di;
    ASSERT_TRUE(ptp::ReadDeviceInfo(info.data, &di));
    EXPECT_EQ(di.model, "Vardo Test Camera");
    // A response without data to a call that could take data: OK with nothing received.
    Result open = Get(ptp::op::OpenSession, {1}, 64000, 0);
    EXPECT_EQ(open.status, noErr);
    EXPECT_EQ(open.code, ptp::rc::OK);
    EXPECT_TRUE(open.data.empty());

    Result storages = Get(ptp::op::GetStorageIDs, {}, 64000);
    // A PTP array starts with a 32-bit count, so one storage makes 8 bytes: the count 1, then the
    // storage ID.
    EXPECT_EQ(storages.data, Cat({U32(1), U32(0x00010001)}));
    Result handles = Get(ptp::op::GetObjectHandles, {0x00010001, 0, 0}, 64000);
    // Four bytes of count and four handles of four bytes, 20 in all: the folders DCIM and 100VARDO
    // have handles too, beside the two files.
    EXPECT_EQ(handles.data.size(), 4u + 4 * 4);
    UInt32 avi = Handle("DCIM/100VARDO/MOV_0002.AVI");
    Result oi = Get(ptp::op::GetObjectInfo, {avi}, 64000);
    // An ASSERT, because the next check reads at offset 8 and needs a dataset that really came.
    ASSERT_EQ(oi.code, ptp::rc::OK);
    // The object's size follows the storage ID (4 bytes), the format (2) and the protection status
    // (2), hence offset 8.
    EXPECT_EQ(PTPIPReadUInt32(oi.data.data() + 8), Size("DCIM/100VARDO/MOV_0002.AVI"));
    // A whole object in a buffer of its size, byte-identical.
    Result object = Get(ptp::op::GetObject, {avi}, UInt32(Size("DCIM/100VARDO/MOV_0002.AVI")));
    ASSERT_EQ(object.status, noErr);
    EXPECT_EQ(object.data, ReadFile(card / "DCIM/100VARDO/MOV_0002.AVI"));
    // Response parameters come back.
    Result part = Get(ptp::op::GetPartialObject, {avi, 10, 100}, 100);
    // GetPartialObject answers with the number of bytes it sent. 100 bytes from offset 10 lie well
    // inside the object, so the full 100 come.
    EXPECT_EQ(part.count, 1u);
    EXPECT_EQ(part.params[0], 100u);

    // Data out: SendObjectInfo and SendObject.
    Bytes objectInfo(52, 0);
    objectInfo[4] = 0x04;  // format 0x3004 (text)
    objectInfo[5] = 0x30;
    Bytes text = RandomBytes(70000, 3);
    // Writes the size little-endian into bytes 8 to 11: 70000 is 0x00011170, so they become 70 11
    // 01 00.
    for (int i = 0; i < 4; ++i)
        objectInfo[8 + i] = uint8_t(text.size() >> (8 * i));
    // A PTP string starts with its length in characters, the closing null included: 8 for NOTE.TXT
    // and 1 for the null. Each character takes two bytes.
    objectInfo.push_back(9);
    for (char c : std::string("NOTE.TXT"))
        objectInfo.insert(objectInfo.end(), {uint8_t(c), 0});
    // Two bytes for the null that ends the name, then one zero length byte for each of the three
    // strings left empty: capture date, modification date and keywords.
    objectInfo.insert(objectInfo.end(), {0, 0, 0, 0, 0});
    // The response carries the storage, the parent and the new object's handle, in this order; the
    // handle is compared further down, once the object is on the card.
    Result sent = Set(ptp::op::SendObjectInfo, {0x00010001, 0}, objectInfo);
    ASSERT_EQ(sent.status, noErr);
    ASSERT_EQ(sent.code, ptp::rc::OK);
    EXPECT_EQ(sent.count, 3u);
    // SendObject names no object: it belongs to the SendObjectInfo just before it, so no other
    // operation may come between the two.
    Result data = Set(ptp::op::SendObject, {}, text);
    ASSERT_EQ(data.code, ptp::rc::OK);
    EXPECT_EQ(ReadFile(card / "DCIM/100VARDO/NOTE.TXT"), text);
    EXPECT_EQ(Handle("DCIM/100VARDO/NOTE.TXT"), sent.params[2]);

    // A refusal is not a failure: the caller sees the code.
    Result missing = Get(ptp::op::GetObjectInfo, {0x7777}, 64000);
    EXPECT_EQ(missing.status, noErr);
    EXPECT_EQ(missing.code, ptp::rc::InvalidObjectHandle);

    // CloseSession ends the PTP session but not the connections: no transaction is left over, and
    // the handler stays established.
    Result close = Get(ptp::op::CloseSession, {}, 0);
    EXPECT_EQ(close.status, noErr);
    EXPECT_EQ(close.code, ptp::rc::OK);
    EXPECT_EQ(session->transactionCount(), 0u);
    EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
}

TEST_F(Session, MoreDataThanTheCapacityIsRefusedAndTheSessionStays) {
    Open();
    skyhooktest::LogCapture log;
    UInt32 avi = Handle("DCIM/100VARDO/MOV_0002.AVI");
    UInt32 size = UInt32(Size("DCIM/100VARDO/MOV_0002.AVI"));
    // Three ways to be too small: no buffer at all, room for only a fraction of the object, and
    // room for all but its last byte (1048592 of 1048593).
    for (UInt32 capacity : {0u, 1000u, size - 1}) {
        Result r = Get(ptp::op::GetObject, {avi}, capacity);
        EXPECT_EQ(r.status, paramErr) << capacity;
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
        // The next transaction is served; what was left of the refused one is dropped.
        Result next = Get(ptp::op::GetObjectInfo, {avi}, 64000);
        EXPECT_EQ(next.code, ptp::rc::OK) << capacity;
    }
    EXPECT_TRUE(log.Contains("ERROR: ProcessGetDataCmd: Buffer overflow on transaction")) << log.Text();
    EXPECT_TRUE(log.Contains("bufferSize=1000, dataSize=" + std::to_string(size)));
}

// What the transaction told on: each report's place and length, and whether its bytes were
// already the object's (final) when told. The report function refuses from call `refuseAt` on.
struct Reports {
    // The tests fill this struct by position, so the order of the fields matters. Offsets are
    // counted from start, which has to be the buffer given to the same transaction.
    const UInt8* start = nullptr;
    const Bytes* expected = nullptr;
    // Counted from 0: 0 refuses the first report, 2 the third, and SIZE_MAX none.
    size_t refuseAt = SIZE_MAX;
    std::vector<std::pair<size_t, size_t>> told;
    bool allFinal = true;
    // When set, the most bytes its packet buffer held at any report.
    const CPTPIPPacketSocket* socket = nullptr;
    size_t mostBuffered = 0;
} gReports;

// The report function gets no context argument, so its state lives in gReports, which a test has
// to set anew before each transaction. A call is recorded before it is judged, so a refused one
// shows in told as well.
OSErr Report(const void* data, UInt32 length) {
    auto at = size_t(static_cast<const UInt8*>(data) - gReports.start);
    gReports.told.emplace_back(at, length);
    if (gReports.socket)
        gReports.mostBuffered = std::max(gReports.mostBuffered, gReports.socket->bufferedLength());
    // The present call is already in told. With refuseAt 2 the first two calls see sizes 1 and 2
    // and pass, and the third sees 3 and is refused.
    if (gReports.told.size() > gReports.refuseAt)
        return -50;
    // The range is checked first, so that memcmp never reads past the end of the expected bytes.
    if (at + length > gReports.expected->size()
        || std::memcmp(data, gReports.expected->data() + at, length) != 0)
        gReports.allFinal = false;
    return noErr;
}

TEST_F(Session, ReceivedBytesAreToldOnInOrderAndARefusalStopsTheTellingButNotTheData) {
    // Three steps and a bit: three reports on the way and the rest at the end.
    const std::string rel = "DCIM/100VARDO/BIG_0003.AVI";
    Bytes expected = RandomBytes(3 * kPTPIPReportStep + 17, 4);
    AddObject(rel, expected);
    Open();
    // Packets of a size that is no divisor of the step: reports gather several.
    camera->WithFaults([](simcam::Faults& f) { f.dataPacketSize = 300000; });
    struct Case {
        const char* what;
        size_t refuseAt;
        // The number of reports expected, the refused one included. 0 means that the number is not
        // fixed; then the reports together must cover the whole object.
        size_t calls;
    } cases[] = {
        {"all taken", SIZE_MAX, 0},
        {"the first refused", 0, 1},
        {"the third refused", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is five bytes larger than the object, so the received length has to come from
        // the data and not from the capacity.
        Bytes buffer(expected.size() + 5, 0xEE);
        gReports = Reports{buffer.data(), &expected, c.refuseAt, {}, true};
        UInt32 got = 0, count = 0, rparams[5];
        UInt16 code = 0;
        UInt32 handle = Handle(rel);
        OSErr err = session->ProcessGetDataCmd(ptp::op::GetObject, Next(), 1, &handle, buffer.data(),
            UInt32(buffer.size()), &got, &code, &count, rparams, &Report);
        ASSERT_EQ(err, noErr);
        ASSERT_EQ(code, ptp::rc::OK);
        ASSERT_EQ(got, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        EXPECT_TRUE(gReports.allFinal);
        // Contiguous from the start; every report but the data's last a step or more.
        size_t next = 0;
        for (size_t i = 0; i < gReports.told.size(); ++i) {
            EXPECT_EQ(gReports.told[i].first, next) << i;
            // The last report is exempt, as it carries whatever remains. After a refusal the
            // refused report is the last one, and so it is exempt too.
            if (i + 1 < gReports.told.size()) {
                EXPECT_GE(gReports.told[i].second, kPTPIPReportStep) << i;
            }
            next += gReports.told[i].second;
        }
        if (c.calls) {
            EXPECT_EQ(gReports.told.size(), c.calls);  // nothing told after the refusal
        } else {
            EXPECT_EQ(next, expected.size());
            // Three whole steps and the 17 bytes left over allow at most 3 + 1 = 4 reports.
            EXPECT_LE(gReports.told.size(), expected.size() / kPTPIPReportStep + 1);
        }
    }
    // No report function, or no buffer: nothing is told.
    gReports = Reports{nullptr, &expected, SIZE_MAX, {}, true};
    // Get() passes a buffer but no report function, so the data must still arrive complete while
    // told stays empty.
    EXPECT_EQ(Get(ptp::op::GetObject, {Handle(rel)}, UInt32(expected.size())).data, expected);
    EXPECT_TRUE(gReports.told.empty());
}

TEST_F(Session, PayloadsGoFromTheConnectionStraightIntoTheCallersBuffer) {
    // A step and a bit, so that bytes are told on while data still come.
    const std::string rel = "DCIM/100VARDO/BIG_0003.AVI";
    Bytes expected = RandomBytes(kPTPIPReportStep + 4321, 5);
    AddObject(rel, expected);
    Open();
    UInt32 handle = Handle(rel);
    // From small payloads to the whole object in one End Data packet.
    for (size_t packetSize : {size_t(1000), size_t(300000), expected.size()}) {
        SCOPED_TRACE(packetSize);
        camera->WithFaults([&](simcam::Faults& f) { f.dataPacketSize = packetSize; });
        Bytes buffer(expected.size() + 5, 0xEE);
        // Naming the socket makes Report() note how full the packet buffer is at each call. The
        // limit of 12 checked below is the head of a Data packet: length, type and transaction ID,
        // four bytes each. Payload that passed through the packet buffer would push it above that.
        gReports = Reports{buffer.data(), &expected, SIZE_MAX, {}, true, &session->m_commandSocket, 0};
        UInt32 got = 0, count = 0, rparams[5];
        UInt16 code = 0;
        // The last bytes of the room stay free: nothing may land past the data.
        OSErr err = session->ProcessGetDataCmd(ptp::op::GetObject, Next(), 1, &handle, buffer.data(),
            UInt32(buffer.size() - 1), &got, &code, &count, rparams, &Report);
        ASSERT_EQ(err, noErr);
        ASSERT_EQ(code, ptp::rc::OK);
        ASSERT_EQ(got, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        // The capacity ends one byte before the buffer does, and the object four bytes before
        // that; all five bytes must still hold the filler.
        EXPECT_EQ(Bytes(buffer.begin() + std::ptrdiff_t(got), buffer.end()), Bytes(5, 0xEE));
        EXPECT_TRUE(gReports.allFinal);
        ASSERT_FALSE(gReports.told.empty());
        EXPECT_EQ(gReports.told.back().first + gReports.told.back().second, expected.size());
        // Every byte was told on while the packet buffer held at most the next packet's head.
        EXPECT_LE(gReports.mostBuffered, 12u);
    }
    // Payloads past the room, or for a transaction with no Start Data, never land in place.
    struct Case {
        const char* what;
        std::function<std::vector<Bytes>(UInt32 id)> packets;
        OSErr status;
    } cases[] = {
        {"a Data packet past the announced room",
         [](UInt32 id) {
             // Start Data announces 10 bytes. The first 6 fit, the second 6 would make 12, so the
             // transaction is refused with paramErr.
             return std::vector<Bytes>{Packet(StartDataPacket, Cat({U32(id), U32(10), U32(0)})),
                 Packet(DataPacket, Cat({U32(id), Bytes(6, 1)})), Packet(DataPacket, Cat({U32(id), Bytes(6, 2)}))};
         },
         paramErr},
        {"data without Start Data",
         [](UInt32 id) { return std::vector<Bytes>{Packet(DataPacket, Cat({U32(id), Bytes(6, 1)}))}; }, noErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Worked out without advancing tid, so the packets built here carry the ID that Next()
        // gives the transaction below.
        UInt32 id = PTPIPNextTransactionID(tid);
        camera->WithFaults([&](simcam::Faults& f) { f.packetsBeforeResponse = c.packets(id); });
        // Only 10 of the 16 bytes are offered as room. The last 6 keep the filler unless something
        // is written past the capacity.
        Bytes buffer(16, 0xEE);
        UInt32 got = 0, count = 0, rparams[5];
        UInt16 code = 0;
        UInt32 storage = 0x00010001;
        EXPECT_EQ(session->ProcessGetDataCmd(ptp::op::GetNumObjects, Next(), 1, &storage, buffer.data(), 10, &got,
            &code, &count, rparams), c.status);
        // Nothing counts as received in either case: the first transaction is refused as a whole,
        // and in the second the stray payload is dropped and GetNumObjects itself brings no data.
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(Bytes(buffer.begin() + 10, buffer.end()), Bytes(6, 0xEE));
        EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
        EXPECT_EQ(Get(ptp::op::GetObjectInfo, {handle}, 64000).code, ptp::rc::OK);
    }
}

// What was handed over, in order; refused from call `refuseAt` on.
struct HandOvers {
    // Holds only what was accepted, so its size is also the offset in the object from which the
    // buffer has to take over.
    Bytes bytes;
    size_t calls = 0;
    size_t refuseAt = SIZE_MAX;
    size_t largest = 0;
} gHandOvers;

// The count is compared before it goes up, so refuseAt 2 accepts calls 0 and 1 and refuses the
// third. A refused call is counted but its bytes are not kept, as they are expected in the
// caller's buffer instead.
OSErr HandOver(const void* bytes, UInt32 length) {
    if (gHandOvers.calls++ >= gHandOvers.refuseAt)
        return -50;
    gHandOvers.largest = std::max<size_t>(gHandOvers.largest, length);
    const auto* p = static_cast<const UInt8*>(bytes);
    gHandOvers.bytes.insert(gHandOvers.bytes.end(), p, p + length);
    return noErr;
}

TEST_F(Session, HandedOverBytesComeInOrderAndTheBufferTakesOnlyWhatWasRefused) {
    const std::string rel = "DCIM/100VARDO/BIG_0003.AVI";
    // Two full hand-overs and a remainder, so that a third call takes place and can be refused.
    Bytes expected = RandomBytes(2 * kPTPIPHandOverSize + 4321, 6);
    AddObject(rel, expected);
    Open();
    UInt32 handle = Handle(rel);
    struct Case {
        const char* what;
        size_t packetSize;
        size_t refuseAt;
    } cases[] = {
        {"all taken, packets of 300000", 300000, SIZE_MAX},
        {"all taken, one packet", expected.size(), SIZE_MAX},
        {"the first refused", 300000, 0},
        {"the third refused", 300000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera->WithFaults([&](simcam::Faults& f) { f.dataPacketSize = c.packetSize; });
        Bytes buffer(expected.size() + 5, 0xEE);
        gHandOvers = HandOvers{{}, 0, c.refuseAt, 0};
        // The report function is passed along with the hand-over function, to see which of them is
        // called: after a complete hand-over there must be no report at all.
        gReports = Reports{buffer.data(), &expected, SIZE_MAX, {}, true};
        UInt32 got = 0, count = 0, rparams[5];
        UInt16 code = 0;
        OSErr err = session->ProcessGetDataCmd(ptp::op::GetObject, Next(), 1, &handle, buffer.data(),
            UInt32(buffer.size()), &got, &code, &count, rparams, &Report, &HandOver);
        ASSERT_EQ(err, noErr);
        ASSERT_EQ(code, ptp::rc::OK);
        ASSERT_EQ(got, expected.size());
        size_t handed = gHandOvers.bytes.size();
        EXPECT_TRUE(std::equal(gHandOvers.bytes.begin(), gHandOvers.bytes.end(), expected.begin()));
        EXPECT_LE(gHandOvers.largest, kPTPIPHandOverSize);
        // The buffer holds the bytes from the refusal on, and nothing before them was written.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(handed)), Bytes(handed, 0xEE));
        // Bytes that were not handed over lie at their own offset in the object and are not moved
        // to the front. After two accepted calls the buffer is valid only from handed onwards.
        EXPECT_TRUE(std::equal(expected.begin() + std::ptrdiff_t(handed), expected.end(),
            buffer.begin() + std::ptrdiff_t(handed)));
        EXPECT_EQ(Bytes(buffer.end() - 5, buffer.end()), Bytes(5, 0xEE));
        if (c.refuseAt == SIZE_MAX) {
            EXPECT_EQ(handed, expected.size());
            EXPECT_TRUE(gReports.told.empty());
        } else if (c.refuseAt == 0) {
            // Nothing handed over: the buffer is told on from its start as before.
            EXPECT_EQ(handed, 0u);
            ASSERT_FALSE(gReports.told.empty());
            EXPECT_EQ(gReports.told.front().first, 0u);
        } else {
            // Told on from its start, the buffer would name bytes it never held.
            EXPECT_GT(handed, 0u);
            // The accepted calls and the one refused; after a refusal no further hand-over is
            // tried.
            EXPECT_EQ(gHandOvers.calls, c.refuseAt + 1);
            EXPECT_TRUE(gReports.told.empty());
        }
    }
}

TEST_F(Session, AStartDataAfterBytesWereToldOnRefusesTheTransaction) {
    Open();
    const std::string rel = "DCIM/100VARDO/MOV_0002.AVI";
    Bytes expected = ReadFile(card / rel);
    // The extra packets must carry the ID of the coming GetObject to be taken as its second data
    // phase, so it is worked out here without advancing tid.
    UInt32 id = PTPIPNextTransactionID(tid);
    // A second data phase of the same transaction, after the first was told on: its bytes
    // would overwrite ones already passed on.
    camera->WithFaults([&](simcam::Faults& f) {
        f.packetsBeforeResponse = {Packet(StartDataPacket, Cat({U32(id), U32(4), U32(0)})),
            Packet(EndDataPacket, Cat({U32(id), Bytes(4, 7)}))};
    });
    Bytes buffer(expected.size(), 0);
    gReports = Reports{buffer.data(), &expected, SIZE_MAX, {}, true};
    UInt32 got = 0, count = 0, rparams[5];
    UInt16 code = 0;
    UInt32 handle = Handle(rel);
    EXPECT_EQ(session->ProcessGetDataCmd(ptp::op::GetObject, Next(), 1, &handle, buffer.data(),
        UInt32(buffer.size()), &got, &code, &count, rparams, &Report), paramErr);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(gReports.told.empty());
    // The four bytes of 7 from the second data phase were not written: the buffer still holds the
    // object as it was reported, although the transaction failed and gave 0 as the received
    // length.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // The session goes on.
    EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
    EXPECT_EQ(Get(ptp::op::GetObjectInfo, {handle}, 64000).code, ptp::rc::OK);
}

TEST_F(Session, CameraThatNeverAcknowledgesFailsAfterThirtySeconds) {
    camera->WithFaults([](simcam::Faults& f) { f.neverAnswerInitCommand = true; });
    double start = clock.Seconds();
    // Connect() blocks this thread, so the clock has to be moved from elsewhere meanwhile. The
    // driver is stopped before the checks, which then all read a clock that stands still.
    skyhooktest::ClockDriver driver(clock, 0.1);
    EXPECT_FALSE(Connect());
    driver.Stop();
    EXPECT_GE(clock.Seconds() - start, 30.0);
    EXPECT_LT(clock.Seconds() - start, 36.0);
    EXPECT_TRUE(Down());
    EXPECT_EQ(door->ConnectionsAccepted(), 1u) << "the event connection is never tried";
}

TEST_F(Session, InitFailOnEitherConnectionFailsTheConnect) {
    struct Case {
        bool onCommand;
        // Connections the door sees in one attempt. The event connection is opened only after the
        // command connection is acknowledged, so a refusal on the first leaves it at 1 and a
        // refusal on the second makes it 2.
        uint32_t accepted;
    } cases[] = {{true, 1}, {false, 2}};
    for (const Case& c : cases) {
        // Both flags are set in each round, so the fault of the first case does not last into the
        // second.
        camera->WithFaults([&](simcam::Faults& f) {
            f.initFailCommand = c.onCommand;
            f.initFailEvent = !c.onCommand;
        });
        // The door's count runs on over the cases, so each one is judged by the difference.
        uint32_t before = door->ConnectionsAccepted();
        double start = clock.Seconds();
        EXPECT_FALSE(Connect());
        EXPECT_EQ(clock.Seconds(), start) << "an Init Fail ends the wait at once";
        EXPECT_TRUE(Down());
        EXPECT_EQ(door->ConnectionsAccepted() - before, c.accepted);
        session = std::make_unique<CPTPIPSessionHandler>(nullptr, CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    }
}

TEST_F(Session, AddressesThatAreNoIPv4AddressFailBeforeConnecting) {
    skyhooktest::LogCapture log;
    for (const char* address : {"localhost", "255.255.255.255", "", "camera.local"})
        EXPECT_FALSE(session->EstablishConnection(address, door->port())) << address;
    EXPECT_FALSE(session->EstablishConnection(nullptr, door->port()));
    EXPECT_EQ(door->ConnectionsAccepted(), 0u);
    EXPECT_TRUE(log.Contains("PTPIP_Session::EstablishConnection : addr == INADDR_NONE"));
}

TEST_F(Session, CameraClosingMidTransferStopsTheTransaction) {
    Open();
    // The connection goes after 300000 of the object's 1048593 bytes. The room of 2 MiB is ample,
    // so the failure cannot come from the capacity.
    camera->WithFaults([](simcam::Faults& f) { f.closeAfterDataBytes = 300000; });
    Result r = Get(ptp::op::GetObject, {Handle("DCIM/100VARDO/MOV_0002.AVI")}, 2 * 1024 * 1024);
    EXPECT_EQ(r.status, kPTPIPSendFailed);
    // The PTP code for an undefined response. Result starts with 0, so the handler has set this
    // itself although no response came.
    EXPECT_EQ(r.code, 0x2000);
    EXPECT_TRUE(Down());
}

TEST_F(Session, SlowSteadyStreamOverSixtySecondsSurvives) {
    Open();
    // Each chunk comes 20 s after the one before, once the module has read what came so far.
    int fd = session->m_commandSocket.native();
    camera->WithFaults([this, fd](simcam::Faults& f) {
        f.dataPacketSize = 64 * 1024;
        // Runs for each chunk the camera sends. It waits until the receive queue of the session's
        // socket is empty and only then moves the clock, so the 20 s pass after the earlier bytes
        // were read and not while they still wait.
        f.onDataChunk = [this, fd](const simcam::DataProgress&) {
            // Starts at 1 so that the loop asks the socket at least once. The 5000 rounds of 1 ms
            // keep a receiver that has stopped reading from holding the camera for good.
            int queued = 1;
            for (int i = 0; i < 5000 && queued > 0; ++i) {
                if (ioctl(fd, FIONREAD, &queued) != 0)
                    break;
                if (queued > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            clock.Advance(20);
        };
    });
    double start = clock.Seconds();
    Result r = Get(ptp::op::GetObject, {Handle("DCIM/100VARDO/MOV_0002.AVI")}, 2 * 1024 * 1024);
    EXPECT_EQ(r.status, noErr);
    EXPECT_EQ(r.data, ReadFile(card / "DCIM/100VARDO/MOV_0002.AVI"));
    // 1048593 bytes in packets of 65536 make 17 chunks, and 17 times 20 s is 340 s. That is far
    // more than 60 s in total, though no single gap reaches 60 s: the limit applies to silence,
    // not to the whole transfer.
    EXPECT_GT(clock.Seconds() - start, 300.0);
    EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
}

TEST_F(Session, StallOfSixtySecondsTimesOutAndShutsDown) {
    Open();
    skyhooktest::LogCapture log;
    // Two packets of 50000 bytes arrive and then nothing more, which is why the log has to name
    // exactly 100000 received bytes.
    camera->WithFaults([](simcam::Faults& f) {
        f.dataPacketSize = 50000;
        f.stallAfterDataBytes = 100000;  // until the connection goes
    });
    skyhooktest::ClockDriver driver(clock, 0.5);
    Result r = Get(ptp::op::GetObject, {Handle("DCIM/100VARDO/MOV_0002.AVI")}, 2 * 1024 * 1024);
    driver.Stop();
    EXPECT_EQ(r.status, kPTPIPSendFailed);
    EXPECT_TRUE(Down());
    EXPECT_TRUE(log.Contains("ERROR: ProcessGetDataCmd: receiving OperationResponse Timeout.")) << log.Text();
    EXPECT_TRUE(log.Contains("     : receive 100000bytes."));
}

TEST_F(Session, UnansweredDataOutAndCloseSessionTimeOut) {
    Open();
    skyhooktest::LogCapture log;
    skyhooktest::ClockDriver driver(clock, 0.1);
    camera->WithFaults([](simcam::Faults& f) { f.swallowNextResponse = true; });
    double start = clock.Seconds();
    Result r = Set(ptp::op::SetDevicePropValue, {ptp::dpc::WhiteBalance}, {4, 0});
    EXPECT_EQ(r.status, kPTPIPSendFailed);
    EXPECT_GE(clock.Seconds() - start, 60.0);
    EXPECT_TRUE(Down());
    EXPECT_TRUE(log.Contains("ERROR: ProcessSetDataCmd: receiving OperationResponse Timeout."));

    // CloseSession waits one slice only.
    session = std::make_unique<CPTPIPSessionHandler>(nullptr, CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    // The first half left the session down. The door lets go of its side too, so that Open()
    // starts again with fresh connections.
    door->DropSession();
    Open();
    camera->WithFaults([](simcam::Faults& f) { f.swallowNextResponse = true; });
    start = clock.Seconds();
    Result close = Get(ptp::op::CloseSession, {}, 0);
    driver.Stop();
    EXPECT_EQ(close.status, kPTPIPSendFailed);
    // The bound lies far below the 60 s that other operations wait, so it tells the short wait of
    // CloseSession from the usual one.
    EXPECT_LT(clock.Seconds() - start, 10.0);
    EXPECT_TRUE(Down());
    EXPECT_TRUE(log.Contains("ERROR: ProcessGetDataCmd: receiving OperationResponse for CloseSession Timeout."));
}

TEST_F(Session, BrokenLengthsFromTheCameraShutTheSessionDown) {
    struct Case {
        const char* what;
        // Built from raw fields, because Packet() would write a correct length. The length counts
        // the 8 bytes of length and type as well, so 4 and 0 are too short for any packet, while
        // the two huge ones announce more than could be kept.
        Bytes packet;
    } cases[] = {
        {"length 4", Cat({U32(4), U32(7)})},
        {"length 0", Cat({U32(0), U32(10)})},
        {"huge Data packet", Cat({U32(0xFFFFFF00), U32(10), U32(1)})},
        {"huge unknown packet", Cat({U32(0x7FFFFFFF), U32(99)})},
    };
    for (const Case& c : cases) {
        // Each case ends with the session down, so the next one needs a new handler, a door
        // without the old session, and a new Open().
        session = std::make_unique<CPTPIPSessionHandler>(nullptr, CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
        door->DropSession();
        Open();
        camera->WithFaults([&](simcam::Faults& f) { f.packetsBeforeResponse = {c.packet}; });
        double start = clock.Seconds();
        Result r = Get(ptp::op::GetObjectInfo, {Handle("DCIM/100VARDO/IMG_0001.JPG")}, 64000);
        EXPECT_EQ(r.status, kPTPIPSendFailed) << c.what;
        EXPECT_EQ(clock.Seconds(), start) << c.what << ": no waiting for bytes that would never be kept";
        EXPECT_TRUE(Down()) << c.what;
        // Nothing of the broken packet may stay in the packet buffer, where it would be read as
        // the start of a later one.
        EXPECT_EQ(session->m_commandSocket.bufferedLength(), 0u) << c.what;
    }
}

TEST_F(Session, StrayAndOddPacketsAreDroppedAndTheTransactionGoesOn) {
    Open();
    skyhooktest::LogCapture log;
    struct Case {
        const char* what;
        // A function of the ID, because some packets have to name the transaction they arrive in,
        // and that is known only when the case runs.
        std::function<std::vector<Bytes>(UInt32 id)> packets;
        // A text that the log must contain, or null where the case checks none.
        const char* logged;
    } cases[] = {
        {"unknown type", [](UInt32) { return std::vector<Bytes>{Packet(20, U32(5))}; },
         "Receive unhandle packet : type=0x14"},
        {"response for an unknown transaction",
         [](UInt32) { return std::vector<Bytes>{Packet(OperationResponsePacket, Cat({U16(0x2001), U32(0x777)}))}; },
         "CPTPIPSessionHandler::handleOperationResponse : transactionData is NULL"},
        {"data without Start Data",
         [](UInt32 id) {
             return std::vector<Bytes>{Packet(DataPacket, Cat({U32(id), Bytes(10, 1)})),
                 Packet(EndDataPacket, Cat({U32(id), Bytes(10, 2)}))};
         },
         nullptr},
        {"response shorter than its fields",
         [](UInt32 id) { return std::vector<Bytes>{Packet(OperationResponsePacket, Cat({U16(0x2002), U16(uint16_t(id))}))}; },
         "CPTPIPSessionHandler::handleOperationResponse : transactionData is NULL"},
        {"Init Command Ack once established",
         [](UInt32) { return std::vector<Bytes>{Packet(InitCommandAckPacket, Cat({U32(42), Bytes(16, 9), U16(0), U32(0x10000)}))}; },
         nullptr},
        {"Start Data for another transaction",
         [](UInt32) { return std::vector<Bytes>{Packet(StartDataPacket, Cat({U32(0x999), U32(5), U32(0)}))}; },
         "CPTPIPSessionHandler::handleStartData : transactionData is NULL"},
    };
    for (const Case& c : cases) {
        // Worked out ahead without advancing tid, so that it matches the ID Get() uses two lines
        // on.
        UInt32 id = PTPIPNextTransactionID(tid);
        camera->WithFaults([&](simcam::Faults& f) { f.packetsBeforeResponse = c.packets(id); });
        Result r = Get(ptp::op::GetNumObjects, {0x00010001}, 64000);
        EXPECT_EQ(r.status, noErr) << c.what;
        EXPECT_EQ(r.code, ptp::rc::OK) << c.what;
        EXPECT_TRUE(r.data.empty()) << c.what;
        EXPECT_EQ(r.params[0], 4u) << c.what;  // two folders, two files
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.what;
        }
    }
    // The late Init Command Ack carried the number 42; the number from the handshake must survive
    // it.
    EXPECT_EQ(session->connectionNumber(), 1u);
    // Type 20 is 0x14. Its length is 12: four bytes each for length, type and the single value.
    EXPECT_TRUE(log.Contains("INFO: receive unknown packet type 0x00000014, length=12"));
    EXPECT_EQ(session->state(), CPTPIPSessionHandler::kEstablished);
}

TEST_F(Session, ResponseWithMoreThanFiveParametersKeepsFive) {
    Open();
    UInt32 id = PTPIPNextTransactionID(tid);
    Bytes seven = Packet(OperationResponsePacket,
        Cat({U16(0x2001), U32(id), U32(1), U32(2), U32(3), U32(4), U32(5), U32(6), U32(7)}));
    // Made for the second Get() below, whose ID is one higher. The camera's own response to the
    // first transaction comes after the one with seven parameters, so the second transaction also
    // has to pass over that leftover.
    Bytes none = Packet(OperationResponsePacket, Cat({U16(0x2001), U32(id + 1)}));
    camera->WithFaults([&](simcam::Faults& f) { f.packetsBeforeResponse = {seven}; });
    Result r = Get(ptp::op::GetNumObjects, {0x00010001}, 0);
    EXPECT_EQ(r.count, 5u);
    EXPECT_EQ(std::vector<UInt32>(r.params, r.params + 5), (std::vector<UInt32>{1, 2, 3, 4, 5}));
    camera->WithFaults([&](simcam::Faults& f) { f.packetsBeforeResponse = {none}; });
    r = Get(ptp::op::GetNumObjects, {0x00010001}, 0);
    EXPECT_EQ(r.count, 0u) << "exactly 14 bytes: no parameters";
}

TEST_F(Session, EventsComeOnlyWhenTheDefaultModeRuns) {
    Open();
    // The callback receives this vector as its context, as a lambda passed as a plain function
    // pointer cannot capture it.
    std::vector<Bytes> events;
    session->setEventPacketCallback(
        [](const UInt8* p, UInt32 length, void* context) {
            static_cast<std::vector<Bytes>*>(context)->emplace_back(p, p + length);
        },
        &events);
    camera->RaiseEvent(ptp::ev::ObjectAdded, {5});
    // A transaction waits in the private mode: the event stays on its connection.
    EXPECT_EQ(Get(ptp::op::GetNumObjects, {0x00010001}, 0).code, ptp::rc::OK);
    EXPECT_TRUE(events.empty());
    // Each pass runs the default mode without waiting, so the loop ends soon after the event
    // arrives. The limit of 2000 rounds makes a lost event a failure and not a hang.
    for (int i = 0; i < 2000 && events.empty(); ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(events.size(), 1u);
    // The event belongs to no transaction, so its transaction ID is all ones; the parameter 5
    // given to RaiseEvent follows it.
    EXPECT_EQ(events[0], Packet(EventPacket, Cat({U16(ptp::ev::ObjectAdded), U32(0xFFFFFFFF), U32(5)})));
}

TEST_F(Session, CameraClosingTheEventConnectionEndsTheSession) {
    Open();
    door->DropSession();
    // No transaction is running, so the closed connection is noticed only while the default run
    // loop mode runs.
    for (int i = 0; i < 2000 && session->state() != CPTPIPSessionHandler::kNotConnected; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(Down());
    // Later transactions fail at once.
    EXPECT_EQ(Get(ptp::op::GetNumObjects, {0x00010001}, 0).status, kPTPIPSendFailed);
}

TEST(TransactionIDs, SkipAllOnes) {
    struct Case {
        // Both 0 and 0xFFFFFFFF are passed over when the counter wraps: after 0xFFFFFFFE comes 1.
        UInt32 counter, next;
    } cases[] = {{0, 1}, {1, 2}, {0xFFFFFFFD, 0xFFFFFFFE}, {0xFFFFFFFE, 1}, {0xFFFFFFFF, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(PTPIPNextTransactionID(c.counter), c.next) << c.counter;
}

TEST(SendTimeout, ASendToAPeerThatDoesNotReadEndsAtItsDeadline) {
    skyhooktest::TestClock clock;
    skyhooktest::RawPeer peer;
    CPTPIPPacketSocket socket(nullptr, nullptr);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(peer.port());
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CFDataRef address = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&sin), sizeof sin);
    CFSocketSignature signature = {PF_INET, SOCK_STREAM, IPPROTO_TCP, address};
    ASSERT_TRUE(socket.connect(&signature, 5, kCFRunLoopDefaultMode));
    // The signature only points to the address data, so the data is released after connect() has
    // returned and not before.
    CFRelease(address);
    // Asserted before the thread starts: leaving the test early with a thread still to be joined
    // would end the whole program.
    ASSERT_TRUE(peer.Accept());
    // 64 MiB is meant to exceed what the socket buffers on both sides take, so with a peer that
    // does not read, send() has to wait.
    Bytes big(64 * 1024 * 1024, 7);
    std::promise<CFSocketError> result;
    std::future<CFSocketError> done = result.get_future();
    // send() blocks, so it runs on its own thread while this one moves the clock. The thread uses
    // big, socket and result by reference and has to be joined before they go.
    std::thread sender([&] { result.set_value(socket.send(big.data(), big.size(), kPTPIPEndDataSendTimeout)); });
    // Once bytes wait in the send queue the sender has taken its deadline from the clock,
    // which stands still until the test moves it: how fast the machine is plays no part.
    for (int i = 0; i < 60000; ++i) {
        int queued = 0;
        if (ioctl(socket.native(), SIOCOUTQ, &queued) == 0 && queued > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Half a second short of the deadline the send must still be waiting; the 1.0 s added next
    // puts the clock half a second past it.
    clock.Advance(kPTPIPEndDataSendTimeout - 0.5);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    clock.Advance(1.0);
    // The 60 s are real time and only an upper bound, so a slow machine does not fail the test.
    // The outcome is kept in a variable because the thread must be joined before the check,
    // whichever way it went.
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended)
        peer.Close();  // a send that missed its deadline ends on the broken connection instead
    sender.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(done.get(), kCFSocketTimeout);
}

} // namespace
