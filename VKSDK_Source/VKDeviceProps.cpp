/*
 * Answers property requests by asking the camera over PTP and converting its replies to the SDK's
 * own layouts, and builds enumerations of the properties and of the supported image sizes. A read
 * checks the source, locks it and lets Dispatch choose the reader for the id; a write is accepted
 * for the owner name and the camera time alone. The enumerations are snapshots: Reset collects the
 * entries once, Next and Count work on that stored array, and Release frees it. A handle that
 * Reset gives therefore needs one Release and does not follow later changes in the camera.
 */
#include "VKSDK_Source/VKDeviceProps.h"

#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/PTPSession.h"
#include "VKSDK_Source/VKConvert.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKSource.h"

#include "ptp/PTPCodes.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// These are codes on the PTP side, in the standard's vendor ranges (0xD000 for properties, 0xC000
// for events). Clients use the separate kVKProp ids, and Dispatch ties the two together.
constexpr UInt16 kPropBatteryLevel = 0xD002;
constexpr UInt16 kPropBatteryKind = 0xD003;
constexpr UInt16 kPropReleaseParam6 = 0xD006;
constexpr UInt16 kPropReleaseParam2A = 0xD02A;
constexpr UInt16 kPropImageSizes = 0xD02C;
constexpr UInt16 kPropThumbValidArea = 0xD02D;
constexpr UInt16 kPropUploadBlockSize = 0xD02F;
constexpr UInt16 kPropFirmwareVersion = 0xD031;
constexpr UInt16 kPropModelName = 0xD032;
constexpr UInt16 kPropOwnerName = 0xD033;
constexpr UInt16 kPropCameraTime = 0xD034;
constexpr UInt16 kPropReleaseParam36 = 0xD036;
constexpr UInt16 kPropReleaseParam3D = 0xD03D;
constexpr UInt16 kPropDPOFCap = 0xD046;
constexpr UInt16 kPropSlideShowCap = 0xD047;
constexpr UInt16 kPropModelID = 0xD049;
constexpr UInt16 kEventReleaseControl = 0xC006;

// The room offered to each property while VKEnumDevicePropertyReset tries it out.
constexpr UInt32 kEnumWorkBufferSize = 10240;

// The contents of an enumeration handle. The entries lie in a separate C heap block that the
// record owns, and magic tells which entry type they have, so Next must use the type that Reset
// stored.
struct PropertyEnumRecord {
    OSType magic;
    UInt32 position;
    UInt32 count;
    void* entries;
    UInt32 reserved;
};

// Keeps a source locked for the life of a call and puts its state back after.
class SourceLock {
public:
    // The state is taken before HLock, so a source that was already locked stays locked when an
    // inner SourceLock ends. The lock keeps the block from moving while pointers into it, such as
    // those made by operator->, are in use.
    explicit SourceLock(vkHSource source) : fSource(source), fState(HGetState(source)) { HLock(source); }
    ~SourceLock() { HSetState(fSource, fState); }
    VKSourceRecord* operator->() const { return reinterpret_cast<VKSourceRecord*>(*fSource); }
    // A source without a session of its own uses the shared gPTPBlock.
    PTPSession* Session() const { return (*this)->session ? (*this)->session : &gPTPBlock; }

private:
    vkHSource fSource;
    SInt8 fState;
};

// The PTP layer's status as the client receives it.
vkResult Status(SInt16 status) { return vkResult(UInt16(status)); }

// Both fields must match; PTPOnly ids and all property writes depend on this test.
bool IsPTPCamera(const SourceLock& rec) { return rec->info.SurceType == 2 && rec->info.PortType == 1; }

// Ids listed here are refused for a source that is not a PTP camera. The others go on to Dispatch
// whatever the source is.
bool PTPOnly(UInt32 id) {
    switch (id) {
    case kVKPropModelID:
    case kVKPropModelName:
    case kVKPropOwnerName:
    case kVKPropCameraTime:
    case kVKPropFirmwareVersion:
    case kVKPropBatteryStatus:
        return true;
    default:
        return false;
    }
}

