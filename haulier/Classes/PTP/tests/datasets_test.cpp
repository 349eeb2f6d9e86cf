#include "haulier/Classes/PTP/PtpCmd.h"

#include "testing/ptp/DatasetBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

TEST(HaulierStorageInfo, ReadsFieldsAndStringsAndRefusesTruncation) {
    ptptest::StorageInfoSpec spec;
    spec.volumeLabel = "ABCDEFGHIJK";
    auto bytes = ptptest::BuildStorageInfo(spec);
    PtpCmd cmd;
    _PTPStorageInfo si = {};
    ASSERT_EQ(cmd.ptp_unpack_SI(bytes.data(), bytes.size(), &si), 0);
    EXPECT_EQ(si.StorageType, 4);
    EXPECT_EQ(si.FilesystemType, 3);
    EXPECT_EQ(si.FreeSpaceInImages, 1234u);
    EXPECT_EQ(si.MaxCapability, 0u);  // not filled
    EXPECT_STREQ(si.StorageDescription, "SD");
    EXPECT_STREQ(si.VolumeLabel, "ABCDEFGHIJK");
    std::free(si.StorageDescription);
    std::free(si.VolumeLabel);
    for (size_t n = 0; n < bytes.size(); ++n) {
        _PTPStorageInfo cut = {};
        EXPECT_EQ(cmd.ptp_unpack_SI(bytes.data(), n, &cut), -1) << n;
        EXPECT_EQ(cut.StorageDescription, nullptr);
    }
}

TEST(HaulierStorageIDs, KeepsFirstFiveAndRefusesACountBeyondTheData) {
    PtpCmd cmd;
    struct Case {
        std::vector<uint32_t> ids;
        size_t cut;  // bytes removed from the end
        int result;
        UInt32 n;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7}, 0, 0, 5},
        {{0x00010001, 0x00020001}, 0, 0, 2},
        {{}, 0, 0, 0},
        {{1, 2, 3}, 4, -1, 0},
        {{1}, 5, -1, 0},
    };
    for (const auto& c : cases) {
        auto bytes = ptptest::BuildU32Array(c.ids);
        _PTPStorageIDs sids = {};
        ASSERT_EQ(cmd.ptp_unpack_SIDs(bytes.data(), bytes.size() - c.cut, &sids), c.result);
        EXPECT_EQ(sids.n, c.n);
        for (UInt32 i = 0; i < sids.n; ++i)
            EXPECT_EQ(sids.Storage[i], c.ids[i]);
    }
}

std::unique_ptr<objectHandleAndPathList> NewList() {
    auto list = std::make_unique<objectHandleAndPathList>();
    std::memset(list.get(), 0xEE, sizeof *list);
    return list;
}

TEST(HaulierHandleAndPath, StopsAtZeroHandleAndClampsThePathField) {
    PtpCmd cmd;
    auto bytes = ptptest::BuildHandleAndPathList({{0x11, "/DCIM/100VARDO/IMG_0001.JPG"},
                                                  {0x12, "/DCIM/100VARDO/IMG_0002.WAV"},
                                                  {0, "/DCIM/100VARDO/IMG_0003.JPG"}});
    // A count byte of 255 in the second entry: only the field's 28 units may be read.
    bytes[4 + 61 + 4] = 255;
    std::memset(&bytes[4 + 61 + 5], 'A', 56);
    auto list = NewList();
    ASSERT_EQ(cmd.ptp_unpack_HaP(bytes.data(), bytes.size(), list.get()), 0);
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(list->count2, 2u);
    EXPECT_EQ(UInt32(list->entry[0].ObjectHandle), 0x11u);
    EXPECT_STREQ(list->entry[0].Path, "/DCIM/100VARDO/IMG_0001.JPG");
    EXPECT_EQ(UInt32(list->entry[1].ObjectHandle), 0x12u);
    EXPECT_EQ(strnlen(list->entry[1].Path, 57), 27u);
}

