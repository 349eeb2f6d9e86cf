// The SDK's result codes and the two mappings every object routine goes through.
#pragma once

#include "VKSDK_Source/VKSDK.h"

inline constexpr vkResult kVKErrBase = 0x0C000000;
inline constexpr vkResult kVKErrNotImplemented = 0x0C000001;
inline constexpr vkResult kVKErrGeneral = 0x0C000002;
inline constexpr vkResult kVKErrMemoryFull = 0x0C000003;
inline constexpr vkResult kVKErrHandleAlloc = 0x0C000004;
inline constexpr vkResult kVKErrCancelled = 0x0C000005;
inline constexpr vkResult kVKErrMarkFileVersion = 0x0C000006;
inline constexpr vkResult kVKErrNotSupported = 0x0C000007;
inline constexpr vkResult kVKErrNoSuchProperty = 0x0C00000B;
inline constexpr vkResult kVKErrIO = 0x0C000020;
inline constexpr vkResult kVKErrFileNotFound = 0x0C000022;
inline constexpr vkResult kVKErrFileOpen = 0x0C000023;
inline constexpr vkResult kVKErrFileWrite = 0x0C000028;
inline constexpr vkResult kVKErrPermission = 0x0C000029;
inline constexpr vkResult kVKErrNoRoom = 0x0C00002A;
inline constexpr vkResult kVKErrNotAvailable = 0x0C000050;
inline constexpr vkResult kVKErrInvalidArgument = 0x0C000060;
inline constexpr vkResult kVKErrNullHandle = 0x0C000061;
inline constexpr vkResult kVKErrDeviceNotFound = 0x0C000080;
inline constexpr vkResult kVKErrNotPTPCamera = 0x0C000082;
inline constexpr vkResult kVKErrCameraFull = 0x0C000084;
inline constexpr vkResult kVKErrReleaseTimeout = 0x0C000085;
inline constexpr vkResult kVKErrDeviceGone = 0x0C0000C1;
inline constexpr vkResult kVKErrEnumEnd = 0x0C0000F0;
inline constexpr vkResult kVKErrNotForSource = 0x0C0000F1;
inline constexpr vkResult kVKErrReadOnly = 0x0C0000F3;
inline constexpr vkResult kVKErrNoAnswer = 0x0C0000F4;
inline constexpr vkResult kVKErrCameraHeld = 0x0C00201E;

// Image Capture's "device gone", also the watchdogs' time-out.
inline constexpr SInt32 kICADeviceGone = -9905;

// A PTP response code (or a transport value) as the SDK reports it.
vkResult PTPResponseCodeToVKErrorCode(SInt32 value);
// An OS error, taken as 16 bits, as an SDK result.
vkResult MacErrorTovkError(SInt32 err);
