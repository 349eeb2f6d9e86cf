/*
 * Translates between PTP wire datasets and the SDK's fixed-size records. The unpackers check the
 * size, parse through a bounds-tracking reader and copy texts cut to their fields; arrays of
 * unknown length go into malloc'd blocks that the matching Delete routine releases. Device
 * properties are parsed by the data type looked up from the property code, which decides how many
 * bytes a value takes. A property description with an enumeration takes two passes, one to learn
 * the count and one to fill a record of the right size. The byte-order and string helpers at the
 * end work in place or into buffers the caller has sized.
 */
#include "VKSDK_Source/PTPDataset.h"

#include "VKSDK_Source/NSDKUtil.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPDeviceInfo.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"
#include "toolbox/Endian.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A malloc'd copy of the words (the records are released with free()); nullptr when empty
// or out of memory.
UInt32* NewWords(const std::vector<uint32_t>& v) {
    // Null also stands for a failed allocation, so a caller that must tell the two apart has to
    // look at whether the vector was empty.
    if (v.empty())
        return nullptr;
    auto* a = static_cast<UInt32*>(std::malloc(v.size() * sizeof(UInt32)));
    if (a)
        std::memcpy(a, v.data(), v.size() * sizeof(UInt32));
    return a;
}

// Copies a text into a fixed field, cut to the field less its terminator.
void CopyText(const std::string& text, char* field, size_t fieldSize) {
    // strlen stops at a zero inside the text, so nothing after it is copied. A 16-byte field keeps
    // at most 15 characters; bytes behind the terminator are left as they were.
    size_t n = std::min(std::strlen(text.c_str()), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

bool ReadText(ptp::Reader& r, char* field, size_t fieldSize) {
    std::string text;
    if (!ptp::ReadString8(r, &text))
        return false;
    CopyText(text, field, fieldSize);
    return true;
}

bool NewCodes(const std::vector<uint16_t>& codes, PTPCodeArray* out) {
    // Emptied first, so that after a failed allocation the array can still be handed to
    // DeleteDeviceInfo.
    out->count = 0;
    out->codes = nullptr;
    if (codes.empty())
        return true;
    out->codes = static_cast<UInt16*>(std::malloc(codes.size() * sizeof(UInt16)));
    if (!out->codes)
        return false;
    std::memcpy(out->codes, codes.data(), codes.size() * sizeof(UInt16));
    out->count = UInt32(codes.size());
    return true;
}

} // namespace

// The record is overwritten without freeing what it held, so one that was filled before must go
// through DeleteDeviceInfo first. Running out of memory is reported with the same status as a
// malformed dataset.
UInt16 UnpackDeviceInfo(const UInt8* data, size_t size, PTPDeviceInfo* info) {
    if (!info)
        return kPTPStatusBadArgument;
    // The zeros matter for the failure path: the && chain below stops at the first array that
    // cannot be allocated, and the arrays after it must then hold null pointers for
    // DeleteDeviceInfo to free.
    std::memset(info, 0, sizeof *info);
    ptp::DeviceInfo di;
    if (!data || size < 12 || !ptp::ReadDeviceInfo({data, size}, &di))
        return kPTPStatusMalformed;
    info->StandardVersion = di.standardVersion;
    info->VendorExtensionID = di.vendorExtensionID;
    info->VendorExtensionVersion = di.vendorExtensionVersion;
    CopyText(di.vendorExtensionDesc, info->VendorExtensionDesc, kPTPTextSize);
    info->FunctionalMode = di.functionalMode;
    bool ok = NewCodes(di.operationsSupported, &info->OperationsSupported) &&
              NewCodes(di.eventsSupported, &info->EventsSupported) &&
              NewCodes(di.devicePropertiesSupported, &info->DevicePropertiesSupported) &&
              NewCodes(di.captureFormats, &info->CaptureFormats) && NewCodes(di.imageFormats, &info->ImageFormats);
    if (!ok) {
        DeleteDeviceInfo(info);
        return kPTPStatusMalformed;
    }
    CopyText(di.manufacturer, info->Manufacturer, kPTPTextSize);
    CopyText(di.model, info->Model, kPTPTextSize);
    CopyText(di.deviceVersion, info->DeviceVersion, kPTPTextSize);
    CopyText(di.serialNumber, info->SerialNumber, kPTPTextSize);
    return kPTPStatusOK;
}

// Success is 0 here, not kPTPStatusOK. The pointers are reset after freeing, so a second call on
// the same record frees nulls only. The numbers and texts stay.
UInt16 DeleteDeviceInfo(PTPDeviceInfo* info) {
    if (!info)
        return kPTPStatusBadArgument;
    for (PTPCodeArray* a : {&info->OperationsSupported, &info->EventsSupported, &info->DevicePropertiesSupported,
                            &info->CaptureFormats, &info->ImageFormats}) {
        std::free(a->codes);
        a->codes = nullptr;
        a->count = 0;
    }
    return 0;
}

// An absent or empty dataset counts as success with no storages. The old pointer is overwritten
// unfreed, so DeleteStorageIDs belongs before a second use of the record.
UInt16 UnpackStorageIDs(const UInt8* data, size_t size, PTPStorageIDs* ids) {
    ids->count = 0;
    ids->ids = nullptr;
    if (!data || size == 0)
        return kPTPStatusOK;
    ptp::Reader r(data, size);
    std::vector<uint32_t> v;
    if (!r.ArrayU32(v))
        return kPTPStatusMalformed;
    ids->ids = NewWords(v);
    ids->count = ids->ids ? UInt32(v.size()) : 0;  // no memory reads as no storages
    return kPTPStatusOK;
}

void DeleteStorageIDs(PTPStorageIDs* ids) {
    if (ids && ids->count != 0)
        std::free(ids->ids);
    if (ids) {
        ids->ids = nullptr;
        ids->count = 0;
    }
}

UInt16 UnpackStorageInfo(const UInt8* data, size_t size, PTPStorageInfo* info) {
    if (size > kStorageInfoBufferSize)
        return kPTPStatusTooLong;
    if (!data || size == 0)
        return kPTPStatusMalformed;
    ptp::StorageInfo si;
    if (!ptp::ReadStorageInfo({data, size}, &si))
        return kPTPStatusMalformed;
    // Built in a local record and assigned at the end, so a failure leaves the caller's record
    // unchanged.
    PTPStorageInfo s = {};
    s.StorageType = si.storageType;
    s.FilesystemType = si.filesystemType;
    s.AccessCapability = si.accessCapability;
    s.MaxCapacity = SWAP64(UInt32(si.maxCapacity), UInt32(si.maxCapacity >> 32));
    s.FreeSpaceInBytes = SWAP64(UInt32(si.freeSpaceInBytes), UInt32(si.freeSpaceInBytes >> 32));
    s.FreeSpaceInImages = si.freeSpaceInImages;
    CopyText(si.storageDescription, s.StorageDescription, kPTPTextSize);
    std::string label = si.volumeLabel;
    // Cuts the label at its first zero, because size() below would otherwise count the characters
    // after it.
    label = label.c_str();
    // Str63 has 64 bytes, and two of them are taken by the length byte and the colon, which leaves
    // 62 characters. A label "CARD" becomes length 5 followed by "CARD:".
    size_t n = std::min<size_t>(label.size(), sizeof(Str63) - 2);
    std::memcpy(s.VolumeLabel + 1, label.data(), n);
    s.VolumeLabel[n + 1] = ':';
    s.VolumeLabel[0] = UInt8(n + 1);
    *info = s;
    return kPTPStatusOK;
}

// Unlike the storage list, an empty dataset is malformed here; no objects must arrive as a count
// word of 0, which gives a null pointer and count 0. On failure the caller's record is not
// touched. On success its old pointer is replaced without being freed.
UInt16 UnpackObjectHandles(const UInt8* data, size_t size, ObjectHandleArray* handles) {
    if (size > kObjectHandlesBufferSize)
        return kPTPStatusTooLong;
    if (!data || size == 0)
        return kPTPStatusMalformed;
    ptp::Reader r(data, size);
    std::vector<uint32_t> v;
    if (!r.ArrayU32(v))
        return kPTPStatusMalformed;
    UInt32* a = NewWords(v);
    // A null block is an error only when there were handles to copy.
    if (!a && !v.empty())
        return kPTPStatusBadArgument;
    handles->handles = a;
    handles->count = UInt32(v.size());
    return kPTPStatusOK;
}

// Returns 0 on success, as DeleteDeviceInfo does, so the result must not be compared with
// kPTPStatusOK.
UInt16 DeleteObjectHandles(ObjectHandleArray* handles) {
    if (!handles)
        return kPTPStatusBadArgument;
    std::free(handles->handles);
    handles->handles = nullptr;
    handles->count = 0;
    return 0;
}

UInt16 UnpackObjectInfoEx(const UInt8* data, size_t size, UInt32 n, UInt32* capacity, PTPObjectInfoExEntry* entries) {
    if (n > *capacity)
        return kPTPStatusOK;
    // Dividing the size avoids the overflow that multiplying n could cause. 100 bytes hold 100 /
    // 28 = 3 entries, so n = 4 is refused before anything is read.
    if (n > (data ? size : 0) / kObjectInfoExEntrySize)
        return kPTPStatusMalformed;
    for (UInt32 i = 0; i < n; ++i) {
        // A reader of its own for the entry's 28 bytes keeps the entries at a fixed spacing: 4 + 2
        // + 1 + 4 + 4 + 13 = 28.
        ptp::Reader r(data + kObjectInfoExEntrySize * i, kObjectInfoExEntrySize);
        PTPObjectInfoExEntry& e = entries[i];
        e.handle = r.U32();
        e.format = r.U16();
        e.flags = r.U8();
        e.size = r.U32();
        e.time = r.U32();
        auto name = r.Bytes(13);
        std::memcpy(e.name, name.data(), 13);
        // The thirteenth byte gives way to the terminator, so a name has at most 12 characters.
        e.name[12] = 0;
    }
    *capacity = n;
    return kPTPStatusOK;
}

UInt16 UnpackObjectInfo(const UInt8* data, size_t size, UInt32 handle, UInt32* storageID, PTPObjectInfoIn* info) {
    if (size > kObjectInfoBufferSize)
        return kPTPStatusTooLong;
    // The dataset may end after CaptureDate: the later strings are not needed here.
    ptp::ObjectInfo oi;
    // Two strings must have been read, the file name and the capture date, since both are copied
    // below. Null data is passed on with size 0 so that its stated size is never used.
    if (!ptp::ReadObjectInfo({data, data ? size : 0}, &oi) || oi.stringsRead < 2)
        return kPTPStatusMalformed;
    PTPObjectInfoIn v = {};
    // The handle comes from the caller, as it is not taken from the dataset.
    v.handle = handle;
    UInt32 storage = oi.storageID;
    v.ObjectFormat = oi.objectFormat;
    v.ObjectCompressedSize = oi.objectCompressedSize;
    v.ThumbCompressedSize = oi.thumbCompressedSize;
    v.AssociationType = oi.associationType;
    v.ProtectionStatus = oi.protectionStatus;
    v.ThumbFormat = oi.thumbFormat;
    v.ParentObject = oi.parentObject;
    CopyText(oi.filename, v.Filename, sizeof v.Filename);
    CopyText(oi.captureDate, v.CaptureDate, kPTPTextSize);
    if (storageID)
        *storageID = storage;
    *info = v;
    return kPTPStatusOK;
}

// The order of the writes is the layout of the dataset, so it must not follow a reordering of the
// struct.
std::vector<UInt8> PackObjectInfo(const PTPObjectInfoOut& o) {
    ptp::Writer w;
    w.U32(o.StorageID);
    w.U16(o.ObjectFormat);
    w.U16(o.ProtectionStatus);
    w.U32(o.ObjectCompressedSize);
    w.U16(o.ThumbFormat);
    w.U32(o.ThumbCompressedSize);
    w.U32(o.ThumbPixWidth);
    w.U32(o.ThumbPixHeight);
    w.U32(o.ImagePixWidth);
    w.U32(o.ImagePixHeight);
    w.U32(o.ImageBitDepth);
    w.U32(o.ParentObject);
    w.U16(o.AssociationType);
    w.U32(o.AssociationDesc);
    w.U32(o.SequenceNumber);
    // strnlen keeps the read inside the 64-byte field even when a text has no terminator.
    for (const char* text : {o.Filename, o.CaptureDate, o.ModificationDate, o.Keywords})
        ptp::WriteString8(w, std::string_view(text, strnlen(text, kPTPTextSize)));
    return w.take();
}

namespace {

// Signed types are not sign-extended: an INT8 of -1 comes back as 255, so the user of the value
// has to narrow it to its type. Types not named here are read as four bytes.
UInt32 ReadInt(ptp::Reader& r, UInt16 type) {
    switch (type) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
        return r.U8();
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
        return r.U16();
    default:
        return r.U32();
    }
}

// Reads an array value into a cell; an array too long for the cell leaves it empty and is
// skipped. False when the array runs past the data. The cells sit in packed records, so the
// words are gathered in an aligned copy first.
bool ReadArray(ptp::Reader& r, UInt16 type, void* cellOut) {
    bool bytes = type == ptp::dt::AINT8 || type == ptp::dt::AUINT8;
    size_t at = r.offset();
    UInt32 count = r.U32();
    size_t unit = bytes ? 1 : 4;
    // The division keeps a huge count from overflowing. Failing the reader also makes the reads
    // that follow in the same dataset fail.
    if (!r.ok() || count > r.remaining() / unit) {
        r.Fail();
        return false;
    }
    const UInt8* src = r.data() + at;
    // One count word and 19 elements, zeroed because the SWAPA routines copy nothing when the
    // array does not fit. With 20 four-byte elements, 21 words are needed, so the cell is written
    // as all zeros while the reader still skips the 80 bytes.
    UInt32 words[20] = {};
    if (bytes)
        SWAPA8to32(src, UInt32(std::min<size_t>(4 + size_t(count), 68)), words, 20);
    else
        SWAPA32(src, count + 1, words, 20);
    std::memcpy(cellOut, words, sizeof words);
    r.Skip(unit * count);
    return true;
}

bool ReadValue(ptp::Reader& r, UInt16 type, void* integerOut, char* text, void* cellOut) {
    // Tested before the array bit because the PTP string type, 0xFFFF, has that bit set too.
    if (type == ptp::dt::STR)
        return ReadText(r, text, kPTPTextSize);
    if (type & 0x4000)
        return ReadArray(r, type, cellOut);
    UInt32 v = ReadInt(r, type);
    // memcpy because the packed records align their words to two bytes only.
    std::memcpy(integerOut, &v, sizeof v);
    return r.ok();
}

// Guards the readers above, which treat unnamed integers and arrays as four-byte units. A type of
// another width would have to be taught to ReadInt and ReadArray before it is accepted here.
bool KnownType(UInt16 type) {
    switch (type) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
    case ptp::dt::INT32:
    case ptp::dt::UINT32:
    case ptp::dt::AINT8:
    case ptp::dt::AUINT8:
    case ptp::dt::AINT32:
    case ptp::dt::AUINT32:
    case ptp::dt::STR:
        return true;
    default:
        return false;
    }
}

} // namespace

