#include "imagecapture/host/Host.h"
#include "imagecapture/host/HostInternal.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "corefoundation/SessionBus.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vardo::imagecapture {

const CFStringRef kICDHostMode = CFSTR("ICDHostMode");
namespace hostutil {

namespace {

// The session bus this host was started on has gone (set on the bus thread).
std::atomic<bool> gSessionEnded {false};
// Asked to end (set in a signal handler).
std::atomic<bool> gEndRequested {false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::string CFStringToUTF8(CFStringRef s)
{
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? std::string(buf.data()) : std::string();
}

} // namespace

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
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

ICAObject DeviceListID()
{
    return (UInt32(getuid()) & 0xFFFF) << 16 | 1;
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

} // namespace hostutil

using namespace hostutil;

thread_local std::shared_ptr<Host::Transfer> Host::tTransfer;

void Host::RequestEnd()
{
    gEndRequested = true;
}

Host::Host(HostSettings settings)
    : fSettings(std::move(settings)), fSendBudget(std::make_shared<SendBudget>()),
      fIncomingBudget(std::make_shared<IncomingBudget>())
{
    fSendBudget->bound = fSettings.allClientsQueueBound;
    fIncomingBudget->bound = fSettings.allClientsIncomingBound;
    UInt32 space = fSettings.idSpace >= 0 ? UInt32(fSettings.idSpace) : UInt32(getuid());
    fCounter = (space & 0xFFFF) << 16 | 1;  // the device list's: the first ID handed out is the next
}

Host::~Host()
{
    for (auto& [id, d] : fDevices)
        for (CFDictionaryRef added : d.added)
            if (added)
                CFRelease(added);
}

ICAObject Host::NewID()
{
    // IDs count up through the whole 32-bit space from the start of the user's 16-bit space
    // (a test host's own, when it is given one), so the first ones carry the user ID in their
    // high half as before; what is named after an ID elsewhere (a device lock) lives in the
    // user's own folder. Never 0 nor the device list's, never one still held, and not handed
    // out again before the counter has gone round. As each device lists a bounded number of
    // objects, one camera never takes the IDs another needs.
    const ICAObject list = hostutil::DeviceListID();
    const size_t taken = fObjects.size() + fLostObjects.size();
    if (taken >= size_t(UINT32_MAX) - 1)
        return 0;
    // Of taken + 3 numbers in a row, one is free: the search ends, however full the space.
    for (size_t tries = 0; tries < taken + 3; ++tries) {
        ++fCounter;
        if (fCounter != 0 && fCounter != list && !fObjects.count(fCounter) && !fLostObjects.count(fCounter))
            return fCounter;
    }
    return 0;
}

bool Host::Full(ICAObject device)
{
    auto it = fDevices.find(device);
    return it != fDevices.end() && it->second.objects >= fSettings.objectBound;
}

void Host::CountListed(ICAObject device, ICAObject object, int change)
{
    auto it = fDevices.find(device);
    if (it == fDevices.end() || object == device)
        return;
    if (change > 0)
        ++it->second.objects;
    else if (it->second.objects > 0)
        --it->second.objects;
}

// ---- sending to clients ----

void Host::Reply(Client& client, UInt32 requestID, wire::Writer& w)
{
    Queue(client, wire::kReply, requestID, w.bytes().data(), w.bytes().size());
}

bool Host::Queue(Client& client, UInt32 kind, UInt32 requestID, const void* head, size_t headLength,
    std::shared_ptr<const void> hold, const void* tail, size_t tailLength)
{
    if (headLength + tailLength > wire::kMaxPayload)
        return false;
    Outgoing o;
    const UInt32 header[3] = {UInt32(headLength + tailLength), kind, requestID};
    o.head.resize(sizeof header + headLength);
    memcpy(o.head.data(), header, sizeof header);
    if (headLength)
        memcpy(o.head.data() + sizeof header, head, headLength);
    o.hold = std::move(hold);
    o.tail = static_cast<const UInt8*>(tail);
    o.tailSize = tailLength;
    o.queuedAt = NowMs();
    o.cost = o.Cost();
    o.answers = kind == wire::kReply;
    bool now = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(client.outMutex);
        if (client.dropped)
            return false;
        now = client.out.empty() && !client.writing && o.head.size() + o.tailSize <= kSendAtOnceBound;
        if (now) {
            client.writing = true;
        } else if (client.outBytes + client.reading + o.cost <= client.queueBound) {
            // One frame never takes what waits past the bound, however large it is.
            client.outBytes += o.cost;
            client.budget->waiting += o.cost;
            client.out.push_back(std::move(o));
            client.outChanged.notify_all();
            queued = true;
        }
    }
    if (now) {
        SendAtOnce(client, std::move(o));
        return true;
    }
    if (!queued) {
        Drop(client, "more waits for it than it may have waiting");
        return false;
    }
    KeepToBudget(*client.budget);
    return true;
}

void Host::KeepToBudget(SendBudget& budget)
{
    while (budget.waiting > budget.bound) {
        std::lock_guard<std::mutex> lock(budget.mutex);
        Client* most = nullptr;
        size_t mostBytes = 0;
        for (Client* c : budget.clients) {
            std::lock_guard<std::mutex> out(c->outMutex);
            if (!c->dropped && c->outBytes + c->reading > mostBytes) {
                most = c;
                mostBytes = c->outBytes + c->reading;
            }
        }
        if (!most)
            return;
        // A client is unregistered under the budget's lock before it is freed: `most` lives.
        Drop(*most, "more waits for all clients together than the host holds, the most for it");
    }
}

namespace {

// An honest program's frame keeps coming, never this long without a byte, and comes whole within
// a grace and a time by its size at this rate, even on a loaded machine: one that stalls, or
// holds its room for longer, while another waits for room gives way.
constexpr int64_t kIncomingStallMs = 2000;
constexpr int64_t kIncomingGraceMs = 5000;
constexpr size_t kIncomingBytesPerMs = size_t(4) << 10;  // 4 MiB a second
// A frame no larger than this share of the bound is small: it takes room out of turn when it fits.
constexpr size_t kSmallIncomingShare = 16;

} // namespace

bool Host::HoldIncoming(Client& client, size_t bytes)
{
    using Clock = std::chrono::steady_clock;
    IncomingBudget& budget = *client.incomingBudget;
    std::unique_lock<std::mutex> lock(budget.mutex);
    const auto settle = [&] {
        const size_t before = client.incoming;
        budget.holding = budget.holding - before + bytes;
        client.incoming = bytes;
        client.receiving = bytes > before;
        client.incomingSince = client.incomingCame = Clock::now();
        if (bytes < before)
            budget.released.notify_all();
        return before;
    };
    if (bytes <= client.incoming) {
        // A large frame's memory, given back, goes back to the system rather than staying with
        // the host's allocator.
        if (settle() >= kPartSize && bytes == 0) {
            lock.unlock();
            malloc_trim(0);
        }
        return true;
    }
    const auto refuse = [&](const char* why) {
        client.incomingRefused = true;
        lock.unlock();
        Drop(client, why);
        return false;
    };
    if (bytes > budget.bound)
        return refuse("its request is larger than all the device host takes in at once");
    // Room is waited for no longer than a frame may take, and taken by the programs in turn:
    // of the frames waiting, the next is the first of the program that took room the longest
    // ago (or never), so one program's many frames never keep another's out. A small frame that
    // fits goes out of turn.
    const auto until = Clock::now() + std::chrono::milliseconds(client.withinMs);
    budget.waiting.push_back(&client);
    const auto next = [&] {
        // The turns of programs no longer connected are forgotten.
        std::set<UInt64> programs;
        for (Client* c : budget.clients)
            programs.insert(c->Program());
        std::erase_if(budget.lastTurn, [&](const auto& turn) { return !programs.count(turn.first); });
        Client* first = nullptr;
        UInt64 earliest = UINT64_MAX;
        for (Client* w : budget.waiting) {
            const auto it = budget.lastTurn.find(w->Program());
            const UInt64 turn = it == budget.lastTurn.end() ? 0 : it->second;
            if (turn < earliest) {
                first = w;
                earliest = turn;
            }
        }
        return first;
    };
    const auto leave = [&] {
        budget.waiting.erase(std::find(budget.waiting.begin(), budget.waiting.end(), &client));
        budget.released.notify_all();  // the next in turn
    };
    for (;;) {
        if (client.incomingRefused) {
            leave();
            return false;
        }
        const auto now = Clock::now();
        const bool first = next() == &client;
        const size_t wanted = budget.holding - client.incoming + bytes;
        // A small frame that fits goes at once, whatever its turn: it never waits behind a big
        // one that does not fit, and as it comes whole soon it keeps no big one out for long.
        if (wanted <= budget.bound && (first || bytes <= budget.bound / kSmallIncomingShare)) {
            settle();
            budget.lastTurn[client.Program()] = ++budget.turns;
            leave();
            return true;
        }
        if (!first) {
            if (now >= until) {
                leave();
                return refuse("no room of what the device host takes in was free for its request within the host's bound");
            }
            budget.released.wait_until(lock, until);
            continue;
        }
        // Clients dropped already give theirs back soon. Of other programs' frames that have not
        // come whole, one that stalls or is past its time gives way: the one that held the most
        // the longest.
        size_t leaving = 0;
        Client* yields = nullptr;
        double most = 0;
        auto wake = until;
        for (Client* c : budget.clients) {
            if (c == &client || !c->receiving)
                continue;
            if (c->incomingRefused) {
                leaving += c->incoming;
                continue;
            }
            if (c->Program() == client.Program())
                continue;  // a program's frames wait for its own
            const auto due = std::min(c->incomingCame + std::chrono::milliseconds(kIncomingStallMs),
                c->incomingSince + std::chrono::milliseconds(kIncomingGraceMs + int64_t(c->incoming / kIncomingBytesPerMs)));
            const double held = double(c->incoming) * double((now - c->incomingSince).count());
            if (due > now)
                wake = std::min(wake, due);
            else if (held > most) {
                yields = c;
                most = held;
            }
        }
        if (wanted - leaving > budget.bound && yields) {
            // A client is unregistered under the budget's lock before it is freed: `yields` lives.
            yields->incomingRefused = true;
            budget.released.notify_all();  // when it waits for room itself
            Drop(*yields, "its request held room of what the device host takes in without coming whole, while "
                "another program's waited");
            continue;
        }
        if (now >= until) {
            leave();
            return refuse("no room of what the device host takes in was free for its request within the host's bound");
        }
        budget.released.wait_until(lock, wake);
    }
}

void Host::IncomingCame(Client& client, bool whole)
{
    std::lock_guard<std::mutex> lock(client.incomingBudget->mutex);
    client.incomingCame = std::chrono::steady_clock::now();
    if (whole)
        client.receiving = false;
}

std::shared_ptr<DataBuffer> Host::TakeOver(Client& client, std::vector<UInt8>& payload, size_t at)
{
    std::shared_ptr<IncomingBudget> budget = client.incomingBudget;
    size_t counted;
    {
        // What the payload holds goes from the client's frame to the buffer, still counted.
        std::lock_guard<std::mutex> lock(budget->mutex);
        counted = std::min(client.incoming, payload.capacity());
        client.incoming -= counted;
    }
    return std::shared_ptr<DataBuffer>(new DataBuffer(std::move(payload), at), [budget, counted](DataBuffer* buffer) {
        delete buffer;
        std::lock_guard<std::mutex> lock(budget->mutex);
        budget->holding -= counted;
        budget->released.notify_all();
    });
}

bool Host::AwaitRoom(Client& client, const std::atomic<bool>* stop)
{
    std::unique_lock<std::mutex> lock(client.outMutex);
    client.outChanged.wait(lock, [&] { return client.dropped || client.outBytes < kPartsAhead || (stop && *stop); });
    return !client.dropped && !(stop && *stop);
}

bool Host::CountReading(Client& client, size_t more, size_t less)
{
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(client.outMutex);
        client.reading = client.reading + more - less;
        // A dropped client's share left the budget when it was dropped.
        if (!client.dropped && client.budget) {
            client.budget->waiting += more;
            client.budget->waiting -= less;
            over = more && client.outBytes + client.reading > client.queueBound;
        }
    }
    if (over)
        Drop(client, "more is held for it than it may have waiting");
    else if (more && client.budget)
        KeepToBudget(*client.budget);
    std::lock_guard<std::mutex> lock(client.outMutex);
    return !client.dropped;
}

