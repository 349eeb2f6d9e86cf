// The controller's own operations: the start sequence, accepting resolved cameras, loading and
// unloading Skyhook, the messages of the ping thread and the power and session events.
#include "lookout/CMyController.h"

#include "lookout/Common/CMyDictionary.h"
#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "toolbox/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

struct FetchContext {
    ICACopyObjectPropertyDictionaryPB pb{};
    CFDictionaryRef dict = nullptr;
    CMyController* controller = nullptr;
};

struct UnloadContext {
    ICAUnloadDeviceModulePB pb{};
    CMyController* controller = nullptr;
};

// The controllers alive in this process: a completion for one that has gone is dropped.
CMyController* gController = nullptr;

void FetchCompletion(ICAHeader* header) {
    try {
        std::unique_ptr<FetchContext> ctx(reinterpret_cast<FetchContext*>(header->refcon));
        if (ctx->controller != gController || !gController) {
            if (ctx->dict)
                CFRelease(ctx->dict);
            return;
        }
        gController->propertyDictionaryFetched(ctx->pb.object, header->err);
        // The controller took the dictionary when it was still waiting for it.
    } catch (...) {
        MyLogException("FetchCompletion");
    }
}

void UnloadCompletion(ICAHeader* header) {
    try {
        std::unique_ptr<UnloadContext> ctx(reinterpret_cast<UnloadContext*>(header->refcon));
        if (ctx->controller == gController && gController)
            gController->unloadCompleted(ctx->pb.deviceObject, header->err);
    } catch (...) {
        MyLogException("UnloadCompletion");
    }
}

FetchContext* gFetching = nullptr;

// Seconds on the injectable clock.
double Now() { return std::chrono::duration<double>(vardo::MonotonicNow()).count(); }

CFDataRef CreateAddressData(CFStringRef address) {
    return address ? CFStringCreateExternalRepresentation(nullptr, address, kCFStringEncodingUTF8, '*') : nullptr;
}

// Sets *timer (made on the first call, on this thread's run loop) to fire in `seconds`; false
// when it cannot be made (said in the log).
bool ArmTimer(CFRunLoopTimerRef* timer, double seconds, CFRunLoopTimerCallBack fired, void* info, const char* who) {
    CFAbsoluteTime fire = CFAbsoluteTimeGetCurrent() + seconds;
    if (*timer) {
        CFRunLoopTimerSetNextFireDate(*timer, fire);
        return true;
    }
    CFRunLoopTimerContext context{0, info, nullptr, nullptr, nullptr};
    *timer = CFRunLoopTimerCreate(nullptr, fire, 3.1536e8, 0, 0, fired, &context);
    if (!*timer) {
        MyLogReturnsNULL(__FILE__, __LINE__, who, "CFRunLoopTimerCreate");
        return false;
    }
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), *timer, kCFRunLoopCommonModes);
    return true;
}

} // namespace

CMyController::CMyController(PowerSessionSource* events) : m_events(events) {
    if (!m_events) {
        m_ownedEvents = CreateSystemPowerSessionSource();
        m_events = m_ownedEvents;
    }
    gController = this;
}

CMyController::~CMyController() {
    if (gController == this)
        gController = nullptr;
    for (CFRunLoopTimerRef t : {m_quitWait, m_answerWait, m_reloadWait, m_retryWait})
        if (t) {
            CFRunLoopTimerInvalidate(t);
            CFRelease(t);
        }
    while (!m_late.empty())
        forgetOldestLate();
    for (Candidate& c : m_candidates)
        CFRelease(c.service);
    for (Retry& r : m_retries)
        CFRelease(r.service);
    if (m_current)
        CFRelease(m_current);
    if (m_reloading)
        CFRelease(m_reloading);
    if (m_events)
        m_events->Stop();
    delete m_ownedEvents;
    if (m_ObjectPropertyDictionary)
        CFRelease(m_ObjectPropertyDictionary);
}