// `desc` must have room for the 750-byte fixed part even when recordSize is 0. A caller first
// passes 0 to learn enumCount, then allocates and calls again with the full size; 10 values need
// 750 + 10 * 80 = 1550 bytes.
UInt16 UnpackDevicePropDesc(UInt16 code, const UInt8* data, size_t size, PTPPropDesc* desc, size_t recordSize) {
    UInt16 type = SelectDataType(code);
    if (type == 0 || !desc)
        return kPTPStatusBadArgument;
    if (!data || size == 0)
        return kPTPStatusMalformed;
    std::memset(desc, 0, std::max(recordSize, sizeof(PTPPropDesc)));
    if (!KnownType(type))
        return kPTPStatusBadArgument;
    ptp::Reader r(data, size);
    desc->code = r.U16();
    // Read to move past the field; the type from the code table replaces it just below and governs
    // the parsing.
    desc->dataType = r.U16();
    desc->getSet = r.U8();
    desc->dataType = type;
    PTPPropDesc& d = *desc;
    if (!ReadValue(r, type, &d.defaultInt, d.defaultText, &d.defaultArray) ||
        !ReadValue(r, type, &d.currentInt, d.currentText, &d.currentArray))
        return kPTPStatusMalformed;
    d.form = r.U8();
    if (!r.ok())
        return kPTPStatusMalformed;
    if (type == ptp::dt::AINT8 || type == ptp::dt::AUINT8)
        return kPTPStatusOK;  // byte arrays carry no range or enumeration here
    if (d.form == ptp::form::Range) {
        for (int i = 0; i < 3; ++i)
            if (!ReadValue(r, type, &d.rangeInt[i], d.rangeText[i], &d.rangeArray[i]))
                return kPTPStatusMalformed;
    } else if (d.form == ptp::form::Enumeration) {
        d.enumCount = r.U16();
        if (!r.ok())
            return kPTPStatusMalformed;
        if (recordSize == 0)
            return kPTPStatusOK;
        // The count is reset when the cells do not fit, so that nobody walks cells the record has
        // no room for.
        if (recordSize < sizeof(PTPPropDesc) + sizeof(PTPValueCell) * size_t(d.enumCount)) {
            d.enumCount = 0;
            return kPTPStatusBadArgument;
        }
        PTPValueCell* cells = PropDescEnumValues(desc);
        for (UInt16 i = 0; i < d.enumCount; ++i)
            if (!ReadValue(r, type, &cells[i], cells[i].text, &cells[i]))
                return kPTPStatusMalformed;
    }
    return kPTPStatusOK;
}

