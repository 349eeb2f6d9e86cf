/*
 * Finds cameras on the network and follows what Image Capture reports, passing both on through
 * hook methods such as serviceAdded, serviceResolved and deviceAdded. The browser counts
 * announcements per service, holds a bounded number of them, queues a further bounded number and
 * has the browser forget the rest until places free. The resolver handles one service at a time
 * and reports success or failure, then the end of the resolve. The device module and target
 * application turn alias records from the preferences into file references, and resolve them again
 * when the reference has gone stale. The C callbacks catch exceptions and find their object
 * through the info or refcon pointer, which must point to a live object.
 */
#include "lookout/CMyController.h"

#include "lookout/Common/CMyDictionary.h"
#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"
#include "lookout/Common/TxtRecordKeys.h"
#include "appleevents/LaunchServices.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFURL.h"
#include "corefoundation/CFURLFSRef.h"
#include "files/Aliases.h"
#include "toolbox/MacMemory.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Resolves the alias record stored under key into ref; false (logged) when it cannot.
bool ResolvePrefAlias(CFStringRef key, const char* function, FSRef* ref) {
    // Cleared first so that ref holds no leftover data when an early return or a failed resolve
    // leaves it unset.
    std::memset(ref, 0, sizeof *ref);
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kLookoutDomain);
    if (!value) {
        MyLog(CFSTR("ERROR: CFPreferencesCopyAppValue returns NULL."));
        MyLogReturnsNULL(__FILE__, __LINE__, function, "CFPreferencesCopyAppValue");
        return false;
    }
    bool ok = false;
    if (CFGetTypeID(value) == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        CFIndex length = CFDataGetLength(data);
        Handle h = NewHandle(Size(length));
        if (!h) {
            MyLog(CFSTR("ERROR: NewHandle(%d) returns NULL."), int(length));
        } else {
            // The alias bytes are copied because FSResolveAlias works on a Handle. An alias record
            // it updates changes this copy alone and is not written back to the preferences.
            if (length > 0)
                std::memcpy(*h, CFDataGetBytePtr(data), size_t(length));
            Boolean changed = false;
            OSErr err = FSResolveAlias(nullptr, AliasHandle(h), ref, &changed);
            if (err != noErr)
                MyLogReturnsError(__FILE__, __LINE__, function, "FSResolveAlias", err);
            ok = err == noErr;
            DisposeHandle(h);
            if (MemError() != noErr)
                MyLogReturnsError(__FILE__, __LINE__, function, "DisposeHandle", MemError());
        }
    }
    CFRelease(value);
    return ok;
}

// The TXT value under key as a string, bounded; NULL (logged) when absent or empty.
CFStringRef CopyTxtString(CFDataRef txt, CFStringRef key, const char* function, bool nonEmpty) {
    if (!txt)
        return nullptr;
    CFDictionaryRef dict = CFNetServiceCreateDictionaryWithTXTData(nullptr, txt);
    if (!dict) {
        MyLogReturnsNULL(__FILE__, __LINE__, function, "CFNetServiceCreateDictionaryWithTXTData");
        return nullptr;
    }
    const void* value = nullptr;
    CFStringRef s = nullptr;
    if (!CFDictionaryGetValueIfPresent(dict, key, &value) || !value || CFGetTypeID(value) != CFDataGetTypeID()) {
        MyLog(CFSTR("ERROR: CFDictionaryGetValueIfPresent return FALSE or value is NULL."));
    } else {
        auto data = static_cast<CFDataRef>(value);
        CFIndex length = CFDataGetLength(data);
        // With nonEmpty false, a zero-length value goes on to become an empty string. A value
        // above kMaxTxtValueLength gives NULL without a log line.
        if (nonEmpty && length <= 0) {
            MyLog(CFSTR("ERROR: CFDataGetBytePtr return %d."), int(length));
        } else if (length <= kMaxTxtValueLength) {
            s = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), length, kCFStringEncodingMacRoman, false);
            if (!s)
                MyLogReturnsNULL(__FILE__, __LINE__, function, "CFStringCreateWithBytes");
        }
    }
    CFRelease(dict);
    return s;
}