void Host::Drop(Client& client, const char* why)
{
    std::deque<Outgoing> left;
    size_t freed = 0;
    {
        std::lock_guard<std::mutex> lock(client.outMutex);
        if (client.dropped)
            return;
        client.dropped = true;
        // Between frames (nothing written nor waiting), the program is told why.
        if (why && !client.writing && client.out.empty())
            SayRefused(client.fd, why, wire::kDropped);
        left.swap(client.out);
        freed = client.outBytes;
        if (client.budget)
            client.budget->waiting -= freed + client.reading;
        client.outBytes = 0;
        client.outChanged.notify_all();
    }
    if (why)
        fprintf(stderr, "vardo-imagecaptured: client %u is dropped with its work: %s\n", unsigned(client.number), why);
    shutdown(client.fd, SHUT_RDWR);
    // What waited for it goes, and the memory that held many frames goes back to the system
    // rather than staying with the host's allocator.
    left = {};
    if (freed >= kPartSize)
        malloc_trim(0);
}

namespace {

// What the socket takes of n bytes without waiting: 0 when it has no room, -1 when the peer went
// away.
ssize_t SendSome(int fd, const UInt8* p, size_t n)
{
    ssize_t sent;
    do
        sent = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : sent;
}

// Sends what the socket takes of `o` without waiting; the bytes taken leave `o`. A peer gone
// leaves the rest for the writer, which finds it gone.
void SendWithoutWaiting(int fd, Outgoing& o)
{
    if (!o.head.empty()) {
        const ssize_t sent = SendSome(fd, o.head.data(), o.head.size());
        if (sent > 0)
            o.head.erase(o.head.begin(), o.head.begin() + sent);
        if (!o.head.empty())
            return;
    }
    if (o.tailSize) {
        const ssize_t sent = SendSome(fd, o.tail, o.tailSize);
        if (sent > 0) {
            o.tail += sent;
            o.tailSize -= size_t(sent);
        }
    }
}

// Writes every byte, waiting for the socket at most `stallMs` (which may shorten meanwhile) after
// the last byte it took (noted in `takenAt`), and never past `deadline` (NowMs): false when the
// peer took nothing for that long, took too little by the deadline, or went away.
bool WriteWithin(int fd, const UInt8* p, size_t n, const std::atomic<int64_t>& stallMs, int64_t deadline,
    std::atomic<int64_t>& takenAt)
{
    int64_t taken = NowMs();
    while (n > 0) {
        const int64_t now = NowMs();
        const int64_t left = std::min(deadline - now, stallMs - (now - taken));
        if (left <= 0)
            return false;
        const ssize_t sent = SendSome(fd, p, n);
        if (sent > 0) {
            p += sent;
            n -= size_t(sent);
            taken = NowMs();
            takenAt = taken;
            continue;
        }
        if (sent < 0)
            return false;
        // Looked at again every tenth of a second, as the stall allowed may shorten.
        pollfd w {fd, POLLOUT, 0};
        int ready;
        do
            ready = poll(&w, 1, int(std::min<int64_t>(left, 100)));
        while (ready < 0 && errno == EINTR);
        if (ready < 0 || (w.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
    }
    return true;
}

} // namespace

// Called with client.writing set by this thread: what the socket does not take at once goes
// ahead of every frame queued meanwhile, for the writer to finish.
void Host::SendAtOnce(Client& client, Outgoing o)
{
    const size_t before = o.head.size() + o.tailSize;
    SendWithoutWaiting(client.fd, o);
    if (o.head.size() + o.tailSize < before)
        client.takenAt = NowMs();
    std::lock_guard<std::mutex> lock(client.outMutex);
    client.writing = false;
    if (o.head.empty() && !o.tailSize) {
        Answered(client, o.answers);
    } else if (!client.dropped) {
        o.cost = o.Cost();
        client.outBytes += o.cost;
        client.budget->waiting += o.cost;
        client.out.push_front(std::move(o));
    }
    // The writer is woken only for what it has to write: frames queued behind this one, or the
    // rest of it.
    if (!client.out.empty())
        client.outChanged.notify_all();
}

void Host::Answered(Client& client, bool answers)
{
    if (answers && client.inFlight > 0) {
        --client.inFlight;
        client.outChanged.notify_all();
    }
}

bool Host::AwaitTurnToRead(Client& client)
{
    std::unique_lock<std::mutex> lock(client.outMutex);
    client.outChanged.wait(lock, [&] { return client.dropped || client.inFlight < kRequestsInFlight; });
    return !client.dropped;
}

void Host::WriteToClient(std::shared_ptr<Client> client)
{
    std::unique_lock<std::mutex> lock(client->outMutex);
    for (;;) {
        client->outChanged.wait(lock, [&] { return client->dropped || (!client->out.empty() && !client->writing); });
        if (client->dropped)
            return;
        Outgoing o = std::move(client->out.front());
        client->out.pop_front();
        client->writing = true;
        lock.unlock();
        // A frame is written whole within the bound of its making: a client that takes a little
        // now and then never drains what waits for it.
        const int64_t deadline = o.queuedAt + client->withinMs;
        const bool ok
            = WriteWithin(client->fd, o.head.data(), o.head.size(), client->stallMs, deadline, client->takenAt)
            && WriteWithin(client->fd, o.tail, o.tailSize, client->stallMs, deadline, client->takenAt);
        const size_t cost = o.cost;
        const bool answers = o.answers;
        o = Outgoing {};
        if (!ok) {
            Drop(*client, NowMs() >= deadline ? "it does not take what is sent to it within the host's bound"
                                              : "it takes nothing of what is sent to it");
            return;
        }
        client->stallMs = kClientStallMs;
        lock.lock();
        client->writing = false;
        if (!client->dropped) {
            client->outBytes -= cost;
            client->budget->waiting -= cost;
        }
        Answered(*client, answers);
        client->outChanged.notify_all();
    }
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
    for (auto& c : clients)
        Queue(*c, wire::kNotification, 0, &note, sizeof note);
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

void Host::ServeClient(std::shared_ptr<Client> client)
{
    wire::Frame frame;
    wire::Receiving how;
    how.payloadMs = client->withinMs;
    how.frameBy = client->firstFrameBy;
    how.hold = [&client](size_t bytes) { return HoldIncoming(*client, bytes); };
    how.came = [&client] { IncomingCame(*client, false); };
    bool first = true;
    try {
        while (AwaitTurnToRead(*client) && wire::ReceiveFrame(client->fd, &frame, how)) {
            {
                std::lock_guard<std::mutex> lock(client->outMutex);
                ++client->inFlight;
            }
            IncomingCame(*client, true);
            first = false;
            how.frameBy = std::chrono::steady_clock::time_point::max();
            Handle(*client, frame);
        }
        if (how.late)
            Drop(*client, first ? "it sent no whole request within the host's bound of a new connection"
                                : "its request did not arrive whole within the host's bound");
    } catch (const std::exception& e) {
        // No request of one client ends the host: the client goes as if it had left.
        fprintf(stderr, "vardo-imagecaptured: client %u is dropped: its request could not be held (%s)\n",
            unsigned(client->number), e.what());
    }
    // What it was sending is given back at once.
    std::vector<UInt8>().swap(frame.payload);
    HoldIncoming(*client, 0);
    // Ended or died, perhaps in the middle of a transfer: its work still queued is dropped, and
    // the devices it used are freed of what it left under way, so the next client finds them
    // as they were before it came.
    client->gone = true;
    Unlist(client);
    Drop(*client, nullptr);
    for (ICAObject device : client->messaged)
        ClientLeft(device, client->number);
}

void Host::Unlist(const std::shared_ptr<Client>& client)
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fClients.erase(client))
        return;
    auto it = fConnectionsOf.find(client->pid);
    if (it != fConnectionsOf.end() && --it->second == 0)
        fConnectionsOf.erase(it);
    fToldShare.erase(client->pid);
}

void Host::ClientLeft(ICAObject device, UInt32 client)
{
    std::shared_ptr<Module> m;
    if (!ModuleOf(device, &m))
        return;  // the device went meanwhile
    Post(m, [this, m, device, client] {
        ICDObjectInfo* record = nullptr;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            auto it = fObjects.find(device);
            if (fDevices.count(device) && it != fObjects.end())
                record = it->second.record.get();
        }
        if (record && m->table->f_ICD_ClientGone)
            Call(m.get(), [&] { return m->table->f_ICD_ClientGone(record, client); });
    });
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
        std::vector<ICDObjectInfo*> records;
        for (auto& [id, d] : fDevices) {
            if (d.module == m) {
                devices.push_back(id);
                auto it = fObjects.find(id);
                if (it != fObjects.end() && it->second.record)
                    records.push_back(it->second.record.get());
            }
        }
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
        if (!records.empty())
            GiveUp(m, std::move(records));
        fMutex.lock();
        lostModules.push_back(m);  // the thread stays blocked; its module is never unloaded
    }
}

