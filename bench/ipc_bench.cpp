// The inter-process layer against bare transports, in one program (run it inside
// dbus-run-session): a wait-reply Apple event with a 1 KB parameter to a second process beside a
// bare sd-bus method call of the same size to that process; a distributed notification with a
// five-number dictionary from post to delivery beside a bare signal and its match; a message-port
// send between two threads beside a write and read on a Unix socket pair. Target: within 2x of
// each anchor.
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "corefoundation/SessionBus.h"

#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs as two processes. Started with --peer, the program serves an Apple event handler and a bare
// bus method until it is killed; otherwise it runs the benchmarks. StartPeer spawns that second
// process when a benchmark first needs it, later calls reuse it, and StopPeer ends it after the
// last benchmark. The notification and signal pairs post and receive within the measuring process,
// while the port and socket pairs use a receiver thread that reports back through an Ack. Setup
// stays outside the timed loops.
extern char** environ;

namespace {

constexpr OSType kPeerSignature = 'Bnch';
constexpr const char* kAnchorName = "com.vardo.bench.Anchor";
// Path StartPeer spawns and RunPeer passes on as its first argument, so main must set it before
// either runs.
std::string gSelf;

// ---- the second process ----

OSErr Ping(const AppleEvent*, AppleEvent*, long) { return noErr; }

// Answers with a zero and an empty byte array, so the payload crosses the bus in one direction
// only. What is appended must match the "iay" declared in the vtable. Returning 1 tells sd-bus the
// call was handled.
int Echo(sd_bus_message* m, void*, sd_bus_error*) {
    const void* bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &bytes, &size) < 0)
        return -EINVAL;
    sd_bus_message* r = nullptr;
    if (sd_bus_message_new_method_return(m, &r) >= 0 && sd_bus_message_append(r, "i", 0) >= 0 &&
        sd_bus_message_append_array(r, 'y', nullptr, 0) >= 0)
        sd_bus_send(nullptr, r, nullptr);
    // Sending takes its own reference, so this one is dropped here; unref also accepts null, which
    // covers a reply that was never created.
    sd_bus_message_unref(r);
    return 1;
}

// sd-bus keeps a pointer to this table instead of copying it, so it needs static storage.
const sd_bus_vtable kAnchorVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "iay", Echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The ping handler is installed before the application starts, so it is in place when the first
// event can arrive. The run loop then holds the process until StopPeer kills it.
int RunPeer() {
    AEInstallEventHandler('Bnch', 'ping', Ping, 0, false);
    char* args[] = {gSelf.data(), nullptr};
    if (vardo::AEStartApplication(kPeerSignature, 1, args) != noErr)
        return 1;
    // The anchor's method is served from the same connection, on the same bus thread.
    vardo::SessionBus::Get()->Run([](sd_bus* b) {
        // The object goes in before the name is requested: a caller that can reach the name then
        // finds the method there.
        sd_bus_add_object_vtable(b, nullptr, "/bench", "com.vardo.bench", kAnchorVTable, nullptr);
        sd_bus_request_name(b, kAnchorName, 0);
    });
    CFRunLoopRun();
    return 0;
}

// ---- the measuring process ----

pid_t gPeer = -1;

