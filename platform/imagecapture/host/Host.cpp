#include "Host.h"

#include "Icns.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "toolbox/MacErrors.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vardo::imagecapture {

const CFStringRef kICDHostMode = CFSTR("ICDHostMode");

namespace {

// The lane whose thread this is (none on module and client threads).
thread_local Module* tLane = nullptr;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string CFStringToUTF8(CFStringRef s)
{
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? std::string(buf.data()) : std::string();
}

std::string StringValue(CFDictionaryRef dict, CFStringRef key)
{
    if (!dict)
        return {};
    CFTypeRef v = CFDictionaryGetValue(dict, key);
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? CFStringToUTF8(CFStringRef(v)) : std::string();
}

bool NumberValue(CFDictionaryRef dict, CFStringRef key, SInt32* out)
{
    CFTypeRef v = dict ? CFDictionaryGetValue(dict, key) : nullptr;
    return v && CFGetTypeID(v) == CFNumberGetTypeID() && CFNumberGetValue(CFNumberRef(v), kCFNumberSInt32Type, out);
}

void SetString(CFMutableDictionaryRef d, const char* key, const std::string& value)
{
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef v = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
    if (k && v)
        CFDictionarySetValue(d, k, v);
    if (k)
        CFRelease(k);
    if (v)
        CFRelease(v);
}

void SetNumber(CFMutableDictionaryRef d, const char* key, SInt32 value)
{
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFNumberRef v = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(d, k, v);
    CFRelease(k);
    CFRelease(v);
}

void Merge(CFMutableDictionaryRef into, CFDictionaryRef from)
{
    if (!from)
        return;
    CFDictionaryApplyFunction(from, [](const void* k, const void* v, void* ctx) {
        CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(ctx), k, v);
    }, into);
}

CFMutableDictionaryRef NewDictionary()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

std::string LibraryOfBundle(const std::string& bundlePath)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr,
        reinterpret_cast<const UInt8*>(bundlePath.c_str()), CFIndex(bundlePath.size()), true);
    if (!url)
        return {};
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (!bundle)
        return {};
    std::string path;
    if (CFURLRef exe = CFBundleCopyExecutableURL(bundle)) {
        char buf[4096];
        if (CFURLGetFileSystemRepresentation(exe, true, reinterpret_cast<UInt8*>(buf), sizeof buf))
            path = buf;
        CFRelease(exe);
    }
    CFRelease(bundle);
    return path;
}

// A transfer's data goes to the client in frames of at most this, and goes in parts at all only
// once the module has called this much final (smaller data is one frame with its reply).
constexpr size_t kPartSize = size_t(1) << 20;

// The memory of a message's data. Large data is mapped, not allocated, so that no page is
// written before the module writes it, and pages already sent are given back at once: the host
// never holds a whole object that goes out in parts.
class DataBuffer {
public:
    // The first `keep` bytes are never given back (the pass-through block's header).
    DataBuffer(size_t size, size_t keep) : fSize(size)
    {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        fReleased = (keep + page - 1) / page * page;
        if (size >= kPartSize) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p != MAP_FAILED) {
                fMapped = static_cast<UInt8*>(p);
                return;
            }
        }
        fHeap.resize(size);
    }
    ~DataBuffer()
    {
        if (fMapped)
            munmap(fMapped, fSize);
    }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    UInt8* data() { return fMapped ? fMapped : fHeap.data(); }
    size_t size() const { return fSize; }
    // The bytes before `end` were sent and are read no more: their whole pages go back.
    void ReleaseBefore(size_t end)
    {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t to = std::min(end, fSize) / page * page;
        if (!fMapped || to <= fReleased)
            return;
        madvise(fMapped + fReleased, to - fReleased, MADV_DONTNEED);
        fReleased = to;
    }

private:
    size_t fSize;
    size_t fReleased;
    UInt8* fMapped = nullptr;
    std::vector<UInt8> fHeap;
};

} // namespace

struct Host::Client {
    int fd = -1;
    std::mutex writeMutex;
    bool subscribed = false;
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct Host::Transfer {
    Transfer(std::shared_ptr<Client> c, std::shared_ptr<Module> m, UInt32 request, std::shared_ptr<DataBuffer> b,
        size_t at, size_t size)
        : client(std::move(c)), module(std::move(m)), requestID(request), buffer(std::move(b)), start(at), room(size)
    {
    }
    std::shared_ptr<Client> client;
    std::shared_ptr<Module> module;
    UInt32 requestID;
    std::shared_ptr<DataBuffer> buffer;
    size_t start;  // where the data begins in the buffer
    size_t room;   // how much of it there may be
    std::mutex mutex;
    std::condition_variable changed;
    size_t ready = 0;      // bytes the module called final (or handed over)
    size_t handed = 0;     // of them, handed over from the module's memory and sent at once
    bool sending = false;  // parts have begun (a sender runs or ran)
    bool done = false;     // the callback returned: `end` and `reply` are set
    size_t end = 0;
    std::vector<UInt8> reply;
};

thread_local std::shared_ptr<Host::Transfer> Host::tTransfer;

Host::Host(HostSettings settings) : fSettings(std::move(settings)) {}

Host::~Host() = default;

ICAObject Host::NewID()
{
    // The user ID in the high half keeps two users' hosts from handing out the same number.
    // Test hosts of one user that run at once are given spaces of their own instead, since
    // other processes name things (device locks) after these numbers.
    UInt32 space = fSettings.idSpace >= 0 ? UInt32(fSettings.idSpace) : UInt32(getuid());
    UInt32 high = (space & 0xFFFF) << 16;
    // Low halves 2 to 0xFFFF are free to hand out: 0 is never an ID and 1 is the device list.
    // When every one is taken there is none for this object, known without a search, so a
    // full card never holds the host's mutex in a loop.
    constexpr size_t kLowHalves = 0xFFFE;
    if (fObjects.size() + fLostObjects.size() >= kLowHalves)
        return 0;
    for (size_t tries = 0; tries <= 0xFFFF; ++tries) {
        fCounter = (fCounter + 1) & 0xFFFF;
        ICAObject id = high | fCounter;
        if (fCounter > 1 && id != 0 && !fObjects.count(id) && !fLostObjects.count(id))
            return id;
    }
    return 0;
}

// ---- sending to clients ----

void Host::Reply(Client& client, UInt32 requestID, wire::Writer& w)
{
    std::lock_guard<std::mutex> lock(client.writeMutex);
    wire::SendFrame(client.fd, wire::kReply, requestID, w.bytes().data(), w.bytes().size());
}

// The load of a network camera was answered long ago: the clients learn the outcome of its
// open from this event, with the reason.
void Host::BroadcastOpenFailed(OSErr err)
{
    ICAEventNotificationPB note {};
    note.eventType = kICAEventDeviceOpenFailed;
    note.extendedEventType = kICAEventDeviceOpenFailed;
    note.rawEventType = UInt32(SInt32(err));
    note.header.err = 1;  // a host event
    Broadcast(note);
}

void Host::Broadcast(const ICAEventNotificationPB& note)
{
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (auto& c : fClients)
            if (c->subscribed)
                clients.push_back(c);
    }
    // One at a time, so every client sees the notifications in the same order.
    std::lock_guard<std::mutex> order(fBroadcastMutex);
    for (auto& c : clients) {
        std::lock_guard<std::mutex> lock(c->writeMutex);
        wire::SendFrame(c->fd, wire::kNotification, 0, &note, sizeof note);
    }
}

void Host::DeviceEvent(OSType type, ICAObject device)
{
    ICAEventNotificationPB note {};
    note.object = device;
    note.eventType = type;
    note.extendedEventType = type;
    note.deviceObject = device;
    note.header.err = 1;  // marks a host event: plain form for registrations of type 0
    Broadcast(note);
}

// ---- modules ----

