// The client library: one connection to the device host per process, a reader thread that
// matches replies to the waiting callers (so calls work from any thread, several at once), and
// delivery of notifications and asynchronous completions on the main run loop.
#include "imagecapture/ImageCapture.h"
#include "imagecapture/Wire.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef VARDO_IMAGECAPTURED_PATH
#define VARDO_IMAGECAPTURED_PATH "/usr/local/libexec/vardo-imagecaptured"
#endif
#ifndef VARDO_IMAGECAPTURE_FRAMEWORK_PATH
#define VARDO_IMAGECAPTURE_FRAMEWORK_PATH "/usr/local/lib/vardo/ImageCapture.framework"
#endif

const CFStringRef kICADeviceModulePathKey = CFSTR("device module");
const CFStringRef kICATransportTypeKey = CFSTR("transportType");
const CFStringRef kICATCPIPTransportType = CFSTR("TCP/IP");
const CFStringRef kICAIPAddressKey = CFSTR("ipAddress");
const CFStringRef kICAIPPortKey = CFSTR("ipPort");
const CFStringRef kICAIPGUIDKey = CFSTR("ipGUID");

namespace vardo::imagecapture {

// Only a folder of this user's own closed to others: the client would talk to whoever listens
// in any other.
std::string HostFolder()
{
    return vardo::PrivateRuntimeFolder("vardo");
}

std::string HostSocketPath()
{
    const std::string folder = HostFolder();
    return folder.empty() ? folder : folder + "/imagecapture.sock";
}

namespace {

using wire::Frame;

// ---- delivery on the main run loop ----

// Set once the process exits: the reader thread no longer hands notices to the main run loop,
// whose objects the exit is destroying.
std::atomic<bool> gExiting{false};

class MainQueue {
public:
    static MainQueue& Get()
    {
        static MainQueue* q = new MainQueue;
        return *q;
    }
    void Post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (gExiting)
            return;
        if (!fSource) {
            CFRunLoopSourceContext c {};
            c.info = this;
            c.perform = [](void* info) { static_cast<MainQueue*>(info)->Perform(); };
            fSource = CFRunLoopSourceCreate(nullptr, 0, &c);
            CFRunLoopAddSource(CFRunLoopGetMain(), fSource, kCFRunLoopCommonModes);
        }
        fQueue.push_back(std::move(work));
        CFRunLoopSourceSignal(fSource);
        CFRunLoopWakeUp(CFRunLoopGetMain());
    }

    // Taken under the queue's lock: a notice being handed over finishes before the exit goes on.
    void StopForExit()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        gExiting = true;
    }

private:
    void Perform()
    {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (fQueue.empty())
                return;
            work = std::move(fQueue.front());
            fQueue.pop_front();
            if (!fQueue.empty())
                CFRunLoopSourceSignal(fSource);
        }
        try {
            work();
        } catch (...) {
            fprintf(stderr, "ImageCapture: a notice to the program threw; ignored\n");
        }
    }
    std::mutex fMutex;
    CFRunLoopSourceRef fSource = nullptr;
    std::deque<std::function<void()>> fQueue;
};

// ---- registrations ----

struct Registration {
    ICAObject object;
    OSType type;
    ICANotificationProc proc;
    uintptr_t refcon;
};

std::mutex gRegMutex;
std::vector<Registration> gRegistrations;

void Deliver(const ICAEventNotificationPB& note)
{
    std::vector<Registration> regs;
    {
        std::lock_guard<std::mutex> lock(gRegMutex);
        regs = gRegistrations;
    }
    bool hostEvent = note.header.err != 0;
    OSType specific = note.extendedEventType;
    for (const Registration& r : regs) {
        if (r.object && r.object != note.object && r.object != note.deviceObject)
            continue;
        bool extended;
        if (r.type == 0)
            extended = !hostEvent;
        else if (r.type == kICANotificationTypeExtended)
            extended = true;
        else if (r.type == specific)
            extended = false;
        else
            continue;
        ICAEventNotificationPB pb = note;
        pb.header.err = 0;
        pb.header.refcon = r.refcon;
        pb.eventType = extended ? kICANotificationTypeExtended : specific;
        r.proc(&pb.header);
    }
}

