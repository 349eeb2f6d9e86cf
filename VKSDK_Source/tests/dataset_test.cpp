/*
 * Checks the unpacking and packing of PTP datasets, the property type table and the string
 * helpers. A test usually fills a spec, lets a builder turn it into bytes, unpacks those bytes and
 * compares fields and status; for packing, the result is compared with the expected bytes. Many
 * tests then pass shortened data to get kPTPStatusMalformed, or an oversized block to get
 * kPTPStatusTooLong. Device info, storage IDs and object handles are given back through their
 * Delete functions, while property descriptions and array values are written into memory the
 * caller supplies.
 */
#include "VKSDK_Source/PTPDataset.h"

#include "testing/ptp/DatasetBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fields of packed records are compared by value (a reference to them may be misaligned).
template <typename T>
T Val(T v) {
    return v;
}

TEST(VKDeviceInfo, CutsLongTextsAndRefusesShortData) {
    ptptest::DeviceInfoSpec spec;
    // Model keeps 63 characters and a closing zero, so 70 letters are cut without an error.
    spec.model = std::string(70, 'M');
    spec.vendorExtensionDesc = "";
    auto bytes = ptptest::BuildDeviceInfo(spec);
    PTPDeviceInfo di;
    ASSERT_EQ(UnpackDeviceInfo(bytes.data(), bytes.size(), &di), kPTPStatusOK);
    EXPECT_EQ(std::strlen(di.Model), 63u);
    EXPECT_EQ(di.VendorExtensionDesc[0], 0);
    EXPECT_EQ(di.FunctionalMode, spec.functionalMode);
    ASSERT_EQ(di.OperationsSupported.count, spec.operations.size());
    EXPECT_EQ(di.OperationsSupported.codes[0], 0x1001);
    EXPECT_EQ(di.CaptureFormats.codes, nullptr);
    EXPECT_STREQ(di.SerialNumber, "0123456789");
    EXPECT_EQ(DeleteDeviceInfo(&di), 0);
    // Deleting also clears the list pointers, so the record holds no stale address afterwards.
    EXPECT_EQ(di.OperationsSupported.codes, nullptr);
    EXPECT_EQ(DeleteDeviceInfo(nullptr), kPTPStatusBadArgument);
    // Each shorter length, from 0 up to one byte less than the whole, must be reported as
    // malformed; an unpacker that misses one bounds check fails here with the length printed.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(UnpackDeviceInfo(bytes.data(), n, &di), kPTPStatusMalformed) << n;
}

TEST(VKStorage, IDsAndInfoWithTheVolumeLabelColon) {
    auto idBytes = ptptest::BuildU32Array({0x00010001, 0x00020001});
    PTPStorageIDs ids;
    ASSERT_EQ(UnpackStorageIDs(idBytes.data(), idBytes.size(), &ids), kPTPStatusOK);
    ASSERT_EQ(ids.count, 2u);
    EXPECT_EQ(ids.ids[1], 0x00020001u);
    DeleteStorageIDs(&ids);
    // No data at all counts as an empty list of storages. UnpackObjectHandles differs: it calls
    // the same input malformed.
    EXPECT_EQ(UnpackStorageIDs(nullptr, 0, &ids), kPTPStatusOK);
    EXPECT_EQ(ids.count, 0u);
    // The count still says two IDs, but the last one lacks a byte.
    EXPECT_EQ(UnpackStorageIDs(idBytes.data(), idBytes.size() - 1, &ids), kPTPStatusMalformed);

    ptptest::StorageInfoSpec spec;
    spec.volumeLabel = "ABCDEFGHIJK";
    auto bytes = ptptest::BuildStorageInfo(spec);
    PTPStorageInfo si;
    ASSERT_EQ(UnpackStorageInfo(bytes.data(), bytes.size(), &si), kPTPStatusOK);
    EXPECT_EQ(si.MaxCapacity, spec.maxCapacity);
    EXPECT_EQ(si.FreeSpaceInBytes, spec.freeSpaceInBytes);
    EXPECT_STREQ(si.StorageDescription, "SD");
    // VolumeLabel is a Pascal string: byte 0 is the length and no closing zero is relied on. The
    // 11 letters sit at 1 to 11 and the added colon at 12, which makes the length 12.
    ASSERT_EQ(si.VolumeLabel[0], 12);
    EXPECT_EQ(si.VolumeLabel[12], ':');
    EXPECT_EQ(std::memcmp(si.VolumeLabel + 1, "ABCDEFGHIJK", 11), 0);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(UnpackStorageInfo(bytes.data(), n, &si), kPTPStatusMalformed) << n;
    // Zeros would be short, empty fields if parsed, so it is the length of 155 bytes alone that
    // gets this block refused.
    std::vector<UInt8> big(155, 0);
    EXPECT_EQ(UnpackStorageInfo(big.data(), big.size(), &si), kPTPStatusTooLong);
}

