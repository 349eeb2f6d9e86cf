// The PTP command wrappers: one call per camera operation, each a command record handed to the
// SDK's single pass-through entry point. The wrappers decide nothing: they fill the record as
// the operation's row of the list says, call the SDK, and copy the data back. Calls on one
// camera never overlap: each holds the camera's lock (the SDK shares one command buffer and one
// transaction counter per camera and takes no lock itself).
#pragma once

#include "haulier/Classes/Engine/HLSDKRecords.h"

#include <cstdint>
#include <vector>
#include <mutex>

// How a wrapper sizes its records and what it copies back.
enum class HLCmdSize : uint8_t { Fixed39, DataOut };  // 39, or data size + 38
enum class HLRespSize : uint8_t { Size, R79, R31, R65536 };
enum class HLBack : uint8_t {
    None,
    Size,               // size bytes, always
    SizeOnSuccess,      // size bytes, only on success
    ByteCount,          // the third parameter's count of bytes, always
    SizeLess48,         // size - 48 bytes, always
    Received,           // the received data, always
    ReceivedOnSuccess,  // the received data, only on success
    TreeInfo,           // size bytes, always; then response parameter 1 := received / 76
};

// X(name, code, parameters, phase, wanted, command size, response size, back); phase 0 and
// parameters -1: not sent, the wrapper answers 0 without touching the camera. wanted -1: the
// caller's value stands. A third parameter of SetObjectTime is always 0.
#define HL_SEND_COMMANDS(X)                                                                              \
    X(GetDeviceInfo, 0x1001, 0, 3, -1, Fixed39, Size, Size)                                              \
    X(OpenSession, 0x1002, -1, 0, -1, Fixed39, R79, None)                                                \
    X(CloseSession, 0x1003, -1, 0, -1, Fixed39, R79, None)                                               \
    X(GetStorageIDs, 0x1004, 0, 3, -1, Fixed39, Size, Size)                                              \
    X(GetStorageInfo, 0x1005, 1, 3, -1, Fixed39, Size, Size)                                             \
    X(GetNumObjects, 0x1006, 3, 5, 1, Fixed39, R79, None)                                                \
    X(GetObjectHandles, 0x1007, 3, 3, -1, Fixed39, Size, Size)                                           \
    X(GetObjectInfo, 0x1008, 1, 3, -1, Fixed39, Size, Size)                                              \
    X(GetObject, 0x1009, 1, 3, -1, Fixed39, Size, Size)                                                  \
    X(GetThumb, 0x100A, 1, 3, -1, Fixed39, Size, Size)                                                   \
    X(DeleteObject, 0x100B, 2, 5, -1, Fixed39, R79, None)                                                \
    X(SendObjectInfo, 0x100C, 2, 4, 3, DataOut, R31, None)                                               \
    X(SendObject, 0x100D, 0, 4, -1, DataOut, R31, None)                                                  \
    X(InitiateCapture, 0x100E, 2, 5, -1, Fixed39, R79, None)                                             \
    X(FormatStore, 0x100F, 2, 5, -1, Fixed39, R79, None)                                                 \
    X(ResetDevice, 0x1010, -1, 0, -1, Fixed39, R79, None)                                                \
    X(SelfTest, 0x1011, -1, 0, -1, Fixed39, R79, None)                                                   \
    X(SetObjectProtection, 0x1012, 2, 5, -1, Fixed39, R79, None)                                         \
    X(PowerDown, 0x1013, -1, 0, -1, Fixed39, R79, None)                                                  \
    X(GetDevicePropDesc, 0x1014, 1, 3, -1, Fixed39, Size, SizeOnSuccess)                                 \
    X(GetDevicePropValue, 0x1015, 1, 3, -1, Fixed39, Size, Size)                                         \
    X(SetDevicePropValue, 0x1016, 1, 4, -1, DataOut, R31, None)                                          \
    X(ResetDevicePropValue, 0x1017, 1, 5, -1, Fixed39, R79, None)                                        \
    X(TerminateOpenCapture, 0x1018, -1, 0, -1, Fixed39, R79, None)                                       \
    X(MoveObject, 0x1019, -1, 0, -1, Fixed39, R79, None)                                                 \
    X(CopyObject, 0x101A, -1, 0, -1, Fixed39, R79, None)                                                 \
    X(GetPartialObject, 0x101B, 3, 3, 1, Fixed39, Size, ByteCount)                                       \
    X(GetPartialObjectInfo, 0x9001, 2, 5, 2, Fixed39, Size, None)                                        \
    X(SetObjectArchive, 0x9002, 2, 5, -1, Fixed39, Size, None)                                           \
    X(KeepDeviceOn, 0x9003, 0, 5, -1, Fixed39, R65536, None)                                             \
    X(GetObjectHandleByName, 0x9006, 0, 4, 1, DataOut, R31, None)                                        \
    X(InitiateReleaseControl, 0x9008, 0, 5, -1, Fixed39, R79, None)                                      \
    X(TerminateReleaseControl, 0x9009, 0, 5, -1, Fixed39, R79, None)                                     \
    X(TerminatePlayBackMode, 0x900A, 0, 5, -1, Fixed39, R79, None)                                       \
    X(RC_InitiateViewFinder, 0x900B, 0, 5, -1, Fixed39, R79, None)                                       \
    X(RC_TerminateViewFinder, 0x900C, 0, 5, -1, Fixed39, R79, None)                                      \
    X(RC_DoAeAfAwb, 0x900D, 1, 5, -1, Fixed39, R79, None)                                                \
    X(GetCustomizeSpec, 0x900E, 0, 3, -1, Fixed39, Size, Size)                                           \
    X(GetCustomizeItemInfo, 0x900F, 0, 3, -1, Fixed39, Size, Size)                                       \
    X(GetCustomizeData, 0x9010, 1, 3, -1, Fixed39, Size, Size)                                           \
    X(SetCustomizeData, 0x9011, 1, 4, -1, DataOut, R31, None)                                            \
    X(RC_GetCaptureStatus, 0x9012, 0, 5, 1, Fixed39, R79, None)                                          \
    X(GetEvent, 0x9013, 0, 3, -1, Fixed39, Size, SizeOnSuccess)                                          \
    X(RC_FocusLock, 0x9014, 0, 5, -1, Fixed39, R79, None)                                                \
    X(RC_FocusUnlock, 0x9015, 0, 5, -1, Fixed39, R79, None)                                              \
    X(RC_AskAboutPcEvf, 0x9018, 0, 5, -1, Fixed39, R79, None)                                            \
    X(SendPartialObject, 0x9019, 3, 4, -1, DataOut, R31, None)                                           \
    X(RC_Capture, 0x901A, 0, 5, -1, Fixed39, R79, None)                                                  \
    X(GetPartialObjectEx, 0x901B, 4, 3, 1, Fixed39, Size, SizeLess48)                                    \
    X(SetObjectTime, 0x901C, 3, 5, -1, Fixed39, R79, None)                                               \
    X(RC_GetViewFinderData, 0x901D, 0, 3, 1, Fixed39, Size, Size)                                        \
    X(GetObjectAttributes, 0x901E, 1, 5, 1, Fixed39, R79, None)                                          \
    X(ChangeUSBProtocol, 0x901F, 1, 5, -1, Fixed39, R79, None)                                           \
    X(RC_GetChangedReleaseParamsList, 0x9020, 0, 3, -1, Fixed39, Size, Size)                             \
    X(GetObjectInfoEx, 0x9021, 4, 3, 1, Fixed39, Size, Size)                                             \
    X(InitiateHaulier, 0x9022, 0, 5, -1, Fixed39, R79, None)                                             \
    X(TerminateHaulier, 0x9023, 0, 5, -1, Fixed39, R79, None)                                            \
    X(SendObjectInfoBypath, 0x9024, 2, 4, 3, DataOut, R31, None)                                         \
    X(SendObjectBypath, 0x9025, 0, 4, -1, DataOut, R31, None)                                            \
    X(InitiateHaulierEx, 0x9026, 0, 5, -1, Fixed39, R79, None)                                           \
    X(GetAncillaryObjectHandles, 0x9027, 3, 3, -1, Fixed39, Size, Size)                                  \
    X(InitiateHaulierEx2, 0x9028, 1, 5, 1, Fixed39, R79, None)                                           \
    X(HL_GetTargetHandles, 0x9029, 0, 3, -1, Fixed39, Size, Received)                                    \
    X(HL_NotifyProgress, 0x902A, 2, 5, -1, Fixed39, R79, None)                                           \
    X(HL_NotifyCancelAccepted, 0x902B, 0, 5, -1, Fixed39, R79, None)                                     \
    X(GetTreeInfoSpec, 0x902C, 0, 3, -1, Fixed39, Size, Size)                                            \
    X(GetTreeInfo, 0x902D, 0, 3, 1, Fixed39, Size, TreeInfo)                                             \
    X(GetLeafInfo, 0x902E, 1, 3, -1, Fixed39, Size, Size)                                                \
    X(PingRequest, 0x902F, 0, 5, -1, Fixed39, R79, None)                                                 \
    X(SetPairingInfo, 0x9030, 1, 4, -1, DataOut, R31, None)                                              \
    X(GetPairingInfo, 0x9031, 1, 3, 1, Fixed39, Size, Size)                                              \
    X(DeletePairingInfo, 0x9032, 1, 5, -1, Fixed39, R79, None)                                           \
    X(GetMACAddress, 0x9033, 0, 3, -1, Fixed39, Size, ReceivedOnSuccess)                                 \
    X(SetDisplayMonitorState, 0x9034, 1, 5, -1, Fixed39, R79, None)                                      \
    X(PairingComplete, 0x9035, 0, 5, -1, Fixed39, R79, None)                                             \
    X(GetWirelessMaxChannel, 0x9036, 0, 3, 0, Fixed39, Size, SizeOnSuccess)                              \
    X(GetTotalOnMJ, 0x9037, 1, 5, 1, Fixed39, R79, None)                                                 \
    X(SetDebugMode, 0x9FFE, 1, 4, -1, DataOut, R31, None)

