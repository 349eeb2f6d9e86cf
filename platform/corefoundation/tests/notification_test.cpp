#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/tests/peer/Peer.h"
#include "testing/support/BusMonitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

CFStringRef Str(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }


struct Seen {
    std::string tag;
    std::string name;
    std::string object;
    CFDictionaryRef info = nullptr;
    pid_t poster = 0;
};

struct Log {
    std::vector<Seen> seen;
    ~Log() {
        for (auto& s : seen)
            if (s.info)
                CFRelease(s.info);
    }
};

struct Observer {
    std::string tag;
    Log* log;
};

void Callback(CFNotificationCenterRef, void* observer, CFStringRef name, const void* object, CFDictionaryRef info) {
    auto* o = static_cast<Observer*>(observer);
    char buf[256];
    Seen s;
    s.tag = o->tag;
    CFStringGetCString(name, buf, sizeof buf, kCFStringEncodingUTF8);
    s.name = buf;
    if (object) {
        CFStringGetCString(static_cast<CFStringRef>(object), buf, sizeof buf, kCFStringEncodingUTF8);
        s.object = buf;
    }
    s.info = info ? static_cast<CFDictionaryRef>(CFRetain(info)) : nullptr;
    s.poster = vardo::CFNotificationGetPosterPID();
    o->log->seen.push_back(s);
}

// Serves the main loop in mode until the log holds n entries (or nothing comes for long).
void WaitFor(Log& log, size_t n, CFStringRef mode = kCFRunLoopDefaultMode) {
    for (int i = 0; i < 500 && log.seen.size() < n; ++i)
        CFRunLoopRunInMode(mode, 0.02, true);
}

CFDictionaryRef Dict(std::vector<std::pair<const char*, CFTypeRef>> kv) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (auto& [k, v] : kv) {
        CFStringRef key = Str(k);
        CFDictionarySetValue(d, key, v);
        CFRelease(key);
        CFRelease(v);
    }
    return d;
}

void LocalCallback(CFNotificationCenterRef, void* observer, CFStringRef, const void*, CFDictionaryRef) {
    auto* o = static_cast<Observer*>(observer);
    o->log->seen.push_back(Seen{o->tag, "", "", nullptr, 0});
}

CFNumberRef Int(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }

} // namespace