TEST(VKObjectHandles, CountBoundedByData) {
    auto bytes = ptptest::BuildU32Array({5, 6, 7});
    ObjectHandleArray h;
    ASSERT_EQ(UnpackObjectHandles(bytes.data(), bytes.size(), &h), kPTPStatusOK);
    ASSERT_EQ(h.count, 3u);
    EXPECT_EQ(h.handles[2], 7u);
    EXPECT_EQ(DeleteObjectHandles(&h), 0);
    EXPECT_EQ(h.count, 0u);
    // Even an empty list needs its count word, so null data of length 0 is malformed here.
    EXPECT_EQ(UnpackObjectHandles(nullptr, 0, &h), kPTPStatusMalformed);
    EXPECT_EQ(UnpackObjectHandles(bytes.data(), bytes.size() - 2, &h), kPTPStatusMalformed);
    // A count of zero would make this a valid empty list; the status comes from the size of the
    // block.
    std::vector<UInt8> huge(63960, 0);
    EXPECT_EQ(UnpackObjectHandles(huge.data(), huge.size(), &h), kPTPStatusTooLong);
}

TEST(VKObjectInfoEx, EntriesCapacityAndShortData) {
    auto bytes = ptptest::BuildObjectInfoEx({{0x11, 0x3801, 0x21, 1000, 0x12345678, "IMG_0001.JPG"},
                                             {0x12, 0x3008, 0x00, 20, 7, "IMG_0001.WAV"}});
    ASSERT_EQ(bytes.size(), 56u);
    PTPObjectInfoExEntry e[2] = {};
    // Capacity goes in as the room in e, counted in entries. With room for 1 and 2 entries in the
    // data the status is still OK, so a caller has to compare the capacity with the number of
    // entries to know whether e was filled.
    UInt32 capacity = 1;
    EXPECT_EQ(UnpackObjectInfoEx(bytes.data(), bytes.size(), 2, &capacity, e), kPTPStatusOK);
    EXPECT_EQ(capacity, 1u);  // too many for the room: nothing parsed
    EXPECT_EQ(e[0].handle, 0u);
    capacity = 2;
    ASSERT_EQ(UnpackObjectInfoEx(bytes.data(), bytes.size(), 2, &capacity, e), kPTPStatusOK);
    EXPECT_EQ(capacity, 2u);
    EXPECT_EQ(e[0].format, 0x3801);
    EXPECT_EQ(e[0].flags, 0x21);
    EXPECT_EQ(e[0].size, 1000u);
    EXPECT_EQ(e[0].time, 0x12345678u);
    EXPECT_STREQ(e[1].name, "IMG_0001.WAV");
    // Set again before the call because the function takes the capacity by pointer and may change
    // it. One byte is then missing from the 56.
    capacity = 2;
    EXPECT_EQ(UnpackObjectInfoEx(bytes.data(), 55, 2, &capacity, e), kPTPStatusMalformed);
}