// The caller sets `code` beforehand, and for array types also the buffer and its capacity. These
// share a union with the numbers and the text, so they must be set again after the record has held
// another type.
UInt16 UnpackDevicePropValue(const UInt8* data, size_t size, PTPPropValue* value) {
    UInt16 type = SelectDataType(value->code);
    if (type == 0)
        return kPTPStatusBadArgument;
    value->dataType = type;
    if (!data)
        size = 0;
    ptp::Reader r(data, size);
    switch (type) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
    case ptp::dt::INT32:
    case ptp::dt::UINT32: {
        // The PTP type codes run from 1 for INT8 to 6 for UINT32, so 1 and 2 give one byte, 3 and
        // 4 two, 5 and 6 four. Longer data is refused as too long, shorter data makes the read
        // fail.
        size_t width = (type <= 2) ? 1 : (type <= 4 ? 2 : 4);
        if (size > width)
            return kPTPStatusTooLong;
        UInt32 v = ReadInt(r, type);
        if (!r.ok())
            return kPTPStatusMalformed;
        if (width == 1)
            value->value.u8 = UInt8(v);
        else if (width == 2)
            value->value.u16 = UInt16(v);
        else
            value->value.u32 = v;
        return kPTPStatusOK;
    }
    case ptp::dt::STR:
        if (size > kPropValueTextBufferSize)
            return kPTPStatusTooLong;
        return ReadText(r, value->value.text, kPTPTextSize) ? kPTPStatusOK : kPTPStatusMalformed;
    case ptp::dt::AINT32:
    case ptp::dt::AUINT32: {
        UInt32 count = r.U32();
        if (!r.ok() || count > r.remaining() / 4)
            return kPTPStatusMalformed;
        // The count word is stored along with the elements, so capacity includes it: 3 elements
        // need a capacity of 4 and copy 16 bytes. The 64-bit sum cannot wrap.
        UInt64 words = UInt64(count) + 1;
        if (words > value->value.array.capacity || !value->value.array.buffer)
            return kPTPStatusBadArgument;
        value->value.array.capacity = UInt32(words);
        std::memcpy(value->value.array.buffer, data, size_t(words) * 4);  // little-endian words, as the host keeps them
        return kPTPStatusOK;
    }
    case ptp::dt::AINT8:
    case ptp::dt::AUINT8: {
        UInt32 count = r.U32();
        if (!r.ok() || count > r.remaining())
            return kPTPStatusMalformed;
        // Byte arrays are stored without their count word and may be copied in part. With 100
        // bytes sent and room for 40, 40 are copied and capacity becomes 100, which tells the
        // caller the size needed; a null buffer just asks for that size.
        UInt32 room = value->value.array.buffer ? value->value.array.capacity : 0;
        if (count && room)
            std::memcpy(value->value.array.buffer, data + 4, std::min(count, room));
        value->value.array.capacity = count;
        return kPTPStatusOK;
    }
    default:
        return kPTPStatusBadArgument;
    }
}