std::shared_ptr<Module> Host::LoadModule(const std::string& bundlePath, bool hotplug)
{
    std::shared_ptr<Module> loaded;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fModules.find(bundlePath);
        if (it != fModules.end())
            loaded = it->second;
    }
    if (loaded) {
        // Another request may have started it a moment ago: it serves once its entry has
        // handed over its table.
        std::unique_lock<std::mutex> lock(loaded->mutex);
        loaded->changed.wait(lock, [&] { return loaded->ready || loaded->failed; });
        return loaded->failed ? nullptr : loaded;
    }
    std::string library = LibraryOfBundle(bundlePath);
    if (library.empty()) {
        fprintf(stderr, "vardo-imagecaptured: no module in %s\n", bundlePath.c_str());
        return nullptr;
    }
    auto m = std::make_shared<Module>();
    m->host = this;
    m->bundlePath = bundlePath;
    m->libraryPath = library;
    m->hotplug = hotplug;
    m->self = m;
    ICDHost& v = m->vtable;
    v.context = m.get();
    v.serve = [](void* c, ICDCallbackFunctions* t) {
        auto* mm = static_cast<Module*>(c);
        return mm->host->Serve(mm, t);
    };
    v.getStandardPropertyData = [](void*, const ICDObjectInfo* o, ICDPropertyDataPB* pb) -> OSErr {
        if (!o || !pb || !pb->dataPtr)
            return -50;
        if (pb->property == 'ifil') {
            size_t n = strnlen(o->name, sizeof o->name);
            if (pb->dataSize < n + 1)
                return -50;
            memcpy(pb->dataPtr, o->name, n);
            static_cast<char*>(pb->dataPtr)[n] = 0;
            pb->dataSize = UInt32(n + 1);
            return 0;
        }
        return -50;
    };
    v.newObjectInfoCreated = [](void* c, const ICDObjectInfo* p, UInt32 i, ICAObject* o) {
        auto* mm = static_cast<Module*>(c);
        return mm->host->NewObjectInfoCreated(mm, p, i, o);
    };
    v.createEventDataCookie = [](void* c, ICAObject o, UInt32* k) {
        return static_cast<Module*>(c)->host->CreateEventDataCookie(o, k);
    };
    v.initiateNotification = [](void* c, const ICAEventNotificationPB* pb) {
        auto* mm = static_cast<Module*>(c);
        return mm->host->InitiateNotification(mm, pb);
    };
    v.copyDeviceInfoDictionary = [](void* c, const char* model, CFDictionaryRef* d) {
        return static_cast<Module*>(c)->host->CopyDeviceInfoDictionary(model, d);
    };
    v.createThumbnailFromICNS = [](void*, const char* path, ICAThumbnail* t) { return ThumbnailFromIcns(path, t); };
    v.connectTCPIPDevice = [](void* c, CFDictionaryRef d) {
        auto* mm = static_cast<Module*>(c);
        return mm->host->ConnectTCPIPDevice(mm, d);
    };
    v.deviceAttached = [](void* c, UInt32 l) {
        auto* mm = static_cast<Module*>(c);
        return mm->host->DeviceAttached(mm, l);
    };
    v.deviceDetached = [](void* c, UInt32 l) {
        auto* mm = static_cast<Module*>(c);
        return mm->host->DeviceDetached(mm, l);
    };
    v.dataReceived = [](void* c, const void* data, UInt32 length) {
        return static_cast<Module*>(c)->host->DataReceived(data, length);
    };
    v.dataHandedOver = [](void* c, const void* bytes, UInt32 length) {
        return static_cast<Module*>(c)->host->DataHandedOver(bytes, length);
    };
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fModules[bundlePath] = m;
    }
    std::thread(&Host::ModuleThread, this, m).detach();
    std::unique_lock<std::mutex> lock(m->mutex);
    m->changed.wait(lock, [&] { return m->ready || m->failed; });
    if (m->failed) {
        lock.unlock();
        std::lock_guard<std::mutex> l(fMutex);
        if (fModules[bundlePath] == m)
            fModules.erase(bundlePath);
        return nullptr;
    }
    return m;
}

void Host::ModuleThread(std::shared_ptr<Module> m)
{
    m->runLoop = CFRunLoopGetCurrent();
    // Opened on this thread, so the module's static objects register with its run loop.
    void* handle = dlopen(m->libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "vardo-imagecaptured: %s\n", dlerror());
    } else {
        auto attach = reinterpret_cast<ICDModuleAttachProc>(dlsym(handle, ICD_MODULE_ATTACH_NAME));
        auto entry = reinterpret_cast<ICDModuleMainProc>(dlsym(handle, ICD_MODULE_ENTRY_NAME));
        if (attach && entry) {
            attach(&m->vtable);
            const char* argv[] = {m->bundlePath.c_str(), nullptr};
            entry(1, argv);
        } else {
            fprintf(stderr, "vardo-imagecaptured: %s has no module entry\n", m->libraryPath.c_str());
        }
        dlclose(handle);
    }
    std::deque<std::function<void()>> orphans;
    std::map<UInt64, std::function<void(OSErr)>> awaiting;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->failed = true;
        orphans.swap(m->requests);
        awaiting.swap(m->awaiting);
        m->changed.notify_all();
    }
    // Requests that came while the module was being unloaded: their objects are gone.
    for (auto& [token, answer] : awaiting)
        answer(kICAInvalidObjectErr);
    m->self.reset();
}

Module* Host::Here(Module* m)
{
    return tLane && tLane->owner.get() == m ? tLane : m;
}

std::shared_ptr<Module> Host::StartLane(const std::shared_ptr<Module>& owner)
{
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        if (owner->failed || owner->stopping || !owner->table)
            return nullptr;
    }
    auto lane = std::make_shared<Module>();
    lane->host = this;
    lane->owner = owner;
    lane->bundlePath = owner->bundlePath;
    lane->libraryPath = owner->libraryPath;
    lane->self = lane;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fLanes.insert(lane);
    }
    std::thread(&Host::LaneThread, this, lane).detach();
    std::unique_lock<std::mutex> lock(lane->mutex);
    lane->changed.wait(lock, [&] { return lane->ready || lane->failed; });
    return lane->failed ? nullptr : lane;
}

void Host::LaneThread(std::shared_ptr<Module> lane)
{
    tLane = lane.get();
    lane->runLoop = CFRunLoopGetCurrent();
    Serve(lane.get(), lane->owner->table);
    std::map<UInt64, std::function<void(OSErr)>> awaiting;
    {
        std::lock_guard<std::mutex> lock(lane->mutex);
        lane->failed = true;
        lane->requests.clear();
        awaiting.swap(lane->awaiting);
        lane->changed.notify_all();
    }
    for (auto& [token, answer] : awaiting)
        answer(kICAInvalidObjectErr);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fLanes.erase(lane);
    }
    tLane = nullptr;
    lane->self.reset();
}

void Host::OpenOnLane(const std::shared_ptr<Module>& m, CFDictionaryRef params, const std::string& pending)
{
    std::shared_ptr<Module> lane = StartLane(m);
    if (lane) {
        std::lock_guard<std::mutex> lock(fMutex);
        lane->pendingOpen = pending;
    }
    if (lane && Post(lane, [this, lane, params] { OpenTCPIP(lane, params); }))
        return;
    fprintf(stderr, "vardo-imagecaptured: no thread for opening %s\n", pending.c_str());
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fPendingOpens.erase(pending);
    }
    CFRelease(params);
    if (lane)
        UnloadIfUnused(lane);
    else
        UnloadIfUnused(m);
}

