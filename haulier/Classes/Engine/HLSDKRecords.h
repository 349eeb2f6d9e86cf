// The camera SDK bundle as the import program uses it: its pass-through command and response
// records and the entry point's type. The program binds the entry point by name from the
// bundle it loads (or a test binds its own) into pVKSendPTPCommand.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t vkResult;
typedef void* vkHSource;

#pragma pack(push, 1)
struct _IW_PTP_VENDOR_DATA_IN {
    uint16_t OperationCode;
    uint32_t Reserved[2];
    uint32_t Params[5];
    uint32_t NumParams;
    uint32_t DataPhase;  // 3 data from the camera, 4 data to the camera, 5 none
    uint8_t Data[1];
};
struct _IW_PTP_VENDOR_DATA_OUT {
    uint16_t NumResponseParams;  // wanted, set by the caller
    uint32_t Reserved[2];
    uint32_t ResponseParams[5];
    uint8_t Data[1];
};
#pragma pack(pop)

inline constexpr uint32_t kHLCommandHeader = 38;
inline constexpr uint32_t kHLResponseHeader = 30;
static_assert(offsetof(_IW_PTP_VENDOR_DATA_IN, Data) == kHLCommandHeader);
static_assert(offsetof(_IW_PTP_VENDOR_DATA_OUT, Data) == kHLResponseHeader);

inline constexpr uint32_t kHLPhaseDataIn = 3;
inline constexpr uint32_t kHLPhaseDataOut = 4;
inline constexpr uint32_t kHLPhaseNone = 5;

// The SDK's codes the program tells apart.
inline constexpr vkResult kHLNotSupported = 7;          // the camera does not list the operation
inline constexpr vkResult kHLBadPhase = 96;
inline constexpr vkResult kHLDataTooLong = 3;           // the data phase exceeded the response room
inline constexpr vkResult kHLErrNullHandle = 0x0C000061;
inline constexpr vkResult kHLErrInvalidArgument = 0x0C000060;
inline constexpr vkResult kHLErrDeviceGone = 0x0C0000C1;  // the camera is no longer there
inline constexpr vkResult kHLErrNoAnswer = 0x0C0000F4;    // the camera did not answer in time
inline constexpr vkResult kHLNoDevice = 0xC1;              // the camera was let go after it went
// The camera is gone or out of reach: its device host lost (-9900) or not knowing it any more,
// the SDK's own word for a device gone or silent. A result the camera itself gave (a response
// code, a block cut short) is none of these.
inline bool HLCameraGone(vkResult r) {
    const int32_t hostError = int32_t(r);
    return r == kHLErrDeviceGone || r == kHLErrNoAnswer || r == kHLNoDevice || (hostError <= -9900 && hostError > -10000);
}

typedef vkResult (*VKSendPTPCommandProc)(vkHSource source, const void* command, uint32_t commandSize, void* response,
                                         uint32_t responseSize, uint32_t* usedSize);

// The bound entry point (none until the SDK bundle is loaded).
extern VKSendPTPCommandProc pVKSendPTPCommand;