// The caller owns the returned event and must dispose of it. StartPeer passes zero bytes, as it
// only needs an answer.
AppleEvent PingEvent(size_t bytes) {
    OSType sig = kPeerSignature;
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    AECreateAppleEvent('Bnch', 'ping', &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    AEDisposeDesc(&target);
    std::vector<char> data(bytes, 'x');
    AEPutParamPtr(&e, keyDirectObject, typeChar, data.data(), Size(data.size()));
    return e;
}

// Spawning returns before the child has registered, so the event is resent until one send
// succeeds. Up to 500 failed tries with 10 ms pauses add 5 s of sleep, besides the time spent in
// the sends themselves.
bool StartPeer() {
    if (gPeer > 0)
        return true;
    std::string arg = "--peer";
    char* argv[] = {gSelf.data(), arg.data(), nullptr};
    // Passing the environment on gives the child the same session bus address.
    if (posix_spawn(&gPeer, gSelf.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    AppleEvent e = PingEvent(0);
    OSErr err = procNotFound;
    for (int i = 0; i < 500 && err != noErr; ++i) {
        AppleEvent reply;
        err = AESend(&e, &reply, kAEWaitReply, kAENormalPriority, 600, nullptr, nullptr);
        AEDisposeDesc(&reply);
        if (err != noErr)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    AEDisposeDesc(&e);
    return err == noErr;
}

// The peer has no way out of its run loop by itself, hence SIGKILL. waitpid reaps it, and the
// reset to -1 lets StartPeer spawn again.
void StopPeer() {
    if (gPeer > 0) {
        kill(gPeer, SIGKILL);
        waitpid(gPeer, nullptr, 0);
        gPeer = -1;
    }
}

void BM_AppleEventWaitReply1KB(benchmark::State& state) {
    if (!StartPeer()) {
        state.SkipWithError("no session bus or peer");
        return;
    }
    // Built once before the loop, so the timing covers sending, waiting and disposing of the
    // reply, but not building the event.
    AppleEvent e = PingEvent(1024);
    for (auto _ : state) {
        AppleEvent reply;
        if (AESend(&e, &reply, kAEWaitReply, kAENormalPriority, 600, nullptr, nullptr) != noErr)
            state.SkipWithError("send failed");
        AEDisposeDesc(&reply);
    }
    AEDisposeDesc(&e);
}
BENCHMARK(BM_AppleEventWaitReply1KB);

// The anchor: the same exchange as one bare call on a connection of its own.
void BM_BareBusCall1KB(benchmark::State& state) {
    if (!StartPeer()) {
        state.SkipWithError("no session bus or peer");
        return;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        state.SkipWithError("no session bus");
        return;
    }
    std::vector<UInt8> data(1024, 'x');
    for (auto _ : state) {
        sd_bus_message* m = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // Unlike the Apple event, this message is built afresh in the loop, so its construction is
        // part of the measured time.
        sd_bus_message_new_method_call(bus, &m, kAnchorName, "/bench", "com.vardo.bench", "Echo");
        sd_bus_message_append_array(m, 'y', data.data(), data.size());
        // A timeout of 0 selects sd-bus's default. After a failure reply is still null, which the
        // unref below accepts.
        if (sd_bus_call(bus, m, 0, &error, &reply) < 0)
            state.SkipWithError("call failed");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
    }
    sd_bus_unref(bus);
}
BENCHMARK(BM_BareBusCall1KB);

std::atomic<int> gDelivered{0};

// Counts a delivery only if the dictionary arrived with its five entries; otherwise the waiting
// loop sees no change.
void Delivered(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef info) {
    if (info && CFDictionaryGetCount(info) == 5)
        gDelivered++;
}

// Holds 7, 1007, 2007, 3007 and 4007, the numbers the bare signal carries. The caller releases the
// dictionary.
CFDictionaryRef FiveNumbers() {
    const void* keys[5];
    const void* values[5];
    const char* names[] = {"NotifyType", "NotifyFrom", "NotifyTo", "NotifyErrCode", "NotifyParamCnt"};
    for (int i = 0; i < 5; ++i) {
        keys[i] = CFStringCreateWithCString(nullptr, names[i], kCFStringEncodingUTF8);
        SInt32 v = 1000 * i + 7;
        values[i] = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
    }
    CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 5, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    // The dictionary's callbacks retained the keys and values, so the creating references are
    // given up here.
    for (int i = 0; i < 5; ++i) {
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    return d;
}

void BM_DistributedNotificationFiveNumbers(benchmark::State& state) {
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    // Only its address matters: it identifies this observer when adding and removing.
    static int observer;
    CFNotificationCenterAddObserver(center, &observer, Delivered, CFSTR("Bench_Notification"), nullptr,
        CFNotificationSuspensionBehaviorDeliverImmediately);
    CFDictionaryRef info = FiveNumbers();
    for (auto _ : state) {
        // The counter is not reset between runs, so the wait looks for a change. Reading it before
        // the post means a very quick delivery still counts.
        int before = gDelivered.load();
        CFNotificationCenterPostNotification(center, CFSTR("Bench_Notification"), nullptr, info, true);
        for (int i = 0; i < 100000 && gDelivered.load() == before; ++i)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    }
    // The library may call this function several times; an observer left behind would count later
    // notifications twice.
    CFNotificationCenterRemoveEveryObserver(center, &observer);
    CFRelease(info);
}
BENCHMARK(BM_DistributedNotificationFiveNumbers);

int OnBareSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
    ++*static_cast<int*>(userdata);
    return 0;
}

// The anchor: a signal with five numbers emitted and received back through a match.
void BM_BareSignalFiveNumbers(benchmark::State& state) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        state.SkipWithError("no session bus");
        return;
    }
    int received = 0;
    // With no slot requested, the match lives as long as the connection. The handler runs inside
    // sd_bus_process on this thread, so a plain int is enough for the count.
    sd_bus_match_signal(bus, nullptr, nullptr, "/bench", "com.vardo.bench", "Numbers", OnBareSignal, &received);
    for (auto _ : state) {
        int before = received;
        sd_bus_emit_signal(bus, "/bench", "com.vardo.bench", "Numbers", "iiiii", 7, 1007, 2007, 3007, 4007);
        while (received == before) {
            // Zero means nothing was left to process, and only then does the thread sleep. Any
            // progress loops straight back to check the count.
            if (sd_bus_process(bus, nullptr) == 0)
                sd_bus_wait(bus, UINT64_MAX);
        }
    }
    sd_bus_unref(bus);
}
BENCHMARK(BM_BareSignalFiveNumbers);

// The count only grows, so a Bump that comes before its WaitFor is not lost: WaitFor(3) returns at
// once when the count is already 3.
struct Ack {
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
    void Bump() {
        std::lock_guard<std::mutex> lock(m);
        count++;
        cv.notify_one();
    }
    void WaitFor(long n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return count >= n; });
    }
};