int Host::Serve(Module* m, ICDCallbackFunctions* table)
{
    m->table = table;
    CFRunLoopSourceContext sc {};
    sc.info = m;
    sc.perform = &Host::Perform;
    m->source = CFRunLoopSourceCreate(nullptr, 0, &sc);
    CFRunLoopAddSource(m->runLoop, m->source, kICDHostMode);
    CFRunLoopAddCommonMode(m->runLoop, kICDHostMode);
    CFRunLoopTimerContext tc {};
    tc.info = m;
    m->timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + fSettings.periodicInterval,
        fSettings.periodicInterval, 0, 0, &Host::Tick, &tc);
    CFRunLoopAddTimer(m->runLoop, m->timer, kICDHostMode);
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->ready = true;
        if (!m->requests.empty())
            CFRunLoopSourceSignal(m->source);
        m->changed.notify_all();
    }
    // What the entry queued before serving (hot-plug modules report their devices there).
    AfterCallback(m);
    while (!m->stopping)
        CFRunLoopRunInMode(kICDHostMode, 1.0e9, false);
    CFRunLoopTimerInvalidate(m->timer);
    CFRelease(m->timer);
    CFRunLoopSourceInvalidate(m->source);
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        CFRelease(m->source);
        m->source = nullptr;
    }
    return 0;
}

bool Host::Post(const std::shared_ptr<Module>& m, std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->failed || m->stopping)
        return false;
    m->requests.push_back(std::move(work));
    if (m->source) {
        CFRunLoopSourceSignal(m->source);
        CFRunLoopWakeUp(m->runLoop);
    }
    return true;
}

UInt64 Host::Await(Module* m, const std::shared_ptr<Client>& client, UInt32 requestID)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    UInt64 token = ++m->nextToken;
    m->awaiting[token] = [this, client, requestID](OSErr status) {
        wire::Writer out;
        out.I32(status);
        Reply(*client, requestID, out);
    };
    return token;
}

bool Host::Claim(Module* m, UInt64 token)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->awaiting.erase(token) > 0;
}

OSErr Host::DataReceived(const void* data, UInt32 length)
{
    std::shared_ptr<Transfer> t = tTransfer;
    if (!t)
        return -50;
    std::lock_guard<std::mutex> lock(t->mutex);
    const UInt8* next = t->buffer->data() + t->start + t->ready;
    if (t->handed || static_cast<const UInt8*>(data) != next || length > t->room - t->ready)
        return -50;
    t->ready += length;
    if (!t->sending && t->ready >= kPartSize) {
        t->sending = true;
        // A thread of its own, so the module goes on reading while the parts go out.
        std::thread(&Host::SendParts, this, t).detach();
    }
    t->changed.notify_all();
    return 0;
}

OSErr Host::DataHandedOver(const void* bytes, UInt32 length)
{
    std::shared_ptr<Transfer> t = tTransfer;
    if (!t || !bytes)
        return -50;
    if (length == 0)
        return 0;  // nothing to send, and no kind chosen
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->ready != t->handed || length > t->room - t->ready)
            return -50;
        // From now on the parts go from here, on the module's thread; no sender is started.
        t->sending = true;
    }
    // Sent before the call returns: the module's memory is its own again afterwards.
    const auto* p = static_cast<const UInt8*>(bytes);
    for (size_t at = 0; at < length;) {
        size_t n = std::min<size_t>(length - at, kPartSize);
        std::lock_guard<std::mutex> wl(t->client->writeMutex);
        if (!wire::SendFrame(t->client->fd, wire::kReplyPart, t->requestID, p + at, n))
            break;  // the client went away: the bytes count as taken, nothing else changes
        at += n;
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    t->ready += length;
    t->handed += length;
    return 0;
}

void Host::SendParts(std::shared_ptr<Transfer> t)
{
    const UInt8* data = t->buffer->data() + t->start;
    size_t sent = 0;
    std::unique_lock<std::mutex> lock(t->mutex);
    for (;;) {
        size_t limit = t->done ? t->end : t->ready;
        if (sent < limit) {
            size_t n = std::min(limit - sent, kPartSize);
            lock.unlock();
            bool ok;
            {
                std::lock_guard<std::mutex> wl(t->client->writeMutex);
                ok = wire::SendFrame(t->client->fd, wire::kReplyPart, t->requestID, data + sent, n);
            }
            if (!ok)
                return;  // the client went away; the module's later reports change nothing
            sent += n;
            t->buffer->ReleaseBefore(t->start + sent);
            lock.lock();
            continue;
        }
        if (t->done)
            break;
        if (!t->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return t->done || t->ready > sent; })) {
            // A module lost in the callback never finishes it; the watchdog has answered.
            lock.unlock();
            bool lost;
            {
                std::lock_guard<std::mutex> ml(t->module->mutex);
                lost = t->module->lost;
            }
            if (lost)
                return;
            lock.lock();
        }
    }
    std::vector<UInt8> reply = std::move(t->reply);
    lock.unlock();
    if (reply.empty())
        return;  // answered already (the module was lost)
    std::lock_guard<std::mutex> wl(t->client->writeMutex);
    wire::SendFrame(t->client->fd, wire::kReply, t->requestID, reply.data(), reply.size());
}

bool Host::FinishTransfer(const std::shared_ptr<Transfer>& t, size_t end, std::vector<UInt8> reply)
{
    std::unique_lock<std::mutex> lock(t->mutex);
    if (!t->sending)
        return false;
    if (t->handed) {
        // No sender runs: what the module wrote to the area after the bytes it handed over goes
        // from here, then the reply.
        size_t from = t->handed;
        lock.unlock();
        if (reply.empty())
            return true;  // answered already (the module was lost)
        const UInt8* data = t->buffer->data() + t->start;
        std::lock_guard<std::mutex> wl(t->client->writeMutex);
        for (size_t at = from; at < end;) {
            size_t n = std::min(end - at, kPartSize);
            if (!wire::SendFrame(t->client->fd, wire::kReplyPart, t->requestID, data + at, n))
                return true;
            at += n;
        }
        wire::SendFrame(t->client->fd, wire::kReply, t->requestID, reply.data(), reply.size());
        return true;
    }
    t->end = end;
    t->reply = std::move(reply);
    t->done = true;
    t->changed.notify_all();
    return true;
}

OSErr Host::OnModule(const std::shared_ptr<Module>& m, std::function<OSErr()> work)
{
    struct State {
        bool done = false;
        OSErr status = 0;
    };
    auto state = std::make_shared<State>();
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (m->failed || m->stopping)
            return kICAInvalidObjectErr;
    }
    Post(m, [m, state, work] {
        OSErr s = work();
        std::lock_guard<std::mutex> lock(m->mutex);
        state->status = s;
        state->done = true;
        m->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(m->mutex);
    m->changed.wait(lock, [&] { return state->done || m->failed; });
    return state->done ? state->status : OSErr(kICACommunicationErr);
}

void Host::Perform(void* info)
{
    auto* m = static_cast<Module*>(info);
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (m->requests.empty())
            return;
        work = std::move(m->requests.front());
        m->requests.pop_front();
        if (!m->requests.empty())
            CFRunLoopSourceSignal(m->source);
    }
    work();
    m->host->AfterCallback(m);
}

void Host::Tick(CFRunLoopTimerRef, void* info)
{
    auto* m = static_cast<Module*>(info);
    Host* h = m->host;
    if (!m->table->f_ICD_PeriodicTask)
        return;
    std::vector<std::pair<ICAObject, bool>> devices;
    {
        std::lock_guard<std::mutex> lock(h->fMutex);
        for (auto& [id, d] : h->fDevices)
            if (d.module.get() == m)
                devices.emplace_back(id, d.tcpip);
    }
    for (auto [id, tcpip] : devices) {
        // An earlier device's follow-up work may have closed this one.
        ICDObjectInfo* r = nullptr;
        {
            std::lock_guard<std::mutex> lock(h->fMutex);
            auto it = h->fObjects.find(id);
            if (h->fDevices.count(id) && it != h->fObjects.end())
                r = it->second.record.get();
        }
        if (!r)
            continue;
        OSErr err = h->Call(m, [&] { return m->table->f_ICD_PeriodicTask(r); });
        h->AfterCallback(m);
        // A network camera whose session is gone (it closed, restarted, or its stream broke)
        // leaves the list at once, with its notice, so that its address can be loaded again.
        if (err == kICADeviceNotOpenErr && tcpip) {
            fprintf(stderr, "vardo-imagecaptured: the session of device %u is gone; it is closed\n", unsigned(id));
            h->CloseDevice(id);
        }
    }
}