// ---- the connection ----

class Connection {
public:
    static Connection& Get()
    {
        static Connection* c = (RegisterFramework(), std::atexit([] { MainQueue::Get().StopForExit(); }),
                                new Connection);
        return *c;
    }

    // Where the reader puts the bytes of a reply's payload behind its first `after` bytes, and
    // the bytes of the parts that come before the reply: at most `room` of them in all, into
    // `destination` (the caller's own buffer, which then needs no second copy), in the order
    // they come; `received` tells how many came.
    struct Direct {
        size_t after = 0;
        UInt8* destination = nullptr;
        size_t room = 0;
        size_t received = 0;
    };

    // Clients that find the client functions by bundle identifier ("com.apple.ImageCapture")
    // find them in this program (VARDO_IMAGECAPTURE_FRAMEWORK names the bundle folder).
    static void RegisterFramework()
    {
        const char* env = getenv("VARDO_IMAGECAPTURE_FRAMEWORK");
        std::string path = env && *env ? env : VARDO_IMAGECAPTURE_FRAMEWORK_PATH;
        vardo::CFBundleRegisterLoadedBundle(path.c_str(), nullptr);
    }

    // Sends a request and waits for its reply; false when the host cannot be reached or went away.
    // The request is w's bytes, then tailLength bytes of tail, then trailer's bytes.
    bool Call(UInt32 kind, wire::Writer& w, Frame* reply, const void* tail = nullptr, size_t tailLength = 0,
        Direct* direct = nullptr, wire::Writer* trailer = nullptr)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        if (!fSocket && !ConnectLocked())
            return false;
        // Held while the request is sent: its descriptor stays this connection's meanwhile.
        const std::shared_ptr<Socket> socket = fSocket;
        UInt32 id = ++fNextID;
        if (id == 0)
            id = ++fNextID;
        auto pending = std::make_shared<Pending>();
        pending->direct = direct;
        pending->kind = kind;
        fPending[id] = pending;
        lock.unlock();
        bool sent;
        {
            std::lock_guard<std::mutex> wl(fWriteMutex);
            sent = wire::SendFrame3(socket->fd, kind, id, w.bytes().data(), w.bytes().size(), tail, tailLength,
                trailer ? trailer->bytes().data() : nullptr, trailer ? trailer->bytes().size() : 0);
        }
        lock.lock();
        if (!sent) {
            fPending.erase(id);
            // A host that refused the connection said why before it ended it: the reader says it
            // before the call fails.
            fChanged.wait_for(lock, std::chrono::seconds(kConnectWaitSeconds), [&] { return fSocket != socket; });
            return false;
        }
        fChanged.wait(lock, [&] { return pending->done; });
        if (!pending->ok)
            return false;
        *reply = std::move(pending->frame);
        return true;
    }

    // A connection dropped on purpose tells no removals: its caller starts anew.
    void Drop()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        if (fSocket) {
            fDropped = fSocket.get();
            shutdown(fSocket->fd, SHUT_RDWR);
        }
    }

    void EnsureSubscribed()
    {
        wire::Writer w;
        Frame reply;
        Call(wire::kRegister, w, &reply);
    }

