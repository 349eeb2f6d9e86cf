#include "VKSDK_Source/AppNotificationMgr.h"

#include "VKSDK_Source/VKErrors.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "hitoolbox/EventLoop.h"
#include "toolbox/Clock.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

const CFStringRef kToServer = CFSTR("Ptarmigan_ToServer");
const CFStringRef kFromServer = CFSTR("Ptarmigan_FromServer");

// Request state, the low four bits of the status word.
constexpr UInt32 kStateMask = 0x0F;
constexpr UInt32 kStateIdle = 0;
constexpr UInt32 kStateWaiting = 1;
constexpr UInt32 kStateReplied = 2;
constexpr UInt32 kStateErrorReply = 6;
constexpr UInt32 kInSDKCall = 0x10000000;

// A busy answer is asked again no sooner than this, so two programs do not flood the bus.
constexpr UInt32 kRepostTicks = 6;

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

NotifyParam& gThisNotifyParam() {
    static NotifyParam* p = new NotifyParam;
    return *p;
}

using Guard = std::lock_guard<std::recursive_mutex>;

void ReportMissingCenter() {
    std::fprintf(stderr, "Assertion failed: center != NULL, file VKSDK_Source/Tools/AppNotificationMgr\n");
    std::abort();
}

CFNotificationCenterRef Center() {
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    if (!center)
        ReportMissingCenter();
    return center;
}

void SetNumber(CFMutableDictionaryRef d, CFStringRef key, SInt32 value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

const CFStringRef kParamKeys[5] = {CFSTR("NotifyParam1"), CFSTR("NotifyParam2"), CFSTR("NotifyParam3"),
                                   CFSTR("NotifyParam4"), CFSTR("NotifyParam5")};

CFDictionaryRef CreateNotificationDictionary(const Notice& n) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    SInt32 count = std::clamp<SInt32>(n.count, 0, 5);
    SetNumber(d, CFSTR("NotifyType"), n.type);
    SetNumber(d, CFSTR("NotifyFrom"), n.from);
    SetNumber(d, CFSTR("NotifyTo"), n.to);
    SetNumber(d, CFSTR("NotifyErrCode"), n.err);
    SetNumber(d, CFSTR("NotifyParamCnt"), count);
    for (SInt32 i = 0; i < count; ++i)
        SetNumber(d, kParamKeys[i], n.params[size_t(i)]);
    return d;
}

// A missing or foreign-typed value reads as 0.
SInt32 GetUInt32NumFromDictionary(CFDictionaryRef d, CFStringRef key) {
    const void* v = CFDictionaryGetValue(d, key);
    SInt32 out = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &out);
    return out;
}

bool ReadNotice(CFDictionaryRef d, Notice* n) {
    if (!d || CFGetTypeID(d) != CFDictionaryGetTypeID())
        return false;
    n->type = GetUInt32NumFromDictionary(d, CFSTR("NotifyType"));
    n->from = GetUInt32NumFromDictionary(d, CFSTR("NotifyFrom"));
    n->to = GetUInt32NumFromDictionary(d, CFSTR("NotifyTo"));
    n->err = GetUInt32NumFromDictionary(d, CFSTR("NotifyErrCode"));
    n->count = std::clamp<SInt32>(GetUInt32NumFromDictionary(d, CFSTR("NotifyParamCnt")), 0, 5);
    for (SInt32 i = 0; i < n->count; ++i)
        n->params[size_t(i)] = GetUInt32NumFromDictionary(d, kParamKeys[i]);
    return true;
}

void Post(CFStringRef name, const Notice& n) {
    CFDictionaryRef d = CreateNotificationDictionary(n);
    CFNotificationCenterPostNotification(Center(), name, nullptr, d, true);
    CFRelease(d);
}

void SendNotificationToServer(SInt32 type, SInt32 from, const std::vector<SInt32>& params) {
    Notice n;
    n.type = type;
    n.from = from;
    n.count = SInt32(std::min<size_t>(params.size(), 5));
    std::copy_n(params.begin(), n.count, n.params.begin());
    Post(kToServer, n);
}