OSErr Host::Call(Module* m, const std::function<OSErr()>& callback)
{
    {
        // A module declared lost is never called again, whatever its thread still has queued.
        std::lock_guard<std::mutex> lock(m->mutex);
        if (m->lost)
            return kICACommunicationErr;
    }
    m->callbackStart = NowMs();
    OSErr err = -50;
    try {
        err = callback();
    } catch (...) {
        err = -50;
    }
    m->callbackStart = 0;
    return err;
}

void Host::AfterCallback(Module* m)
{
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (m->lost) {
            m->after.clear();
            m->notes.clear();
            return;
        }
    }
    while (!m->after.empty() || !m->notes.empty()) {
        if (!m->after.empty()) {
            auto work = std::move(m->after.front());
            m->after.pop_front();
            work();
            continue;
        }
        ICAEventNotificationPB note = m->notes.front();
        m->notes.erase(m->notes.begin());
        Broadcast(note);
        if (note.extendedEventType == 'eobr' || note.extendedEventType == 'del1') {
            std::unique_lock<std::mutex> lock(fMutex);
            bool known = fObjects.count(note.object) && note.object != note.deviceObject;
            lock.unlock();
            if (known)
                Forget(note.object, true);
        }
    }
}

void Host::UnloadIfUnused(const std::shared_ptr<Module>& m)
{
    std::shared_ptr<Module> owner;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (auto& [id, d] : fDevices)
            if (d.module == m || d.module->owner == m)
                return;
        if (m->owner) {
            // A lane serves the one device it opened: without it the lane ends, and its module
            // goes when nothing else needs it.
            owner = m->owner;
        } else {
            if (m->hotplug || m->keep)
                return;
            for (auto& key : fPendingOpens)
                if (key.rfind(m->bundlePath + "|", 0) == 0)
                    return;
            auto it = fModules.find(m->bundlePath);
            if (it != fModules.end() && it->second == m)
                fModules.erase(it);
        }
        {
            std::lock_guard<std::mutex> ml(m->mutex);
            m->stopping = true;
        }
        if (m->runLoop)
            CFRunLoopStop(m->runLoop);
    }
    if (owner)
        UnloadIfUnused(owner);
}

// ---- objects (module thread) ----

void Host::Enumerate(ICAObject parentID, UInt32 reservedIndex, ICAObject reservedID)
{
    std::unique_lock<std::mutex> lock(fMutex);
    auto pit = fObjects.find(parentID);
    if (pit == fObjects.end() || pit->second.enumerated)
        return;
    HostObject& parent = pit->second;
    parent.enumerated = true;
    std::shared_ptr<Module> m = parent.module;
    if (!(parent.record->flags & 1) && reservedIndex == UINT32_MAX)
        return;
    ICDObjectInfo* parentRecord = parent.record.get();
    ICAObject device = parent.device;
    lock.unlock();
    if (!m->table->f_ICD_GetObjectInfo)
        return;
    int failures = 0;
    for (UInt32 i = 0; i < 100000; ++i) {
        auto record = std::make_unique<ICDObjectInfo>();
        lock.lock();
        record->icaObject = i == reservedIndex ? reservedID : NewID();
        lock.unlock();
        if (record->icaObject == 0) {
            // No ID left: this child and those after it are not listed.
            fprintf(stderr, "vardo-imagecaptured: no object ID left for the children of %u past %u\n",
                unsigned(parentID), unsigned(i));
            break;
        }
        OSErr err = Call(m.get(), [&] { return m->table->f_ICD_GetObjectInfo(parentRecord, i, record.get()); });
        if (err == kICAIndexOutOfRangeErr)
            break;
        if (err != 0) {
            if (err == kICACommunicationErr || err == kICADeviceNotOpenErr || ++failures > 16)
                break;
            continue;
        }
        lock.lock();
        if (!fObjects.count(parentID)) {
            // The device went while the module answered (closed, or its module lost).
            lock.unlock();
            break;
        }
        ICAObject id = record->icaObject;
        HostObject& o = fObjects[id];
        o.record = std::move(record);
        o.parent = parentID;
        o.device = device;
        o.module = m;
        fObjects[parentID].children.push_back(id);
        lock.unlock();
    }
}

OSErr Host::NewObjectInfoCreated(Module* m, const ICDObjectInfo* parentRecord, UInt32 index, ICAObject* out)
{
    m = Here(m);
    if (!parentRecord || !out)
        return -50;
    std::lock_guard<std::mutex> lock(fMutex);
    ICAObject parentID = parentRecord->icaObject;
    auto it = fObjects.find(parentID);
    if (it == fObjects.end() || it->second.module.get() != m)
        return -50;
    ICAObject id = NewID();
    if (id == 0)
        return memFullErr;
    fObjects[id];  // reserved until described
    fObjects[id].module = it->second.module;
    fObjects[id].device = it->second.device;
    fObjects[id].parent = parentID;
    *out = id;
    m->after.push_back([this, m, parentID, index, id] {
        std::unique_lock<std::mutex> l(fMutex);
        auto pit = fObjects.find(parentID);
        bool enumerated = pit != fObjects.end() && pit->second.enumerated;
        ICDObjectInfo* parent = pit != fObjects.end() ? pit->second.record.get() : nullptr;
        fObjects.erase(id);
        l.unlock();
        if (!parent)
            return;
        if (!enumerated) {
            Enumerate(parentID, index, id);
            return;
        }
        auto record = std::make_unique<ICDObjectInfo>();
        record->icaObject = id;
        OSErr err = Call(m, [&] { return m->table->f_ICD_GetObjectInfo(parent, index, record.get()); });
        if (err != 0)
            return;  // the ID is dropped: later calls on it answer -9905
        l.lock();
        if (!fObjects.count(parentID))
            return;  // the parent went while the module answered
        HostObject& o = fObjects[id];
        o.record = std::move(record);
        o.parent = parentID;
        o.device = fObjects[parentID].device;
        o.module = fObjects[parentID].module;
        auto& children = fObjects[parentID].children;
        children.insert(children.begin() + std::min<size_t>(index, children.size()), id);
    });
    return 0;
}

OSErr Host::CreateEventDataCookie(ICAObject object, UInt32* cookie)
{
    if (!cookie)
        return -50;
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fDevices.count(object))
        return kICAInvalidObjectErr;
    if (++fCookie == 0)
        ++fCookie;
    *cookie = fCookie;
    return 0;
}

OSErr Host::InitiateNotification(Module* m, const ICAEventNotificationPB* pb)
{
    m = Here(m);
    if (!pb)
        return -50;
    std::lock_guard<std::mutex> lock(fMutex);
    auto it = fObjects.find(pb->object);
    if (it == fObjects.end() || it->second.module.get() != m)
        return -50;
    ICAEventNotificationPB note = *pb;
    note.header.err = 0;
    note.header.refcon = 0;
    note.deviceObject = it->second.device;
    m->notes.push_back(note);
    return 0;
}

void Host::Forget(ICAObject object, bool callCleanup)
{
    std::unique_lock<std::mutex> lock(fMutex);
    auto it = fObjects.find(object);
    if (it == fObjects.end())
        return;
    std::vector<ICAObject> children = it->second.children;
    lock.unlock();
    for (auto c = children.rbegin(); c != children.rend(); ++c)
        Forget(*c, callCleanup);
    lock.lock();
    it = fObjects.find(object);
    if (it == fObjects.end())
        return;
    std::shared_ptr<Module> m = it->second.module;
    ICDObjectInfo* record = it->second.record.get();
    lock.unlock();
    if (callCleanup && record && m->table->f_ICD_Cleanup && record->objectType != kICADevice)
        Call(m.get(), [&] { return m->table->f_ICD_Cleanup(record); });
    lock.lock();
    it = fObjects.find(object);
    if (it == fObjects.end())
        return;
    auto pit = fObjects.find(it->second.parent);
    if (pit != fObjects.end())
        std::erase(pit->second.children, object);
    fObjects.erase(it);
}