private:
    // A connection's descriptor, closed once neither its reader nor a call sending on it holds
    // it: a new connection given the same number never gets what was meant for this one.
    struct Socket {
        explicit Socket(int descriptor) : fd(descriptor) {}
        ~Socket() { close(fd); }
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        const int fd;
    };

    struct Pending {
        bool done = false;
        bool ok = false;
        Frame frame;
        Direct* direct = nullptr;  // the caller's, valid while it waits
        UInt32 kind = 0;           // the request's
    };

    // A host that takes no connection (its queue of them full) is waited for this long.
    static constexpr int kConnectWaitSeconds = 5;

    // The connection, or -1; `full` is set when a host listens there but took no connection
    // within the wait (said on stderr).
    static int TryConnect(const std::string& path, bool* full)
    {
        *full = false;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof addr.sun_path) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        memcpy(addr.sun_path, path.c_str(), path.size());
        // The wait for room in the host's queue of connections is bounded by the send timeout
        // during the connect alone.
        timeval wait {kConnectWaitSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        int connected;
        do
            connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        while (connected != 0 && errno == EINTR);
        if (connected != 0) {
            if (errno == EAGAIN || errno == ETIMEDOUT) {
                *full = true;
                fprintf(stderr, "ImageCapture: the device host at %s took no new connection within %d s (it is "
                    "stuck or has too many); cameras cannot be reached now\n", path.c_str(), kConnectWaitSeconds);
            }
            close(fd);
            return -1;
        }
        timeval none {0, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        // Only a host of this user hears the requests (and the pass-through data in them).
        ucred cred {};
        socklen_t length = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != geteuid()) {
            fprintf(stderr, "ImageCapture: %s is not served by this user; not used\n", path.c_str());
            close(fd);
            return -1;
        }
        return fd;
    }

    static void StartHost()
    {
        const char* env = getenv("VARDO_IMAGECAPTURED");
        std::string program = env && *env ? env : VARDO_IMAGECAPTURED_PATH;
        pid_t pid = fork();
        if (pid == 0) {
            // Detached twice, so the host belongs to no client.
            setsid();
            if (fork() == 0) {
                int null = open("/dev/null", O_RDWR);
                if (null >= 0) {
                    dup2(null, 0);
                    dup2(null, 1);
                }
                char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
                execv(program.c_str(), argv);
                _exit(127);
            }
            _exit(0);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

    bool ConnectLocked()
    {
        if (HostFolder().empty()) {
            // Said once while it lasts: a client that waits for the folder asks again and again.
            if (!fToldNoFolder)
                fprintf(stderr, "ImageCapture: no private folder of this user for the device host: cameras cannot be reached\n");
            fToldNoFolder = true;
            return false;
        }
        fToldNoFolder = false;
        std::string path = HostSocketPath();
        // A host that listens but takes no connection is not replaced by another: the call fails.
        bool full = false;
        int fd = TryConnect(path, &full);
        if (fd < 0 && !full) {
            // One starter at a time for all clients of this user.
            std::string folder = HostFolder();
            int lock = open((folder + "/imagecapture.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (lock >= 0)
                flock(lock, LOCK_EX);
            fd = TryConnect(path, &full);
            if (fd < 0 && !full) {
                StartHost();
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (fd < 0 && !full && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    fd = TryConnect(path, &full);
                }
            }
            if (lock >= 0)
                close(lock);
        }
        if (fd < 0)
            return false;
        fSocket = std::make_shared<Socket>(fd);
        std::thread(&Connection::ReadLoop, this, fSocket).detach();
        if (fSubscribed) {
            // A new host: registrations are the library's, the host only needs to know.
            std::thread([this] { EnsureSubscribed(); }).detach();
        }
        return true;
    }

    // One frame; a reply whose caller named a destination gets its tail read straight into it.
    bool Receive(int fd, Frame* frame)
    {
        UInt32 header[3];
        if (!wire::ReceiveHeader(fd, header))
            return false;
        frame->kind = header[1];
        frame->requestID = header[2];
        size_t length = header[0];
        Direct* direct = nullptr;
        if (frame->kind == wire::kReply || frame->kind == wire::kReplyPart) {
            std::lock_guard<std::mutex> lock(fMutex);
            auto it = fPending.find(frame->requestID);
            if (it != fPending.end())
                direct = it->second->direct;
        }
        if (frame->kind == wire::kReplyPart) {
            // Data ahead of its reply: straight into the caller's buffer, never past its room;
            // a part of no waiting call (one answered already) is read and dropped.
            frame->payload.clear();
            size_t take = direct ? std::min(length, direct->room - direct->received) : 0;
            if (take && !wire::ReceiveBytes(fd, direct->destination + direct->received, take))
                return false;
            if (direct)
                direct->received += take;
            return wire::DiscardBytes(fd, length - take);
        }
        if (!direct || length <= direct->after) {
            frame->payload.resize(length);
            return length == 0 || wire::ReceiveBytes(fd, frame->payload.data(), length);
        }
        frame->payload.resize(direct->after);
        if (!wire::ReceiveBytes(fd, frame->payload.data(), direct->after))
            return false;
        size_t rest = length - direct->after;
        size_t take = std::min(rest, direct->room - direct->received);
        if (take && !wire::ReceiveBytes(fd, direct->destination + direct->received, take))
            return false;
        direct->received += take;
        return wire::DiscardBytes(fd, rest - take);
    }

    // The devices this connection made known: a device of the device list its caller was
    // given, or one a notification named, until the host said it was removed.
    static void NoteDevices(const Frame& frame, UInt32 requestKind, std::set<ICAObject>* devices)
    {
        if (frame.kind == wire::kNotification) {
            ICAEventNotificationPB note;
            memcpy(&note, frame.payload.data(), sizeof note);
            if (note.eventType == kICAEventDeviceRemoved)
                devices->erase(note.deviceObject);
            else if (note.deviceObject)
                devices->insert(note.deviceObject);
            return;
        }
        if (requestKind != wire::kNthChild)
            return;
        wire::Reader r(frame.payload.data(), frame.payload.size());
        OSErr err = OSErr(r.I32());
        ICAObject child = r.U32();
        ICAObjectInfo info {};
        r.Raw(&info, sizeof info);
        if (!r.failed() && err == 0 && child && info.objectType == kICADevice)
            devices->insert(child);
    }

    // The connection is gone for good, and the objects it handed out with it: a new host
    // numbers its objects anew, and may give another device (or the same camera in a new
    // session) a number this client still holds. Every device the connection made known is
    // told removed, as the host tells of a device unplugged, so its user stops using it.
    static void TellRemoved(const std::set<ICAObject>& devices)
    {
        if (devices.empty())
            return;
        fprintf(stderr, "ImageCapture: the device host went away: its %zu device%s removed\n", devices.size(),
            devices.size() == 1 ? " is" : "s are");
        for (ICAObject device : devices) {
            ICAEventNotificationPB note {};
            note.object = device;
            note.eventType = kICAEventDeviceRemoved;
            note.extendedEventType = kICAEventDeviceRemoved;
            note.deviceObject = device;
            note.header.err = 1;  // a host event: plain form for registrations of type 0
            MainQueue::Get().Post([note] { Deliver(note); });
        }
    }

    void ReadLoop(std::shared_ptr<Socket> socket)
    {
        const int fd = socket->fd;
        Frame frame;
        std::set<ICAObject> devices;
        while (Receive(fd, &frame)) {
            if (frame.kind == wire::kReplyPart)
                continue;
            if (frame.kind == wire::kRefused || frame.kind == wire::kDropped) {
                // The host ends the connection for the reason it gives: the program says it.
                wire::Reader r(frame.payload.data(), frame.payload.size());
                fprintf(stderr, frame.kind == wire::kRefused
                        ? "ImageCapture: the device host refused this program's connection: %s; cameras cannot be "
                          "reached now\n"
                        : "ImageCapture: the device host dropped this program's connection with its requests: %s\n",
                    r.Text().c_str());
                break;
            }
            if (frame.kind == wire::kNotification) {
                if (frame.payload.size() == sizeof(ICAEventNotificationPB)) {
                    NoteDevices(frame, 0, &devices);
                    ICAEventNotificationPB note;
                    memcpy(&note, frame.payload.data(), sizeof note);
                    MainQueue::Get().Post([note] { Deliver(note); });
                }
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(fMutex);
                auto it = fPending.find(frame.requestID);
                if (it == fPending.end())
                    continue;
                // Known before the caller has the device: a loss right after the reply still tells it.
                NoteDevices(frame, it->second->kind, &devices);
                it->second->frame = std::move(frame);
                it->second->ok = true;
                it->second->done = true;
                fPending.erase(it);
            }
            // Woken once the lock is free, the caller takes its reply without waiting for it.
            fChanged.notify_all();
            frame = Frame();
        }
        bool dropped;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            for (auto& [id, p] : fPending)
                p->done = true;
            fPending.clear();
            // A call still sending on it fails now; the descriptor is closed by the last to let
            // it go.
            shutdown(fd, SHUT_RDWR);
            if (fSocket == socket)
                fSocket.reset();
            dropped = fDropped == socket.get();
            if (dropped)
                fDropped = nullptr;
            fChanged.notify_all();
        }
        socket.reset();
        // Only a client that listens for notifications hears of it.
        if (!dropped && fSubscribed)
            TellRemoved(devices);
    }

public:
    std::atomic<bool> fSubscribed {false};

private:
    std::mutex fMutex;
    std::mutex fWriteMutex;
    std::condition_variable fChanged;
    std::shared_ptr<Socket> fSocket;  // the connection, or none
    const Socket* fDropped = nullptr;  // the connection Drop ended, until its reader has seen it end
    UInt32 fNextID = 0;
    std::map<UInt32, std::shared_ptr<Pending>> fPending;
    bool fToldNoFolder = false;  // that there is no host folder, since one was last found (fMutex)
};

// Runs a synchronous call on a copy of the block in a worker thread and completes on the
// main run loop; `finish` moves the outputs into the caller's block first.
template <class PB>
OSErr Async(PB* pb, ICACompletion completion, OSErr (*sync)(PB*, ICACompletion),
    std::function<void(PB& copy)> prepare = {}, std::function<void(PB& copy)> finish = {})
{
    auto copy = std::make_shared<PB>(*pb);
    if (prepare)
        prepare(*copy);
    std::thread([copy, completion, sync, finish] {
        sync(copy.get(), nullptr);
        MainQueue::Get().Post([copy, completion, finish] {
            if (finish)
                finish(*copy);
            completion(&copy->header);
        });
    }).detach();
    pb->header.err = 0;
    return 0;
}

// A request larger than the device host takes is refused before it goes, and the program says
// why: -50.
OSErr TooLarge(const char* what, size_t bytes, size_t most)
{
    fprintf(stderr, "ImageCapture: %s, %zu bytes, is more than the device host takes in one request (%zu bytes at the "
        "most); it is refused\n", what, bytes, most);
    return -50;
}

std::mutex gRefConMutex;
std::map<ICAObject, uintptr_t> gRefCons;
std::map<ICAObject, CFDictionaryRef> gPropertyCache;

ICAObjectInfo ReadInfo(wire::Reader& r)
{
    ICAObjectInfo info {};
    r.Raw(&info, sizeof info);
    return info;
}

} // namespace

void DisconnectFromHost()
{
    Connection::Get().Drop();
}

OSErr ReadFileData(ICAObject object, OSType dataType, UInt32 offset, void* buffer, UInt32* length)
{
    if (!length || (!buffer && *length))
        return -50;
    UInt32 room = *length;
    *length = 0;
    wire::Writer w;
    w.U32(object);
    w.U32(dataType);
    w.U32(offset);
    w.U32(room);
    w.U32(wire::kAcceptsParts);
    wire::Frame f;
    // The bytes (after two words, or in parts before them) go straight into the caller's buffer.
    Connection::Direct direct;
    direct.after = 8;
    direct.destination = static_cast<UInt8*>(buffer);
    direct.room = room;
    if (!Connection::Get().Call(wire::kReadFileData, w, &f, nullptr, 0, &direct))
        return kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    UInt32 n = r.U32();
    // Never more than arrived nor than the caller's room.
    if (r.failed() || n > direct.received || n > room)
        return r.failed() ? OSErr(kICACommunicationErr) : OSErr(-50);
    *length = n;
    return err;
}

OSErr DebugOpenDeviceModule(const std::string& bundlePath, UInt32 location)
{
    wire::Writer w;
    w.Text(bundlePath);
    w.U32(location);
    wire::Frame f;
    if (!Connection::Get().Call(wire::kDebugOpen, w, &f))
        return kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    return OSErr(r.I32());
}

} // namespace vardo::imagecapture

