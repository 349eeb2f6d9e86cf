// Sharing one camera between applications: this process is one client, the peer program the
// other (and, without starting the SDK, a stranger that forges notices), and the server
// stand-in keeps the books. Everything runs on the private session bus of the test.
#include "VKSDK_Source/AppNotificationMgr.h"
#include "VKSDK_Source/tests/sharing/support/OpenSteps.h"
#include "VKSDK_Source/tests/sharing/support/WaitClock.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKSDK.h"

#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"
#include "testing/support/RunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Bounds only how long a broken run hangs; nothing here measures speed.
constexpr auto kPatience = 20s;

class Process {
public:
    explicit Process(const char* program) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(program), nullptr};
        if (posix_spawn(&fPid, program, &fa, nullptr, argv, environ) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        fIn = in[1];
        fOut = out[0];
    }
    ~Process() {
        if (fIn >= 0)
            close(fIn);
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            int st;
            waitpid(fPid, &st, 0);
        }
        if (fOut >= 0)
            close(fOut);
    }
    pid_t Pid() const { return fPid; }
    // Ends the program at once, as a crash would, and reaps it.
    void Kill() {
        if (fPid <= 0)
            return;
        kill(fPid, SIGKILL);
        int st;
        waitpid(fPid, &st, 0);
        fPid = -1;
    }

    // The next line of output; empty when none came in time.
    std::string ReadLine(std::chrono::milliseconds patience = kPatience) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            size_t end = fBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = fBuffer.substr(0, end);
                fBuffer.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fOut, POLLIN, 0};
            if (poll(&p, 1, int(std::max<long>(left.count(), 0))) <= 0)
                return "";
            char buf[256];
            ssize_t n = read(fOut, buf, sizeof buf);
            if (n <= 0)
                return "";
            fBuffer.append(buf, size_t(n));
        }
    }
    void Write(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(fIn, l.data(), l.size()), ssize_t(l.size()));
    }

private:
    pid_t fPid = -1;
    int fIn = -1;
    int fOut = -1;
    std::string fBuffer;
};

// The second application: answers are "result ..." lines, callbacks come in between.
class Peer : public Process {
public:
    Peer() : Process(SHARING_PEER) { ready = ReadLine() == "ready"; }
    bool ready = false;
    std::deque<std::string> events;

    // The answer to one command; the callback lines before it are kept in `events`.
    std::string Ask(const std::string& command) {
        Write(command);
        for (;;) {
            std::string line = ReadLine();
            if (line.rfind("callback", 0) == 0 || line.rfind("released", 0) == 0) {
                events.push_back(line);
                continue;
            }
            return line;
        }
    }
    // Waits for an event line.
    bool Expect(const std::string& event) {
        for (;;) {
            for (auto it = events.begin(); it != events.end(); ++it)
                if (*it == event) {
                    events.erase(it);
                    return true;
                }
            std::string line = ReadLine();
            if (line.empty())
                return false;
            events.push_back(line);
        }
    }
};

std::string Result(vkResult r, const std::string& more = "") {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", unsigned(r));
    return "result " + std::string(buf) + more;
}

std::vector<std::pair<UInt32, UInt32>> gHeard; // code, context

UInt32 Heard(vkEventParam* p) {
    gHeard.emplace_back(p->code, p->context);
    return 0;
}

// A round trip through the server: every notice posted before it has reached this process.
void Settle() {
    UInt32 held = 0;
    ASSERT_EQ(GetConnectionFlagStatusReqTask(&held), 0u);
    if (held == 0) {
        ASSERT_EQ(RecordOpen(1, false), 0u);
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
}

class Sharing : public ::testing::Test {
protected:
    void SetUp() override {
        gHeard.clear();
        ASSERT_EQ(server.ReadLine(), "ready");
        ASSERT_EQ(vardo::CFNotificationGetNameOwnerPID(kAppNotifyServerBusName), server.Pid());
        ASSERT_TRUE(other.ready);
        ASSERT_EQ(other.Ask("start 1"), Result(0));
        ASSERT_EQ(VKStartSDK(nullptr, kVKRoleClient), 0u);
    }
    void TearDown() override {
        VKFinishSDK();
        other.Ask("finish");
    }
    UInt32 Me() const { return GetThisObjectRef(); }

    Process server{SDK_SERVER};
    Peer other;
};

TEST_F(Sharing, HeldCameraIsAskedForAndComesBackFreeToEveryClient) {
    ASSERT_EQ(other.Ask("register 7"), Result(0, " 1"));
    UInt32 mine = 0;
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 9, &mine), 0u);
    EXPECT_EQ(mine, 2u);
    ASSERT_EQ(other.Ask("open 0"), Result(0));

    // Asking for a held camera is refused and reserves nothing for the asker.
    EXPECT_EQ(AskToOpen(1), kVKErrCameraHeld);

    // Taking it: the holder hears 0x1001 and lets go from inside its callback.
    ASSERT_EQ(AskToOpen(0), 0u);
    EXPECT_TRUE(other.Expect("callback 4097 7"));
    EXPECT_TRUE(other.Expect("released " + Result(0).substr(7)));
    ASSERT_EQ(RecordOpen(0, true), 0u);
    EXPECT_EQ(other.Ask("begin 1"), Result(kVKErrCameraHeld));

    // Letting go of a camera that was taken tells every registered client.
    ASSERT_EQ(CloseWithArbitration(), 0u);
    EXPECT_TRUE(other.Expect("callback 4096 7"));
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return !gHeard.empty(); }));
    EXPECT_EQ(gHeard, (std::vector<std::pair<UInt32, UInt32>>{{0x1000, 9}}));
    EXPECT_EQ(other.Ask("open 1"), Result(0));
}