OSErr Host::CloseDevice(ICAObject device)
{
    std::unique_lock<std::mutex> lock(fMutex);
    auto dit = fDevices.find(device);
    if (dit == fDevices.end())
        return kICAInvalidObjectErr;
    std::shared_ptr<Module> m = dit->second.module;
    auto oit = fObjects.find(device);
    if (oit == fObjects.end())
        return kICAInvalidObjectErr;
    std::vector<ICAObject> children = oit->second.children;
    lock.unlock();
    for (auto c = children.rbegin(); c != children.rend(); ++c)
        Forget(*c, true);
    lock.lock();
    oit = fObjects.find(device);
    if (oit == fObjects.end() || !fDevices.count(device))
        return kICAInvalidObjectErr;  // lost meanwhile: the watchdog removed it
    ICDObjectInfo* record = oit->second.record.get();
    lock.unlock();
    OSErr err = m->table->f_ICD_CloseDevice ? Call(m.get(), [&] { return m->table->f_ICD_CloseDevice(record); }) : 0;
    lock.lock();
    dit = fDevices.find(device);
    if (dit != fDevices.end()) {
        for (CFDictionaryRef d : dit->second.added)
            if (d)
                CFRelease(d);
        fDevices.erase(dit);
    }
    std::erase(fDeviceList, device);
    fObjects.erase(device);
    lock.unlock();
    DeviceEvent(kICAEventDeviceRemoved, device);
    UnloadIfUnused(m);
    return err;
}

void Host::Opened(std::shared_ptr<Module> m, std::unique_ptr<ICDObjectInfo> record, HostDevice device)
{
    ICAObject id = record->icaObject;
    device.id = id;
    device.module = m;
    // The module's additions are asked once, now: later dictionary copies must not wait
    // behind a long transaction.
    if (m->table->f_ICD_AddPropertiesToCFDictionary) {
        const OSType types[3] = {kICADevice, kICAList, kICADeviceDatabase};
        for (int i = 0; i < 3; ++i) {
            ICDObjectInfo copy = *record;
            ICDObjectInfo* target = i == 0 ? record.get() : &copy;
            target->objectType = types[i];
            CFMutableDictionaryRef dict = NewDictionary();
            OSErr err = Call(m.get(), [&] { return m->table->f_ICD_AddPropertiesToCFDictionary(target, dict); });
            (void)err;
            device.added[i] = dict;
            record->objectType = kICADevice;
        }
    }
    {
        std::lock_guard<std::mutex> lock(fMutex);
        bool lost;
        {
            std::lock_guard<std::mutex> ml(m->mutex);
            lost = m->lost;
        }
        HostObject& o = lost ? fLostObjects[id] : fObjects[id];
        o.record = std::move(record);
        o.device = id;
        o.module = m;
        if (lost) {
            // The module was lost while it opened the device: the record it holds stays, unlisted.
            for (CFDictionaryRef d : device.added)
                if (d)
                    CFRelease(d);
            return;
        }
        fDevices[id] = std::move(device);
        fDeviceList.push_back(id);
    }
    DeviceEvent(kICAEventDeviceAdded, id);
}

void Host::OpenTCPIP(std::shared_ptr<Module> m, CFDictionaryRef params)
{
    std::string address = StringValue(params, kICAIPAddressKey);
    SInt32 port = 0;
    NumberValue(params, kICAIPPortKey, &port);
    std::string pending = m->bundlePath + "|" + address + ":" + std::to_string(port);
    auto record = std::make_unique<ICDObjectInfo>();
    {
        std::lock_guard<std::mutex> lock(fMutex);
        record->icaObject = NewID();
        if (record->icaObject)
            fObjects[record->icaObject];  // reserved while the open runs
    }
    OSErr err = memFullErr;
    if (record->icaObject)
        err = m->table->f_ICD_OpenTCPIPDevice
            ? Call(m.get(), [&] { return m->table->f_ICD_OpenTCPIPDevice(params, record.get()); })
            : OSErr(-50);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        bool lost;
        {
            std::lock_guard<std::mutex> ml(m->mutex);
            lost = m->lost;
        }
        if (lost) {
            // The watchdog gave this open up and told the clients: the address may be opened
            // anew meanwhile, so its pending mark is no longer this open's. The record the
            // module was given stays, as the records of a lost module do.
            record.release();
            CFRelease(params);
            return;
        }
        if (record->icaObject)
            fObjects.erase(record->icaObject);
        fPendingOpens.erase(pending);
        m->pendingOpen.clear();
    }
    if (err == 0) {
        HostDevice d;
        d.modulePath = m->bundlePath;
        d.tcpip = true;
        d.address = address;
        d.port = port;
        Opened(m, std::move(record), std::move(d));
    } else {
        fprintf(stderr, "vardo-imagecaptured: opening %s:%d failed with %d\n", address.c_str(), int(port), int(err));
        BroadcastOpenFailed(err);
        UnloadIfUnused(m);
    }
    CFRelease(params);
}

void Host::OpenUSB(std::shared_ptr<Module> m, UInt32 location)
{
    auto record = std::make_unique<ICDObjectInfo>();
    {
        std::lock_guard<std::mutex> lock(fMutex);
        record->icaObject = NewID();
        if (record->icaObject)
            fObjects[record->icaObject];
    }
    if (!record->icaObject) {
        fprintf(stderr, "vardo-imagecaptured: no object ID left for the device at %u\n", unsigned(location));
        return;
    }
    OSErr err = m->table->f_ICD_OpenUSBDevice
        ? Call(m.get(), [&] { return m->table->f_ICD_OpenUSBDevice(location, record.get()); })
        : OSErr(-50);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fObjects.erase(record->icaObject);
    }
    if (err == 0) {
        HostDevice d;
        d.modulePath = m->bundlePath;
        d.location = location;
        Opened(m, std::move(record), std::move(d));
    }
}

OSErr Host::ConnectTCPIPDevice(Module* m, CFDictionaryRef params)
{
    if (!params || StringValue(params, kICAIPAddressKey).empty())
        return -50;
    SInt32 port;
    if (!NumberValue(params, kICAIPPortKey, &port))
        return -50;
    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, params);
    std::shared_ptr<Module> sm = m->self;
    std::string pending = m->bundlePath + "|" + StringValue(params, kICAIPAddressKey) + ":" + std::to_string(port);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fPendingOpens.insert(pending);
    }
    Here(m)->after.push_back([this, sm, copy, pending] { OpenOnLane(sm, copy, pending); });
    return 0;
}

OSErr Host::DeviceAttached(Module* m, UInt32 location)
{
    std::shared_ptr<Module> sm = m->self;
    m->after.push_back([this, sm, location] { OpenUSB(sm, location); });
    // Before ICD_main runs nothing drains the queue: make sure the loop looks.
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->source)
        CFRunLoopSourceSignal(m->source);
    return 0;
}

OSErr Host::DeviceDetached(Module* m, UInt32 location)
{
    std::shared_ptr<Module> sm = m->self;
    m->after.push_back([this, sm, location] {
        ICAObject device = 0;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            for (auto& [id, d] : fDevices)
                if (d.module == sm && !d.tcpip && d.location == location)
                    device = id;
        }
        if (device)
            CloseDevice(device);
    });
    return 0;
}

