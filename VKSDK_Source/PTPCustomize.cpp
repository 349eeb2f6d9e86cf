/*
 * Reads the camera's customize data over a PTP session and sends it back. An operation builds a
 * request in the session, runs the transfer, then checks the bytes and converts them, because the
 * wire is little-endian while callers work in host order. Item records are handed out from the
 * session's dataBuffer through a cursor that the specification call resets. Set data passes the
 * same bounds test after reading and before sending.
 */
#include "VKSDK_Source/PTPCustomize.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/VKErrors.h"

#include "ptp/PTPCodes.h"
#include "toolbox/Endian.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

UInt16 LE16(const UInt8* p) { return endian::ReadLE16(p); }
UInt32 LE32(const UInt8* p) { return endian::ReadLE32(p); }
void PutLE16(UInt8* p, UInt16 v) {
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
}
void PutLE32(UInt8* p, UInt32 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = UInt8(v >> (8 * i));
}

vkResult Mapped(SInt16 status) { return PTPResponseCodeToVKErrorCode(status); }

// The numeric fields of the header and the records, from one byte order to the other.
template <class Read16, class Read32, class Write16, class Write32>
void ConvertFields(const UInt8* from, UInt8* to, UInt32 count, Read16 r16, Read32 r32, Write16 w16, Write32 w32) {
    // The name bytes, 10 to 41 of the header and 10 to 25 of a record, are not written, so `to`
    // must already hold a copy of the data. The caller must also have checked that `count` records
    // fit.
    w16(to, r16(from));
    w32(to + 2, r32(from + 2));
    w16(to + 6, r16(from + 6));
    w16(to + 8, r16(from + 8));
    for (UInt32 i = 0; i < count; ++i) {
        const UInt8* r = from + kCustomizeHeaderSize + kCustomizeRecordSize * i;
        UInt8* w = to + kCustomizeHeaderSize + kCustomizeRecordSize * i;
        w16(w, r16(r));
        w32(w + 2, r32(r + 2));
        w32(w + 6, r32(r + 6));
    }
}

} // namespace

// The fields of a set need not be aligned in memory, so host-order access goes through memcpy.
UInt16 CustomizeU16(const UInt8* p) {
    UInt16 v;
    std::memcpy(&v, p, 2);
    return v;
}
UInt32 CustomizeU32(const UInt8* p) {
    UInt32 v;
    std::memcpy(&v, p, 4);
    return v;
}
void SetCustomizeU16(UInt8* p, UInt16 v) { std::memcpy(p, &v, 2); }
void SetCustomizeU32(UInt8* p, UInt32 v) { std::memcpy(p, &v, 4); }

bool CustomizeSetHoldsTogether(const UInt8* data, UInt32 size) {
    if (!data || size < kCustomizeHeaderSize)
        return false;
    UInt32 n = CustomizeU16(data + 6);
    UInt64 tableEnd = kCustomizeHeaderSize + UInt64(kCustomizeRecordSize) * n;
    if (tableEnd > size)
        return false;
    for (UInt32 i = 0; i < n; ++i) {
        const UInt8* r = data + kCustomizeHeaderSize + kCustomizeRecordSize * i;
        // The 64-bit sum keeps a huge offset plus length from wrapping to a small value. An empty
        // item may start exactly at the end of the data.
        UInt64 offset = CustomizeU32(r + 2), length = CustomizeU32(r + 6);
        if (offset < tableEnd || offset + length > size)
            return false;
    }
    return true;
}

vkResult GetCustomizeSpec_Operation(PTPSession* s, UInt32 spec[5], UInt32* response) {
    if (!s || !spec)
        return kPTPStatusBadArgument;
    s->customizeCursor = 0;
    s->customizeUnread = 0;
    PTPBuildRequest(s, ptp::op::GetCustomizeSpec, nullptr, 0);
    UInt8 bytes[20] = {};
    UInt32 size = sizeof bytes;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, bytes, &size, nullptr, 0, 1));
    if (st != SInt16(kPTPStatusOK))
        return Mapped(st);
    if (size < sizeof bytes)
        return kPTPStatusMalformed;
    for (int i = 0; i < 5; ++i)
        spec[i] = LE32(bytes + 4 * i);
    if (response)
        *response = spec[3] == 1 ? PTPResponseParam(s, 0) : 0;
    return 0;
}