void SendNotificationFromServer(const Notice& n) { Post(kFromServer, n); }

void SendReturnRequest(SInt32 to, SInt32 type, vkResult err, std::vector<SInt32> params = {}) {
    Notice n;
    n.type = type + kAppNotifyReturn;
    n.to = to;
    n.err = SInt32(err);
    n.count = SInt32(std::min<size_t>(params.size(), 5));
    std::copy_n(params.begin(), n.count, n.params.begin());
    SendNotificationFromServer(n);
}

void SendErrorReturnRequest(SInt32 to, SInt32 type, vkResult err) {
    Notice n;
    n.type = type + kAppNotifyErrorReturn;
    n.to = to;
    n.err = SInt32(err);
    SendNotificationFromServer(n);
}

bool OfThisUser(pid_t pid) {
    struct stat st {};
    std::string proc = "/proc/" + std::to_string(pid);
    return stat(proc.c_str(), &st) == 0 && st.st_uid == getuid();
}

// Only the process that holds the server's bus name speaks for the server.
bool PostedByServer() {
    pid_t poster = vardo::CFNotificationGetPosterPID();
    return poster > 0 && poster == vardo::CFNotificationGetNameOwnerPID(kAppNotifyServerBusName) &&
           OfThisUser(poster);
}

// A request speaks only for the process that posted it.
bool PostedBy(SInt32 identity) {
    pid_t poster = vardo::CFNotificationGetPosterPID();
    return poster > 0 && poster == identity && OfThisUser(poster);
}

UInt32 Elapsed(UInt32 since) { return TickCount() - since; }

// ---- server ----

void NotifyIfFree(NotifyParam& g) {
    // A holder that let go for the server's own open leaves the camera to the server, not free.
    bool serverTakes = g.stop.finished && g.stop.forServer && g.stop.result == 0;
    if (g.connection.valid || g.reserved.valid || g.stop.active || serverTakes || !g.notifyWhenFree)
        return;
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

vkResult RecordConnection(NotifyParam& g, SInt32 identity, SInt32 option) {
    if (g.connection.valid)
        return kVKErrCameraHeld;
    g.connection = {true, identity, option};
    if (option == 0)
        g.notifyWhenFree = true;
    return 0;
}

const Registration* LatestRegistration(const NotifyParam& g, SInt32 client) {
    const Registration* found = nullptr;
    for (const Registration& r : g.registrations)
        if (r.used && r.client == client && (!found || r.serial > found->serial))
            found = &r;
    return found;
}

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
    s.notice.type = kAppNotifyStopConnection;
    s.notice.to = s.holder;
    s.notice.count = 3;
    s.notice.params = {SInt32(kAppNotifyReleaseCamera), r->callback, r->context, 0, 0};
    s.start = TickCount();
    SendNotificationFromServer(s.notice);
    return kStopPending;
}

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
    if (freed && !g.stop.active)
        NotifyIfFree(g);
}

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

void ServerTimer(CFRunLoopTimerRef, void*) {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    if (g.role == kVKRoleServer)
        CheckStop(g);
}