TEST(VKObjectInfo, ReceivedFieldsAndFilenameLimit) {
    ptptest::ObjectInfoSpec spec;
    // The name has 21 characters, of which the record keeps the first 15 and a closing zero.
    spec.filename = "LONGFILENAME_0001.JPG";
    auto bytes = ptptest::BuildObjectInfo(spec);
    PTPObjectInfoIn oi;
    UInt32 storage = 0;
    ASSERT_EQ(UnpackObjectInfo(bytes.data(), bytes.size(), 0x77, &storage, &oi), kPTPStatusOK);
    EXPECT_EQ(storage, spec.storageID);
    EXPECT_EQ(oi.handle, 0x77u);
    EXPECT_EQ(oi.ObjectFormat, spec.objectFormat);
    EXPECT_EQ(oi.AssociationType, spec.associationType);
    EXPECT_EQ(oi.ObjectCompressedSize, spec.objectCompressedSize);
    EXPECT_EQ(oi.ThumbCompressedSize, spec.thumbCompressedSize);
    EXPECT_STREQ(oi.Filename, "LONGFILENAME_00");
    EXPECT_STREQ(oi.CaptureDate, "20060314T101520");
    // These are the bytes the reader cannot do without: 52 fixed ones, then the filename and the
    // capture date. A string takes one count byte and two bytes for each character including the
    // closing zero, so 21 characters need 45 bytes and 15 need 33, 130 in all. The loop ends there
    // and not at bytes.size(), as the strings after the capture date are outside this check.
    size_t needed = 52 + (1 + 2 * 22) + (1 + 2 * 16);
    for (size_t n = 0; n < needed; ++n)
        EXPECT_EQ(UnpackObjectInfo(bytes.data(), n, 1, &storage, &oi), kPTPStatusMalformed) << n;
    // As with storage info, the size alone refuses these zeros.
    std::vector<UInt8> big(309, 0);
    EXPECT_EQ(UnpackObjectInfo(big.data(), big.size(), 1, &storage, &oi), kPTPStatusTooLong);
}

TEST(VKObjectInfo, SentDatasetMatchesTheBuilder) {
    PTPObjectInfoOut o = {};
    o.StorageID = 0x00010001;
    o.ObjectFormat = 0x3801;
    o.ObjectCompressedSize = 999;
    o.ParentObject = 0x44;
    std::strcpy(o.Filename, "IMG_0001.JPG");
    std::strcpy(o.CaptureDate, "20070309T080507");
    auto bytes = PackObjectInfo(o);
    // The filename has 12 characters and a zero, 1 + 2 * 13 = 27 bytes; the date has 15 and a
    // zero, 33 bytes. The modification date and Keywords are empty and take one byte each, for a
    // total of 114.
    EXPECT_EQ(bytes.size(), 52u + 27 + 33 + 1 + 1);
    EXPECT_EQ(bytes.back(), 0);  // empty Keywords: a lone zero byte

    ptptest::ObjectInfoSpec spec = {};
    spec.storageID = o.StorageID;
    spec.objectFormat = o.ObjectFormat;
    spec.objectCompressedSize = 999;
    // The fields that are zero in o are zeroed in the spec one by one, because the two byte
    // vectors are compared whole and a single leftover value would make them differ.
    spec.thumbFormat = 0;
    spec.thumbCompressedSize = spec.thumbPixWidth = spec.thumbPixHeight = 0;
    spec.imagePixWidth = spec.imagePixHeight = spec.imageBitDepth = 0;
    spec.parentObject = 0x44;
    spec.filename = "IMG_0001.JPG";
    spec.captureDate = "20070309T080507";
    spec.modificationDate = "";
    EXPECT_EQ(bytes, ptptest::BuildObjectInfo(spec));
}

