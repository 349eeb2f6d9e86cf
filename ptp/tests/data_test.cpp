#include "ptp/PTPContainer.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDateTime.h"
#include "ptp/SafeFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(PTPReader, ReadsLittleEndianAndFailsForGoodPastTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ptp::Reader r(bytes, sizeof bytes);
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_EQ(r.U32(), 0x06050403u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.U16(), 0);  // one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.U8(), 0);   // stays failed although a byte remains
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(PTPReader, ArrayCountIsCheckedBeforeAllocating) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        size_t n;
    } cases[] = {
        {{0, 0, 0, 0}, true, 0},
        {{2, 0, 0, 0, 0x01, 0x10, 0x02, 0x10}, true, 2},
        {{2, 0, 0, 0, 0x01, 0x10, 0x02}, false, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, false, 0},  // a lying count must not allocate 8 GB
        {{1, 0, 0}, false, 0},
    };
    for (const auto& c : cases) {
        ptp::Reader r(c.bytes.data(), c.bytes.size());
        std::vector<uint16_t> v;
        EXPECT_EQ(r.ArrayU16(v), c.ok);
        EXPECT_EQ(v.size(), c.n);
    }
    const uint8_t two[] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    ptp::Reader r(two, sizeof two);
    std::vector<uint32_t> v;
    ASSERT_TRUE(r.ArrayU32(v));
    EXPECT_EQ(v, (std::vector<uint32_t>{1, 2}));
}

TEST(PTPContainer, RoundTripsAndRefusesBadLengths) {
    ptp::Container c;
    c.type = ptp::kCommandBlock;
    c.code = 0x1008;
    c.transactionID = 7;
    c.numParams = 2;
    c.params[0] = 0x11223344;
    c.params[1] = 5;
    std::vector<uint8_t> bytes;
    ptp::PackContainer(c, bytes);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(bytes[0], 20);
    ptp::Container back;
    ASSERT_TRUE(ptp::UnpackContainer(bytes, &back));
    EXPECT_EQ(back.code, 0x1008);
    EXPECT_EQ(back.transactionID, 7u);
    EXPECT_EQ(back.numParams, 2);
    EXPECT_EQ(back.params[0], 0x11223344u);

    std::vector<uint8_t> payload = {9, 8, 7};
    ptp::Container d;
    d.type = ptp::kDataBlock;
    d.code = 0x1001;
    d.payload = payload;
    std::vector<uint8_t> data;
    ptp::PackContainer(d, data);
    ASSERT_TRUE(ptp::UnpackContainer(data, &back));
    EXPECT_EQ(std::vector<uint8_t>(back.payload.begin(), back.payload.end()), payload);

    auto withLength = [&](uint32_t len, std::vector<uint8_t> b) {
        b[0] = uint8_t(len);
        b[1] = uint8_t(len >> 8);
        b[2] = uint8_t(len >> 16);
        b[3] = uint8_t(len >> 24);
        return b;
    };
    EXPECT_FALSE(ptp::UnpackContainer(withLength(21, bytes), &back));          // beyond the bytes
    EXPECT_FALSE(ptp::UnpackContainer(withLength(11, bytes), &back));          // below the header
    EXPECT_FALSE(ptp::UnpackContainer(withLength(18, bytes), &back));          // half a parameter
    EXPECT_FALSE(ptp::UnpackContainer(std::span(bytes).first(11), &back));     // short header
    std::vector<uint8_t> six(36, 0);
    six = withLength(36, six);
    six[4] = ptp::kResponseBlock;
    EXPECT_FALSE(ptp::UnpackContainer(six, &back));                             // six parameters
}

TEST(PTPDateTime, ParsesFixedPlacesAndRefusesNonDigits) {
    struct Case {
        const char* text;
        bool ok;
        ptp::DateTime dt;
    } cases[] = {
        {"20070309T080507", true, {2007, 3, 9, 8, 5, 7}},
        {"20060314T101520.0+0100", true, {2006, 3, 14, 10, 15, 20}},
        {"19700101 000000", true, {1970, 1, 1, 0, 0, 0}},
        {"2007030", false, {}},
        {"", false, {}},
        {"YYYYMMDDThhmmss", false, {}},
        {"2007-03-09T08:0", false, {}},
    };
    for (const auto& c : cases) {
        ptp::DateTime dt;
        ASSERT_EQ(ptp::ParseDateTime(c.text, &dt), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(dt.year, c.dt.year);
            EXPECT_EQ(dt.month, c.dt.month);
            EXPECT_EQ(dt.day, c.dt.day);
            EXPECT_EQ(dt.hour, c.dt.hour);
            EXPECT_EQ(dt.minute, c.dt.minute);
            EXPECT_EQ(dt.second, c.dt.second);
        }
    }
    EXPECT_EQ(ptp::FormatDateTime({2007, 3, 9, 8, 5, 7}), "20070309T080507");
}

TEST(SafeFileName, KeepsTheLastComponentAndRefusesEscapes) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"/DCIM/100VARDO/IMG_0001.JPG", "IMG_0001.JPG"},
        {"\\DCIM\\100VARDO\\IMG_0002.JPG", "IMG_0002.JPG"},
        {"../../etc/passwd", "passwd"},
        {"..", nullptr},
        {".", nullptr},
        {"DCIM/..", nullptr},
        {"DCIM/", nullptr},
        {"", nullptr},
        // Names the writer's file layer keeps for its own files beside a picture.
        {"._IMG_0001.JPG", nullptr},
        {"DCIM/._IMG_0001.JPG", nullptr},
        {"_._IMG_0001.JPG", "_._IMG_0001.JPG"},
        {".IMG_0001.JPG", ".IMG_0001.JPG"},
        // Control characters go, terminal escapes with them; what is left is checked.
        {"IMG\x1b]0;owned\x07_0001.JPG", "IMG]0;owned_0001.JPG"},
        {"IMG\r\n\t\x7f_0002.JPG", "IMG_0002.JPG"},
        {"IMG\xc2\x9b" "31m_0003.JPG", "IMG31m_0003.JPG"},
        {"Caf\xc3\xa9.JPG", "Caf\xc3\xa9.JPG"},
        {"\x1b\x1b", nullptr},
        {".\x01.", nullptr},
        {"._\x02IMG.JPG", nullptr},
    };
    // The file layer's own test of its names is its to pin; here, that the one passed is asked
    // about the last component once control characters are gone.
    const ptp::ReservedName sidecars = [](const std::string& leaf) { return leaf.compare(0, 2, "._") == 0; };
    for (const auto& c : cases) {
        auto r = ptp::SafeFileName(c.in, sidecars);
        if (c.out) {
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, c.out);
        } else {
            EXPECT_FALSE(r) << c.in;
        }
    }
    EXPECT_FALSE(ptp::SafeFileName(std::string_view("A\0B.JPG", 7), nullptr));
    EXPECT_EQ(*ptp::SafeFileName("._IMG_0001.JPG", nullptr), "._IMG_0001.JPG");  // no file layer beside it
    EXPECT_FALSE(ptp::PathInFolder("/tmp/x", "DCIM/._IMG.JPG", sidecars));
    EXPECT_EQ(*ptp::PathInFolder("/tmp/x", "a/../IMG.JPG", sidecars), "/tmp/x/IMG.JPG");
}

} // namespace