using namespace vardo::imagecapture;

extern "C" {

OSErr ICAGetDeviceList(ICAGetDeviceListPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetDeviceList);
    wire::Writer w;
    wire::Frame f;
    pb->object = 0;
    if (!Connection::Get().Call(wire::kDeviceList, w, &f))
        return pb->header.err = kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    pb->object = err == 0 ? r.U32() : 0;
    return pb->header.err = err;
}

OSErr ICAGetChildCount(ICAGetChildCountPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetChildCount);
    pb->count = 0;
    if (!pb->object)
        return pb->header.err = kICAInvalidObjectErr;
    wire::Writer w;
    w.U32(pb->object);
    w.U32(0);
    wire::Frame f;
    if (!Connection::Get().Call(wire::kChildCount, w, &f))
        return pb->header.err = kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    pb->count = r.U32();
    return pb->header.err = err;
}

OSErr ICAGetNthChild(ICAGetNthChildPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetNthChild);
    pb->childObject = 0;
    pb->childInfo = {};
    wire::Writer w;
    w.U32(pb->parentObject);
    w.U32(pb->index);
    wire::Frame f;
    if (!Connection::Get().Call(wire::kNthChild, w, &f))
        return pb->header.err = kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    pb->childObject = r.U32();
    pb->childInfo = ReadInfo(r);
    return pb->header.err = err;
}

