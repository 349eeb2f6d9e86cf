/*
 * Exercises the CFSocket client calls over real loopback TCP connections. Most tests connect a
 * socket to a local listener, accept the other end as a raw descriptor and drive that end with
 * plain system calls. Arriving data reaches the test through the Received pointer stored in the
 * socket's context, and only while the test runs the run loop. The address data made for a
 * connection belongs to the test, which releases it at the end.
 */
#include "corefoundation/CFSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A listening loopback socket; the test accepts its peer end by hand.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        // The zeroed address asked for port 0, so bind picked a free one; reading it back into
        // addr is what lets a test connect to it.
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // Once the socket listens, the kernel completes connections by itself, so a test can
        // connect first and call Accept afterwards on the same thread.
        listen(fd, 4);
    }
    ~Listener() { close(fd); }
    int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// The signature carries the address as a bare pointer, so the data is also handed out through
// keep: the caller must hold it while the signature is in use and release it later.
CFSocketSignature SignatureFor(const sockaddr_in& addr, CFDataRef* keep) {
    *keep = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&addr), sizeof addr);
    return CFSocketSignature{PF_INET, SOCK_STREAM, IPPROTO_TCP, *keep};
}

struct Received {
    std::vector<std::string> calls; // one entry per data callback
};

void OnData(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void* data, void* info) {
    auto* r = static_cast<Received*>(info);
    // A failed assertion returns from this callback only; nothing is recorded then, so the
    // caller's count of calls comes out short too.
    ASSERT_EQ(type, kCFSocketDataCallBack);
    auto d = static_cast<CFDataRef>(data);
    // The length is passed explicitly, so zero-length data is still recorded, as an empty string.
    r->calls.emplace_back(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), size_t(CFDataGetLength(d)));
}

CFSocketRef Connect(Listener& l, Received* r, CFDataRef* keep) {
    CFSocketSignature sig = SignatureFor(l.addr, keep);
    // The context has no retain or release callback, so r must outlive the socket's callbacks.
    CFSocketContext ctx{0, r, nullptr, nullptr, nullptr};
    return CFSocketCreateConnectedToSocketSignature(nullptr, &sig, kCFSocketDataCallBack, OnData, &ctx, 30);
}

} // namespace

TEST(Socket, DataArrivesOnlyWhileItsModeRunsAndTheEndComesOnce) {
    Listener l;
    Received r;
    CFDataRef addr;
    CFSocketRef s = Connect(l, &r, &addr);
    ASSERT_NE(s, nullptr);
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    int one = 1;
    EXPECT_EQ(setsockopt(CFSocketGetNative(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);

    CFRunLoopSourceRef src = CFSocketCreateRunLoopSource(nullptr, s, 0);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, src, CFSTR("ptpip"));
    // Written before any loop runs, so the bytes wait in the socket while the wrong mode is tried
    // first.
    ASSERT_EQ(write(peer, "hello", 5), 5);
    // Another mode runs: nothing is read, nothing delivered.
    CFRunLoopSourceContext none{};
    // A source with no callbacks keeps the default mode from being empty; a run of an empty mode
    // would report finished rather than timed out.
    CFRunLoopSourceRef other = CFRunLoopSourceCreate(nullptr, 0, &none);
    CFRunLoopAddSource(rl, other, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(r.calls.empty());
    // The huge limit means a return can only come from a handled source, and the true argument
    // ends the run after the first one.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("ptpip"), 1e6, true), kCFRunLoopRunHandledSource);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], "hello");

    // The peer's close shows up as one more callback, this time with empty data.
    close(peer);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("ptpip"), 1e6, true), kCFRunLoopRunHandledSource);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1], "");
    // No more callbacks after the end.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("ptpip"), 0, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(r.calls.size(), 2u);

    // Invalidating the socket must also take its source out of the mode and invalidate it, and
    // later sends must fail.
    CFSocketInvalidate(s);
    EXPECT_FALSE(CFRunLoopContainsSource(rl, src, CFSTR("ptpip")));
    EXPECT_FALSE(CFRunLoopSourceIsValid(src));
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    EXPECT_EQ(CFSocketSendData(s, nullptr, bytes, 1), kCFSocketError);
    CFRunLoopSourceInvalidate(other);
    CFRelease(other);
    CFRelease(bytes);
    CFRelease(src);
    CFRelease(s);
    CFRelease(addr);
}

