// PTP/IP packets: their bytes on the wire, the GUID order and the friendly name, and the cutting
// of a received stream into packets, including streams that cannot be trusted.
#include "skyhook/CSimpleCFSocket.h"
#include "skyhook/PTPIPPacket.h"

#include "skyhook/tests/support/SkyhookFixtures.h"

#include "corefoundation/CFString.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using skyhooktest::Cat;
using skyhooktest::Packet;
using skyhooktest::U16;
using skyhooktest::U32;
using Bytes = std::vector<uint8_t>;

// Opens a TCP connection to a port on the loopback address. The port is passed in host order and
// htons converts it. CFDataCreate copies the address bytes, and this function owns that CFData, so
// the release comes after connect has returned and runs whether or not the connection succeeded.
bool Connect(CSimpleCFSocket& socket, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CFDataRef address = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&sin), sizeof sin);
    CFSocketSignature signature = {PF_INET, SOCK_STREAM, IPPROTO_TCP, address};
    bool ok = socket.connect(&signature, 5, kCFRunLoopDefaultMode);
    CFRelease(address);
    return ok;
}

// Checks the send functions against a real TCP connection: the socket writes and the peer reads
// back the raw bytes. All tests read one continuous stream, so each Next must take exactly one
// whole packet, or the following comparison starts in the middle of a packet.
class PacketsOnTheWire : public ::testing::Test {
protected:
    // Connecting before accepting works on a single thread because the kernel completes the
    // handshake for a listening port. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(Connect(socket, peer.port()));
        ASSERT_TRUE(peer.Accept());
    }
    // Uses EXPECT because the ASSERT macros can only be used in functions that return void.
    Bytes Next(size_t n) {
        Bytes b;
        EXPECT_TRUE(peer.Read(b, n));
        return b;
    }
    skyhooktest::RawPeer peer;
    CSimpleCFSocket socket;
};

TEST_F(PacketsOnTheWire, OperationRequestsCarryZeroToFiveParameters) {
    UInt32 params[6] = {1, 2, 3, 4, 5, 6};
    // With a count of 0 none of the array is sent: 4 length + 4 type + 4 data phase + 2 operation
    // code + 4 transaction = 18 bytes. Five parameters add 5 * 4 and give the 38 below.
    ASSERT_EQ(PTPIPSendOperationRequest(socket, 7, kPTPIPDataPhaseNoneOrIn, 0x1001, 0, params), noErr);
    EXPECT_EQ(Next(18), Cat({U32(18), U32(6), U32(1), U16(0x1001), U32(7)}));
    ASSERT_EQ(PTPIPSendOperationRequest(socket, 8, kPTPIPDataPhaseOut, 0x100C, 5, params), noErr);
    EXPECT_EQ(Next(38), Cat({U32(38), U32(6), U32(2), U16(0x100C), U32(8), U32(1), U32(2), U32(3), U32(4), U32(5)}));
    // Six parameters are refused and nothing goes out: the next bytes are the Start Data.
    EXPECT_EQ(PTPIPSendOperationRequest(socket, 9, 1, 0x1001, 6, params), paramErr);
    // The 64-bit total goes out low word first, so 0x100000002 arrives as 2 and then 1.
    ASSERT_EQ(PTPIPSendStartData(socket, 9, 0x100000002ull), noErr);
    EXPECT_EQ(Next(20), Cat({U32(20), U32(9), U32(9), U32(2), U32(1)}));
    const UInt8 payload[3] = {0xAA, 0xBB, 0xCC};
    // The payload follows the 12 bytes of length, type and transaction without padding, hence 15.
    ASSERT_EQ(PTPIPSendEndData(socket, 9, payload, 3), noErr);
    EXPECT_EQ(Next(15), Cat({U32(15), U32(12), U32(9), {0xAA, 0xBB, 0xCC}}));
    ASSERT_EQ(PTPIPSendInitEventRequest(socket, 0x11223344, 1), noErr);
    EXPECT_EQ(Next(12), Cat({U32(12), U32(3), U32(0x11223344)}));
}

