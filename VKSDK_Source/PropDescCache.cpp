/*
 * Fills the session's propDesc table by asking the camera twice for each vendor property: the
 * first answer tells the form and the number of enumeration values, the second goes into a record
 * allocated for that many. Value reads and writes go by the table, so a property whose slot is
 * null is refused until CreateDevicePropDesc has filled it. A successful write goes on to rebuild
 * the slots of the release parameters the camera reports as changed. Each slot owns its record and
 * a rebuild frees the old one, so a pointer from NSDKU_CachedPropDesc must not be kept across
 * these calls.
 */
#include "VKSDK_Source/PropDescCache.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/PTPObjects.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKSource.h"

#include "ptp/PTPCodes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr UInt16 kVendorFirst = 0xD000;
constexpr UInt16 kVendorLast = 0xDFFE;

// Byte counts of a description on the wire: the part up to and including the form flag, one
// enumeration value, and the whole range form.
struct TypeSizes {
    UInt32 header, element, range;
};

bool SizesOf(UInt16 type, TypeSizes* out) {
    switch (type) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
        *out = {8, 1, 4};
        return true;
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
        *out = {10, 2, 6};
        return true;
    case ptp::dt::INT32:
    case ptp::dt::UINT32:
        *out = {14, 4, 12};
        return true;
    case ptp::dt::AINT8:
    case ptp::dt::AUINT8:
        *out = {166, 160, 204};
        return true;
    case ptp::dt::AINT32:
    case ptp::dt::AUINT32:
        *out = {166, 160, 240};
        return true;
    case ptp::dt::STR:
        *out = {134, 64, 192};
        return true;
    default:
        return false;
    }
}

// A mapped PTP error handed on as its low 16 bits.
SInt16 Low16(SInt32 status) { return SInt16(UInt16(PTPResponseCodeToVKErrorCode(status))); }

bool IsVendor(UInt16 code) { return code >= kVendorFirst && code <= kVendorLast; }

// The slot lookup comes first because it also answers null for a null session, which keeps the
// read of releaseControl below valid. A property with neither range nor enumeration passes only if
// CheckNoneFormAvailable lists it.
bool Offered(const PTPSession* s, UInt16 code) {
    const PTPPropDesc* d = NSDKU_CachedPropDesc(s, code);
    if (!d)
        return false;
    if (d->form == ptp::form::None && !CheckNoneFormAvailable(code))
        return false;
    return CheckRCParamAvailable(s->releaseControl, code);
}

} // namespace

PTPPropDesc* NSDKU_CachedPropDesc(const PTPSession* s, UInt16 code) {
    // The vendor range maps to indexes 0 to 0xDFFE - 0xD000 = 4094, exactly the kPTPPropDescSlots
    // entries of the table.
    return s && IsVendor(code) ? s->propDesc[code - kVendorFirst] : nullptr;
}

Boolean CheckRCParamAvailable(UInt8 releaseControl, UInt16 code) {
    // Codes outside these ranges pass in either mode: 0xD022 is open without release control,
    // 0xD021 is not.
    bool rcParam = (code >= 0xD005 && code <= 0xD021) || (code >= 0xD023 && code <= 0xD02A) ||
                   (code >= 0xD036 && code <= 0xD044);
    return !rcParam || releaseControl != 0;
}

UInt8 CheckNoneFormAvailable(UInt16 c) {
    auto in = [c](UInt16 lo, UInt16 hi) { return c >= lo && c <= hi; };
    return c == 0xD005 || c == 0xD009 || c == 0xD00B || in(0xD00D, 0xD00F) || in(0xD014, 0xD016) || c == 0xD01A ||
                   c == 0xD01B || c == 0xD021 || in(0xD023, 0xD028) || in(0xD02D, 0xD034) || in(0xD037, 0xD03F) ||
                   c == 0xD043 || in(0xD046, 0xD049) || in(0xD04B, 0xD04F)
               ? 1
               : 0;
}

void DeleteDevicePropDescProcess(PTPPropDesc* record) { std::free(record); }

