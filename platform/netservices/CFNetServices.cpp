/*
 * Puts CFNetServices browsers and services on top of a Backend. A search or resolve starts a
 * backend operation whose sink posts a closure into the object's Mailbox; the run loop where the
 * object is scheduled performs it, and the client is called from there. A non-null fOperation
 * means that one is running, and a second start is refused. A time limit alone goes past the
 * mailbox, straight from its timer. Operations, timers and closures hold their object by plain
 * pointer, so they have to end before it does.
 */
#include "netservices/CFNetServices.h"

#include "netservices/Backend.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFRuntime.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace vardo::netservices {

std::string WithDot(const std::string& s) { return s.empty() || s.back() == '.' ? s : s + "."; }

std::string LogText(const std::string& peerText) {
    constexpr size_t kMost = 255;
    std::string out;
    const size_t n = std::min(peerText.size(), kMost);
    for (size_t k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(peerText[k]);
        // The second byte is looked up in the whole text, not in the part before the cut, so a
        // pair across the limit is still seen: 0xC2 at index 254 and 0x85 at 255 come out as
        // \xC2\x85.
        const bool c1 = c == 0xC2 && k + 1 < peerText.size() && static_cast<unsigned char>(peerText[k + 1]) >= 0x80 &&
                        static_cast<unsigned char>(peerText[k + 1]) <= 0x9F;
        if (c >= 0x20 && c != 0x7F && c != '\\' && c != '"' && !c1) {
            out += char(c);
            continue;
        }
        // A pair needs 4 + 4 characters and the terminating NUL, 9 in all. The ++k below steps
        // over its second byte, which would otherwise be written again.
        char escaped[9];
        if (c1)
            std::snprintf(escaped, sizeof escaped, "\\x%02X\\x%02X", c, static_cast<unsigned char>(peerText[++k]));
        else
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
    }
    if (peerText.size() > kMost)
        out += "...";
    return out;
}

std::vector<UInt8> SocketAddress(const std::string& text, UInt16 port) {
    std::vector<UInt8> out;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // inet_pton knows no zone suffix, so the IPv6 attempt cuts the text at '%': "fe80::1%eth0" is
    // read as "fe80::1".
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        out.assign(reinterpret_cast<UInt8*>(&v4), reinterpret_cast<UInt8*>(&v4) + sizeof v4);
    } else if (inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        out.assign(reinterpret_cast<UInt8*>(&v6), reinterpret_cast<UInt8*>(&v6) + sizeof v6);
    }
    return out;
}

Backend& CurrentBackend() {
    // One backend per thread, as each works on its thread's run loop. The variable is read on a
    // thread's first call; a later change has no effect there.
    thread_local std::unique_ptr<Backend> backend;
    if (!backend) {
        const char* fake = std::getenv("VARDO_BONJOUR_FAKE_DIR");
        // Only an absolute path selects the fake: unset, empty or relative, the variable leads to
        // Avahi.
        backend = fake && *fake == '/' ? MakeFakeBackend(fake) : MakeAvahiBackend();
    }
    return *backend;
}

} // namespace vardo::netservices

using namespace vardo::netservices;

