// The client half of the camera sharing: its requests to the server, each waiting for the
// answer while the event loop turns, and its own callbacks, called when the thread is free.
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/AppNotificationShared.h"

#include "corefoundation/CFNotificationCenter.h"
#include "hitoolbox/EventLoop.h"
#include "toolbox/Clock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace appnotify {

namespace {

// The server drops a notice whose to is not 0, so to is left at its default here. Five parameter
// slots travel; a sixth element of params would be cut off without an error.
void SendNotificationToServer(SInt32 type, SInt32 from, const std::vector<SInt32>& params) {
    Notice n;
    n.type = type;
    n.from = from;
    n.count = SInt32(std::min<size_t>(params.size(), 5));
    std::copy_n(params.begin(), n.count, n.params.begin());
    Post(kToServer, n);
}

bool ClientIsFree(const NotifyParam& g) { return g.status == 0 && g.callDepth == 0 && !g.sdkCall; }

// The bit is derived from callDepth and sdkCall, so it must be recomputed under the lock after
// either changes. When a request made inside an SDK call ends, callDepth falls from 1 to 0 but
// sdkCall keeps the bit set.
void UpdateCallBit(NotifyParam& g) {
    if (g.callDepth > 0 || g.sdkCall)
        g.status |= kInSDKCall;
    else
        g.status &= ~kInSDKCall;
}

// This just signals the source; PerformDueCallbacks does the calling later, on the loop. The
// wake-up is needed because signalling a source does not rouse a sleeping run loop.
void SignalDueCallbacks(NotifyParam& g) {
    if (!g.dueCallbacks.empty() && g.callbackSource && ClientIsFree(g)) {
        CFRunLoopSourceSignal(g.callbackSource);
        CFRunLoopWakeUp(g.loop);
    }
}

// A stop notice of type 6 is answered with 0x02000006, which makes HandleRequest on the server
// schedule the same notice again while that stop is still active.
void AnswerBusy(NotifyParam& g, const Notice& stopNotice) {
    Notice n;
    n.type = stopNotice.type + kAppNotifyErrorReturn;
    n.from = g.identity;
    n.to = stopNotice.from;
    Post(kToServer, n);
}

// Posts one request and turns the loop until NotificationFromServer has stored an answer, the time
// is up or the bus is gone. The reply is copied out for an ordinary return alone, so callers must
// preset reply and replyCount.
vkResult ClientRequest(SInt32 type, const std::vector<SInt32>& params, std::array<SInt32, 5>* reply = nullptr,
    SInt32* replyCount = nullptr) {
    NotifyParam& g = gThisNotifyParam();
    {
        Guard guard(g.lock);
        if (g.role != kVKRoleClient)
            return kVKErrNullHandle;
        // There is one set of reply fields, so a second request started from the loop while the
        // first still waits is refused rather than mixed up with it.
        if ((g.status & kStateMask) != kStateIdle)
            return kVKErrGeneral;
        g.targetType = type;
        g.result = 0;
        g.replyCount = 0;
        g.reply = {};
        // The waiting state is set before the post, because an answer that finds the client in
        // another state is dropped.
        g.status = (g.status & ~kStateMask) | kStateWaiting | kInSDKCall;
        ++g.callDepth;
        SendNotificationToServer(type, g.identity, params);
    }
    const UInt32 start = TickCount();
    UInt32 repostAt = 0;
    vkResult result = 0;
    for (;;) {
        {
            Guard guard(g.lock);
            UInt32 state = g.status & kStateMask;
            if (state == kStateReplied) {
                result = g.result;
                if (reply)
                    *reply = g.reply;
                if (replyCount)
                    *replyCount = g.replyCount;
                break;
            }
            if (state == kStateErrorReply) {
                // An error return ends the other request types at once. For a close it means "ask
                // again"; a close that fails for good comes back as an ordinary return with a
                // nonzero code and leaves through the branch above.
                if (type != kAppNotifyCloseConnection) {
                    result = g.result;
                    break;
                }
                // The server is busy with another client's open: ask again.
                if (repostAt == 0) {
                    // The signed difference tested below stays right when the tick counter wraps:
                    // due at 0xFFFFFFFB and now at 5 gives 10, so the repost goes out.
                    repostAt = TickCount() + kRepostTicks;
                } else if (SInt32(TickCount() - repostAt) >= 0) {
                    repostAt = 0;
                    // Back to waiting, or the answer to the repeated request would be ignored. The
                    // start time is kept, so reposts do not lengthen the total wait.
                    g.status = (g.status & ~kStateMask) | kStateWaiting;
                    SendNotificationToServer(type, g.identity, params);
                }
            }
            // Once the session's bus has gone no answer can come: the request ends as if its
            // time were up, and a program ending with its session is not held back by it.
            if (Elapsed(start) >= kAppNotifyWaitTicks || vardo::CFNotificationSessionEnded()) {
                result = kVKErrNoAnswer;
                break;
            }
        }
        // The lock is free here because NotificationFromServer, run from this loop, takes it to
        // store the answer.
        RunCurrentEventLoop(kEventDurationMillisecond);
    }
    Guard guard(g.lock);
    --g.callDepth;
    // With the state idle again, a late answer that arrives while no request waits is dropped.
    // Callbacks queued during the wait are signalled below, once the call bit is clear.
    g.status &= ~kStateMask;
    UpdateCallBit(g);
    SignalDueCallbacks(g);
    return result;
}

} // namespace