// Returns a new string the caller releases, or NULL when s does not fit 63 MacRoman characters and
// the terminator. A GUID's 36 characters fit.
CFStringRef CopyUpper(CFStringRef s) {
    char text[64] = {};
    if (!CFStringGetCString(s, text, sizeof text, kCFStringEncodingMacRoman))
        return nullptr;
    for (char* p = text; *p; ++p)
        *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman);
}

} // namespace

// ---- Bonjour browser

static void BrowserStub(CFNetServiceBrowserRef browser, CFOptionFlags flags, CFTypeRef domainOrService,
    CFStreamError* error, void* info) {
    try {
        // info is the pointer that StartServiceBrowse put in the context, of exactly this type, so
        // the cast gives back the same object.
        static_cast<CMyNetServiceBrowser*>(info)->myCFNetServiceBrowserClientCallBack(browser, flags, domainOrService, error);
    } catch (...) {
        MyLogException("BrowserStub");
    }
}

CMyNetServiceBrowser::CMyNetServiceBrowser() {
    // The values have no callbacks because they are not objects: each is an announcement count
    // stored as a pointer-sized integer. They must not be retained, released or dereferenced. Keys
    // are copied, so callers may release theirs after a set.
    m_services = CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, nullptr);
    if (!m_services)
        MyLogReturnsNULL(__FILE__, __LINE__, "init", "CFDictionaryCreateMutable");
}

CMyNetServiceBrowser::~CMyNetServiceBrowser() {
    // Stopping comes first so that no browser callback finds the lists half destroyed. The queued
    // services are then released because added() retained them.
    StopServiceBrowse();
    for (Waiting& w : m_waiting)
        CFRelease(w.service);
    if (m_services)
        CFRelease(m_services);
}

// Just sets the limits and moves nothing. When held is lowered below the present count, the
// services already held stay, and new ones wait until removals bring the count under it.
void CMyNetServiceBrowser::SetServiceBounds(CFIndex held, CFIndex waiting) {
    m_maxServices = held;
    m_maxWaiting = waiting;
}