namespace {

std::string Utf8(CFStringRef s) {
    if (!s)
        return "";
    // A UTF-16 unit needs at most 3 bytes of UTF-8 and a surrogate pair 4, so this is enough: 5
    // units get 21 bytes with the NUL.
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? buf.data() : "";
}

CFStringRef CFStringCreateFromUTF8(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Callbacks wait here until the run loop where the object is scheduled runs in its mode.
struct Mailbox {
    // The owner is not retained: the mailbox is a member of it, and a reference to itself would
    // keep it alive for ever. The source holds the mailbox by plain pointer too, so the destructor
    // invalidates it, which takes it off its run loops.
    explicit Mailbox(CFTypeRef owner) : fOwner(owner) {
        CFRunLoopSourceContext ctx{};
        ctx.info = this;
        ctx.perform = &Mailbox::Perform;
        fSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    }
    ~Mailbox() {
        CFRunLoopSourceInvalidate(fSource);
        CFRelease(fSource);
    }
    // Signalling only marks the source; a sleeping run loop has to be woken to look at it. While
    // the object is scheduled nowhere, the closure stays queued.
    void Post(std::function<void()> f) {
        fQueue.push_back(std::move(f));
        CFRunLoopSourceSignal(fSource);
        for (auto& s : fScheduled)
            CFRunLoopWakeUp(s.first);
    }
    void Clear() { fQueue.clear(); }
    void Schedule(CFRunLoopRef rl, CFStringRef mode) {
        CFRunLoopAddSource(rl, fSource, mode);
        fScheduled.emplace_back(rl, mode);
    }
    void Unschedule(CFRunLoopRef rl, CFStringRef mode) {
        CFRunLoopRemoveSource(rl, fSource, mode);
        for (auto it = fScheduled.begin(); it != fScheduled.end(); ++it)
            if (it->first == rl && CFEqual(it->second, mode)) {
                fScheduled.erase(it);
                break;
            }
    }
    static void Perform(void* info) {
        auto* self = static_cast<Mailbox*>(info);
        // The callback may release the object (and this mailbox) while it runs.
        CFTypeRef owner = CFRetain(self->fOwner);
        while (!self->fQueue.empty()) {
            // Taken off the queue before it is called, because the client may stop or cancel in
            // its callback, which clears the queue. Closures posted meanwhile are run in this same
            // pass.
            auto f = std::move(self->fQueue.front());
            self->fQueue.pop_front();
            f();
            if (CFGetRetainCount(owner) <= 1) // released meanwhile: what is left has no one to reach
                break;
        }
        // This may be the last reference, and then the mailbox goes with its owner: self must not
        // be used after it.
        CFRelease(owner);
    }
    CFTypeRef fOwner;
    CFRunLoopSourceRef fSource;
    std::deque<std::function<void()>> fQueue;
    std::vector<std::pair<CFRunLoopRef, CFStringRef>> fScheduled;
};

// A null info or a missing hook is passed over, so a zeroed context can be given here without a
// check, as the destructors and CFNetServiceSetClient do.
void CallInfo(const CFNetServiceClientContext& ctx, bool retain) {
    if (retain && ctx.retain && ctx.info)
        ctx.retain(ctx.info);
    if (!retain && ctx.release && ctx.info)
        ctx.release(ctx.info);
}

} // namespace

struct __CFNetService : CFRuntimeBase {
    __CFNetService() : CFRuntimeBase(kCFTypeIDNetService), fMailbox(this) {}
    ~__CFNetService() override {
        Cancel();
        CallInfo(fContext, false);
        for (CFTypeRef r : {CFTypeRef(fDomain), CFTypeRef(fType), CFTypeRef(fName), CFTypeRef(fAddressing), CFTypeRef(fTXT)})
            if (r)
                CFRelease(r);
    }
    std::string Describe() const override {
        return "<CFNetService " + Utf8(fName) + " " + Utf8(fType) + " " + Utf8(fDomain) + ">";
    }
    void Cancel() {
        fOperation.reset();
        if (fTimer) {
            CFRunLoopTimerInvalidate(fTimer);
            CFRelease(fTimer);
            fTimer = nullptr;
        }
        // A queued answer checks only that some operation runs; left here, it would pass for the
        // answer to the next resolve.
        fMailbox.Clear();
    }
    // The timer goes first, so that a resolve which has answered cannot time out as well. The
    // callback comes last because the client may release the service in it or start another
    // resolve; the callers hold a reference meanwhile.
    void Report(CFStreamError error) {
        if (fTimer) {
            CFRunLoopTimerInvalidate(fTimer);
            CFRelease(fTimer);
            fTimer = nullptr;
        }
        if (fCallback)
            fCallback(this, &error, fContext.info);
    }
    CFStringRef fDomain = nullptr, fType = nullptr, fName = nullptr;
    SInt32 fPort = 0;
    UInt32 fInterface = 0;
    CFNetServiceClientCallBack fCallback = nullptr;
    CFNetServiceClientContext fContext{};
    CFArrayRef fAddressing = nullptr;
    CFDataRef fTXT = nullptr;
    std::unique_ptr<Operation> fOperation;
    CFRunLoopTimerRef fTimer = nullptr;
    Mailbox fMailbox;
};

struct __CFNetServiceBrowser : CFRuntimeBase {
    __CFNetServiceBrowser() : CFRuntimeBase(kCFTypeIDNetServiceBrowser), fMailbox(this) {}
    ~__CFNetServiceBrowser() override {
        // Members are destroyed from last to first, fMailbox before fOperation. Ended here, the
        // operation cannot call its sink into a mailbox already gone.
        fOperation.reset();
        CallInfo(fContext, false);
    }
    std::string Describe() const override { return "<CFNetServiceBrowser>"; }
    CFNetServiceBrowserClientCallBack fCallback = nullptr;
    CFNetServiceClientContext fContext{};
    std::unique_ptr<BrowseOperation> fOperation;
    bool fValid = true;
    Mailbox fMailbox;
};

namespace {
__CFNetService* Service(CFNetServiceRef s) { return CFCast<__CFNetService>(s, kCFTypeIDNetService); }
__CFNetServiceBrowser* Browser(CFNetServiceBrowserRef b) {
    return CFCast<__CFNetServiceBrowser>(b, kCFTypeIDNetServiceBrowser);
}
} // namespace

CFTypeID CFNetServiceBrowserGetTypeID() { return kCFTypeIDNetServiceBrowser; }
CFTypeID CFNetServiceGetTypeID() { return kCFTypeIDNetService; }

CFNetServiceBrowserRef CFNetServiceBrowserCreate(CFAllocatorRef, CFNetServiceBrowserClientCallBack clientCB,
    CFNetServiceClientContext* clientContext) {
    if (!clientCB)
        return nullptr;
    auto* b = new __CFNetServiceBrowser;
    b->fCallback = clientCB;
    if (clientContext)
        b->fContext = *clientContext;
    CallInfo(b->fContext, true);
    return b;
}

void CFNetServiceBrowserScheduleWithRunLoop(CFNetServiceBrowserRef browser, CFRunLoopRef runLoop, CFStringRef mode) {
    if (auto* b = Browser(browser); b && runLoop && mode)
        b->fMailbox.Schedule(runLoop, mode);
}

void CFNetServiceBrowserUnscheduleFromRunLoop(CFNetServiceBrowserRef browser, CFRunLoopRef runLoop, CFStringRef mode) {
    if (auto* b = Browser(browser); b && runLoop && mode)
        b->fMailbox.Unschedule(runLoop, mode);
}

Boolean CFNetServiceBrowserSearchForServices(CFNetServiceBrowserRef browser, CFStringRef domain,
    CFStringRef serviceType, CFStreamError* error) {
    CFStreamError none{0, 0};
    CFStreamError& e = error ? *error : none;
    e = {0, 0};
    auto* b = Browser(browser);
    if (!b || !b->fValid || !serviceType || b->fOperation) {
        e = {kCFStreamErrorDomainNetServices,
             SInt32(b && b->fOperation ? kCFNetServicesErrorInProgress : kCFNetServicesErrorBadArgument)};
        return false;
    }
    SInt32 err = 0;
    // The backend may call the sink before Browse returns, as the fake does for the files it finds
    // at the start. fOperation is still null at that moment, so a direct call would be dropped by
    // the check below; posted, it waits until fOperation is set.
    b->fOperation = CurrentBackend().Browse(Utf8(serviceType), Utf8(domain),
        [b](const Instance& i, bool removed) {
            b->fMailbox.Post([b, i, removed] {
                if (!b->fValid || !b->fOperation)
                    return;
                CFNetServiceRef s = vardo::CFNetServiceCreateOnInterface(nullptr, CFStringCreateFromUTF8(i.domain),
                    CFStringCreateFromUTF8(i.type), CFStringCreateFromUTF8(i.name), UInt32(std::max(i.interface, 0)));
                // CFNetServiceCreate retained the three strings.
                CFRelease(Service(s)->fDomain);
                CFRelease(Service(s)->fType);
                CFRelease(Service(s)->fName);
                CFStreamError ok{0, 0};
                // The client only borrows the service: the reference made above is released right
                // after, so it must retain what it wants to keep.
                b->fCallback(b, removed ? CFOptionFlags(kCFNetServiceFlagRemove) : CFOptionFlags(0), s, &ok, b->fContext.info);
                CFRelease(s);
            });
        },
        &err);
    if (!b->fOperation) {
        e = {kCFStreamErrorDomainNetServices, err ? err : SInt32(kCFNetServicesErrorUnknown)};
        return false;
    }
    return true;
}

void CFNetServiceBrowserStopSearch(CFNetServiceBrowserRef browser, CFStreamError*) {
    if (auto* b = Browser(browser)) {
        b->fOperation.reset();
        // Appearances still queued would otherwise be told as those of the next search, which may
        // start on this browser at once.
        b->fMailbox.Clear();
    }
}

void CFNetServiceBrowserInvalidate(CFNetServiceBrowserRef browser) {
    if (auto* b = Browser(browser)) {
        b->fValid = false;
        b->fOperation.reset();
        b->fMailbox.Clear();
    }
}

void vardo::CFNetServiceBrowserForget(CFNetServiceBrowserRef browser, CFNetServiceRef service) {
    auto* b = Browser(browser);
    auto* s = Service(service);
    if (b && b->fOperation && s)
        b->fOperation->Forget(
            Instance{Utf8(s->fName), WithDot(Utf8(s->fType)), WithDot(Utf8(s->fDomain)), int(s->fInterface)});
}

void vardo::CFNetServiceBrowserListAgain(CFNetServiceBrowserRef browser) {
    if (auto* b = Browser(browser); b && b->fOperation)
        b->fOperation->ListAgain();
}

CFNetServiceRef CFNetServiceCreate(CFAllocatorRef, CFStringRef domain, CFStringRef serviceType, CFStringRef name,
    SInt32 port) {
    if (!domain || !serviceType || !name)
        return nullptr;
    auto* s = new __CFNetService;
    s->fDomain = static_cast<CFStringRef>(CFRetain(domain));
    s->fType = static_cast<CFStringRef>(CFRetain(serviceType));
    s->fName = static_cast<CFStringRef>(CFRetain(name));
    s->fPort = port;
    return s;
}

UInt32 vardo::CFNetServiceGetInterfaceIndex(CFNetServiceRef service) {
    return Service(service) ? Service(service)->fInterface : 0;
}

CFNetServiceRef vardo::CFNetServiceCreateOnInterface(CFAllocatorRef alloc, CFStringRef domain, CFStringRef serviceType,
    CFStringRef name, UInt32 interfaceIndex) {
    CFNetServiceRef s = CFNetServiceCreate(alloc, domain, serviceType, name, 0);
    // The index goes into the int of Instance later, where a value above INT_MAX would not fit:
    // 0x80000000 becomes 0, any interface.
    if (s)
        Service(s)->fInterface = interfaceIndex <= UInt32(INT_MAX) ? interfaceIndex : 0;
    return s;
}

Boolean CFNetServiceSetClient(CFNetServiceRef theService, CFNetServiceClientCallBack clientCB,
    CFNetServiceClientContext* clientContext) {
    auto* s = Service(theService);
    if (!s)
        return false;
    // With the context zeroed after the release, the destructor does not release the old info
    // again. A running resolve goes on: without a client it still stores its results, but Report
    // calls no one.
    CallInfo(s->fContext, false);
    s->fContext = {};
    s->fCallback = clientCB;
    if (clientCB && clientContext) {
        s->fContext = *clientContext;
        CallInfo(s->fContext, true);
    }
    return true;
}

void CFNetServiceScheduleWithRunLoop(CFNetServiceRef theService, CFRunLoopRef runLoop, CFStringRef mode) {
    if (auto* s = Service(theService); s && runLoop && mode)
        s->fMailbox.Schedule(runLoop, mode);
}

void CFNetServiceUnscheduleFromRunLoop(CFNetServiceRef theService, CFRunLoopRef runLoop, CFStringRef mode) {
    if (auto* s = Service(theService); s && runLoop && mode) {
        s->fMailbox.Unschedule(runLoop, mode);
        if (s->fTimer)
            CFRunLoopRemoveTimer(runLoop, s->fTimer, mode);
    }
}

Boolean CFNetServiceResolveWithTimeout(CFNetServiceRef theService, CFTimeInterval timeout, CFStreamError* error) {
    CFStreamError none{0, 0};
    CFStreamError& e = error ? *error : none;
    e = {0, 0};
    auto* s = Service(theService);
    if (!s || !s->fCallback) {
        e = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorInvalid};
        return false;
    }
    if (s->fOperation) {
        e = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorInProgress};
        return false;
    }
    SInt32 err = 0;
    Instance instance{Utf8(s->fName), WithDot(Utf8(s->fType)), WithDot(Utf8(s->fDomain)), int(s->fInterface)};
    s->fOperation = CurrentBackend().Resolve(instance,
        [s](const Resolution& r) {
            s->fMailbox.Post([s, r] {
                if (!s->fOperation)
                    return;
                // Ended before the report, the resolve tells one answer, and the callback may
                // start another without meeting kCFNetServicesErrorInProgress.
                s->fOperation.reset();
                if (r.error) {
                    s->Report({kCFStreamErrorDomainNetServices, r.error});
                    return;
                }
                CFMutableArrayRef addresses = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
                for (auto& a : r.addresses) {
                    CFDataRef d = CFDataCreate(nullptr, a.data(), CFIndex(a.size()));
                    CFArrayAppendValue(addresses, d);
                    CFRelease(d);
                }
                if (s->fAddressing)
                    CFRelease(s->fAddressing);
                s->fAddressing = addresses;
                if (s->fTXT)
                    CFRelease(s->fTXT);
                s->fTXT = CFDataCreate(nullptr, r.txt.data(), CFIndex(r.txt.size()));
                s->Report({0, 0});
            });
        },
        &err);
    if (!s->fOperation) {
        e = {kCFStreamErrorDomainNetServices, err ? err : SInt32(kCFNetServicesErrorUnknown)};
        return false;
    }
    if (timeout > 0) {
        CFRunLoopTimerContext ctx{0, s, nullptr, nullptr, nullptr};
        s->fTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + timeout, 0, 0, 0,
            [](CFRunLoopTimerRef, void* info) {
                auto* svc = static_cast<__CFNetService*>(info);
                // The time limit wins over an answer that is queued but not yet told: it is
                // cleared unseen. The extra reference keeps the service until Report returns, as
                // the client may release it in the callback.
                svc->fOperation.reset();
                svc->fMailbox.Clear();
                CFRetain(svc);
                svc->Report({kCFStreamErrorDomainNetServices, kCFNetServicesErrorTimeout});
                CFRelease(svc);
            },
            &ctx);
        // A service scheduled nowhere gets its time limit on the current run loop. Otherwise the
        // timer goes where the service is scheduled at this moment; scheduling it elsewhere later
        // does not move it.
        if (s->fMailbox.fScheduled.empty())
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), s->fTimer, kCFRunLoopCommonModes);
        for (auto& [rl, mode] : s->fMailbox.fScheduled)
            CFRunLoopAddTimer(rl, s->fTimer, mode);
    }
    return true;
}