vkResult GetCustomizeItemInfo_Operation(PTPSession* s, UInt32 record[4]) {
    if (!s || !record || !s->dataBuffer)
        return kPTPStatusBadArgument;
    // The cursor stays on the record handed out last, so it moves on before the next read. With 40
    // bytes received, 32 count as unread: two calls serve the records at 0 and 16, and the third
    // asks the camera again. The records must stay untouched in dataBuffer between calls.
    if (s->customizeUnread >= 16) {
        s->customizeCursor += 16;
    } else {
        PTPBuildRequest(s, ptp::op::GetCustomizeItemInfo, nullptr, 0);
        UInt8* data = nullptr;
        UInt32 size = 0;
        SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, nullptr, &size, &data, 0, 0));
        // Cleared before the status check so that a failed request leaves no old records to serve.
        s->customizeUnread = 0;
        if (st != SInt16(kPTPStatusOK))
            return Mapped(st);
        if (size < 16)
            return kPTPStatusMalformed;
        s->customizeCursor = UInt32(data - s->dataBuffer);
        s->customizeUnread = size - size % 16;
    }
    const UInt8* r = s->dataBuffer + s->customizeCursor;
    for (int i = 0; i < 4; ++i)
        record[i] = LE32(r + 4 * i);
    s->customizeUnread -= 16;
    return 0;
}

vkResult GetCustomizeDataFull_Operation(PTPSession* s, UInt8 customizeID, UInt32* size, UInt8** data) {
    if (!s || !size || !data || customizeID == kCustomizeNoID)
        return kPTPStatusBadArgument;
    *size = 0;
    *data = nullptr;
    std::vector<UInt8> wire(kCustomizeDataMax);
    UInt32 received = kCustomizeDataMax;
    UInt32 param = customizeID;
    PTPBuildRequest(s, ptp::op::GetCustomizeData, &param, 1);
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, wire.data(), &received, nullptr, 1, 0));
    if (st != SInt16(kPTPStatusOK))
        return Mapped(st);
    if (received < kCustomizeHeaderSize)
        return kPTPStatusMalformed;
    UInt32 n = LE16(wire.data() + 6);
    UInt64 tableEnd = kCustomizeHeaderSize + UInt64(kCustomizeRecordSize) * n;
    if (tableEnd > received)
        return kPTPStatusMalformed;
    auto* copy = static_cast<UInt8*>(std::malloc(received));
    if (!copy)
        return kVKErrMemoryFull;
    std::memcpy(copy, wire.data(), received);
    ConvertFields(wire.data(), copy, n, LE16, LE32, SetCustomizeU16, SetCustomizeU32);
    // Offsets of 0 (or past the data) follow on from the previous item's data.
    UInt32 start = n ? UInt32(tableEnd) : received;
    for (UInt32 i = 0; i < n; ++i) {
        UInt32 offset = CustomizeU32(copy + kCustomizeHeaderSize + kCustomizeRecordSize * i + 2);
        if (offset != 0 && offset <= received) {
            start = offset;
            break;
        }
    }
    // Two records without offsets and with sizes 10 and 20 have their table end at 42 + 52 = 94,
    // so they get offsets 94 and 104.
    UInt64 next = start;
    for (UInt32 i = 0; i < n; ++i) {
        UInt8* r = copy + kCustomizeHeaderSize + kCustomizeRecordSize * i;
        UInt32 offset = CustomizeU32(r + 2);
        if (offset == 0 || offset > received) {
            // Clamped rather than cut to 32 bits: a wrapped sum could look like a valid offset,
            // whereas 0xFFFFFFFF fails the check below.
            offset = UInt32(std::min<UInt64>(next, 0xFFFFFFFFu));
            SetCustomizeU32(r + 2, offset);
        }
        next = UInt64(offset) + CustomizeU32(r + 6);
    }
    if (!CustomizeSetHoldsTogether(copy, received)) {
        std::free(copy);
        return kPTPStatusMalformed;
    }
    *size = received;
    *data = copy;
    return 0;
}

vkResult SetCustomizeData_Operation(PTPSession* s, UInt8 customizeID, UInt32 total, UInt32* offset, UInt32* piece,
    const UInt8* data) {
    if (!s || !offset || !piece || !data || customizeID == kCustomizeNoID)
        return kPTPStatusBadArgument;
    // With a total of 300 and pieces of 100, two calls just raise the offset to 100 and 200; the
    // third reaches 300 and sends. A failed send leaves offset and piece as they were.
    if (UInt64(*offset) + *piece < total) {
        *offset += *piece;
        return 0;
    }
    if (!CustomizeSetHoldsTogether(data, total))
        return kPTPStatusBadArgument;
    UInt32 n = CustomizeU16(data + 6);
    // Converted in a copy so that the caller's set stays in host order.
    std::vector<UInt8> wire(data, data + total);
    ConvertFields(data, wire.data(), n, CustomizeU16, CustomizeU32, PutLE16, PutLE32);
    UInt32 param = customizeID;
    PTPBuildRequest(s, ptp::op::SetCustomizeData, &param, 1);
    SInt16 st = PTPResult(s, ConvertSetDataCmd_ICA(s, wire.data(), total, 1, 0));
    if (st == SInt16(kPTPStatusOK)) {
        *offset = total;
        *piece = 0;
    }
    return Mapped(st);
}
