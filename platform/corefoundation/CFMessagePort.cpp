#include "corefoundation/CFMessagePort.h"

#include "corefoundation/CFInternal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Larger messages are refused by the sender (a transport error), never cut.
constexpr size_t kMaxMessage = 192 * 1024;

struct Message {
    SInt32 id;
    std::vector<UInt8> data;
};

std::string FileNameFor(const std::string& name) {
    bool plain = !name.empty() && name.size() <= 90 && name[0] != '.';
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            plain = false;
    if (plain)
        return name;
    // Anything else gets a fixed-length digest, so no name can reach outside the folder.
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ULL;
    char buf[40];
    std::snprintf(buf, sizeof buf, "=%016llx-%zu", static_cast<unsigned long long>(h), name.size());
    return buf;
}

bool MakeAddress(const std::string& name, sockaddr_un* addr) {
    std::string folder = vardo::MessagePortFolder();
    if (folder.empty())
        return false;
    std::string path = folder + "/" + FileNameFor(name);
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The user's own cache folder ($XDG_CACHE_HOME, else ~/.cache), made when missing.
std::string CacheHome() {
    std::string cache;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/')
        cache = x;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        cache = std::string(home) + "/.cache";
    if (!cache.empty() && mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return cache;
}

// Says once for each folder why it was not used.
void SayOnce(const std::string& folder, const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.insert(folder).second)
        std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

std::string vardo::PrivateRuntimeFolder(const std::string& name) {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
        std::string folder = std::string(x) + "/" + name;
        if (MakePrivateFolder(folder))
            return folder;
        SayOnce(folder, folder + " is not a folder of this user closed to others: its programs cannot reach each other");
        return {};
    }
    // Without a runtime folder the name sits in the shared /tmp, where another user may have
    // made it first. Then every program of this user meets in the user's own cache instead:
    // each one finds the shared name taken the same way and comes to the same place.
    std::string shared = "/tmp/" + name + "-" + std::to_string(geteuid());
    if (MakePrivateFolder(shared))
        return shared;
    std::string cache = CacheHome();
    std::string own = cache.empty() ? std::string() : cache + "/vardo-run";
    if (!own.empty() && MakePrivateFolder(own) && MakePrivateFolder(own + "/" + name)) {
        SayOnce(shared, shared + " is not a folder of this user closed to others (another user may have made it); " +
                            "using " + own + "/" + name + " instead");
        return own + "/" + name;
    }
    SayOnce(shared, shared + " is not a folder of this user closed to others, and " +
                        (own.empty() ? std::string("there is no cache folder") : own + " is none either") +
                        ": the programs of this user cannot reach each other (set XDG_RUNTIME_DIR)");
    return {};
}

std::string vardo::MessagePortFolder() {
    return PrivateRuntimeFolder("vardo-msgport");
}

struct __CFMessagePort : CFRuntimeBase {
    __CFMessagePort() : CFRuntimeBase(kCFTypeIDMessagePort) {}
    ~__CFMessagePort() override;

    void Invalidate();
    void Enqueue(Message m);
    void ReaderLoop();

    std::string fName;
    CFStringRef fNameRef = nullptr;
    bool fRemote = false;
    std::mutex fMutex;
    bool fValid = true;
    // Local port
    CFMessagePortCallBack fCallout = nullptr;
    CFMessagePortContext fCtx{};
    CFMessagePortInvalidationCallBack fOnInvalid = nullptr;
    std::deque<Message> fQueue;
    CFRunLoopSourceRef fSource = nullptr;
    int fListen = -1;
    int fStop = -1;
    std::string fPath;
    std::thread fReader;
    // Remote port: a port of this process, or a connection to another process's port.
    __CFMessagePort* fLocal = nullptr;
    int fConn = -1;
};

namespace {

std::mutex gPortsMutex;
std::map<std::string, __CFMessagePort*> gLocalPorts;

__CFMessagePort* Port(CFMessagePortRef p) { return CFCast<__CFMessagePort>(p, kCFTypeIDMessagePort); }

// Delivers one message per pass, so "return after source handled" sees one at a time.
void Deliver(void* info) {
    auto* p = static_cast<__CFMessagePort*>(info);
    Message m;
    bool more;
    {
        std::lock_guard<std::mutex> lock(p->fMutex);
        if (!p->fValid || p->fQueue.empty())
            return;
        m = std::move(p->fQueue.front());
        p->fQueue.pop_front();
        more = !p->fQueue.empty();
    }
    CFRetain(p);
    if (more && p->fSource)
        CFRunLoopSourceSignal(p->fSource);
    CFDataRef data = CFDataCreate(nullptr, m.data.data(), CFIndex(m.data.size()));
    CFDataRef reply = nullptr;
    try {
        if (p->fCallout)
            reply = p->fCallout(p, m.id, data, p->fCtx.info);
    } catch (...) {
        std::fprintf(stderr, "CFMessagePort: a callout threw; ignored\n");
    }
    if (reply)
        CFRelease(reply);
    CFRelease(data);
    CFRelease(p);
}

} // namespace

void __CFMessagePort::Enqueue(Message m) {
    CFRunLoopSourceRef src = nullptr;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fValid)
            return;
        fQueue.push_back(std::move(m));
        src = fSource;
        if (src)
            CFRetain(src);
    }
    if (src) {
        CFRunLoopSourceSignal(src);
        CFRelease(src);
    }
}

