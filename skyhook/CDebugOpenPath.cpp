#include "skyhook/CDebugOpenPath.h"

#include "lookout/Common/MyLog.h"
#include "lookout/Common/TxtRecordKeys.h"

#include "corefoundation/CFData.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFUUID.h"
#include "imagecapture/ICADeviceModule.h"
#include "imagecapture/ImageCapture.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr CFTimeInterval kWaitSeconds = 30.0;
constexpr CFTimeInterval kResolveSeconds = 30.0;
constexpr OSStatus kBrowseFailed = -4960;

// Module-wide: the browser (none when not browsing), the one service being resolved, and
// whether DebugOpenUSBDevice is running the run loop.
CFNetServiceBrowserRef gBrowser = nullptr;
CFNetServiceRef gResolving = nullptr;
bool gWaiting = false;

void ReportStreamError(const char* function, const char* call, const CFStreamError& error)
{
    MyLogReturnsFALSE(__FILE__, __LINE__, function, call);
    MyLog(CFSTR("\tdomain = %d."), int(error.domain));
    MyLog(CFSTR("\terror  = %d."), int(error.error));
}

void EndBrowser()
{
    if (!gBrowser)
        return;
    CFStreamError error {kCFStreamErrorDomainCustom, 0};
    CFNetServiceBrowserStopSearch(gBrowser, &error);
    if (error.error != 0) {
        MyLog(CFSTR("ERROR: CFNetServiceBrowserStopSearch."));
        MyLog(CFSTR("\tdomain = %d."), int(error.domain));
        MyLog(CFSTR("\terror  = %d."), int(error.error));
    }
    CFNetServiceBrowserUnscheduleFromRunLoop(gBrowser, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFNetServiceBrowserInvalidate(gBrowser);
    CFRelease(gBrowser);
    gBrowser = nullptr;
}

void BrowseCallBack(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef domainOrService, CFStreamError* error,
    void*)
{
    try {
        if (error && error->error != 0) {
            MyLog(CFSTR("ERROR: myCFNetServiceBrowserClientCallBack."));
            MyLog(CFSTR("\tdomain = %d."), int(error->domain));
            MyLog(CFSTR("\terror  = %d."), int(error->error));
            return;
        }
        if (!domainOrService || CFGetTypeID(domainOrService) != CFNetServiceGetTypeID())
            return;
        startServiceResolve(CFNetServiceRef(const_cast<void*>(domainOrService)), (flags & kCFNetServiceFlagRemove) != 0);
    } catch (...) {
        MyLogException("BrowseCallBack");
    }
}

void ResolveCallBack(CFNetServiceRef service, CFStreamError* error, void* info)
{
    try {
        if (error && error->error != 0) {
            MyLog(CFSTR("ERROR: myCFNetServiceClientCallBack."));
            MyLog(CFSTR("\tdomain = %d."), int(error->domain));
            MyLog(CFSTR("\terror  = %d."), int(error->error));
        } else {
            serviceResolved(service, info != nullptr);
            if (gWaiting)
                CFRunLoopStop(CFRunLoopGetCurrent());
        }
        stopServiceResolve();
    } catch (...) {
        MyLogException("ResolveCallBack");
    }
}

// Ends the browse when the module is unloaded, so no callback outlives the code.
struct EndAtUnload {
    ~EndAtUnload()
    {
        stopServiceResolve();
        EndBrowser();
    }
} gEndAtUnload;

} // namespace

OSErr DebugOpenUSBDevice(UInt32 location)
{
    if (location != 0)
        return -50;
    OSStatus err = startServiceBrowse();
    if (err != 0)
        return OSErr(err);
    gWaiting = true;
    SInt32 result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWaitSeconds, false);
    gWaiting = false;
    if (result != kCFRunLoopRunStopped) {
        MyLog(CFSTR("CFRunLoopRunInMode returns %d. "), int(result));
        return -50;
    }
    return 0;
}

