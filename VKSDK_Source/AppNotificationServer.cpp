// The server half of the camera sharing: the books (registrations, the holding, the
// reservation), the requests of clients, and making a holder let go.
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/AppNotificationShared.h"

#include "hitoolbox/EventLoop.h"
#include "toolbox/Clock.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace appnotify {

namespace {

// The notice reaches every client that observes this name, and each drops what is not addressed to
// its own identity.
void SendNotificationFromServer(const Notice& n) { Post(kFromServer, n); }

// The ordinary answer, which may still carry a failure in err. Request 9 is answered with type
// 0x01000009, the value the waiting client compares with.
void SendReturnRequest(SInt32 to, SInt32 type, vkResult err, std::vector<SInt32> params = {}) {
    Notice n;
    n.type = type + kAppNotifyReturn;
    n.to = to;
    n.err = SInt32(err);
    n.count = SInt32(std::min<size_t>(params.size(), 5));
    std::copy_n(params.begin(), n.count, n.params.begin());
    SendNotificationFromServer(n);
}

// A waiting close takes this answer as a reason to ask again; the other requests end with err as
// their result.
void SendErrorReturnRequest(SInt32 to, SInt32 type, vkResult err) {
    Notice n;
    n.type = type + kAppNotifyErrorReturn;
    n.to = to;
    n.err = SInt32(err);
    SendNotificationFromServer(n);
}

void NotifyIfFree(NotifyParam& g) {
    // A holder that let go for the server's own open leaves the camera to the server, not free.
    bool serverTakes = g.stop.finished && g.stop.forServer && g.stop.result == 0;
    if (g.connection.valid || g.reserved.valid || g.stop.active || serverTakes || !g.notifyWhenFree)
        return;
    // Cleared before sending, so the news goes out once. Later calls do nothing until a holding
    // with option 0 is recorded again.
    g.notifyWhenFree = false;
    // Every registration hears it, whatever entries before it were emptied.
    for (const Registration& r : g.registrations) {
        if (!r.used)
            continue;
        Notice n;
        n.type = kAppNotifyOpenConnection;
        n.to = r.client;
        n.count = 3;
        n.params = {SInt32(kAppNotifyCameraFree), r.callback, r.context, 0, 0};
        SendNotificationFromServer(n);
    }
}

// A recorded holding is not replaced. One with option 1 leaves notifyWhenFree as it was, so news
// still owed from an earlier holding goes out later.
vkResult RecordConnection(NotifyParam& g, SInt32 identity, SInt32 option) {
    if (g.connection.valid)
        return kVKErrCameraHeld;
    g.connection = {true, identity, option};
    if (option == 0)
        g.notifyWhenFree = true;
    return 0;
}

// Slots are reused, so position does not tell age: an entry in the first slot with serial 4 is
// newer than one in the third with serial 3. The result is null when the client has no
// registration.
const Registration* LatestRegistration(const NotifyParam& g, SInt32 client) {
    const Registration* found = nullptr;
    for (const Registration& r : g.registrations)
        if (r.used && r.client == client && (!found || r.serial > found->serial))
            found = &r;
    return found;
}

// For a client's stop this sends the answer its close request has been waiting for. On success the
// reservation stays, so the camera passes to the requester and the news is held back. For the
// server's own stop the result is left for StopConnection to pick up.
void FinishStop(NotifyParam& g, vkResult result) {
    PendingStop& s = g.stop;
    s.active = false;
    s.finished = true;
    s.result = result;
    if (!s.forServer) {
        if (result != 0 && g.reserved.valid && g.reserved.client == s.requester)
            g.reserved = {};
        SendReturnRequest(s.requester, kAppNotifyCloseConnection, result);
    }
    NotifyIfFree(g);
}

// 0 when nothing needs stopping, 1 when a stop notice went out and the answer comes later,
// else the failure.
constexpr vkResult kStopPending = 1;

vkResult BeginStop(NotifyParam& g, bool forServer, SInt32 requester) {
    if (!g.connection.valid)
        return 0;
    if (g.connection.client == 0 || (!forServer && g.connection.client == requester))
        return kVKErrCameraHeld;
    // There is one PendingStop, so a second stop is refused rather than written over the first.
    if (g.stop.active)
        return kVKErrCameraHeld;
    const Registration* r = LatestRegistration(g, g.connection.client);
    if (!r)
        return kVKErrNullHandle;
    PendingStop& s = g.stop;
    s = {};
    s.active = true;
    s.forServer = forServer;
    s.requester = requester;
    s.holder = g.connection.client;
    // The notice is kept in the PendingStop so that CheckStop can send the same one again after a
    // busy answer.
    s.notice.type = kAppNotifyStopConnection;
    s.notice.to = s.holder;
    s.notice.count = 3;
    s.notice.params = {SInt32(kAppNotifyReleaseCamera), r->callback, r->context, 0, 0};
    s.start = TickCount();
    SendNotificationFromServer(s.notice);
    return kStopPending;
}

// Signal 0 delivers nothing and merely tests for the process. Failure with EPERM means that it
// exists, so ESRCH alone counts as gone. The test for a positive number excludes the server's 0,
// which kill would take as the caller's process group.
bool ProcessGone(SInt32 pid) { return pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// A client that ended without closing would hold the camera, or its reservation, for the
// server's whole life; its registrations would never be given out again.
void DropGoneClients(NotifyParam& g) {
    bool freed = false;
    if (g.connection.valid && ProcessGone(g.connection.client)) {
        g.connection = {};
        freed = true;
    }
    if (g.reserved.valid && ProcessGone(g.reserved.client)) {
        g.reserved = {};
        freed = true;
    }
    for (Registration& r : g.registrations)
        if (r.used && ProcessGone(r.client))
            r = {};
    // While a stop is active the news is left to CheckStop, which sees the vanished holding,
    // answers the requester and then ends in NotifyIfFree.
    if (freed && !g.stop.active)
        NotifyIfFree(g);
}

// The time limit is tested before the repost, so a holder that keeps answering busy gets 1800
// ticks in total and not a new term with each repeat.
void CheckStop(NotifyParam& g) {
    PendingStop& s = g.stop;
    if (!s.active)
        return;
    if (g.connection.valid && ProcessGone(g.connection.client))
        g.connection = {};
    if (!g.connection.valid || g.connection.client != s.holder) {
        FinishStop(g, 0);
    } else if (Elapsed(s.start) >= kAppNotifyWaitTicks) {
        FinishStop(g, kVKErrNoAnswer);
    } else if (s.repostAt != 0 && SInt32(TickCount() - s.repostAt) >= 0) {
        s.repostAt = 0;
        SendNotificationFromServer(s.notice);
    }
}

void HandleRequest(NotifyParam& g, const Notice& n) {
    const SInt32 from = n.from;
    // Done first, so that a request is not refused over a holding or reservation of a process that
    // has ended.
    DropGoneClients(g);
    switch (n.type) {
    case kAppNotifyRegisterCallBack: {
        auto free = std::find_if(g.registrations.begin(), g.registrations.end(), [](auto& r) { return !r.used; });
        if (free == g.registrations.end()) {
            SendReturnRequest(from, n.type, kVKErrNotForSource, {0});
            return;
        }
        *free = {true, from, n.params[0], n.params[1], ++g.registrationSerial};
        // The number is the slot index plus 1: the first slot gives 1 and the last gives 10.
        SendReturnRequest(from, n.type, 0, {SInt32(free - g.registrations.begin()) + 1});
        return;
    }
    case kAppNotifyUnregisterCallBack: {
        SInt32 number = n.params[0];
        vkResult result = kVKErrInvalidArgument;
        // The range test comes before the array is indexed, and a client can empty only a slot
        // that it registered itself.
        if (n.count >= 1 && number >= 1 && number <= kAppNotifyRegistrations) {
            Registration& r = g.registrations[size_t(number - 1)];
            if (r.used && r.client == from) {
                r = {};
                result = 0;
            }
        }
        SendReturnRequest(from, n.type, result);
        return;
    }
    case kAppNotifyCloseConnection: {
        if (g.reserved.valid && g.reserved.client != from) {
            SendErrorReturnRequest(from, n.type, kVKErrCameraHeld);
            return;
        }
        // Reserved before the stop begins, so another client's request during the wait is turned
        // away. When the stop is pending no answer goes out here; FinishStop sends it.
        g.reserved = {true, from, 0};
        vkResult result = BeginStop(g, false, from);
        if (result == kStopPending)
            return;
        if (result != 0)
            g.reserved = {};
        SendReturnRequest(from, n.type, result);
        NotifyIfFree(g);
        return;
    }
    case kAppNotifySetConnectionFlag: {
        SInt32 identity = n.params[0];
        SInt32 option = n.params[1];
        if (identity != 0 && identity != from) {
            SendReturnRequest(from, n.type, kVKErrInvalidArgument);
            return;
        }
        if (g.reserved.valid && g.reserved.client != from) {
            SendErrorReturnRequest(from, n.type, kVKErrCameraHeld);
            return;
        }
        vkResult result;
        if (identity == 0)
            // A client whose open failed gives its reservation back.
            result = g.reserved.valid ? 0 : kVKErrNullHandle;
        else
            result = RecordConnection(g, identity, option);
        // The reservation ends whether or not the recording succeeded. If an open failed after a
        // holder with option 0 had let go, this is what allows NotifyIfFree to send the news held
        // back until now.
        g.reserved = {};
        SendReturnRequest(from, n.type, result);
        NotifyIfFree(g);
        return;
    }
    case kAppNotifyResetConnectionFlag:
        if (g.connection.valid && g.connection.client == from)
            g.connection = {};
        SendReturnRequest(from, n.type, 0);
        // Finishes a stop that waited for this holder at once, without waiting for the next timer
        // tick. If a client asked for it, its reservation keeps NotifyIfFree below silent.
        CheckStop(g);
        NotifyIfFree(g);
        return;
    case kAppNotifyGetConnectionFlagStatus: {
        bool held = g.connection.valid || (g.reserved.valid && g.reserved.client != from);
        // Reserving in the same step as the answer keeps another client from taking the camera
        // between the question and the recording.
        if (!held)
            g.reserved = {true, from, 1};
        SendReturnRequest(from, n.type, 0, {held ? 1 : 0});
        return;
    }
    case kAppNotifyStopConnection + kAppNotifyErrorReturn:
        // The holder is inside an SDK call: ask again shortly.
        if (g.stop.active && from == g.stop.holder && g.stop.repostAt == 0)
            g.stop.repostAt = TickCount() + kRepostTicks;
        return;
    default:
        return;
    }
}

} // namespace

void ServerTimer(CFRunLoopTimerRef, void*) {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    if (g.role == kVKRoleServer)
        CheckStop(g);
}

void NotificationToServer(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef userInfo) {
    try {
        Notice n;
        // The claimed sender is checked against the real poster here, which is why HandleRequest
        // can use n.from alone for its ownership tests.
        if (!ReadNotice(userInfo, &n) || n.to != 0 || !PostedBy(n.from))
            return;
        NotifyParam& g = gThisNotifyParam();
        Guard guard(g.lock);
        if (g.role == kVKRoleServer)
            HandleRequest(g, n);
    } catch (...) {
        std::fprintf(stderr, "AppNotificationMgr: a request to the server failed\n");
    }
}

} // namespace appnotify

