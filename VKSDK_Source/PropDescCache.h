// The property description cache: per open session, the camera's parsed description of each
// vendor property. Every vendor property read or write of the SDK passes its checks, so what
// the camera does not offer, or what only release control may touch, is refused (0x50).
// Statuses are 16-bit: 0, 0x50, 0x60, 3, 2, 0xC1, or the low 16 bits of a mapped PTP error.
#pragma once

#include "VKSDK_Source/PTPSession.h"

SInt16 CreateDevicePropDesc(PTPSession* session, UInt16 code, Boolean guarded);
SInt16 GetDevicePropDescProcess(PTPSession* session, UInt16 code, UInt8 form, UInt16 count, PTPPropDesc** out,
    Boolean guarded);
void DeleteDevicePropDescProcess(PTPPropDesc* record);
void DeleteDevicePropDesc(PTPSession* session, UInt16 code);
SInt16 ResetDevicePropDesc(PTPSession* session, UInt16 code);
SInt16 ResetAllDeviceProp(PTPSession* session);
SInt16 GetDevicePropValueProcess(PTPSession* session, PTPPropValue* value, UInt16 code);
SInt16 SetDevicePropValueProcess(PTPSession* session, PTPPropValue* value, UInt16 code);
SInt16 RC_GetChangedReleasePramsListProcess(PTPSession* session);
Boolean CheckRCParamAvailable(UInt8 releaseControl, UInt16 code);
UInt8 CheckNoneFormAvailable(UInt16 code);
SInt16 GetEventBufProcess(PTPSession* session, void* buffer, UInt32* size);

// The cached description of a vendor property, or null.
PTPPropDesc* NSDKU_CachedPropDesc(const PTPSession* session, UInt16 code);
// The record size a description of count enumeration values needs.
inline constexpr size_t PropDescRecordSize(UInt16 count) { return sizeof(PTPPropDesc) + 80u * count; }

// The extended information of one object into the caller's entry.
SInt16 GetOneObjectInfoExProcess(PTPSession* session, UInt32 handle, PTPObjectInfoExEntry* buffer);