void HandleRequest(NotifyParam& g, const Notice& n) {
    const SInt32 from = n.from;
    DropGoneClients(g);
    switch (n.type) {
    case kAppNotifyRegisterCallBack: {
        auto free = std::find_if(g.registrations.begin(), g.registrations.end(), [](auto& r) { return !r.used; });
        if (free == g.registrations.end()) {
            SendReturnRequest(from, n.type, kVKErrNotForSource, {0});
            return;
        }
        *free = {true, from, n.params[0], n.params[1], ++g.registrationSerial};
        SendReturnRequest(from, n.type, 0, {SInt32(free - g.registrations.begin()) + 1});
        return;
    }
    case kAppNotifyUnregisterCallBack: {
        SInt32 number = n.params[0];
        vkResult result = kVKErrInvalidArgument;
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
        g.reserved = {};
        SendReturnRequest(from, n.type, result);
        NotifyIfFree(g);
        return;
    }
    case kAppNotifyResetConnectionFlag:
        if (g.connection.valid && g.connection.client == from)
            g.connection = {};
        SendReturnRequest(from, n.type, 0);
        CheckStop(g);
        NotifyIfFree(g);
        return;
    case kAppNotifyGetConnectionFlagStatus: {
        bool held = g.connection.valid || (g.reserved.valid && g.reserved.client != from);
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

void NotificationToServer(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef userInfo) {
    try {
        Notice n;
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

// ---- client ----

bool ClientIsFree(const NotifyParam& g) { return g.status == 0 && g.callDepth == 0 && !g.sdkCall; }

void UpdateCallBit(NotifyParam& g) {
    if (g.callDepth > 0 || g.sdkCall)
        g.status |= kInSDKCall;
    else
        g.status &= ~kInSDKCall;
}

void SignalDueCallbacks(NotifyParam& g) {
    if (!g.dueCallbacks.empty() && g.callbackSource && ClientIsFree(g)) {
        CFRunLoopSourceSignal(g.callbackSource);
        CFRunLoopWakeUp(g.loop);
    }
}

// Runs outside the notification's own delivery, so a callback may itself open or close the
// camera and have the server's replies delivered meanwhile.
void PerformDueCallbacks(void*) {
    NotifyParam& g = gThisNotifyParam();
    for (;;) {
        vkEventCallback callback = nullptr;
        vkEventParam param{};
        {
            Guard guard(g.lock);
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

void AnswerBusy(NotifyParam& g, const Notice& stopNotice) {
    Notice n;
    n.type = stopNotice.type + kAppNotifyErrorReturn;
    n.from = g.identity;
    n.to = stopNotice.from;
    Post(kToServer, n);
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
        g.dueCallbacks.emplace_back(UInt32(n.params[0]), n.params[1]);
        SignalDueCallbacks(g);
    } catch (...) {
        std::fprintf(stderr, "AppNotificationMgr: a notice from the server failed\n");
    }
}

vkResult ClientRequest(SInt32 type, const std::vector<SInt32>& params, std::array<SInt32, 5>* reply = nullptr,
    SInt32* replyCount = nullptr) {
    NotifyParam& g = gThisNotifyParam();
    {
        Guard guard(g.lock);
        if (g.role != kVKRoleClient)
            return kVKErrNullHandle;
        if ((g.status & kStateMask) != kStateIdle)
            return kVKErrGeneral;
        g.targetType = type;
        g.result = 0;
        g.replyCount = 0;
        g.reply = {};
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
                if (type != kAppNotifyCloseConnection) {
                    result = g.result;
                    break;
                }
                // The server is busy with another client's open: ask again.
                if (repostAt == 0) {
                    repostAt = TickCount() + kRepostTicks;
                } else if (SInt32(TickCount() - repostAt) >= 0) {
                    repostAt = 0;
                    g.status = (g.status & ~kStateMask) | kStateWaiting;
                    SendNotificationToServer(type, g.identity, params);
                }
            }
            if (Elapsed(start) >= kAppNotifyWaitTicks) {
                result = kVKErrNoAnswer;
                break;
            }
        }
        RunCurrentEventLoop(kEventDurationMillisecond);
    }
    Guard guard(g.lock);
    --g.callDepth;
    g.status &= ~kStateMask;
    UpdateCallBit(g);
    SignalDueCallbacks(g);
    return result;
}

} // namespace

void InitThisObject(UInt32 role) {
    TermThisObject();
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    g.role = (role == kVKRoleClient || role == kVKRoleServer) ? role : kVKRoleNone;
    if (g.role == kVKRoleNone)
        return;
    g.loop = CFRunLoopGetCurrent();
    if (g.role == kVKRoleClient) {
        g.identity = SInt32(getpid());
        CFRunLoopSourceContext ctx{};
        ctx.perform = PerformDueCallbacks;
        g.callbackSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
        CFRunLoopAddSource(g.loop, g.callbackSource, kCFRunLoopCommonModes);
        CFNotificationCenterAddObserver(Center(), &g, NotificationFromServer, kFromServer, nullptr,
            CFNotificationSuspensionBehaviorDeliverImmediately);
    } else {
        if (!vardo::CFNotificationClaimSenderName(kAppNotifyServerBusName))
            std::fprintf(stderr, "AppNotificationMgr: %s is taken; clients will not hear this server\n",
                kAppNotifyServerBusName);
        g.timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.1, 0.1, 0, 0, ServerTimer, nullptr);
        CFRunLoopAddTimer(g.loop, g.timer, kCFRunLoopCommonModes);
        CFNotificationCenterAddObserver(Center(), &g, NotificationToServer, kToServer, nullptr,
            CFNotificationSuspensionBehaviorDeliverImmediately);
    }
}

void TermThisObject() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    if (g.role != kVKRoleNone)
        CFNotificationCenterRemoveEveryObserver(Center(), &g);
    if (g.role == kVKRoleServer)
        vardo::CFNotificationReleaseSenderName(kAppNotifyServerBusName);
    if (g.callbackSource) {
        CFRunLoopSourceInvalidate(g.callbackSource);
        CFRelease(g.callbackSource);
    }
    if (g.timer) {
        CFRunLoopTimerInvalidate(g.timer);
        CFRelease(g.timer);
    }
    g.role = kVKRoleNone;
    g.identity = 0;
    g.status = 0;
    g.callDepth = 0;
    g.sdkCall = false;
    g.openOption = 0;
    g.loop = nullptr;
    g.targetType = 0;
    g.result = 0;
    g.reply = {};
    g.replyCount = 0;
    g.callbacks.clear();
    g.nextKey = 1;
    g.dueCallbacks.clear();
    g.callbackSource = nullptr;
    g.registrations = {};
    g.registrationSerial = 0;
    g.reserved = {};
    g.connection = {};
    g.notifyWhenFree = false;
    g.stop = {};
    g.timer = nullptr;
}

UInt32 GetThisObjectType() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    return g.role;
}

UInt32 GetThisObjectRef() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    return g.role == kVKRoleClient ? UInt32(g.identity) : 0;
}

