// One PTP transaction sent to a camera's Image Capture device object as the pass-through
// message, and the direct senders the device enumeration uses before any camera object exists.
#pragma once

#include "kestrel/KTLTypes.h"

#include "imagecapture/ImageCapture.h"

// One transaction: 0 when the camera answered OK, its response code when it answered anything
// else, the Image Capture status when the message failed, kKTErrNoMemory without a block.
// Data from the camera is copied into the response block only as far as responseSize leaves room.
UInt32 KTLSendPTPCommand(ICAObject device, const PTP_VENDOR_DATA_IN* request, UInt32 requestDataSize,
    PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* deliveredSize);

// GetDeviceInfo (0x1001) into buffer (size bytes); true when the message itself succeeded.
bool ptplib_GetDeviceInfo(ICAObject device, UInt8* buffer, UInt32 size, UInt16* responseCode, UInt32* delivered);
// GetDevicePropValue (0x1015) of one property; response parameter 1 goes to *param1.
bool ptplib_GetDevicePropValue(ICAObject device, UInt16 property, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered, UInt32* param1);

// The rest of the family, one per operation: the request's parameters (at most four go out),
// the response code and, where asked for, the response parameters (room for four).
// Data from the camera into buffer (size bytes of room):
bool ptplib_GetStorageIDs(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetStorageInfo(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetObjectHandles(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetObjectInfo(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetObject(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetThumb(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetDevicePropDesc(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetPartialObject(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetCustomizeSpec(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetCustomizeItemInfo(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetCustomizeData(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetEvent(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetPartialObjectEx(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_RC_GetViewFinderData(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_RC_GetChangedReleaseParamsList(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
bool ptplib_GetObjectInfoEx(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered);
// No data phase:
bool ptplib_OpenSession(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_CloseSession(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_GetNumObjects(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_DeleteObject(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_InitiateCapture(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_FormatStore(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_ResetDevice(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_SelfTest(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_SetObjectProtection(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_PowerDown(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_ResetDevicePropValue(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_TerminateOpenCapture(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_MoveObject(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_CopyObject(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_GetPartialObjectInfo(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_SetObjectArchive(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_KeepDeviceOn(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_InitiateReleaseControl(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_TerminateReleaseControl(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_InitiateViewFinder(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_TerminateViewFinder(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_DoAeAfAwb(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_GetCaptureStatus(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_FocusLock(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_FocusUnlock(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_AskAboutPcEvf(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_RC_Capture(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_SetObjectTime(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_GetObjectAttributes(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
bool ptplib_ChangeUSBProtocol(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode,
    UInt32* responseParams);
// Data to the camera:
bool ptplib_SendObjectInfo(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_SendObject(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_SetDevicePropValue(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_GetObjectHandleByName(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_SetCustomizeData(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_SendPartialObject(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_SendObjectInfoBypath(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
bool ptplib_SendObjectBypath(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams);
