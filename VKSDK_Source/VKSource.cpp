/*
 * Lists the cameras that ICA reports, opens a PTP camera as a source record and closes it again.
 * Enumeration stores list positions and probes a PTP camera in a temporary session, while opening
 * works on the shared gPTPBlock, to which the source records point. Both fill the support maps
 * from the device info before they load vendor descriptions, block sizes and storages. The Ex
 * calls wrap open and close with the arbitration between client and server applications. Removal
 * events go out through one callback table, and SetNeedCheck and CheckDisconnected are used as a
 * pair around work on a wireless camera.
 */
#include "VKSDK_Source/VKSource.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/VKSDKState.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKEvents.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKMemory.h"
#include "VKSDK_Source/VKRelease.h"

#include "ptp/PTPCodes.h"
#include "toolbox/MacMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr UInt16 kModelName = 0xD032;
constexpr UInt16 kModelID = 0xD049;
constexpr UInt16 kUploadBlockSize = 0xD02F;
constexpr UInt16 kNullPacket = 0xD04A;
constexpr SInt16 kEmulateQueued = 7;

vkDeviceEventTable gThisDeviceEventParam;

// The magic comes first because handle checks read the first word. The record owns indices, an
// array of count positions in the device list; position is the next one to hand out.
struct DeviceEnumRecord {
    OSType magic;
    UInt32 position;
    UInt32 count;
    SInt16* indices;
    UInt32 spare;
};

// FinishSupportInfo does not fetch these codes and drops their cached descriptions instead.
bool IsSkippedVendorCode(UInt16 code) {
    return code == 0xD000 || code == 0xD004 || code == 0xD022 || code == 0xD02B || code == 0xD035;
}

// The pointer is good only while the relocatable block stays put, so VKCloseSource locks the
// handle before its long use.
VKSourceRecord* Record(vkHSource h) { return reinterpret_cast<VKSourceRecord*>(*h); }

// Writes out only when the camera answers with a UINT32. Another data type is turned into
// kPTPStatusNotOffered, so a zero result means that out was set.
SInt16 ReadU32Property(PTPSession* s, UInt16 code, UInt32* out) {
    PTPPropValue v{};
    v.code = code;
    SInt16 st = GetDevicePropValueProcess(s, &v, code);
    if (st == 0 && v.dataType == ptp::dt::UINT32)
        *out = v.value.u32;
    else if (st == 0)
        st = kPTPStatusNotOffered;
    return st;
}

// Storage table: one entry per storage with its free space.
void ReadStorages(PTPSession* s, bool watched) {
    PTPStorageIDs ids{};
    // A failed or empty answer keeps the table from an earlier read.
    if (GetStorageIDs(s, &ids) != SInt16(kPTPStatusOK) || ids.count == 0) {
        DeleteStorageIDs(&ids);
        return;
    }
    PTPDisposePtr(s->storages);
    s->storages = static_cast<PTPStorageEntry*>(PTPNewPtrClear(SInt32(sizeof(PTPStorageEntry) * ids.count)));
    s->storageCount = s->storages ? ids.count : 0;
    // An entry whose info cannot be read stays zero but still counts. Free space is split into two
    // words: 0x140000000 bytes become high 1 and low 0x40000000.
    for (UInt32 i = 0; i < s->storageCount; ++i) {
        PTPStorageInfo info{};
        SInt16 st = GetStorageInfo(s, ids.ids[i], &info);
        if (st == SInt16(kPTPStatusOK))
            s->storages[i] = {ids.ids[i], UInt32(info.FreeSpaceInBytes >> 32), UInt32(info.FreeSpaceInBytes)};
        else if (watched && st == kPTPStatusNoDevice)
            break;
    }
    DeleteStorageIDs(&ids);
}