UInt16 PackDevicePropValue(const PTPPropValue& value, std::vector<UInt8>* out) {
    ptp::Writer w;
    // The stored dataType decides the encoding, not the property code, so the caller must have set
    // it. `out` is replaced on success alone.
    switch (value.dataType) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
        w.U8(value.value.u8);
        break;
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
        w.U16(value.value.u16);
        break;
    case ptp::dt::INT32:
    case ptp::dt::UINT32:
        w.U32(value.value.u32);
        break;
    case ptp::dt::STR:
        ptp::WriteString8(w, std::string_view(value.value.text, strnlen(value.value.text, kPTPTextSize)));
        break;
    case ptp::dt::AINT32:
    case ptp::dt::AUINT32: {
        // The buffer must begin with its count word, the form UnpackDevicePropValue leaves, since
        // no count is added here. Two elements a and b are passed as {2, a, b} with capacity 3 and
        // give 12 bytes.
        const auto* words = static_cast<const UInt32*>(value.value.array.buffer);
        if (!words && value.value.array.capacity)
            return kPTPStatusBadArgument;
        for (UInt32 i = 0; i < value.value.array.capacity; ++i)
            w.U32(words[i]);
        break;
    }
    case ptp::dt::AINT8:
    case ptp::dt::AUINT8: {
        const auto* bytes = static_cast<const UInt8*>(value.value.array.buffer);
        if (!bytes && value.value.array.capacity)
            return kPTPStatusBadArgument;
        // Here the count is written from capacity, because the buffer of a byte array holds just
        // the bytes.
        w.U32(value.value.array.capacity);
        if (bytes)
            w.Bytes({bytes, value.value.array.capacity});
        break;
    }
    default:
        return kPTPStatusBadArgument;
    }
    *out = w.take();
    return kPTPStatusOK;
}