SInt16 ReadInteger(PTPSession* s, UInt16 code, UInt32* out, UInt16* type = nullptr) {
    PTPPropValue v{};
    SInt16 st = GetDevicePropValueProcess(s, &v, code);
    if (st != 0)
        return st;
    // The value is taken from the union member that fits its type. Signed types are read through
    // the unsigned members, so there is no sign extension: an INT8 of -1 arrives as 255. Types not
    // listed are read as 32 bits, and a caller that cares about the type asks for it through the
    // last argument.
    switch (v.dataType) {
    case ptp::dt::INT8:
    case ptp::dt::UINT8:
        *out = v.value.u8;
        break;
    case ptp::dt::INT16:
    case ptp::dt::UINT16:
        *out = v.value.u16;
        break;
    default:
        *out = v.value.u32;
        break;
    }
    if (type)
        *type = v.dataType;
    return 0;
}

void Put(void* buffer, const void* value, size_t n) {
    if (buffer)
        std::memcpy(buffer, value, n);
}

bool EventListed(const PTPSession* s, UInt16 code) {
    const PTPCodeArray& events = s->deviceInfo.EventsSupported;
    // The null test comes first, since a camera's event list may have no array to search.
    return events.codes && std::find(events.codes, events.codes + events.count, code) != events.codes + events.count;
}

UInt32 ReleaseControlCap(PTPSession* s) {
    static constexpr UInt16 kNeeded[] = {0x100E, 0x1016, 0x1015, 0x1005, 0x1009, 0x100A, 0x9008, 0x9009};
    // The capability needs all eight operations; if one is missing the answer is 0, without even
    // the base bit.
    for (UInt16 op : kNeeded)
        if (!NSDKU_OperationListed(s, op))
            return 0;
    UInt32 cap = kVKReleaseControlBase;
    UInt32 v = 0;
    // Bit 1 has two sources. The value of 0xD03D decides when it can be read and is not 255;
    // otherwise the third range number of the cached 0xD02A description must be nonzero.
    if (ReadInteger(s, kPropReleaseParam3D, &v) == 0 && v != 255) {
        cap |= 1;
    } else if (const PTPPropDesc* d = NSDKU_CachedPropDesc(s, kPropReleaseParam2A); d && d->rangeInt[2] != 0) {
        cap |= 1;
    }
    // In a PTP property description a getSet of 1 means the property can be written, so a
    // read-only 0xD006 does not set bit 2.
    if (const PTPPropDesc* d = NSDKU_CachedPropDesc(s, kPropReleaseParam6); d && d->getSet == 1)
        cap |= 2;
    if (NSDKU_OperationListed(s, ptp::op::RC_InitiateViewFinder))
        cap |= 4;
    // Bit 8 needs both conditions: no cached description of 0xD036, and the event in the camera's
    // list.
    if (!NSDKU_CachedPropDesc(s, kPropReleaseParam36) && EventListed(s, kEventReleaseControl))
        cap |= 8;
    return cap;
}

SInt16 GetModelName(PTPSession* s, UInt32* size, void* buffer) {
    PTPPropValue v{};
    SInt16 st = GetDevicePropValueProcess(s, &v, kPropModelName);
    if (st != 0 || v.dataType != ptp::dt::STR)
        return st;
    // strnlen stops at the end of the text field, so a name that fills it without a zero is still
    // measured within bounds.
    UInt32 n = UInt32(strnlen(v.value.text, sizeof v.value.text));
    // The room has to hold the terminating zero too. A name of 3 characters needs 4 bytes; with
    // room for 3, *size becomes 0, nothing is copied and the status is still 0.
    if (*size <= n) {
        *size = 0;
    } else if (buffer) {
        std::memcpy(buffer, v.value.text, n);
        static_cast<char*>(buffer)[n] = 0;
        *size = n + 1;
    }
    return 0;
}

