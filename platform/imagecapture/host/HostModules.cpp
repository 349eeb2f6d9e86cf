// The device modules: loading one on a thread of its own (and a lane for each network camera),
// the run-loop source and timer that carry work to it, the callbacks timed for the watchdog,
// the data a callback hands over in parts, and unloading a module no device uses.
#include "imagecapture/host/Host.h"
#include "imagecapture/host/HostInternal.h"
#include "imagecapture/host/Icns.h"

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

using namespace hostutil;

namespace {

// The lane whose thread this is (none on module and client threads).
thread_local Module* tLane = nullptr;

// How long the end of the host waits for its modules, then for its other threads.
constexpr int64_t kEndBoundMs = 10000;

} // namespace

void TakenInTurn::Push(UInt64 program, std::function<void()> work)
{
    std::deque<std::function<void()>>& waiting = fWaiting[program];
    if (waiting.empty())
        fTurns.push_back(program);
    waiting.push_back(std::move(work));
}

std::function<void()> TakenInTurn::Pop()
{
    if (fTurns.empty())
        return {};
    const UInt64 program = fTurns.front();
    fTurns.pop_front();
    auto it = fWaiting.find(program);
    std::function<void()> work = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        fWaiting.erase(it);
    else
        fTurns.push_back(program);  // its next waits for the others' turns
    return work;
}

void TakenInTurn::clear()
{
    fWaiting.clear();
    fTurns.clear();
}

std::shared_ptr<Module> Host::LoadModule(const std::string& bundlePath, bool hotplug)
{
    std::shared_ptr<Module> m;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fModules.find(bundlePath);
        if (it != fModules.end())
            m = it->second;
    }
    // Another request may have started it a moment ago: it serves once its entry has handed
    // over its table.
    if (!m)
        m = StartModule(bundlePath, hotplug);
    return m ? AwaitServing(m) : nullptr;
}

std::shared_ptr<Module> Host::AwaitServing(const std::shared_ptr<Module>& m)
{
    std::unique_lock<std::mutex> lock(m->mutex);
    m->changed.wait(lock, [&] { return m->ready || m->failed; });
    if (!m->failed)
        return m;
    lock.unlock();
    std::lock_guard<std::mutex> l(fMutex);
    auto it = fModules.find(m->bundlePath);
    if (it != fModules.end() && it->second == m)
        fModules.erase(it);
    return nullptr;
}

std::shared_ptr<Module> Host::StartModule(const std::string& bundlePath, bool hotplug)
{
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
    if (!StartThread("a module", [this, m] { ModuleThread(m); })) {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (auto it = fModules.find(bundlePath); it != fModules.end() && it->second == m)
                fModules.erase(it);
        }
        std::lock_guard<std::mutex> lock(m->mutex);
        m->failed = m->ended = true;
        m->changed.notify_all();
        m->self.reset();
        return nullptr;
    }
    return m;
}

void Host::ModuleThread(std::shared_ptr<Module> m)
{
    {
        // Read by an end of the host that may come while the module still starts.
        std::lock_guard<std::mutex> lock(m->mutex);
        m->runLoop = CFRunLoopGetCurrent();
    }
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
    TakenInTurn orphans;
    std::map<UInt64, std::function<void(OSErr)>> awaiting;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->failed = true;
        std::swap(orphans, m->requests);
        awaiting.swap(m->awaiting);
        m->changed.notify_all();
    }
    // Requests that came while the module was being unloaded: their objects are gone.
    for (auto& [token, answer] : awaiting)
        answer(kICAInvalidObjectErr);
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->ended = true;
        m->changed.notify_all();
    }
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
    if (!StartThread("a camera's lane", [this, lane] { LaneThread(lane); })) {
        std::lock_guard<std::mutex> lock(fMutex);
        fLanes.erase(lane);
        lane->self.reset();
        return nullptr;
    }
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
    {
        std::lock_guard<std::mutex> lock(lane->mutex);
        lane->ended = true;
        lane->changed.notify_all();
    }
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
    // What the entry queued before serving (hot-plug modules report their devices there),
    // unless the host is ending already: the devices it found are not opened then.
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        stopping = m->stopping;
    }
    if (stopping)
        m->after.clear();
    else
        AfterCallback(m);
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->settled = true;
        m->changed.notify_all();
    }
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