void DeleteDevicePropDesc(PTPSession* s, UInt16 code) {
    if (!s || !IsVendor(code))
        return;
    DeleteDevicePropDescProcess(s->propDesc[code - kVendorFirst]);
    s->propDesc[code - kVendorFirst] = nullptr;
}

SInt16 GetDevicePropDescProcess(PTPSession* s, UInt16 code, UInt8 form, UInt16 count, PTPPropDesc** out,
    Boolean guarded) {
    if (!out)
        return kPTPStatusBadArgument;
    *out = nullptr;
    UInt16 type = SelectDataType(code);
    TypeSizes sizes;
    if (!SizesOf(type, &sizes))
        return kPTPStatusBadArgument;
    // For UINT16, an enumeration of three values expects 10 + 2 + 3 * 2 = 18 bytes, the 2 being
    // the count field, and a range expects 10 + 6 = 16.
    UInt32 expected = form == ptp::form::Enumeration ? sizes.header + 2 + count * sizes.element
                      : form == ptp::form::Range   ? sizes.header + sizes.range
                                                   : sizes.header;
    size_t recordSize = form == ptp::form::Enumeration ? PropDescRecordSize(count) : sizeof(PTPPropDesc);
    auto* record = static_cast<PTPPropDesc*>(std::calloc(1, recordSize));
    if (!record)
        return kPTPStatusTooLong;
    UInt32 room = form != ptp::form::None ? UInt32(recordSize) : 0;
    SInt32 status;
    // The lambda captures by value because a task that outlasts the watchdog would otherwise refer
    // to this function's ended frame.
    if (guarded)
        status = NSDKU_CallWatched([=] { return SInt32(GetDevicePropDesc(s, code, expected, record, room)); },
            kFunctionWatchdogTicks);
    else
        status = GetDevicePropDesc(s, code, expected, record, room);
    if (status == kICADeviceGone && guarded) {
        // The late task may still write the record: it is left to it.
        return Low16(status);
    }
    SInt16 result = Low16(status == SInt16(kPTPStatusOK) ? 0x2001 : status);
    // The record was sized for the requested form, so an answer of another type or form is
    // refused. A request without a form has nothing to compare yet.
    if (result == 0 && form != ptp::form::None && (record->dataType != type || record->form != form))
        result = kPTPStatusMalformed;
    if (result != 0) {
        std::free(record);
        return result;
    }
    *out = record;
    return 0;
}

SInt16 CreateDevicePropDesc(PTPSession* s, UInt16 code, Boolean guarded) {
    if (!s || !IsVendor(code))
        return kPTPStatusBadArgument;
    PTPPropDesc*& slot = s->propDesc[code - kVendorFirst];
    // A property the camera lacks, or one closed outside release control, is a success with an
    // empty slot, so 0 does not promise a cached description.
    if (!CheckRCParamAvailable(s->releaseControl, code) || CheckPropSupport(s, code) != 0) {
        DeleteDevicePropDesc(s, code);
        return 0;
    }
    PTPPropDesc* first = nullptr;
    // Form 0 and count 0 make this the probing pass; its record serves only to shape the second
    // request and is freed below.
    SInt16 st = GetDevicePropDescProcess(s, code, 0, 0, &first, guarded);
    if (st != 0) {
        DeleteDevicePropDesc(s, code);
        return st;
    }
    PTPPropDesc* second = nullptr;
    st = GetDevicePropDescProcess(s, code, first->form,
        first->form == ptp::form::Enumeration ? first->enumCount : 0, &second, guarded);
    // The old record is freed only once its successor is complete; if the second pass fails, the
    // slot stays as it was.
    if (st == 0) {
        DeleteDevicePropDescProcess(slot);
        slot = second;
    }
    DeleteDevicePropDescProcess(first);
    return st;
}

SInt16 ResetDevicePropDesc(PTPSession* s, UInt16 code) {
    // Emptying the slot first means that a failed rebuild leaves the property refused, not
    // described by an outdated record.
    DeleteDevicePropDesc(s, code);
    return CreateDevicePropDesc(s, code, false);
}

