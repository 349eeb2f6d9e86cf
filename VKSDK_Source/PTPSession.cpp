/*
 * Owns the PTP session block and turns calls into PTP requests for the ICA transport.
 * InitializePTP has to run first, since PTPBuildRequest writes into the request buffer it
 * allocates. From there a call builds the request, lets a Convert function exchange it, merges the
 * two statuses in PTPResult and then takes its answer from the data or from the response
 * parameters. Simple covers requests without a data phase and Shared those that read into the
 * session's common buffer. As the request, response and data buffers are reused, an answer must be
 * parsed or copied before the next request.
 */
#include "VKSDK_Source/PTPSession.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/PropDescCache.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

// Static storage starts zeroed, which InitializePTP relies on: it first frees whatever pointers
// the block holds.
PTPSession gPTPBlock;

namespace {

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void WriteLE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
    p[2] = UInt8(v >> 16);
    p[3] = UInt8(v >> 24);
}

// Leaves the freed pointers in place, so both callers clear the whole block straight afterwards.
// dataBuffer2 is not freed here because it is the same block as dataBuffer.
void ReleaseAll(PTPSession* s) {
    PTPDisposePtr(s->cacheBuffer);
    PTPDisposePtr(s->request);
    PTPDisposePtr(s->response);
    PTPDisposePtr(s->dataBuffer);
    PTPDisposePtr(s->storages);
    PTPDisposePtr(s->eventBuffer);
    PTPDisposePtr(s->transferBuffer);
    DeleteDeviceInfo(&s->deviceInfo);
    for (UInt32 i = 0; i < kPTPPropDescSlots; ++i)
        DeleteDevicePropDescProcess(s->propDesc[i]);
}

// Takes the parameter count from the list itself, so the length in the request cannot disagree
// with it. The session must not be null.
SInt16 Build(PTPSession* s, UInt16 code, std::initializer_list<UInt32> params) {
    PTPBuildRequest(s, code, params.begin(), UInt32(params.size()));
    return 0;
}

// Holds the null check for the one-line wrappers, which pass their session on untested.
// outputCount tells the transport how many response parameters the caller wants to read.
SInt16 Simple(PTPSession* s, UInt16 code, std::initializer_list<UInt32> params, UInt32 outputCount = 0) {
    if (!s)
        return kPTPStatusBadArgument;
    Build(s, code, params);
    return PTPResult(s, ConvertSimpleCmd_ICA(s, UInt32(params.size()), outputCount));
}

// Data from the camera into the shared buffer; *data and *size describe it afterwards.
SInt16 Shared(PTPSession* s, UInt16 code, std::initializer_list<UInt32> params, UInt8** data, UInt32* size,
    UInt32 outputCount = 0) {
    Build(s, code, params);
    *data = nullptr;
    *size = 0;
    // The null destination makes the transport use the shared buffer and return its address in
    // data. The caller does not own that memory and must not free it.
    return PTPResult(s, ConvertGetDataCmd_ICA(s, nullptr, size, data, UInt32(params.size()), outputCount));
}

} // namespace

// Null means either a size of zero or less or a failed allocation, so callers that may have
// nothing to allocate test their count first.
void* PTPNewPtrClear(SInt32 size) { return size <= 0 ? nullptr : std::calloc(1, size_t(size)); }

void PTPDisposePtr(void* block) { std::free(block); }

// Can be called again on a live session, which is then released and rebuilt. The block must be
// zeroed or already initialized, as its pointers are freed before they are cleared. Success is 0
// here, not kPTPStatusOK.
UInt16 InitializePTP(PTPSession* s) {
    if (!s)
        return kPTPStatusBadArgument;
    ReleaseAll(s);
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->moduleName, "PTPCamera");
    s->downloadBlockSize = kPTPDefaultDownloadBlock;
    s->uploadBlockSize = kPTPDefaultUploadBlock;
    s->request = static_cast<UInt8*>(PTPNewPtrClear(kPTPContainerSize));
    s->response = static_cast<UInt8*>(PTPNewPtrClear(kPTPContainerSize));
    s->dataBuffer = static_cast<UInt8*>(PTPNewPtrClear(kPTPDataBufferSize));
    s->dataBuffer2 = s->dataBuffer;
    // Buffers that were allocated stay in the session after this failure; TerminatePTP or another
    // InitializePTP frees them.
    if (!s->request || !s->response || !s->dataBuffer)
        return kPTPStatusTooLong;
    return 0;
}

