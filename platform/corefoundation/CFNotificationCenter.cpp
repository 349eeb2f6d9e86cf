#include "corefoundation/CFNotificationCenter.h"

#include "corefoundation/CFInternal.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/SessionBus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/com/vardo/DistributedNotificationCenter";
constexpr const char* kInterface = "com.vardo.DistributedNotificationCenter";
constexpr const char* kMember = "Notification";

thread_local pid_t tPosterPid = 0;

// The largest user info taken from the bus: any process of the session can send one.
constexpr size_t kMaxUserInfoBytes = 1u << 20;

struct Arrived {
    std::string name;
    std::optional<std::string> object;
    CFDictionaryRef userInfo = nullptr; // owned
    pid_t pid = 0;
};

// Where one thread's observers get their notifications. It lives while the thread has
// observers: the last one removed takes it, with its hold on the thread's run loop, away.
struct ThreadInbox {
    uint64_t id = 0;  // names it to its source and its registrations, never used again
    CFRunLoopRef loop = nullptr;
    CFRunLoopSourceRef source = nullptr;
    std::deque<Arrived> queue;
    ThreadInbox() = default;
    ThreadInbox(const ThreadInbox&) = delete;
    ThreadInbox& operator=(const ThreadInbox&) = delete;
    ~ThreadInbox() {
        for (Arrived& a : queue)
            if (a.userInfo)
                CFRelease(a.userInfo);
        if (source) {
            CFRunLoopSourceInvalidate(source);
            CFRelease(source);
        }
        if (loop)
            CFRelease(loop);
    }
};

struct Registration {
    const void* observer;
    CFNotificationCallback callback;
    std::optional<std::string> name;
    const void* objectPtr = nullptr;         // local centre
    std::optional<std::string> objectString; // distributed centre
    uint64_t inbox = 0;                      // distributed centre: its thread's inbox
    uint64_t serial = 0;
};

std::optional<std::string> ObjectString(const void* object) {
    if (!object || CFGetTypeID(object) != CFStringGetTypeID())
        return std::nullopt;
    return CFStringToUTF8(static_cast<CFStringRef>(object));
}

// Plist integers come back 64-bit; the users' keys are signed 32-bit numbers.
CFTypeRef Narrow(CFTypeRef v);

void NarrowApplier(const void* key, const void* value, void* ctx) {
    CFTypeRef n = Narrow(value);
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(ctx), key, n);
    CFRelease(n);
}

CFTypeRef Narrow(CFTypeRef v) {
    if (CFGetTypeID(v) == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(v))) {
        int64_t x = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &x);
        if (x >= INT32_MIN && x <= INT32_MAX) {
            SInt32 y = SInt32(x);
            return CFNumberCreate(nullptr, kCFNumberSInt32Type, &y);
        }
    } else if (CFGetTypeID(v) == CFDictionaryGetTypeID()) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionaryApplyFunction(static_cast<CFDictionaryRef>(v), NarrowApplier, d);
        return d;
    }
    return CFRetain(v);
}

} // namespace

struct __CFNotificationCenter : CFRuntimeBase {
    explicit __CFNotificationCenter(bool distributed) : CFRuntimeBase(kCFTypeIDNotificationCenter), fDistributed(distributed) {
        fImmortal = true;
    }
    bool fDistributed;
    std::mutex fMutex;
    std::vector<Registration> fRegs;
    uint64_t fSerial = 0;
    std::map<CFRunLoopRef, std::unique_ptr<ThreadInbox>> fInboxes;
    uint64_t fInboxIDs = 0;
    bool fSubscribed = false;

    void Subscribe();
    bool Observed(const std::string& name, const std::optional<std::string>& object);
    void Arrive(Arrived a);
    void DeliverOne(uint64_t inbox);
};