enum class SC : uint8_t {
#define HL_SC_ENUM(name, code, params, phase, wanted, cmd, resp, back) name,
    HL_SEND_COMMANDS(HL_SC_ENUM)
#undef HL_SC_ENUM
};

struct SCRow {
    const char* name;
    uint16_t code;
    int8_t params;  // -1: not sent
    uint8_t phase;  // 0: not sent
    int8_t wanted;  // -1: the caller's value stands
    HLCmdSize command;
    HLRespSize response;
    HLBack back;
};
const SCRow& SCRowOf(SC which);
size_t SCRowCount();
const SCRow& SCRowAt(size_t index);

class SendCommand {
public:
    void setvkHSource(vkHSource source);
    vkHSource vkHSourceValue() const { return phSource; }

    // One operation. `params` are the operation's PTP parameters in order (their number is the
    // row's); `data` and `size` are the caller's buffer (data in) or the bytes to send (data
    // out), or for the rows sized by the caller only the size. `response` holds the 30-byte
    // header and at least the bytes the row copies back (callers make it size + 32 bytes).
    // The SDK's result: 0 for success. Not-sent rows answer 0 and touch nothing. `received`,
    // when given, gets the number of data bytes the camera sent (at most size).
    vkResult Send(SC which, const std::vector<uint32_t>& params, void* data, uint32_t size, void* response,
                  uint32_t* received = nullptr);

private:
    vkHSource phSource = nullptr;
    std::mutex fCameraLock;  // keeps the calls on this camera apart
};