// The ranges include both ends and do not overlap, so the order of the tests has no effect. Check
// the gaps before widening one: 0xD009 is UINT16 although 0xD008 and 0xD00A are UINT8. A code not
// listed gives 0, which makes the unpackers refuse it.
UInt16 SelectDataType(UInt16 c) {
    auto in = [c](UInt16 lo, UInt16 hi) { return c >= lo && c <= hi; };
    if (c == 0x5001 || c == 0x5004 || in(0x5014, 0x5016) || c == 0xD001 || in(0xD005, 0xD008) ||
        in(0xD00A, 0xD011) || in(0xD013, 0xD016) || in(0xD01F, 0xD021) || c == 0xD036 || in(0xD04A, 0xD04F) ||
        c == 0xDFFE)
        return ptp::dt::UINT8;
    if (in(0xD017, 0xD01A))
        return ptp::dt::INT8;
    if (c == 0x5002 || c == 0x5005 || c == 0x5007 || in(0x5009, 0x500C) || in(0x500E, 0x5010) || c == 0x5013 ||
        in(0x5017, 0x501A) || c == 0x501C || c == 0xD002 || c == 0xD009 || c == 0xD012 || in(0xD01B, 0xD01E) ||
        in(0xD023, 0xD02A) || c == 0xD037 || in(0xD039, 0xD047))
        return ptp::dt::UINT16;
    if (c == 0xD038)
        return ptp::dt::INT16;
    if (c == 0x5008 || c == 0x500D || c == 0x5012 || c == 0x501B || c == 0xD003 || in(0xD02E, 0xD031) ||
        c == 0xD034 || c == 0xD049)
        return ptp::dt::UINT32;
    if (c == 0x5003 || c == 0x5006 || c == 0x5011 || in(0x501D, 0x501F) || c == 0xD032)
        return ptp::dt::STR;
    if (c == 0xD033)
        return ptp::dt::AUINT8;
    if (c == 0xD02C || c == 0xD02D || c == 0xD048)
        return ptp::dt::AUINT32;
    return 0;
}