void Host::AwaitStart()
{
    // The client that started the host reads the device list at once: it must already hold the
    // cameras that were there, or the client takes them for absent. That client waits here, on
    // its own thread; the host serves the others and hears its end meanwhile. A module that
    // starts or opens slowly keeps the list waiting no longer than the bound, or than the
    // watchdog's limit when one is set.
    for (const std::shared_ptr<Module>& m : fHotplug) {
        std::unique_lock<std::mutex> lock(m->mutex);
        if (!m->changed.wait_until(lock, fStartUntil, [&] { return m->settled || m->failed; })) {
            if (!fStartTold.exchange(true))
                fprintf(stderr, "vardo-imagecaptured: %s is still starting; the device list is answered without it\n",
                    m->bundlePath.c_str());
            return;
        }
    }
}

bool Host::Starting()
{
    if (std::chrono::steady_clock::now() > fStartUntil)
        return false;
    for (const std::shared_ptr<Module>& m : fHotplug) {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (!m->settled && !m->failed)
            return true;
    }
    return false;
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
    // The hot-plug modules start on their own threads: however long their entries take (a card
    // of many files scanned), the host serves and hears its end meanwhile.
    fStartUntil = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(fSettings.startBound));
    for (const std::string& path : fSettings.hotplugModules)
        if (std::shared_ptr<Module> m = StartModule(path, true))
            fHotplug.push_back(m);
    // The session the host serves: once its bus has gone, its programs end with it, and the
    // host ends as soon as the last client has gone rather than after the idle time (with the
    // network cameras it holds: they were loaded for the session's programs). Clients of
    // another session of this user keep it until they go. Without a session bus the idle
    // time alone ends it.
    vardo::SessionBus::SetConnectionLostHook([] { gSessionEnded = true; });
    vardo::SessionBus::Get();
    int64_t idleSince = NowMs();
    // A descriptor kept for the host's last one: at the descriptor limit a connection waiting
    // to be accepted is taken with it and closed at once (its client learns it was refused),
    // rather than staying there waking the loop for ever.
    int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool atLimit = false;
    while (!fQuit) {
        pollfd p {listener, POLLIN, 0};
        int n = poll(&p, 1, 100);
        Watchdog();
        if (n > 0 && (p.revents & POLLIN))
            AcceptClient(listener, spare, atLimit);
        bool busy, served;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            served = !fClients.empty();
            busy = served || !fPendingOpens.empty();
            for (auto& [id, d] : fDevices)
                busy = busy || !d.module->hotplug;
        }
        if (gEndRequested) {
            fprintf(stderr, "vardo-imagecaptured: asked to end; the host ends\n");
            break;
        }
        if (gSessionEnded && !served) {
            fprintf(stderr, "vardo-imagecaptured: the session has ended and no client is left; the host ends\n");
            break;
        }
        // The idle time counts from the end of the hot-plug modules' start.
        if (busy || Starting())
            idleSince = NowMs();
        else if (NowMs() - idleSince > int64_t(fSettings.idleExit * 1000))
            break;
    }
    unlink(addr.sun_path);
    close(listener);
    if (spare >= 0)
        close(spare);
    return 0;
}