static OSErr InfoCall(UInt32 kind, ICAObject object, ICAObject* target, ICAObjectInfo* info)
{
    wire::Writer w;
    w.U32(object);
    wire::Frame f;
    *info = {};
    if (!Connection::Get().Call(kind, w, &f))
        return kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    ICAObject t = r.U32();
    if (target)
        *target = t;
    *info = ReadInfo(r);
    return err;
}

OSErr ICAGetObjectInfo(ICAGetObjectInfoPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetObjectInfo);
    return pb->header.err = InfoCall(wire::kObjectInfo, pb->object, nullptr, &pb->objectInfo);
}

OSErr ICAGetParentOfObject(ICAGetParentOfObjectPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetParentOfObject);
    pb->parentObject = 0;
    return pb->header.err = InfoCall(wire::kParent, pb->object, &pb->parentObject, &pb->parentInfo);
}

OSErr ICACopyObjectPropertyDictionary(ICACopyObjectPropertyDictionaryPB* pb, ICACompletion completion)
{
    if (!pb || !pb->theDict)
        return -50;
    if (completion) {
        // The worker writes into the library's own location; the caller's is written on the
        // main run loop, just before the completion runs. A dictionary whose completion never
        // runs (the program's exit began before it was read) is released with that location.
        auto out = std::shared_ptr<CFDictionaryRef>(new CFDictionaryRef(nullptr), [](CFDictionaryRef* d) {
            if (*d)
                CFRelease(*d);
            delete d;
        });
        CFDictionaryRef* callerOut = pb->theDict;
        return Async<ICACopyObjectPropertyDictionaryPB>(pb, completion, &ICACopyObjectPropertyDictionary,
            [out](ICACopyObjectPropertyDictionaryPB& c) { c.theDict = out.get(); },
            [out, callerOut](ICACopyObjectPropertyDictionaryPB& c) {
                *callerOut = *out;
                *out = nullptr;
                c.theDict = callerOut;
            });
    }
    *pb->theDict = nullptr;
    wire::Writer w;
    w.U32(pb->object);
    wire::Frame f;
    if (!Connection::Get().Call(wire::kPropertyDictionary, w, &f))
        return pb->header.err = kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    CFPropertyListRef plist = r.Plist();
    if (err == 0 && plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        *pb->theDict = CFDictionaryRef(plist);
    } else {
        if (plist)
            CFRelease(plist);
        if (err == 0)
            err = -50;
    }
    return pb->header.err = err;
}