bool CMyController::Start() {
    if (!m_deviceModule.IsValid()) {
        MyLog(CFSTR("FatalError: m_deviceModule.IsValid"));
        return false;
    }
    if (!m_initiatorGUID.IsValid()) {
        MyLog(CFSTR("FatalError: m_initiatorGUID.IsValid"));
        return false;
    }
    if (!m_targetApplication.IsValid()) {
        MyLog(CFSTR("FatalError: m_targetApplication.IsValid"));
        return false;
    }
    if (!m_deviceList.IsValid()) {
        MyLog(CFSTR("FatalError: m_deviceList.IsValid"));
        return false;
    }
    if (!StartServiceBrowse()) {
        MyLog(CFSTR("FatalError: StartServiceBrowse"));
        return false;
    }
    if (!RegisterICAEventNotification()) {
        MyLog(CFSTR("FatalError: RegisterICAEventNotification"));
        return false;
    }
    ReadPingInterval(&m_pingInterval);
    if (m_pingInterval > 0 && m_pingThread.CreateThread() != noErr) {
        MyLog(CFSTR("FatalError: createPingThread"));
        return false;
    }
    if (!m_events || !m_events->StartSession(this)) {
        MyLog(CFSTR("FatalError: StartFastUserSwitchWatcher"));
        return false;
    }
    if (!m_events->StartPower(this)) {
        MyLogReturnsNULL(__FILE__, __LINE__, "Init", "IORegisterForSystemPower");
        MyLog(CFSTR("FatalError: CMySleepNotification::Init"));
        return false;
    }
    return true;
}

bool CMyController::checkInitiatorGUID(CFDataRef txt, bool* namesThisComputer) const {
    return ::checkInitiatorGUID(m_initiatorGUID, txt, namesThisComputer);
}

// ---- Bonjour

// One camera at a time, but no candidate holds the others up: a service whose resolve a newer
// one cancelled, or that was found paired while a camera is served, waits its turn; one that
// fails (its resolve, its pairing, its load or its open) gives its place to the next, and so
// does one whose device has not come within kAnswerSeconds (a listener that never answers):
// its device is still taken should it come later. The turns go by rank, a camera that names
// this computer before one that accepts any, and within a rank the one heard last first: the
// camera just switched on is not held behind names heard before it that may never answer.
// While a camera waits for its device, the services not resolved yet are resolved to be ranked.

// The same name, type and domain heard on the same interface.
static bool SameService(CFNetServiceRef a, CFNetServiceRef b) {
    auto eq = [](CFStringRef x, CFStringRef y) { return x && y && CFStringCompare(x, y, 0) == kCFCompareEqualTo; };
    return eq(CFNetServiceGetName(a), CFNetServiceGetName(b)) && eq(CFNetServiceGetType(a), CFNetServiceGetType(b)) &&
           eq(CFNetServiceGetDomain(a), CFNetServiceGetDomain(b)) &&
           vardo::CFNetServiceGetInterfaceIndex(a) == vardo::CFNetServiceGetInterfaceIndex(b);
}

// A service queued already keeps its place unless it now ranks better.
void CMyController::queueCandidate(CFNetServiceRef service, Rank rank, uint64_t heard) {
    CFNetServiceRef s = CopyServiceName(service);
    if (!s)
        return;
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it)
        if (SameService(it->service, s)) {
            if (it->rank <= rank) {
                CFRelease(s);
                return;
            }
            CFRelease(it->service);
            m_candidates.erase(it);
            break;
        }
    auto at = m_candidates.begin();
    while (at != m_candidates.end() && (at->rank < rank || (at->rank == rank && at->heard > heard)))
        ++at;
    m_candidates.insert(at, Candidate{s, rank, heard});
}

// Removes (and releases) the first of items whose service is `service`.
template <class Items>
static void DropService(Items& items, CFNetServiceRef service) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (SameService(it->service, service)) {
            CFRelease(it->service);
            items.erase(it);
            return;
        }
}

void CMyController::dropCandidate(CFNetServiceRef service) { DropService(m_candidates, service); }

bool CMyController::startResolve(CFNetServiceRef service, int purpose, Rank rank, uint64_t heard) {
    m_resolvingRank = rank;
    m_resolvingHeard = heard;
    return StartServiceResolve(service, purpose);
}

// With the place free the best candidate is resolved to be loaded; while the list's camera
// waits for its device, the next not resolved yet is resolved to be ranked.
void CMyController::resolveNext() {
    while (m_active && !ResolvingService() && !m_candidates.empty()) {
        auto next = m_candidates.begin();
        int purpose = 1;
        if (m_deviceList.Count() > 0) {
            if (m_deviceList.GetICAObjectAtIndex(0) != 0)
                return;
            while (next != m_candidates.end() && next->rank != Rank::Unresolved)
                ++next;
            if (next == m_candidates.end())
                return;
            purpose = kRankOnly;
        }
        Candidate c = *next;
        m_candidates.erase(next);
        bool started = IsServiceAnnounced(c.service) && startResolve(c.service, purpose, c.rank, c.heard);
        CFRelease(c.service);
        if (started)
            return;
    }
}

