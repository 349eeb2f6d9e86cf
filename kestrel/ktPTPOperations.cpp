// The camera object's PTP operations: one method per operation, each a read through the
// two-step read or a transaction without data from the camera, under the device lock unless
// the operation is part of a larger locked sequence.
#include "kestrel/ktCCameraOperator.h"

#include "kestrel/CTreeInfoCache.h"
#include "kestrel/ktCEventCallbackMngr.h"

#include <cstring>
#include <vector>

namespace {

constexpr UInt32 kNoDataResponseSize = 39;

// NumParams doubles as the write index: {object, format} lands in Params[0] and Params[1] and
// leaves NumParams at 2. The list has to fit Params; the longest one built in this file has four
// entries.
void Fill(PTP_VENDOR_DATA_IN* r, UInt16 code, UInt32 phase, std::initializer_list<UInt32> params)
{
    r->OpCode = code;
    r->DataPhase = phase;
    r->NumParams = 0;
    for (UInt32 p : params)
        r->Params[r->NumParams++] = p;
}

} // namespace

// The request carries no payload, so it can live on the stack. size goes through by pointer
// because the read reports the length in it. lock is false when the caller already holds the
// device lock, as GetFileData does around PTPGetPartialObjectEx.
UInt32 ktCCameraOperator::ReadOp(UInt16 code, std::initializer_list<UInt32> params, UInt32* size, UInt8* buffer,
    PTP_VENDOR_DATA_OUT* response, bool lock)
{
    PTP_VENDOR_DATA_IN request {};
    Fill(&request, code, kPTPDataIn, params);
    return PTP4ReadData(size, buffer, &request, response, lock);
}

UInt32 ktCCameraOperator::PlainOp(UInt16 code, std::initializer_list<UInt32> params, const void* data,
    UInt32 dataSize, PTP_VENDOR_DATA_OUT* response, bool lock)
{
    // Header and payload go out as one contiguous block, so 20 bytes of data make a block of
    // kPTPRequestHeaderSize + 20. With null data the block is the header alone and dataSize is
    // ignored. The zero fill leaves parameters that Fill does not set at 0.
    std::vector<UInt8> block(kPTPRequestHeaderSize + (data ? dataSize : 0), 0);
    auto* request = reinterpret_cast<PTP_VENDOR_DATA_IN*>(block.data());
    // The phase follows the pointer, not the size: non-null data with a size of 0 is still sent as
    // kPTPDataOut. Callers that want no data phase must pass null.
    Fill(request, code, data ? kPTPDataOut : kPTPNoData, params);
    if (data && dataSize)
        memcpy(block.data() + kPTPRequestHeaderSize, data, dataSize);
    return PTP4NoReadAndWriteData(request, data ? dataSize : 0, response, lock);
}