namespace {

__CFNotificationCenter* Center(CFNotificationCenterRef c) {
    return CFCast<__CFNotificationCenter>(c, kCFTypeIDNotificationCenter);
}

void InboxPerform(void* info) {
    const auto inbox = uint64_t(reinterpret_cast<uintptr_t>(info));
    static_cast<__CFNotificationCenter*>(CFNotificationCenterGetDistributedCenter())->DeliverOne(inbox);
}

void Receive(sd_bus_message* m, __CFNotificationCenter* center);

int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    try {
        Receive(m, static_cast<__CFNotificationCenter*>(userdata));
    } catch (...) {
        std::fprintf(stderr, "distributed notification: dropped one that could not be read\n");
    }
    return 0;
}

void Receive(sd_bus_message* m, __CFNotificationCenter* center) {
    const char* name = nullptr;
    int hasObject = 0;
    const char* object = nullptr;
    const void* bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read(m, "sbs", &name, &hasObject, &object) < 0 ||
        sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) {
        std::fprintf(stderr, "distributed notification: dropped a malformed signal\n");
        return;
    }
    Arrived a;
    a.name = name;
    if (hasObject)
        a.object = object;
    // Only a notification someone here observes is read further: the user info is the
    // sender's bytes, parsed for nobody else.
    if (!center->Observed(a.name, a.object))
        return;
    if (size > kMaxUserInfoBytes) {
        std::fprintf(stderr, "distributed notification %s: dropped, its user info of %zu bytes is too large\n", name,
            size);
        return;
    }
    if (size > 0) {
        CFDataRef data = CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), CFIndex(size));
        CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        CFRelease(data);
        if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
            std::fprintf(stderr, "distributed notification %s: dropped, its user info is not a dictionary\n", name);
            if (plist)
                CFRelease(plist);
            return;
        }
        a.userInfo = static_cast<CFDictionaryRef>(Narrow(plist));
        CFRelease(plist);
    }
    a.pid = vardo::SessionBus::Get()->PidOf(sd_bus_message_get_sender(m));
    center->Arrive(std::move(a));
}

} // namespace

void __CFNotificationCenter::Subscribe() {
    if (fSubscribed)
        return;
    fSubscribed = true;
    auto* bus = vardo::SessionBus::Get();
    if (!bus)
        return;
    bus->Run([this](sd_bus* b) {
        std::string rule = std::string("type='signal',interface='") + kInterface + "',member='" + kMember + "'";
        int r = sd_bus_add_match(b, nullptr, rule.c_str(), OnSignal, this);
        if (r < 0)
            std::fprintf(stderr, "distributed notification: cannot listen (%d)\n", r);
    });
}

bool __CFNotificationCenter::Observed(const std::string& name, const std::optional<std::string>& object) {
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto& r : fRegs)
        if (r.inbox && (!r.name || *r.name == name) && (!r.objectString || r.objectString == object))
            return true;
    return false;
}

void __CFNotificationCenter::Arrive(Arrived a) {
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto& [loop, inbox] : fInboxes) {
        bool wanted = false;
        for (auto& r : fRegs)
            if (r.inbox == inbox->id && (!r.name || *r.name == a.name) && (!r.objectString || r.objectString == a.object))
                wanted = true;
        if (!wanted)
            continue;
        Arrived copy{a.name, a.object, a.userInfo ? static_cast<CFDictionaryRef>(CFRetain(a.userInfo)) : nullptr, a.pid};
        inbox->queue.push_back(std::move(copy));
        CFRunLoopSourceSignal(inbox->source);
    }
    if (a.userInfo)
        CFRelease(a.userInfo);
}