UInt8 SWAP8(UInt32 v) { return UInt8(v); }
// Reads the value's own bytes as little-endian, so on a little-endian host it comes back
// unchanged.
UInt16 SWAP16(UInt16 v) { return endian::ReadLE16(&v); }
UInt32 SWAP32(UInt32 v) { return endian::ReadLE32(&v); }
// The low word comes first: low 0 and high 1 give 0x100000000.
UInt64 SWAP64(UInt32 low, UInt32 high) { return (UInt64(SWAP32(high)) << 32) | SWAP32(low); }

bool SWAPA32(const UInt8* source, UInt32 sourceWords, UInt32* destination, UInt32 destinationWords) {
    if (!source || sourceWords == 0)
        return false;
    // Widened before adding the count word, so a count of 0xFFFFFFFF does not wrap to 0 and pass
    // the test.
    UInt64 words = UInt64(endian::ReadLE32(source)) + 1;
    if (words > sourceWords || words > destinationWords)
        return false;
    for (UInt64 i = 0; i < words; ++i)
        destination[i] = endian::ReadLE32(source + 4 * i);
    return true;
}

bool SWAPA8to32(const UInt8* source, UInt32 sourceBytes, UInt32* destination, UInt32 destinationWords) {
    if (!source || sourceBytes < 4)
        return false;
    UInt64 count = endian::ReadLE32(source);
    if (count + 4 > sourceBytes || count + 1 > destinationWords)
        return false;
    // The bytes {2, 0, 0, 0, 7, 9} become the words {2, 7, 9}. On a false return the destination
    // is untouched.
    destination[0] = UInt32(count);
    for (UInt64 i = 0; i < count; ++i)
        destination[1 + i] = source[4 + i];
    return true;
}