// Second half of both the plain and the watched support read. A description that fails is dropped
// and the loop goes on, but both block sizes must be read, or their error is returned and the
// storages are left unread. Storage failures do not change the result.
SInt32 FinishSupportInfo(PTPSession* s, bool watched) {
    PTPStorageIDs ids{};
    if (GetStorageIDs(s, &ids) == SInt16(kPTPStatusOK) && ids.count > 0)
        s->firstStorageID = ids.ids[0];
    DeleteStorageIDs(&ids);
    for (UInt32 i = 0; i < kPTPPropDescSlots; ++i) {
        UInt16 code = UInt16(0xD000 + i);
        if (IsSkippedVendorCode(code)) {
            DeleteDevicePropDesc(s, code);
            continue;
        }
        SInt16 st = CreateDevicePropDesc(s, code, watched);
        if (st != 0)
            DeleteDevicePropDesc(s, code);
        // Once the device is gone, each remaining slot would be asked for in vain.
        if (watched && st == kPTPStatusNoDevice)
            return st;
    }
    SInt32 status = ReadU32Property(s, ptp::dpc::DownloadBlockSize, &s->downloadBlockSize);
    if (status == 0)
        status = ReadU32Property(s, kUploadBlockSize, &s->uploadBlockSize);
    if (status != 0)
        return status;
    ReadStorages(s, watched);
    return status;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Judgement

SInt16 JudgeCameraModule(const char* path) {
    if (!path)
        return 0;
    const char* last = std::strrchr(path, '/');
    last = last ? last + 1 : path;
    struct {
        const char* name;
        SInt16 type;
    } table[] = {{"PTPCamera.app", kVKDevTypePTPUSB}, {"Type4Camera.app", kVKDevTypeType4},
        {"Type8Camera.app", kVKDevTypeType8}, {"MassStorage.app", kVKDevTypeMassStorage},
        {"Skyhook.app", kVKDevTypePTPIP}};
    // Only the start of the last path component is compared, and case matters: "/x/PTPCamera.app"
    // gives kVKDevTypePTPUSB, while a path ending in a slash leaves an empty component and gives
    // 0.
    for (const auto& t : table) {
        if (std::strncmp(last, t.name, std::strlen(t.name)) == 0)
            return t.type;
    }
    return 0;
}

// The module sits in the high byte. The low byte is masked off because VKEnumDeviceNext stores a
// sub-type from 0 to 3 there.
Boolean IsTypePTP(UInt32, SInt16 type) {
    SInt16 module = SInt16(type & 0xFF00);
    return module == kVKDevTypePTPUSB || module == kVKDevTypePTPIP;
}

Boolean IsWirelessPTP(UInt32, SInt16 type) { return SInt16(type & 0xFF00) == kVKDevTypePTPIP; }

// The list entry at judge->index must be a camera whose "device module" path names a known module.
// The result is 0 with type filled in, 0x80 when there is no such camera, or the ICA status when
// the path cannot be read.
SInt32 JudgeDeviceType(vkDeviceJudge* judge) {
    ICAObject list = NSDKU_DeviceList();
    if (!list || !judge)
        return 0x80;
    ICAObject child = GetNthChild_ICA(list, judge->index);
    if (!child)
        return 0x80;
    OSType kind[2];
    GetObjectInfo_ICA(kind, child);
    if (kind[0] != kICADevice || kind[1] != kICADeviceCamera)
        return 0x80;
    Str255 module;
    SInt16 st = GetStrPropOfDictionary_ICA("device module", child, module, sizeof module, true);
    if (st != 0)
        return st;
    // A Pascal string holds at most 255 bytes, so the zeroed 256-byte buffer keeps a terminating
    // zero.
    char path[256] = {};
    std::memcpy(path, module + 1, module[0]);
    SInt16 type = JudgeCameraModule(path);
    judge->type = type;
    return type ? 0 : 0x80;
}

// ---------------------------------------------------------------------------------------------
// Support maps

UInt8 SupportedOperation(const UInt8* map, UInt16 code) { return map ? map[code & 0xFFF] : 0; }

// A code's low 12 bits are its map index: 0x1001 sets standardOpMap[1] and 0x9001 sets
// vendorOpMap[1]. Codes outside the ranges are ignored. An empty list leaves the maps of its kind
// as they were instead of clearing them.
SInt16 SetDeviceSupportInfo(PTPSession* s, const PTPDeviceInfo* info) {
    if (!s || !info)
        return kPTPStatusBadArgument;
    if (info->OperationsSupported.count) {
        std::memset(s->standardOpMap, 0, sizeof s->standardOpMap);
        std::memset(s->vendorOpMap, 0, sizeof s->vendorOpMap);
        for (UInt32 i = 0; i < info->OperationsSupported.count; ++i) {
            UInt16 c = info->OperationsSupported.codes[i];
            if (c >= 0x1000 && c <= 0x101C)
                s->standardOpMap[c & 0xFFF] = 1;
            else if (c >= 0x9000 && c <= 0x9FFE)
                s->vendorOpMap[c & 0xFFF] = 1;
        }
    }
    if (info->DevicePropertiesSupported.count) {
        std::memset(s->standardPropMap, 0, sizeof s->standardPropMap);
        std::memset(s->vendorPropMap, 0, sizeof s->vendorPropMap);
        for (UInt32 i = 0; i < info->DevicePropertiesSupported.count; ++i) {
            UInt16 c = info->DevicePropertiesSupported.codes[i];
            if (c >= 0x5000 && c <= 0x501F)
                s->standardPropMap[c & 0xFFF] = 1;
            else if (c >= 0xD000 && c <= 0xDFFE)
                s->vendorPropMap[c & 0xFFF] = 1;
        }
    }
    return 0;
}

// Vendor codes are looked up in the map filled by SetDeviceSupportInfo, and a null session offers
// none of them. Codes below 0x5020 pass without a lookup, while 0x5020 to 0xCFFF and 0xDFFF
// upwards are refused.
SInt16 CheckPropSupport(const PTPSession* s, UInt16 code) {
    if (code > 0xCFFF)
        return code <= 0xDFFE && s && s->vendorPropMap[code & 0xFFF] ? 0 : kPTPStatusNotOffered;
    return code < 0x5020 ? 0 : kPTPStatusNotOffered;
}

// The session must not be null. The range has to pick the map first, since 0x1001 and 0x9001 share
// index 1.
Boolean NSDKU_OperationListed(const PTPSession* s, UInt16 code) {
    if (code >= 0x1000 && code <= 0x101C)
        return SupportedOperation(s->standardOpMap, code) != 0;
    if (code >= 0x9000 && code <= 0x9FFE)
        return SupportedOperation(s->vendorOpMap, code) != 0;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Support information

SInt32 GetDeviceSupportInfo(PTPSession* s, UInt32 index) {
    if (!s)
        return kPTPStatusBadArgument;
    // PTP lets GetDeviceInfo run before a session, with transaction ID 0; the requests after it
    // count from 1.
    s->transactionID = 0;
    s->device = GetNthChild_ICA(NSDKU_DeviceList(), index);
    if (!s->device)
        return kVKErrDeviceNotFound;
    SInt32 status = PTPResponseCodeToVKErrorCode(GetDeviceInfo(s, &s->deviceInfo));
    if (status != 0)
        return status;
    SetDeviceSupportInfo(s, &s->deviceInfo);
    s->transactionID = 1;
    return FinishSupportInfo(s, false);
}

// Covers only the device info half, under a time limit. GetDeviceSupportInfo_CheckTimeout does the
// rest, so VKEnumDeviceNext can look at the device version in between and skip the second half.
SInt32 GetDeviceInfo_CheckTimeout(PTPSession* s, UInt32 index) {
    if (!s)
        return kPTPStatusBadArgument;
    s->transactionID = 0;
    s->device = GetNthChild_ICA(NSDKU_DeviceList(), index);
    if (!s->device)
        return kVKErrDeviceNotFound;
    // The lambda holds the plain pointer, and a call that overruns may go on using it, so the
    // caller must not free the session after a timeout.
    SInt32 status = PTPResponseCodeToVKErrorCode(
        NSDKU_CallWatched([s] { return SInt32(GetDeviceInfo(s, &s->deviceInfo)); }, kFunctionWatchdogTicks));
    if (status != 0)
        return status;
    // The maps decide which descriptions are fetched afterwards.
    SetDeviceSupportInfo(s, &s->deviceInfo);
    s->transactionID = 1;
    return 0;
}

SInt32 GetDeviceSupportInfo_CheckTimeout(PTPSession* s) {
    if (!s)
        return kPTPStatusBadArgument;
    return FinishSupportInfo(s, true);
}

void ClearDeviceInfo(PTPSession* s) {
    if (s)
        DeleteDeviceInfo(&s->deviceInfo);
}

// Frees what FinishSupportInfo loaded, including slots that were never filled. The support maps
// and the device info stay.
void ClearDeviceSupportInfo(PTPSession* s) {
    if (!s)
        return;
    for (UInt32 i = 0; i < kPTPPropDescSlots; ++i)
        DeleteDevicePropDesc(s, UInt16(0xD000 + i));
    PTPDisposePtr(s->storages);
    // ReadStorages disposes of the old table before making a new one, so a stale pointer here
    // would be freed twice.
    s->storages = nullptr;
    s->storageCount = 0;
}

vkResult SetRegisterEventNotification(PTPSession* s) {
    if (!s || !s->device)
        return kVKErrDeviceNotFound;
    SInt16 st = RegisterEventNotification_ICA(s->device);
    if (st == 0)
        return 0;
    // A vanished device is told apart as 0x82; any other registration failure becomes 2.
    return st == kICADeviceGone ? 0x82 : 2;
}

// ---------------------------------------------------------------------------------------------
// Event-emulate mode and the other vendor switches

SInt16 GetEventEmulateMode(PTPSession* s, SInt16* mode) {
    if (!s || !mode)
        return kPTPStatusBadArgument;
    PTPPropValue v{};
    SInt16 st = GetDevicePropValueProcess(s, &v, ptp::dpc::EventEmulateMode);
    if (st == 0)
        *mode = SInt16(v.value.u16);
    return st;
}

// The mode travels as an unsigned 16-bit value and GetEventEmulateMode casts it back, so a saved
// mode is restored bit for bit: -1 goes out as 0xFFFF and returns as -1.
SInt16 SetEventEmulateMode(PTPSession* s, SInt16 mode) {
    if (!s)
        return kPTPStatusBadArgument;
    PTPPropValue v{};
    v.dataType = ptp::dt::UINT16;
    v.value.u16 = UInt16(mode);
    return SetDevicePropValueProcess(s, &v, ptp::dpc::EventEmulateMode);
}

SInt16 SetNullPacket(PTPSession* s, UInt8 value) {
    if (!s)
        return kPTPStatusBadArgument;
    PTPPropValue v{};
    v.dataType = ptp::dt::UINT8;
    v.value.u8 = value;
    return SetDevicePropValueProcess(s, &v, kNullPacket);
}

SInt16 GetRapPapModeStatus(PTPSession* s, UInt8* mode) {
    if (!s || !mode)
        return kPTPStatusBadArgument;
    PTPPropValue v{};
    SInt16 st = GetDevicePropValueProcess(s, &v, ptp::dpc::RapPapModeStatus);
    if (st == 0)
        *mode = v.value.u8;
    return st;
}

// ---------------------------------------------------------------------------------------------
// Device enumeration

VK_EXPORT vkResult VKEnumDeviceReset(UInt32 kind, vkHandle* enumeration) {
    // The vector may throw when memory runs out, and no exception may leave an exported entry
    // point.
    try {
        ICAObject list = NSDKU_DeviceList();
        if (enumeration)
            *enumeration = nullptr;
        if (kind == 0 || !enumeration)
            return kVKErrInvalidArgument;
        if (kind != 1)
            return kVKErrNotSupported;
        SInt32 children = SInt32(GetChildCount_ICA(list));
        if (children <= 0)
            return kVKErrDeviceNotFound;
        auto* rec = static_cast<DeviceEnumRecord*>(std::calloc(1, sizeof(DeviceEnumRecord)));
        if (!rec)
            return kVKErrMemoryFull;
        rec->magic = kVKMagicDeviceEnum;
        std::vector<SInt16> kept;
        // Positions are kept, not objects: with four children of which 1 and 3 are known cameras,
        // indices becomes {1, 3} and count 2.
        for (SInt32 i = 0; i < children; ++i) {
            vkDeviceJudge judge{UInt32(i), 0};
            if (JudgeDeviceType(&judge) == 0)
                kept.push_back(SInt16(i));
        }
        *enumeration = rec;
        // The caller already owns the record here although the result is an error. It has count 0
        // and no indices, and must still go through VKEnumDeviceRelease.
        if (kept.empty())
            return kVKErrDeviceNotFound;
        rec->indices = static_cast<SInt16*>(std::calloc(kept.size(), sizeof(SInt16)));
        if (!rec->indices) {
            std::free(rec);
            *enumeration = nullptr;
            return kVKErrMemoryFull;
        }
        std::memcpy(rec->indices, kept.data(), kept.size() * sizeof(SInt16));
        rec->count = UInt32(kept.size());
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumDeviceNext(vkHandle enumeration, vkSourceInfo* info) {
    vkResult check = NSDKU_IsValidvkHandle(enumeration, kVKMagicDeviceEnum);
    if (check)
        return check;
    if (!info)
        return kVKErrInvalidArgument;
    auto* rec = static_cast<DeviceEnumRecord*>(enumeration);
    // The end also rewinds: with two cameras the third call returns kVKErrEnumEnd and the fourth
    // gives the first camera again.
    if (rec->position >= rec->count) {
        rec->position = 0;
        return kVKErrEnumEnd;
    }
    // The position moves on before the camera is probed, so one that fails is passed over by the
    // next call.
    UInt32 index = UInt32(rec->indices[rec->position++]);
    vkDeviceJudge judge{index, 0};
    // Only the position was stored at reset, so whatever stands there now is judged afresh.
    SInt32 status = JudgeDeviceType(&judge);
    if (status != 0)
        return vkResult(status);
    SInt16 type = judge.type;
    // Probing in a block of its own leaves gPTPBlock, and with it an open source, untouched.
    auto* temp = static_cast<PTPSession*>(std::calloc(1, sizeof(PTPSession)));
    if (!temp)
        return kVKErrMemoryFull;
    bool abandoned = false;
    if (IsTypePTP(index, type)) {
        InitializePTP(temp);
        status = GetDeviceInfo_CheckTimeout(temp, index);
        if (status == 0) {
            // The first character of the version gives the sub-type: "2.0" gives 2, and "5.0" or
            // an empty text gives 0. Sub-type 3 skips the support read here and the property reads
            // below.
            UInt8 first = UInt8(temp->deviceInfo.DeviceVersion[0]);
            UInt8 sub = first >= '1' && first <= '3' ? UInt8(first - '0') : 0;
            type = SInt16((type & 0xFF00) | sub);
            if (sub != 3)
                status = GetDeviceSupportInfo_CheckTimeout(temp);
        }
        // A description fetch that overran may still write the block: it is left to its task.
        abandoned = status == kVKErrDeviceGone || status == kPTPStatusNoDevice;
        if (status != 0)
            type = 0;
    }
    if (status == 0) {
        // The caller's record is written only after a successful probe; on failure it keeps its
        // old contents.
        std::memset(info, 0, sizeof *info);
        info->SurceType = 2;
        info->PortType = 1;
        Str255 name;
        if (GetStrPropOfDictionary_ICA("ifil", GetNthChild_ICA(NSDKU_DeviceList(), index), name, sizeof name, false) == 0)
            std::memcpy(info->u.USBX.szLaunchedDeviceName, name + 1, std::min<size_t>(name[0], 59));
        // Model ID and name are extras: if either cannot be read its field stays zero and the call
        // still succeeds.
        if (IsTypePTP(index, type) && (type & 0xFF) != 3) {
            UInt32 modelID = 0;
            if (ReadU32Property(temp, kModelID, &modelID) == 0)
                info->u.USBX.ModelID = modelID;
            PTPPropValue v{};
            if (GetDevicePropValueProcess(temp, &v, kModelName) == 0 && v.dataType == ptp::dt::STR) {
                size_t n = strnlen(v.value.text, sizeof v.value.text);
                // A name longer than the field is left out, not cut.
                if (n <= sizeof info->Name)
                    std::memcpy(info->Name, v.value.text, n);
            }
        }
        info->u.USBX.devRec.devIndex = index;
        info->u.USBX.devRec.devType = type;
        // VKOpenSource finds the camera again by this object, since devIndex can go out of date.
        info->rsrvd = GetNthChild_ICA(NSDKU_DeviceList(), index);
    }
    if (!abandoned) {
        ClearDeviceSupportInfo(temp);
        TerminatePTP(temp);
        std::free(temp);
    }
    return vkResult(status);
}

VK_EXPORT vkResult VKGetDeviceCount(vkHandle enumeration, UInt32* count) {
    // Cleared before the handle check, so a bad handle also yields 0. The number dates from the
    // reset and does not follow the live list.
    if (count)
        *count = 0;
    vkResult check = NSDKU_IsValidvkHandle(enumeration, kVKMagicDeviceEnum);
    if (check)
        return check;
    if (!count)
        return kVKErrInvalidArgument;
    *count = static_cast<DeviceEnumRecord*>(enumeration)->count;
    return 0;
}

VK_EXPORT vkResult VKEnumDeviceRelease(vkHandle enumeration) {
    vkResult check = NSDKU_IsValidvkHandle(enumeration, kVKMagicDeviceEnum);
    if (check)
        return check;
    auto* rec = static_cast<DeviceEnumRecord*>(enumeration);
    std::free(rec->indices);
    // The magic is wiped while the record still exists, so the freed block no longer carries a
    // valid mark.
    NSDKU_ClearMagic(rec);
    std::free(rec);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Open and close

VK_EXPORT vkResult VKOpenSource(vkSourceInfo* source, vkHSource* handle) {
    try {
        NSDKU_DeviceList();
        if (handle)
            *handle = nullptr;
        if (!source || !handle)
            return kVKErrInvalidArgument;
        if (!IsTypePTP(source->u.USBX.devRec.devIndex, source->u.USBX.devRec.devType))
            return kVKErrNotPTPCamera;
        // Sources have no session of their own: each open sets up this one block again.
        PTPSession* s = &gPTPBlock;
        s->deviceType = source->u.USBX.devRec.devType;
        // The device may have moved in the list since it was enumerated.
        ICAObject list = NSDKU_DeviceList();
        UInt32 children = GetChildCount_ICA(list);
        vkResult status = kVKErrDeviceNotFound;
        for (UInt32 i = 0; i < children; ++i) {
            // The match is by object, and devIndex is then corrected: a camera enumerated at 2
            // that now stands at 0 is opened with index 0.
            if (GetNthChild_ICA(list, i) != source->rsrvd)
                continue;
            source->u.USBX.devRec.devIndex = i;
            status = vkResult(GetDeviceSupportInfo(s, i));
            if (status == 0)
                status = SetRegisterEventNotification(s);
            break;
        }
        bool reached = status == 0;
        if (status == 0) {
            SInt16 mode = 0;
            SInt16 st = GetEventEmulateMode(s, &mode);
            if (st == 0) {
                // VKCloseSource writes this mode back. A camera already in mode 7 is left alone;
                // otherwise the mode is set, followed by the null packet switch, whose result is
                // ignored.
                s->savedEmulateMode = mode;
                if (mode != kEmulateQueued) {
                    st = SetEventEmulateMode(s, kEmulateQueued);
                    if (st == 0)
                        SetNullPacket(s, 1);
                }
            }
            status = vkResult(SInt32(st));
        }
        if (reached) {
            // An open that fails later returns no handle to close and can leave its buffers in the
            // shared session, so earlier ones are disposed of first.
            PTPDisposePtr(s->eventBuffer);
            PTPDisposePtr(s->transferBuffer);
            s->eventBuffer = static_cast<UInt8*>(PTPNewPtrClear(kPTPEventBufferSize));
            // One buffer serves both directions and takes the larger block size: 0x8000 down and
            // 0x10000 up give 0x10000.
            s->transferSize = std::max(s->downloadBlockSize, s->uploadBlockSize);
            s->transferBuffer = static_cast<UInt8*>(PTPNewPtrClear(SInt32(s->transferSize)));
            if (!s->eventBuffer || !s->transferBuffer) {
                s->transferSize = 0;
                status = kVKErrMemoryFull;
            }
        }
        if (status != 0)
            return status;
        Handle h = NewHandleClear(sizeof(VKSourceRecord));
        if (!h)
            return kVKErrHandleAlloc;
        VKSourceRecord* rec = Record(h);
        rec->magic = kVKMagicSource;
        // Copied after the search above, so the record holds the corrected devIndex.
        rec->info = *source;
        rec->addressList = NewSDKMemory();
        rec->session = s;
        *handle = h;
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKCloseSource(vkHSource handle) {
    vkResult check = NSDKU_IsValidvkHSource(handle);
    if (check)
        return check;
    // The record is used through a raw pointer until the end, and the calls in between must not
    // move it.
    HLock(handle);
    VKSourceRecord* rec = Record(handle);
    // The list holds blocks that belong to the source; they go first because freeing the list
    // loses their addresses.
    for (UInt32 i = 0; i < GetAdressCount(rec->addressList); ++i)
        std::free(GetAdress(rec->addressList, i));
    FreeNewSDKMemory(rec->addressList);
    PTPSession* s = rec->session;
    // A failure here is returned at the end but does not stop the clean-up, so the handle is gone
    // whatever the result.
    vkResult status = vkResult(SInt32(SetEventEmulateMode(s, s->savedEmulateMode)));
    ClearDeviceSupportInfo(s);
    PTPDisposePtr(s->eventBuffer);
    PTPDisposePtr(s->transferBuffer);
    s->eventBuffer = nullptr;
    s->transferBuffer = nullptr;
    s->transferSize = 0;
    NSDKU_DisposeReleaseState(rec);
    for (void*& c : rec->customize)
        std::free(c);
    std::free(rec->customizeSpec);
    NSDKU_ClearMagic(rec);
    HUnlock(handle);
    DisposeHandle(handle);
    return status;
}

VK_EXPORT vkResult VKOpenSourceEx(vkSourceInfo* source, vkHSource* handle, UInt32 option) {
    if (handle)
        *handle = nullptr;
    UInt32 role = GetThisObjectType();
    if (role != kVKRoleClient && role != kVKRoleServer)
        return kVKErrNullHandle;
    // From here each path must run down to the matching reset at the end, so failures are carried
    // in status and not returned early.
    SetRequestInSDKCall(true);
    SetOpenSourceOption(option);
    vkResult status = 0;
    // A non-zero option refuses a camera that is already held, while option 0 makes the holder
    // give it up. The server checks and acts on its own state; a client has to ask by request.
    if (role == kVKRoleServer) {
        if (option != 0 && (IsConnected() || IsReserved()))
            status = kVKErrCameraHeld;
        else if (option == 0)
            status = StopConnection();
    } else if (option != 0) {
        UInt32 held = 0;
        status = GetConnectionFlagStatusReqTask(&held);
        if (status == 0 && held)
            status = kVKErrCameraHeld;
    } else {
        status = CloseConnectionReqTask();
    }
    if (status == 0)
        status = VKOpenSource(source, handle);
    // The handle can be read here because VKOpenSource refuses a null one with an error.
    if (status == 0) {
        status = NSDKU_IsValidvkHSource(*handle);
        if (status == 0)
            Record(*handle)->firstIdle = 1;
    }
    if (status == 0) {
        // The holder is recorded only after a successful open: a client under its own object
        // reference, the server under 0.
        status = role == kVKRoleClient ? SetConnectionFlagReqTask(GetThisObjectRef(), option)
                                       : SetConnectionFlag(0, option);
    }
    if (status != 0 && handle && *handle) {
        // The holding could not be recorded: the camera is not the caller's after all.
        VKCloseSource(*handle);
        *handle = nullptr;
    }
    if (status != 0 && role == kVKRoleClient)
        SetConnectionFlagReqTask(0, 0);
    SetRequestInSDKCall(false);
    return status;
}

VK_EXPORT vkResult VKCloseSourceEx(vkHSource handle) {
    UInt32 role = GetThisObjectType();
    if (role != kVKRoleClient && role != kVKRoleServer)
        return kVKErrNullHandle;
    SetRequestInSDKCall(true);
    vkResult status = NSDKU_IsValidvkHSource(handle);
    // The connection flag is reset only for a valid handle. The result of VKCloseSource is
    // dropped, so the caller learns just whether the flag was reset.
    if (status == 0) {
        VKCloseSource(handle);
        status = role == kVKRoleClient ? ResetConnectionFlagReqTask() : ResetConnectionFlag();
    }
    SetRequestInSDKCall(false);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Session block, device events and removal

void PTP_Initialize() { InitializePTP(&gPTPBlock); }

void PTP_Terminate() { TerminatePTP(&gPTPBlock); }

void InitThisDeviceEvent() { std::memset(&gThisDeviceEventParam, 0, sizeof gThisDeviceEventParam); }

void TermThisDeviceEvent() { InitThisDeviceEvent(); }

vkDeviceEventTable* GetThisDeviceEventPtr() { return &gThisDeviceEventParam; }

UInt32 DeviceEventCall(ICAObject device, UInt32 code, void* data, UInt32 size) {
    // 0 marks an entry whose removal was told, so looking it up would match a retired or empty
    // slot.
    if (device == 0)
        return 0;
    for (UInt32 i = 0; i < kVKCallbackSlots; ++i) {
        vkDeviceEventEntry& e = gThisDeviceEventParam.entries[i];
        if (e.device != device)
            continue;
        // The first entry for the device decides; without a callback the search ends there.
        if (!e.callback)
            return 0;
        vkEventParam p{code, data, size, e.context};
        UInt32 result = CallCallBack(e.callback, &p);
        // Retired only after the callback returns, so the entry still exists while the client
        // handles the event. A second removal then finds no match and returns 0.
        if (code == 0x1002)
            e.device = 0;  // a removal is told once
        return result;
    }
    return 0;
}

void PTP_DeviceRemoved(ICAObject device) {
    if (device == 0)
        return;  // no device any more: nothing to tell
    // Dropped before the callback runs, so the client no longer finds the lost device registered.
    if (device == gRegistObj)
        gRegistObj = 0;
    DeviceEventCall(device, 0x1002, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// The watched stretch of a wireless camera

void SetNeedCheck(vkHSource source) {
    if (NSDKU_IsValidvkHSource(source) != 0)
        return;
    VKSourceRecord* rec = Record(source);
    PTPSession* s = rec->session;
    // Wireless stretches nest by counting, so each call needs its own CheckDisconnected. The error
    // is cleared for wired cameras too, so an old one is not blamed on the new stretch.
    if (IsWirelessPTP(0, rec->info.u.USBX.devRec.devType))
        ++s->needCheck;
    s->transferError = 0;
}

SInt32 CheckDisconnected(vkHSource source) {
    if (NSDKU_IsValidvkHSource(source) != 0)
        return 0;
    VKSourceRecord* rec = Record(source);
    PTPSession* s = rec->session;
    if (!IsWirelessPTP(0, rec->info.u.USBX.devRec.devType) || s->needCheck <= 0)
        return 0;
    SInt32 result = 0;
    // A loss is told once. With needCheck at 2, the inner check notifies, returns
    // kPTPStatusNoDevice and clears the error; the outer check then returns 0 unless a new loss
    // was recorded.
    if (s->transferError == kPTPWirelessLost) {
        CallDeviceRemovedNotification(source);
        PTP_DeviceRemoved(s->device);
        result = kPTPStatusNoDevice;
    }
    // Uses the session and not the source record, which a notified client may have closed by now.
    --s->needCheck;
    s->transferError = 0;
    return result;
}