SInt16 GetOwnerName(PTPSession* s, UInt32* size, void* buffer) {
    // The name is read into a block of its own first, as its length is not known until the camera
    // has answered.
    std::vector<UInt8> bytes(kPTPSharedRoom);
    PTPPropValue v{};
    v.value.array.capacity = UInt32(bytes.size());
    v.value.array.buffer = bytes.data();
    SInt16 st = GetDevicePropValueProcess(s, &v, kPropOwnerName);
    if (st != 0 || v.dataType != ptp::dt::AUINT8)
        return st;
    // After the read, capacity is taken as the number of bytes received; the minimum keeps the
    // copy inside the local block.
    UInt32 n = std::min<UInt32>(v.value.array.capacity, UInt32(bytes.size()));
    if (*size <= n)
        *size = 0;
    else if (buffer) {
        std::memcpy(buffer, bytes.data(), n);
        *size = n;
    }
    return 0;
}

SInt16 GetThumbValidArea(PTPSession* s, UInt32* size, void* buffer) {
    UInt32 words[5] = {};
    PTPPropValue v{};
    v.value.array.capacity = 5;
    v.value.array.buffer = words;
    SInt16 st = GetDevicePropValueProcess(s, &v, kPropThumbValidArea);
    if (st != 0)
        return st;
    if (buffer) {
        // Words are little-endian on the wire; an array shorter than four leaves zeros.
        UInt32 count = std::min<UInt32>(words[0], 4);
        UInt32 e[5] = {};
        for (UInt32 i = 1; i <= count; ++i)
            e[i] = words[i];
        // The camera's first element moves to the end: elements 10, 20, 30, 40 come out as 20, 30,
        // 40, 10. Element 0 of the array read is the count, which is why e starts at index 1.
        UInt32 out[4] = {e[2], e[3], e[4], e[1]};
        std::memcpy(buffer, out, sizeof out);
    }
    *size = 16;
    return 0;
}

SInt16 GetBatteryStatus(PTPSession* s, UInt32* size, void* buffer) {
    // The size is fixed, so a size query is answered without talking to the camera.
    if (!buffer) {
        *size = 4;
        return 0;
    }
    UInt32 kind = 0, level = 0;
    UInt16 kindType = 0, levelType = 0;
    SInt16 st = ReadInteger(s, kPropBatteryKind, &kind, &kindType);
    if (st != 0)
        return st;
    st = ReadInteger(s, kPropBatteryLevel, &level, &levelType);
    if (st != 0)
        return st;
    // The two values are combined only when they have the expected types; otherwise the status is
    // 0 and the buffer is left as it was.
    if (kindType == ptp::dt::UINT32 && levelType == ptp::dt::UINT16) {
        UInt32 status = 0;
        NSDKU_ConvBatteryStatusPTPInfoToStatus(UInt16(level), kind, &status);
        std::memcpy(buffer, &status, 4);
        *size = 4;
    }
    return 0;
}

SInt16 GetFirmware(PTPSession* s, UInt32* size, void* buffer) {
    if (!buffer) {
        *size = 8;
        return 0;
    }
    UInt32 v = 0;
    SInt16 st = ReadInteger(s, kPropFirmwareVersion, &v);
    if (st != 0)
        return st;
    char text[8];
    NSDKU_MakeFirmVersionString(v, text);
    // The full text takes 8 bytes with its zero. A smaller room gets just the leading bytes, and
    // *size keeps the value the caller gave.
    if (*size >= 8) {
        std::memcpy(buffer, text, 8);
        *size = 8;
    } else {
        std::memcpy(buffer, text, *size);
    }
    return 0;
}