using namespace appnotify;

bool IsConnected() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    return g.connection.valid;
}

bool IsReserved() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    return g.reserved.valid;
}

vkResult StopConnection() {
    NotifyParam& g = gThisNotifyParam();
    {
        Guard guard(g.lock);
        if (g.role != kVKRoleServer)
            return kVKErrNullHandle;
        vkResult result = BeginStop(g, true, 0);
        if (result != kStopPending)
            return result;
    }
    // Turn the loop until the holder has let go; the server's own handlers run meanwhile.
    for (;;) {
        {
            Guard guard(g.lock);
            CheckStop(g);
            if (g.stop.finished && !g.stop.active) {
                // The result is picked up once. Resetting finished also ends the time in which
                // NotifyIfFree treats the camera as passing to the server.
                g.stop.finished = false;
                return g.stop.result;
            }
        }
        // The holder's reset request is delivered from this loop and its handler takes the lock,
        // so the lock is not held here.
        RunCurrentEventLoop(kEventDurationMillisecond);
    }
}

vkResult SetConnectionFlag(UInt32 identity, UInt32 option) {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    if (g.role != kVKRoleServer)
        return kVKErrNullHandle;
    return RecordConnection(g, SInt32(identity), option == 1 ? 1 : 0);
}

vkResult ResetConnectionFlag() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    if (g.role != kVKRoleServer)
        return kVKErrNullHandle;
    // A client's holding is left alone, and the result is 0 whether or not the server held the
    // camera.
    if (g.connection.valid && g.connection.client == 0)
        g.connection = {};
    NotifyIfFree(g);
    return 0;
}