void __CFNotificationCenter::DeliverOne(uint64_t id) {
    Arrived a;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Gone with its thread's last observer while its signal was under way: nothing to do.
        ThreadInbox* inbox = nullptr;
        for (auto& [loop, candidate] : fInboxes)
            if (candidate->id == id)
                inbox = candidate.get();
        if (!inbox || inbox->queue.empty())
            return;
        a = std::move(inbox->queue.front());
        inbox->queue.pop_front();
        if (!inbox->queue.empty())
            CFRunLoopSourceSignal(inbox->source);
    }
    CFStringRef name = CFStringCreateFromUTF8(a.name);
    CFStringRef object = a.object ? CFStringCreateFromUTF8(*a.object) : nullptr;
    // Registrations are looked up one by one, so a removal made by a callout holds at once.
    uint64_t after = 0;
    for (;;) {
        Registration r{};
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            for (auto& x : fRegs) {
                if (x.serial > after && x.inbox == id && (!x.name || *x.name == a.name) &&
                    (!x.objectString || x.objectString == a.object)) {
                    r = x;
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            break;
        after = r.serial;
        pid_t saved = tPosterPid;
        tPosterPid = a.pid;
        try {
            r.callback(this, const_cast<void*>(r.observer), name, object, a.userInfo);
        } catch (...) {
            std::fprintf(stderr, "distributed notification: an observer threw; ignored\n");
        }
        tPosterPid = saved;
    }
    CFRelease(name);
    if (object)
        CFRelease(object);
    if (a.userInfo)
        CFRelease(a.userInfo);
}

pid_t vardo::CFNotificationGetPosterPID() { return tPosterPid; }

pid_t vardo::CFNotificationGetNameOwnerPID(const char* busName) {
    auto* bus = vardo::SessionBus::Get();
    if (!bus || !busName)
        return 0;
    pid_t pid = 0;
    bus->Run([&](sd_bus* b) {
        sd_bus_creds* creds = nullptr;
        if (sd_bus_get_name_creds(b, busName, SD_BUS_CREDS_PID, &creds) >= 0) {
            if (sd_bus_creds_get_pid(creds, &pid) < 0)
                pid = 0;
            sd_bus_creds_unref(creds);
        }
    });
    return pid;
}

bool vardo::CFNotificationSessionEnded() {
    auto* bus = vardo::SessionBus::Get();
    return bus && bus->Lost();
}

bool vardo::CFNotificationClaimSenderName(const char* busName) {
    auto* bus = vardo::SessionBus::Get();
    if (!bus || !busName)
        return false;
    int r = -1;
    // Not queued and not replaced: a second agent of the same user does not take the name over.
    bus->Run([&](sd_bus* b) { r = sd_bus_request_name(b, busName, 0); });
    return r >= 0;
}

void vardo::CFNotificationReleaseSenderName(const char* busName) {
    auto* bus = vardo::SessionBus::Get();
    if (!bus || !busName)
        return;
    bus->Run([&](sd_bus* b) { sd_bus_release_name(b, busName); });
}

CFTypeID CFNotificationCenterGetTypeID() { return kCFTypeIDNotificationCenter; }

CFNotificationCenterRef CFNotificationCenterGetLocalCenter() {
    static __CFNotificationCenter* c = new __CFNotificationCenter(false);
    return c;
}

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter() {
    static __CFNotificationCenter* c = new __CFNotificationCenter(true);
    return c;
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
    CFNotificationCallback callBack, CFStringRef name, const void* object, CFNotificationSuspensionBehavior) {
    auto* c = Center(center);
    if (!c || !callBack)
        return;
    Registration r{};
    r.observer = observer;
    r.callback = callBack;
    if (name)
        r.name = CFStringToUTF8(name);
    if (c->fDistributed) {
        // Before the lock: the bus thread takes it when a signal arrives.
        static std::once_flag once;
        std::call_once(once, [c] { c->Subscribe(); });
    }
    std::lock_guard<std::mutex> lock(c->fMutex);
    if (c->fDistributed) {
        r.objectString = ObjectString(object);
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        auto& slot = c->fInboxes[loop];
        if (!slot) {
            slot = std::make_unique<ThreadInbox>();
            slot->id = ++c->fInboxIDs;
            slot->loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(loop)));
            CFRunLoopSourceContext ctx{};
            ctx.info = reinterpret_cast<void*>(uintptr_t(slot->id));
            ctx.perform = InboxPerform;
            slot->source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
            CFRunLoopAddSource(loop, slot->source, kCFRunLoopCommonModes);
        }
        r.inbox = slot->id;
    } else {
        r.objectPtr = object;
    }
    r.serial = ++c->fSerial;
    c->fRegs.push_back(std::move(r));
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer, CFStringRef name,
    const void* object) {
    auto* c = Center(center);
    if (!c)
        return;
    std::optional<std::string> n;
    if (name)
        n = CFStringToUTF8(name);
    std::optional<std::string> o = ObjectString(object);
    // Inboxes left without observers end after the lock: their source leaves its run loop.
    std::vector<std::unique_ptr<ThreadInbox>> unused;
    std::lock_guard<std::mutex> lock(c->fMutex);
    std::erase_if(c->fRegs, [&](const Registration& r) {
        if (r.observer != observer)
            return false;
        if (name && r.name != n)
            return false;
        if (object && (c->fDistributed ? r.objectString != o : r.objectPtr != object))
            return false;
        return true;
    });
    for (auto it = c->fInboxes.begin(); it != c->fInboxes.end();) {
        const uint64_t id = it->second->id;
        if (std::any_of(c->fRegs.begin(), c->fRegs.end(), [&](const Registration& r) { return r.inbox == id; })) {
            ++it;
            continue;
        }
        unused.push_back(std::move(it->second));
        it = c->fInboxes.erase(it);
    }
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    CFNotificationCenterRemoveObserver(center, observer, nullptr, nullptr);
}