OSErr Host::CopyDeviceInfoDictionary(const char* model, CFDictionaryRef* dict)
{
    if (!dict)
        return -50;
    *dict = nullptr;
    std::string name = model ? model : "";
    if (!fSettings.deviceDatabaseFolder.empty()) {
        if (DIR* dir = opendir(fSettings.deviceDatabaseFolder.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string file = e->d_name;
                if (file.size() < 7 || file.compare(file.size() - 6, 6, ".plist") != 0)
                    continue;
                std::string path = fSettings.deviceDatabaseFolder + "/" + file;
                FILE* f = fopen(path.c_str(), "rb");
                if (!f)
                    continue;
                std::vector<UInt8> bytes;
                UInt8 buf[8192];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (1u << 20))
                    bytes.insert(bytes.end(), buf, buf + n);
                fclose(f);
                CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
                CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
                CFRelease(data);
                if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()
                    && StringValue(CFDictionaryRef(plist), CFSTR("modelName")) == name) {
                    *dict = CFDictionaryRef(plist);
                    closedir(dir);
                    return 0;
                }
                if (plist)
                    CFRelease(plist);
            }
            closedir(dir);
        }
    }
    if (!fSettings.genericIcon.empty()) {
        CFMutableDictionaryRef d = NewDictionary();
        SetString(d, "modelName", name);
        SetString(d, "icon file", fSettings.genericIcon);
        *dict = d;
    }
    return 0;
}

// ---- clients ----

CFDictionaryRef Host::CopyProperties(ICAObject object)
{
    std::lock_guard<std::mutex> lock(fMutex);
    UInt32 listID = ((UInt32(getuid()) & 0xFFFF) << 16) | 1;
    if (object == listID) {
        CFMutableDictionaryRef d = NewDictionary();
        CFMutableArrayRef devices = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (ICAObject id : fDeviceList) {
            CFMutableDictionaryRef e = NewDictionary();
            Merge(e, fDevices[id].added[1]);
            SetNumber(e, "icao", SInt32(id));
            CFArrayAppendValue(devices, e);
            CFRelease(e);
        }
        CFDictionarySetValue(d, CFSTR("devices"), devices);
        CFRelease(devices);
        return d;
    }
    auto it = fObjects.find(object);
    if (it == fObjects.end() || !it->second.record)
        return nullptr;
    CFMutableDictionaryRef d = NewDictionary();
    SetString(d, "ifil", std::string(it->second.record->name, strnlen(it->second.record->name, 32)));
    auto dit = fDevices.find(object);
    if (dit != fDevices.end()) {
        SetString(d, "device module", dit->second.modulePath);
        if (dit->second.tcpip) {
            SetString(d, "targetAddress", dit->second.address);
            SetNumber(d, "targetPort", dit->second.port);
        }
        Merge(d, dit->second.added[0]);
        if (dit->second.added[2]) {
            CFMutableDictionaryRef db = NewDictionary();
            Merge(db, dit->second.added[2]);
            CFDictionarySetValue(d, CFSTR("deviceDatabase"), db);
            CFRelease(db);
        }
    }
    return d;
}

void Host::FillInfo(const ICDObjectInfo& r, wire::Writer& w)
{
    ICAObjectInfo info {};
    info.objectType = r.objectType;
    info.objectSubtype = r.objectSubtype;
    info.flags = r.flags;
    info.thumbnailSize = r.thumbnailSize;
    info.dataSize = r.dataSize;
    info.dataWidth = r.dataWidth;
    info.dataHeight = r.dataHeight;
    memcpy(info.name, r.name, sizeof info.name);
    info.name[31] = 0;
    memcpy(info.creationDate, r.creationDate, sizeof info.creationDate);
    info.creationDate[19] = 0;
    w.Raw(&info, sizeof info);
}