void TerminatePTP(PTPSession* s) {
    if (!s)
        return;
    ReleaseAll(s);
    std::memset(s, 0, sizeof *s);
}

// Reports nothing but a lost wireless connection, and only while needCheck is positive; any other
// stored status reads as 0.
SInt16 GetTransferError(PTPSession* s) {
    return s && s->needCheck > 0 && s->transferError == kPTPWirelessLost ? kPTPWirelessLost : 0;
}

// Each call replaces the stored status, so a later one with a different value also ends a wireless
// loss recorded before.
void SetTransferError(PTPSession* s, SInt16 status) {
    if (s && s->needCheck > 0)
        s->transferError = status;
}

// Writes a PTP command container: length at byte 0, type at 4, code at 6, transaction ID at 8 and
// parameters from 12, all little-endian. The buffer is cleared first so that no parameters of a
// longer earlier request remain. The session is not checked for null.
void PTPBuildRequest(PTPSession* s, UInt16 code, const UInt32* params, UInt32 count) {
    // A PTP operation has at most five parameters; further ones are dropped.
    count = std::min<UInt32>(count, 5);
    std::memset(s->request, 0, kPTPContainerSize);
    // Three parameters give 12 + 12 = 24 bytes.
    s->requestLength = 12 + 4 * count;
    WriteLE32(s->request, s->requestLength);
    s->request[4] = 1;
    s->request[6] = UInt8(code);
    s->request[7] = UInt8(code >> 8);
    // The ID advances when a request is built, whether or not it is then sent successfully.
    WriteLE32(s->request + 8, s->transactionID++);
    for (UInt32 i = 0; i < count; ++i)
        WriteLE32(s->request + 12 + 4 * i, params[i]);
}

// Parameters follow the 12-byte header, so index 2 is read from bytes 20 to 23. The value means
// something only after a successful request that returns that parameter.
UInt32 PTPResponseParam(const PTPSession* s, UInt32 index) {
    const UInt8* p = s->response + 12 + 4 * index;
    return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24;
}

// A transport failure takes precedence, because lastResponse then says nothing about this request.
// Transport success is 0, but the result is the camera's response code, so success here is
// kPTPStatusOK. Codes from 0x8000 up turn negative in SInt16: 0xA001 becomes -24575. Comparisons
// therefore cast the constant as well.
SInt16 PTPResult(const PTPSession* s, SInt16 transportStatus) {
    if (transportStatus != 0)
        return transportStatus;
    return s->lastResponse == kPTPStatusOK ? SInt16(kPTPStatusOK) : SInt16(UInt16(s->lastResponse));
}

// ---------------------------------------------------------------------------------------------