vkResult Dispatch(PTPSession* s, UInt32 id, UInt32* size, void* buffer, UInt32* access) {
    UInt32 v = 0;
    SInt16 st = 0;
    // Cases that break share the ending below, which grants read access only after a status of 0;
    // cases that return set *access themselves where they need to. Cases that zero *size first
    // leave it at 0 when the camera read fails.
    switch (id) {
    case kVKPropModelID:
        *size = 0;
        st = ReadInteger(s, kPropModelID, &v);
        if (st == 0) {
            *size = 4;
            Put(buffer, &v, 4);
        }
        break;
    case kVKPropModelName:
        st = GetModelName(s, size, buffer);
        break;
    case kVKPropSlideShowCap:
        *size = 0;
        st = ReadInteger(s, kPropSlideShowCap, &v);
        if (st == 0) {
            // Values other than 1 and 2 are reported as 0.
            UInt32 cap = (v == 1 || v == 2) ? v : 0;
            *size = 4;
            Put(buffer, &cap, 4);
        }
        break;
    case kVKPropUploadFileCap:
        *size = 0;
        // Upload needs both operations and a nonzero block size. Without the operations the camera
        // is not asked, and the call succeeds with *size 0.
        if (NSDKU_OperationListed(s, ptp::op::SendObjectInfo) && NSDKU_OperationListed(s, ptp::op::SendPartialObject)) {
            st = ReadInteger(s, kPropUploadBlockSize, &v);
            if (st == 0) {
                UInt16 cap = v != 0;
                *size = 2;
                Put(buffer, &cap, 2);
            }
        }
        break;
    case kVKPropReserved5:
        return 0;
    case kVKPropDPOFCap:
        *size = 0;
        st = ReadInteger(s, kPropDPOFCap, &v);
        if (st == 0) {
            // The camera's version word becomes a decimal number: 0x0100 gives 100, 0x0101 gives
            // 110, and other values give 0.
            UInt32 cap = v == 0x0100 ? 100 : v == 0x0101 ? 110 : 0;
            *size = 4;
            Put(buffer, &cap, 4);
        }
        break;
    case kVKPropThumbValidArea:
        st = GetThumbValidArea(s, size, buffer);
        break;
    case kVKPropReleaseControlCap:
        *size = 4;
        if (buffer) {
            UInt32 cap = ReleaseControlCap(s);
            std::memcpy(buffer, &cap, 4);
        }
        break;
    case kVKPropReserved10:
        *access = kVKAccessRead;
        return 0;
    case kVKPropOwnerName:
        // The owner name can be written as well as read, so it returns here instead of reaching
        // the read-only ending.
        st = GetOwnerName(s, size, buffer);
        if (st == 0)
            *access = kVKAccessReadWrite;
        return Status(st);
    case kVKPropCameraTime: {
        *access = kVKAccessReadWrite;
        if (!buffer) {
            *size = 4;
            return 0;
        }
        UInt16 type = 0;
        st = ReadInteger(s, kPropCameraTime, &v, &type);
        // The time is handed over only when it came as a UINT32.
        if (st == 0 && type == ptp::dt::UINT32) {
            std::memcpy(buffer, &v, 4);
            *size = 4;
        }
        return Status(st);
    }
    case kVKPropFirmwareVersion:
        st = GetFirmware(s, size, buffer);
        break;
    case kVKPropBatteryStatus:
        *access = kVKAccessRead;
        return Status(GetBatteryStatus(s, size, buffer));
    default:
        return kVKErrNoSuchProperty;
    }
    if (st == 0)
        *access = kVKAccessRead;
    return Status(st);
}

vkResult NewIDList(const std::vector<UInt32>& ids, size_t blockSize, UInt32** list, UInt32* count) {
    if (!list || !count)
        return kVKErrInvalidArgument;
    *list = nullptr;
    *count = 0;
    // The block has a fixed size and is zeroed, so zeros follow the last id. Nothing here compares
    // it with the number of ids: blockSize must be at least 4 bytes for each, as with 14 ids (56
    // bytes) in a block of 80. The block is released with free.
    auto* block = static_cast<UInt32*>(std::calloc(1, blockSize));
    if (!block)
        return kVKErrMemoryFull;
    std::copy(ids.begin(), ids.end(), block);
    *list = block;
    *count = UInt32(ids.size());
    return 0;
}

template <class Entry>
vkResult EnumNext(vkEnumHandle enumeration, OSType magic, Entry* entry) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, magic);
    if (check)
        return check;
    if (!entry)
        return kVKErrInvalidArgument;
    auto* rec = reinterpret_cast<PropertyEnumRecord*>(*enumeration);
    // Reaching the end also rewinds, so the call after kVKErrEnumEnd gives the first entry again.
    // An empty enumeration gives kVKErrEnumEnd at once.
    if (rec->position >= rec->count) {
        rec->position = 0;
        return kVKErrEnumEnd;
    }
    std::memcpy(entry, static_cast<const Entry*>(rec->entries) + rec->position++, sizeof(Entry));
    return 0;
}