OSErr ICAGetPropertyCount(ICAGetPropertyCountPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetPropertyCount);
    CFDictionaryRef d = nullptr;
    ICACopyObjectPropertyDictionaryPB c {};
    c.object = pb->object;
    c.theDict = &d;
    pb->count = 0;
    OSErr err = ICACopyObjectPropertyDictionary(&c, nullptr);
    if (err == 0) {
        pb->count = UInt32(CFDictionaryGetCount(d));
        std::lock_guard<std::mutex> lock(gRefConMutex);
        CFDictionaryRef& cached = gPropertyCache[pb->object];
        if (cached)
            CFRelease(cached);
        cached = d;
    }
    return pb->header.err = err;
}

OSErr ICAGetNthProperty(ICAGetNthPropertyPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAGetNthProperty);
    pb->property = nullptr;
    {
        std::lock_guard<std::mutex> lock(gRefConMutex);
        if (!gPropertyCache.count(pb->object)) {
            // Read the dictionary first (outside the lock).
        } else {
            CFDictionaryRef d = gPropertyCache[pb->object];
            CFIndex n = CFDictionaryGetCount(d);
            if (pb->index >= UInt32(n))
                return pb->header.err = kICAIndexOutOfRangeErr;
            std::vector<const void*> keys(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(d, keys.data(), nullptr);
            pb->property = CFStringRef(keys[pb->index]);
            return pb->header.err = 0;
        }
    }
    ICAGetPropertyCountPB c {};
    c.object = pb->object;
    OSErr err = ICAGetPropertyCount(&c, nullptr);
    if (err != 0)
        return pb->header.err = err;
    return ICAGetNthProperty(pb, nullptr);
}