// Runs outside the notification's own delivery, so a callback may itself open or close the
// camera and have the server's replies delivered meanwhile.
void PerformDueCallbacks(void*) {
    // Each entry leaves the queue before its callback runs, and the callback runs without the
    // lock. It can therefore make requests of its own, and a nested pass cannot call the same
    // entry twice.
    NotifyParam& g = gThisNotifyParam();
    for (;;) {
        vkEventCallback callback = nullptr;
        vkEventParam param{};
        {
            Guard guard(g.lock);
            // Checked again for each entry, since a callback may have left an SDK call in
            // progress. Entries that stay behind are signalled again when that call ends.
            if (g.dueCallbacks.empty() || !ClientIsFree(g))
                return;
            const UInt32 code = g.dueCallbacks.front().first;
            const SInt32 key = g.dueCallbacks.front().second;
            g.dueCallbacks.pop_front();
            auto it = std::find_if(g.callbacks.begin(), g.callbacks.end(), [&](auto& c) { return c.key == key; });
            if (it == g.callbacks.end())
                continue;
            callback = it->callback;
            param = {code, nullptr, 0, it->context};
        }
        if (callback)
            callback(&param);
    }
}

void NotificationFromServer(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef userInfo) {
    try {
        Notice n;
        if (!ReadNotice(userInfo, &n) || n.from != 0)
            return;
        NotifyParam& g = gThisNotifyParam();
        {
            Guard guard(g.lock);
            if (g.role != kVKRoleClient || n.to != g.identity)
                return;
        }
        // The poster is looked up after the cheaper tests and with the lock released, so the state
        // is read further down, under a fresh lock.
        if (!PostedByServer())
            return;
        Guard guard(g.lock);
        UInt32 state = g.status & kStateMask;
        if (state == kStateWaiting) {
            if (n.type == g.targetType + kAppNotifyReturn) {
                g.replyCount = n.count;
                g.reply = n.params;
                g.result = vkResult(n.err);
                g.status = (g.status & ~kStateMask) | kStateReplied;
            } else if (n.type == g.targetType + kAppNotifyErrorReturn) {
                // An error answer is never a success, whatever code it carries.
                g.result = n.err != 0 ? vkResult(n.err) : kVKErrCameraHeld;
                g.status = (g.status & ~kStateMask) | kStateErrorReply;
            } else if (n.type == kAppNotifyStopConnection) {
                AnswerBusy(g, n);
            } else if (n.type == kAppNotifyOpenConnection) {
                g.dueCallbacks.emplace_back(UInt32(n.params[0]), n.params[1]);
            }
            // Any other notice leaves the wait running: only the answer ends it.
            return;
        }
        if (n.type != kAppNotifyOpenConnection && n.type != kAppNotifyStopConnection)
            return;
        // A stop cannot be obeyed inside an SDK call, and the server asks again; the news that
        // the camera is free waits until the call has ended.
        if (n.type == kAppNotifyStopConnection && !ClientIsFree(g)) {
            AnswerBusy(g, n);
            return;
        }
        // params[0] is the code for the callback and params[1] the key this client registered. A
        // stop notice is queued the same way, with kAppNotifyReleaseCamera as its code.
        g.dueCallbacks.emplace_back(UInt32(n.params[0]), n.params[1]);
        SignalDueCallbacks(g);
    } catch (...) {
        std::fprintf(stderr, "AppNotificationMgr: a notice from the server failed\n");
    }
}

} // namespace appnotify

