// The USB module's container handling, fed with byte buffers as the pipes would deliver them
// (well-formed and hostile), and its location IDs. Nothing here needs a device.
#include "imagecapture/usb/UsbTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vardo::imagecapture::BulkInReader;
using Bytes = std::vector<UInt8>;

// Builds one container: a 12-byte header (length, type, code, transaction ID), then the parameters
// as 32-bit words, then the payload. The declared length is written as given and never compared
// with the bytes that follow, which is how the cases below make it lie in either direction.
Bytes Container(UInt32 declared, UInt16 type, UInt16 code, UInt32 tid, const std::vector<UInt32>& params,
    const Bytes& payload = {})
{
    Bytes b(12);
    memcpy(b.data(), &declared, 4);
    memcpy(b.data() + 4, &type, 2);
    memcpy(b.data() + 6, &code, 2);
    memcpy(b.data() + 8, &tid, 4);
    for (UInt32 p : params) {
        size_t at = b.size();
        b.resize(at + 4);
        memcpy(b.data() + at, &p, 4);
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A response whose declared length matches its bytes: three parameters give 12 + 4 * 3 = 24. The
// transaction ID is fixed at 7.
Bytes Response(UInt16 code, const std::vector<UInt32>& params)
{
    return Container(UInt32(12 + 4 * params.size()), 3, code, 7, params);
}

// Bytes run 7, 38, 69 and so on, modulo 256. Since 31 is odd, the sequence repeats only after 256
// bytes, so a chunk stored at a slightly wrong offset shows up in a comparison.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = UInt8(i * 31 + 7);
    return b;
}

// The parameter count must be the smallest of three limits: what the declared length covers, what
// was received, and five. The declared length must also cover the 12-byte header, and the type
// must be 3.
TEST(UsbContainers, ResponsesAreBoundedByTheirLengthAndTheBytesReceived)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        UInt16 code;
        std::vector<UInt32> params;
    };
    Bytes sixParams = Container(12 + 24, 3, 0x2001, 1, {1, 2, 3, 4, 5, 6});
    Bytes claimsMore = Container(12 + 20, 3, 0x2001, 1, {9, 8});  // 5 parameters said, 2 sent
    // A declared length of 16 leaves (16 - 12) / 4 = 1 parameter, so 8 and 7 must be ignored
    // though they arrived.
    Bytes claimsLess = Container(12 + 4, 3, 0x2001, 1, {9, 8, 7});
    const Case cases[] = {
        {"no parameters", Response(0x2001, {}), true, 0x2001, {}},
        {"three parameters", Response(0x2019, {10, 20, 30}), true, 0x2019, {10, 20, 30}},
        {"six parameters keep five", sixParams, true, 0x2001, {1, 2, 3, 4, 5}},
        {"length past the bytes received", claimsMore, true, 0x2001, {9, 8}},
        {"length short of the bytes received", claimsLess, true, 0x2001, {9}},
        {"length below a header", Container(8, 3, 0x2001, 1, {1}), false, 0, {}},
        {"a data container", Container(12, 2, 0x1001, 1, {}), false, 0, {}},
        {"eleven bytes", Bytes(11, 0), false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UInt16 code = 0;
        UInt32 params[5] = {};
        // 99 is no valid count, so a count the parser left unwritten can't be mistaken for an
        // empty parameter list.
        UInt32 count = 99;
        bool ok = vardo::imagecapture::ParseResponse(c.bytes.data(), c.bytes.size(), &code, params, &count);
        ASSERT_EQ(ok, c.ok);
        // For refused containers only the return value is checked, not what the outputs hold.
        if (!ok)
            continue;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::vector<UInt32>(params, params + count), c.params);
    }
}

// Events differ from responses in two ways: at most three parameters are kept, and a declared
// length below the header is accepted with no parameters instead of being refused. In the case
// declaring 24 bytes, three parameters are promised but the 16 bytes sent hold one, so one is
// returned.
TEST(UsbContainers, EventsKeepAtMostThreeParametersInsideTheirBytes)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::vector<UInt32> params;
    };
    const Case cases[] = {
        {"one parameter", Container(16, 4, 0x4002, 0xFFFFFFFF, {0x1234}), true, {0x1234}},
        {"five parameters keep three", Container(32, 4, 0x4002, 1, {1, 2, 3, 4, 5}), true, {1, 2, 3}},
        {"length past the bytes", Container(24, 4, 0x4002, 1, {1}), true, {1}},
        {"length below a header", Container(4, 4, 0x4002, 1, {1, 2}), true, {}},
        {"a response is no event", Response(0x2001, {}), false, {}},
        {"short", Bytes(6, 0), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UInt16 code = 0;
        UInt32 tid = 0, params[3] = {}, count = 99;
        bool ok = vardo::imagecapture::ParseEvent(c.bytes.data(), c.bytes.size(), &code, &tid, params, &count);
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        // Every accepted case is built with this code, so the table has no column for it.
        EXPECT_EQ(code, 0x4002);
        EXPECT_EQ(std::vector<UInt32>(params, params + count), c.params);
    }
}