void CMyController::resolveEnded() { resolveNext(); }

// The camera at index failed before its device came: it leaves the list to the next.
void CMyController::giveUpCurrent(CFIndex index, const char* why) {
    MyLog(CFSTR("INFO: %s; the next camera may be taken"), why);
    m_deviceList.RemoveAtIndex(index);
    if (m_current) {
        CFRelease(m_current);
        m_current = nullptr;
    }
}

// The camera at index has not got its device: it leaves the list to the next, and its load,
// still under way, is remembered.
void CMyController::letLate(CFIndex index, const char* why) {
    CFStringRef address = m_deviceList.GetIPAddressAtIndex(index);
    if (m_current && address) {
        if (m_late.size() >= kMaxLate)
            forgetOldestLate();
        CFRetain(address);
        m_late.push_back(Late{m_current, address, m_deviceList.GetPortAtIndex(index), Now(), true});
        m_current = nullptr;
    }
    giveUpCurrent(index, why);
}

// A new load for address and port: a device that comes for them is its own, not that of a load
// given up before (a camera switched off and on again, or announced anew, answering late).
void CMyController::forgetLateAt(CFStringRef address, SInt32 port) {
    for (auto it = m_late.begin(); it != m_late.end();)
        if (it->port == port && CFStringCompare(it->address, address, 0) == kCFCompareEqualTo) {
            CFRelease(it->service);
            CFRelease(it->address);
            it = m_late.erase(it);
        } else {
            ++it;
        }
}

void CMyController::forgetOldestLate() {
    CFRelease(m_late.front().service);
    CFRelease(m_late.front().address);
    m_late.pop_front();
}

void CMyController::waitForAnswer() { ArmTimer(&m_answerWait, m_answerSeconds, answerWaitEnded, this, "waitForAnswer"); }

void CMyController::answerWaitEnded(CFRunLoopTimerRef, void* info) {
    try {
        auto* controller = static_cast<CMyController*>(info);
        CMyDeviceList& list = controller->m_deviceList;
        for (CFIndex i = 0; i < list.Count(); ++i)
            if (list.GetICAObjectAtIndex(i) == 0) {
                controller->letLate(i, "the camera has not answered yet");
                controller->resolveNext();
                return;
            }
    } catch (...) {
        MyLogException("answerWaitEnded");
    }
}

// A device of ours for no item of the list: a load given up waiting for, whose camera answered
// after all. It is taken when it came within kLateSeconds and no other camera is in use, else
// unloaded (and tried again in its turn while its service is announced), however late it came.
CMyController::LateDevice CMyController::takeLate(ICAObject device, CFStringRef address, SInt32 port) {
    auto it = m_late.begin();
    while (it != m_late.end() && !(it->port == port && CFStringCompare(it->address, address, 0) == kCFCompareEqualTo))
        ++it;
    if (it == m_late.end())
        return LateDevice::NotLate;
    Late late = *it;
    m_late.erase(it);
    LateDevice taken = LateDevice::Unloaded;
    const bool inUse = m_deviceList.Count() > 0 && m_deviceList.GetICAObjectAtIndex(0) != 0;
    const bool expired = Now() - late.since > kLateSeconds;
    if (!late.wanted || !m_active) {
        MyLog(CFSTR("INFO: a camera given up answered after its service went or the cameras were released; unloading it"));
        unloadDeviceModule(device);
    } else if (inUse || expired) {
        if (inUse)
            MyLog(CFSTR("WARNING: a camera given up answered while another is in use; unloading it until its turn"));
        else
            MyLog(CFSTR("WARNING: a camera given up answered more than %d s later; unloading it until its turn"),
                int(kLateSeconds));
        unloadDeviceModule(device);
        queueCandidate(late.service, Rank::Unresolved, 0);
        resolveNext();
    } else {
        MyLog(CFSTR("INFO: a camera given up answered; taking it"));
        if (m_deviceList.Count() > 0)
            letLate(0, "another camera answered first");
        if (m_deviceList.Add(CFNetServiceGetName(late.service), address, port) &&
            m_deviceList.SetICAObject(address, port, long(device))) {
            m_current = late.service;
            late.service = nullptr;
            taken = LateDevice::Taken;
        }
    }
    if (late.service)
        CFRelease(late.service);
    CFRelease(late.address);
    return taken;
}

void CMyController::serviceAdded(CFNetServiceRef service) {
    // The resolve this one cancels is asked again once the announcements have passed.
    if (CFNetServiceRef cancelled = ResolvingService())
        queueCandidate(cancelled, m_resolvingRank, m_resolvingHeard);
    startResolve(service, 1, Rank::Unresolved, ++m_heard);
}