using namespace appnotify;

void SetRequestInSDKCall(bool inCall) {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    g.sdkCall = inCall;
    UpdateCallBit(g);
    SignalDueCallbacks(g);
}

vkResult RegisterCallBackTask(vkEventCallback callback, UInt32 context, UInt32* registration) {
    NotifyParam& g = gThisNotifyParam();
    SInt32 key;
    {
        Guard guard(g.lock);
        if (g.role != kVKRoleClient)
            return g.role == kVKRoleServer ? kVKErrCancelled : kVKErrNullHandle;
        key = g.nextKey++;
        if (g.nextKey <= 0)
            g.nextKey = 1;
        // The entry is in the table before the request goes out, so a notice naming its key can be
        // resolved as soon as the server knows it. Its registration stays 0 until the answer
        // comes.
        g.callbacks.push_back({key, callback, context, 0});
    }
    std::array<SInt32, 5> reply{};
    SInt32 count = 0;
    vkResult result = ClientRequest(kAppNotifyRegisterCallBack, {key, SInt32(context)}, &reply, &count);
    Guard guard(g.lock);
    // Searched again because the loop turned during the request and the table may have changed,
    // which would invalidate an earlier iterator.
    auto it = std::find_if(g.callbacks.begin(), g.callbacks.end(), [&](auto& c) { return c.key == key; });
    if (result == 0 && count >= 1 && it != g.callbacks.end()) {
        it->registration = UInt32(reply[0]);
        if (registration)
            *registration = it->registration;
    } else {
        if (it != g.callbacks.end())
            g.callbacks.erase(it);
        if (result == 0)
            result = kVKErrGeneral;
    }
    return result;
}

vkResult UnregisterCallBackTask(UInt32 registration) {
    NotifyParam& g = gThisNotifyParam();
    {
        Guard guard(g.lock);
        if (g.role != kVKRoleClient)
            return g.role == kVKRoleServer ? kVKErrCancelled : kVKErrNullHandle;
        // Whatever the server says, this callback is not called again.
        std::erase_if(g.callbacks, [&](auto& c) { return c.registration == registration; });
    }
    // The local entry is already gone, so a failure here concerns the server's slot and does not
    // mean that the callback is still live.
    return ClientRequest(kAppNotifyUnregisterCallBack, {SInt32(registration)});
}

// After a result of 0 the reservation stays with this client until SetConnectionFlagReqTask
// records a holding or gives it back with identity 0.
vkResult CloseConnectionReqTask() { return ClientRequest(kAppNotifyCloseConnection, {0}); }

vkResult SetConnectionFlagReqTask(UInt32 identity, UInt32 option) {
    return ClientRequest(kAppNotifySetConnectionFlag, {SInt32(identity), SInt32(option)});
}

vkResult ResetConnectionFlagReqTask() { return ClientRequest(kAppNotifyResetConnectionFlag, {}); }

vkResult GetConnectionFlagStatusReqTask(UInt32* held) {
    std::array<SInt32, 5> reply{};
    SInt32 count = 0;
    vkResult result = ClientRequest(kAppNotifyGetConnectionFlagStatus, {}, &reply, &count);
    // An answer without a value counts as a failure, and held is left unwritten on failure.
    if (result == 0 && count < 1)
        result = kVKErrGeneral;
    if (result == 0 && held)
        *held = reply[0] != 0 ? 1 : 0;
    return result;
}

VK_EXPORT vkResult VKRegisterHaulierCallbackFunction(vkEventCallback callback, UInt32 context, UInt32* registration) {
    try {
        // The server's numbers start at 1, so the 0 left here after a failure cannot be taken for
        // a registration.
        if (registration)
            *registration = 0;
        return RegisterCallBackTask(callback, context, registration);
    } catch (...) {
        return kVKErrGeneral;
    }
}

VK_EXPORT vkResult VKUnRegisterHaulierCallbackFunction(UInt32 registration) {
    try {
        return UnregisterCallBackTask(registration);
    } catch (...) {
        return kVKErrGeneral;
    }
}