void Host::SayRefused(int fd, const char* why, UInt32 kind)
{
    wire::Writer w;
    w.Text(why);
    std::vector<UInt8> frame(12 + w.bytes().size());
    const UInt32 header[3] = {UInt32(w.bytes().size()), kind, 0};
    memcpy(frame.data(), header, sizeof header);
    memcpy(frame.data() + sizeof header, w.bytes().data(), w.bytes().size());
    ssize_t sent;
    do
        sent = send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
}

namespace {

// Half of the connections under the common limit of 1,024 descriptors, less the reserve.
constexpr size_t kMostConnectionsOfOneProcess = 504;

} // namespace

void Host::AcceptClient(int listener, int& spare, bool& atLimit)
{
    // A connection that cannot be taken now waits, and the loop naps rather than waking on it
    // at once.
    const auto nap = [] {
        pollfd none {-1, 0, 0};
        poll(&none, 1, 10);
    };
    static const char* const kNoDescriptor = "the device host has no descriptor left for a new client";
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED))
        return;  // gone before it was taken
    if (fd < 0 && errno != EMFILE && errno != ENFILE) {
        nap();  // a passing want of memory
        return;
    }
    if (fd < 0) {
        if (!atLimit)
            fprintf(stderr, "vardo-imagecaptured: no descriptor is left for a new client (%s); new clients are "
                "refused until one is\n", strerror(errno));
        atLimit = true;
        if (spare >= 0) {
            close(spare);
            spare = -1;
            fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                SayRefused(fd, kNoDescriptor);
                close(fd);
            }
            spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0)
            nap();  // nothing to refuse it with
        return;
    }
    // The last descriptors stay the host's own, for its cameras' files and connections: a
    // client that would take one of them is refused as at the limit. Descriptors are handed out
    // lowest first, so `fd` of them are taken below it.
    rlimit limit {};
    const bool limited = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (limited && rlim_t(fd) + fSettings.descriptorReserve >= limit.rlim_cur) {
        SayRefused(fd, kNoDescriptor);
        close(fd);
        if (!atLimit)
            fprintf(stderr, "vardo-imagecaptured: the last descriptors are kept for the cameras; new clients are "
                "refused until others have gone\n");
        atLimit = true;
        return;
    }
    if (atLimit)
        fprintf(stderr, "vardo-imagecaptured: new clients are taken again\n");
    atLimit = false;
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        close(fd);
        return;
    }
    // One process holds at most half of the connections the host's descriptors allow, so that
    // however many it opens, another program always gets in; and, as each holds two of the
    // host's threads however high the limit stands, never more than under the common limit.
    const size_t share = std::min(kMostConnectionsOfOneProcess, limited && limit.rlim_cur > fSettings.descriptorReserve
        ? std::max<size_t>(1, size_t(limit.rlim_cur - fSettings.descriptorReserve) / 2) : SIZE_MAX);
    auto client = std::make_shared<Client>();
    client->fd = fd;
    client->pid = cred.pid;
    client->queueBound = fSettings.clientQueueBound;
    client->withinMs = int64_t(fSettings.clientWithin * 1000);
    client->firstFrameBy = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(int64_t(fSettings.firstFrameWithin * 1000));
    client->budget = fSendBudget;
    client->incomingBudget = fIncomingBudget;
    {
        std::unique_lock<std::mutex> lock(fMutex);
        size_t& held = fConnectionsOf[cred.pid];
        if (held >= share) {
            const bool tell = fToldShare.insert(cred.pid).second;
            lock.unlock();
            if (tell)
                fprintf(stderr, "vardo-imagecaptured: process %d holds %zu connections, its share of the host's; its "
                    "further ones are refused until one of them has gone\n", int(cred.pid), share);
            SayRefused(fd, "this program holds its share of the device host's connections already");
            return;  // the client's record closes the connection
        }
        ++held;
        // Numbers run for the host's life (four billion clients) and skip 0.
        if (++fClientNumbers == 0)
            ++fClientNumbers;
        client->number = fClientNumbers;
        fClients.insert(client);
    }
    {
        std::lock_guard<std::mutex> lock(fSendBudget->mutex);
        fSendBudget->clients.insert(client.get());
    }
    {
        std::lock_guard<std::mutex> lock(fIncomingBudget->mutex);
        fIncomingBudget->clients.insert(client.get());
    }
    // The writer first: a client whose reader cannot start is dropped, and its writer sees it.
    if (StartThread("a client's writer", [client] { WriteToClient(client); })
        && StartThread("a client", [this, client] { ServeClient(client); }))
        return;
    Unlist(client);
    SayRefused(fd, "the device host can make no thread for a new client");
    Drop(*client, nullptr);  // said already, by the thread's start and to the client
}

bool Host::StartThread(const char* what, std::function<void()> work)
{
    // The count is the thread's own to lower: a detached thread may outlive the host.
    ++*fThreads;
    try {
        // The test bound fails as the system's limit does.
        if (fSettings.threadBound && *fThreads > fSettings.threadBound)
            throw std::system_error(EAGAIN, std::generic_category(), "the host's bound of threads");
        std::thread([threads = fThreads, work = std::move(work)] {
            work();
            --*threads;
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        --*fThreads;
        fprintf(stderr, "vardo-imagecaptured: no thread for %s (%s): it is refused\n", what, e.what());
        return false;
    }
}

} // namespace vardo::imagecapture
