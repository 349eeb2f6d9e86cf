// What the server and client halves of the camera sharing share: the notices, the books each
// role keeps, and the posting and trust checks of the distributed notifications.
#pragma once

#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/VKErrors.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"

#include <array>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace appnotify {

extern const CFStringRef kToServer;
extern const CFStringRef kFromServer;

// Request state, the low four bits of the status word.
inline constexpr UInt32 kStateMask = 0x0F;
inline constexpr UInt32 kStateIdle = 0;
inline constexpr UInt32 kStateWaiting = 1;
inline constexpr UInt32 kStateReplied = 2;
inline constexpr UInt32 kStateErrorReply = 6;
inline constexpr UInt32 kInSDKCall = 0x10000000;

// A busy answer is asked again no sooner than this, so two programs do not flood the bus.
inline constexpr UInt32 kRepostTicks = 6;

struct Notice {
    SInt32 type = 0;
    SInt32 from = 0;
    SInt32 to = 0;
    SInt32 err = 0;
    SInt32 count = 0;
    std::array<SInt32, 5> params{};
};

struct LocalCallback {
    SInt32 key = 0;
    vkEventCallback callback = nullptr;
    UInt32 context = 0;
    UInt32 registration = 0;
};

struct Registration {
    bool used = false;
    SInt32 client = 0;
    SInt32 callback = 0;
    SInt32 context = 0;
    UInt64 serial = 0;
};

struct Holding {
    bool valid = false;
    SInt32 client = 0;
    SInt32 option = 0;
};

// A holder asked to let go, on behalf of a client's request 4 or of the server's own open.
struct PendingStop {
    bool active = false;
    bool forServer = false;
    SInt32 requester = 0;
    SInt32 holder = 0;
    Notice notice;
    UInt32 start = 0;
    UInt32 repostAt = 0; // 0: no busy answer pending
    bool finished = false;
    vkResult result = 0;
};

struct NotifyParam {
    std::recursive_mutex lock;
    UInt32 role = kVKRoleNone;
    SInt32 identity = 0;
    UInt32 status = 0;
    int callDepth = 0;    // requests in progress
    bool sdkCall = false; // an SDK call marked by its caller
    UInt32 openOption = 0;
    CFRunLoopRef loop = nullptr;

    // The pending request of a client and what its answer brought.
    SInt32 targetType = 0;
    vkResult result = 0;
    std::array<SInt32, 5> reply{};
    SInt32 replyCount = 0;

    // Client: its own callbacks, and notices whose callbacks wait for the thread to be free.
    std::vector<LocalCallback> callbacks;
    SInt32 nextKey = 1;
    std::deque<std::pair<UInt32, SInt32>> dueCallbacks; // code, key
    CFRunLoopSourceRef callbackSource = nullptr;

    // Server books.
    std::array<Registration, kAppNotifyRegistrations> registrations{};
    UInt64 registrationSerial = 0;
    Holding reserved;
    Holding connection;
    bool notifyWhenFree = false;
    PendingStop stop;
    CFRunLoopTimerRef timer = nullptr;
};

NotifyParam& gThisNotifyParam();

using Guard = std::lock_guard<std::recursive_mutex>;

CFNotificationCenterRef Center();
bool ReadNotice(CFDictionaryRef d, Notice* n);
void Post(CFStringRef name, const Notice& n);
// Only the process that holds the server's bus name speaks for the server.
bool PostedByServer();
// A request speaks only for the process that posted it.
bool PostedBy(SInt32 identity);
UInt32 Elapsed(UInt32 since);

// The server half (AppNotificationServer.cpp): its timer and its observer of requests.
void ServerTimer(CFRunLoopTimerRef, void*);
void NotificationToServer(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef userInfo);

// The client half (AppNotificationClient.cpp): its observer of the server's notices, and the
// run-loop source that calls its callbacks when the thread is free.
void NotificationFromServer(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef userInfo);
void PerformDueCallbacks(void*);

} // namespace appnotify