void CMyController::serviceRemoved(CFNetServiceRef service) {
    dropCandidate(service);
    forgetRetry(service);
    if (m_reloading && SameService(m_reloading, service))
        endReload();
    for (Late& l : m_late)
        if (SameService(l.service, service))
            l.wanted = false;
    CFStringRef name = CFNetServiceGetName(service);
    if (m_deviceList.Count() > 1) {
        MyLog(CFSTR("CMyController::serviceRemoved nItems=%d"), int(m_deviceList.Count()));
        m_deviceList.Show();
    }
    // A namesake heard on another interface is another device.
    const CFIndex index = m_deviceList.IndexOfService(name, vardo::CFNetServiceGetInterfaceIndex(service));
    long object = m_deviceList.GetICAObjectAtIndex(index);
    if (object != 0)
        unloadDeviceModule(ICAObject(object));
    else
        m_deviceList.RemoveAtIndex(index);
    if (m_current && m_deviceList.Count() == 0) {
        CFRelease(m_current);
        m_current = nullptr;
    }
    resolveNext();
}

void CMyController::serviceResolved(CFNetServiceRef service, int purpose) {
    CFStringRef name = CFNetServiceGetName(service);
    CFArrayRef addressing = CFNetServiceGetAddressing(service);
    CFDataRef txt = CFNetServiceGetTXTData(service);
    char text[256] = {};
    UInt16 port = 0;
    const char* picked = addressing ? GetIPAddressFromAddressing(addressing, text, &port) : nullptr;
    CFStringRef address = CreateIPAddressFromAsciiString(picked ? picked : "");
    if (!address)
        return;
    bool namesThisComputer = false;
    if (picked && (purpose == 1 || purpose == kRankOnly) && m_active && name &&
        checkInitiatorGUID(txt, &namesThisComputer)) {
        const Rank rank = namesThisComputer ? Rank::PairedHere : Rank::PairedAny;
        if (m_deviceList.Count() > 0 && purpose == 1) {
            MyLog(CFSTR("WARNING: already item in device list"));
            m_deviceList.Show();
        }
        const bool betterWaits =
            m_resolvingRank != Rank::Reload && !m_candidates.empty() && m_candidates.front().rank < rank;
        if (m_deviceList.Count() > 0 || purpose != 1 || betterWaits) {
            // Its turn comes when the list's camera has gone, in the order of its rank.
            queueCandidate(service, rank, m_resolvingHeard);
        } else if (m_deviceList.Add(name, address, port, vardo::CFNetServiceGetInterfaceIndex(service))) {
            m_current = CopyServiceName(service);
            CFDictionaryRef params = m_deviceModule.CreateLoadParameters(address, port, txt);
            if (!params) {
                giveUpCurrent(0, "no load parameters for the camera");
            } else {
                forgetLateAt(address, port); // a device for this address is this load's
                OSErr err = loadDeviceModule(params);
                const bool later = reloadAgainLater(service, err); // its next try waits for the host
                if (err == noErr) {
                    waitForAnswer();
                } else if (!later) {
                    giveUpCurrent(0, "the camera's module could not be loaded");
                    retryLater(service, "the camera's module could not be loaded", false);
                }
                CFRelease(params);
            }
        }
    }
    CFRelease(address);
}

void CMyController::deviceOpenFailed() {
    // Image Capture could not open the camera asked for: the item still waiting for its device.
    for (CFIndex i = 0; i < m_deviceList.Count(); ++i)
        if (m_deviceList.GetICAObjectAtIndex(i) == 0) {
            // Or one given up waiting for: the event names no device.
            CFNetServiceRef service = m_current ? CopyServiceName(m_current) : nullptr;
            letLate(i, "the camera's module could not open it");
            if (service) { // a camera still starting, its door not open yet
                retryLater(service, "the camera's module could not open it", false);
                CFRelease(service);
            }
            resolveNext();
            return;
        }
    // None waits: the open of a load given up waiting for failed (the newest, as far as can be
    // told): its camera is tried again while announced. Its record stays, should its device come.
    for (auto it = m_late.rbegin(); it != m_late.rend(); ++it)
        if (it->wanted) {
            retryLater(it->service, "the camera's module could not open it", false);
            resolveNext();
            return;
        }
}

// ---- Image Capture

