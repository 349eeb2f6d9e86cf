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

#include "VKSDK.h"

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

class AppNotificationMgr {
public:
    // Role 1 client, 2 server, anything else none. Adds the observer on the calling thread's
    // run loop; TermThisObject removes it and forgets everything.
    static void InitThisObject(UInt32 role);
    static void TermThisObject();
    static UInt32 GetThisObjectType();
    // A client's identity (its process ID); 0 otherwise.
    static SInt32 GetThisObjectRef();
    // Server: the camera is recorded as held.
    static bool IsConnected();

    // Arbitration around opening and closing a camera, by the SDK's role. Option 1 opens only
    // a free camera; option 0 makes the holder give it up.
    // Before the camera is opened: 0 to go on, else the result of the open.
    static vkResult BeginOpenSource(UInt8 option);
    // After the open was tried. When it succeeded, records the holding and answers that result
    // (non-zero: the caller closes the camera again and fails the open); when it failed, or
    // the recording failed, gives back what BeginOpenSource took.
    static vkResult EndOpenSource(UInt8 option, bool opened);
    // After the camera was closed.
    static vkResult CloseSource();

    // Client requests; each waits for the server's answer up to kAppNotifyWaitTicks while the
    // calling thread's event loop turns.
    static vkResult RegisterCallBackTask(vkEventCallback callback, UInt32 context, UInt32* registration);
    static vkResult UnregisterCallBackTask(UInt32 registration);
    static vkResult CloseConnectionReqTask();
    static vkResult SetConnectionFlagReqTask(SInt32 identity, SInt32 option);
    static vkResult ResetConnectionFlagReqTask();
    static vkResult GetConnectionFlagStatusReqTask(UInt32* held);

    // Marks an SDK call that must not be interrupted by the holder's callback: a stop notice
    // arriving meanwhile is answered "busy" and the server asks again.
    class SDKCallScope {
    public:
        SDKCallScope();
        ~SDKCallScope();
        SDKCallScope(const SDKCallScope&) = delete;
        SDKCallScope& operator=(const SDKCallScope&) = delete;
    };
};
