/*
 * Exercises AESend and the delivery of events, mostly between real processes. A test starts a peer
 * program under a signature of its own and reads what it prints: 'ready' first, then lines for the
 * events it gets, with from-self telling whether an event came from the peer itself. Lines have to
 * be read in the order printed, since one left unread would be taken for the next. The
 * self-addressed test needs no peer and follows its handlers through gTrace, and PrivateBus gives
 * one test a session bus that it can end.
 */
#include "appleevents/AppleEvents.h"
#include "appleevents/Processes.h"
#include "corefoundation/CFRunLoop.h"
#include "files/Files.h"
#include "toolbox/Clock.h"
#include "testing/support/AEPeer.h"
#include "testing/support/AEPeer.h"
#include "testing/support/BusMonitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
using namespace std::chrono_literals;
using vardo::test::EventTo;
using vardo::test::Peer;

// The peer answers with 451 as its handler's status. The same event is sent twice, first without a
// reply and then waiting for one, as sending leaves it with the caller.
TEST(AppleEvents, PlainLaunchNoReplyAndWaitReplyAcrossProcesses) {
    Peer peer({"Tpa1", "errn", "451"});
    ASSERT_EQ(peer.Line(), "ready");
    EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");

    AppleEvent e = EventTo('Tpa1', kCoreEventClass, kAEOpenDocuments);
    SInt32 code = 7;
    AEPutParamPtr(&e, keyDirectObject, typeSInt32, &code, 4);
    AppleEvent reply;
    EXPECT_EQ(AESend(&e, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    EXPECT_EQ(reply.descriptorType, typeNull);
    EXPECT_EQ(peer.Line(), "event aevt odoc from-self=0 param=long:4:7");

    // The handler's status comes back in the reply's 'errn', not as the send's result.
    EXPECT_EQ(AESend(&e, &reply, kAEWaitReply, kAENormalPriority, 600, nullptr, nullptr), noErr);
    EXPECT_EQ(peer.Line(), "event aevt odoc from-self=0 param=long:4:7");
    SInt32 errn = 0;
    EXPECT_EQ(AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &errn, 4, nullptr), noErr);
    EXPECT_EQ(errn, 451);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&e);
}

TEST(AppleEvents, SendResults) {
    // Nothing runs under the signature: -600 and nothing is started.
    AppleEvent e = EventTo('Zzzz', kCoreEventClass, kAEOpenDocuments);
    EXPECT_EQ(AESend(&e, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), procNotFound);
    EXPECT_EQ(AESend(&e, nullptr, kAEWaitReply, kAENormalPriority, 30, nullptr, nullptr), procNotFound);
    AEDisposeDesc(&e);

    {
        Peer peer({"Tpa2", "none"});
        ASSERT_EQ(peer.Line(), "ready");
        AppleEvent q = EventTo('Tpa2', 'Vrdo', 'IFin');
        AppleEvent reply;
        // With no handler for the event the send itself fails, besides the reply carrying the
        // code. The 451 in the test above, a handler's own status, left the send at noErr.
        EXPECT_EQ(AESend(&q, &reply, kAEWaitReply, kAENormalPriority, 600, nullptr, nullptr), errAEEventNotHandled);
        SInt32 errn = 0;
        EXPECT_EQ(AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &errn, 4, nullptr), noErr);
        EXPECT_EQ(errn, errAEEventNotHandled);
        AEDisposeDesc(&reply);
        AEDisposeDesc(&q);
    }
    {
        // A handler that never answers: the 30-tick time-out passes on the test clock.
        Peer peer({"Tpa3", "sleep"});
        ASSERT_EQ(peer.Line(), "ready");
        EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");
        // The clock replaces real time for the wait. The thread moves it on by 10 ticks every 20
        // ms, so the 30 ticks are up after three steps, some 60 ms, instead of half a second.
        // clock is declared before the thread and the thread is joined in this block, so it has
        // ended before the clock goes away.
        vardo::ManualClock clock;
        std::atomic<bool> done{false};
        std::thread advancer([&] {
            while (!done) {
                std::this_thread::sleep_for(20ms);
                clock.AdvanceTicks(10);
            }
        });
        AppleEvent q = EventTo('Tpa3', 'Vrdo', 'IFin');
        EXPECT_EQ(AESend(&q, nullptr, kAEWaitReply, kAENormalPriority, 30, nullptr, nullptr), errAETimeout);
        done = true;
        advancer.join();
        AEDisposeDesc(&q);
    }
    {
        // The target ends during the wait.
        Peer peer({"Tpa4", "die"});
        ASSERT_EQ(peer.Line(), "ready");
        EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");
        AppleEvent q = EventTo('Tpa4', 'Vrdo', 'IFin');
        // Without a time-out only the peer's end can finish this wait; were it not noticed, the
        // test would hang here.
        EXPECT_EQ(AESend(&q, nullptr, kAEWaitReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr), connectionInvalid);
        AEDisposeDesc(&q);
    }
}