OSErr CMyController::loadDeviceModule(CFDictionaryRef parameters) {
    if (!parameters)
        return paramErr;
    ICALoadDeviceModulePB pb{};
    pb.paramDictionary = parameters;
    OSErr err = ICALoadDeviceModule(&pb, nullptr);
    if (err != noErr)
        MyLogReturnsError(__FILE__, __LINE__, "load", "ICALoadDeviceModule", err);
    return err;
}

OSErr CMyController::fetchPropertyDictionary(ICAObject device) {
    auto* ctx = new FetchContext;
    ctx->controller = this;
    ctx->pb.header.refcon = reinterpret_cast<uintptr_t>(ctx);
    ctx->pb.object = device;
    ctx->pb.theDict = &ctx->dict;
    gFetching = ctx;
    OSErr err = ICACopyObjectPropertyDictionary(&ctx->pb, FetchCompletion);
    if (err != noErr) {
        gFetching = nullptr;
        if (ctx->dict)
            CFRelease(ctx->dict);
        delete ctx;
    }
    return err;
}

OSErr CMyController::requestUnload(ICAObject device) {
    auto* ctx = new UnloadContext;
    ctx->controller = this;
    ctx->pb.header.refcon = reinterpret_cast<uintptr_t>(ctx);
    ctx->pb.deviceObject = device;
    OSErr err = ICAUnloadDeviceModule(&ctx->pb, UnloadCompletion);
    if (err != noErr)
        delete ctx;
    return err;
}

void CMyController::postDisconnect(CFStringRef address) {
    CFMutableDictionaryRef info =
        CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!info)
        return;
    CFDictionarySetValue(info, CFSTR("IPAddress"), address);
    CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterGetDistributedCenter(), kDisconnectNotification,
        kDisconnectObject, info, kCFNotificationDeliverImmediately);
    CFRelease(info);
}

void CMyController::deviceAdded(ICAObject device) {
    if (m_ObjectPropertyDictionary) {
        CFRelease(m_ObjectPropertyDictionary);
        m_ObjectPropertyDictionary = nullptr;
    }
    m_fetchingDevice = device;
    OSErr err = fetchPropertyDictionary(device);
    if (err != noErr) {
        m_fetchingDevice = 0;
        MyLogReturnsError(__FILE__, __LINE__, "handleICADeviceCamera", "ICACopyObjectPropertyDictionary", err);
    }
}

void CMyController::propertyDictionaryFetched(ICAObject device, OSErr err) {
    // The dictionary arrives through the fetch context of this device when the fetch came from
    // Image Capture; a test's fetch hands it over in m_ObjectPropertyDictionary itself.
    if (gFetching && gFetching->pb.object == device) {
        if (gFetching->dict) {
            if (device == m_fetchingDevice && !m_ObjectPropertyDictionary)
                m_ObjectPropertyDictionary = gFetching->dict;
            else
                CFRelease(gFetching->dict);
        }
        gFetching = nullptr;
    }
    if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "myICACompletionForICACopyObjectPropertyDictionaryStub",
            "ICACopyObjectPropertyDictionary : completion", err);
        if (m_ObjectPropertyDictionary && device == m_fetchingDevice) {
            CFRelease(m_ObjectPropertyDictionary);
            m_ObjectPropertyDictionary = nullptr;
        }
        fetchEnded(device);
        return;
    }
    if (device != m_fetchingDevice || !m_ObjectPropertyDictionary) {
        MyLog(CFSTR("INFO: CMyController::myICACompletionForICACopyObjectPropertyDictionary is called but "
                    "m_ObjectPropertyDictionary is NULL."));
        fetchEnded(device);
        return;
    }
    CMyDictionary dict(m_ObjectPropertyDictionary);
    CFTypeRef modulePath = nullptr;
    bool ours = false;
    if (!dict.GetValue(kICADeviceModulePathKey, &modulePath))
        MyLog(CFSTR("Key kICADeviceModulePathKey NOT exist."));
    else if (!modulePath)
        MyLog(CFSTR("Value kICADeviceModulePathKey is NULL."));
    else
        ours = CFGetTypeID(modulePath) == CFStringGetTypeID() && m_deviceModule.Same(static_cast<CFStringRef>(modulePath));
    if (ours) {
        CFStringRef address = nullptr;
        SInt32 port = 0;
        if (dict.GetString(CFSTR("targetAddress"), &address) && address && dict.GetSInt32Value(CFSTR("targetPort"), &port)) {
            bool recorded = m_deviceList.SetICAObject(address, port, long(device));
            LateDevice late = recorded ? LateDevice::NotLate : takeLate(device, address, port);
            if (recorded || late == LateDevice::Taken)
                m_inUseSince[device] = Now();
            if (late != LateDevice::Unloaded) {
                launchHub();
                if (m_pingInterval > 0)
                    startPing(address);
            }
        }
    }
    CFRelease(m_ObjectPropertyDictionary);
    m_ObjectPropertyDictionary = nullptr;
    fetchEnded(device);
}