TEST_F(Sharing, FreeNoticeGoesPastEmptiedRegistrationsAndNumbersAreReused) {
    UInt32 first = 0, third = 0;
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 1, &first), 0u);
    ASSERT_EQ(other.Ask("register 2"), Result(0, " 2"));
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 3, &third), 0u);
    ASSERT_EQ(third, 3u);
    ASSERT_EQ(VKUnRegisterHaulierCallbackFunction(first), 0u);

    ASSERT_EQ(AskToOpen(0), 0u);
    ASSERT_EQ(RecordOpen(0, true), 0u);
    ASSERT_EQ(CloseWithArbitration(), 0u);
    EXPECT_TRUE(other.Expect("callback 4096 2"));
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return !gHeard.empty(); }));
    Settle();
    EXPECT_EQ(gHeard, (std::vector<std::pair<UInt32, UInt32>>{{0x1000, 3}}));

    // Ten at a time, not ten in the server's life; a number withdrawn is given out again.
    std::vector<UInt32> numbers;
    for (int i = 0; i < 8; ++i) {
        UInt32 n = 0;
        ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 100 + i, &n), 0u);
        numbers.push_back(n);
    }
    EXPECT_EQ(numbers, (std::vector<UInt32>{1, 4, 5, 6, 7, 8, 9, 10}));
    UInt32 n = 0;
    EXPECT_EQ(VKRegisterHaulierCallbackFunction(Heard, 0, &n), kVKErrNotForSource);
    ASSERT_EQ(VKUnRegisterHaulierCallbackFunction(6), 0u);
    EXPECT_EQ(VKRegisterHaulierCallbackFunction(Heard, 0, &n), 0u);
    EXPECT_EQ(n, 6u);
    // Another application cannot withdraw this one's registrations.
    EXPECT_EQ(other.Ask("unregister 5"), Result(kVKErrInvalidArgument));
    EXPECT_EQ(other.Ask("unregister 2"), Result(0));
}

TEST_F(Sharing, ReservationsAndHoldingsAnswerOnlyTheirOwner) {
    // A reservation left by a failed open is given back.
    ASSERT_EQ(AskToOpen(1), 0u);
    EXPECT_EQ(other.Ask("begin 1"), Result(kVKErrCameraHeld));
    ASSERT_EQ(RecordOpen(1, false), 0u);
    ASSERT_EQ(other.Ask("begin 1"), Result(0));

    // Recording a holding while the camera is reserved for another: the busy answer is an
    // error, never a success.
    EXPECT_EQ(SetConnectionFlagReqTask(Me(), 1), kVKErrCameraHeld);
    ASSERT_EQ(other.Ask("end 1 1"), Result(0));

    struct {
        const char* what;
        std::function<vkResult()> request;
        vkResult expected;
    } cases[] = {
        {"a holding in another's name", [&] { return SetConnectionFlagReqTask(UInt32(other.Pid()), 0); },
         kVKErrInvalidArgument},
        {"a reset by a non-holder", [] { return ResetConnectionFlagReqTask(); }, 0},
        {"a withdrawal without a reservation", [] { return SetConnectionFlagReqTask(0, 0); },
         kVKErrNullHandle},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.request(), c.expected) << c.what;
        EXPECT_EQ(AskToOpen(1), kVKErrCameraHeld) << c.what << " freed the camera";
    }
    ASSERT_EQ(other.Ask("close"), Result(0));
    EXPECT_EQ(AskToOpen(1), 0u);
}