vkResult EnumCount(vkEnumHandle enumeration, OSType magic, UInt32* count) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, magic);
    if (check)
        return check;
    if (!count)
        return kVKErrInvalidArgument;
    *count = reinterpret_cast<PropertyEnumRecord*>(*enumeration)->count;
    return 0;
}

vkResult EnumRelease(vkEnumHandle enumeration, OSType magic) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, magic);
    if (check)
        return check;
    auto* rec = reinterpret_cast<PropertyEnumRecord*>(*enumeration);
    // The record lies inside the handle's block, so the magic is cleared and the entries are freed
    // before the handle is disposed.
    NSDKU_ClearMagic(rec);
    std::free(rec->entries);
    DisposeHandle(enumeration);
    return 0;
}

vkEnumHandle NewEnum(OSType magic, void* entries, UInt32 count) {
    // The handle takes over entries only on success; on a null result the caller still owns the
    // array and has to free it.
    Handle h = NewHandleClear(Size(sizeof(PropertyEnumRecord)));
    if (!h)
        return nullptr;
    PropertyEnumRecord rec{magic, 0, count, entries, 0};
    std::memcpy(*h, &rec, sizeof rec);
    return h;
}

} // namespace

void NSDKU_ConvBatteryStatusPTPInfoToStatus(UInt16 level, UInt32 kind, UInt32* status) {
    if (!status)
        return;
    // The level goes into the top four bits and the kind into the lowest ones: level 3 with kind 1
    // gives 0x30000006. A level outside 1 to 5, or an unknown kind, leaves its part 0.
    UInt32 high = (level >= 1 && level <= 5) ? UInt32(level) << 28 : 0;
    UInt32 low = kind == 1 ? 6 : kind == 2 ? 3 : kind == 3 ? 2 : 0;
    *status = high | low;
}

void NSDKU_MakeFirmVersionString(UInt32 version, char text[8]) {
    for (int i = 0; i < 4; ++i) {
        text[2 * i] = char('0' + ((version >> (24 - 8 * i)) & 0xFF));
        text[2 * i + 1] = i < 3 ? '.' : 0;
    }
}

vkResult NSDKU_GetDevicePropertyIDList(UInt32** list, UInt32* count) {
    return NewIDList({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kVKPropOwnerName, kVKPropCameraTime, 14, 15}, 80, list, count);
}

vkResult NSDKU_GetBaseImagePropertyIDList(UInt32** list, UInt32* count) {
    std::vector<UInt32> ids;
    for (UInt32 i = 1; i <= 17; ++i)
        ids.push_back(i);
    ids.push_back(0x1800);
    return NewIDList(ids, 120, list, count);
}

vkResult NSDKU_GetImageItemPropertyIDList(UInt32** list, UInt32* count) {
    std::vector<UInt32> ids = {0x100, 0x200, 0x08000300};
    // Both ends are included: 0x400 to 0xB00 in steps of 0x100 adds 8 ids.
    auto range = [&ids](UInt32 from, UInt32 to, UInt32 step) {
        for (UInt32 v = from; v <= to; v += step)
            ids.push_back(v);
    };
    range(0x400, 0xB00, 0x100);
    ids.insert(ids.end(), {0x08000C00, 0x08000D00});
    range(0xE00, 0x1700, 0x100);
    ids.push_back(0x08001800);
    range(0x1A00, 0x2700, 0x100);
    ids.insert(ids.end(), {0x2900, 0x2B00, 0x2D00});
    range(0x2F00, 0x3B00, 0x100);
    range(0x3D00, 0x5B00, 0x100);
    range(0x5D00, 0x7800, 0x100);
    range(0x10000001, 0x10000007, 1);
    range(0x20000001, 0x20000008, 1);
    ids.insert(ids.end(), {0x20000010, 0x20000011});
    range(0x30000001, 0x30000007, 1);
    range(0x30000009, 0x3000000B, 1);
    ids.push_back(0x40000001);
    range(0x4000000C, 0x4000000F, 1);
    // The list comes to 145 ids, or 580 bytes, within the 1200 given; ids added here must keep to
    // that limit.
    return NewIDList(ids, 1200, list, count);
}