void CFNetServiceCancel(CFNetServiceRef theService) {
    if (auto* s = Service(theService))
        s->Cancel();
}

CFStringRef CFNetServiceGetDomain(CFNetServiceRef s) { return Service(s) ? Service(s)->fDomain : nullptr; }
CFStringRef CFNetServiceGetType(CFNetServiceRef s) { return Service(s) ? Service(s)->fType : nullptr; }
CFStringRef CFNetServiceGetName(CFNetServiceRef s) { return Service(s) ? Service(s)->fName : nullptr; }
CFArrayRef CFNetServiceGetAddressing(CFNetServiceRef s) { return Service(s) ? Service(s)->fAddressing : nullptr; }
CFDataRef CFNetServiceGetTXTData(CFNetServiceRef s) { return Service(s) ? Service(s)->fTXT : nullptr; }

// A TXT record is a row of strings, each after its length byte: 3 'a' '=' 'b' 1 'c' gives "a" with
// the value "b", then "c" with an empty value. Empty data gives an empty dictionary.
CFDictionaryRef CFNetServiceCreateDictionaryWithTXTData(CFAllocatorRef, CFDataRef txtRecord) {
    if (!txtRecord || CFGetTypeID(txtRecord) != CFDataGetTypeID())
        return nullptr;
    const UInt8* p = CFDataGetBytePtr(txtRecord);
    size_t n = size_t(CFDataGetLength(txtRecord));
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    size_t pos = 0;
    while (pos < n) {
        size_t len = p[pos++];
        // Compared with what is left, so that nothing past the end is read: a length of 5 with 2
        // bytes to go makes the whole record invalid, entries already read included.
        if (len > n - pos) {
            CFRelease(dict);
            return nullptr;
        }
        const UInt8* entry = p + pos;
        pos += len;
        if (len == 0)
            continue;
        const void* eq = std::memchr(entry, '=', len);
        size_t keyLen = eq ? size_t(static_cast<const UInt8*>(eq) - entry) : len;
        if (keyLen == 0)
            continue;
        CFStringRef key = CFStringCreateWithBytes(nullptr, entry, CFIndex(keyLen), kCFStringEncodingUTF8, false);
        if (!key)
            continue;
        if (!CFDictionaryContainsKey(dict, key)) {
            // For "a=b" the value is 3 - 1 - 1 = 1 byte at offset 2. Without '=' the pointer
            // stands at the entry's end and the length is 0.
            size_t valueLen = eq ? len - keyLen - 1 : 0;
            CFDataRef value = CFDataCreate(nullptr, entry + keyLen + (eq ? 1 : 0), CFIndex(valueLen));
            CFDictionarySetValue(dict, key, value);
            CFRelease(value);
        }
        CFRelease(key);
    }
    return dict;
}
