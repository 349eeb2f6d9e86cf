// Events and callbacks: the client's event callbacks on a source, the release callback of
// release control, the device-event callbacks that learn of a removed camera, and VKIdle,
// which drains the camera's queued events with GetEvent and translates them.
#pragma once

#include "VKSDK_Source/VKSource.h"

// SDK event codes.
inline constexpr UInt32 kVKEventMode = 12;
inline constexpr UInt32 kVKEventContents = 14;
inline constexpr UInt32 kVKEventBattery = 0x20001;
inline constexpr UInt32 kVKEventVendorC001 = 0x40003;
inline constexpr UInt32 kVKEventCameraLost = 0x4000D;
inline constexpr UInt32 kVKEventDeviceRemoved = 0x1002;
inline constexpr UInt32 kVKModeShooting = 0x00010002;
inline constexpr UInt32 kVKModePlayback = 0x00010001;

VK_EXPORT vkResult VKIdle(vkHSource source);
VK_EXPORT vkResult VKRegisterEventCallbackFunction(vkHSource source, vkEventCallback callback, UInt32 context,
    UInt32* number);
VK_EXPORT vkResult VKUnregisterEventCallbackFunction(vkHSource source, UInt32 number);
VK_EXPORT vkResult VKRegisterEventCallbackFunctionEx(vkHSource source, vkEventCallback callback, UInt32 context,
    UInt32* number);
VK_EXPORT vkResult VKUnregisterEventCallbackFunctionEx(UInt32 number);

SInt32 GetNotification(vkHSource source);
SInt32 GetNotificationData_Operation(vkHSource source, const UInt8* container, UInt32 received);
SInt32 DivideEventPTPToVK_Operation(vkHSource source, UInt16 code, const UInt8* params, UInt32* size);
UInt32 EventNotification(UInt32 code, void* data, UInt32 size, vkHSource source);
UInt32 ReleaseNotification(UInt32 code, void* data, UInt32 size, vkHSource source);
void CallDeviceRemovedNotification(vkHSource source);
UInt32 CallCallBack(vkEventCallback callback, vkEventParam* param);