bool Host::Post(const std::shared_ptr<Module>& m, std::function<void()> work, UInt64 program)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->failed || m->stopping)
        return false;
    m->requests.Push(program, std::move(work));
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
    if (t->client->gone)
        return userCanceledErr;  // nobody takes the data any more
    bool refused;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        const UInt8* next = t->buffer->data() + t->start + t->ready;
        if (t->handed || static_cast<const UInt8*>(data) != next || length > t->room - t->ready)
            return -50;
        refused = t->refused;
    }
    // The camera reads on only as the client takes what was read: the bytes before these and
    // not yet queued for it stay within the window, and all the host holds for the client within
    // its bound. A step larger than either, which a module may report, waits until nothing read
    // before it is left to go (what it passes of the client's bound drops the client then).
    const bool room = !refused && (!t->sending || AwaitTaken(*t, [&] {
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            if (t->ready > t->queued && t->ready + length - t->queued > kReadAhead)
                return false;
        }
        std::lock_guard<std::mutex> lock(t->client->outMutex);
        const size_t held = t->client->outBytes + t->client->reading;
        return held == 0 || held + length <= t->client->queueBound;
    }));
    const bool kept = room && CountReading(*t->client, length, 0);
    std::lock_guard<std::mutex> lock(t->mutex);
    t->ready += length;
    if (room)
        t->held += length;
    if (!kept || t->refused) {
        // No part goes any more (the request is answered with an error, or its client is
        // dropped): what a module still reads, a link it must drain, goes back as it comes.
        t->buffer->ReleaseBefore(t->start + t->ready);
        return userCanceledErr;
    }
    if (t->parts && !t->sending && t->ready >= kPartSize) {
        // A thread of its own, so the module goes on reading while the parts go out. Without
        // one the request is refused: nothing of its data reaches the client.
        if (!StartThread("the parts of a reply", [this, t] { SendParts(t); })) {
            t->refused = true;
            return userCanceledErr;
        }
        t->sending = true;
    }
    t->changed.notify_all();
    return 0;
}

bool Host::AwaitTaken(Transfer& t, const std::function<bool()>& room)
{
    int64_t fullSince = 0;  // when the window was first found full in this wait
    for (;;) {
        size_t seen;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            seen = t.queued;
        }
        const bool roomNow = room();
        if (!roomNow && !fullSince)
            fullSince = NowMs();
        bool dropped;
        int64_t taken;
        {
            std::lock_guard<std::mutex> lock(t.client->outMutex);
            dropped = t.client->dropped;
            taken = t.client->takenAt;
        }
        size_t others;
        bool lost;
        {
            std::lock_guard<std::mutex> lock(t.module->mutex);
            others = t.module->requests.Others(t.program);
            lost = t.module->lost;
        }
        if (dropped || lost || t.client->gone)
            return false;
        // Since when the client takes nothing while the window is full: its last byte taken, or
        // when the window was found full in this wait if later. A client that keeps up with a
        // slow camera, or takes at any steady pace, never gives way.
        const int64_t since = roomNow ? 0 : std::max(int64_t(taken), fullSince);
        if (others && since && NowMs() - since >= kGiveWayStallMs) {
            {
                std::lock_guard<std::mutex> lock(t.mutex);
                t.refused = true;
            }
            t.stopped = true;
            // The client has stalled already: the time it may take nothing more runs from now.
            t.client->stallMs = std::min(kClientStallMs, NowMs() - (taken ? taken : since) + kGaveWayStallMs);
            std::deque<Outgoing> parts;
            {
                // The sender may be waiting for room: it stops now. Its parts that wait whole
                // (none of their bytes written) go, as nobody is to take them: the reply says the
                // read failed.
                std::lock_guard<std::mutex> lock(t.client->outMutex);
                Client& c = *t.client;
                for (auto it = c.out.begin(); it != c.out.end();) {
                    UInt32 header[3] = {};
                    if (it->head.size() >= sizeof header)
                        memcpy(header, it->head.data(), sizeof header);
                    if (header[1] != wire::kReplyPart || header[2] != t.requestID
                        || header[0] != it->head.size() - sizeof header + it->tailSize) {
                        ++it;
                        continue;
                    }
                    if (!c.dropped) {
                        c.outBytes -= it->cost;
                        c.budget->waiting -= it->cost;
                    }
                    parts.push_back(std::move(*it));
                    it = c.out.erase(it);
                }
                c.outChanged.notify_all();
            }
            fprintf(stderr, "vardo-imagecaptured: client %u takes nothing of its read while other programs wait for the "
                "camera; the read gives way\n", unsigned(t.client->number));
            return false;
        }
        if (roomNow)
            return true;
        // Woken as the sender queues a part; looked at again meanwhile, as other programs' work
        // may come, and the client may take or be dropped.
        std::unique_lock<std::mutex> lock(t.mutex);
        t.changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return t.queued != seen; });
    }
}