UInt32 ktCCameraOperator::PTPGetTreeInfoSpec(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x902C, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPGetTreeInfo(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x902D, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPGetLeafInfo(UInt32 object, UInt32* size, UInt8* buffer)
{
    return ReadOp(0x902E, {object}, size, buffer);
}

UInt32 ktCCameraOperator::PTPGetStorageIDs(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x1004, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPGetStorageInfo(UInt32 storageID, UInt32* size, UInt8* buffer)
{
    return ReadOp(0x1005, {storageID}, size, buffer);
}

// The count comes back as the first response parameter, not as data, so this is a plain
// transaction. *count is written only on success; after an error it keeps the caller's value.
UInt32 ktCCameraOperator::PTPGetNumObjects(UInt32 storageID, UInt16 format, UInt32 parent, UInt32* count)
{
    if (!count)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 err = PlainOp(0x1006, {storageID, format, parent}, nullptr, 0, &response);
    if (err == 0)
        *count = response.Params[0];
    return err;
}

UInt32 ktCCameraOperator::PTPGetObjectInfo(UInt32 object, UInt32* size, UInt8* buffer)
{
    return ReadOp(0x1008, {object}, size, buffer);
}

UInt32 ktCCameraOperator::PTPDeleteObject(UInt32 object, UInt16 format)
{
    return PlainOp(0x100B, {object, format});
}

UInt32 ktCCameraOperator::PTPFormatStore(UInt32 storageID, UInt32 fileSystemFormat)
{
    return PlainOp(0x100F, {storageID, fileSystemFormat});
}

UInt32 ktCCameraOperator::PTPSetObjectProtection(UInt32 object, UInt32 protection)
{
    return PlainOp(0x1012, {object, protection});
}

UInt32 ktCCameraOperator::PTPGetDevicePropDesc(UInt16 property, UInt32* size, UInt8* buffer)
{
    return ReadOp(0x1014, {property}, size, buffer);
}

UInt32 ktCCameraOperator::PTPGetDevicePropValue(UInt16 property, UInt32* size, UInt8* buffer)
{
    return ReadOp(0x1015, {property}, size, buffer);
}

UInt32 ktCCameraOperator::PTPSetDevicePropValue(UInt16 property, UInt32 valueSize, const void* value)
{
    // PlainOp would take a null value for a transaction without a data phase, so it has to be
    // refused here. PTPSetCustomizeData and PTPSetPairingInfo check for the same reason.
    if (!value)
        return kKTErrBadArgument;
    return PlainOp(0x1016, {property}, value, valueSize);
}

// storageID and parent work both ways: their values go out as parameters and, on success, are
// replaced by the ones the camera answers with, next to the new object's handle. On failure all
// three stay as they were. SendFileData passes the addresses of its own copies, so its caller's
// values do not change.
UInt32 ktCCameraOperator::PTPSendObjectInfo(UInt32* storageID, UInt32* parent, UInt32* object, UInt32 infoSize,
    const void* info)
{
    if (!storageID || !parent || !object || !info)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 3;
    // Runs without taking the lock, because SendFileData holds it from before this call until the
    // last block is sent. A caller from elsewhere must hold the device lock itself.
    UInt32 err = PlainOp(0x100C, {*storageID, *parent}, info, infoSize, &response, false);
    if (err == 0) {
        *storageID = response.Params[0];
        *parent = response.Params[1];
        *object = response.Params[2];
    }
    return err;
}

// GetFileData takes out1 as the number of bytes remaining and out2 as the offset to start from,
// then drives its block loop with both. It already holds the device lock, so this transaction does
// not take it. Both outputs are untouched on failure.
UInt32 ktCCameraOperator::PTPGetPartialObjectInfo(UInt32 object, UInt32 parameter2, UInt32* out1, UInt32* out2,
    UInt32 parameter3)
{
    if (!out1 || !out2)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 2;
    UInt32 err = PlainOp(0x9001, {object, parameter2, parameter3}, nullptr, 0, &response, false);
    if (err == 0) {
        *out1 = response.Params[0];
        *out2 = response.Params[1];
    }
    return err;
}

UInt32 ktCCameraOperator::PTPSetObjectArchive(UInt32 object, UInt32 value)
{
    return PlainOp(0x9002, {object, value});
}

UInt32 ktCCameraOperator::PTPGetObjectHandleByName(const char* name, UInt32* object)
{
    if (!name || !object)
        return kKTErrBadArgument;
    // The cap of 254 keeps length + 1, the count with its NUL, within the single count byte (255
    // at most). A longer name is cut to its first 254 bytes. An empty name answers 0 without a
    // transaction and leaves *object alone, so a caller should set it beforehand.
    size_t length = strnlen(name, 254);
    if (length == 0)
        return 0;
    // A PTP string (count byte, 16-bit units, 16-bit NUL), then two zero bytes.
    std::vector<UInt8> data(1 + 2 * (length + 1) + 2, 0);
    // For "AB", length is 2 and the block is 1 + 2 * 3 + 2 = 9 bytes: 3, 'A', 0, 'B', 0, then four
    // zeros. The loop writes only the low byte of each unit; the high bytes, the NUL and the tail
    // come from the zero fill.
    data[0] = UInt8(length + 1);
    for (size_t i = 0; i < length; ++i)
        data[1 + 2 * i] = UInt8(name[i]);
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 err = PlainOp(0x9006, {}, data.data(), UInt32(data.size()), &response);
    if (err == 0)
        *object = response.Params[0];
    return err;
}

UInt32 ktCCameraOperator::PTPInitiateReleaseControl() { return PlainOp(0x9008, {}); }
UInt32 ktCCameraOperator::PTPTerminateReleaseControl() { return PlainOp(0x9009, {}); }
UInt32 ktCCameraOperator::PTPRC_InitiateViewFinder() { return PlainOp(0x900B, {}); }
UInt32 ktCCameraOperator::PTPRC_TerminateViewFinder() { return PlainOp(0x900C, {}); }
UInt32 ktCCameraOperator::PTPRC_DoAeAfAwb(UInt32 which) { return PlainOp(0x900D, {which}); }

// The caller's buffer must hold 20 bytes, as its size is not passed in. responseParameter is
// optional here and is filled only after a successful read.
UInt32 ktCCameraOperator::PTPGetCustomizeSpec(UInt8* buffer20, UInt32* responseParameter)
{
    if (!buffer20)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 size = 20;
    UInt32 err = ReadOp(0x900E, {}, &size, buffer20, &response);
    if (err == 0 && responseParameter)
        *responseParameter = response.Params[0];
    return err;
}

UInt32 ktCCameraOperator::PTPGetCustomizeItemInfo(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x900F, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPGetCustomizeData(UInt32 item, UInt32* size, UInt8* buffer)
{
    return ReadOp(0x9010, {item}, size, buffer);
}

UInt32 ktCCameraOperator::PTPSetCustomizeData(UInt32 item, UInt32 size, const void* data)
{
    if (!data)
        return kKTErrBadArgument;
    return PlainOp(0x9011, {item}, data, size);
}

UInt32 ktCCameraOperator::PTPGetEvent(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x9013, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPRC_FocusLock() { return PlainOp(0x9014, {}); }
UInt32 ktCCameraOperator::PTPRC_FocusUnlock() { return PlainOp(0x9015, {}); }

// RunBlocks may send a last block of size 0 to end the transfer. For that one, data is replaced by
// null so that PlainOp runs a transaction without a data phase. The pointer must be non-null even
// then, which is why SendFileData points at a dummy byte when there is nothing to send.
UInt32 ktCCameraOperator::PTPSendPartialObject(UInt32 offset, UInt32 size, UInt32 phase, const void* data)
{
    if (!data)
        return kKTErrBadArgument;
    return PlainOp(0x9019, {offset, size, phase}, size ? data : nullptr, size, nullptr, false);
}

UInt32 ktCCameraOperator::PTPRC_Capture() { return PlainOp(0x901A, {}); }

// Reads one block for GetFileData, which holds the device lock for the whole transfer. *delivered
// is written only when everything agrees, so after an error the caller must not use it.
UInt32 ktCCameraOperator::PTPGetPartialObjectEx(UInt32 object, UInt32 offset, UInt32 maximumSize, UInt32 phase,
    UInt32* delivered, UInt8* buffer)
{
    if (!delivered || !buffer)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 size = maximumSize;
    UInt32 err = ReadOp(0x901B, {object, offset, maximumSize, phase}, &size, buffer, &response, false);
    if (err != 0)
        return err;
    // size now holds the number of bytes received, and the camera states its own count in the
    // first response parameter. If it claims 512 but 500 arrived, the block is rejected; otherwise
    // the caller would advance its offset by a wrong amount.
    if (response.Params[0] != size)
        return kKTErrCheck;
    *delivered = size;
    return 0;
}

UInt32 ktCCameraOperator::PTPSetObjectTime(UInt32 p1, UInt32 p2, UInt32 p3) { return PlainOp(0x901C, {p1, p2, p3}); }

UInt32 ktCCameraOperator::PTPRC_GetViewFinderData(UInt32* size, UInt8* buffer)
{
    if (!size)
        return kKTErrBadArgument;
    return ReadOp(0x901D, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPChangeUSBProtocol(UInt32 protocol) { return PlainOp(0x901F, {protocol}); }

UInt32 ktCCameraOperator::PTPRC_GetChangedReleaseParamesList(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x9020, {}, size, buffer);
}

// Unlike in PTPGetCustomizeSpec, responseParameter is required, and a null one is refused before
// anything is sent. It is written only when the read succeeds.
UInt32 ktCCameraOperator::PTPGetObjectInfoEx(UInt32 storageID, UInt16 format, UInt32 parent, UInt32 parameter4,
    UInt32* size, UInt8* buffer, UInt32* responseParameter)
{
    if (!responseParameter)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 err = ReadOp(0x9021, {storageID, format, parent, parameter4}, size, buffer, &response);
    if (err == 0)
        *responseParameter = response.Params[0];
    return err;
}

UInt32 ktCCameraOperator::PTPTerminateHaulier() { return PlainOp(0x9023, {}); }

UInt32 ktCCameraOperator::PTPInitiateHaulierEx2(UInt32 parameter, UInt32* responseParameter)
{
    if (!responseParameter)
        return kKTErrBadArgument;
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 err = PlainOp(0x9028, {parameter}, nullptr, 0, &response);
    if (err == 0)
        *responseParameter = response.Params[0];
    return err;
}

UInt32 ktCCameraOperator::PTPHL_GetTargetHandles(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x9029, {}, size, buffer);
}

UInt32 ktCCameraOperator::PTPHL_NotifyProgress(UInt32 p1, UInt32 p2) { return PlainOp(0x902A, {p1, p2}); }
UInt32 ktCCameraOperator::PTPHL_NotifyCancelAccepted() { return PlainOp(0x902B, {}); }

UInt32 ktCCameraOperator::PTPSetPairingInfo(UInt32 slot, UInt32 recordSize, const void* record)
{
    if (!record)
        return kKTErrBadArgument;
    return PlainOp(0x9030, {slot}, record, recordSize);
}

// Returns 0 only if the read worked, the record is at least 8 bytes long and the slot inside it
// matches the first response parameter. On a mismatch the buffer has already been filled, so the
// caller must go by the return value and not by the contents.
UInt32 ktCCameraOperator::PTPGetPairingInfo(UInt32 slot, UInt32* size, UInt8* buffer)
{
    PTP_VENDOR_DATA_OUT response {};
    response.NumParams = 1;
    UInt32 err = ReadOp(0x9031, {slot}, size, buffer, &response);
    if (err != 0)
        return err;
    // The record names its own slot at byte 4; the camera's answer must agree.
    if (*size < 8)
        return kKTErrCheck;
    // Assembled low byte first, whatever the host's byte order: bytes 2, 0, 0, 0 give 2, and 0, 1,
    // 0, 0 give 256. The length check above guarantees that byte 7 was delivered.
    UInt32 named = UInt32(buffer[4]) | UInt32(buffer[5]) << 8 | UInt32(buffer[6]) << 16 | UInt32(buffer[7]) << 24;
    return named == response.Params[0] ? UInt32(0) : UInt32(kKTErrCheck);
}

UInt32 ktCCameraOperator::PTPDeletePairingInfo(UInt32 slot) { return PlainOp(0x9032, {slot}); }

// The caller must supply at least 6 bytes, since the size is fixed here and the length read is not
// reported back.
UInt32 ktCCameraOperator::PTPGetMACAddress(UInt8* buffer6)
{
    if (!buffer6)
        return kKTErrBadArgument;
    UInt32 size = 6;
    return ReadOp(0x9033, {}, &size, buffer6);
}

UInt32 ktCCameraOperator::PTPSetDisplayMonitor(UInt32 state) { return PlainOp(0x9034, {state}); }
UInt32 ktCCameraOperator::PTPPairingComplete() { return PlainOp(0x9035, {}); }

UInt32 ktCCameraOperator::PTPGetWirelessMAXChannel(UInt32* size, UInt8* buffer)
{
    return ReadOp(0x9036, {}, size, buffer);
}

// ---- events and the tree cache ----

UInt32 ktCCameraOperator::SetEventCallBack(void* context, KTEventCallback callback)
{
    // Without an event manager nothing is registered and the caller gets kKTErrNotReady. The cache
    // methods below follow the same pattern with fCache.
    return fEvents ? fEvents->SetEventCallBack(context, callback) : kKTErrNotReady;
}

UInt32 ktCCameraOperator::ClearEventCallBack()
{
    return fEvents ? fEvents->ClearEventCallBack() : kKTErrNotReady;
}

UInt32 ktCCameraOperator::StartCache()
{
    return fCache ? fCache->StartCache() : kKTErrNotReady;
}

UInt32 ktCCameraOperator::EndCache()
{
    return fCache ? fCache->EndCache() : kKTErrNotReady;
}

UInt32 ktCCameraOperator::UpdateCache(const UInt8* list)
{
    return fCache ? fCache->UpdateCache(list) : kKTErrNotReady;
}

UInt32 ktCCameraOperator::GetStorageIDsFromCache(UInt32* size, UInt8* array)
{
    return fCache ? fCache->GetStorageIDsFromCache(size, array) : kKTErrNotReady;
}

UInt32 ktCCameraOperator::GetObjectInfoExFromCache(UInt32 storageID, UInt32 parent, UInt32 object, void* context,
    KTObjectInfoCallback callback, void* entries)
{
    // entries arrives untyped and is cast without any check, so the caller must really pass a
    // ktObjectInfo**.
    return fCache ? fCache->GetObjectInfoExFromCache(storageID, parent, object, context, callback,
                        static_cast<ktObjectInfo**>(entries))
                  : kKTErrNotReady;
}

UInt32 ktCCameraOperator::GetParentObjectHandleFromCache(UInt32 object, UInt32* parent)
{
    return fCache ? fCache->GetParentObjectHandleFromCache(object, parent) : kKTErrNotReady;
}