void Host::Handle(Client& client, const wire::Frame& frame)
{
    wire::Reader r(frame.payload.data(), frame.payload.size());
    wire::Writer w;
    UInt32 listID = ((UInt32(getuid()) & 0xFFFF) << 16) | 1;
    std::shared_ptr<Client> shared;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (auto& c : fClients)
            if (c.get() == &client)
                shared = c;
    }
    if (!shared)
        return;
    UInt32 req = frame.requestID;
    auto moduleOf = [&](ICAObject object, std::shared_ptr<Module>* m) {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fObjects.find(object);
        if (it == fObjects.end() || !it->second.record || !it->second.module)
            return false;
        *m = it->second.module;
        return true;
    };
    switch (frame.kind) {
    case wire::kDeviceList:
        w.I32(0);
        w.U32(listID);
        break;
    case wire::kChildCount:
    case wire::kNthChild: {
        ICAObject object = r.U32();
        UInt32 index = r.U32();
        if (object == listID) {
            std::lock_guard<std::mutex> lock(fMutex);
            if (frame.kind == wire::kChildCount) {
                w.I32(0);
                w.U32(UInt32(fDeviceList.size()));
            } else if (index >= fDeviceList.size()) {
                w.I32(kICAIndexOutOfRangeErr);
                w.U32(0);
                FillInfo(ICDObjectInfo {}, w);
            } else {
                w.I32(0);
                w.U32(fDeviceList[index]);
                FillInfo(*fObjects[fDeviceList[index]].record, w);
            }
            break;
        }
        std::shared_ptr<Module> m;
        if (!moduleOf(object, &m)) {
            w.I32(kICAInvalidObjectErr);
            w.U32(0);
            if (frame.kind == wire::kNthChild)
                FillInfo(ICDObjectInfo {}, w);
            break;
        }
        UInt32 kind = frame.kind;
        UInt64 token = Await(m.get(), shared, req);
        if (!Post(m, [this, m, token, shared, req, object, index, kind] {
            Enumerate(object);
            wire::Writer out;
            std::lock_guard<std::mutex> lock(fMutex);
            auto it = fObjects.find(object);
            if (it == fObjects.end()) {
                out.I32(kICAInvalidObjectErr);
                out.U32(0);
                if (kind == wire::kNthChild)
                    FillInfo(ICDObjectInfo {}, out);
            } else if (kind == wire::kChildCount) {
                out.I32(0);
                out.U32(UInt32(it->second.children.size()));
            } else if (index >= it->second.children.size()) {
                out.I32(kICAIndexOutOfRangeErr);
                out.U32(0);
                FillInfo(ICDObjectInfo {}, out);
            } else {
                ICAObject child = it->second.children[index];
                out.I32(0);
                out.U32(child);
                FillInfo(*fObjects[child].record, out);
            }
            if (Claim(m.get(), token))
                Reply(*shared, req, out);
        })) {
            Claim(m.get(), token);
            w.I32(kICAInvalidObjectErr);
            w.U32(0);
            if (frame.kind == wire::kNthChild)
                FillInfo(ICDObjectInfo {}, w);
            break;
        }
        return;
    }
    case wire::kObjectInfo:
    case wire::kParent: {
        ICAObject object = r.U32();
        std::lock_guard<std::mutex> lock(fMutex);
        if (object == listID) {
            ICDObjectInfo list {};
            list.objectType = kICAList;
            w.I32(0);
            w.U32(0);
            FillInfo(list, w);
            break;
        }
        auto it = fObjects.find(object);
        if (it == fObjects.end() || !it->second.record) {
            w.I32(kICAInvalidObjectErr);
            w.U32(0);
            FillInfo(ICDObjectInfo {}, w);
            break;
        }
        ICAObject target = frame.kind == wire::kParent ? (it->second.parent ? it->second.parent : listID) : object;
        w.I32(0);
        w.U32(target);
        auto tit = fObjects.find(target);
        FillInfo(tit != fObjects.end() && tit->second.record ? *tit->second.record : ICDObjectInfo {}, w);
        break;
    }
    case wire::kPropertyDictionary: {
        CFDictionaryRef d = CopyProperties(r.U32());
        w.I32(d ? 0 : kICAInvalidObjectErr);
        w.Plist(d);
        if (d)
            CFRelease(d);
        break;
    }
    case wire::kSendMessage: {
        ICAObject object = r.U32();
        ICAMessage msg {};
        msg.messageType = r.U32();
        msg.startByte = r.U32();
        msg.dataType = r.U32();
        msg.dataSize = r.U32();
        UInt32 length = 0;
        const UInt8* data = r.Blob(&length);
        std::shared_ptr<Module> m;
        if (r.failed()) {
            w.I32(-50);
            break;
        }
        bool parts = r.left() >= 4 && r.U32() == wire::kAcceptsParts;
        if (!moduleOf(object, &m)) {
            w.I32(kICAInvalidObjectErr);
            break;
        }
        // The module may write only into this buffer: for 'pass' the header and the room the
        // block names; for other messages the bytes the client sent.
        std::shared_ptr<DataBuffer> buffer;
        UInt32 room = 0;
        bool pass = msg.messageType == kICAMessagePassThrough;
        if (pass) {
            if (length < kICAPTPPassThroughHeaderSize) {
                w.I32(-50);
                break;
            }
            ICAPTPPassThroughPB head;
            memcpy(&head, data, kICAPTPPassThroughHeaderSize);
            if (head.dataUsageMode == kICACameraPassThruSend && head.dataSize > length - kICAPTPPassThroughHeaderSize) {
                w.I32(-50);
                break;
            }
            if (head.dataUsageMode == kICACameraPassThruReceive) {
                if (head.dataSize > wire::kMaxPayload - 64) {
                    w.I32(-50);
                    break;
                }
                room = head.dataSize;
            }
            buffer = std::make_shared<DataBuffer>(
                size_t(kICAPTPPassThroughHeaderSize) + std::max<size_t>(room, length - kICAPTPPassThroughHeaderSize),
                kICAPTPPassThroughHeaderSize);
            memcpy(buffer->data(), data, length);
        } else {
            buffer = std::make_shared<DataBuffer>(length, 0);
            if (length)
                memcpy(buffer->data(), data, length);
            msg.dataSize = std::min<UInt32>(msg.dataSize, length);
        }
        UInt32 sent = msg.dataSize;
        // Received data goes to a client that takes parts as the module calls it final.
        std::shared_ptr<Transfer> transfer;
        if (parts && pass && room >= kPartSize)
            transfer = std::make_shared<Transfer>(shared, m, req, buffer, kICAPTPPassThroughHeaderSize, room);
        UInt64 token = Await(m.get(), shared, req);
        if (!Post(m, [this, m, token, shared, req, object, msg, buffer, pass, room, sent, transfer]() mutable {
            ICAObjectSendMessagePB pb {};
            pb.object = object;
            pb.message = msg;
            pb.message.dataPtr = buffer->size() == 0 ? nullptr : buffer->data();
            if (pass)
                pb.message.dataSize = UInt32(buffer->size());
            ICDObjectInfo* record = nullptr;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                auto it = fObjects.find(object);
                if (it != fObjects.end())
                    record = it->second.record.get();
            }
            OSErr err = kICAInvalidObjectErr;
            if (record) {
                tTransfer = transfer;
                err = m->table->f_ICD_SendMessage
                    ? Call(m.get(), [&] { return m->table->f_ICD_SendMessage(record, &pb, nullptr); })
                    : OSErr(-50);
                tTransfer = nullptr;
            }
            wire::Writer out;
            UInt32 back = 0;
            if (pass) {
                auto* head = reinterpret_cast<ICAPTPPassThroughPB*>(buffer->data());
                UInt32 mode = head->dataUsageMode;
                if (mode == kICACameraPassThruReceive) {
                    if (head->dataSize > room) {
                        // The module claims more than the caller's room: nothing is copied.
                        err = -50;
                        head->dataSize = 0;
                    }
                    back = kICAPTPPassThroughHeaderSize + head->dataSize;
                } else {
                    back = kICAPTPPassThroughHeaderSize;
                }
            } else {
                if (pb.message.dataSize > sent) {
                    err = -50;
                    pb.message.dataSize = sent;
                }
                back = sent;
            }
            out.I32(err);
            out.U32(pb.result);
            out.I32(pb.header.err);
            out.U32(pass ? msg.dataSize : pb.message.dataSize);
            out.U32(back);
            if (!Claim(m.get(), token)) {
                if (transfer)
                    FinishTransfer(transfer, 0, {});
                return;
            }
            if (transfer) {
                // The data went or goes in parts: the reply carries the block's header only.
                std::vector<UInt8> reply = out.bytes();
                reply.insert(reply.end(), buffer->data(), buffer->data() + kICAPTPPassThroughHeaderSize);
                if (FinishTransfer(transfer, back - kICAPTPPassThroughHeaderSize, std::move(reply)))
                    return;
            }
            std::lock_guard<std::mutex> lock(shared->writeMutex);
            wire::SendFrame2(shared->fd, wire::kReply, req, out.bytes().data(), out.bytes().size(), buffer->data(), back);
        })) {
            Claim(m.get(), token);
            w.I32(kICAInvalidObjectErr);
            break;
        }
        return;
    }
    case wire::kRegister: {
        std::lock_guard<std::mutex> lock(fMutex);
        client.subscribed = true;
        w.I32(0);
        break;
    }
    case wire::kLoadModule: {
        CFPropertyListRef plist = r.Plist();
        CFDictionaryRef params = plist && CFGetTypeID(plist) == CFDictionaryGetTypeID() ? CFDictionaryRef(plist) : nullptr;
        std::string path = StringValue(params, kICADeviceModulePathKey);
        std::string address = StringValue(params, kICAIPAddressKey);
        SInt32 port = 0;
        bool hasPort = NumberValue(params, kICAIPPortKey, &port);
        if (!params || path.empty() || address.empty() || !hasPort || LibraryOfBundle(path).empty()) {
            if (plist)
                CFRelease(plist);
            w.I32(-50);
            break;
        }
        std::string key = path + "|" + address + ":" + std::to_string(port);
        {
            std::lock_guard<std::mutex> lock(fMutex);
            bool open = fPendingOpens.count(key) > 0;
            for (auto& [id, d] : fDevices)
                open = open || (d.tcpip && d.modulePath == path && d.address == address && d.port == port);
            if (open) {
                CFRelease(plist);
                w.I32(kICADeviceAlreadyOpenErr);
                break;
            }
            fPendingOpens.insert(key);
        }
        w.I32(0);
        Reply(client, req, w);
        // The open runs on its own: loading waits for the module thread.
        std::thread([this, path, params, key] {
            std::shared_ptr<Module> m = LoadModule(path, false);
            if (!m) {
                std::lock_guard<std::mutex> lock(fMutex);
                fPendingOpens.erase(key);
                CFRelease(params);
                return;
            }
            // Each network camera on a thread of its own: its waits never delay another's.
            OpenOnLane(m, params, key);
        }).detach();
        return;
    }
    case wire::kUnloadModule: {
        ICAObject device = r.U32();
        std::shared_ptr<Module> m;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            auto it = fDevices.find(device);
            if (it != fDevices.end())
                m = it->second.module;
        }
        if (!m) {
            w.I32(kICAInvalidObjectErr);
            break;
        }
        UInt64 token = Await(m.get(), shared, req);
        if (!Post(m, [this, m, token, shared, req, device] {
            wire::Writer out;
            out.I32(CloseDevice(device));
            if (Claim(m.get(), token))
                Reply(*shared, req, out);
        })) {
            Claim(m.get(), token);
            w.I32(kICAInvalidObjectErr);
            break;
        }
        return;
    }
    case wire::kReadFileData: {
        ICAObject object = r.U32();
        UInt32 dataType = r.U32();
        UInt32 offset = r.U32();
        UInt32 room = r.U32();
        std::shared_ptr<Module> m;
        if (r.failed() || room > wire::kMaxPayload - 64) {
            w.I32(-50);
            w.U32(0);
            break;
        }
        bool parts = r.left() >= 4 && r.U32() == wire::kAcceptsParts;
        if (!moduleOf(object, &m)) {
            w.I32(kICAInvalidObjectErr);
            w.U32(0);
            break;
        }
        UInt64 token = Await(m.get(), shared, req);
        if (!Post(m, [this, m, token, shared, req, object, dataType, offset, room, parts] {
            auto buffer = std::make_shared<DataBuffer>(std::max<UInt32>(room, 1), 0);
            std::shared_ptr<Transfer> transfer;
            if (parts && room >= kPartSize)
                transfer = std::make_shared<Transfer>(shared, m, req, buffer, 0, room);
            ICDObjectInfo* record = nullptr;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                auto it = fObjects.find(object);
                if (it != fObjects.end())
                    record = it->second.record.get();
            }
            UInt32 length = room;
            OSErr err = kICAInvalidObjectErr;
            if (record) {
                tTransfer = transfer;
                err = m->table->f_ICD_ReadFileData ? Call(m.get(), [&] {
                    return m->table->f_ICD_ReadFileData(record, dataType, reinterpret_cast<Ptr>(buffer->data()),
                        offset, &length);
                })
                                                   : OSErr(-50);
                tTransfer = nullptr;
            }
            if (!record || length > room) {
                // A module that claims more than the room it was given: nothing goes back.
                if (record)
                    err = -50;
                length = 0;
            }
            wire::Writer out;
            out.I32(err);
            out.U32(length);
            if (!Claim(m.get(), token)) {
                if (transfer)
                    FinishTransfer(transfer, 0, {});
                return;
            }
            if (transfer && FinishTransfer(transfer, length, out.bytes()))
                return;
            std::lock_guard<std::mutex> lock(shared->writeMutex);
            wire::SendFrame2(shared->fd, wire::kReply, req, out.bytes().data(), out.bytes().size(), buffer->data(), length);
        })) {
            Claim(m.get(), token);
            w.I32(kICAInvalidObjectErr);
            w.U32(0);
            break;
        }
        return;
    }
    case wire::kDebugOpen: {
        std::string path = r.Text();
        UInt32 location = r.U32();
        if (r.failed() || LibraryOfBundle(path).empty()) {
            w.I32(-50);
            break;
        }
        // The module's open may browse for up to half a minute: the answer comes from its thread.
        std::thread([this, shared, req, path, location] {
            auto answer = [&](OSErr err) {
                wire::Writer out;
                out.I32(err);
                Reply(*shared, req, out);
            };
            std::shared_ptr<Module> m = LoadModule(path, false);
            if (!m)
                return answer(-50);
            {
                // What the module started (a browser) goes on after the call.
                std::lock_guard<std::mutex> lock(fMutex);
                m->keep = true;
            }
            UInt64 token = Await(m.get(), shared, req);
            if (!Post(m, [this, m, token, shared, req, location] {
                // The record is only the callback's scratch: the devices this open finds
                // arrive through ICDConnectTCPIPDevice.
                ICDObjectInfo scratch {};
                OSErr err = m->table->f_ICD_OpenUSBDevice
                    ? Call(m.get(), [&] { return m->table->f_ICD_OpenUSBDevice(location, &scratch); })
                    : OSErr(-50);
                wire::Writer out;
                out.I32(err);
                if (Claim(m.get(), token))
                    Reply(*shared, req, out);
            }) && Claim(m.get(), token))
                answer(kICAInvalidObjectErr);
        }).detach();
        return;
    }
    default:
        w.I32(-50);
        break;
    }
    Reply(client, req, w);
}

