/*
 * Passes start and stop calls on to the code that owns each state, and keeps only the
 * inter-application role itself.
 */
#include "VKSDK_Source/VKSDKState.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/VKSource.h"
#include "VKSDK_Source/AppNotificationMgr.h"

namespace {
UInt32 gRole = kVKRoleNone;
} // namespace

void NSDKU_ForgetDeviceList() { mDeviceList = 0; }
void NSDKU_InitPTPBlock() { PTP_Initialize(); }
void NSDKU_ReleasePTPBlock() { PTP_Terminate(); }
void NSDKU_ClearDeviceEventTable() { InitThisDeviceEvent(); }

void NSDKU_SetInterAppRole(UInt32 role) {
    // An unknown role such as 5 becomes none before InitThisObject sees it.
    gRole = (role == kVKRoleClient || role == kVKRoleServer) ? role : kVKRoleNone;
    InitThisObject(gRole);
}

void NSDKU_EndInterAppRole() {
    gRole = kVKRoleNone;
    TermThisObject();
}

UInt32 NSDKU_InterAppRole() { return gRole; }
