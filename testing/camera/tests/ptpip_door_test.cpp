// The PTP/IP door at the byte level: Probe Request answered, one session at a time, an event
// connection only for the session's connection number, events on the event connection.
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using simcamtest::Bytes;

// A raw TCP client on the loopback address, so the tests can put together packets field by field.
// The constructor keeps the outcome of connect in connected instead of failing, as a constructor
// cannot use ASSERT macros. The destructor closes the socket, so a Peer leaving its scope also
// ends its connection.
class Peer {
public:
    explicit Peer(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { ::close(fd); }
    void Send(uint32_t type, const Bytes& fields) {
        // A packet is a 32-bit length, a 32-bit type and the fields. The length counts its own
        // four bytes and the type's, so a Probe Request without fields says 8. MSG_NOSIGNAL turns
        // a send to a closed connection into a failed assertion instead of a SIGPIPE that would
        // kill the test program.
        ptp::Writer w;
        w.U32(uint32_t(8 + fields.size()));
        w.U32(type);
        w.Bytes(fields);
        ASSERT_EQ(::send(fd, w.bytes().data(), w.size(), MSG_NOSIGNAL), ssize_t(w.size()));
    }
    // The next packet's type and fields; type 0 when the connection ended or nothing came in 5 s.
    std::pair<uint32_t, Bytes> Receive() {
        Bytes header = Read(8);
        if (header.size() < 8)
            return {0, {}};
        ptp::Reader r(header);
        uint32_t length = r.U32(), type = r.U32();
        // The header's 8 bytes are already read and are part of length, so only the rest is
        // fetched. For a packet without fields that is Read(0), which returns at once without
        // waiting.
        return {type, Read(length - 8)};
    }
    // TCP may hand over a packet in pieces, so this loops until n bytes are there. The 5 s limit
    // holds for each wait, not for the whole read. On a timeout, an error or the end of the stream
    // the bytes read so far are dropped, so the result has either n bytes or none.
    Bytes Read(size_t n) {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return {};
            ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
            if (r <= 0)
                return {};
            got += size_t(r);
        }
        return b;
    }
    int fd;
    bool connected;
};

// The fields of an Init Command Request: a 16-byte GUID, the name in 16-bit units and a 32-bit
// protocol version. With "peer" and its zero that is 16 + 10 + 4 = 30 bytes.
Bytes InitCommandFields() {
    ptp::Writer w;
    w.Bytes(Bytes(16, 0x42));
    for (char16_t c : u"peer")
        w.U16(uint16_t(c));  // the loop includes the terminating zero
    w.U32(0x00010000);
    return w.take();
}

class Door : public ::testing::Test {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir.path());
        camera = std::make_unique<simcam::Camera>(dir.path());
        // Port 0 names no fixed port, so the tests ask door->port() once Start has succeeded. The
        // door refers to the camera and is declared after it, so it is destroyed first.
        door = std::make_unique<simcam::PtpIpDoor>(*camera, 0);
        ASSERT_TRUE(door->Start());
    }
    simcamtest::TempDir dir;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::PtpIpDoor> door;
};

TEST_F(Door, ProbeRequestIsAnswered) {
    Peer p(door->port());
    ASSERT_TRUE(p.connected);
    p.Send(simcam::ptpip::kProbeRequest, {});
    EXPECT_EQ(p.Receive().first, simcam::ptpip::kProbeResponse);
}