OSStatus startServiceBrowse()
{
    if (gBrowser)
        return 0;  // a second debug open waits on the browse already running
    CFNetServiceClientContext context {0, nullptr, nullptr, nullptr, nullptr};
    gBrowser = CFNetServiceBrowserCreate(nullptr, BrowseCallBack, &context);
    if (!gBrowser) {
        MyLogReturnsNULL(__FILE__, __LINE__, "startServiceBrowse", "CFNetServiceBrowserCreate");
        return kBrowseFailed;
    }
    CFNetServiceBrowserScheduleWithRunLoop(gBrowser, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFStreamError error {0, 0};
    if (!CFNetServiceBrowserSearchForServices(gBrowser, CFSTR(""), CFSTR("_ptp._tcp."), &error)) {
        ReportStreamError("startServiceBrowse", "CFNetServiceBrowserSearchForServices", error);
        EndBrowser();
        return kBrowseFailed;
    }
    return 0;
}

OSStatus startServiceResolve(CFNetServiceRef found, bool removed)
{
    if (gResolving) {
        MyLog(CFSTR("INFO: StartServiceResolve: cancel previous resolving."));
        stopServiceResolve();
    }
    gResolving = CFNetServiceCreate(nullptr, CFNetServiceGetDomain(found), CFNetServiceGetType(found),
        CFNetServiceGetName(found), 0);
    if (!gResolving) {
        MyLogReturnsNULL(__FILE__, __LINE__, "startServiceResolve", "CFNetServiceCreate");
        return kBrowseFailed;
    }
    // The removed flag rides as the context: non-NULL for a service that went away.
    CFNetServiceClientContext context {0, removed ? reinterpret_cast<void*>(1) : nullptr, nullptr, nullptr, nullptr};
    if (!CFNetServiceSetClient(gResolving, ResolveCallBack, &context)) {
        MyLogReturnsFALSE(__FILE__, __LINE__, "startServiceResolve", "CFNetServiceSetClient");
        CFRelease(gResolving);
        gResolving = nullptr;
        return kBrowseFailed;
    }
    CFNetServiceScheduleWithRunLoop(gResolving, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFStreamError error {0, 0};
    if (!CFNetServiceResolveWithTimeout(gResolving, kResolveSeconds, &error)) {
        ReportStreamError("startServiceResolve", "CFNetServiceResolveWithTimeout", error);
        stopServiceResolve();
        return kBrowseFailed;
    }
    return 0;
}

void stopServiceResolve()
{
    if (!gResolving)
        return;
    CFNetServiceRef service = gResolving;
    gResolving = nullptr;
    CFNetServiceUnscheduleFromRunLoop(service, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    if (!CFNetServiceSetClient(service, nullptr, nullptr))
        MyLogReturnsFALSE(__FILE__, __LINE__, "stopServiceResolve", "CFNetServiceSetClient");
    CFNetServiceCancel(service);
    CFRelease(service);
}

void serviceResolved(CFNetServiceRef service, bool removed)
{
    MyLog(CFSTR("Resolve Bonjour service=%p %s"), static_cast<void*>(service), removed ? "Removed" : "Added");
    CFArrayRef addressing = CFNetServiceGetAddressing(service);
    char text[256] = {};
    bool found = false;
    UInt16 port = 0;
    CFIndex count = addressing ? CFArrayGetCount(addressing) : 0;
    for (CFIndex i = 0; i < count && !found; ++i) {
        auto data = CFDataRef(CFArrayGetValueAtIndex(addressing, i));
        if (!data) {
            MyLog(CFSTR("ERROR: CFArrayGetValueAtIndex(%d) returns NULL."), int(i));
            continue;
        }
        const UInt8* bytes = CFDataGetBytePtr(data);
        CFIndex length = CFDataGetLength(data);
        if (!bytes || length < CFIndex(sizeof(sockaddr))) {
            MyLog(CFSTR("ERROR: CFDataGetBytePtr at index=%d returns NULL."), int(i));
            continue;
        }
        // The bytes come from the network layer: copy them before reading any field.
        sockaddr_storage storage {};
        memcpy(&storage, bytes, std::min<size_t>(size_t(length), sizeof storage));
        if (storage.ss_family == AF_INET && size_t(length) >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
            if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                MyLog(CFSTR("ERROR: socketAddress->sa_family is AF_INET at index=%d but inet_ntop returns NULL."), int(i));
                continue;
            }
            port = ntohs(in->sin_port);
            found = true;
        } else if (storage.ss_family == AF_INET6 && size_t(length) >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
                MyLog(CFSTR("ERROR: socketAddress->sa_family is AF_INET6 at index=%d but inet_ntop returns NULL."), int(i));
                continue;
            }
            port = ntohs(in6->sin6_port);
            found = true;
        } else {
            MyLog(CFSTR("ERROR: socketAddress->sa_family %d is unknown at index=%d."), int(storage.ss_family), int(i));
        }
    }
    if (!found)
        return;
    CFStringRef address = CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
    if (!address)
        MyLogReturnsNULL(__FILE__, __LINE__, "serviceResolved", "CFStringCreateWithCString for ipAddressRef");
    SInt32 portNumber = port;
    CFNumberRef portRef = CFNumberCreate(nullptr, kCFNumberSInt32Type, &portNumber);
    if (!portRef)
        MyLogReturnsNULL(__FILE__, __LINE__, "serviceResolved", "CFNumberCreate for portRef");
    CFStringRef guid = copyInitiatorGUIDFromTxtRecord(CFNetServiceGetTXTData(service));
    if (guid && !removed)
        connectTCPIPDevice(address, portRef, guid);
    if (guid)
        CFRelease(guid);
    if (portRef)
        CFRelease(portRef);
    if (address)
        CFRelease(address);
}

CFStringRef copyInitiatorGUIDFromTxtRecord(CFDataRef txtRecord)
{
    CFDictionaryRef dict = txtRecord ? CFNetServiceCreateDictionaryWithTXTData(nullptr, txtRecord) : nullptr;
    if (!dict) {
        MyLogReturnsNULL(__FILE__, __LINE__, "copyInitiatorGUIDFromTxtRecord", "CFNetServiceCreateDictionaryWithTXTData");
        return nullptr;
    }
    CFStringRef guid = nullptr;
    auto value = CFDataRef(CFDictionaryGetValue(dict, InitiatorGUIDTxtKey));
    if (value && CFGetTypeID(value) == CFDataGetTypeID()) {
        // Outside input: a record value is at most this long; longer is no GUID at all.
        CFIndex length = CFDataGetLength(value);
        if (length <= kMaxTxtValueLength)
            guid = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(value), length, kCFStringEncodingUTF8, false);
        if (!guid)
            MyLogReturnsNULL(__FILE__, __LINE__, "copyInitiatorGUIDFromTxtRecord",
                "CFStringCreateWithBytes for initiatorGUIDRef");
    } else {
        // No GUID in the record: the camera takes any initiator.
        CFUUIDBytes ones;
        memset(&ones, 0xFF, sizeof ones);
        CFUUIDRef uuid = CFUUIDCreateFromUUIDBytes(nullptr, ones);
        if (uuid) {
            guid = CFUUIDCreateString(nullptr, uuid);
            CFRelease(uuid);
        }
    }
    CFRelease(dict);
    return guid;
}

OSStatus connectTCPIPDevice(CFStringRef address, CFNumberRef port, CFStringRef guid)
{
    if (!address || !port || !guid)
        return -50;
    CFMutableDictionaryRef params = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef database = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    if (!params || !database) {
        MyLogReturnsNULL(__FILE__, __LINE__, "connectTCPIPDevice", "CFDictionaryCreateMutable");
        if (params)
            CFRelease(params);
        if (database)
            CFRelease(database);
        return memFullErr;
    }
    CFDictionarySetValue(params, kICAIPAddressKey, address);
    CFDictionarySetValue(params, kICAIPPortKey, port);
    CFDictionarySetValue(params, CFSTR("InitiatorGUID"), guid);
    CFDictionarySetValue(database, CFSTR("modelName"), kDebugModelName);
    CFDictionarySetValue(params, CFSTR("deviceDatabase"), database);
    CFRelease(database);
    OSErr err = ICDConnectTCPIPDevice(params);
    CFRelease(params);
    if (err != 0)
        MyLogReturnsError(__FILE__, __LINE__, "connectTCPIPDevice", "ICDConnectTCPIPDevice", err);
    return err;
}

void StopDebugOpenPath()
{
    stopServiceResolve();
    EndBrowser();
}
