/*
 * Exercises message ports within one process, between two processes and between two users. A
 * LocalPort owns a named port whose callback, Receive, appends each message to an Inbox, and Send
 * posts one-way messages to the remote end. Sending only queues: the inbox stays empty until the
 * thread that built the LocalPort runs its loop, which Serve does until the expected number has
 * arrived. The peer program plays the second process.
 */
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/tests/peer/Peer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The process ID keeps test runs going on at the same time from claiming each other's port names.
std::string UniqueName(const char* what) {
    return std::string("com.vardo.test.") + what + "." + std::to_string(getpid());
}

// The caller owns the returned string and must release it.
CFStringRef Str(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

struct Inbox {
    std::vector<std::pair<SInt32, std::string>> got;
};

CFDataRef Receive(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info) {
    auto* in = static_cast<Inbox*>(info);
    // Copies by length, so the data needs no terminating zero and the text outlives the callback.
    in->got.emplace_back(msgid, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))));
    return nullptr;
}

// The port holds a raw pointer to inbox, so a LocalPort must stay where it was built and not be
// copied. It also adds its source to the constructing thread's run loop, so Serve must be called
// on that same thread.
struct LocalPort {
    Inbox inbox;
    CFMessagePortRef port = nullptr;
    CFRunLoopSourceRef source = nullptr;
    explicit LocalPort(const std::string& name, CFStringRef mode = kCFRunLoopDefaultMode) {
        CFStringRef n = Str(name);
        CFMessagePortContext ctx{0, &inbox, nullptr, nullptr, nullptr};
        port = CFMessagePortCreateLocal(nullptr, n, Receive, &ctx, nullptr);
        CFRelease(n);
        // The port is null when the name is taken, so tests check it before use.
        if (port) {
            source = CFMessagePortCreateRunLoopSource(nullptr, port, 0);
            CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
        }
    }
    ~LocalPort() {
        if (port) {
            // Invalidating first ends delivery before the inbox is destroyed. A test may already
            // have invalidated the port itself.
            CFMessagePortInvalidate(port);
            CFRelease(source);
            CFRelease(port);
        }
    }
    // Serves the loop until n messages arrived.
    void Serve(size_t n) {
        // Each run returns after one handled source, so the count is checked again between
        // messages. The timeout of 1e6 seconds is in effect no limit.
        while (inbox.got.size() < n)
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, true) != kCFRunLoopRunHandledSource)
                break;
    }
};

SInt32 Send(CFMessagePortRef remote, SInt32 id, const std::string& text) {
    CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    // A null reply mode and null reply pointer make the send one-way; the 1 is the send timeout in
    // seconds.
    SInt32 r = CFMessagePortSendRequest(remote, id, d, 1, 0, nullptr, nullptr);
    CFRelease(d);
    return r;
}

} // namespace

TEST(MessagePort, InProcessSendsQueueInOrderAcrossThreadsAndToSelf) {
    std::string name = UniqueName("local");
    LocalPort local(name);
    ASSERT_NE(local.port, nullptr);
    CFStringRef n = Str(name);
    // The name is taken while the port lives.
    EXPECT_EQ(CFMessagePortCreateLocal(nullptr, n, Receive, nullptr, nullptr), nullptr);
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, n);
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(CFMessagePortIsRemote(remote));
    // A send to the port this thread serves only queues.
    EXPECT_EQ(Send(remote, 7, "self"), kCFMessagePortSuccess);
    EXPECT_TRUE(local.inbox.got.empty());
    std::thread other([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Send(remote, i, "t" + std::to_string(i)), kCFMessagePortSuccess);
    });
    // This thread serves no messages while it waits here, so the join relies on sends not waiting
    // for delivery.
    other.join();
    local.Serve(4);
    ASSERT_EQ(local.inbox.got.size(), 4u);
    EXPECT_EQ(local.inbox.got[0], std::make_pair(SInt32(7), std::string("self")));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(local.inbox.got[size_t(i + 1)], std::make_pair(SInt32(i), "t" + std::to_string(i)));

    // Invalidation frees the name and the remote end sees the port gone.
    CFMessagePortInvalidate(local.port);
    EXPECT_FALSE(CFMessagePortIsValid(remote));
    EXPECT_EQ(Send(remote, 1, "late"), kCFMessagePortIsInvalid);
    // The name is free again although local still holds its invalidated port.
    CFMessagePortRef again = CFMessagePortCreateLocal(nullptr, n, Receive, nullptr, nullptr);
    EXPECT_NE(again, nullptr);
    CFMessagePortInvalidate(again);
    CFRelease(again);
    CFRelease(remote);
    CFRelease(n);
    // No port of the name: no remote.
    CFStringRef none = Str(UniqueName("none"));
    EXPECT_EQ(CFMessagePortCreateRemote(nullptr, none), nullptr);
    CFRelease(none);
}

TEST(MessagePort, AcrossTwoProcessesInOrder) {
    std::string name = UniqueName("cross");
    LocalPort local(name);
    ASSERT_NE(local.port, nullptr);
    // RunPeer blocks until the peer exits, so it gets its own thread while this one serves the
    // loop.
    std::thread sender([&] {
        PeerResult r = RunPeer({"port-send", name, "20"});
        EXPECT_EQ(r.status, 0);
        // The peer prints each send's result on a line, and 0 is success.
        std::string all;
        for (int i = 0; i < 20; ++i)
            all += "0\n";
        EXPECT_EQ(r.out, all);
    });
    local.Serve(20);
    sender.join();
    ASSERT_EQ(local.inbox.got.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(local.inbox.got[size_t(i)], std::make_pair(SInt32(i), "m" + std::to_string(i)));
}

TEST(MessagePort, ATakenNameAndADeadOwnersName) {
    std::string name = UniqueName("owned");
    std::string line;
    pid_t owner = StartPeer({"port-own", name}, &line);
    ASSERT_EQ(line, "ready");
    CFStringRef n = Str(name);
    EXPECT_EQ(CFMessagePortCreateLocal(nullptr, n, Receive, nullptr, nullptr), nullptr);
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, n);
    ASSERT_NE(remote, nullptr);
    // StopPeer also reaps the owner, so it is certainly gone before the next send.
    StopPeer(owner, SIGKILL); // no chance to clean up
    EXPECT_NE(Send(remote, 1, "x"), kCFMessagePortSuccess);
    CFRelease(remote);
    LocalPort reused(name);
    EXPECT_NE(reused.port, nullptr);
    CFRelease(n);
}

TEST(MessagePort, AnotherUserCannotSend) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a child to another user";
    std::string name = UniqueName("foreign");
    LocalPort local(name);
    ASSERT_NE(local.port, nullptr);
    // The peer switches to this user before it looks up the port, so either the lookup or the send
    // may be what fails.
    PeerResult r = RunPeer({"as-user", "65534", "port-send", name, "1"});
    EXPECT_NE(r.out, "0\n");
    // A zero timeout makes a single pass; timing out means no source was ready.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(local.inbox.got.empty());
}