OSErr ICAGetObjectRefCon(ICAGetObjectRefConPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    std::lock_guard<std::mutex> lock(gRefConMutex);
    auto it = gRefCons.find(pb->object);
    pb->objectRefCon = it == gRefCons.end() ? 0 : it->second;
    pb->header.err = pb->object ? 0 : kICAInvalidObjectErr;
    if (completion) {
        auto copy = std::make_shared<ICAGetObjectRefConPB>(*pb);
        MainQueue::Get().Post([copy, completion] { completion(&copy->header); });
    }
    return pb->header.err;
}

OSErr ICASetObjectRefCon(ICASetObjectRefConPB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    {
        std::lock_guard<std::mutex> lock(gRefConMutex);
        if (pb->object)
            gRefCons[pb->object] = pb->objectRefCon;
    }
    pb->header.err = pb->object ? 0 : kICAInvalidObjectErr;
    if (completion) {
        auto copy = std::make_shared<ICASetObjectRefConPB>(*pb);
        MainQueue::Get().Post([copy, completion] { completion(&copy->header); });
    }
    return pb->header.err;
}

OSErr ICAObjectSendMessage(ICAObjectSendMessagePB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAObjectSendMessage);
    ICAMessage& m = pb->message;
    auto finish = [pb](OSErr err) {
        pb->result = UInt32(SInt32(err));
        return pb->header.err = err;
    };
    wire::Writer w;
    w.U32(pb->object);
    w.U32(m.messageType);
    w.U32(m.startByte);
    w.U32(m.dataType);
    w.U32(m.dataSize);
    const void* tail = nullptr;
    size_t tailLength = 0;
    bool pass = m.messageType == kICAMessagePassThrough;
    ICAPTPPassThroughPB head {};
    if (pass) {
        // The block tells what travels: the header, and the data only when sending.
        if (!m.dataPtr || m.dataSize < kICAPTPPassThroughHeaderSize)
            return finish(-50);
        memcpy(&head, m.dataPtr, kICAPTPPassThroughHeaderSize);
        size_t length = kICAPTPPassThroughHeaderSize;
        // The block's data size may name neither more bytes to send nor more room than the
        // caller's block holds: nothing is read or written past it.
        if (head.dataUsageMode != kICACameraPassThruNotUsed
            && head.dataSize > m.dataSize - kICAPTPPassThroughHeaderSize)
            return finish(-50);
        if (head.dataUsageMode == kICACameraPassThruSend)
            length += head.dataSize;
        // The answer carries its fields, the block's header and the data.
        if (head.dataUsageMode == kICACameraPassThruReceive && head.dataSize > wire::kMaxPayload - 64)
            return finish(TooLarge("room for the camera's answer", head.dataSize, wire::kMaxPayload - 64));
        w.U32(UInt32(length));
        tail = m.dataPtr;
        tailLength = length;
    } else {
        UInt32 n = m.dataPtr ? m.dataSize : 0;
        w.U32(n);
        tail = m.dataPtr;
        tailLength = n;
    }
    wire::Frame f;
    // The data of a receiving 'pass' goes straight into the caller's block.
    Connection::Direct direct;
    bool receiving = pass && head.dataUsageMode == kICACameraPassThruReceive && head.dataSize > 0;
    if (receiving) {
        direct.after = 20 + kICAPTPPassThroughHeaderSize;
        direct.destination = static_cast<UInt8*>(m.dataPtr) + kICAPTPPassThroughHeaderSize;
        direct.room = head.dataSize;
    }
    // The request's last word follows the data that travels with it.
    wire::Writer last;
    last.U32(wire::kAcceptsParts);
    // One the wire cannot carry is never sent.
    const size_t fields = w.bytes().size() + last.bytes().size();
    if (tailLength > wire::kMaxPayload - fields)
        return finish(TooLarge("a message's data", tailLength, wire::kMaxPayload - fields));
    if (!Connection::Get().Call(wire::kSendMessage, w, &f, tail, tailLength, receiving ? &direct : nullptr, &last))
        return finish(kICACommunicationErr);
    wire::Reader r(f.payload.data(), f.payload.size());
    OSErr err = OSErr(r.I32());
    if (r.failed())
        return finish(kICACommunicationErr);
    r.U32();
    r.I32();
    UInt32 dataSize = r.U32();
    UInt32 back = r.U32();
    if (r.failed())
        return finish(err);  // refused before the module saw it: nothing to copy back
    UInt32 available = 0;
    const UInt8* bytes = f.payload.data() + 20;
    available = UInt32(f.payload.size() - 20 + direct.received);
    back = std::min(back, available);
    if (pass) {
        if (back >= kICAPTPPassThroughHeaderSize) {
            ICAPTPPassThroughPB out;
            memcpy(&out, bytes, kICAPTPPassThroughHeaderSize);
            UInt32 n = 0;
            if (head.dataUsageMode == kICACameraPassThruReceive)
                n = std::min({out.dataSize, head.dataSize, UInt32(back - kICAPTPPassThroughHeaderSize),
                    UInt32(direct.received)});
            memcpy(m.dataPtr, bytes, kICAPTPPassThroughHeaderSize);
            if (head.dataUsageMode == kICACameraPassThruReceive)
                static_cast<ICAPTPPassThroughPB*>(m.dataPtr)->dataSize = n;
        }
    } else {
        UInt32 n = std::min(back, m.dataPtr ? m.dataSize : 0);
        if (n)
            memcpy(m.dataPtr, bytes, n);
        m.dataSize = dataSize;
    }
    return finish(err);
}