void Host::ServeClient(std::shared_ptr<Client> client)
{
    wire::Frame frame;
    while (wire::ReceiveFrame(client->fd, &frame))
        Handle(*client, frame);
    std::lock_guard<std::mutex> lock(fMutex);
    fClients.erase(client);
}

void Host::Watchdog()
{
    if (fSettings.callbackLimit <= 0)
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    std::vector<std::shared_ptr<Module>> lost;
    auto overran = [&](const std::shared_ptr<Module>& m) {
        int64_t start = m->callbackStart;
        if (start && NowMs() - start > int64_t(fSettings.callbackLimit * 1000) && !m->lost)
            lost.push_back(m);
    };
    for (auto& [path, m] : fModules)
        overran(m);
    for (auto& lane : fLanes)
        overran(lane);
    for (auto& m : lost) {
        fprintf(stderr, "vardo-imagecaptured: %s does not return from a callback; its devices are removed\n",
            m->bundlePath.c_str());
        if (m->owner) {
            // The lane's thread stays in the module's code: the module is never unloaded.
            m->owner->keep = true;
            fLanes.erase(m);
        } else {
            fModules.erase(m->bundlePath);
        }
        // An open that never returned: the address can be opened again, and the clients that
        // asked for it hear why it failed.
        const bool opening = !m->pendingOpen.empty();
        if (opening) {
            fprintf(stderr, "vardo-imagecaptured: opening %s did not return; it is given up\n", m->pendingOpen.c_str());
            fPendingOpens.erase(m->pendingOpen);
            m->pendingOpen.clear();
        }
        std::vector<ICAObject> devices;
        for (auto& [id, d] : fDevices)
            if (d.module == m)
                devices.push_back(id);
        for (ICAObject id : devices) {
            fDevices.erase(id);
            std::erase(fDeviceList, id);
        }
        // The callback that overran may still return and go on with the records it holds (a
        // parent being enumerated, the record of an open): they are kept, never freed, and the
        // module is never called again.
        for (auto it = fObjects.begin(); it != fObjects.end();) {
            if (it->second.module == m) {
                fLostObjects[it->first] = std::move(it->second);
                it = fObjects.erase(it);
            } else {
                ++it;
            }
        }
        std::map<UInt64, std::function<void(OSErr)>> awaiting;
        {
            std::lock_guard<std::mutex> ml(m->mutex);
            m->failed = true;
            m->lost = true;
            m->requests.clear();
            awaiting.swap(m->awaiting);
            m->changed.notify_all();
        }
        fMutex.unlock();
        // The call that hangs and those queued behind it.
        for (auto& [token, answer] : awaiting)
            answer(kICACommunicationErr);
        for (ICAObject id : devices)
            DeviceEvent(kICAEventDeviceRemoved, id);
        if (opening)
            BroadcastOpenFailed(kICACommunicationErr);
        fMutex.lock();
        lostModules.push_back(m);  // the thread stays blocked; its module is never unloaded
    }
}

int Host::Run()
{
    std::string folder = fSettings.socketPath.substr(0, fSettings.socketPath.rfind('/'));
    // A symbolic link to a folder, even a private one, is refused like a shared folder: whoever
    // could plant it could point it elsewhere later.
    if (!vardo::MakePrivateFolder(folder)) {
        fprintf(stderr, "vardo-imagecaptured: %s is not a private folder of this user\n", folder.c_str());
        return 1;
    }
    std::string lockPath = folder + "/imagecaptured.lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        fprintf(stderr, "vardo-imagecaptured: cannot open %s: %s\n", lockPath.c_str(), strerror(errno));
        return 1;
    }
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "vardo-imagecaptured: a device host of this user is running already\n");
        return 1;
    }
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (fSettings.socketPath.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "vardo-imagecaptured: socket path too long\n");
        return 1;
    }
    strcpy(addr.sun_path, fSettings.socketPath.c_str());
    unlink(addr.sun_path);  // a stale socket of a host that died; the lock says none runs
    mode_t old = umask(0177);
    int bound = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (bound != 0 || chmod(addr.sun_path, 0600) != 0 || listen(listener, 16) != 0) {
        fprintf(stderr, "vardo-imagecaptured: cannot listen on %s: %s\n", addr.sun_path, strerror(errno));
        return 1;
    }
    for (const std::string& path : fSettings.hotplugModules)
        LoadModule(path, true);
    int64_t idleSince = NowMs();
    while (!fQuit) {
        pollfd p {listener, POLLIN, 0};
        int n = poll(&p, 1, 100);
        Watchdog();
        if (n > 0 && (p.revents & POLLIN)) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ucred cred {};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
                close(fd);
                continue;
            }
            auto client = std::make_shared<Client>();
            client->fd = fd;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                fClients.insert(client);
            }
            std::thread(&Host::ServeClient, this, client).detach();
        }
        bool busy;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            busy = !fClients.empty() || !fPendingOpens.empty();
            for (auto& [id, d] : fDevices)
                busy = busy || !d.module->hotplug;
        }
        if (busy)
            idleSince = NowMs();
        else if (NowMs() - idleSince > int64_t(fSettings.idleExit * 1000))
            break;
    }
    unlink(addr.sun_path);
    close(listener);
    return 0;
}

} // namespace vardo::imagecapture