vkResult NSDKU_GetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, void* buffer, UInt32* access) {
    if (!size || !access)
        return kVKErrInvalidArgument;
    *access = 0;
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    SourceLock rec(source);
    // Tested after the source is validated, because the test reads the source's record.
    if (PTPOnly(id) && !IsPTPCamera(rec))
        return kVKErrNotForSource;
    return Dispatch(rec.Session(), id, size, buffer, access);
}

vkResult NSDKU_SetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, const void* data) {
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    // The id is judged before the data, so a known read-only id gives kVKErrReadOnly even with
    // null data, and an id outside both groups gives kVKErrNotAvailable.
    switch (id) {
    case kVKPropOwnerName:
    case kVKPropCameraTime:
        break;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 14: case 15:
        return kVKErrReadOnly;
    default:
        return kVKErrNotAvailable;
    }
    if (!data)
        return kVKErrInvalidArgument;
    SourceLock rec(source);
    if (!IsPTPCamera(rec))
        return kVKErrNotForSource;
    PTPSession* s = rec.Session();
    PTPPropValue v{};
    if (id == kVKPropOwnerName) {
        // The terminating zero travels with the name.
        const char* text = static_cast<const char*>(data);
        v.dataType = ptp::dt::AUINT8;
        // The length comes from the text, not from *size, so the data must end with a zero.
        v.value.array.capacity = UInt32(std::strlen(text) + 1);
        v.value.array.buffer = const_cast<char*>(text);
        return Status(SetDevicePropValueProcess(s, &v, kPropOwnerName));
    }
    v.dataType = ptp::dt::UINT32;
    // Copied with memcpy, so the caller's four bytes need no particular alignment.
    std::memcpy(&v.value.u32, data, 4);
    if (size)
        *size = 4;
    return Status(SetDevicePropValueProcess(s, &v, kPropCameraTime));
}

