#include "corefoundation/CFSocket.h"

#include "corefoundation/CFInternal.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

struct __CFSocket : CFRuntimeBase {
    __CFSocket() : CFRuntimeBase(kCFTypeIDSocket) {}
    ~__CFSocket() override {
        Close();
        if (fCtx.release && fCtx.info)
            fCtx.release(fCtx.info);
    }
    void Close() {
        CFRunLoopSourceRef src = nullptr;
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            src = fSource;
            fSource = nullptr;
            fd = fFd;
            fFd = -1;
            fValid = false;
        }
        if (src) {
            CFRunLoopSourceInvalidate(src);
            CFRelease(src);
        }
        if (fd >= 0)
            close(fd);
    }

    std::mutex fMutex;
    int fFd = -1;
    bool fValid = true;
    bool fEnded = false;
    CFOptionFlags fCallBackTypes = 0;
    CFSocketCallBack fCallout = nullptr;
    CFSocketContext fCtx{};
    CFRunLoopSourceRef fSource = nullptr;
};

namespace {

__CFSocket* Sock(CFSocketRef s) { return CFCast<__CFSocket>(s, kCFTypeIDSocket); }

// Runs on the loop that serves the source: reads what is there and hands it over.
void SocketReady(int fd, short revents, void* info) {
    auto* s = static_cast<__CFSocket*>(info);
    CFRetain(s);
    if ((s->fCallBackTypes & 3) == kCFSocketDataCallBack && !s->fEnded) {
        std::vector<UInt8> buf(65536);
        ssize_t n;
        do {
            n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            CFRelease(s);
            return;
        }
        if (n <= 0) {
            s->fEnded = true;
            std::lock_guard<std::mutex> lock(s->fMutex);
            if (s->fSource)
                vardo::CFRunLoopDescriptorSourceSetEvents(s->fSource, 0);
        }
        CFDataRef data = CFDataCreate(nullptr, buf.data(), n > 0 ? CFIndex(n) : 0);
        if (s->fCallout)
            s->fCallout(s, kCFSocketDataCallBack, nullptr, data, s->fCtx.info);
        CFRelease(data);
    } else if ((s->fCallBackTypes & 3) == kCFSocketReadCallBack && s->fCallout) {
        s->fCallout(s, kCFSocketReadCallBack, nullptr, nullptr, s->fCtx.info);
    }
    CFRelease(s);
}

CFSocketRef Make(int fd, CFOptionFlags types, CFSocketCallBack callout, const CFSocketContext* ctx) {
    auto* s = new __CFSocket();
    s->fFd = fd;
    s->fCallBackTypes = types;
    s->fCallout = callout;
    if (ctx) {
        s->fCtx = *ctx;
        if (s->fCtx.retain && s->fCtx.info)
            s->fCtx.info = const_cast<void*>(s->fCtx.retain(s->fCtx.info));
    }
    return s;
}

} // namespace

CFTypeID CFSocketGetTypeID() { return kCFTypeIDSocket; }

CFSocketRef CFSocketCreateConnectedToSocketSignature(CFAllocatorRef, const CFSocketSignature* sig,
    CFOptionFlags callBackTypes, CFSocketCallBack callout, const CFSocketContext* context, CFTimeInterval timeout) {
    if (!sig || !sig->address || sig->protocolFamily != PF_INET || sig->socketType != SOCK_STREAM ||
        CFDataGetLength(sig->address) < CFIndex(sizeof(sockaddr_in))) {
        errno = EINVAL;
        return nullptr;
    }
    sockaddr_in addr{};
    CFDataGetBytes(sig->address, CFRangeMake(0, sizeof addr), reinterpret_cast<UInt8*>(&addr));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, sig->protocol);
    if (fd < 0)
        return nullptr;
    auto fail = [fd](int err) -> CFSocketRef {
        close(fd);
        errno = err;
        return nullptr;
    };
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            return fail(errno);
        int r = vardo::PollUntil(fd, POLLOUT, vardo::DeadlineAfter(timeout));
        if (r < 0)
            return fail(errno);
        if (r == 0)
            return fail(ETIMEDOUT);
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return fail(errno);
        if (err != 0)
            return fail(err);
    }
    return Make(fd, callBackTypes, callout, context);
}

CFSocketRef CFSocketCreateWithNative(CFAllocatorRef, CFSocketNativeHandle sock, CFOptionFlags callBackTypes,
    CFSocketCallBack callout, const CFSocketContext* context) {
    if (sock < 0)
        return nullptr;
    int flags = fcntl(sock, F_GETFL);
    if (flags >= 0)
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    return Make(sock, callBackTypes, callout, context);
}

CFSocketNativeHandle CFSocketGetNative(CFSocketRef sr) {
    auto* s = Sock(sr);
    if (!s)
        return -1;
    std::lock_guard<std::mutex> lock(s->fMutex);
    return s->fFd;
}

void CFSocketGetContext(CFSocketRef sr, CFSocketContext* context) {
    auto* s = Sock(sr);
    if (s && context)
        *context = s->fCtx;
}

CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef, CFSocketRef sr, CFIndex order) {
    auto* s = Sock(sr);
    if (!s)
        return nullptr;
    std::lock_guard<std::mutex> lock(s->fMutex);
    if (!s->fValid)
        return nullptr;
    if (!s->fSource) {
        short events = (s->fCallBackTypes & 3) && !s->fEnded ? POLLIN : 0;
        s->fSource = vardo::CFRunLoopSourceCreateForDescriptor(s->fFd, events, SocketReady, s, order);
    }
    CFRetain(s->fSource);
    return s->fSource;
}

CFSocketError CFSocketSendData(CFSocketRef sr, CFDataRef address, CFDataRef data, CFTimeInterval timeout) {
    auto* s = Sock(sr);
    if (!s || !data)
        return kCFSocketError;
    int fd;
    {
        std::lock_guard<std::mutex> lock(s->fMutex);
        if (!s->fValid)
            return kCFSocketError;
        fd = s->fFd;
    }
    const UInt8* p = CFDataGetBytePtr(data);
    size_t left = size_t(CFDataGetLength(data));
    auto deadline = vardo::DeadlineAfter(timeout < 0 ? 0 : timeout);
    while (left > 0) {
        // The deadline bounds waiting, never trying: bytes the socket can take at once go even
        // when this thread was held up past the deadline before its first attempt.
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= size_t(n);
            // A peer that keeps taking a little at a time must not hold the sender past its
            // deadline.
            if (left > 0 && deadline >= vardo::MonoDuration(0) && vardo::MonotonicNow() > deadline)
                return kCFSocketTimeout;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int r = vardo::PollUntil(fd, POLLOUT, deadline);
            if (r == 0)
                return kCFSocketTimeout;
            if (r < 0 || (r & (POLLERR | POLLNVAL)))
                return kCFSocketError;
            continue;
        }
        return kCFSocketError;
    }
    return kCFSocketSuccess;
}

void CFSocketInvalidate(CFSocketRef sr) {
    if (auto* s = Sock(sr))
        s->Close();
}

Boolean CFSocketIsValid(CFSocketRef sr) {
    auto* s = Sock(sr);
    if (!s)
        return false;
    std::lock_guard<std::mutex> lock(s->fMutex);
    return s->fValid;
}