SInt16 GetDeviceInfo(PTPSession* s, PTPDeviceInfo* info) {
    if (!s || !info)
        return kPTPStatusBadArgument;
    UInt8* data;
    UInt32 size;
    SInt16 st = Shared(s, ptp::op::GetDeviceInfo, {}, &data, &size);
    if (st != SInt16(kPTPStatusOK))
        return st;
    // The old content is released only once the request has succeeded, so a failed request leaves
    // the caller's information as it was.
    DeleteDeviceInfo(info);
    UInt16 parsed = UnpackDeviceInfo(data, size, info);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

// The device modules keep the PTP session themselves: these only prepare their request.
SInt16 OpenSession(PTPSession* s) {
    if (!s)
        return kPTPStatusBadArgument;
    // PTP gives OpenSession the transaction ID 0 and counts the operations of the session from 1.
    // The parameter 1 is the session ID.
    s->transactionID = 0;
    Build(s, ptp::op::OpenSession, {1});
    s->transactionID = 1;
    return SInt16(kPTPStatusOK);
}

SInt16 CloseSession(PTPSession* s) {
    if (!s)
        return kPTPStatusBadArgument;
    Build(s, ptp::op::CloseSession, {});
    return SInt16(kPTPStatusOK);
}

SInt16 GetStorageIDs(PTPSession* s, PTPStorageIDs* ids) {
    if (!s || !ids)
        return kPTPStatusBadArgument;
    UInt8* data;
    UInt32 size;
    SInt16 st = Shared(s, ptp::op::GetStorageIDs, {}, &data, &size);
    // Cleared before the status test, so a failed request leaves an empty list. The previous
    // pointer is overwritten and not freed, so an older list has to be released before the call.
    ids->count = 0;
    ids->ids = nullptr;
    if (st != SInt16(kPTPStatusOK))
        return st;
    UInt16 parsed = UnpackStorageIDs(data, size, ids);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

SInt16 GetStorageInfo(PTPSession* s, UInt32 storageID, PTPStorageInfo* info) {
    if (!s || !info)
        return kPTPStatusBadArgument;
    Build(s, ptp::op::GetStorageInfo, {storageID});
    UInt8 buffer[kStorageInfoBufferSize];
    UInt32 size = sizeof buffer;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, buffer, &size, nullptr, 1, 0));
    if (st != SInt16(kPTPStatusOK))
        return st;
    UInt16 parsed = UnpackStorageInfo(buffer, size, info);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

SInt16 GetNumObjects(PTPSession* s, UInt32 storageID, UInt32 format, UInt32 parent, UInt32* count) {
    SInt16 st = Simple(s, ptp::op::GetNumObjects, {storageID, format, parent}, 1);
    if (st == SInt16(kPTPStatusOK) && count)
        *count = PTPResponseParam(s, 0);
    return st;
}

SInt16 DeleteObject(PTPSession* s, UInt32 handle) {
    SInt16 st = Simple(s, ptp::op::DeleteObject, {handle, 0});
    // The status test also covers a null session, which Simple has already refused. The count is
    // kept from wrapping below zero.
    if (st == SInt16(kPTPStatusOK) && s->objectCount)
        --s->objectCount;
    return st;
}

SInt16 GetDevicePropDesc(PTPSession* s, UInt16 code, UInt32 expectedSize, PTPPropDesc* record, UInt32 recordSize) {
    // A code without a known data type is refused before a request is built.
    if (!s || !record || SelectDataType(code) == 0)
        return kPTPStatusBadArgument;
    (void)expectedSize;  // the shared buffer has room for any description the layer expects
    UInt8* data;
    UInt32 size;
    SInt16 st = Shared(s, ptp::op::GetDevicePropDesc, {code}, &data, &size);
    if (st != SInt16(kPTPStatusOK))
        return st;
    if (size == 0)
        return kPTPStatusMalformed;
    UInt16 parsed = UnpackDevicePropDesc(code, data, size, record, recordSize);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

SInt16 GetDevicePropValue(PTPSession* s, PTPPropValue* value) {
    if (!s || !value || SelectDataType(value->code) == 0)
        return kPTPStatusBadArgument;
    // The camera's reply is the bare value without its type, so the type has to be in the record
    // before unpacking. It stays set even if the request fails.
    value->dataType = SelectDataType(value->code);
    UInt8* data;
    UInt32 size;
    SInt16 st = Shared(s, ptp::op::GetDevicePropValue, {value->code}, &data, &size);
    if (st != SInt16(kPTPStatusOK))
        return st;
    UInt16 parsed = UnpackDevicePropValue(data, size, value);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

SInt16 SetDevicePropValue(PTPSession* s, const PTPPropValue* value) {
    if (!s || !value || value->dataType == 0)
        return kPTPStatusBadArgument;
    std::vector<UInt8> data;
    // Packed before the request is built, so a value that cannot be packed uses no transaction ID.
    // The type is taken from the record and not looked up from the code.
    UInt16 packed = PackDevicePropValue(*value, &data);
    if (packed != kPTPStatusOK)
        return SInt16(packed);
    Build(s, ptp::op::SetDevicePropValue, {value->code});
    return PTPResult(s, ConvertSetDataCmd_ICA(s, data.data(), UInt32(data.size()), 1, 0));
}

SInt16 ResetDeviceProp(PTPSession* s, UInt16 code) { return Simple(s, ptp::op::ResetDevicePropValue, {code}); }
SInt16 KeepDeviceOn(PTPSession* s) { return Simple(s, ptp::op::KeepDeviceOn, {}); }

SInt16 InitiateReleaseControl(PTPSession* s) {
    SInt16 st = Simple(s, ptp::op::InitiateReleaseControl, {});
    // The flag follows confirmed answers only: a failed start leaves it unchanged, just as a
    // failed termination does.
    if (st == SInt16(kPTPStatusOK))
        s->releaseControl = 1;
    return st;
}

SInt16 TerminateReleaseControl(PTPSession* s) {
    SInt16 st = Simple(s, ptp::op::TerminateReleaseControl, {});
    if (st == SInt16(kPTPStatusOK))
        s->releaseControl = 0;
    return st;
}

SInt16 TerminatePlayBackMode(PTPSession* s) { return Simple(s, 0x900A, {}); }
SInt16 RC_InitiateViewFinder(PTPSession* s) { return Simple(s, ptp::op::RC_InitiateViewFinder, {}); }
SInt16 RC_TerminateViewFinder(PTPSession* s) { return Simple(s, ptp::op::RC_TerminateViewFinder, {}); }
SInt16 RC_DoAeAfAwb(PTPSession* s, UInt32 which) { return Simple(s, ptp::op::RC_DoAeAfAwb, {which}); }
SInt16 RC_FocusLock(PTPSession* s) { return Simple(s, ptp::op::RC_FocusLock, {}); }
SInt16 RC_FocusUnlock(PTPSession* s) { return Simple(s, ptp::op::RC_FocusUnlock, {}); }

SInt16 RC_GetCaptureStatus(PTPSession* s, UInt32* status) {
    SInt16 st = Simple(s, ptp::op::RC_GetCaptureStatus, {}, 1);
    if (st == SInt16(kPTPStatusOK) && status)
        *status = PTPResponseParam(s, 0);
    return st;
}

namespace {
// A GeneralError answer is explained by the capture status the camera reports.
SInt16 WithCaptureStatus(PTPSession* s, SInt16 st) {
    UInt32 status = 0;
    // The status query is a request of its own: it overwrites s->request and takes another
    // transaction ID. If it fails, the caller gets the original GeneralError; otherwise the low 16
    // bits of the status replace it.
    if (st == SInt16(ptp::rc::GeneralError) && RC_GetCaptureStatus(s, &status) == SInt16(kPTPStatusOK))
        return SInt16(UInt16(status));
    return st;
}
} // namespace

SInt16 RC_Capture(PTPSession* s) { return s ? WithCaptureStatus(s, Simple(s, ptp::op::RC_Capture, {})) : kPTPStatusBadArgument; }
SInt16 RC_AskAboutPcEvf(PTPSession* s) {
    return s ? WithCaptureStatus(s, Simple(s, ptp::op::RC_AskAboutPcEvf, {})) : kPTPStatusBadArgument;
}

SInt16 RC_GetViewFinderData(PTPSession* s, void* buffer, UInt32* size, UInt32* total) {
    if (!s || !buffer || !size)
        return kPTPStatusBadArgument;
    Build(s, ptp::op::RC_GetViewFinderData, {});
    // size goes in as the room in the buffer and comes back as the bytes received, while total is
    // the camera's own figure from the response.
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, buffer, size, nullptr, 0, 1));
    if (st == SInt16(kPTPStatusOK) && total)
        *total = PTPResponseParam(s, 0);
    return st;
}

SInt16 GetObjectAttributes(PTPSession* s, UInt32 handle, UInt32* attributes) {
    SInt16 st = Simple(s, ptp::op::GetObjectAttributes, {handle}, 1);
    if (st == SInt16(kPTPStatusOK) && attributes)
        *attributes = PTPResponseParam(s, 0);
    return st;
}

SInt16 ChangeUSBProtocol(PTPSession* s, UInt32 protocol) { return Simple(s, ptp::op::ChangeUSBProtocol, {protocol}); }
SInt16 SetObjectArchive(PTPSession* s, UInt32 handle, UInt32 archive) {
    return Simple(s, ptp::op::SetObjectArchive, {handle, archive});
}
SInt16 SetObjectProtection(PTPSession* s, UInt32 handle, UInt16 protection) {
    return Simple(s, ptp::op::SetObjectProtection, {handle, protection});
}
SInt16 FormatStore(PTPSession* s, UInt32 storageID, UInt32 filesystem) {
    return Simple(s, ptp::op::FormatStore, {storageID, filesystem});
}
SInt16 InitiateCapture(PTPSession* s, UInt32 storageID, UInt32 format) {
    return Simple(s, ptp::op::InitiateCapture, {storageID, format});
}

SInt16 GetPartialObjectInfo(PTPSession* s, UInt32 handle, UInt32 second, UInt32* size1, UInt32* size2) {
    SInt16 st = Simple(s, ptp::op::GetPartialObjectInfo, {handle, second}, 2);
    if (st == SInt16(kPTPStatusOK)) {
        if (size1)
            *size1 = PTPResponseParam(s, 0);
        if (size2)
            *size2 = PTPResponseParam(s, 1);
    }
    return st;
}

SInt16 SetObjectTime(PTPSession* s, UInt32 handle, UInt32 time, UInt32 bias) {
    // The bias is subtracted in unsigned arithmetic, so a negative one works too: time 10000 with
    // bias 3600 sends 6400, and with 0xFFFFF1F0, which is -3600, it sends 13600.
    return Simple(s, ptp::op::SetObjectTime, {handle, time - bias, 0});
}

SInt16 GetChangedReleasePramsList(PTPSession* s, PTPChangedParams* list) {
    if (!s || !list)
        return kPTPStatusBadArgument;
    // Overwritten without a free, so a list from an earlier call goes through
    // DeleteChangedReleasePramsList first.
    list->count = 0;
    list->codes = nullptr;
    UInt8* data;
    UInt32 size;
    SInt16 st = Shared(s, ptp::op::RC_GetChangedReleaseParamsList, {}, &data, &size);
    // A reply without data counts as no changes: the status is still OK and the list is empty.
    if (st != SInt16(kPTPStatusOK) || size == 0)
        return st;
    ptp::Reader r(data, size);
    UInt32 count = r.U32();
    // Each code takes two bytes. A reply of 10 bytes leaves 6 after the count, so at most 3 codes
    // are accepted; dividing instead of doubling count avoids an overflow.
    if (!r.ok() || count > r.remaining() / 2)
        return kPTPStatusMalformed;
    if (count) {
        list->codes = static_cast<UInt16*>(PTPNewPtrClear(SInt32(2 * count)));
        if (!list->codes)
            return kPTPStatusTooLong;
        for (UInt32 i = 0; i < count; ++i)
            list->codes[i] = r.U16();
    }
    list->count = count;
    return st;
}

// Resets the list after freeing it, so a second call does nothing.
void DeleteChangedReleasePramsList(PTPChangedParams* list) {
    if (!list)
        return;
    PTPDisposePtr(list->codes);
    list->codes = nullptr;
    list->count = 0;
}

// Either output may be null; the one given receives its own allocated copy, which the caller
// releases with DeleteEvent. Old pointers in both are overwritten, so they have to be released
// before the call.
SInt16 GetEvent(PTPSession* s, PTPEvent* event, PTPRawEvent* raw) {
    if (!s)
        return kPTPStatusBadArgument;
    if (event)
        *event = {};
    if (raw)
        *raw = {};
    Build(s, ptp::op::GetEvent, {});
    UInt8 buffer[64];
    UInt32 size = sizeof buffer;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, buffer, &size, nullptr, 0, 0));
    // No data with an OK status means that no event was waiting; the outputs stay empty.
    if (st != SInt16(kPTPStatusOK) || size == 0)
        return st;
    ptp::Reader r(buffer, size);
    UInt32 length = r.U32();
    // A container is at least its header and never longer than what arrived.
    if (!r.ok() || length < 12 || length > size || length > kPTPDataBufferSize)
        return kPTPStatusMalformed;
    if (event) {
        event->length = length;
        event->type = r.U16();
        event->code = r.U16();
        event->transactionID = r.U32();
        // Counts whole parameters only: a length of 20 gives 2, and so does 23. As length is no
        // larger than size, the reads below stay within the received bytes.
        event->paramCount = (length - 12) / 4;
        if (event->paramCount) {
            event->params = static_cast<UInt32*>(PTPNewPtrClear(SInt32(4 * event->paramCount)));
            if (!event->params) {
                *event = {};
                return kPTPStatusTooLong;
            }
            for (UInt32 i = 0; i < event->paramCount; ++i)
                event->params[i] = r.U32();
        }
    }
    if (raw) {
        raw->data = static_cast<UInt8*>(PTPNewPtrClear(SInt32(length)));
        if (!raw->data) {
            // The event may already own its parameters, so they are freed here and a failed call
            // leaves nothing for the caller to release.
            DeleteEvent(event, nullptr);
            return kPTPStatusTooLong;
        }
        // Copies the container by its own length, so bytes received after its end are left out.
        std::memcpy(raw->data, buffer, length);
        raw->size = length;
    }
    return st;
}

// Either argument may be null, which GetEvent uses to release the event alone. The records are
// emptied afterwards, so a repeated call does no harm.
void DeleteEvent(PTPEvent* event, PTPRawEvent* raw) {
    if (event) {
        PTPDisposePtr(event->params);
        *event = {};
    }
    if (raw) {
        PTPDisposePtr(raw->data);
        *raw = {};
    }
}