OSErr ICARegisterEventNotification(ICARegisterEventNotificationPB* pb, ICACompletion completion)
{
    if (!pb || !pb->notifyProc)
        return -50;
    {
        std::lock_guard<std::mutex> lock(gRegMutex);
        bool known = false;
        for (const Registration& r : gRegistrations)
            known = known || (r.object == pb->objectOfInterest && r.type == pb->eventType
                && r.proc == pb->notifyProc && r.refcon == pb->header.refcon);
        if (!known)
            gRegistrations.push_back({pb->objectOfInterest, pb->eventType, pb->notifyProc, pb->header.refcon});
    }
    Connection& c = Connection::Get();
    c.fSubscribed = true;
    wire::Writer w;
    wire::Frame f;
    OSErr err = c.Call(wire::kRegister, w, &f) ? 0 : kICACommunicationErr;
    pb->header.err = err;
    if (completion) {
        auto copy = std::make_shared<ICARegisterEventNotificationPB>(*pb);
        MainQueue::Get().Post([copy, completion] { completion(&copy->header); });
    }
    return err;
}

OSErr ICALoadDeviceModule(ICALoadDeviceModulePB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICALoadDeviceModule);
    if (!pb->paramDictionary)
        return pb->header.err = -50;
    wire::Writer w;
    w.Plist(pb->paramDictionary);
    wire::Frame f;
    if (!Connection::Get().Call(wire::kLoadModule, w, &f))
        return pb->header.err = kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    return pb->header.err = OSErr(r.I32());
}

OSErr ICAUnloadDeviceModule(ICAUnloadDeviceModulePB* pb, ICACompletion completion)
{
    if (!pb)
        return -50;
    if (completion)
        return Async(pb, completion, &ICAUnloadDeviceModule);
    wire::Writer w;
    w.U32(pb->deviceObject);
    wire::Frame f;
    if (!Connection::Get().Call(wire::kUnloadModule, w, &f))
        return pb->header.err = kICACommunicationErr;
    wire::Reader r(f.payload.data(), f.payload.size());
    return pb->header.err = OSErr(r.I32());
}

} // extern "C"