TEST_F(PacketsOnTheWire, InitCommandRequestCutsTheNameAt39Units) {
    UInt8 guid[16];
    for (int i = 0; i < 16; ++i)
        guid[i] = UInt8(i);
    CFStringRef longName = CFSTR("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx");  // 50 characters
    ASSERT_EQ(PTPIPSendInitCommandRequest(socket, guid, longName, 1), noErr);
    // 8 header + 16 GUID + 40 two-byte units (39 characters and the terminator) + 4 trailing bytes
    // = 108.
    Bytes b = Next(108);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Cat({U32(108), U32(1)}));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 24), Bytes(guid, guid + 16));
    std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";  // the first 39
    // Unit i sits at offset 24 + 2 * i, low byte first. The last one fills bytes 100 and 101,
    // which puts the terminator at 102.
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(b[24 + 2 * i], uint8_t(text[size_t(i)]));
        EXPECT_EQ(b[25 + 2 * i], 0);
    }
    EXPECT_EQ(Bytes(b.begin() + 102, b.begin() + 104), U16(0));
    EXPECT_EQ(Bytes(b.begin() + 104, b.end()), U32(0x00010000));

    ASSERT_EQ(PTPIPSendInitCommandRequest(socket, guid, CFSTR("Skyhook"), 1), noErr);
    // The fixed parts take 8 + 16 + 4 = 28 bytes; seven characters and a terminator take 16. A
    // short name is not padded to 40 units.
    Bytes s = Next(28 + 16);
    EXPECT_EQ(PTPIPReadUInt32(s.data()), 44u);
    EXPECT_EQ(Bytes(s.begin() + 24, s.begin() + 40),
              Bytes({'S', 0, 'k', 0, 'y', 0, 'h', 0, 'o', 0, 'o', 0, 'k', 0, 0, 0}));
}

TEST_F(PacketsOnTheWire, ASendOnAClosedConnectionFailsWithoutASignal) {
    struct sigaction before;
    // A null new action only reads the current disposition.
    sigaction(SIGPIPE, nullptr, &before);
    peer.Close();
    Bytes big(4 * 1024 * 1024, 1);
    OSStatus status = noErr;
    // The first sends may still be taken by the kernel; a broken pipe must come back as -9900.
    for (int i = 0; i < 20 && status == noErr; ++i)
        status = PTPIPSendEndData(socket, 1, big.data(), big.size());
    // Getting this far is part of the check, since the default action of SIGPIPE would end the
    // process.
    EXPECT_EQ(status, kPTPIPSendFailed);
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler) << "the disposition is restored after each send";
    // A socket closed on this side must report the same error as one whose peer has gone.
    socket.close();
    EXPECT_EQ(PTPIPSendStartData(socket, 1, 0), kPTPIPSendFailed);
}

TEST(PTPIPGUID, WireOrderSwapsTheThreeLeadingFields) {
    UInt8 uuid[16], wire[16];
    for (int i = 0; i < 16; ++i)
        uuid[i] = UInt8(0xB0 + i);
    // Bytes 0 to 3 are reversed, the pairs 4-5 and 6-7 are swapped, and bytes 8 to 15 keep their
    // places.
    PTPIPGUIDToWire(uuid, wire);
    EXPECT_EQ(Bytes(wire, wire + 16), Bytes({0xB3, 0xB2, 0xB1, 0xB0, 0xB5, 0xB4, 0xB7, 0xB6, 0xB8, 0xB9, 0xBA, 0xBB,
                                             0xBC, 0xBD, 0xBE, 0xBF}));
    ASSERT_TRUE(PTPIPGUIDFromUUIDString(CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"), wire));
    EXPECT_EQ(Bytes(wire, wire + 16), Bytes({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB,
                                             0xCC, 0xDD, 0xEE, 0xFF}));
    // The array still holds the GUID from the previous call, so the zeros below show that a failed
    // parse clears the output.
    EXPECT_FALSE(PTPIPGUIDFromUUIDString(CFSTR("not a uuid"), wire));
    EXPECT_EQ(Bytes(wire, wire + 16), Bytes(16, 0));
}

TEST(PTPIPBuilder, DeclaredLengthZeroIsFilledInAndU64IsLowWordFirst) {
    PTPIPPacketBuilder b(StartDataPacket);
    b.AppendUInt32(5);
    b.AppendUInt64(0x0102030405060708ull);
    EXPECT_EQ(b.Finish(), Cat({U32(20), U32(9), U32(5), {8, 7, 6, 5, 4, 3, 2, 1}}));
    // A length given to the constructor is kept even though it doesn't match the content, which
    // lets a header announce more than the builder holds.
    PTPIPPacketBuilder declared(EndDataPacket, 99);
    EXPECT_EQ(PTPIPReadUInt32(declared.Finish().data()), 99u);
}

// The cutting of a connection's stream, driven as the socket's data callback drives it.
class Cutting : public ::testing::Test {
protected:
    // Copies the bytes, so the checks don't depend on how long the caller's buffer lives.
    static void OnPacket(const UInt8* p, UInt32 length, void* context) {
        static_cast<Cutting*>(context)->packets.emplace_back(p, p + length);
    }
    // Counts calls instead of setting a flag, so a connection reported closed twice is noticed.
    static void OnClosed(void* context) { ++static_cast<Cutting*>(context)->closed; }
    void SetUp() override { socket.setPacketCallback(OnPacket, this); }
    void Feed(const Bytes& b) { socket.handleReceivedData(b.data(), CFIndex(b.size())); }

    std::vector<Bytes> packets;
    int closed = 0;
    // Declared last so that the vector and counter its callbacks write to are constructed before
    // it and destroyed after it.
    CPTPIPPacketSocket socket{OnClosed, this};
};

TEST_F(Cutting, MergedAndSplitPackets) {
    Bytes a = Packet(OperationResponsePacket, Cat({U16(0x2001), U32(1)}));
    Bytes b = Packet(EventPacket, Cat({U16(0x4002), U32(0xFFFFFFFF), U32(9)}));
    Feed(Cat({a, b}));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], a);
    EXPECT_EQ(packets[1], b);

    packets.clear();
    Bytes c = Packet(DataPacket, Cat({U32(3), Bytes(100, 0x5A)}));
    // The packet has 8 + 4 + 100 = 112 bytes. The first cut falls inside the type field, after a
    // complete length; the second falls inside the payload.
    Feed(Bytes(c.begin(), c.begin() + 5));
    Feed(Bytes(c.begin() + 5, c.begin() + 60));
    EXPECT_TRUE(packets.empty());
    Feed(Bytes(c.begin() + 60, c.end()));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], c);
    EXPECT_EQ(socket.bufferedLength(), 0u);
    EXPECT_EQ(closed, 0);
}