bool IsConnected() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    return g.connection.valid;
}

void SetOpenSourceOption(UInt32 option) {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    g.openOption = option == 1 ? 1 : 0;
}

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
        g.callbacks.push_back({key, callback, context, 0});
    }
    std::array<SInt32, 5> reply{};
    SInt32 count = 0;
    vkResult result = ClientRequest(kAppNotifyRegisterCallBack, {key, SInt32(context)}, &reply, &count);
    Guard guard(g.lock);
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
    return ClientRequest(kAppNotifyUnregisterCallBack, {SInt32(registration)});
}

vkResult CloseConnectionReqTask() { return ClientRequest(kAppNotifyCloseConnection, {0}); }

vkResult SetConnectionFlagReqTask(UInt32 identity, UInt32 option) {
    return ClientRequest(kAppNotifySetConnectionFlag, {SInt32(identity), SInt32(option)});
}

vkResult ResetConnectionFlagReqTask() { return ClientRequest(kAppNotifyResetConnectionFlag, {}); }

vkResult GetConnectionFlagStatusReqTask(UInt32* held) {
    std::array<SInt32, 5> reply{};
    SInt32 count = 0;
    vkResult result = ClientRequest(kAppNotifyGetConnectionFlagStatus, {}, &reply, &count);
    if (result == 0 && count < 1)
        result = kVKErrGeneral;
    if (result == 0 && held)
        *held = reply[0] != 0 ? 1 : 0;
    return result;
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
                g.stop.finished = false;
                return g.stop.result;
            }
        }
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
    if (g.connection.valid && g.connection.client == 0)
        g.connection = {};
    NotifyIfFree(g);
    return 0;
}

VK_EXPORT vkResult VKRegisterHaulierCallbackFunction(vkEventCallback callback, UInt32 context, UInt32* registration) {
    try {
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
