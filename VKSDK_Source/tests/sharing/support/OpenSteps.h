// The arbitration steps of opening and closing a camera with VKOpenSourceEx and
// VKCloseSourceEx, by the SDK's role, without the camera: what the sharing tests and their
// peer program do in place of a real open.
#pragma once

#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/VKErrors.h"

// Before the camera is opened: 0 to go on.
inline vkResult AskToOpen(UInt32 option) {
    UInt32 role = GetThisObjectType();
    if (role == kVKRoleServer) {
        if (option != 0)
            return IsConnected() || IsReserved() ? kVKErrCameraHeld : 0;
        return StopConnection();
    }
    if (role != kVKRoleClient)
        return kVKErrNullHandle;
    if (option != 0) {
        UInt32 held = 0;
        vkResult r = GetConnectionFlagStatusReqTask(&held);
        return r != 0 ? r : held ? kVKErrCameraHeld : 0;
    }
    return CloseConnectionReqTask();
}

// After the open was tried: the holding is recorded, or the reservation given back.
inline vkResult RecordOpen(UInt32 option, bool opened) {
    UInt32 role = GetThisObjectType();
    if (role == kVKRoleServer)
        return opened ? SetConnectionFlag(0, option) : 0;
    if (role != kVKRoleClient)
        return kVKErrNullHandle;
    vkResult r = opened ? SetConnectionFlagReqTask(GetThisObjectRef(), option) : 0;
    if (!opened || r != 0)
        SetConnectionFlagReqTask(0, 0);
    return r;
}

inline vkResult OpenWithArbitration(UInt32 option) {
    vkResult r = AskToOpen(option);
    return r != 0 ? r : RecordOpen(option, true);
}

inline vkResult CloseWithArbitration() {
    UInt32 role = GetThisObjectType();
    if (role == kVKRoleServer)
        return ResetConnectionFlag();
    if (role != kVKRoleClient)
        return kVKErrNullHandle;
    return ResetConnectionFlagReqTask();
}
