// The one PTP session block of the library and the operation layer over it: one function per
// PTP operation, each of which fills the request container, sends it through the Image Capture
// transport with its data phase and parameter counts, and answers the layer's 16-bit status
// (0x2001, another response code, or a transport value).
#pragma once

#include "VKSDK_Source/PTPDataset.h"

#include "imagecapture/ImageCapture.h"

inline constexpr UInt32 kPTPContainerSize = 64;
inline constexpr UInt32 kPTPDataBufferSize = 64000;
inline constexpr UInt32 kPTPPassHeaderSize = 44;
inline constexpr UInt32 kPTPSharedRoom = kPTPDataBufferSize - kPTPPassHeaderSize;  // 63956
inline constexpr UInt32 kPTPEventBufferSize = 96000;
inline constexpr UInt32 kPTPVendorMapSize = 4095;
inline constexpr UInt32 kPTPPropDescSlots = 4095;
inline constexpr UInt32 kPTPDefaultDownloadBlock = 20480;
inline constexpr UInt32 kPTPDefaultUploadBlock = 5120;

inline constexpr SInt16 kPTPStatusNoDevice = 0xC1;
inline constexpr SInt16 kPTPWirelessLost = -9900;
inline constexpr UInt16 kPTPStatusNotOffered = 0x50;

struct PTPStorageEntry {
    UInt32 storageID;
    UInt32 freeHigh;
    UInt32 freeLow;
};

struct PTPSession {
    UInt32 lastResponse;
    UInt32 requestLength;
    UInt32 transactionID;
    UInt8* dataBuffer;
    UInt8* dataBuffer2;
    UInt8* request;
    UInt8* response;
    UInt32 downloadBlockSize;
    UInt32 uploadBlockSize;
    char moduleName[32];
    PTPDeviceInfo deviceInfo;
    UInt32 remoteAPIVersion;
    // GetCustomizeItemInfo's cursor over the item list in the shared data buffer.
    UInt32 customizeCursor;
    UInt32 customizeUnread;
    UInt8 standardOpMap[29];
    UInt8 vendorOpMap[kPTPVendorMapSize];
    UInt8 standardPropMap[32];
    UInt8 vendorPropMap[kPTPVendorMapSize];
    UInt32 firstStorageID;
    UInt32 objectCount;
    // GetObject's whole-object cache and the upload record.
    UInt32 cacheHandle;
    UInt8* cacheBuffer;
    UInt32 cacheReceived;
    UInt32 uploadHandle;
    UInt32 uploadSent;
    PTPPropDesc* propDesc[kPTPPropDescSlots];
    UInt8 releaseControl;
    SInt16 savedEmulateMode;
    UInt32 storageCount;
    PTPStorageEntry* storages;
    ICAObject device;
    SInt16 deviceType;  // of the open source, for the wireless latch
    UInt8* eventBuffer;
    UInt32 transferSize;
    UInt8* transferBuffer;
    SInt16 needCheck;
    SInt16 transferError;
};

extern PTPSession gPTPBlock;

// Session set-up and release.
UInt16 InitializePTP(PTPSession* session);
void TerminatePTP(PTPSession* session);
void* PTPNewPtrClear(SInt32 size);
void PTPDisposePtr(void* block);

// The wireless latch: a watched stretch opened by SetNeedCheck and closed by CheckDisconnected.
SInt16 GetTransferError(PTPSession* session);
void SetTransferError(PTPSession* session, SInt16 status);

// Fills the request container (length, type 1, code, the next transaction ID, parameters).
void PTPBuildRequest(PTPSession* session, UInt16 code, const UInt32* params, UInt32 count);
// Response parameter i (0-based) of the last transaction, from the response container.
UInt32 PTPResponseParam(const PTPSession* session, UInt32 index);
// The wrapper result: a transport status as it is, else 0x2001 or the response code.
SInt16 PTPResult(const PTPSession* session, SInt16 transportStatus);

// Operation wrappers.
SInt16 GetDeviceInfo(PTPSession* s, PTPDeviceInfo* info);
SInt16 OpenSession(PTPSession* s);
SInt16 CloseSession(PTPSession* s);
SInt16 GetStorageIDs(PTPSession* s, PTPStorageIDs* ids);
SInt16 GetStorageInfo(PTPSession* s, UInt32 storageID, PTPStorageInfo* info);
SInt16 GetNumObjects(PTPSession* s, UInt32 storageID, UInt32 format, UInt32 parent, UInt32* count);
SInt16 DeleteObject(PTPSession* s, UInt32 handle);
SInt16 GetDevicePropDesc(PTPSession* s, UInt16 code, UInt32 expectedSize, PTPPropDesc* record, UInt32 recordSize);
SInt16 GetDevicePropValue(PTPSession* s, PTPPropValue* value);
SInt16 SetDevicePropValue(PTPSession* s, const PTPPropValue* value);
SInt16 ResetDeviceProp(PTPSession* s, UInt16 code);
SInt16 KeepDeviceOn(PTPSession* s);
SInt16 InitiateReleaseControl(PTPSession* s);
SInt16 TerminateReleaseControl(PTPSession* s);
SInt16 TerminatePlayBackMode(PTPSession* s);
SInt16 RC_InitiateViewFinder(PTPSession* s);
SInt16 RC_TerminateViewFinder(PTPSession* s);
SInt16 RC_DoAeAfAwb(PTPSession* s, UInt32 which);
SInt16 RC_GetCaptureStatus(PTPSession* s, UInt32* status);
SInt16 RC_FocusLock(PTPSession* s);
SInt16 RC_FocusUnlock(PTPSession* s);
SInt16 RC_Capture(PTPSession* s);
SInt16 RC_AskAboutPcEvf(PTPSession* s);
// One part of the view finder's frame into buffer (*size bytes of room, then the count
// received); *total is the frame's whole size as the camera gives it.
SInt16 RC_GetViewFinderData(PTPSession* s, void* buffer, UInt32* size, UInt32* total);
SInt16 GetObjectAttributes(PTPSession* s, UInt32 handle, UInt32* attributes);
SInt16 ChangeUSBProtocol(PTPSession* s, UInt32 protocol);
SInt16 SetObjectArchive(PTPSession* s, UInt32 handle, UInt32 archive);
SInt16 SetObjectProtection(PTPSession* s, UInt32 handle, UInt16 protection);
SInt16 FormatStore(PTPSession* s, UInt32 storageID, UInt32 filesystem);
SInt16 InitiateCapture(PTPSession* s, UInt32 storageID, UInt32 format);
SInt16 GetPartialObjectInfo(PTPSession* s, UInt32 handle, UInt32 second, UInt32* size1, UInt32* size2);
SInt16 SetObjectTime(PTPSession* s, UInt32 handle, UInt32 time, UInt32 bias);

// The changed release parameters: count codes in a new array (DeleteChangedReleasePramsList).
struct PTPChangedParams {
    UInt32 count;
    UInt16* codes;
};
SInt16 GetChangedReleasePramsList(PTPSession* s, PTPChangedParams* list);
void DeleteChangedReleasePramsList(PTPChangedParams* list);

// One event: the parsed container (parameters in a new array) and a raw copy.
struct PTPEvent {
    UInt32 length;
    UInt16 type;
    UInt16 code;
    UInt32 transactionID;
    UInt32 paramCount;
    UInt32* params;
};
struct PTPRawEvent {
    UInt8* data;
    UInt32 size;
};
SInt16 GetEvent(PTPSession* s, PTPEvent* event, PTPRawEvent* raw);
void DeleteEvent(PTPEvent* event, PTPRawEvent* raw);