OSErr Host::DataHandedOver(const void* bytes, UInt32 length)
{
    std::shared_ptr<Transfer> t = tTransfer;
    if (!t || !bytes || !t->parts)
        return -50;
    if (length == 0)
        return 0;  // nothing to send, and no kind chosen
    bool refused;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->ready != t->handed || length > t->room - t->ready)
            return -50;
        // From now on the parts go from here, on the module's thread; no sender is started.
        t->sending = true;
        refused = t->refused;
    }
    // Copied before the call returns: the module's memory is its own again afterwards. Only as
    // fast as the client takes them, within the window; once the client is dropped or its read
    // gave way, the bytes count as taken and nothing else changes (a module told otherwise would
    // write them to the area).
    const auto* p = static_cast<const UInt8*>(bytes);
    for (size_t at = 0; at < length && !refused;) {
        size_t n = std::min<size_t>(length - at, kPartSize);
        const bool room = AwaitTaken(*t, [&] {
            Client& c = *t->client;
            std::lock_guard<std::mutex> lock(c.outMutex);
            return c.dropped || c.outBytes == 0 || c.outBytes + n <= std::min(kReadAhead, c.queueBound);
        });
        if (!room || !Queue(*t->client, wire::kReplyPart, t->requestID, p + at, n))
            break;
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
    size_t part = kFirstPartSize;
    std::unique_lock<std::mutex> lock(t->mutex);
    for (;;) {
        if (t->stopped)
            return;  // the read gave way: its answer says so, with no more of its data
        size_t limit = t->done ? t->end : t->ready;
        if (sent < limit) {
            size_t n = std::min(limit - sent, part);
            part = std::min(part * 2, kPartSize);
            lock.unlock();
            // Only as fast as the client takes them: what waits for it stays small. A read that
            // gave way sends nothing more.
            if (!AwaitRoom(*t->client, &t->stopped)) {
                t->changed.notify_all();
                return;  // the client went away; the module's later reports change nothing
            }
            // Queued, the part counts as what waits for the client, no longer as held by the read.
            lock.lock();
            const size_t counted = std::min(n, t->held);
            t->held -= counted;
            lock.unlock();
            CountReading(*t->client, 0, counted);
            if (!Queue(*t->client, wire::kReplyPart, t->requestID, data + sent, n)) {
                t->changed.notify_all();
                return;
            }
            sent += n;
            lock.lock();
            t->buffer->ReleaseBefore(t->start + sent);
            t->queued = sent;
            // The module may read on.
            t->changed.notify_all();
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
    Queue(*t->client, wire::kReply, t->requestID, reply.data(), reply.size());
}

bool Host::FinishTransfer(const std::shared_ptr<Transfer>& t, size_t end, std::vector<UInt8> reply)
{
    std::unique_lock<std::mutex> lock(t->mutex);
    if (t->refused) {
        lock.unlock();
        if (!reply.empty()) {
            // No thread could send its parts: the request is refused, with no data.
            wire::Writer out;
            out.I32(memFullErr);
            out.U32(0);
            Reply(*t->client, t->requestID, out);
        }
        return true;
    }
    if (!t->sending) {
        // The data goes whole with the reply, whose frame counts it from now on.
        const size_t counted = t->held;
        t->held = 0;
        lock.unlock();
        CountReading(*t->client, 0, counted);
        return false;
    }
    if (t->handed) {
        // No sender runs: what the module wrote to the area after the bytes it handed over goes
        // from here, then the reply.
        size_t from = t->handed;
        lock.unlock();
        if (reply.empty())
            return true;  // answered already (the module was lost)
        // Written from the buffer, which the queue keeps until then.
        const UInt8* data = t->buffer->data() + t->start;
        for (size_t at = from; at < end;) {
            size_t n = std::min(end - at, kPartSize);
            if (!Queue(*t->client, wire::kReplyPart, t->requestID, nullptr, 0, t->buffer, data + at, n))
                return true;
            at += n;
        }
        Queue(*t->client, wire::kReply, t->requestID, reply.data(), reply.size());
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
        if (!m->requests.empty()) {
            work = m->requests.Pop();
            if (!m->requests.empty())
                CFRunLoopSourceSignal(m->source);
        }
    }
    if (work)
        work();
    // Without a request, what the module queued outside a callback: a camera it found attached
    // when no device of its own is left to tick.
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

void Host::GiveUp(const std::shared_ptr<Module>& lane, std::vector<ICDObjectInfo*> records)
{
    // A module that is not a lane has no other thread to be told on: its own one is stuck.
    std::shared_ptr<Module> owner = lane->owner;
    if (!owner)
        return;
    bool posted = Post(owner, [this, owner, records] {
        if (!owner->table->f_ICD_DeviceGivenUp)
            return;
        for (ICDObjectInfo* record : records)
            Call(owner.get(), [&] { return owner->table->f_ICD_DeviceGivenUp(record); });
    });
    if (!posted)
        fprintf(stderr, "vardo-imagecaptured: %s could not be told of a device given up\n", owner->bundlePath.c_str());
}

bool Host::EndModules()
{
    std::vector<ICAObject> devices;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!lostModules.empty())
            return false;
        devices = fDeviceList;
    }
    // As if each were unplugged: the module frees what it hangs in the records.
    for (ICAObject id : devices) {
        std::shared_ptr<Module> m;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            auto it = fDevices.find(id);
            if (it == fDevices.end())
                continue;
            m = it->second.module;
        }
        OnModule(m, [this, id] { return CloseDevice(id); });
    }
    std::vector<std::shared_ptr<Module>> modules;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (auto& [path, m] : fModules)
            modules.push_back(m);
        for (auto& lane : fLanes)
            modules.push_back(lane);
        fModules.clear();
    }
    const int64_t until = NowMs() + kEndBoundMs;
    for (const std::shared_ptr<Module>& m : modules) {
        std::unique_lock<std::mutex> lock(m->mutex);
        m->stopping = true;
        while (!m->ended) {
            if (NowMs() > until) {
                fprintf(stderr, "vardo-imagecaptured: %s does not end\n", m->bundlePath.c_str());
                return false;
            }
            // Asked again while it waits: a stop that came between two runs of its loop is lost.
            if (m->runLoop)
                CFRunLoopStop(m->runLoop);
            m->changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    return true;
}

bool Host::EndThreads()
{
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        clients.assign(fClients.begin(), fClients.end());
    }
    for (const std::shared_ptr<Client>& client : clients)
        Drop(*client, nullptr);
    const int64_t until = NowMs() + kEndBoundMs;
    while (*fThreads > 0) {
        if (NowMs() > until) {
            fprintf(stderr, "vardo-imagecaptured: %zu of its threads do not end\n", size_t(*fThreads));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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

} // namespace vardo::imagecapture