void __CFMessagePort::ReaderLoop() {
    std::vector<int> conns;
    std::vector<UInt8> buf(kMaxMessage + 8);
    for (;;) {
        std::vector<pollfd> fds{{fStop, POLLIN, 0}, {fListen, POLLIN, 0}};
        for (int c : conns)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        std::vector<int> keep;
        for (size_t i = 0; i < conns.size(); ++i) {
            int c = conns[i];
            short rev = fds[i + 2].revents;
            if (!rev) {
                keep.push_back(c);
                continue;
            }
            ssize_t n = recv(c, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                keep.push_back(c);
                continue;
            }
            if (n <= 0) {
                close(c);
                continue;
            }
            if (size_t(n) > buf.size() || n < 4) {
                std::fprintf(stderr, "CFMessagePort %s: dropped a malformed message of %zd bytes\n", fName.c_str(), n);
                keep.push_back(c);
                continue;
            }
            Message m;
            std::memcpy(&m.id, buf.data(), 4);
            m.data.assign(buf.begin() + 4, buf.begin() + n);
            Enqueue(std::move(m));
            keep.push_back(c);
        }
        conns = std::move(keep);
        if (fds[1].revents & POLLIN) {
            int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                ucred cred{};
                socklen_t len = sizeof cred;
                if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
                    std::fprintf(stderr, "CFMessagePort %s: dropped a connection of another user\n", fName.c_str());
                    close(c);
                } else {
                    conns.push_back(c);
                }
            }
        }
    }
    for (int c : conns)
        close(c);
}

void __CFMessagePort::Invalidate() {
    CFRunLoopSourceRef src = nullptr;
    __CFMessagePort* local = nullptr;
    CFMessagePortInvalidationCallBack onInvalid = nullptr;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fValid)
            return;
        fValid = false;
        fQueue.clear();
        src = fSource;
        fSource = nullptr;
        local = fLocal;
        fLocal = nullptr;
        onInvalid = fOnInvalid;
    }
    if (!fRemote) {
        {
            std::lock_guard<std::mutex> lock(gPortsMutex);
            auto it = gLocalPorts.find(fName);
            if (it != gLocalPorts.end() && it->second == this)
                gLocalPorts.erase(it);
        }
        if (fStop >= 0) {
            uint64_t one = 1;
            ssize_t n = write(fStop, &one, sizeof one);
            (void)n;
        }
        if (fReader.joinable())
            fReader.join();
        if (!fPath.empty())
            unlink(fPath.c_str());
        if (fListen >= 0)
            close(fListen);
        if (fStop >= 0)
            close(fStop);
        fListen = fStop = -1;
    }
    if (fConn >= 0) {
        close(fConn);
        fConn = -1;
    }
    if (src) {
        CFRunLoopSourceInvalidate(src);
        CFRelease(src);
    }
    if (local)
        CFRelease(local);
    if (onInvalid) {
        try {
            onInvalid(this, fCtx.info);
        } catch (...) {
            std::fprintf(stderr, "CFMessagePort: an invalidation callout threw; ignored\n");
        }
    }
}

__CFMessagePort::~__CFMessagePort() {
    Invalidate();
    if (fCtx.release && fCtx.info)
        fCtx.release(fCtx.info);
    if (fNameRef)
        CFRelease(fNameRef);
}

CFTypeID CFMessagePortGetTypeID() { return kCFTypeIDMessagePort; }

CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name, CFMessagePortCallBack callout,
    CFMessagePortContext* context, Boolean* shouldFreeInfo) {
    if (shouldFreeInfo)
        *shouldFreeInfo = true;
    if (!name)
        return nullptr;
    std::string n = CFStringToUTF8(name);
    sockaddr_un addr;
    if (!MakeAddress(n, &addr))
        return nullptr;
    std::lock_guard<std::mutex> lock(gPortsMutex);
    if (gLocalPorts.count(n))
        return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            return nullptr;
        }
        // A name left by a port whose process ended is free; one that answers is taken.
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        bool stale = !live && (errno == ECONNREFUSED || errno == ENOENT);
        if (probe >= 0)
            close(probe);
        if (!stale || unlink(addr.sun_path) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return nullptr;
        }
    }
    if (listen(fd, 16) != 0) {
        unlink(addr.sun_path);
        close(fd);
        return nullptr;
    }
    auto* p = new __CFMessagePort();
    p->fName = n;
    p->fCallout = callout;
    if (context) {
        p->fCtx = *context;
        if (p->fCtx.retain && p->fCtx.info)
            p->fCtx.info = const_cast<void*>(p->fCtx.retain(p->fCtx.info));
    }
    p->fListen = fd;
    p->fPath = addr.sun_path;
    p->fStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    p->fReader = std::thread([p] { p->ReaderLoop(); });
    gLocalPorts[n] = p;
    if (shouldFreeInfo)
        *shouldFreeInfo = false;
    return p;
}

CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name) {
    if (!name)
        return nullptr;
    std::string n = CFStringToUTF8(name);
    {
        std::lock_guard<std::mutex> lock(gPortsMutex);
        auto it = gLocalPorts.find(n);
        if (it != gLocalPorts.end()) {
            // Within the process, sends bypass the socket.
            auto* p = new __CFMessagePort();
            p->fName = n;
            p->fRemote = true;
            p->fLocal = it->second;
            CFRetain(p->fLocal);
            return p;
        }
    }
    sockaddr_un addr;
    if (!MakeAddress(n, &addr))
        return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
        close(fd);
        return nullptr;
    }
    auto* p = new __CFMessagePort();
    p->fName = n;
    p->fRemote = true;
    p->fConn = fd;
    return p;
}

Boolean CFMessagePortIsValid(CFMessagePortRef ms) {
    auto* p = Port(ms);
    if (!p)
        return false;
    std::lock_guard<std::mutex> lock(p->fMutex);
    if (!p->fValid)
        return false;
    if (p->fLocal) {
        std::lock_guard<std::mutex> l2(p->fLocal->fMutex);
        return p->fLocal->fValid;
    }
    if (p->fConn >= 0) {
        pollfd q{p->fConn, 0, 0};
        if (poll(&q, 1, 0) > 0 && (q.revents & (POLLHUP | POLLERR)))
            return false;
    }
    return true;
}

Boolean CFMessagePortIsRemote(CFMessagePortRef ms) {
    auto* p = Port(ms);
    return p && p->fRemote;
}

CFStringRef CFMessagePortGetName(CFMessagePortRef ms) {
    auto* p = Port(ms);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(p->fMutex);
    if (!p->fNameRef)
        p->fNameRef = CFStringCreateFromUTF8(p->fName);
    return p->fNameRef;
}

void CFMessagePortGetContext(CFMessagePortRef ms, CFMessagePortContext* context) {
    auto* p = Port(ms);
    if (p && context)
        *context = p->fCtx;
}

void CFMessagePortSetInvalidationCallBack(CFMessagePortRef ms, CFMessagePortInvalidationCallBack callout) {
    if (auto* p = Port(ms)) {
        std::lock_guard<std::mutex> lock(p->fMutex);
        p->fOnInvalid = callout;
    }
}

void CFMessagePortInvalidate(CFMessagePortRef ms) {
    if (auto* p = Port(ms))
        p->Invalidate();
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef local, CFIndex order) {
    auto* p = Port(local);
    if (!p || p->fRemote)
        return nullptr;
    std::lock_guard<std::mutex> lock(p->fMutex);
    if (!p->fValid)
        return nullptr;
    if (!p->fSource) {
        CFRunLoopSourceContext ctx{};
        ctx.info = p;
        ctx.perform = Deliver;
        p->fSource = CFRunLoopSourceCreate(nullptr, order, &ctx);
        if (!p->fQueue.empty())
            CFRunLoopSourceSignal(p->fSource);
    }
    CFRetain(p->fSource);
    return p->fSource;
}

SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data, CFTimeInterval sendTimeout,
    CFTimeInterval, CFStringRef, CFDataRef* returnData) {
    if (returnData)
        *returnData = nullptr;
    auto* p = Port(remote);
    if (!p)
        return kCFMessagePortIsInvalid;
    Message m{msgid, {}};
    if (data)
        m.data.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    __CFMessagePort* target = nullptr;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(p->fMutex);
        if (!p->fValid)
            return kCFMessagePortIsInvalid;
        target = p->fRemote ? p->fLocal : p;
        fd = p->fConn;
        if (target)
            CFRetain(target);
    }
    if (target) {
        bool valid;
        {
            std::lock_guard<std::mutex> lock(target->fMutex);
            valid = target->fValid;
        }
        if (valid)
            target->Enqueue(std::move(m));
        CFRelease(target);
        return valid ? kCFMessagePortSuccess : kCFMessagePortIsInvalid;
    }
    if (m.data.size() > kMaxMessage)
        return kCFMessagePortTransportError;
    std::vector<UInt8> wire(4 + m.data.size());
    std::memcpy(wire.data(), &msgid, 4);
    if (!m.data.empty())
        std::memcpy(wire.data() + 4, m.data.data(), m.data.size());
    auto deadline = vardo::DeadlineAfter(sendTimeout < 0 ? 0 : sendTimeout);
    for (;;) {
        ssize_t n = send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(wire.size()))
            return kCFMessagePortSuccess;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int r = vardo::PollUntil(fd, POLLOUT, deadline);
            if (r == 0)
                return kCFMessagePortSendTimeout;
            if (r < 0)
                return kCFMessagePortTransportError;
            if (r & (POLLHUP | POLLERR)) {
                p->Invalidate();
                return kCFMessagePortIsInvalid;
            }
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ECONNREFUSED)) {
            p->Invalidate();
            return kCFMessagePortIsInvalid;
        }
        return kCFMessagePortTransportError;
    }
}