TEST_F(Cutting, UnknownTypeIsLoggedAndHandedOn) {
    skyhooktest::LogCapture log;
    // Type 20 is 0x14, and 8 header bytes plus 4 of content make the logged 12. The length is
    // still usable, so the packet can be cut out without knowing its type.
    Feed(Packet(20, U32(1)));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(log.Contains("INFO: receive unknown packet type 0x00000014, length=12")) << log.Text();
}

TEST_F(Cutting, ImpossibleLengthsCloseTheConnectionWithoutCollectingTheBytes) {
    // The first two lengths are smaller than the 8-byte header; the last two exceed the maximum.
    // The oversized ones must be refused from the header alone, as their announced bytes never
    // arrive.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"length 0", Cat({U32(0), U32(7)})},
        {"length 7", Cat({U32(7), U32(7), {0}})},
        {"longer than the connection takes", Cat({U32(0xFFFFFFF0), U32(10), U32(1)})},
        {"just past the limit", Cat({U32(socket.maxPacketLength() + 1), U32(10), U32(1)})},
    };
    Bytes good = Packet(ProbeRequestPacket, {});
    // One socket serves all cases, so each round also shows that it cuts packets again after the
    // previous refusal.
    for (const Case& c : cases) {
        packets.clear();
        closed = 0;
        // A good packet first is still handed on; nothing after the bad header is.
        Feed(Cat({good, c.bytes, good}));
        EXPECT_EQ(packets.size(), 1u) << c.what;
        EXPECT_EQ(closed, 1) << c.what;
        EXPECT_EQ(socket.bufferedLength(), 0u) << c.what;
    }
    // A packet of exactly the limit is waited for.
    packets.clear();
    closed = 0;
    // The limit itself is allowed: only 12 bytes have arrived, and the connection stays open for
    // the rest.
    Feed(Cat({U32(socket.maxPacketLength()), U32(10), U32(1)}));
    EXPECT_EQ(closed, 0);
}

TEST_F(Cutting, ZeroBytesMeanTheCameraClosed) {
    // Three bytes are too few for a length field, so they are held and not judged as length 0. The
    // empty delivery that follows reports the close once and discards them.
    Feed(Bytes(3, 0));
    socket.handleReceivedData(nullptr, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(socket.bufferedLength(), 0u);
}

TEST(SignalScope, RestoresThePreviousAction) {
    struct sigaction before;
    sigaction(SIGUSR2, nullptr, &before);
    {
        // The inner block sets the handler's lifetime: the constructor installs the action, and
        // the destructor puts the old one back before the final query.
        CUnixSignalHandler ignore(SIGUSR2, SIG_IGN);
        struct sigaction inside;
        sigaction(SIGUSR2, nullptr, &inside);
        EXPECT_EQ(inside.sa_handler, SIG_IGN);
        raise(SIGUSR2);  // ignored: the test lives on
    }
    struct sigaction after;
    sigaction(SIGUSR2, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