namespace {
// Order of the handlers' steps, written by AddItems and Configure and compared at the end of the
// test.
std::vector<std::string> gTrace;

// Sends a second event to this process from inside the handler, then turns the run loop once. The
// trace must show 'addI end' ahead of the 'cnfg' entry, or the queued event broke into this
// handler.
OSErr AddItems(const AppleEvent* e, AppleEvent*, long) {
    gTrace.push_back(std::string("addI self=") + (vardo::AEEventIsFromThisProcess(e) ? "1" : "0"));
    // Addressed to this process: queued, handled only after this handler returns.
    ProcessSerialNumber self{0, kCurrentProcess};
    AEDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AppleEvent next;
    AECreateAppleEvent('Cnlm', 'cnfg', &target, kAutoGenerateReturnID, kAnyTransactionID, &next);
    EXPECT_EQ(AESend(&next, nullptr, kAENoReply | kAEDontRecord, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    // Even a nested turn of the loop does not start it.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    gTrace.push_back("addI end");
    AEDisposeDesc(&next);
    AEDisposeDesc(&target);
    return noErr;
}

// Records its refcon, which tells which of the two installations was in force.
OSErr Configure(const AppleEvent*, AppleEvent*, long refcon) {
    gTrace.push_back("cnfg " + std::to_string(refcon));
    return noErr;
}
} // namespace

TEST(AppleEvents, SelfAddressedEventsWaitForTheCurrentHandler) {
    ASSERT_EQ(AEInstallEventHandler('Cnlm', 'addI', AddItems, 0, false), noErr);
    ASSERT_EQ(AEInstallEventHandler('Cnlm', 'cnfg', Configure, 1, false), noErr);
    ASSERT_EQ(AEInstallEventHandler('Cnlm', 'cnfg', Configure, 2, false), noErr); // replaces
    EXPECT_EQ(AEInstallEventHandler('Cnlm', 'cnfg', Configure, 2, true), paramErr);
    ProcessSerialNumber self{0, kCurrentProcess};
    AEDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AppleEvent e;
    AECreateAppleEvent('Cnlm', 'addI', &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    EXPECT_EQ(AESend(&e, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    // Sending to oneself only queues the event; nothing runs until the loop turns.
    EXPECT_TRUE(gTrace.empty());
    for (int i = 0; i < 5; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    std::vector<std::string> want{"addI self=1", "addI end", "cnfg 2"};
    EXPECT_EQ(gTrace, want);
    AERemoveEventHandler('Cnlm', 'addI', AddItems, false);
    AERemoveEventHandler('Cnlm', 'cnfg', Configure, false);
    AEDisposeDesc(&e);
    AEDisposeDesc(&target);
}

TEST(AppleEvents, LaunchWithFilesWithALaunchEventAndASecondInstance) {
    auto dir = std::filesystem::temp_directory_path() / ("ae-launch-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "a.mov").string();
    std::ofstream(file) << "x";
    {
        // An argument naming no file stays in the list as its path, for the program to tell.
        const std::string missing = (dir / "gone.avi").string();
        const std::string files = " files=" + file + ",missing:" + missing + "(-43)";
        Peer peer({"Tpa5", "ok", file, missing});
        ASSERT_EQ(peer.Line(), "ready");
        std::string line = peer.Line();
        // Only the start is compared here, as the list's size in bytes follows and depends on the
        // paths; the files are looked for separately.
        EXPECT_EQ(line.rfind("event aevt odoc from-self=1 param=list:", 0), 0u) << line;
        EXPECT_NE(line.find(files), std::string::npos) << line;
        // A second instance hands its event over and ends.
        Peer second({"Tpa5", "ok", file, missing});
        // Same signature while the first one runs: the arguments travel to the running peer as one
        // event, which it prints with from-self=0.
        EXPECT_EQ(second.Wait(), 0);
        line = peer.Line();
        EXPECT_EQ(line.rfind("event aevt odoc from-self=0 param=list:", 0), 0u) << line;
        EXPECT_NE(line.find(files), std::string::npos) << line;
    }
    {
        // A launch event in a file instead of 'oapp' (the installer's and the hub's launches).
        AppleEvent launch = EventTo('Tpa6', 'Vrdo', 'IFin');
        SInt32 code = 12;
        AEPutParamPtr(&launch, keyDirectObject, typeSInt32, &code, 4);
        AEDesc appa;
        ASSERT_EQ(AECoerceDesc(&launch, typeAppParameters, &appa), noErr);
        std::string path = (dir / "launch.ae").string();
        std::vector<char> bytes(size_t(AEGetDescDataSize(&appa)));
        AEGetDescData(&appa, bytes.data(), Size(bytes.size()));
        // The stream is closed when the statement ends, so the whole event is written before the
        // peer starts and looks for it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        chmod(path.c_str(), 0600);
        Peer peer({"Tpa6", "ok"}, {"VARDO_LAUNCH_EVENT=" + path});
        ASSERT_EQ(peer.Line(), "ready");
        EXPECT_EQ(peer.Line(), "event Vrdo IFin from-self=1 param=long:4:12");
        // The file is gone by the time its event has been printed, so it cannot serve a second
        // launch.
        EXPECT_FALSE(std::filesystem::exists(path));
        AEDisposeDesc(&appa);
        AEDisposeDesc(&launch);
    }
    std::filesystem::remove_all(dir);
}

TEST(AppleEvents, TerminationSignalBecomesQuit) {
    Peer peer({"Tpa7", "ok"});
    ASSERT_EQ(peer.Line(), "ready");
    EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");
    kill(peer.fPid, SIGTERM);
    EXPECT_EQ(peer.Line(), "event aevt quit from-self=1 param=none");
    EXPECT_EQ(peer.Wait(), 0);
}

namespace {

// A session bus of the test's own (dbus-daemon), to be ended while a program stands on it.
class PrivateBus {
public:
    // Starts the daemon with its standard output on a pipe and reads its address from there.
    // fAddress stays empty if no complete line arrives, which the test checks before it goes on.
    PrivateBus() {
        int p[2];
        // Close-on-exec keeps both pipe ends out of the daemon; the copy that dup2 makes as
        // descriptor 1 does not inherit the flag.
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::string exe = "dbus-daemon", session = "--session", nofork = "--nofork",
                    print = "--print-address=1";
        char* argv[] = {exe.data(), session.data(), nofork.data(), print.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        EXPECT_EQ(posix_spawnp(&fPid, argv[0], &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's write end open, a daemon that dies early would never give the end of
        // file that stops the loop below.
        close(p[1]);
        // The daemon prints its address once it listens (bounded: it may fail to start).
        std::string line;
        // At most 200 polls of 50 ms, about ten seconds. The address may come in pieces, so they
        // are joined until a newline is seen.
        for (int i = 0; i < 200 && line.find('\n') == std::string::npos; ++i) {
            pollfd q{p[0], POLLIN, 0};
            if (poll(&q, 1, 50) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        close(p[0]);
        if (auto nl = line.find('\n'); nl != std::string::npos)
            fAddress = line.substr(0, nl);
    }
    ~PrivateBus() { End(); }
    // May be called more than once: fPid goes to -1 after the first time, so the destructor does
    // not signal a process number that may have been given out again. waitpid collects the daemon,
    // so it has ended on return.
    void End() {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
            fPid = -1;
        }
    }
    const std::string& Address() const { return fAddress; }

private:
    pid_t fPid = -1;
    std::string fAddress;
};

} // namespace

// The session's end takes its bus: the program ends as a termination signal ends it, through
// its 'quit', rather than stay behind on a bus that is gone.
TEST(AppleEvents, LossOfTheSessionBusBecomesQuit) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    // The peer alone goes on the private bus; this process keeps the test's own.
    const std::string own =
        std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    Peer peer({"Tpa9", "ok"});
    setenv("DBUS_SESSION_BUS_ADDRESS", own.c_str(), 1);
    ASSERT_EQ(peer.Line(), "ready");
    EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");
    bus.End();
    // A peer that stays behind is killed at the end of the test.
    ASSERT_EQ(peer.Line(), "event aevt quit from-self=1 param=none");
    EXPECT_EQ(peer.Wait(), 0);
}

TEST(AppleEvents, MonitorSeesOneCallPerEvent) {
    Peer peer({"Tpa8", "ok"});
    ASSERT_EQ(peer.Line(), "ready");
    vardo::test::BusMonitor monitor("type='method_call',interface='com.vardo.AppleEvent'");
    ASSERT_TRUE(monitor.Listening());
    AppleEvent e = EventTo('Tpa8', kCoreEventClass, kAEOpenDocuments);
    EXPECT_EQ(AESend(&e, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    EXPECT_EQ(peer.Line(), "event aevt oapp from-self=1 param=none");
    EXPECT_EQ(peer.Line(), "event aevt odoc from-self=0 param=none");
    // The call printed whole: its bytes closed.
    ASSERT_TRUE(monitor.ReadUntil([](const std::vector<vardo::test::BusMonitor::Call>& calls) { return !calls.empty(); }));
    const std::string out = monitor.Text();
    AEDisposeDesc(&e);
    // Counting the name in the monitor's text gives the number of calls; a second one would mean
    // that an event costs more than a single message.
    size_t calls = 0;
    for (size_t at = out.find("member=Send"); at != std::string::npos; at = out.find("member=Send", at + 1))
        calls++;
    EXPECT_EQ(calls, 1u) << out;
    // The two numbers checked below are four-character codes read as big-endian integers: 'aevt'
    // is 0x61657674 = 1634039412 and 'odoc' is 0x6F646F63 = 1868853091.
    EXPECT_NE(out.find("path=/com/vardo/AppleEvent; interface=com.vardo.AppleEvent; member=Send"), std::string::npos) << out;
    // The event's class and ID lead the call's arguments.
    EXPECT_NE(out.find("uint32 1634039412\n   uint32 1868853091"), std::string::npos) << out;
}