TEST_F(Sharing, NoticesOfOtherProgramsAreIgnored) {
    Peer stranger;
    ASSERT_TRUE(stranger.ready);
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 5, nullptr), 0u);
    ASSERT_EQ(other.Ask("open 0"), Result(0));
    const std::string other_ = std::to_string(other.Pid());
    const std::string me = std::to_string(Me());

    // Posing as the server to this client, with the key this client registered first.
    EXPECT_EQ(stranger.Ask("forge 1 3 0 " + me + " 4096 1 5"), "posted");
    EXPECT_EQ(stranger.Ask("forge 1 6 0 " + me + " 4097 1 5"), "posted");
    // Posing as the holder to the server.
    EXPECT_EQ(stranger.Ask("forge 0 8 " + other_ + " 0 0 0 0"), "posted");
    Settle();
    EXPECT_TRUE(gHeard.empty());
    EXPECT_EQ(AskToOpen(1), kVKErrCameraHeld);

    // The server's own notice does reach the callback.
    ASSERT_EQ(other.Ask("close"), Result(0));
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return !gHeard.empty(); }));
    EXPECT_EQ(gHeard, (std::vector<std::pair<UInt32, UInt32>>{{0x1000, 5}}));
}

TEST_F(Sharing, AClientThatEndedWithoutClosingLeavesTheCameraFree) {
    Peer crashing;
    ASSERT_TRUE(crashing.ready);
    ASSERT_EQ(crashing.Ask("start 1"), Result(0));
    ASSERT_EQ(crashing.Ask("register 4"), Result(0, " 1"));
    ASSERT_EQ(crashing.Ask("open 0"), Result(0));
    UInt32 mine = 0;
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 8, &mine), 0u);
    EXPECT_EQ(AskToOpen(1), kVKErrCameraHeld);

    crashing.Kill();
    ASSERT_EQ(AskToOpen(1), 0u);
    ASSERT_EQ(RecordOpen(1, true), 0u);
    // Its holding was one that tells everyone when it ends.
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return !gHeard.empty(); }));
    EXPECT_EQ(gHeard, (std::vector<std::pair<UInt32, UInt32>>{{0x1000, 8}}));
    // Its registration is given out again.
    UInt32 again = 0;
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(Heard, 9, &again), 0u);
    EXPECT_EQ(again, 1u);
    EXPECT_EQ(other.Ask("begin 1"), Result(kVKErrCameraHeld));
}

// A stop notice that arrives inside an SDK call is answered "busy"; the server asks again,
// and the callback then releases the camera from inside itself.
int gBusyAnswers = 0;
vkResult gReleased = 0xFFFFFFFF;

void SeeToServer(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef info) {
    auto number = [&](CFStringRef key) {
        SInt32 v = 0;
        const void* n = info ? CFDictionaryGetValue(info, key) : nullptr;
        if (n)
            CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt32Type, &v);
        return v;
    };
    if (number(CFSTR("NotifyType")) == kAppNotifyStopConnection + kAppNotifyErrorReturn &&
        number(CFSTR("NotifyFrom")) == SInt32(getpid()))
        ++gBusyAnswers;
}

UInt32 ReleaseWhenAsked(vkEventParam* p) {
    gHeard.emplace_back(p->code, p->context);
    if (p->code == kAppNotifyReleaseCamera)
        gReleased = CloseWithArbitration();
    return 0;
}

TEST_F(Sharing, StopInsideAnSDKCallIsAnsweredBusyAndAskedAgain) {
    CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), &gBusyAnswers, SeeToServer,
        CFSTR("Ptarmigan_ToServer"), nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    ASSERT_EQ(VKRegisterHaulierCallbackFunction(ReleaseWhenAsked, 3, nullptr), 0u);
    ASSERT_EQ(AskToOpen(0), 0u);
    ASSERT_EQ(RecordOpen(0, true), 0u);
    SetRequestInSDKCall(true);
    other.Write("begin 0");
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return gBusyAnswers > 0; }));
    EXPECT_TRUE(gHeard.empty());
    SetRequestInSDKCall(false);
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return gReleased != 0xFFFFFFFF; }));
    EXPECT_EQ(gReleased, 0u);
    EXPECT_EQ(gHeard, (std::vector<std::pair<UInt32, UInt32>>{{0x1001, 3}}));
    EXPECT_EQ(other.ReadLine(), Result(0));
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetDistributedCenter(), &gBusyAnswers);
}

