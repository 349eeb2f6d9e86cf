#include "VKSDKState.h"

#include "AppNotificationMgr.h"

namespace {
UInt32 gRole = kVKRoleNone;
} // namespace

// The device list, session block and event table are filled by the transport, session and
// event code; until a camera is opened there is nothing of them to set up or release.
void NSDKU_ForgetDeviceList() {}
void NSDKU_InitPTPBlock() {}
void NSDKU_ReleasePTPBlock() {}
void NSDKU_ClearDeviceEventTable() {}

void NSDKU_SetInterAppRole(UInt32 role) {
    gRole = (role == kVKRoleClient || role == kVKRoleServer) ? role : kVKRoleNone;
    InitThisObject(gRole);
}

void NSDKU_EndInterAppRole() {
    gRole = kVKRoleNone;
    TermThisObject();
}

UInt32 NSDKU_InterAppRole() { return gRole; }