TEST_F(Door, OneSessionAtATimeAndEventsOnItsEventConnection) {
    Peer command(door->port());
    command.Send(simcam::ptpip::kInitCommandRequest, InitCommandFields());
    auto ack = command.Receive();
    ASSERT_EQ(ack.first, simcam::ptpip::kInitCommandAck);
    ptp::Reader r(ack.second);
    // The acknowledgement opens with the connection number, which the event connection must
    // repeat; the camera's GUID fills bytes 4 to 19.
    uint32_t number = r.U32();
    Bytes guid(ack.second.begin() + 4, ack.second.begin() + 20);
    EXPECT_TRUE(std::equal(guid.begin(), guid.end(), camera->description().guid.begin()));
    EXPECT_EQ(door->LastInitiatorName(), u"peer");

    // A second initiator is refused while the session is up.
    Peer other(door->port());
    other.Send(simcam::ptpip::kInitCommandRequest, InitCommandFields());
    EXPECT_EQ(other.Receive().first, simcam::ptpip::kInitFail);

    // An event connection for another connection number is refused; the right one is taken.
    Peer wrong(door->port());
    ptp::Writer bad;
    bad.U32(number + 1);
    wrong.Send(simcam::ptpip::kInitEventRequest, bad.bytes());
    EXPECT_EQ(wrong.Receive().first, simcam::ptpip::kInitFail);
    Peer event(door->port());
    ptp::Writer good;
    good.U32(number);
    event.Send(simcam::ptpip::kInitEventRequest, good.bytes());
    EXPECT_EQ(event.Receive().first, simcam::ptpip::kInitEventAck);

    camera->RaiseEvent(ptp::ev::StoreAdded, {0x00020001});
    auto e = event.Receive();
    ASSERT_EQ(e.first, simcam::ptpip::kEvent);
    ptp::Reader er(e.second);
    EXPECT_EQ(er.U16(), ptp::ev::StoreAdded);
    // Skips the transaction ID, which stands between the event code and the first parameter.
    er.U32();
    EXPECT_EQ(er.U32(), 0x00020001u);
    // Probe on the event connection.
    event.Send(simcam::ptpip::kProbeRequest, {});
    EXPECT_EQ(event.Receive().first, simcam::ptpip::kProbeResponse);

    // Closing the event connection ends the session: the command connection goes too.
    ::shutdown(event.fd, SHUT_RDWR);
    // Receive gives type 0 for an ended connection and for 5 s of silence alike, so the next line
    // asks the camera itself whether the session is gone.
    EXPECT_EQ(command.Receive().first, 0u);
    EXPECT_FALSE(camera->SessionOpen());
}

TEST_F(Door, DataOutWithAWrongTotalIsAnIncompleteTransfer) {
    Peer command(door->port());
    command.Send(simcam::ptpip::kInitCommandRequest, InitCommandFields());
    ASSERT_EQ(command.Receive().first, simcam::ptpip::kInitCommandAck);
    ptp::Writer open;
    // An operation request holds the data phase, the operation code, the transaction ID and the
    // parameters. Here phase 1 means no data follows from the initiator, the transaction is 0 and
    // the session ID is 1.
    open.U32(1);
    open.U16(ptp::op::OpenSession);
    open.U32(0);
    open.U32(1);
    command.Send(simcam::ptpip::kOperationRequest, open.bytes());
    ASSERT_EQ(command.Receive().first, simcam::ptpip::kOperationResponse);
    // SetDevicePropValue announcing 4 bytes and sending 2.
    ptp::Writer req;
    // Phase 2 announces data from the initiator. The Start Data and End Data packets below carry
    // the same transaction ID, 1, which ties them to this request.
    req.U32(2);
    req.U16(ptp::op::SetDevicePropValue);
    req.U32(1);
    req.U32(ptp::dpc::WhiteBalance);
    command.Send(simcam::ptpip::kOperationRequest, req.bytes());
    ptp::Writer start;
    start.U32(1);
    start.U64(4);
    command.Send(simcam::ptpip::kStartData, start.bytes());
    ptp::Writer end;
    end.U32(1);
    // One 16-bit value is 2 bytes of payload, against the 64-bit total of 4 in Start Data. End
    // Data closes the phase, so the door can tell that bytes are lacking.
    end.U16(4);
    command.Send(simcam::ptpip::kEndData, end.bytes());
    auto response = command.Receive();
    ASSERT_EQ(response.first, simcam::ptpip::kOperationResponse);
    EXPECT_EQ(ptp::Reader(response.second).U16(), ptp::rc::IncompleteTransfer);
}

} // namespace