TEST(Socket, SendTimesOutWhenThePeerStopsReading) {
    vardo::ManualClock clock;
    Listener l;
    Received r;
    CFDataRef addr;
    CFSocketRef s = Connect(l, &r, &addr);
    ASSERT_NE(s, nullptr);
    int peer = l.Accept();
    // The peer never reads, so 16 MiB is meant to overfill the buffers on both ends and make the
    // send wait.
    std::vector<UInt8> big(16 << 20, 0x55);
    CFDataRef data = CFDataCreate(nullptr, big.data(), CFIndex(big.size()));
    std::atomic<bool> done{false};
    // The send blocks this thread, so a second one has to move the clock. Each round sleeps 20 ms
    // and adds 1 s, so the 5 s limit passes after about five rounds, or 100 ms of real time.
    std::thread advancer([&] {
        // Advance past the 5 s time-out until the blocked send gives up.
        while (!done) {
            std::this_thread::sleep_for(20ms);
            clock.Advance(1s);
        }
    });
    EXPECT_EQ(CFSocketSendData(s, nullptr, data, 5.0), kCFSocketTimeout);
    // Must be set before the join, or the advancer would loop for ever.
    done = true;
    advancer.join();
    // A time-out is not fatal to the socket.
    EXPECT_TRUE(CFSocketIsValid(s));
    close(peer);
    CFSocketInvalidate(s);
    CFRelease(data);
    CFRelease(s);
    CFRelease(addr);
}

// A sender held up (a loaded machine) until its deadline has passed before it even tried still
// sends what the socket can take at once: only waiting for room is bounded.
TEST(Socket, ASendTheSocketCanTakeAtOnceGoesWhateverTheDeadline) {
    Listener l;
    Received r;
    CFDataRef addr;
    CFSocketRef s = Connect(l, &r, &addr);
    ASSERT_NE(s, nullptr);
    int peer = l.Accept();
    // Nine values are given; the other nine of the 18 bytes are zero.
    const UInt8 request[18] = {18, 0, 0, 0, 6, 0, 0, 0, 1};
    CFDataRef data = CFDataCreate(nullptr, request, sizeof request);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(CFSocketSendData(s, nullptr, data, 1e-9), kCFSocketSuccess) << i;
    UInt8 got[sizeof request * 20];
    size_t have = 0;
    // TCP keeps no message boundaries, so one read may return part of a request or several; the
    // loop gathers all 20 * 18 = 360 bytes.
    while (have < sizeof got) {
        const ssize_t n = read(peer, got + have, sizeof got - have);
        ASSERT_GT(n, 0);
        have += size_t(n);
    }
    // The last request starts at 19 * 18 = 342, and it matches only if no earlier send lost or
    // added bytes.
    EXPECT_EQ(std::memcmp(got + sizeof request * 19, request, sizeof request), 0);
    close(peer);
    CFSocketInvalidate(s);
    CFRelease(data);
    CFRelease(s);
    CFRelease(addr);
}

TEST(Socket, SendToAClosedPeerFailsWithoutSignal) {
    Listener l;
    Received r;
    CFDataRef addr;
    CFSocketRef s = Connect(l, &r, &addr);
    ASSERT_NE(s, nullptr);
    int peer = l.Accept();
    linger lg{1, 0}; // reset instead of an orderly close
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(peer);
    std::vector<UInt8> chunk(4096, 1);
    CFDataRef data = CFDataCreate(nullptr, chunk.data(), CFIndex(chunk.size()));
    CFSocketError last = kCFSocketSuccess;
    // An early send may still succeed before the reset is noticed, so up to 50 are tried and the
    // loop stops at the first failure.
    for (int i = 0; i < 50 && last == kCFSocketSuccess; ++i)
        last = CFSocketSendData(s, nullptr, data, 1.0);
    // SIGPIPE's default action would have ended the test process here.
    EXPECT_EQ(last, kCFSocketError);
    CFSocketInvalidate(s);
    CFRelease(data);
    CFRelease(s);
    CFRelease(addr);
}

TEST(Socket, RefusedOrMalformedConnectAnswersNullWithErrno) {
    sockaddr_in addr;
    {
        Listener gone; // its port is free again once closed
        addr = gone.addr;
    }
    CFDataRef keep;
    CFSocketSignature sig = SignatureFor(addr, &keep);
    errno = 0;
    EXPECT_EQ(CFSocketCreateConnectedToSocketSignature(nullptr, &sig, kCFSocketDataCallBack, OnData, nullptr, 30), nullptr);
    EXPECT_EQ(errno, ECONNREFUSED);
    CFSocketSignature bad{PF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr};
    EXPECT_EQ(CFSocketCreateConnectedToSocketSignature(nullptr, &bad, kCFSocketDataCallBack, OnData, nullptr, 30), nullptr);
    // errno is not cleared between the calls, but it last held ECONNREFUSED, so EINVAL must come
    // from the second one.
    EXPECT_EQ(errno, EINVAL);
    CFRelease(keep);
}