VK_EXPORT vkResult VKGetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, void* buffer, UInt32 option) {
    // An exception must not cross the exported interface; one thrown below, for example when a
    // vector cannot get memory, becomes an error code here.
    try {
        if (option == 1)
            return kVKErrNotSupported;
        if (option != 0)
            return kVKErrNotAvailable;
        UInt32 access = 0;
        return NSDKU_GetDevicePropertyData(source, id, size, buffer, &access);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKSetDevicePropertyData(vkHSource source, UInt32 id, UInt32* size, const void* data) {
    try {
        return NSDKU_SetDevicePropertyData(source, id, size, data);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumDevicePropertyReset(vkHSource source, UInt32 option, vkEnumHandle* enumeration) {
    try {
        if (!enumeration)
            return kVKErrInvalidArgument;
        *enumeration = nullptr;
        if (option == 1)
            return kVKErrNotSupported;
        // Other options succeed but leave the enumeration null, so a result of 0 alone does not
        // mean that there is a handle to use.
        if (option != 0)
            return 0;
        vkResult check = NSDKU_IsValidvkHSource(source);
        if (check)
            return check;
        UInt32* ids = nullptr;
        UInt32 count = 0;
        vkResult result = NSDKU_GetDevicePropertyIDList(&ids, &count);
        if (result)
            return result;
        // One entry more than needed is reserved, so calloc is not asked for zero bytes.
        auto* entries = static_cast<vkDevicePropertyEntry*>(std::calloc(count + 1, sizeof(vkDevicePropertyEntry)));
        auto* work = static_cast<UInt8*>(std::malloc(kEnumWorkBufferSize));
        if (!entries || !work) {
            std::free(ids);
            std::free(entries);
            std::free(work);
            // The result tells which allocation failed: kVKErrMemoryFull for the entries,
            // kVKErrHandleAlloc for the work buffer alone.
            return entries ? kVKErrHandleAlloc : kVKErrMemoryFull;
        }
        UInt32 filled = 0;
        for (UInt32 i = 0; i < count; ++i) {
            // Reset on each turn, as the read replaces it with the property's own size.
            UInt32 size = kEnumWorkBufferSize;
            UInt32 access = 0;
            // Each property is actually read. One that fails is left out, so the count covers what
            // this camera answered for and can be lower than the number of ids.
            if (NSDKU_GetDevicePropertyData(source, ids[i], &size, work, &access) != 0)
                continue;
            entries[filled++] = {ids[i], access, size, 0};
        }
        std::free(work);
        std::free(ids);
        *enumeration = NewEnum(kVKMagicPropertyEnum, entries, filled);
        if (!*enumeration) {
            std::free(entries);
            return kVKErrMemoryFull;
        }
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumDevicePropertyNext(vkEnumHandle enumeration, vkDevicePropertyEntry* entry) {
    return EnumNext(enumeration, kVKMagicPropertyEnum, entry);
}
VK_EXPORT vkResult VKGetDevicePropertyCount(vkEnumHandle enumeration, UInt32* count) {
    return EnumCount(enumeration, kVKMagicPropertyEnum, count);
}
VK_EXPORT vkResult VKEnumDevicePropertyRelease(vkEnumHandle enumeration) {
    return EnumRelease(enumeration, kVKMagicPropertyEnum);
}

VK_EXPORT vkResult VKEnumSupportedImageSizeReset(vkHSource source, UInt32 option, vkEnumHandle* enumeration) {
    try {
        if (!enumeration)
            return kVKErrInvalidArgument;
        *enumeration = nullptr;
        if (option == 1)
            return kVKErrNotSupported;
        if (option != 0)
            return 0;
        vkResult check = NSDKU_IsValidvkHSource(source);
        if (check)
            return check;
        SourceLock rec(source);
        PTPPropDesc* desc = NSDKU_CachedPropDesc(rec.Session(), kPropImageSizes);
        // A camera without this description gives success and a null enumeration, not an empty
        // one.
        if (!desc)
            return 0;
        // Room for at least one entry, because calloc may return null for zero elements and that
        // would look like a lack of memory.
        auto* entries = static_cast<vkImageSizeEntry*>(
            std::calloc(desc->enumCount ? desc->enumCount : 1, sizeof(vkImageSizeEntry)));
        if (!entries)
            return kVKErrMemoryFull;
        const PTPValueCell* values = PropDescEnumValues(desc);
        UInt32 filled = 0;
        for (UInt16 i = 0; i < desc->enumCount; ++i) {
            PTPArrayCell cell;
            std::memcpy(&cell, &values[i].array, sizeof cell);
            // A value of fewer than three elements has no size code (the cell is zeroed).
            UInt16 code = ConvertSupportSizePTPToVK(UInt16(cell.elements[2]));
            // Sizes without an SDK code are dropped, and so is a code equal to the last one kept.
            // Only neighbours are compared: codes 5, 5, 7, 5 give 5, 7, 5, and the first of a run
            // supplies the two dimensions.
            if (code == 0xFFFF || (filled && entries[filled - 1].sizeCode == code))
                continue;
            vkImageSizeEntry& e = entries[filled++];
            e.sizeCode = code;
            e.second = cell.elements[1];
            e.first = cell.elements[0];
        }
        *enumeration = NewEnum(kVKMagicImageSizeEnum, entries, filled);
        if (!*enumeration) {
            std::free(entries);
            return kVKErrMemoryFull;
        }
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumSupportedImageSizeNext(vkEnumHandle enumeration, vkImageSizeEntry* entry) {
    // The image-size magic makes the handle check tell these enumerations from property ones,
    // whose entries have another layout.
    return EnumNext(enumeration, kVKMagicImageSizeEnum, entry);
}
VK_EXPORT vkResult VKGetSupportedImageSizeCount(vkEnumHandle enumeration, UInt32* count) {
    return EnumCount(enumeration, kVKMagicImageSizeEnum, count);
}
VK_EXPORT vkResult VKEnumSupportedImageSizeRelease(vkEnumHandle enumeration) {
    return EnumRelease(enumeration, kVKMagicImageSizeEnum);
}
