// What opening and closing a source with arbitration asks of the inter-application
// notification manager: the role, the request status bit of an SDK call in progress, the
// server's own connection record and the client's requests to the server.
#pragma once

#include "VKSDK.h"

UInt32 GetThisObjectType();   // 0 none, 1 client, 2 server
UInt32 GetThisObjectRef();    // a client's identity
void SetOpenSourceOption(UInt32 option);
void SetRequestInSDKCall(bool inCall);  // the status bit 0x10000000

// Server side.
bool IsConnected();
bool IsReserved();
vkResult StopConnection();
vkResult SetConnectionFlag(UInt32 identity, UInt32 option);
vkResult ResetConnectionFlag();

// Client requests to the server.
vkResult CloseConnectionReqTask();
vkResult SetConnectionFlagReqTask(UInt32 identity, UInt32 option);
vkResult ResetConnectionFlagReqTask();
vkResult GetConnectionFlagStatusReqTask(UInt32* held);
