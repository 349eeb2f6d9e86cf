// Bonjour browsing and resolution (CFNetServices) on the Avahi client library. Callbacks run on
// the run loop, and in the mode, where the browser or service was scheduled. Each appearance
// and each disappearance of an instance (per interface and address family) is one browser
// callback with flags 0 or kCFNetServiceFlagRemove; more-coming is never set. Domain "" means
// the default domain. A resolve reports once: the IPv4 address first (then IPv6 when already
// known), or IPv6 alone; the time limit is a run-loop timer on the injectable clock.
//
// With $VARDO_BONJOUR_FAKE_DIR set, the services are files of that folder instead (see
// FakeBonjour.h), so tests run without a daemon.
#pragma once

#include "corefoundation/CFArray.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"

struct __CFNetService;
typedef struct __CFNetService* CFNetServiceRef;
struct __CFNetServiceBrowser;
typedef struct __CFNetServiceBrowser* CFNetServiceBrowserRef;

typedef CFIndex CFStreamErrorDomain;
struct CFStreamError {
    CFStreamErrorDomain domain;
    SInt32 error;
};
enum : CFIndex { kCFStreamErrorDomainCustom = -1, kCFStreamErrorDomainPOSIX = 1, kCFStreamErrorDomainNetServices = 10 };
enum : SInt32 {
    kCFNetServicesErrorUnknown = -72000,
    kCFNetServicesErrorCollision = -72001,
    kCFNetServicesErrorNotFound = -72002,
    kCFNetServicesErrorInProgress = -72003,
    kCFNetServicesErrorBadArgument = -72004,
    kCFNetServicesErrorCancel = -72005,
    kCFNetServicesErrorInvalid = -72006,
    kCFNetServicesErrorTimeout = -72007,
};
enum : CFOptionFlags {
    kCFNetServiceFlagMoreComing = 1,
    kCFNetServiceFlagIsDomain = 2,
    kCFNetServiceFlagIsDefault = 4,
    kCFNetServiceFlagRemove = 8,
};

struct CFNetServiceClientContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

typedef void (*CFNetServiceBrowserClientCallBack)(CFNetServiceBrowserRef browser, CFOptionFlags flags,
    CFTypeRef domainOrService, CFStreamError* error, void* info);
typedef void (*CFNetServiceClientCallBack)(CFNetServiceRef theService, CFStreamError* error, void* info);

CFTypeID CFNetServiceBrowserGetTypeID();
CFTypeID CFNetServiceGetTypeID();

CFNetServiceBrowserRef CFNetServiceBrowserCreate(CFAllocatorRef alloc, CFNetServiceBrowserClientCallBack clientCB,
    CFNetServiceClientContext* clientContext);
void CFNetServiceBrowserScheduleWithRunLoop(CFNetServiceBrowserRef browser, CFRunLoopRef runLoop, CFStringRef runLoopMode);
void CFNetServiceBrowserUnscheduleFromRunLoop(CFNetServiceBrowserRef browser, CFRunLoopRef runLoop, CFStringRef runLoopMode);
// Only service searches are supported (no domain searches). False with the error when the
// backend cannot browse (no daemon) or a search runs already.
Boolean CFNetServiceBrowserSearchForServices(CFNetServiceBrowserRef browser, CFStringRef domain,
    CFStringRef serviceType, CFStreamError* error);
void CFNetServiceBrowserStopSearch(CFNetServiceBrowserRef browser, CFStreamError* error);
// No callback comes after this.
void CFNetServiceBrowserInvalidate(CFNetServiceBrowserRef browser);

namespace vardo {
// The caller has dropped the service (name, type and domain, each appearance of it): its removal
// is not told, and CFNetServiceBrowserListAgain tells it anew while it is announced. Callbacks
// already on their way may still tell it.
void CFNetServiceBrowserForget(CFNetServiceBrowserRef browser, CFNetServiceRef service);
// Tells, as appearances, the services announced now that were forgotten, and as removals those
// the browser had told that went meanwhile, without the services announcing themselves again.
// Asked while a listing is under way, another follows it.
void CFNetServiceBrowserListAgain(CFNetServiceBrowserRef browser);
// The index of the interface the browser heard the service on (0 for a service made without
// one): a name heard on two interfaces is two services, each resolved on its own interface.
UInt32 CFNetServiceGetInterfaceIndex(CFNetServiceRef service);
// A service to be resolved on one interface (0: on any).
CFNetServiceRef CFNetServiceCreateOnInterface(CFAllocatorRef alloc, CFStringRef domain, CFStringRef serviceType,
    CFStringRef name, UInt32 interfaceIndex);
} // namespace vardo

CFNetServiceRef CFNetServiceCreate(CFAllocatorRef alloc, CFStringRef domain, CFStringRef serviceType,
    CFStringRef name, SInt32 port);
// NULL clientCB clears the client: no more callbacks.
Boolean CFNetServiceSetClient(CFNetServiceRef theService, CFNetServiceClientCallBack clientCB,
    CFNetServiceClientContext* clientContext);
void CFNetServiceScheduleWithRunLoop(CFNetServiceRef theService, CFRunLoopRef runLoop, CFStringRef runLoopMode);
void CFNetServiceUnscheduleFromRunLoop(CFNetServiceRef theService, CFRunLoopRef runLoop, CFStringRef runLoopMode);
// Starts the resolve; the client callback tells the result. A time-out of 0 or less waits
// without limit.
Boolean CFNetServiceResolveWithTimeout(CFNetServiceRef theService, CFTimeInterval timeout, CFStreamError* error);
void CFNetServiceCancel(CFNetServiceRef theService);

CFStringRef CFNetServiceGetDomain(CFNetServiceRef theService);
CFStringRef CFNetServiceGetType(CFNetServiceRef theService);
CFStringRef CFNetServiceGetName(CFNetServiceRef theService);
// CFData of sockaddr_in and sockaddr_in6 (IPv4 first; ports in network order); NULL before a
// resolve succeeded.
CFArrayRef CFNetServiceGetAddressing(CFNetServiceRef theService);
CFDataRef CFNetServiceGetTXTData(CFNetServiceRef theService);
// Key (string) to value (CFData of the bytes after '=', empty for a key without '='); the first
// of equal keys wins. NULL for data that is not a TXT record.
CFDictionaryRef CFNetServiceCreateDictionaryWithTXTData(CFAllocatorRef alloc, CFDataRef txtRecord);
