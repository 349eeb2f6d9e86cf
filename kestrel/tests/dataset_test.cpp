/*
 * Feeds hand-built PTP datasets to the unpackers and compares the C structures and strings that
 * come out. The builder makes valid bytes from a spec, and a test then damages or cuts them at
 * offsets it works out from the layout. Results own heap memory: DI frees a whole DeviceInfo in
 * its destructor, while lone strings go to free. Failed unpacking is checked for its answer and
 * for leaving null pointers behind.
 */
#include "kestrel/KTPTPDataset.h"

#include "testing/ptp/DatasetBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Zeroed before use, so the destructor can hand it to ptp_free_DI even when unpacking failed early
// and set nothing.
struct DI : PTPDeviceInfo {
    DI() { std::memset(static_cast<PTPDeviceInfo*>(this), 0, sizeof(PTPDeviceInfo)); }
    ~DI() { ptp_free_DI(this); }
};

TEST(KestrelDeviceInfo, ReadsScalarsArraysAndStrings) {
    ptptest::DeviceInfoSpec spec;
    // 300 entries need more than one byte of the count, and the differing last one shows that
    // index 299 is really reached.
    spec.operations.assign(300, 0x9030);
    spec.operations[299] = 0x1001;
    spec.model = "ABCD";
    auto bytes = ptptest::BuildDeviceInfo(spec);
    DI di;
    ASSERT_EQ(ptp_unpack_DI(bytes.data(), UInt32(bytes.size()), &di), 0u);
    EXPECT_EQ(di.VendorExtensionID, 11u);
    EXPECT_EQ(di.StandardVersion, 100);
    ASSERT_EQ(di.OperationsSupported_len, 300u);
    EXPECT_EQ(di.OperationsSupported[299], 0x1001);
    EXPECT_STREQ(di.Model, "ABCD");
    EXPECT_STREQ(di.Manufacturer, "Vardo");
    EXPECT_STREQ(di.VendorExtensionDesc, spec.vendorExtensionDesc.c_str());
    EXPECT_EQ(di.CaptureFormats_len, 0u);
    EXPECT_EQ(di.CaptureFormats, nullptr);
}

TEST(KestrelDeviceInfo, EmptyStringsAreNullAndFunctionalModeFollowsAtNine) {
    ptptest::DeviceInfoSpec spec;
    spec.vendorExtensionDesc = "";
    spec.manufacturer = "";
    spec.functionalMode = 0x8001;
    auto bytes = ptptest::BuildDeviceInfo(spec);
    EXPECT_EQ(bytes[8], 0);  // the empty description's count byte
    // The fixed fields take 2 + 4 + 2 = 8 bytes and the empty description one, so the mode starts
    // at 9, low byte first.
    EXPECT_EQ(bytes[9] | bytes[10] << 8, 0x8001);
    DI di;
    ASSERT_EQ(ptp_unpack_DI(bytes.data(), UInt32(bytes.size()), &di), 0u);
    EXPECT_EQ(di.FunctionalMode, 0x8001);
    EXPECT_EQ(di.VendorExtensionDesc, nullptr);
    EXPECT_EQ(di.Manufacturer, nullptr);

    // A Model of count 1 (the terminator alone) is a string of no characters, not NULL.
    spec.model = "";
    bytes = ptptest::BuildDeviceInfo(spec);
    // Model is followed by the device version and serial number alone, so its single count byte
    // lies just before those two strings.
    size_t tail = ptptest::BuildString(spec.deviceVersion).size() + ptptest::BuildString(spec.serialNumber).size();
    size_t at = bytes.size() - tail - 1;
    ASSERT_EQ(bytes[at], 0);
    bytes[at] = 1;
    bytes.insert(bytes.begin() + long(at) + 1, {0, 0});
    DI lone;
    ASSERT_EQ(ptp_unpack_DI(bytes.data(), UInt32(bytes.size()), &lone), 0u);
    EXPECT_EQ(lone.Manufacturer, nullptr);
    ASSERT_NE(lone.Model, nullptr);
    EXPECT_STREQ(lone.Model, "");
    EXPECT_STREQ(lone.SerialNumber, spec.serialNumber.c_str());
}

TEST(KestrelDeviceInfo, LongStringsAndEveryTruncationAreHandled) {
    ptptest::DeviceInfoSpec spec;
    // With its terminator this makes 255 units, the most a one-byte count can state.
    spec.serialNumber = std::string(254, 'S');
    auto bytes = ptptest::BuildDeviceInfo(spec);
    DI di;
    ASSERT_EQ(ptp_unpack_DI(bytes.data(), UInt32(bytes.size()), &di), 0u);
    EXPECT_EQ(std::strlen(di.SerialNumber), 254u);
    for (size_t n = 0; n < bytes.size(); ++n) {
        DI cut;
        EXPECT_EQ(ptp_unpack_DI(bytes.data(), UInt32(n), &cut), kKTErrCheckFailed) << n;
        EXPECT_EQ(cut.OperationsSupported, nullptr);
    }
    // An operation count that claims more than the data holds.
    auto lying = bytes;
    // Skips the fixed fields, the description (count byte plus two bytes a unit) and the mode.
    // Byte 3 is the count's highest, so 0x7F claims at least 0x7F000000 operations.
    size_t opsAt = 2 + 4 + 2 + (1 + 2 * lying[8]) + 2;
    lying[opsAt + 3] = 0x7F;
    DI fresh;
    EXPECT_EQ(ptp_unpack_DI(lying.data(), UInt32(lying.size()), &fresh), kKTErrCheckFailed);
}

TEST(KestrelPTPString, ReadsCountAndLowBytes) {
    auto s = ptptest::BuildString("ABCD");
    s.insert(s.begin(), {0xEE, 0xEE});
    UInt8 count = 0;
    bool ok = false;
    char* text = ptp_unpack_string(s.data(), UInt32(s.size()), 2, &count, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(count, 5);
    EXPECT_STREQ(text, "ABCD");
    std::free(text);
    // One byte short cuts the terminator in half, which fails the whole string and resets the
    // count.
    EXPECT_EQ(ptp_unpack_string(s.data(), UInt32(s.size() - 1), 2, &count, &ok), nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(count, 0);

    // Only the count 0 is the empty string; a lone terminator (count 1) is a string of no
    // characters.
    struct {
        std::vector<UInt8> bytes;
        UInt8 count;
        const char* text;  // nullptr: NULL expected
    } cases[] = {
        {{0}, 0, nullptr},
        {{1, 0, 0}, 1, ""},
        {{3, 0, 0, 'A', 0, 0, 0}, 3, ""},
    };
    for (const auto& c : cases) {
        char* t = ptp_unpack_string(c.bytes.data(), UInt32(c.bytes.size()), 0, &count, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, c.count);
        if (c.text) {
            ASSERT_NE(t, nullptr) << int(c.count);
            EXPECT_STREQ(t, c.text);
        } else {
            EXPECT_EQ(t, nullptr);
        }
        std::free(t);
    }

    UInt16 units[8] = {};
    // The size is in bytes: 4 bytes take 'H' and 'i', with no terminator written.
    cStr2TwoBytePStr("Hi!", units, 4);  // room for two units only
    EXPECT_EQ(units[0], 'H');
    EXPECT_EQ(units[1], 'i');
    EXPECT_EQ(units[2], 0);

    char c[4];
    twoBytePStr2CStr(s.data() + 2, s.size() - 2, c, sizeof c);
    EXPECT_STREQ(c, "ABC");
}

} // namespace