TEST(HaulierHandleAndPath, CountsAreCappedAndCheckedAgainstTheData) {
    PtpCmd cmd;
    auto empty = ptptest::BuildHandleAndPathList({});
    auto list = NewList();
    ASSERT_EQ(cmd.ptp_unpack_HaP(empty.data(), empty.size(), list.get()), 0);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->count2, 0u);

    // More entries claimed than received: the end of the data ends the list, and the counts
    // say how many entries were read. An entry cut inside its path field keeps what came; one
    // cut inside its handle is not an entry.
    auto two = ptptest::BuildHandleAndPathList({{1, "/DCIM/100VARDO/A.JPG"}, {2, "/DCIM/100VARDO/B.JPG"}}, 5);
    struct {
        size_t size;
        UInt32 count;
        const char* lastPath;
    } cuts[] = {
        {4 + 61, 1, "/DCIM/100VARDO/A.JPG"},
        {4 + 61 + 4 + 1 + 2 * 10, 2, "/DCIM/100V"},
        {4 + 61 + 3, 1, "/DCIM/100VARDO/A.JPG"},
        {two.size(), 2, "/DCIM/100VARDO/B.JPG"},
    };
    for (const auto& c : cuts) {
        list = NewList();
        ASSERT_EQ(cmd.ptp_unpack_HaP(two.data(), c.size, list.get()), 0) << c.size;
        EXPECT_EQ(list->count, c.count) << c.size;
        EXPECT_EQ(list->count2, c.count) << c.size;
        EXPECT_STREQ(list->entry[c.count - 1].Path, c.lastPath) << c.size;
    }
    EXPECT_EQ(cmd.ptp_unpack_HaP(empty.data(), 3, list.get()), -1);

    // At most 3100 entries are read, whatever the count says.
    std::vector<ptptest::HandlePath> many;
    for (uint32_t i = 1; i <= 3105; ++i)
        many.push_back({i, "/DCIM/100VARDO/IMG_0001.JPG"});
    auto big = ptptest::BuildHandleAndPathList(many);
    ASSERT_EQ(cmd.ptp_unpack_HaP(big.data(), big.size(), list.get()), 0);
    EXPECT_EQ(list->count, 3100u);
    EXPECT_EQ(UInt32(list->entry[3099].ObjectHandle), 3100u);
}

TEST(HaulierObjectInfo, OffsetsFollowTheVariableStrings) {
    PtpCmd cmd;
    const std::string names[] = {"", "A.JPG", "IMG_0001.JPG", std::string(200, 'N')};
    for (const auto& name : names) {
        ptptest::ObjectInfoSpec spec;
        spec.filename = name;
        spec.captureDate = name.empty() ? "" : "20070309T080507";
        spec.modificationDate = "20060314T101520";
        auto bytes = ptptest::BuildObjectInfo(spec);
        _PTPObjectInfo oi = {};
        ASSERT_EQ(cmd.ptp_unpack_OI(bytes.data(), bytes.size(), &oi), 0) << name;
        EXPECT_EQ(oi.StorageID, spec.storageID);
        EXPECT_EQ(oi.ObjectFormat, spec.objectFormat);
        EXPECT_EQ(oi.ObjectCompressedSize, spec.objectCompressedSize);
        EXPECT_EQ(oi.ThumbCompressedSize, spec.thumbCompressedSize);
        EXPECT_EQ(oi.ImagePixHeight, spec.imagePixHeight);
        EXPECT_EQ(oi.ParentObject, spec.parentObject);
        EXPECT_EQ(oi.SequenceNumber, spec.sequenceNumber);
        if (name.empty()) {
            EXPECT_EQ(oi.Filename, nullptr);
            EXPECT_EQ(oi.CaptureDate, nullptr);
        } else {
            EXPECT_EQ(oi.Filename, name);
            EXPECT_STREQ(oi.CaptureDate, "20070309T080507");
        }
        struct tm t = {};
        t.tm_year = 106;
        t.tm_mon = 2;
        t.tm_mday = 14;
        t.tm_hour = 10;
        t.tm_min = 15;
        t.tm_sec = 20;
        t.tm_isdst = 0;
        EXPECT_EQ(oi.ModificationDate, mktime(&t));
        EXPECT_EQ(oi.Keywords, nullptr);
        std::free(oi.Filename);
        std::free(oi.CaptureDate);
    }
}