TEST(VKPropDesc, IntegerFormsAndEnumerationPasses) {
    ptptest::PropDescSpec spec;
    spec.code = 0x5005;  // UINT16
    spec.dataType = 4;
    spec.factoryDefault = 2;
    spec.current = 4;
    spec.form = 2;
    spec.enumeration = {1, 2, 4, 0x8001};
    auto bytes = ptptest::BuildDevicePropDesc(spec);

    // Room for the fixed record of 750 bytes and one 80-byte cell for each of the 4 enumeration
    // values, 1070 in all. The vector starts as zeros, so a cell that was not written reads as 0.
    std::vector<UInt8> storage(750 + 80 * 4);
    auto* desc = reinterpret_cast<PTPPropDesc*>(storage.data());
    // A size of 0 asks only for the record with its enumCount. The caller can then allocate 750 +
    // 80 * enumCount bytes and call again with the real size to get the values.
    ASSERT_EQ(UnpackDevicePropDesc(0x5005, bytes.data(), bytes.size(), desc, 0), kPTPStatusOK);
    EXPECT_EQ(Val(desc->enumCount), 4);
    EXPECT_EQ(Val(PropDescEnumValues(desc)[0].integer), 0u);  // first pass reads no values

    ASSERT_EQ(UnpackDevicePropDesc(0x5005, bytes.data(), bytes.size(), desc, storage.size()), kPTPStatusOK);
    EXPECT_EQ(Val(desc->dataType), 4);
    EXPECT_EQ(Val(desc->defaultInt), 2u);
    EXPECT_EQ(Val(desc->currentInt), 4u);
    EXPECT_EQ(Val(desc->form), 2);
    EXPECT_EQ(Val(PropDescEnumValues(desc)[3].integer), 0x8001u);

    // Room for 3 cells when 4 are needed is refused, and enumCount goes back to 0 so that nobody
    // walks cells that were not filled.
    EXPECT_EQ(UnpackDevicePropDesc(0x5005, bytes.data(), bytes.size(), desc, 750 + 80 * 3), kPTPStatusBadArgument);
    EXPECT_EQ(Val(desc->enumCount), 0);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(UnpackDevicePropDesc(0x5005, bytes.data(), n, desc, storage.size()), kPTPStatusMalformed) << n;
    // SelectDataType gives 0 for 0xD004, and the bytes describe 0x5005 anyway.
    EXPECT_EQ(UnpackDevicePropDesc(0xD004, bytes.data(), bytes.size(), desc, 0), kPTPStatusBadArgument);

    ptptest::PropDescSpec range;
    range.code = 0xD038;  // INT16
    range.dataType = 3;
    range.form = 1;
    // As an INT16 this is -2. It comes back as 0xFFFE and not 0xFFFFFFFE, so the unpacker does not
    // extend the sign and the user of rangeInt must go by dataType. Index 0 is the minimum and
    // index 2 the step.
    range.rangeMin = 0xFFFE;
    range.rangeMax = 2;
    range.rangeStep = 1;
    auto rb = ptptest::BuildDevicePropDesc(range);
    ASSERT_EQ(UnpackDevicePropDesc(0xD038, rb.data(), rb.size(), desc, storage.size()), kPTPStatusOK);
    EXPECT_EQ(Val(desc->rangeInt[0]), 0xFFFEu);
    EXPECT_EQ(Val(desc->rangeInt[2]), 1u);
}

TEST(VKPropDesc, ArraysLongerThanACellAreSkipped) {
    ptptest::PropDescSpec spec;
    spec.code = 0xD02C;  // AUINT32
    spec.dataType = 0x4006;
    // 25 elements of 4 bytes are 100 bytes, more than an 80-byte cell. The array is dropped with a
    // count of 0, yet its bytes must still be stepped over, or the current value and the
    // enumeration after it would be read from the wrong place.
    for (UInt32 i = 0; i < 25; ++i)
        spec.defaultArray.push_back(i);
    spec.currentArray = {7, 8, 9};
    spec.form = 2;
    spec.enumerationArrays = {{1}, {1, 2}};
    auto bytes = ptptest::BuildDevicePropDesc(spec);
    std::vector<UInt8> storage(750 + 80 * 2);
    auto* desc = reinterpret_cast<PTPPropDesc*>(storage.data());
    ASSERT_EQ(UnpackDevicePropDesc(0xD02C, bytes.data(), bytes.size(), desc, storage.size()), kPTPStatusOK);
    EXPECT_EQ(Val(desc->defaultArray.count), 0u);
    EXPECT_EQ(Val(desc->currentArray.count), 3u);
    EXPECT_EQ(Val(desc->currentArray.elements[2]), 9u);
    EXPECT_EQ(Val(PropDescEnumValues(desc)[1].array.count), 2u);

    ptptest::PropDescSpec bytesSpec;
    bytesSpec.code = 0xD033;  // AUINT8
    bytesSpec.dataType = 0x4002;
    bytesSpec.defaultArray = {1, 2, 3};
    // 70 elements are dropped whole in the same way, although the default of 3 is kept and read
    // back one byte to an element.
    bytesSpec.currentArray = std::vector<uint32_t>(70, 5);
    auto bb = ptptest::BuildDevicePropDesc(bytesSpec);
    ASSERT_EQ(UnpackDevicePropDesc(0xD033, bb.data(), bb.size(), desc, storage.size()), kPTPStatusOK);
    EXPECT_EQ(Val(desc->defaultArray.count), 3u);
    EXPECT_EQ(Val(desc->defaultArray.elements[2]), 3u);
    EXPECT_EQ(Val(desc->currentArray.count), 0u);

    ptptest::PropDescSpec text;
    text.code = 0x5011;  // STR
    text.dataType = 0xFFFF;
    text.defaultText = "20070101T000000";
    // Text is treated unlike arrays: too much of it is cut to 63 characters instead of being
    // dropped.
    text.currentText = std::string(100, 'x');
    auto tb = ptptest::BuildDevicePropDesc(text);
    ASSERT_EQ(UnpackDevicePropDesc(0x5011, tb.data(), tb.size(), desc, storage.size()), kPTPStatusOK);
    EXPECT_STREQ(desc->defaultText, "20070101T000000");
    EXPECT_EQ(std::strlen(desc->currentText), 63u);
}

