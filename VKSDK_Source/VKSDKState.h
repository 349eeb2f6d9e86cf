// Global state that VKStartSDK and VKFinishSDK set up and tear down on behalf of the parts
// of the SDK that own it: the PTP session block, the cached device list, the device-event
// table and the inter-application role.
#pragma once

#include "VKSDK_Source/VKSDK.h"

void NSDKU_ForgetDeviceList();
void NSDKU_InitPTPBlock();
void NSDKU_ReleasePTPBlock();
void NSDKU_ClearDeviceEventTable();
void NSDKU_SetInterAppRole(UInt32 role);  // 1 client, 2 server, anything else none
void NSDKU_EndInterAppRole();
UInt32 NSDKU_InterAppRole();