// Message 1 acknowledges; another id stops the current run loop, which works because the callout
// runs on the receiver thread that added the source.
CFDataRef PortCallout(CFMessagePortRef, SInt32 msgid, CFDataRef, void* info) {
    if (msgid == 1)
        static_cast<Ack*>(info)->Bump();
    else
        CFRunLoopStop(CFRunLoopGetCurrent());
    return nullptr;
}

void BM_MessagePortBetweenThreads(benchmark::State& state) {
    Ack ack;
    std::string name = "com.vardo.bench.Port-" + std::to_string(getpid());
    CFStringRef portName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    std::mutex readyM;
    std::condition_variable readyCv;
    bool ready = false;
    std::thread receiver([&] {
        CFMessagePortContext ctx{0, &ack, nullptr, nullptr, nullptr};
        CFMessagePortRef local = CFMessagePortCreateLocal(nullptr, portName, PortCallout, &ctx, nullptr);
        CFRunLoopSourceRef src = CFMessagePortCreateRunLoopSource(nullptr, local, 0);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
        {
            std::lock_guard<std::mutex> lock(readyM);
            // Set only once the port exists and its source is attached, so the sender does not
            // look up the name too early.
            ready = true;
            readyCv.notify_one();
        }
        CFRunLoopRun();
        CFMessagePortInvalidate(local);
        CFRelease(src);
        CFRelease(local);
    });
    {
        std::unique_lock<std::mutex> lock(readyM);
        readyCv.wait(lock, [&] { return ready; });
    }
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, portName);
    UInt8 byte = 1;
    CFDataRef data = CFDataCreate(nullptr, &byte, 1);
    long sent = 0;
    for (auto _ : state) {
        // No reply mode is given, so the send is one-way; the round ends when the callout's Bump
        // brings the count up to the number sent.
        CFMessagePortSendRequest(remote, 1, data, 1.0, 0, nullptr, nullptr);
        ack.WaitFor(++sent);
    }
    // Ends the receiver's run loop; without it the join below would block.
    CFMessagePortSendRequest(remote, 2, nullptr, 1.0, 0, nullptr, nullptr);
    receiver.join();
    CFRelease(data);
    if (remote)
        CFRelease(remote);
    CFRelease(portName);
}
BENCHMARK(BM_MessagePortBetweenThreads);

// The anchor: one byte written on a socket pair, read by the other thread, acknowledged the same
// way.
void BM_UnixSocketBetweenThreads(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    Ack ack;
    std::thread receiver([&] {
        char c;
        while (read(sv[1], &c, 1) == 1 && c == 1)
            ack.Bump();
    });
    long sent = 0;
    // The reader acknowledges bytes equal to 1, so a 2 ends its loop and lets the join return.
    char one = 1, stop = 2;
    for (auto _ : state) {
        if (write(sv[0], &one, 1) != 1)
            state.SkipWithError("write failed");
        ack.WaitFor(++sent);
    }
    if (write(sv[0], &stop, 1) != 1)
        close(sv[0]);
    receiver.join();
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_UnixSocketBetweenThreads);

} // namespace

int main(int argc, char** argv) {
    gSelf = argv[0];
    char resolved[4096];
    // readlink adds no terminator, so one byte is held back for it. If the call fails, argv[0]
    // stays in use.
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) {
        resolved[n] = '\0';
        gSelf = resolved;
    }
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0)
        return RunPeer();
    // Makes a write to a closed socket return an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopPeer();
    return 0;
}