// Without a server every request ends after 1800 ticks of the test clock.
TEST(SharingAlone, EveryWaitEndsAfterThirtySecondsWithoutAServer) {
    vardo::ManualClock clock;
    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleClient), 0u);
    struct {
        const char* what;
        std::function<vkResult()> request;
    } cases[] = {
        {"register", [] { UInt32 n = 0; return VKRegisterHaulierCallbackFunction(Heard, 0, &n); }},
        {"unregister", [] { return VKUnRegisterHaulierCallbackFunction(1); }},
        {"is it held (9)", [] { UInt32 held = 0; return GetConnectionFlagStatusReqTask(&held); }},
        {"take it (4)", [] { return CloseConnectionReqTask(); }},
        {"record the holding (5)", [] { return SetConnectionFlagReqTask(GetThisObjectRef(), 0); }},
        {"give it back (5, identity 0)", [] { return SetConnectionFlagReqTask(0, 0); }},
        {"close (8)", [] { return ResetConnectionFlagReqTask(); }},
    };
    for (auto& c : cases) {
        vkResult r = 0;
        const UInt32 waited = TicksWaited(clock, [&] { r = c.request(); });
        EXPECT_EQ(r, kVKErrNoAnswer) << c.what;
        EXPECT_GE(waited, kAppNotifyWaitTicks) << c.what;
    }
    VKFinishSDK();
}

TEST(SharingAlone, RolesDecideWhoMayAsk) {
    UInt32 n = 0;
    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleNone), 0u);
    EXPECT_EQ(VKRegisterHaulierCallbackFunction(Heard, 0, &n), kVKErrNullHandle);
    EXPECT_EQ(VKUnRegisterHaulierCallbackFunction(1), kVKErrNullHandle);
    EXPECT_EQ(AskToOpen(1), kVKErrNullHandle);
    EXPECT_EQ(RecordOpen(1, true), kVKErrNullHandle);
    EXPECT_EQ(CloseWithArbitration(), kVKErrNullHandle);
    VKFinishSDK();

    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleServer), 0u);
    EXPECT_EQ(VKRegisterHaulierCallbackFunction(Heard, 0, &n), kVKErrCancelled);
    EXPECT_EQ(VKUnRegisterHaulierCallbackFunction(1), kVKErrCancelled);
    // The server holds the camera itself and refuses a second open of its own.
    EXPECT_EQ(AskToOpen(1), 0u);
    EXPECT_EQ(RecordOpen(1, true), 0u);
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(AskToOpen(1), kVKErrCameraHeld);
    EXPECT_EQ(AskToOpen(0), kVKErrCameraHeld);
    EXPECT_EQ(CloseWithArbitration(), 0u);
    EXPECT_FALSE(IsConnected());
    VKFinishSDK();
}

// This process is the server, on the test clock: a holder that does not let go makes the
// asker's request end with the time-out after 1800 ticks, and keeps the camera.
TEST(SharingServedHere, HolderThatKeepsTheCameraEndsTheAskAfterThirtySeconds) {
    vardo::ManualClock clock;
    ASSERT_EQ(VKStartSDK(nullptr, kVKRoleServer), 0u);
    ASSERT_EQ(vardo::CFNotificationGetNameOwnerPID(kAppNotifyServerBusName), getpid());
    // Serves the peers' requests while waiting for a peer's answer; time stands still.
    auto served = [](Peer& peer, const std::string& command) {
        peer.Write(command);
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
            std::string line = peer.ReadLine(1ms);
            if (!line.empty() || std::chrono::steady_clock::now() > deadline)
                return line;
        }
    };
    Peer holder, asker;
    ASSERT_TRUE(holder.ready && asker.ready);
    ASSERT_EQ(served(holder, "start 1"), Result(0));
    ASSERT_EQ(served(holder, "register 7"), Result(0, " 1"));
    ASSERT_EQ(served(holder, "keep"), "ok");
    ASSERT_EQ(served(holder, "open 0"), Result(0));
    ASSERT_EQ(served(asker, "start 1"), Result(0));

    asker.Write("begin 0");
    UInt32 start = TickCount();
    std::string answer, heard;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        if (heard.empty())
            heard = holder.ReadLine(1ms);
        answer = asker.ReadLine(1ms);
        if (answer.empty() && !heard.empty())
            clock.AdvanceTicks(30);
    }
    EXPECT_EQ(heard, "callback 4097 7");
    EXPECT_EQ(answer, Result(kVKErrNoAnswer));
    EXPECT_GE(TickCount() - start, kAppNotifyWaitTicks);
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(served(asker, "begin 1"), Result(kVKErrCameraHeld));
    EXPECT_EQ(served(asker, "finish"), "finished");
    EXPECT_EQ(served(holder, "finish"), "finished");
    VKFinishSDK();
}

} // namespace
