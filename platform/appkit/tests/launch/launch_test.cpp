// A Cocoa program's launch order with a launch event from another process, and modal sessions
// ended by an Apple event another process sends.
#include "appkit/AppKit.h"
#include "appkit/tests/support/Sessions.h"
#include "testing/support/TurnUntil.h"
#include "appleevents/AppleEvents.h"
#include "appleevents/Processes.h"
#include "files/Files.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vardo::ak::test::ActWhenSessionRuns;
using vardo::test::JoinWhenDone;
using vardo::ak::test::WaitForWorkersSession;
namespace fs = std::filesystem;

AppleEvent EventTo(OSType sig, AEEventClass cls, AEEventID id, SInt32 n) {
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    AECreateAppleEvent(cls, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    AEDisposeDesc(&target);
    AEPutParamPtr(&e, keyDirectObject, typeSInt32, &n, 4);
    return e;
}

// The lines the program recorded, once there are at least n (or after a long real wait).
std::vector<std::string> Record(const std::string& file, size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        lines.clear();
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (lines.size() >= n)
            break;
        std::this_thread::sleep_for(10ms);
    }
    return lines;
}

// Whether a process ended (waited for when it is our child) within a long real wait.
bool Ended(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && kill(pid, 0) != 0))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The program is launched as another program launches it: LaunchApplication with an event as
// the launch parameters. Its objects are made, connected and awakened in nib order, its window
// shown, the launch event handled, and only then is the launch finished.
TEST(Launch, TheLaunchEventComesAfterTheNibAndBeforeTheEndOfTheLaunch) {
    vardo::test::TempFolder dir("vardo-launch");
    const fs::path bundle = fs::path(dir.path()) / "Wizard.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::create_directories(bundle / "Contents" / "Resources");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>app</string>"
           "<key>CFBundleIdentifier</key><string>com.vardo.test.Wizard</string>"
           "<key>CFBundlePackageType</key><string>APPL</string>"
           "<key>CFBundleSignature</key><string>Tlw9</string>"
           "<key>NSMainNibFile</key><string>Launch</string></dict></plist>\n";
    fs::copy_file(std::string(VARDO_SOURCE_DIR) + "/platform/appkit/tests/launch/fixtures/Launch.ui",
                  bundle / "Contents" / "Resources" / "Launch.ui");
    fs::create_symlink(APPKIT_TEST_APP, bundle / "Contents" / "MacOS" / "app");
    const std::string record = dir.Path("record.txt");
    setenv("APPKIT_TEST_RECORD", record.c_str(), 1);
    // The program's bundle as the platform reads one: Info.plist and Resources side by side.
    setenv("APPKIT_TEST_BUNDLE", (bundle / "Contents").c_str(), 1);

    AppleEvent launchEvent = EventTo('Tlw9', 'GLYM', kAEOpenDocuments, 3);
    AEDesc appa;
    ASSERT_EQ(AECoerceDesc(&launchEvent, typeAppParameters, &appa), noErr);
    std::vector<UInt8> parameters(size_t(AEGetDescDataSize(&appa)));
    AEGetDescData(&appa, parameters.data(), Size(parameters.size()));
    AEDisposeDesc(&appa);
    AEDisposeDesc(&launchEvent);
    FSRef ref;
    FSSpec spec{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(bundle.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    LaunchParamBlockRec pb{};
    pb.launchBlockID = extendedBlock;
    pb.launchEPBLength = extendedBlockLen;
    pb.launchControlFlags = launchContinue | launchNoFileFlags;
    pb.launchAppSpec = &spec;
    pb.launchAppParameters = reinterpret_cast<AppParametersPtr>(parameters.data());
    ASSERT_EQ(LaunchApplication(&pb), noErr);
    const pid_t pid = pid_t(pb.launchProcessSN.lowLongOfPSN);
    ASSERT_GT(pid, 2);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (kill(pid, 0) == 0)
                kill(pid, SIGKILL);
        }
    } reaper{pid};

    const std::vector<std::string> launch = {
        "init 1",
        "init 2",
        "awake 1 with its window",
        "awake 2",
        "event GLYM odoc 3 window shown",
        "finished launching",
    };
    EXPECT_EQ(Record(record, launch.size()), launch);

    // Later events come in the running program's loop; 'quit' ends it through its delegate.
    AppleEvent later = EventTo('Tlw9', 'GLYM', 'KTLA', 4);
    AppleEvent reply{};
    EXPECT_EQ(AESend(&later, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    AEDisposeDesc(&later);
    std::vector<std::string> expected = launch;
    expected.push_back("event GLYM KTLA 4 window shown");
    EXPECT_EQ(Record(record, expected.size()), expected);
    AppleEvent quit = EventTo('Tlw9', kCoreEventClass, kAEQuitApplication, 0);
    EXPECT_EQ(AESend(&quit, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    AEDisposeDesc(&quit);
    expected.push_back("will terminate");
    EXPECT_EQ(Record(record, expected.size()), expected);
    EXPECT_TRUE(Ended(pid)) << "the program ends after its delegate's shutdown";
    unsetenv("APPKIT_TEST_RECORD");
    unsetenv("APPKIT_TEST_BUNDLE");
}

// The second process that sends 'GLYM' 'KTLA' to this one.
pid_t SendFromPeer(SInt32 n) {
    std::vector<std::string> args{AE_SEND, "Tgal", "GLYM", "KTLA", std::to_string(n)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// The peer's exit status; -1 when it was killed, or did not end within a long real wait (then it
// is killed).
int WaitFor(pid_t pid) {
    int st = 0;
    for (int i = 0; i < 6000; ++i) {
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

OSErr EndSession(const AppleEvent* e, AppleEvent*, long) {
    SInt32 n = 0;
    AEGetParamPtr(e, keyDirectObject, typeSInt32, nullptr, &n, 4, nullptr);
    // As the import program's handler ends the disk-full alert.
    NSApp->stopModalWithCode(n);
    return noErr;
}

// A modal session, on the main thread or a worker's, ends when another process's event arrives:
// Apple events are served inside modal sessions.
TEST(Launch, AnAppleEventFromAnotherProcessEndsAModalSession) {
    char name[] = "launch_test";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(vardo::AEStartApplication('Tgal', 1, argv), noErr);
    ASSERT_EQ(AEInstallEventHandler('GLYM', 'KTLA', EndSession, 0, false), noErr);
    auto panel = Ref<NSPanel>::adopt(new NSPanel);
    panel->initWithContentRect(NSMakeRect(100, 100, 240, 120));
    panel->setTitle("Disk full");

    // On the main thread: the peer is started from inside the session.
    pid_t peer = -1;
    bool inside = false;
    QTimer::singleShot(0, qApp, [&] {
        inside = NSApp->modalWindow().get() == panel.get();
        peer = SendFromPeer(101);
    });
    // Should the event never come, the session ends aborted after a long real wait.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { NSApp->abortModal(); });
    safety.start(60000);
    EXPECT_EQ(NSApp->runModalForWindow(panel.get()), 101);
    safety.stop();
    EXPECT_TRUE(inside);
    EXPECT_EQ(WaitFor(peer), 0);
    panel->orderOut(nullptr);

    // On a worker: the session runs on the main thread while the worker waits. Its loop nests in
    // whatever loop this thread turns when the worker's hand-off comes (here the wait for the
    // worker), so the peer is started, and the session aborted should the event never come, by
    // timers, which run inside it; the peer once the session's loop shows the panel.
    // Or the event is handled after the session began but before its loop ran: this thread does
    // not turn its loop and serves the event itself; the loop then never runs.
    for (bool beforeItsLoop : {false, true}) {
        const SInt32 n = beforeItsLoop ? 56 : 55;
        peer = -1;
        bool shownWhileWaiting = false;
        std::atomic<NSInteger> code{0};
        std::atomic<bool> done{false};
        QTimer start;
        if (!beforeItsLoop)
            ActWhenSessionRuns(start, panel.get(), [&] {
                shownWhileWaiting = !done;
                peer = SendFromPeer(n);
            });
        safety.start(60000);
        const unsigned posts = vardo::ak::MainQueueGeneration();
        std::thread worker([&] {
            code = NSApp->runModalForWindow(panel.get());
            done = true;
        });
        if (beforeItsLoop) {
            EXPECT_TRUE(WaitForWorkersSession(panel.get(), posts));
            peer = SendFromPeer(n);
            EXPECT_EQ(WaitFor(peer), 0) << "the peer delivered its event";
            for (int i = 0; i < 6000 && NSApp->modalWindow().get() == panel.get(); ++i)
                if (!vardo::AEProcessQueuedEvent())
                    std::this_thread::sleep_for(10ms);
        }
        JoinWhenDone(worker, [&] { return done.load(); }, [] { NSApp->abortModal(); }, 120s);
        safety.stop();
        start.stop();
        EXPECT_EQ(shownWhileWaiting, !beforeItsLoop) << "before its loop " << beforeItsLoop;
        EXPECT_EQ(panel->isVisible(), beforeItsLoop ? NO : YES) << "the loop ran, before its loop " << beforeItsLoop;
        ASSERT_GT(peer, 0) << "the peer was started, before its loop " << beforeItsLoop;
        if (!beforeItsLoop) {
            EXPECT_EQ(WaitFor(peer), 0) << "the peer delivered its event";
        }
        EXPECT_EQ(code, n) << "before its loop " << beforeItsLoop;
        EXPECT_FALSE(NSApp->modalWindow());
        panel->orderOut(nullptr);
    }
}

} // namespace