bool CMyNetServiceBrowser::StartServiceBrowse() {
    if (!m_services)
        return false;
    CFNetServiceClientContext context{0, this, nullptr, nullptr, nullptr};
    m_serviceBrowserRef = CFNetServiceBrowserCreate(nullptr, BrowserStub, &context);
    if (!m_serviceBrowserRef) {
        MyLogReturnsNULL(__FILE__, __LINE__, "StartServiceBrowse", "CFNetServiceBrowserCreate");
        return false;
    }
    // StopServiceBrowse unschedules from the current run loop in the same modes, so start and stop
    // have to run on the same thread.
    CFNetServiceBrowserScheduleWithRunLoop(m_serviceBrowserRef, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFStreamError error{0, 0};
    if (!CFNetServiceBrowserSearchForServices(m_serviceBrowserRef, CFSTR(""), CFSTR("_ptp._tcp."), &error)) {
        MyLogReturnsFALSE(__FILE__, __LINE__, "StartServiceBrowse", "CFNetServiceBrowserSearchForServices");
        MyLog(CFSTR("\tdomain = %d."), int(error.domain));
        MyLog(CFSTR("\terror  = %d."), int(error.error));
        // The browser is already scheduled here, so the full teardown is needed and not just a
        // release.
        StopServiceBrowse();
        return false;
    }
    return true;
}

void CMyNetServiceBrowser::StopServiceBrowse() {
    if (!m_serviceBrowserRef)
        return;
    // Stop, unschedule and invalidate all need the live reference, so the release comes last.
    // Clearing the member makes a second call harmless and lets the callback reject a late event
    // from the old browser.
    CFStreamError error{kCFStreamErrorDomainCustom, 0};
    CFNetServiceBrowserStopSearch(m_serviceBrowserRef, &error);
    CFNetServiceBrowserUnscheduleFromRunLoop(m_serviceBrowserRef, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFNetServiceBrowserInvalidate(m_serviceBrowserRef);
    CFRelease(m_serviceBrowserRef);
    m_serviceBrowserRef = nullptr;
}

// Builds the identity under which a service is counted, for example "Cam _ptp._tcp. local. 4" for
// interface 4. The interface index is part of it, so one camera seen on two interfaces makes two
// entries. The caller releases the result.
static CFStringRef createDictionaryKey(CFNetServiceRef service) {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ %@ %@ %u"), CFNetServiceGetName(service),
        CFNetServiceGetType(service), CFNetServiceGetDomain(service), unsigned(vardo::CFNetServiceGetInterfaceIndex(service)));
}

// Makes a separate service object with the same name, type, domain and interface. The resolver can
// then set a client on it, schedule it and cancel it without touching the browser's object. The
// caller releases it.
CFNetServiceRef CopyServiceName(CFNetServiceRef service) {
    return vardo::CFNetServiceCreateOnInterface(nullptr, CFNetServiceGetDomain(service), CFNetServiceGetType(service),
        CFNetServiceGetName(service), vardo::CFNetServiceGetInterfaceIndex(service));
}

// A name (63 bytes at most), its type and its domain (255) fit.
static std::string KeyText(CFStringRef key) {
    char text[1024] = {};
    CFStringGetCString(key, text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

void CMyNetServiceBrowser::myCFNetServiceBrowserClientCallBack(CFNetServiceBrowserRef browser, CFOptionFlags flags,
    CFTypeRef domainOrService, CFStreamError* error) {
    if (browser != m_serviceBrowserRef) {
        MyLog(CFSTR("INFO: myCFNetServiceBrowserClientCallBack : browser != m_serviceBrowserRef"));
        return;
    }
    if (flags & kCFNetServiceFlagIsDomain) {
        MyLog(CFSTR("INFO: myCFNetServiceBrowserClientCallBack : flags & kCFNetServiceFlagIsDomain"));
        return;
    }
    if (!domainOrService || CFGetTypeID(domainOrService) != CFNetServiceGetTypeID()) {
        MyLog(CFSTR("INFO: myCFNetServiceBrowserClientCallBack : ::CFGetTypeID(domainOrService) != ::CFNetServiceGetTypeID()"));
        return;
    }
    if (error && error->error != 0) {
        MyLog(CFSTR("ERROR: myCFNetServiceBrowserClientCallBack."));
        MyLog(CFSTR("\tdomain = %d."), int(error->domain));
        MyLog(CFSTR("\terror  = %d."), int(error->error));
        return;
    }
    // Other flags are logged but do not stop the event.
    if (flags != 0 && flags != kCFNetServiceFlagRemove)
        MyLog(CFSTR("INFO : myCFNetServiceBrowserClientCallBack. flags is 0x%08X"), unsigned(flags));
    auto service = static_cast<CFNetServiceRef>(const_cast<void*>(domainOrService));
    CFStringRef key = createDictionaryKey(service);
    if (!key)
        return;
    // Tests the bit and not the whole value, so a removal combined with another flag still counts
    // as a removal. Without the bit, the event is an addition.
    if (flags & kCFNetServiceFlagRemove)
        removed(service, key, KeyText(key));
    else
        added(service, key, KeyText(key));
    CFRelease(key);
}

// Looks for the key among held and then waiting services before any limit is checked, so a
// repeated announcement raises a count and takes no second place. serviceAdded is called just for
// a service that gets a place.
void CMyNetServiceBrowser::added(CFNetServiceRef service, CFStringRef key, const std::string& text) {
    const void* count = nullptr;
    if (CFDictionaryGetValueIfPresent(m_services, key, &count)) {
        MyLog(CFSTR("INFO : myCFNetServiceBrowserClientCallBack. service is already exist in list"));
        CFDictionarySetValue(m_services, key, reinterpret_cast<const void*>(reinterpret_cast<intptr_t>(count) + 1));
        return;
    }
    if (auto w = m_waitingIndex.find(text); w != m_waitingIndex.end()) {
        ++w->second->count;
        return;
    }
    if (CFDictionaryGetCount(m_services) < m_maxServices) {
        // Stored before the hook runs, so that IsServiceAnnounced already answers true inside
        // serviceAdded.
        CFDictionarySetValue(m_services, key, reinterpret_cast<const void*>(intptr_t(1)));
        serviceAdded(service);
        return;
    }
    if (CFIndex(m_waiting.size()) < m_maxWaiting) {
        if (!m_saidWaiting)
            MyLog(CFSTR("WARNING: %d services are announced; further ones wait until some go"), int(m_maxServices));
        m_saidWaiting = true;
        // The queue keeps the service beyond this callback, so it needs its own reference. That
        // reference is dropped on promotion, on removal from the queue, or in the destructor.
        CFRetain(service);
        m_waiting.push_back(Waiting{text, service, 1});
        // The index keeps an iterator into m_waiting, so the container must be one whose iterators
        // survive insertions and removals of other elements.
        m_waitingIndex[text] = std::prev(m_waiting.end());
        return;
    }
    if (!m_saidTurnedAway)
        MyLog(CFSTR("WARNING: %d more services wait their turn; further ones are turned away until places free"),
            int(m_maxWaiting));
    m_saidTurnedAway = true;
    // Just the number of services turned away is kept, not their names, so memory stays bounded
    // however many are announced.
    ++m_turnedAway;
    m_listAgain = true;
    vardo::CFNetServiceBrowserForget(m_serviceBrowserRef, service);
}

// A place is free for a service turned away: the browser tells those it forgot again.
void CMyNetServiceBrowser::listAgainIfRoom() {
    const bool room = CFDictionaryGetCount(m_services) < m_maxServices || CFIndex(m_waiting.size()) < m_maxWaiting;
    if (!m_listAgain || !room || !m_serviceBrowserRef)
        return;
    // Both are reset before the call, so that whatever added() records while the browser lists
    // again is not wiped afterwards.
    m_listAgain = false;
    m_turnedAway = 0;
    vardo::CFNetServiceBrowserListAgain(m_serviceBrowserRef);
}

// Undoes one announcement. A held service with count 2 drops to 1 on the first removal; the second
// takes it out and calls serviceRemoved. Failing that, the queue is searched, and then the removal
// is charged to the services turned away.
void CMyNetServiceBrowser::removed(CFNetServiceRef service, CFStringRef key, const std::string& text) {
    const void* count = nullptr;
    if (CFDictionaryGetValueIfPresent(m_services, key, &count)) {
        if (reinterpret_cast<intptr_t>(count) > 1) {
            CFDictionarySetValue(m_services, key, reinterpret_cast<const void*>(reinterpret_cast<intptr_t>(count) - 1));
            return;
        }
        CFDictionaryRemoveValue(m_services, key);
        // Forgetting the failures gives the service a full set of tries if it is announced again.
        m_resolveFailures.erase(text);
        serviceRemoved(service);
        // The place freed goes to the service that has waited longest.
        while (!m_waiting.empty() && CFDictionaryGetCount(m_services) < m_maxServices) {
            // Copied before pop_front destroys the element, since its key, count and service are
            // still needed. The queue's reference passes to next and is released at the end of the
            // turn, after the hook has used the service.
            Waiting next = m_waiting.front();
            m_waiting.pop_front();
            m_waitingIndex.erase(next.key);
            if (CFStringRef nextKey = createDictionaryKey(next.service)) {
                // The count gathered while waiting goes along: a service announced three times in
                // the queue enters with 3 and needs three removals to leave.
                CFDictionarySetValue(m_services, nextKey, reinterpret_cast<const void*>(next.count));
                CFRelease(nextKey);
                serviceAdded(next.service);
            }
            CFRelease(next.service);
        }
        // The waiting warning is armed again once the queue is empty, and the turned-away warning
        // with it, so each is logged once per crowded spell and not for each service.
        m_saidWaiting = !m_waiting.empty();
        m_saidTurnedAway = m_saidTurnedAway && m_saidWaiting;
        listAgainIfRoom();
        return;
    }
    if (auto w = m_waitingIndex.find(text); w != m_waitingIndex.end()) {
        if (--w->second->count <= 0) {
            CFRelease(w->second->service);
            // The index entry holds the iterator used here, so it has to be erased after the queue
            // element.
            m_waiting.erase(w->second);
            m_waitingIndex.erase(w);
            m_saidWaiting = !m_waiting.empty();
            m_saidTurnedAway = m_saidTurnedAway && m_saidWaiting;
            listAgainIfRoom();
        }
        return;
    }
    if (m_turnedAway > 0) { // one turned away, told before the browser forgot it
        --m_turnedAway;
        return;
    }
    MyLogReturnsFALSE(__FILE__, __LINE__, "Release", "CFDictionaryGetValueIfPresent");
}

// Counts a failure as well as answering, so call it once per failed resolve. Services without a
// held place answer false before counting, which keeps m_resolveFailures from growing with names
// that are gone.
bool CMyNetServiceBrowser::worthResolvingAgain(CFNetServiceRef service) {
    CFStringRef key = m_services ? createDictionaryKey(service) : nullptr;
    if (!key)
        return false;
    const bool announced = CFDictionaryContainsKey(m_services, key);
    const std::string text = KeyText(key);
    CFRelease(key);
    if (!announced)
        return false;
    // The count is raised before the comparison: with a limit of 3, the first and second failures
    // answer true and the third false. Later ones stay false until removed() erases the entry.
    return ++m_resolveFailures[text] < kResolveTries;
}

// Looks at held services alone; one still waiting in the queue answers false.
bool CMyNetServiceBrowser::IsServiceAnnounced(CFNetServiceRef service) const {
    CFStringRef key = m_services ? createDictionaryKey(service) : nullptr;
    if (!key)
        return false;
    bool present = CFDictionaryContainsKey(m_services, key);
    CFRelease(key);
    return present;
}

// ---- Resolver

static void ResolverStub(CFNetServiceRef service, CFStreamError* error, void* info) {
    try {
        static_cast<CMyNetServiceResolver*>(info)->myCFNetServiceClientCallBack(service, error);
    } catch (...) {
        MyLogException("ResolverStub");
    }
}

// Detaches the client, so no resolve callback can reach the destroyed object.
CMyNetServiceResolver::~CMyNetServiceResolver() { StopServiceResolve(); }

// Starts an asynchronous resolve; true means just that it has begun. The outcome arrives in
// myCFNetServiceClientCallBack, and purpose is handed on to serviceResolved.
bool CMyNetServiceResolver::StartServiceResolve(CFNetServiceRef service, int purpose) {
    if (m_serviceResolverRef) {
        MyLog(CFSTR("INFO: StartServiceResolve: cancel previous resolving."));
        StopServiceResolve();
    }
    // Must follow the cancelling above, because StopServiceResolve sets m_purpose to 0.
    m_purpose = purpose;
    m_serviceResolverRef = CopyServiceName(service);
    if (!m_serviceResolverRef) {
        MyLogReturnsNULL(__FILE__, __LINE__, "StartServiceResolve", "CFNetServiceCreate");
        return false;
    }
    CFNetServiceClientContext context{0, this, nullptr, nullptr, nullptr};
    if (!CFNetServiceSetClient(m_serviceResolverRef, ResolverStub, &context)) {
        MyLogReturnsFALSE(__FILE__, __LINE__, "StartServiceResolve", "CFNetServiceSetClient");
        // Nothing is scheduled or started yet, so a plain release is enough.
        CFRelease(m_serviceResolverRef);
        m_serviceResolverRef = nullptr;
        return false;
    }
    CFNetServiceScheduleWithRunLoop(m_serviceResolverRef, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFStreamError error{0, 0};
    // The limit is 3 seconds. A resolve that runs out of time comes back through the callback with
    // an error and so ends in resolveFailed.
    if (!CFNetServiceResolveWithTimeout(m_serviceResolverRef, 3.0, &error)) {
        MyLogReturnsFALSE(__FILE__, __LINE__, "StartServiceResolve", "CFNetServiceResolveWithTimeout");
        MyLog(CFSTR("\tdomain = %d."), int(error.domain));
        MyLog(CFSTR("\terror  = %d."), int(error.error));
        StopServiceResolve();
        return false;
    }
    return true;
}

void CMyNetServiceResolver::StopServiceResolve() {
    if (!m_serviceResolverRef)
        return;
    CFNetServiceUnscheduleFromRunLoop(m_serviceResolverRef, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    // The client is removed before the cancel, so that cancelling cannot call back into this
    // object.
    if (!CFNetServiceSetClient(m_serviceResolverRef, nullptr, nullptr))
        MyLogReturnsFALSE(__FILE__, __LINE__, "StopServiceResolve", "CFNetServiceSetClient");
    CFNetServiceCancel(m_serviceResolverRef);
    CFRelease(m_serviceResolverRef);
    m_serviceResolverRef = nullptr;
    m_purpose = 0;
}

void CMyNetServiceResolver::myCFNetServiceClientCallBack(CFNetServiceRef service, CFStreamError* error) {
    // Drops a callback for a service that has since been replaced or stopped.
    if (service != m_serviceResolverRef) {
        MyLog(CFSTR("INFO: myCFNetServiceClientCallBack : service != m_serviceResolverRef"));
        return;
    }
    if (!error || error->error == 0) {
        serviceResolved(service, m_purpose);
    } else {
        MyLog(CFSTR("ERROR: myCFNetServiceClientCallBack service(%p)."), static_cast<void*>(service));
        MyLog(CFSTR("\tdomain = %d."), int(error->domain));
        MyLog(CFSTR("\terror  = %d."), int(error->error));
        resolveFailed(service);
    }
    // Comes after the hooks because they still use the service and m_purpose, and before
    // resolveEnded so that it may start the next resolve. A resolve started inside serviceResolved
    // or resolveFailed would be cancelled here.
    StopServiceResolve();
    resolveEnded();
}

void CMyController::resolveFailed(CFNetServiceRef service) {
    // The service goes back in line while it is still announced and has tries left; otherwise it
    // is handed to retryLater.
    if (worthResolvingAgain(service))
        queueCandidate(service, Rank::Unresolved, 0); // behind the names not resolved yet
    else
        retryLater(service, "the camera's service could not be resolved several times", false);
}

// ---- Image Capture notifications

static void ICANotifyProc(ICAHeader* header) {
    try {
        auto* pb = reinterpret_cast<ICAEventNotificationPB*>(header);
        auto* target = reinterpret_cast<CMyICANotification*>(header->refcon);
        if (!target)
            return;
        // The registration asks for 'extd', whose real event code is in extendedEventType. Other
        // notifications carry the code in eventType, and object stands in when deviceObject is 0.
        if (pb->eventType == 'extd')
            target->handleExtendedNotification(pb->extendedEventType, pb->deviceObject);
        else
            target->handleNotification(pb->eventType, pb->deviceObject ? pb->deviceObject : pb->object);
    } catch (...) {
        MyLogException("ICANotifyProc");
    }
}

// Both notification forms end here, since the extended handler forwards to it. Codes other than
// these three are ignored.
void CMyICANotification::handleNotification(OSType type, ICAObject device) {
    if (type == 'edea')
        deviceAdded(device);
    else if (type == 'eder')
        deviceRemoved(device);
    else if (type == 'edof')
        deviceOpenFailed();
}

void CMyICANotification::handleExtendedNotification(OSType type, ICAObject device) { handleNotification(type, device); }

bool CMyICANotification::RegisterICAEventNotification() {
    ICARegisterEventNotificationPB pb{};
    // ICANotifyProc casts this value back to CMyICANotification, so it has to be stored from a
    // pointer of that type.
    pb.header.refcon = reinterpret_cast<uintptr_t>(this);
    pb.objectOfInterest = 0;
    pb.eventType = 'extd';
    pb.notifyProc = ICANotifyProc;
    // Without a completion routine the call is synchronous, so the parameter block may live on the
    // stack.
    OSErr err = ICARegisterEventNotification(&pb, nullptr);
    if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "RegisterICAEventNotification", "ICARegisterEventNotification", err);
        return false;
    }
    return true;
}

// ---- Skyhook's bundle and the camera hub

CMyDeviceModule::CMyDeviceModule() { initDeviceModuleRef(); }

void CMyDeviceModule::initDeviceModuleRef() {
    // m_valid follows the latest attempt, so a failed new resolve also withdraws a reference that
    // was good before.
    m_valid = ResolvePrefAlias(CFSTR("PTPIPDeviceModulePath"), "initDeviceModuleRef", &m_ref);
}

CFStringRef CMyDeviceModule::copyPath() {
    // A reference goes stale when the bundle is deleted or replaced, and the alias is then
    // resolved afresh. If m_valid is already false, no new attempt is made.
    if (m_valid && !FSIsFSRefValid(&m_ref))
        initDeviceModuleRef();
    if (!m_valid)
        return nullptr;
    CFURLRef url = CFURLCreateFromFSRef(nullptr, &m_ref);
    if (!url) {
        MyLogReturnsNULL(__FILE__, __LINE__, "addDeviceDeviceModulePath", "CFURLCreateFromFSRef");
        return nullptr;
    }
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    if (!path)
        MyLogReturnsNULL(__FILE__, __LINE__, "addDeviceDeviceModulePath", "CFURLCopyFileSystemPath");
    CFRelease(url);
    return path;
}

// Builds the dictionary for loading the module, all or nothing: NULL if the address, GUID, model
// or module path is lacking. The GUID is the one in the camera's record, in upper case. The caller
// releases the result.
CFDictionaryRef CMyDeviceModule::CreateLoadParameters(CFStringRef address, SInt32 port, CFDataRef txt) {
    // kCFNumberLongType reads a whole long through the pointer, so the 32-bit port is widened
    // first.
    long longPort = port;
    CFNumberRef portNumber = CFNumberCreate(nullptr, kCFNumberLongType, &longPort);
    if (!portNumber) {
        MyLogReturnsNULL(__FILE__, __LINE__, "Load", "CFNumberCreate");
        return nullptr;
    }
    CFStringRef guidText = CopyTxtString(txt, InitiatorGUIDTxtKey, "copyInitiatorGUIDFromTxtRecord", false);
    CFStringRef guid = guidText ? CopyUpper(guidText) : nullptr;
    CFStringRef model = CopyTxtString(txt, ModelNameTxtKey, "copyModelNameFromTxtRecord", true);
    CFMutableDictionaryRef params = nullptr;
    CFStringRef path = nullptr;
    // The path is fetched last, inside the condition, so the file system is not asked when another
    // part is already lacking.
    if (address && guid && model && m_valid && (path = copyPath()) != nullptr) {
        params = CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFMutableDictionaryRef database =
            CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        if (params && database) {
            CFDictionarySetValue(params, kICADeviceModulePathKey, path);
            CFDictionarySetValue(params, kICATransportTypeKey, kICATCPIPTransportType);
            CFDictionarySetValue(params, kICAIPAddressKey, address);
            CFDictionarySetValue(params, kICAIPPortKey, portNumber);
            CFDictionarySetValue(params, CFSTR("InitiatorGUID"), guid);
            CFDictionarySetValue(database, CFSTR("modelName"), model);
            // params retains the inner dictionary, so the local reference can be released below.
            CFDictionarySetValue(params, CFSTR("deviceDatabase"), database);
        } else if (params) {
            CFRelease(params);
            params = nullptr;
        }
        if (database)
            CFRelease(database);
    }
    // CFRelease must not be given NULL, and several of these may be NULL, hence the test. The
    // dictionary holds its own references to what it needs.
    for (CFTypeRef t : {CFTypeRef(portNumber), CFTypeRef(guidText), CFTypeRef(guid), CFTypeRef(model), CFTypeRef(path)})
        if (t)
            CFRelease(t);
    return params;
}

// Compares file-system objects and not path text, so two spellings of a path to the same bundle
// match.
bool CMyDeviceModule::Same(CFStringRef path) {
    if (!m_valid)
        return false;
    if (!FSIsFSRefValid(&m_ref)) {
        initDeviceModuleRef();
        if (!m_valid)
            return false;
    }
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    if (!url) {
        MyLogReturnsNULL(__FILE__, __LINE__, "Same", "CFURLCreateWithFileSystemPath");
        return false;
    }
    FSRef other;
    // Fails when nothing exists at the path, because an FSRef can just refer to an existing item.
    bool got = CFURLGetFSRef(url, &other);
    CFRelease(url);
    if (!got) {
        MyLogReturnsFALSE(__FILE__, __LINE__, "Same", "CFURLGetFSRef");
        return false;
    }
    // Any status other than noErr counts as different, and both references are then dumped to help
    // explain the mismatch.
    if (FSCompareFSRefs(&m_ref, &other) == noErr)
        return true;
    DumpFSRef(&m_ref);
    DumpFSRef(&other);
    return false;
}

CMyTargetApplication::CMyTargetApplication() { init(); }

void CMyTargetApplication::init() { m_valid = ResolvePrefAlias(CFSTR("PTPApplicationPath"), "init", &m_ref); }

bool CMyTargetApplication::Launch() {
    if (!m_valid)
        return false;
    // Resolves the alias again if the application was moved or replaced since the last time, as
    // the device module does.
    if (!FSIsFSRefValid(&m_ref)) {
        init();
        if (!m_valid)
            return false;
    }
    // Success means that Launch Services accepted the request, not that the application has
    // finished starting.
    OSStatus err = LSOpenFSRef(&m_ref, nullptr);
    if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "Launch", "LSOpenFSRef", err);
        return false;
    }
    return true;
}