// The fetch of device has been answered: a quit waiting for it goes on.
void CMyController::fetchEnded(ICAObject device) {
    if (device == m_fetchingDevice)
        m_fetchingDevice = 0;
    quitIfDone();
}

void CMyController::deviceRemoved(ICAObject device) {
    CFStringRef address = m_deviceList.GetIPAddressByICAObject(long(device));
    if (address)
        stopPing(address);
    bool ours = m_deviceList.IndexOfICAObject(long(device)) >= 0;
    m_deviceList.RemoveByICAObject(long(device));
    if (m_deviceList.Count() > 0)
        m_deviceList.Show();
    auto since = m_inUseSince.find(device);
    bool steady = since != m_inUseSince.end() && Now() - since->second >= kSteadySeconds;
    if (since != m_inUseSince.end())
        m_inUseSince.erase(since);
    CFNetServiceRef current = ours ? m_current : nullptr;
    m_current = ours ? nullptr : m_current;
    // Not asked for (an unload takes the item first): the device host went, or the camera's
    // session ended. A camera still announced that had been in use is loaded again (the
    // next load brings the host back); one that went at once is tried again after a wait.
    if (current && steady && IsServiceAnnounced(current)) {
        MyLog(CFSTR("INFO: the camera's device went away while its service is announced; loading it again"));
        endReload();
        m_reloading = current;
        current = nullptr;
        reloadNext();
    } else if (current) {
        retryLater(current, "the camera's device went away at once", false);
    }
    if (current)
        CFRelease(current);
    resolveNext();
}

// The camera being loaded again goes first in the list of candidates. It is registered anew
// before: a new host then knows this agent listens before it opens the camera, and tells it of
// the device.
void CMyController::reloadNext() {
    RegisterICAEventNotification();
    queueCandidate(m_reloading, Rank::Reload, m_heard);
}

// A load asked for answered err: true when it was the camera being loaded again and the device
// host could not be reached (it was still going, or not back yet), so that the camera leaves the
// list and its next try waits. Another answer, or the last try, ends the reload.
bool CMyController::reloadAgainLater(CFNetServiceRef service, OSErr err) {
    if (!m_reloading || !SameService(m_reloading, service))
        return false;
    if (err != kICACommunicationErr) {
        endReload();
        return false;
    }
    if (++m_reloadTries >= kReloadTries) {
        MyLog(CFSTR("WARNING: the device host could not be reached in %d tries to load the camera again"),
            m_reloadTries);
        endReload();
        return false;
    }
    if (!ArmTimer(&m_reloadWait, kReloadGapSeconds, reloadWaitEnded, this, "reloadAgainLater")) {
        endReload();
        return false;
    }
    giveUpCurrent(0, "the device host could not be reached to load the camera again; it is tried again shortly");
    return true;
}

void CMyController::endReload() {
    if (m_reloading)
        CFRelease(m_reloading);
    m_reloading = nullptr;
    m_reloadTries = 0;
}

void CMyController::reloadWaitEnded(CFRunLoopTimerRef, void* info) {
    try {
        auto* controller = static_cast<CMyController*>(info);
        if (!controller->m_reloading)
            return;
        if (!controller->m_active || !controller->IsServiceAnnounced(controller->m_reloading)) {
            controller->endReload();
            return;
        }
        controller->reloadNext();
        controller->resolveNext();
    } catch (...) {
        MyLogException("reloadWaitEnded");
    }
}

// ---- Cameras tried again

bool CMyController::steadyDevice(ICAObject device) const {
    auto since = m_inUseSince.find(device);
    return since != m_inUseSince.end() && Now() - since->second >= kSteadySeconds;
}

void CMyController::retryLater(CFNetServiceRef service, const char* why, bool afterUse) {
    if (!service || !IsServiceAnnounced(service))
        return;
    auto it = std::find_if(m_retries.begin(), m_retries.end(), [&](const Retry& r) { return SameService(r.service, service); });
    if (it == m_retries.end()) {
        CFNetServiceRef copy = CopyServiceName(service);
        if (!copy)
            return;
        it = m_retries.insert(m_retries.end(), Retry{copy, 0, -1});
    }
    if (afterUse)
        it->waits = 0;
    double wait = kRetryFirstSeconds;
    for (int i = 0; i < it->waits && wait < kRetryMostSeconds; ++i)
        wait *= 2;
    wait = std::min(wait, kRetryMostSeconds);
    if (wait < kRetryMostSeconds)
        ++it->waits;
    it->due = Now() + wait;
    MyLog(CFSTR("INFO: %s; it is tried again in %d s while its service is announced"), why, int(wait));
    armRetryWait();
}

