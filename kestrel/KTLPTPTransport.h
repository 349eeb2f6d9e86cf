// One PTP transaction sent to a camera's Image Capture device object as the pass-through
// message, and the direct senders the device enumeration uses before any camera object exists.
#pragma once

#include "KTLTypes.h"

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