void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFStringRef name,
    const void* object, CFDictionaryRef userInfo, CFOptionFlags) {
    auto* c = Center(center);
    if (!c || !name)
        return;
    std::string n = CFStringToUTF8(name);
    if (!c->fDistributed) {
        // In process and synchronous, on the posting thread.
        uint64_t after = 0;
        for (;;) {
            Registration r{};
            bool found = false;
            {
                std::lock_guard<std::mutex> lock(c->fMutex);
                for (auto& x : c->fRegs)
                    if (x.serial > after && (!x.name || *x.name == n) && (!x.objectPtr || x.objectPtr == object)) {
                        r = x;
                        found = true;
                        break;
                    }
            }
            if (!found)
                break;
            after = r.serial;
            try {
                r.callback(c, const_cast<void*>(r.observer), name, object, userInfo);
            } catch (...) {
                std::fprintf(stderr, "notification: an observer threw; ignored\n");
            }
        }
        return;
    }
    auto* bus = vardo::SessionBus::Get();
    if (!bus)
        return;
    std::optional<std::string> o = ObjectString(object);
    std::vector<UInt8> info;
    if (userInfo) {
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, userInfo);
        if (!xml) {
            std::fprintf(stderr, "distributed notification %s: user info is not a property list; not posted\n", n.c_str());
            return;
        }
        info.assign(CFDataGetBytePtr(xml), CFDataGetBytePtr(xml) + CFDataGetLength(xml));
        CFRelease(xml);
    }
    bus->Post([n, o, info = std::move(info)](sd_bus* b) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(b, &m, kPath, kInterface, kMember);
        if (r >= 0)
            r = sd_bus_message_append(m, "sbs", n.c_str(), int(o.has_value()), o ? o->c_str() : "");
        if (r >= 0)
            r = sd_bus_message_append_array(m, 'y', info.data(), info.size());
        if (r >= 0)
            r = sd_bus_send(b, m, nullptr);
        if (r < 0)
            std::fprintf(stderr, "distributed notification %s: not posted (%d)\n", n.c_str(), r);
        sd_bus_message_unref(m);
    });
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFStringRef name, const void* object,
    CFDictionaryRef userInfo, Boolean) {
    CFNotificationCenterPostNotificationWithOptions(center, name, object, userInfo, 0);
}
