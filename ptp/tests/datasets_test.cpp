#include "ptp/PTPObjectInfo.h"

#include "testing/ptp/DatasetBuilder.h"

#include <gtest/gtest.h>

namespace {

// Bytes a PTP string of 8-bit text takes: its count byte, then the units and a terminator.
size_t StringBytes(const std::string& text) { return text.empty() ? 1 : 1 + 2 * (text.size() + 1); }

TEST(PTPStorageInfo, ReadsEveryFieldAndRefusesAnyCut) {
    ptptest::StorageInfoSpec spec;
    spec.maxCapacity = 0x0102'0304'0506'0708ull;
    ptptest::Bytes bytes = ptptest::BuildStorageInfo(spec);
    ptp::StorageInfo si;
    ASSERT_TRUE(ptp::ReadStorageInfo(bytes, &si));
    EXPECT_EQ(si.storageType, spec.storageType);
    EXPECT_EQ(si.filesystemType, spec.filesystemType);
    EXPECT_EQ(si.accessCapability, spec.accessCapability);
    EXPECT_EQ(si.maxCapacity, spec.maxCapacity);
    EXPECT_EQ(si.freeSpaceInBytes, spec.freeSpaceInBytes);
    EXPECT_EQ(si.freeSpaceInImages, spec.freeSpaceInImages);
    EXPECT_EQ(si.storageDescription, spec.storageDescription);
    EXPECT_EQ(si.volumeLabel, spec.volumeLabel);
    EXPECT_EQ(si.stringCounts[0], spec.storageDescription.size() + 1);
    for (size_t n = 0; n < bytes.size(); ++n) {
        ptp::StorageInfo cut;
        cut.freeSpaceInImages = 77;
        EXPECT_FALSE(ptp::ReadStorageInfo({bytes.data(), n}, &cut)) << n;
        EXPECT_EQ(cut.freeSpaceInImages, 77u) << "a refused dataset leaves the output alone";
    }
}

TEST(PTPStorageInfo, AnEmptyLabelIsCountZero) {
    ptptest::StorageInfoSpec spec;
    spec.volumeLabel = "";
    ptp::StorageInfo si;
    ASSERT_TRUE(ptp::ReadStorageInfo(ptptest::BuildStorageInfo(spec), &si));
    EXPECT_EQ(si.volumeLabel, "");
    EXPECT_EQ(si.stringCounts[1], 0);
}

TEST(PTPObjectInfo, ReadsEveryField) {
    ptptest::ObjectInfoSpec spec;
    spec.protectionStatus = 1;
    spec.associationType = 1;
    spec.associationDesc = 2;
    spec.sequenceNumber = 3;
    spec.keywords = "holiday";
    ptp::ObjectInfo oi;
    ASSERT_TRUE(ptp::ReadObjectInfo(ptptest::BuildObjectInfo(spec), &oi));
    EXPECT_EQ(oi.storageID, spec.storageID);
    EXPECT_EQ(oi.objectFormat, spec.objectFormat);
    EXPECT_EQ(oi.protectionStatus, spec.protectionStatus);
    EXPECT_EQ(oi.objectCompressedSize, spec.objectCompressedSize);
    EXPECT_EQ(oi.thumbFormat, spec.thumbFormat);
    EXPECT_EQ(oi.thumbCompressedSize, spec.thumbCompressedSize);
    EXPECT_EQ(oi.thumbPixWidth, spec.thumbPixWidth);
    EXPECT_EQ(oi.thumbPixHeight, spec.thumbPixHeight);
    EXPECT_EQ(oi.imagePixWidth, spec.imagePixWidth);
    EXPECT_EQ(oi.imagePixHeight, spec.imagePixHeight);
    EXPECT_EQ(oi.imageBitDepth, spec.imageBitDepth);
    EXPECT_EQ(oi.parentObject, spec.parentObject);
    EXPECT_EQ(oi.associationType, spec.associationType);
    EXPECT_EQ(oi.associationDesc, spec.associationDesc);
    EXPECT_EQ(oi.sequenceNumber, spec.sequenceNumber);
    EXPECT_EQ(oi.filename, spec.filename);
    EXPECT_EQ(oi.captureDate, spec.captureDate);
    EXPECT_EQ(oi.modificationDate, spec.modificationDate);
    EXPECT_EQ(oi.keywords, spec.keywords);
    EXPECT_EQ(oi.stringsRead, 4);
}

// Each program needs a different number of trailing strings, so the walk only reports how many
// came whole; the fixed part must come complete.
TEST(PTPObjectInfo, CountsTheTrailingStringsThatCameWhole) {
    ptptest::ObjectInfoSpec spec;
    ptptest::Bytes bytes = ptptest::BuildObjectInfo(spec);
    const size_t fixed = 52;
    const size_t afterName = fixed + StringBytes(spec.filename);
    const size_t afterCapture = afterName + StringBytes(spec.captureDate);
    const size_t afterModified = afterCapture + StringBytes(spec.modificationDate);
    ASSERT_EQ(afterModified + StringBytes(spec.keywords), bytes.size());
    struct Case {
        size_t size;
        bool ok;
        int strings;
    } cases[] = {
        {0, false, 0},           {fixed - 1, false, 0},       {fixed, true, 0},
        {afterName - 1, true, 0}, {afterName, true, 1},        {afterCapture - 1, true, 1},
        {afterCapture, true, 2}, {afterModified - 1, true, 2}, {afterModified, true, 3},
        {bytes.size(), true, 4},
    };
    for (const Case& c : cases) {
        ptp::ObjectInfo oi;
        EXPECT_EQ(ptp::ReadObjectInfo({bytes.data(), c.size}, &oi), c.ok) << c.size;
        if (!c.ok)
            continue;
        EXPECT_EQ(oi.stringsRead, c.strings) << c.size;
        EXPECT_EQ(oi.captureDate, c.strings >= 2 ? spec.captureDate : "") << c.size;
        EXPECT_EQ(oi.modificationDate, c.strings >= 3 ? spec.modificationDate : "")
            << "a string cut short is not kept in part, size " << c.size;
    }
}

} // namespace
