// The camera sharing's notices as they travel, who may post them, and the role's start and end;
// the server and client halves stand in AppNotificationServer.cpp and AppNotificationClient.cpp.
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/AppNotificationShared.h"

#include "corefoundation/CFNumber.h"
#include "toolbox/Clock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace appnotify {

const CFStringRef kToServer = CFSTR("Ptarmigan_ToServer");
const CFStringRef kFromServer = CFSTR("Ptarmigan_FromServer");

// Allocated once and never deleted, so no destructor takes the state away from code that still
// runs while the process exits.
NotifyParam& gThisNotifyParam() {
    static NotifyParam* p = new NotifyParam;
    return *p;
}

namespace {

void ReportMissingCenter() {
    std::fprintf(stderr, "Assertion failed: center != NULL, file VKSDK_Source/Tools/AppNotificationMgr\n");
    std::abort();
}

// The dictionary retains the number, so the release gives up just the reference from the create
// call.
void SetNumber(CFMutableDictionaryRef d, CFStringRef key, SInt32 value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

const CFStringRef kParamKeys[5] = {CFSTR("NotifyParam1"), CFSTR("NotifyParam2"), CFSTR("NotifyParam3"),
                                   CFSTR("NotifyParam4"), CFSTR("NotifyParam5")};

// The caller owns the result and must release it. Parameters beyond the count are not stored: a
// count of 3 writes NotifyParam1 to NotifyParam3.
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

// Compares the owner of the process's /proc directory with the user running this process. Once the
// process has ended, stat fails and the answer is false.
bool OfThisUser(pid_t pid) {
    struct stat st {};
    std::string proc = "/proc/" + std::to_string(pid);
    return stat(proc.c_str(), &st) == 0 && st.st_uid == getuid();
}

} // namespace

CFNotificationCenterRef Center() {
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    if (!center)
        ReportMissingCenter();
    return center;
}

bool ReadNotice(CFDictionaryRef d, Notice* n) {
    if (!d || CFGetTypeID(d) != CFDictionaryGetTypeID())
        return false;
    n->type = GetUInt32NumFromDictionary(d, CFSTR("NotifyType"));
    n->from = GetUInt32NumFromDictionary(d, CFSTR("NotifyFrom"));
    n->to = GetUInt32NumFromDictionary(d, CFSTR("NotifyTo"));
    n->err = GetUInt32NumFromDictionary(d, CFSTR("NotifyErrCode"));
    // The count comes from another process, so it is clamped before it bounds the loop over five
    // keys and slots: 9 reads as 5 and -2 as 0.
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

// Only the process that holds the server's bus name speaks for the server.
bool PostedByServer() {
    pid_t poster = vardo::CFNotificationGetPosterPID();
    // The poster must be above 0 before the comparison counts, so two equal but non-positive
    // process IDs do not pass.
    return poster > 0 && poster == vardo::CFNotificationGetNameOwnerPID(kAppNotifyServerBusName) &&
           OfThisUser(poster);
}

// A request speaks only for the process that posted it.
bool PostedBy(SInt32 identity) {
    // The identity is the notice's own claim about its sender. A claim of 0, the server's
    // identity, fails because the poster must be above 0.
    pid_t poster = vardo::CFNotificationGetPosterPID();
    return poster > 0 && poster == identity && OfThisUser(poster);
}

// Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32.
UInt32 Elapsed(UInt32 since) { return TickCount() - since; }

} // namespace appnotify

using namespace appnotify;

void InitThisObject(UInt32 role) {
    // Ending the earlier role first keeps a second call from leaving two observers or sources
    // behind. With a role other than client or server, the call amounts to that ending.
    TermThisObject();
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    g.role = (role == kVKRoleClient || role == kVKRoleServer) ? role : kVKRoleNone;
    if (g.role == kVKRoleNone)
        return;
    // The callback source or the server's timer is put on this loop, so the calling thread must
    // keep turning it for either to run.
    g.loop = CFRunLoopGetCurrent();
    if (g.role == kVKRoleClient) {
        g.identity = SInt32(getpid());
        CFRunLoopSourceContext ctx{};
        ctx.perform = PerformDueCallbacks;
        g.callbackSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
        CFRunLoopAddSource(g.loop, g.callbackSource, kCFRunLoopCommonModes);
        // The address of the shared state is the observer key by which TermThisObject later
        // removes the observer.
        CFNotificationCenterAddObserver(Center(), &g, NotificationFromServer, kFromServer, nullptr,
            CFNotificationSuspensionBehaviorDeliverImmediately);
    } else {
        // A taken name does not end the server role: requests still come in, but PostedByServer in
        // the clients refuses the answers.
        if (!vardo::CFNotificationClaimSenderName(kAppNotifyServerBusName))
            std::fprintf(stderr, "AppNotificationMgr: %s is taken; clients will not hear this server\n",
                kAppNotifyServerBusName);
        // Fires every 0.1 seconds, so a pending stop is finished, timed out or repeated even when
        // no request comes in.
        g.timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.1, 0.1, 0, 0, ServerTimer, nullptr);
        CFRunLoopAddTimer(g.loop, g.timer, kCFRunLoopCommonModes);
        CFNotificationCenterAddObserver(Center(), &g, NotificationToServer, kToServer, nullptr,
            CFNotificationSuspensionBehaviorDeliverImmediately);
    }
}

void TermThisObject() {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    // Without a role nothing was observed, and Center, which aborts the process when there is no
    // center, is not called.
    if (g.role != kVKRoleNone)
        CFNotificationCenterRemoveEveryObserver(Center(), &g);
    if (g.role == kVKRoleServer)
        vardo::CFNotificationReleaseSenderName(kAppNotifyServerBusName);
    if (g.callbackSource) {
        // Invalidating takes the source off the run loop; the release then gives up the create
        // call's reference.
        CFRunLoopSourceInvalidate(g.callbackSource);
        CFRelease(g.callbackSource);
    }
    if (g.timer) {
        CFRunLoopTimerInvalidate(g.timer);
        CFRelease(g.timer);
    }
    // The role and the handles are cleared last because the steps above read them to know what to
    // undo.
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

void SetOpenSourceOption(UInt32 option) {
    NotifyParam& g = gThisNotifyParam();
    Guard guard(g.lock);
    // Just 1 is kept as it is; another value, such as 2, becomes 0.
    g.openOption = option == 1 ? 1 : 0;
}