void TwoBytePStr2CStr(const UInt8* pstr, size_t size, char* text, size_t textSize) {
    ptp::PTPStringToCString(pstr, size, text, textSize);
}

size_t CStr2TwoBytePStr(const char* text, UInt8* pstr, size_t pstrSize) {
    return ptp::CStringToPTPString(text, pstr, pstrSize);
}

void PStrToCStrPTP(ConstStr255Param pstr, char* text) { NSDKU_PStrToCStr(pstr, text); }

void CStrToPStrPTP(const char* text, StringPtr pstr) { NSDKU_CStrToPStr(text, pstr); }

// Counts the terminator, so "ABC" gives 4: the bytes to store, not the characters.
UInt32 GetStrLengthPTP(const char* text) { return UInt32(std::strlen(text) + 1); }

Boolean CmpStringPTP(const char* a, const char* b) { return NSDKU_CmpString(a, b); }

Boolean CmpPStringExPTP(ConstStr255Param a, ConstStr255Param b) { return NSDKU_CmpPString(a, b); }

void ConnectPString(StringPtr destination, ConstStr255Param source) {
    // The result stops at 255 characters, the most a length byte can state: 250 followed by 10
    // takes 5 of them. The destination needs room for the joined text and its length byte.
    size_t n = std::min<size_t>(source[0], 255 - destination[0]);
    std::memmove(destination + 1 + destination[0], source + 1, n);
    destination[0] = UInt8(destination[0] + n);
}

void DataClearPTP(void* block, UInt32 size) {
    if (block)
        std::memset(block, 0, size);
}

void ChangeStrToTHM(char* text) {
    size_t n = std::strlen(text);
    // Applies to three-character extensions alone, so the length stays the same: "IMG_0001.JPG"
    // becomes "IMG_0001.THM", while a name with a longer or no extension is left as it is.
    if (n >= 4 && text[n - 4] == '.')
        std::memcpy(text + n - 3, "THM", 3);
}

void ChangePStrToTHM(StringPtr pstr) {
    size_t n = pstr[0];
    // Pascal characters start at index 1, so the indices are one higher than in the C version:
    // with 12 characters the dot is at 9 and the extension at 10 to 12.
    if (n >= 4 && pstr[n - 3] == '.')
        std::memcpy(pstr + n - 2, "THM", 3);
}

// Converts in place through a copy, so the value may lie at an odd address.
void ChangeShortPTP(void* value) {
    UInt16 v = endian::ReadLE16(value);
    std::memcpy(value, &v, 2);
}

void ChangeLongPTP(void* value) {
    UInt32 v = endian::ReadLE32(value);
    std::memcpy(value, &v, 4);
}

// `count` is the number of two-byte values, not of bytes.
void ChangeShortBlockPTP(void* block, UInt32 count) {
    for (UInt32 i = 0; i < count; ++i)
        ChangeShortPTP(static_cast<UInt8*>(block) + 2 * i);
}

// Here `count` is in four-byte values, so the block must hold 4 * count bytes.
void ChangeLongBlockPTP(void* block, UInt32 count) {
    for (UInt32 i = 0; i < count; ++i)
        ChangeLongPTP(static_cast<UInt8*>(block) + 4 * i);
}