SInt16 ResetAllDeviceProp(PTPSession* s) {
    if (!s)
        return kPTPStatusBadArgument;
    // The device information must be fresh before SetDeviceSupportInfo works from it, and both
    // must succeed before any slot is touched.
    SInt16 st = GetDeviceInfo(s, &s->deviceInfo);
    SInt16 low = Low16(st);
    if (low != 0)
        return low;
    SInt16 built = SetDeviceSupportInfo(s, &s->deviceInfo);
    if (built != 0)
        return built;
    for (UInt32 code = kVendorFirst; code <= kVendorLast; ++code)
        st = ResetDevicePropDesc(s, UInt16(code));
    return st;
}

SInt16 GetDevicePropValueProcess(PTPSession* s, PTPPropValue* value, UInt16 code) {
    // A null session already fails here, so it is answered with kPTPStatusNotOffered.
    if (!Offered(s, code))
        return kPTPStatusNotOffered;
    if (!s || !value)
        return kPTPStatusBadArgument;
    value->code = code;
    return Low16(GetDevicePropValue(s, value));
}

SInt16 SetDevicePropValueProcess(PTPSession* s, PTPPropValue* value, UInt16 code) {
    // Offered has to run first: it guarantees a non-null description for the getSet test, where 1
    // means readable and writable.
    if (!Offered(s, code) || NSDKU_CachedPropDesc(s, code)->getSet != 1)
        return kPTPStatusNotOffered;
    if (!value)
        return kPTPStatusBadArgument;
    value->code = code;
    if (value->dataType == 0)
        value->dataType = SelectDataType(code);
    SInt16 low = Low16(SetDevicePropValue(s, value));
    if (low != 0)
        return low;
    // Writing one property can change others, so the cache is refreshed at once, and the status of
    // that refresh becomes the result of the write.
    return RC_GetChangedReleasePramsListProcess(s);
}

SInt16 RC_GetChangedReleasePramsListProcess(PTPSession* s) {
    if (!s)
        return kPTPStatusBadArgument;
    if (!SupportedOperation(s->vendorOpMap, ptp::op::RC_GetChangedReleaseParamsList))
        return 0;
    PTPChangedParams list{};
    SInt16 st = GetChangedReleasePramsList(s, &list);
    if (st == SInt16(kPTPStatusOK)) {
        // A code that cannot be rebuilt does not stop the rest, and its status does not reach the
        // caller.
        for (UInt32 i = 0; i < list.count; ++i)
            ResetDevicePropDesc(s, list.codes[i]);
    }
    DeleteChangedReleasePramsList(&list);
    return Low16(st);
}

SInt16 GetEventBufProcess(PTPSession* s, void* buffer, UInt32* size) {
    if (!s || !buffer || !size)
        return kPTPStatusBadArgument;
    if (!s->device)
        return kPTPStatusNoDevice;
    // *size is the room on entry and the bytes written on return; it is zeroed early so that every
    // later failure reports nothing written.
    UInt32 room = *size;
    *size = 0;
    PTPRawEvent raw{};
    SInt16 low = Low16(GetEvent(s, nullptr, &raw));
    if (low != 0) {
        DeleteEvent(nullptr, &raw);
        return low;
    }
    SInt16 result = 0;
    // An event larger than the room is not cut: nothing is copied, and the fetched event is
    // released below.
    if (raw.size > room)
        result = kPTPStatusBadArgument;
    else if (raw.size) {
        std::memcpy(buffer, raw.data, raw.size);
        *size = raw.size;
    }
    DeleteEvent(nullptr, &raw);
    return result;
}

SInt16 GetOneObjectInfoExProcess(PTPSession* s, UInt32 handle, PTPObjectInfoExEntry* buffer) {
    if (!s || !buffer)
        return kPTPStatusBadArgument;
    UInt32 capacity = 1;
    return Low16(GetObjectInfoEx(s, nullptr, handle, &capacity, buffer));
}