TEST(VKPropValue, ReadAndWriteEachKind) {
    // The caller sets only the code; the unpacker looks up the type and fills dataType and the
    // matching member of value.
    PTPPropValue v = {};
    v.code = 0x5005;
    // Low byte first, so 0x34, 0x12 reads as 0x1234. An integer must have exactly its size: one
    // byte is malformed and three are too long.
    const UInt8 u16[] = {0x34, 0x12};
    ASSERT_EQ(UnpackDevicePropValue(u16, 2, &v), kPTPStatusOK);
    EXPECT_EQ(v.dataType, 4);
    EXPECT_EQ(v.value.u16, 0x1234);
    EXPECT_EQ(UnpackDevicePropValue(u16, 1, &v), kPTPStatusMalformed);
    const UInt8 three[] = {1, 2, 3};
    EXPECT_EQ(UnpackDevicePropValue(three, 3, &v), kPTPStatusTooLong);
    std::vector<UInt8> out;
    // Packs the value read before the two refused calls, so those must have left v as it was.
    ASSERT_EQ(PackDevicePropValue(v, &out), kPTPStatusOK);
    EXPECT_EQ(out, (std::vector<UInt8>{0x34, 0x12}));

    PTPPropValue s = {};
    s.code = 0x5011;
    auto str = ptptest::BuildString("20070309T080507");
    ASSERT_EQ(UnpackDevicePropValue(str.data(), str.size(), &s), kPTPStatusOK);
    EXPECT_STREQ(s.value.text, "20070309T080507");
    ASSERT_EQ(PackDevicePropValue(s, &out), kPTPStatusOK);
    EXPECT_EQ(out, str);
    // A value's text is not cut as a description's is: 31 characters are refused.
    auto longStr = ptptest::BuildString(std::string(31, 'x'));
    EXPECT_EQ(UnpackDevicePropValue(longStr.data(), longStr.size(), &s), kPTPStatusTooLong);

    // For 32-bit arrays the buffer receives the count first and the elements after it, and
    // capacity counts words including that one. Three elements therefore need 4 words, and a
    // capacity of 3 is refused.
    UInt32 words[4] = {};
    PTPPropValue a = {};
    a.code = 0xD048;
    a.value.array.capacity = 4;
    a.value.array.buffer = words;
    auto arr = ptptest::BuildU32Array({10, 20, 30});
    ASSERT_EQ(UnpackDevicePropValue(arr.data(), arr.size(), &a), kPTPStatusOK);
    EXPECT_EQ(a.value.array.capacity, 4u);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[3], 30u);
    ASSERT_EQ(PackDevicePropValue(a, &out), kPTPStatusOK);
    EXPECT_EQ(out, arr);
    a.value.array.capacity = 3;
    EXPECT_EQ(UnpackDevicePropValue(arr.data(), arr.size(), &a), kPTPStatusBadArgument);
    a.value.array.capacity = 4;
    EXPECT_EQ(UnpackDevicePropValue(arr.data(), arr.size() - 1, &a), kPTPStatusMalformed);

    // Byte arrays follow another rule: the buffer holds elements only, starting at index 0, and
    // capacity comes back as the count in the data. Here 2 goes in and 3 comes out with an OK
    // status, so the caller must compare the two to notice a short buffer.
    UInt8 bytes[2] = {};
    PTPPropValue b = {};
    b.code = 0xD033;
    b.value.array.capacity = 2;
    b.value.array.buffer = bytes;
    const UInt8 b3[] = {3, 0, 0, 0, 7, 8, 9};
    ASSERT_EQ(UnpackDevicePropValue(b3, sizeof b3, &b), kPTPStatusOK);
    EXPECT_EQ(b.value.array.capacity, 3u);
    EXPECT_EQ(bytes[1], 8);
    // Six bytes hold the count of 3 but only two elements.
    EXPECT_EQ(UnpackDevicePropValue(b3, 6, &b), kPTPStatusMalformed);
}