void CMyController::forgetRetry(CFNetServiceRef service) {
    DropService(m_retries, service);
    armRetryWait();
}

void CMyController::armRetryWait() {
    double first = -1;
    for (const Retry& r : m_retries)
        if (r.due >= 0 && (first < 0 || r.due < first))
            first = r.due;
    if (first >= 0)
        ArmTimer(&m_retryWait, std::max(first - Now(), 0.0), retryWaitEnded, this, "armRetryWait");
    else if (m_retryWait)
        CFRunLoopTimerSetNextFireDate(m_retryWait, CFAbsoluteTimeGetCurrent() + 3.1536e8);
}

void CMyController::retryWaitEnded(CFRunLoopTimerRef, void* info) {
    try {
        auto* controller = static_cast<CMyController*>(info);
        const double now = Now();
        for (auto it = controller->m_retries.begin(); it != controller->m_retries.end();) {
            if (it->due < 0 || it->due > now + 0.001) {
                ++it;
                continue;
            }
            it->due = -1;
            if (!controller->IsServiceAnnounced(it->service)) {
                CFRelease(it->service);
                it = controller->m_retries.erase(it);
                continue;
            }
            const bool held = (controller->m_current && SameService(controller->m_current, it->service)) ||
                              (controller->m_reloading && SameService(controller->m_reloading, it->service));
            if (controller->m_active && !held)
                controller->queueCandidate(it->service, Rank::Unresolved, 0);
            ++it;
        }
        controller->armRetryWait();
        controller->resolveNext();
    } catch (...) {
        MyLogException("retryWaitEnded");
    }
}

OSErr CMyController::unloadDeviceModule(ICAObject device) {
    CFStringRef found = m_deviceList.GetIPAddressByICAObject(long(device));
    CFStringRef address = found ? CFStringCreateCopy(nullptr, found) : nullptr;
    if (address) {
        stopPing(address);
        postDisconnect(address);
        CFRelease(address);
    }
    if (m_deviceList.IndexOfICAObject(long(device)) >= 0 && m_current) {
        CFRelease(m_current);
        m_current = nullptr;
    }
    m_deviceList.RemoveByICAObject(long(device));
    m_inUseSince.erase(device);
    OSErr err = requestUnload(device);
    if (err != noErr)
        MyLogReturnsError(__FILE__, __LINE__, "unloadDeviceModule", "ICAUnloadDeviceModule", err);
    else
        ++m_unloadsUnderway;
    return err;
}

void CMyController::QuitAfterUnloads(void (*quit)()) {
    m_quitAfterUnloads = quit;
    if (m_unloadsUnderway == 0 && !m_fetchingDevice) {
        quitNow();
        return;
    }
    if (m_quitWait)
        return;
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    m_quitWait = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kQuitWaitSeconds, 0, 0, 0, quitWaitEnded,
        &context);
    if (!m_quitWait) {
        MyLogReturnsNULL(__FILE__, __LINE__, "QuitAfterUnloads", "CFRunLoopTimerCreate");
        quitNow();
        return;
    }
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), m_quitWait, kCFRunLoopDefaultMode);
}

void CMyController::quitWaitEnded(CFRunLoopTimerRef, void* info) {
    try {
        auto* controller = static_cast<CMyController*>(info);
        MyLog(CFSTR("WARNING : %d unload(s)%s not answered by the device host; quitting all the same"),
            controller->m_unloadsUnderway, controller->m_fetchingDevice ? " and a device's properties" : "");
        controller->quitNow();
    } catch (...) {
        MyLogException("quitWaitEnded");
    }
}

// Nothing asked of the device host is left unanswered: the quit waiting goes on.
void CMyController::quitIfDone() {
    if (m_quitAfterUnloads && m_unloadsUnderway == 0 && !m_fetchingDevice)
        quitNow();
}

void CMyController::quitNow() {
    if (m_quitWait) {
        CFRunLoopTimerInvalidate(m_quitWait);
        CFRelease(m_quitWait);
        m_quitWait = nullptr;
    }
    void (*quit)() = m_quitAfterUnloads;
    m_quitAfterUnloads = nullptr;
    if (quit)
        quit();
}