TEST(HaulierObjectInfo, ShortOrWrongModificationDateLeavesTheFieldAndTruncationIsRefused) {
    PtpCmd cmd;
    for (const char* date : {"2006", "2006031XT101520", ""}) {
        ptptest::ObjectInfoSpec spec;
        spec.modificationDate = date;
        auto bytes = ptptest::BuildObjectInfo(spec);
        _PTPObjectInfo oi = {};
        ASSERT_EQ(cmd.ptp_unpack_OI(bytes.data(), bytes.size(), &oi), 0);
        EXPECT_EQ(oi.ModificationDate, 0) << date;
        std::free(oi.Filename);
        std::free(oi.CaptureDate);
    }
    ptptest::ObjectInfoSpec spec;
    spec.keywords = "";
    auto bytes = ptptest::BuildObjectInfo(spec);
    // Everything up to and including ModificationDate must be there; Keywords is not read.
    for (size_t n = 0; n + 1 < bytes.size(); ++n) {
        _PTPObjectInfo oi = {};
        EXPECT_EQ(cmd.ptp_unpack_OI(bytes.data(), n, &oi), -1) << n;
        EXPECT_EQ(oi.Filename, nullptr);
    }
}

TEST(HaulierDeviceInfo, ReadsTheSharedLayout) {
    PtpCmd cmd;
    ptptest::DeviceInfoSpec spec;
    spec.operations = {0x1001, 0x9029, 0x9028};
    auto bytes = ptptest::BuildDeviceInfo(spec);
    _PTPDeviceInfo di;
    ASSERT_EQ(cmd.ptp_unpack_DI(bytes.data(), bytes.size(), &di), 0);
    ASSERT_EQ(di.OperationsSupported_len, 3u);
    EXPECT_EQ(di.OperationsSupported[1], 0x9029);
    EXPECT_STREQ(di.SerialNumber, "0123456789");
    ptp::FreeDeviceInfoRecord(&di);
    EXPECT_EQ(cmd.ptp_unpack_DI(bytes.data(), bytes.size() - 1, &di), -1);
}

TEST(HaulierPTPString, WritesAndReadsBack) {
    PtpCmd cmd;
    UInt8 buf[64];
    EXPECT_EQ(cmd.cStr2TwoBytePStr("", buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(cmd.displayGetObjectHandleByName(buf, sizeof buf, "\\DCIM\\A.JPG"), 1u + 2 * 12);
    EXPECT_EQ(buf[0], 12);
    char out[64];
    cmd.twoBytePStr2CStr(buf, sizeof buf, out, sizeof out);
    EXPECT_STREQ(out, "\\DCIM\\A.JPG");
    EXPECT_EQ(cmd.cStr2TwoBytePStr("ABCDEFGH", buf, 10), 0u);  // does not fit
    UInt8 count = 0;
    bool ok = false;
    char* s = cmd.ptp_unpack_string(buf, 5, 0, &count, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(s, nullptr);

    // No string for count 0 only; a count of 1 gives a string of no characters.
    struct {
        std::vector<UInt8> bytes;
        UInt8 count;
        const char* text;  // nullptr: no string expected
    } cases[] = {
        {{0}, 0, nullptr},
        {{1, 0, 0}, 1, ""},
        {{3, 0x41, 0, 0xE9, 0, 0, 0}, 3, "A\xE9"},
    };
    for (const auto& c : cases) {
        char* t = cmd.ptp_unpack_string(c.bytes.data(), c.bytes.size(), 0, &count, &ok);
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
}

} // namespace