TEST(DistributedNotification, ArrivesFromAnotherProcessWithEqualUserInfo) {
    CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
    ASSERT_NE(dc, nullptr);
    Log log;
    Observer o{"o", &log};
    CFStringRef name = Str("Ptarmigan_ToServer.test");
    CFNotificationCenterAddObserver(dc, &o, Callback, name, nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    PeerResult r = RunPeer({"note-post", "Ptarmigan_ToServer.test", "-", "NotifyType=1", "NotifyFrom=4242",
        "NotifyParam1=-5", "NotifyErrCode=2147483647", "IPAddress=192.168.0.10"});
    ASSERT_EQ(r.status, 0) << r.out;
    WaitFor(log, 1);
    ASSERT_EQ(log.seen.size(), 1u);
    CFDictionaryRef expected = Dict({{"NotifyType", Int(1)}, {"NotifyFrom", Int(4242)}, {"NotifyParam1", Int(-5)},
        {"NotifyErrCode", Int(2147483647)}, {"IPAddress", Str("192.168.0.10")}});
    EXPECT_TRUE(CFEqual(log.seen[0].info, expected));
    CFNumberRef type = static_cast<CFNumberRef>(CFDictionaryGetValue(log.seen[0].info, CFSTR("NotifyType")));
    EXPECT_EQ(CFNumberGetType(type), kCFNumberSInt32Type);
    EXPECT_GT(log.seen[0].poster, 0);
    EXPECT_NE(log.seen[0].poster, getpid());
    CFRelease(expected);
    CFNotificationCenterRemoveEveryObserver(dc, &o);
    CFRelease(name);
}

// A program that posts and then quits at once (a last notice on its way out) still has every
// notice sent: the exit writes out what the bus thread was given before it stops it.
TEST(DistributedNotification, PostsMadeRightBeforeExitStillArrive) {
    CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
    ASSERT_NE(dc, nullptr);
    Log log;
    Observer o{"o", &log};
    CFStringRef name = Str("Ptarmigan_ToServer.exit");
    CFNotificationCenterAddObserver(dc, &o, Callback, name, nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    for (int run = 0; run < 5; ++run) {
        PeerResult r = RunPeer({"note-post-exit", "Ptarmigan_ToServer.exit", "20"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    WaitFor(log, 100);
    EXPECT_EQ(log.seen.size(), 100u);
    CFNotificationCenterRemoveEveryObserver(dc, &o);
    CFRelease(name);
}

TEST(DistributedNotification, NameAndObjectFiltersAndOwnPostsInOrder) {
    CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
    Log log;
    struct Row {
        const char* tag;
        const char* name;   // NULL: every name
        const char* object; // NULL: every object
    } rows[] = {
        {"any", nullptr, nullptr},
        {"name", "com.vardo.Skyhook.Disconnect", nullptr},
        {"name+object", "com.vardo.Skyhook.Disconnect", "com.vardo.Lookout"},
        {"other-object", "com.vardo.Skyhook.Disconnect", "com.vardo.Other"},
        {"other-name", "com.vardo.Other", nullptr},
    };
    std::vector<Observer> obs;
    obs.reserve(5);
    for (auto& row : rows) {
        obs.push_back({row.tag, &log});
        CFStringRef n = row.name ? Str(row.name) : nullptr;
        CFStringRef ob = row.object ? Str(row.object) : nullptr;
        CFNotificationCenterAddObserver(dc, &obs.back(), Callback, n, ob, CFNotificationSuspensionBehaviorDeliverImmediately);
        if (n)
            CFRelease(n);
        if (ob)
            CFRelease(ob);
    }
    CFDictionaryRef info = Dict({{"IPAddress", Str("10.0.0.2")}});
    CFNotificationCenterPostNotification(dc, CFSTR("com.vardo.Skyhook.Disconnect"), CFSTR("com.vardo.Lookout"), info, true);
    CFNotificationCenterPostNotification(dc, CFSTR("com.vardo.Skyhook.Disconnect"), nullptr, nullptr, true);
    WaitFor(log, 5);
    std::vector<std::string> got;
    for (auto& s : log.seen)
        got.push_back(s.tag + ":" + s.object);
    std::vector<std::string> want{"any:com.vardo.Lookout", "name:com.vardo.Lookout", "name+object:com.vardo.Lookout",
        "any:", "name:"};
    EXPECT_EQ(got, want);
    ASSERT_FALSE(log.seen.empty());
    EXPECT_TRUE(CFEqual(log.seen[0].info, info));
    EXPECT_EQ(log.seen[0].poster, getpid());
    for (auto& o : obs)
        CFNotificationCenterRemoveEveryObserver(dc, &o);
    CFRelease(info);
}

TEST(DistributedNotification, DeliveredDuringAPrivateCommonModeAndNotAfterRemoval) {
    CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    Log log;
    Observer o{"o", &log};
    CFNotificationCenterAddObserver(dc, &o, Callback, CFSTR("test.private"), nullptr, 4);
    // A mode joining the common set later serves the observer too (Skyhook's wait).
    CFRunLoopAddCommonMode(rl, CFSTR("kCFRunLoopReceivePTPIPCommandDataPortMode.test"));
    PeerResult r = RunPeer({"note-post", "test.private", "-"});
    ASSERT_EQ(r.status, 0);
    WaitFor(log, 1, CFSTR("kCFRunLoopReceivePTPIPCommandDataPortMode.test"));
    EXPECT_EQ(log.seen.size(), 1u);

    // Removal holds at once, even for a notification already queued.
    CFNotificationCenterPostNotification(dc, CFSTR("test.private"), nullptr, nullptr, true);
    r = RunPeer({"note-post", "test.private", "-"}); // by then our own post has been queued too
    CFNotificationCenterRemoveObserver(dc, &o, CFSTR("test.private"), nullptr);
    for (int i = 0; i < 10; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
    EXPECT_EQ(log.seen.size(), 1u);
}

// A thread whose observers are all removed leaves nothing of its own behind: its inbox goes
// with the last of them, and with it the hold on the thread's run loop, whose descriptor
// closes when the thread ends (a device module's thread, loaded and unloaded once a session).
TEST(DistributedNotification, AThreadWhoseObserversAreRemovedLeavesNoDescriptorBehind) {
    CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
    auto observeOnce = [dc] {
        std::thread([dc] {
            int observer = 0;
            CFNotificationCenterAddObserver(dc, &observer, Callback, CFSTR("test.threads"), nullptr,
                CFNotificationSuspensionBehaviorDeliverImmediately);
            CFNotificationCenterRemoveEveryObserver(dc, &observer);
        }).join();
    };
    auto descriptors = [] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    observeOnce();  // the centre's own listening is set up once, for good
    const size_t before = descriptors();
    for (int i = 0; i < 50; ++i)
        observeOnce();
    EXPECT_EQ(descriptors(), before);
}

TEST(DistributedNotification, UserInfoNestedPastTheLimitIsDroppedAndTheObserverGoesOn) {
    CFNotificationCenterRef dc = CFNotificationCenterGetDistributedCenter();
    Log log;
    Observer o{"o", &log};
    CFStringRef name = Str("com.vardo.Skyhook.Disconnect");
    CFNotificationCenterAddObserver(dc, &o, Callback, name, nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    // Deep enough to exhaust any stack that builds or frees the tree by recursion; and one just
    // past the limit. Both for the observed name and for one nobody observes.
    for (const char* depth : {"300000", "300"}) {
        for (const char* n : {"com.vardo.Skyhook.Disconnect", "com.vardo.Unobserved"}) {
            PeerResult r = RunPeer({"note-nest", n, depth});
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }
    // A shallow nesting still arrives, after the dropped ones.
    PeerResult r = RunPeer({"note-nest", "com.vardo.Skyhook.Disconnect", "3"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The large signals before it take the bus thread a while on a loaded machine.
    for (int i = 0; i < 6 && log.seen.empty(); ++i)
        WaitFor(log, 1);
    ASSERT_EQ(log.seen.size(), 1u);
    ASSERT_NE(log.seen[0].info, nullptr);
    EXPECT_NE(CFDictionaryGetValue(log.seen[0].info, CFSTR("k")), nullptr);
    CFNotificationCenterRemoveEveryObserver(dc, &o);
    CFRelease(name);
}

TEST(DistributedNotification, MonitorSeesTheSignalForm) {
    vardo::test::BusMonitor monitor("type='signal',interface='com.vardo.DistributedNotificationCenter'");
    ASSERT_TRUE(monitor.Listening());
    // Post until the monitor has shown one (its match may still be on its way).
    CFDictionaryRef info = Dict({{"IPAddress", Str("10.0.0.3")}});
    for (int i = 0; i < 20 && monitor.Text().find("com.vardo.Skyhook.Disconnect") == std::string::npos; ++i) {
        CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(),
            CFSTR("com.vardo.Skyhook.Disconnect"), CFSTR("com.vardo.Lookout"), info, true);
        monitor.ReadUntilText("com.vardo.Skyhook.Disconnect", std::chrono::seconds(10));
    }
    monitor.ReadUntilText("array of bytes", std::chrono::seconds(10));
    const std::string out = monitor.Text();
    CFRelease(info);
    EXPECT_NE(out.find("path=/com/vardo/DistributedNotificationCenter; interface=com.vardo.DistributedNotificationCenter; member=Notification"), std::string::npos) << out;
    EXPECT_NE(out.find("string \"com.vardo.Skyhook.Disconnect\"\n   boolean true\n   string \"com.vardo.Lookout\"\n   array of bytes"), std::string::npos) << out;
}

TEST(LocalNotification, SynchronousOnThePostingThreadWithPointerObjects) {
    CFNotificationCenterRef lc = CFNotificationCenterGetLocalCenter();
    Log log;
    Observer a{"a", &log}, b{"b", &log};
    int objectA = 0;
    CFNotificationCenterAddObserver(lc, &a, LocalCallback, CFSTR("changed"), &objectA, 4);
    CFNotificationCenterAddObserver(lc, &b, LocalCallback, nullptr, nullptr, 4);
    int other = 0;
    CFNotificationCenterPostNotification(lc, CFSTR("changed"), &other, nullptr, true);
    ASSERT_EQ(log.seen.size(), 1u); // delivered before the post returned
    EXPECT_EQ(log.seen[0].tag, "b");
    CFNotificationCenterRemoveEveryObserver(lc, &b);
    CFNotificationCenterPostNotification(lc, CFSTR("changed"), nullptr, nullptr, true);
    EXPECT_EQ(log.seen.size(), 1u);
    CFNotificationCenterRemoveEveryObserver(lc, &a);
}
