// The client's own PTP commands on the open camera: the packed command and response records,
// the check against the camera's operation list, the response mapping and the cache upkeep
// after commands that change what the caches hold.
#pragma once

#include "VKSDK_Source/VKSource.h"

#pragma pack(push, 1)
struct _IW_PTP_VENDOR_DATA_IN {
    UInt16 OpCode;
    UInt32 reserved1;
    UInt32 reserved2;
    UInt32 Params[5];
    UInt32 NumParams;
    UInt32 DataPhase;  // 3 from the camera, 4 to the camera, 5 none
    UInt8 Data[1];
};
struct _IW_PTP_VENDOR_DATA_OUT {
    UInt16 NumResponseParams;
    UInt32 reserved1;
    UInt32 reserved2;
    UInt32 ResponseParams[5];
    UInt8 Data[1];
};
#pragma pack(pop)
inline constexpr UInt32 kVKCommandHeaderSize = 38;
inline constexpr UInt32 kVKResponseHeaderSize = 30;
static_assert(offsetof(_IW_PTP_VENDOR_DATA_IN, Data) == kVKCommandHeaderSize);
static_assert(offsetof(_IW_PTP_VENDOR_DATA_OUT, Data) == kVKResponseHeaderSize);

inline constexpr UInt32 kVKPhaseDataIn = 3;
inline constexpr UInt32 kVKPhaseDataOut = 4;
inline constexpr UInt32 kVKPhaseNone = 5;

VK_EXPORT vkResult VKSendPTPCommand(vkHSource source, const void* command, UInt32 commandSize, void* response,
    UInt32 responseSize, UInt32* usedSize);

struct VKPTPRequest {
    UInt16 code;
    UInt16 count;
    UInt32 params[5];
    const UInt8* data;
    UInt32 size;
};
struct VKPTPResponse {
    UInt16 wanted;
    UInt32 params[5];
    UInt8* data;
    UInt32 room;
};
vkResult PassThroughPTPCommand(PTPSession* session, const VKPTPRequest& request, VKPTPResponse* response,
    UInt32 phase, UInt32* received);