void CMyController::unloadCompleted(ICAObject device, OSErr err) {
    if (err == -9905) {
        if (m_deviceList.IndexOfICAObject(long(device)) >= 0)
            MyLog(CFSTR("WARNING : myICACompletionForICAUnloadDeviceModuleStub error=%d, deviceObject(%p), ipAddress=%@"),
                int(err), reinterpret_cast<void*>(uintptr_t(device)), m_deviceList.GetIPAddressByICAObject(long(device)));
    } else if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "myICACompletionForICAUnloadDeviceModule",
            "ICAUnloadDeviceModule : completion", err);
    } else if (m_deviceList.Count() > 0) {
        m_deviceList.Show();
    }
    if (m_unloadsUnderway > 0)
        --m_unloadsUnderway;
    quitIfDone();
}

void CMyController::UnloadAll() {
    endReload(); // nor is a camera loaded again after its device went
    // Each unload removes its item, so the objects are taken first. A camera whose device has
    // not come (or is being fetched) has no object to unload yet: its load is remembered with
    // those given up, whose devices, should they come, are unloaded as well.
    std::vector<ICAObject> objects;
    for (CFIndex i = m_deviceList.Count() - 1; i >= 0; --i) {
        if (ICAObject o = ICAObject(m_deviceList.GetICAObjectAtIndex(i))) {
            objects.push_back(o);
            continue;
        }
        if (CFStringRef address = m_deviceList.GetIPAddressAtIndex(i))
            postDisconnect(address);
        letLate(i, "the cameras are released before this one's device came");
    }
    for (Late& l : m_late)
        l.wanted = false;
    for (ICAObject o : objects)
        unloadDeviceModule(o);
}

// ---- Ping thread messages

void CMyController::sendToPingThread(SInt32 msgid, CFStringRef address) {
    CFDataRef data = CreateAddressData(address);
    if (!data)
        return;
    sendMessageToRemotePort(msgid, data);
    CFRelease(data);
}

void CMyController::StopAllPings() {
    if (m_deviceList.Count() > 1)
        m_deviceList.Show();
    for (CFIndex i = 0; i < m_deviceList.Count(); ++i)
        stopPing(m_deviceList.GetIPAddressAtIndex(i));
}

void CMyController::handlePortMessage(CFMessagePortRef, SInt32 msgid, CFDataRef data) {
    switch (msgid) {
    case kMsgPingThreadStarted: {
        CFStringRef name = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("com.vardo.Lookout.Thread-%d"), m_pingThread.TaskID());
        if (name) {
            createRemotePort(name);
            CFRelease(name);
        }
        CFDataRef interval = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&m_pingInterval), sizeof m_pingInterval);
        if (!interval) {
            MyLogReturnsNULL(__FILE__, __LINE__, "createCFDataFromDouble", "CFDataCreate");
            return;
        }
        sendMessageToRemotePort(kMsgSetPingInterval, interval);
        CFRelease(interval);
        break;
    }
    case kMsgPingFailed: {
        CFStringRef address = data ? CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUTF8) : nullptr;
        if (!address)
            return;
        long object = m_deviceList.GetICAObjectByIPAddress(address);
        CFRelease(address);
        if (object != 0) {
            // Another link of the camera, or its new address, may still reach it.
            const bool ours = m_deviceList.IndexOfICAObject(object) >= 0;
            CFNetServiceRef service = ours && m_current ? CopyServiceName(m_current) : nullptr;
            const bool afterUse = steadyDevice(ICAObject(object));
            unloadDeviceModule(ICAObject(object));
            if (service) {
                retryLater(service, "the camera does not answer its pings", afterUse);
                CFRelease(service);
            }
            resolveNext();
        }
        break;
    }
    case kMsgPingThreadTerminating:
        m_pingThread.WaitTerminate();
        break;
    default:
        break;
    }
}

// ---- Power and session

void CMyController::handlePowerMessage(UInt32 type) {
    if (type == kIOMessageCanSystemSleep || type == kIOMessageSystemWillSleep) {
        StopAllPings();
        UnloadAll();
    }
    OSStatus result = m_events ? m_events->AllowPowerChange(type) : noErr;
    if (result != noErr)
        MyLog(CFSTR("ERROR: IOAllowPowerChange returned 0x%08X"), unsigned(result));
}

void CMyController::userSessionActivated() { m_active = true; }

void CMyController::userSessionDeactivated() {
    m_active = false;
    UnloadAll();
}