// Only the first transfer carries a header: 12 + 1000 bytes. The next two, of 3000 and 1000, are
// bare data, and the reader must tell this from the 5012 bytes declared at the start.
TEST(UsbContainers, ADataPhaseArrivesOverSeveralTransfersThenTheResponse)
{
    Bytes data = Pattern(5000);
    Bytes first = Container(12 + 5000, 2, 0x1009, 3, {}, Bytes(data.begin(), data.begin() + 1000));
    std::vector<UInt8> in(8000, 0xEE);
    BulkInReader reader(in.data(), UInt32(in.size()));
    EXPECT_EQ(reader.Feed(first.data(), first.size()), BulkInReader::kMore);
    EXPECT_EQ(reader.Feed(data.data() + 1000, 3000), BulkInReader::kMore);
    // The data is complete here at 1000 + 3000 + 1000 = 5000 bytes, yet the answer is still kMore,
    // because only the response ends the transaction.
    EXPECT_EQ(reader.Feed(data.data() + 4000, 1000), BulkInReader::kMore);
    Bytes response = Response(0x2001, {42});
    ASSERT_EQ(reader.Feed(response.data(), response.size()), BulkInReader::kDone);
    EXPECT_EQ(reader.status(), 0);
    EXPECT_EQ(reader.response(), 0x2001);
    // This must stop the test on failure, since the next line reads the first parameter.
    ASSERT_EQ(reader.responseCount(), 1u);
    EXPECT_EQ(reader.responseParams()[0], 42u);
    ASSERT_EQ(reader.received(), 5000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), in.begin()));
    // The first byte after the data keeps its filler, so neither the header nor the response has
    // spilled into the buffer.
    EXPECT_EQ(in[5000], 0xEE);
}

TEST(UsbContainers, HostileBulkTransfersNeverWritePastTheCapacity)
{
    // More data than the room: read to its end, nothing written, -50 at the response.
    {
        // The reader is told of 64 bytes; the other 16 are a guard zone that reveals a write past
        // the capacity.
        std::vector<UInt8> in(64 + 16, 0xEE);
        BulkInReader reader(in.data(), 64);
        // These 60 bytes would fit in 64, but the container declares 100. The transfer is judged
        // by the declared size, so not even this first part may be stored.
        Bytes first = Container(12 + 100, 2, 0x1009, 3, {}, Pattern(60));
        EXPECT_EQ(reader.Feed(first.data(), first.size()), BulkInReader::kMore);
        Bytes rest = Pattern(40);
        EXPECT_EQ(reader.Feed(rest.data(), rest.size()), BulkInReader::kMore);
        Bytes response = Response(0x2001, {});
        ASSERT_EQ(reader.Feed(response.data(), response.size()), BulkInReader::kDone);
        EXPECT_EQ(reader.status(), -50);
        for (UInt8 b : in)
            ASSERT_EQ(b, 0xEE);
    }
    // A transfer longer than the data its container declares: the surplus is dropped.
    {
        std::vector<UInt8> in(64, 0xEE);
        // The capacity of 16 is larger than the 8 bytes declared and smaller than the 40 sent, so
        // the declared length has to be the limit that applies.
        BulkInReader reader(in.data(), 16);
        Bytes first = Container(12 + 8, 2, 0x1009, 3, {}, Pattern(40));
        EXPECT_EQ(reader.Feed(first.data(), first.size()), BulkInReader::kMore);
        Bytes response = Response(0x2001, {});
        ASSERT_EQ(reader.Feed(response.data(), response.size()), BulkInReader::kDone);
        EXPECT_EQ(reader.status(), 0);
        EXPECT_EQ(reader.received(), 8u);
        // Index 8 still lies within the capacity, so this checks the cut at the declared length
        // and not merely at the end of the room.
        EXPECT_EQ(in[8], 0xEE);
    }
    // Containers that end the transaction as a failure.
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The last case sends a full 12 bytes but declares 3, so it is the length field that makes it
    // fail. The first has too few bytes to hold a header at all.
    const Case failures[] = {
        {"a short transfer", Bytes(5, 0)},
        {"an event on the bulk pipe", Container(12, 4, 0x4002, 1, {})},
        {"an unknown type", Container(12, 9, 0x2001, 1, {})},
        {"a response shorter than a header", Container(3, 3, 0x2001, 1, {})},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        UInt8 in[16];
        // Each case gets a fresh reader, so every container is met as the first transfer of a
        // transaction.
        BulkInReader reader(in, sizeof in);
        EXPECT_EQ(reader.Feed(c.bytes.data(), c.bytes.size()), BulkInReader::kFailed);
    }
}

// The bus fills the top byte and each port takes one hex digit below it, from the left, with
// unused digits zero. Bus 2 with ports 1, 4, 3 gives 0x02143000.
TEST(UsbContainers, LocationIDsCarryTheBusAndThePortPath)
{
    struct Case {
        UInt8 bus;
        std::vector<UInt8> ports;
        UInt32 id;
    };
    const Case cases[] = {
        {1, {}, 0x01000000},
        {3, {2}, 0x03200000},
        {2, {1, 4, 3}, 0x02143000},
        {0xFA, {1, 2, 3, 4, 5, 6}, 0xFA123456},
        {1, {1, 2, 3, 4, 5, 6, 7}, 0x01123456},  // deeper than six hubs: the first six
        {1, {0x1F}, 0x01F00000},                  // a port number keeps its low nibble
    };
    for (const Case& c : cases)
        EXPECT_EQ(vardo::imagecapture::UsbLocationID(c.bus, c.ports.data(), int(c.ports.size())), c.id);
}

} // namespace