TEST(VKDataTypes, SelectDataTypeTable) {
    // Type 0 stands for a code without a known type, such as the operation code 0x1001. Pairs like
    // 0xD04F and 0xD050, or 0xDFFD and 0xDFFE, pin down where a run of known codes ends or begins.
    struct {
        UInt16 code, type;
    } cases[] = {{0x5001, 2}, {0x5003, 0xFFFF}, {0x5005, 4}, {0x5008, 6}, {0x5011, 0xFFFF}, {0xD001, 2},
                 {0xD004, 0}, {0xD017, 1},      {0xD022, 0}, {0xD02B, 0}, {0xD02C, 0x4006}, {0xD033, 0x4002},
                 {0xD035, 0}, {0xD038, 3},      {0xD045, 4}, {0xD049, 6}, {0xD04F, 2},      {0xD050, 0},
                 {0xDFFD, 0}, {0xDFFE, 2},      {0x5020, 0}, {0x1001, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SelectDataType(c.code), c.type) << std::hex << c.code;
}

TEST(VKPTPStrings, SwapsCopiesAndComparisons) {
    // The low half is the first argument and the high half the second.
    EXPECT_EQ(SWAP64(0x89ABCDEF, 0x01234567), 0x0123456789ABCDEFull);
    // A count of 2 and the elements 1 and 2, three words in all. The copy includes the count, so
    // it fails if either the source or the destination is given as less than 3 words.
    const UInt8 src[] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    UInt32 dst[3] = {};
    EXPECT_FALSE(SWAPA32(src, 3, dst, 2));
    EXPECT_FALSE(SWAPA32(src, 2, dst, 3));
    EXPECT_TRUE(SWAPA32(src, 3, dst, 3));
    EXPECT_EQ(dst[2], 2u);
    // Here the count takes 4 bytes and each element one, widened to a word in dst: 4 + 2 = 6 bytes
    // become the words 2, 9, 8.
    const UInt8 b[] = {2, 0, 0, 0, 9, 8};
    EXPECT_FALSE(SWAPA8to32(b, 5, dst, 3));
    EXPECT_TRUE(SWAPA8to32(b, 6, dst, 3));
    EXPECT_EQ(dst[1], 9u);

    EXPECT_TRUE(CmpStringPTP(".JPG", ".JPG"));
    EXPECT_FALSE(CmpStringPTP(".JPG", ".JPGX"));
    // The closing zero is counted, which is why "AB" below takes 1 + 2 * 3 = 7 bytes. An empty
    // string is the exception: a lone zero count with no terminator.
    EXPECT_EQ(GetStrLengthPTP("ABC"), 4u);
    UInt8 p[64];
    ASSERT_EQ(CStr2TwoBytePStr("AB", p, sizeof p), 7u);
    EXPECT_EQ(CStr2TwoBytePStr("", p, sizeof p), 1u);
    EXPECT_EQ(p[0], 0);
    CStr2TwoBytePStr("IMG_0001.JPG", p, sizeof p);
    char text[8];
    TwoBytePStr2CStr(p, sizeof p, text, sizeof text);
    EXPECT_STREQ(text, "IMG_000");
    // The count byte announces 13 characters, 26 bytes, but only 9 bytes follow it here. The
    // result is empty and not the part that would fit.
    TwoBytePStr2CStr(p, 10, text, sizeof text);  // runs past its bytes
    EXPECT_STREQ(text, "");

    // The length bytes add up, 3 + 2 = 5, and the second text is appended to the first in place.
    Str255 a = {3, 'A', 'B', 'C'}, c = {2, 'D', 'E'};
    ConnectPString(a, c);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(a[5], 'E');
    char name[] = "IMG_0001.JPG";
    ChangeStrToTHM(name);
    EXPECT_STREQ(name, "IMG_0001.THM");
    Str255 pname = {5, 'A', '.', 'J', 'P', 'G'};
    // Replaces the extension without changing the length, so the check starts after the length
    // byte.
    ChangePStrToTHM(pname);
    EXPECT_EQ(std::memcmp(pname + 1, "A.THM", 5), 0);
}

} // namespace
