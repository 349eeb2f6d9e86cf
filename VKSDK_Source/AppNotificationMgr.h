// Sharing one camera between the applications that load the SDK. One application takes the
// server role and keeps the books (registrations, who holds the camera, who has it reserved);
// the others are clients that ask it before they open the camera and tell it when they close.
// Everything travels as distributed notifications "Ptarmigan_ToServer" and
// "Ptarmigan_FromServer" whose user info holds signed 32-bit numbers.
//
// Trust: any program of the session can post those names, so a client believes only posts of
// the process that owns kAppNotifyServerBusName, and the server believes a request only when
// its "NotifyFrom" is the poster's own process. Client callbacks never travel: a client sends
// a key of its own table and calls only what it registered itself.
#pragma once

#include "VKSDK_Source/VKSDK.h"

// Request types (low byte of "NotifyType"), and the flags a reply adds.
enum : SInt32 {
    kAppNotifyRegisterCallBack = 1,
    kAppNotifyUnregisterCallBack = 2,
    kAppNotifyOpenConnection = 3,
    kAppNotifyCloseConnection = 4,
    kAppNotifySetConnectionFlag = 5,
    kAppNotifyStopConnection = 6,
    kAppNotifyResetConnectionFlag = 8,
    kAppNotifyGetConnectionFlagStatus = 9,
};
inline constexpr SInt32 kAppNotifyReturn = 0x01000000;
inline constexpr SInt32 kAppNotifyErrorReturn = 0x02000000;

// Codes a client's callback receives.
inline constexpr UInt32 kAppNotifyCameraFree = 0x1000;
inline constexpr UInt32 kAppNotifyReleaseCamera = 0x1001;

inline constexpr int kAppNotifyRegistrations = 10;
// How long one request waits for its answer, and the server for a holder to let go.
inline constexpr UInt32 kAppNotifyWaitTicks = 1800;

// The session-bus name the server takes, by which clients know its posts.
inline constexpr const char* kAppNotifyServerBusName = "com.vardo.Ptarmigan.Server";

// The SDK's role: 1 client, 2 server, anything else none. Adds the observer on the calling
// thread's run loop (a server also takes kAppNotifyServerBusName); TermThisObject removes it,
// gives the name back and forgets everything.
void InitThisObject(UInt32 role);
void TermThisObject();
UInt32 GetThisObjectType();
// A client's identity (its process ID, never 0: 0 is the server); 0 otherwise.
UInt32 GetThisObjectRef();
// The option of the VKOpenSourceEx in progress.
void SetOpenSourceOption(UInt32 option);
// Marks an SDK call in progress: a stop notice arriving meanwhile is answered "busy" (the
// server asks again), and the news that the camera is free waits until the call has ended.
void SetRequestInSDKCall(bool inCall);

// The server's own books, for its own opens and closes.
bool IsConnected(); // the camera is recorded as held
bool IsReserved();  // the camera is reserved for a client between its asking and its recording
// Before the server itself takes the camera (option 0): makes the client holding it let go,
// turning the event loop until it has (0), or 0x0C00201E (held by the server itself),
// 0x0C000061 (the holder registered no callback), 0x0C0000F4 (it did not let go in time).
vkResult StopConnection();
// Records the holding (identity 0 for the server itself); 0x0C00201E when one is recorded.
// A holding with option 0 ends with "the camera is free" to every registered client.
vkResult SetConnectionFlag(UInt32 identity, UInt32 option);
// The server's close: its own holding ends.
vkResult ResetConnectionFlag();

// Client requests; each waits for the server's answer up to kAppNotifyWaitTicks while the
// calling thread's event loop turns, and no longer once the session's bus has gone (no answer
// can come then): 0x0C0000F4 either way. Without a client role 0x0C000061.
vkResult RegisterCallBackTask(vkEventCallback callback, UInt32 context, UInt32* registration);
vkResult UnregisterCallBackTask(UInt32 registration);
// Request 4: the server makes the holder let go and reserves the camera for this client.
vkResult CloseConnectionReqTask();
// Request 5: records this client's holding (identity its own), or with identity 0 gives the
// reservation back after a failed open.
vkResult SetConnectionFlagReqTask(UInt32 identity, UInt32 option);
// Request 8: this client's holding ends.
vkResult ResetConnectionFlagReqTask();
// Request 9: whether the camera is held; when it is not, it is reserved for this client.
vkResult GetConnectionFlagStatusReqTask(UInt32* held);
