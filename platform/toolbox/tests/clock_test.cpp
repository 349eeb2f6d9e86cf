#include "toolbox/Clock.h"
#include "toolbox/Gestalt.h"
#include "toolbox/MacTypes.h"

#include "testing/support/SharedClock.h"
#include "testing/support/TestSupport.h"
#include "testing/support/TurnLoop.h"
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include <sys/stat.h>

TEST(Clock, ManualClockDrivesTickCountExactly) {
    vardo::ManualClock clock;
    EXPECT_EQ(TickCount(), 0u);
    for (int i = 1; i <= 120; ++i) {
        clock.AdvanceTicks(1);
        ASSERT_EQ(TickCount(), UInt32(i));
    }
    clock.Advance(std::chrono::seconds(30));
    EXPECT_EQ(TickCount(), 120u + 1800u);
}

TEST(Clock, RealClockIsMonotonic) {
    auto a = vardo::MonotonicNow();
    auto b = vardo::MonotonicNow();
    EXPECT_LE(a, b);
}

// Every way a sleep ends, on a test clock: nothing here waits for real time but the join,
// which ends as soon as the sleep does.
TEST(Sleeper, EndsAtTheDeadlineOrOnItsStop) {
    struct Case {
        const char* name;
        bool giveStop;
        bool stopBecomesTrue;
        bool wake;        // Wake once the stop is true
        int advanceSeconds;  // how far the clock moves
    };
    const Case cases[] = {
        {"the clock passes the deadline", false, false, false, 11},
        {"a stop that stays false, the clock passes the deadline", true, false, false, 11},
        {"the stop, woken", true, true, true, 0},
        {"the stop, not woken (seen on the bounded wait)", true, true, false, 0},
    };
    for (const Case& c : cases) {
        vardo::ManualClock clock;
        vardo::Sleeper sleeper;
        // Taken here, so that an advance before the thread runs still passes it.
        const vardo::MonoDuration deadline = vardo::MonotonicNow() + std::chrono::seconds(10);
        std::atomic<bool> stop{false};
        std::thread sleeping([&] {
            if (c.giveStop)
                sleeper.SleepUntil(deadline, [&] { return stop.load(); });
            else
                sleeper.SleepUntil(deadline);
        });
        stop = c.stopBecomesTrue;
        if (c.wake)
            sleeper.Wake();
        if (c.advanceSeconds > 0)
            clock.Advance(std::chrono::seconds(c.advanceSeconds));
        sleeping.join();
        EXPECT_EQ(clock.Now() >= deadline, !c.stopBecomesTrue) << c.name;
    }
}

// A thread asleep on the clock tells the time it last looked at and slept on: each advance
// short of the deadline is seen, and the thread counts as asleep no more once its sleep ends.
TEST(Sleeper, TellsTheTimeASleepingThreadLastLookedAt) {
    using namespace std::chrono_literals;
    vardo::ManualClock clock;
    EXPECT_FALSE(vardo::SleepLookedAt(std::this_thread::get_id())) << "not asleep";
    std::atomic<bool> ended{false};
    std::thread sleeping([&] {
        vardo::Sleeper().SleepUntil(vardo::MonoDuration(10s));
        ended = true;
    });
    const std::thread::id id = sleeping.get_id();
    auto lookedAt = [&](vardo::MonoDuration at) {
        return vardo::test::TurnLoopUntil([] { std::this_thread::yield(); },
                                          [&] { return vardo::SleepLookedAt(id) == at; }, 20s);
    };
    EXPECT_TRUE(lookedAt(0s));
    clock.Advance(4s);
    EXPECT_TRUE(lookedAt(4s));
    EXPECT_FALSE(ended) << "asleep on";
    clock.Advance(6s);
    sleeping.join();
    EXPECT_FALSE(vardo::SleepLookedAt(id));
}

TEST(Gestalt, FixedAnswersAndTestOverrides) {
    SInt32 v = 0;
    ASSERT_EQ(Gestalt(gestaltQuickTime, &v), noErr);
    EXPECT_GT(v, 0x07007FFF);
    ASSERT_EQ(Gestalt(gestaltSystemVersion, &v), noErr);
    EXPECT_GE(v, 0x1020);
    EXPECT_EQ(Gestalt('zzzz', &v), gestaltUndefSelectorErr);

    vardo::SetGestaltForTesting(gestaltQuickTime, 0x06008000);
    ASSERT_EQ(Gestalt(gestaltQuickTime, &v), noErr);
    EXPECT_EQ(v, 0x06008000);
    vardo::ResetGestaltForTesting();
    ASSERT_EQ(Gestalt(gestaltQuickTime, &v), noErr);
    EXPECT_EQ(v, 0x07608000);
}

TEST(MacTypes, FourCCFormatting) {
    EXPECT_EQ(FourCCString('spit'), "'spit'");
    EXPECT_EQ(FourCCString(0x00000001), "0x00000001");
}

#include "toolbox/Processes.h"

#include <ctime>
#include <unistd.h>

TEST(ProcessManager, CurrentProcessAndDateTime) {
    ProcessSerialNumber psn{};
    ASSERT_EQ(GetCurrentProcess(&psn), noErr);
    EXPECT_EQ(psn.highLongOfPSN, 0u);
    EXPECT_GT(psn.lowLongOfPSN, UInt32(kCurrentProcess));
    ProcessSerialNumber again{};
    GetCurrentProcess(&again);
    EXPECT_EQ(again.lowLongOfPSN, psn.lowLongOfPSN);
    unsigned long secs = 0;
    GetDateTime(&secs);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    long long expected = static_cast<long long>(now) + local.tm_gmtoff + 2082844800LL;
    EXPECT_NEAR(double(secs), double(UInt32(expected)), 2.0);
}

// A worker still listening to the clock while the program exits (a thread left running at quit):
// the clock and its listeners outlive the exit handlers, so the worker never touches freed memory.
TEST(ClockDeathTest, AWorkerStillListeningWhileTheProgramExitsTouchesNoFreedMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            std::thread([&started] {
                for (;;) {
                    const int token = vardo::AddClockListener([] {});
                    (void)vardo::MonotonicNow();
                    vardo::RemoveClockListener(token);
                    started = true;
                }
            }).detach();
            while (!started)
                std::this_thread::yield();
            // Enough listeners that their teardown takes a while, as a program's does.
            for (int i = 0; i < 20000; ++i)
                vardo::AddClockListener([] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Run by the test below in a process of its own, following the test's time.
TEST(SharedClockFollower, NapsHalfASecondOfTheTestsTime) {
    if (!std::getenv(vardo::kSharedClockVariable))
        GTEST_SKIP() << "run by SharedClock.AProgramStartedWithItFollowsTheTestsTime";
    // Two lines in one write, as a busy reader meets them: the test must find the second in
    // what it has already read.
    std::printf("napping half a second\n");
    std::printf("asleep %lld\n", (long long)vardo::MonotonicNow().count());
    std::fflush(stdout);
    vardo::Nap(0.5);
    std::printf("woke %lld\n", (long long)vardo::MonotonicNow().count());
    std::fflush(stdout);
}

namespace {

std::string Self() { return "/proc/" + std::to_string(getpid()) + "/exe"; }

// The test program again, running the follower above on the shared clock's file at path.
std::string FollowerCommand(const std::string& path) {
    return std::string(vardo::kSharedClockVariable) + "='" + path + "' " + Self() +
           " --gtest_filter=SharedClockFollower.* 2>&1";
}

// A follower's lines, bounded by a minute each. They are read from the pipe itself: lines that
// came in one read with the one looked for wait in the reader's buffer, never behind a poll for
// more.
class Follower {
public:
    explicit Follower(const std::string& clockPath)
        : fChild(popen(FollowerCommand(clockPath).c_str(), "r")), fLines(fChild ? fileno(fChild) : -1) {}
    ~Follower() {
        if (fChild)
            pclose(fChild);
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    bool started() const { return fChild != nullptr; }
    // The number after `word` on the next line that starts with it; -1 when none came.
    long long Next(const char* word) {
        std::string line;
        while (fLines.Next(&line, std::chrono::seconds(60)))
            if (line.rfind(word, 0) == 0)
                return std::atoll(line.c_str() + std::strlen(word));
        return -1;
    }
    // Nothing more said (nor the output ended) for `patience`.
    bool Quiet(std::chrono::milliseconds patience) { return !fLines.Pending(patience); }

private:
    FILE* fChild;
    vardo::test::LineReader fLines;
};

} // namespace

// A process started with the shared clock's file keeps the test's time: its nap does not end
// while the time is held and ends once it moves on. A file others may write is refused.
TEST(SharedClock, AProgramStartedWithItFollowsTheTestsTime) {
    vardo::test::TempFolder folder("shared-clock");
    vardo::test::SharedClock clock(folder.Path("clock"), 1.0);
    clock.Hold();
    const long long held = clock.Now().count();
    {
        Follower follower(clock.path());
        ASSERT_TRUE(follower.started());
        EXPECT_EQ(follower.Next("asleep "), held);
        // Held: the nap goes on however long the test waits.
        EXPECT_TRUE(follower.Quiet(std::chrono::milliseconds(300))) << "the follower woke with its time held";
        clock.Release();
        EXPECT_GE(follower.Next("woke "), held + 500000000LL);
    }

    // Others may write the file: the follower keeps its own clock and says so.
    chmod(clock.path().c_str(), 0622);
    const auto refused = vardo::test::RunCommand(
        {"env", std::string(vardo::kSharedClockVariable) + "=" + clock.path(), Self(), "--gtest_filter=SharedClockFollower.*"});
    EXPECT_TRUE(refused.ok()) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("is not a file of this user's alone; the real clock is used"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.out.find("woke "), std::string::npos) << refused.out;
}

// What the shared clock's name may meet from outside. A FIFO planted there (the name may lie
// in a folder others write) is refused at once instead of blocking the program in its open.
// The file cut short while followed costs the follower nothing: it keeps the last time it read
// and goes on once the time is back. A time near the end of the range does not wrap a nap's
// deadline into the past.
TEST(SharedClock, AFollowerSurvivesWhatTheFileMeets) {
    vardo::test::TempFolder folder("shared-clock");
    const std::string fifo = folder.Path("fifo");
    ASSERT_TRUE(vardo::test::MakeNotAFile(vardo::test::NotAFile::kFifo, fifo));
    const auto planted = vardo::test::RunCommand({"sh", "-c", FollowerCommand(fifo)}, std::chrono::seconds(60));
    EXPECT_TRUE(planted.ok()) << planted.out << planted.err;
    EXPECT_NE(planted.out.find("is not a file of this user's alone; the real clock is used"), std::string::npos)
        << planted.out;

    vardo::test::SharedClock clock(folder.Path("clock"), 1.0);
    clock.Hold();
    const long long held = clock.Now().count();
    {
        Follower follower(clock.path());
        ASSERT_TRUE(follower.started());
        ASSERT_EQ(follower.Next("asleep "), held);
        ASSERT_EQ(truncate(clock.path().c_str(), 0), 0);
        // A follower killed by the cut would end its output here.
        EXPECT_TRUE(follower.Quiet(std::chrono::milliseconds(300))) << "the follower woke or died with its file cut";
        ASSERT_EQ(truncate(clock.path().c_str(), sizeof(int64_t)), 0);
        clock.Set(std::chrono::nanoseconds(held));
        clock.Release();
        EXPECT_GE(follower.Next("woke "), held + 500000000LL);
    }

    clock.Hold();
    clock.Set(std::chrono::nanoseconds(std::numeric_limits<int64_t>::max() - 1000));
    const auto late = vardo::test::RunCommand(
        {"env", std::string(vardo::kSharedClockVariable) + "=" + clock.path(), Self(),
         "--gtest_filter=SharedClockLateFollower.*"},
        std::chrono::seconds(60));
    EXPECT_TRUE(late.ok()) << late.out << late.err;
    EXPECT_NE(late.out.find("ahead"), std::string::npos) << late.out;
}

// Run by the test above on a shared time near the end of the range.
TEST(SharedClockLateFollower, ADeadlineLiesAhead) {
    if (!std::getenv(vardo::kSharedClockVariable))
        GTEST_SKIP() << "run by SharedClock.AFollowerSurvivesWhatTheFileMeets";
    const vardo::MonoDuration now = vardo::MonotonicNow();
    std::printf("%s\n", vardo::MonotonicAfter(0.5) > now ? "ahead" : "behind");
    std::printf("ticks %u\n", unsigned(TickCount()));
}

// Sums on a replacement clock standing anywhere in its range saturate instead of wrapping.
TEST(Clock, LateTimesDoNotOverflow) {
    const vardo::MonoDuration late = vardo::MonoDuration::max() - std::chrono::nanoseconds(1000);
    vardo::SetClockForTesting([late] { return late; });
    EXPECT_EQ(vardo::MonotonicAfter(1.0), vardo::MonoDuration::max());
    EXPECT_GE(vardo::MonotonicAfter(86400.0 * 365), vardo::MonotonicNow());
    const int64_t seconds = late.count() / 1000000000LL;
    const int64_t rest = late.count() % 1000000000LL;
    EXPECT_EQ(TickCount(), UInt32(uint64_t(seconds) * 60 + uint64_t(rest * 60 / 1000000000LL)));
    vardo::SetClockForTesting(nullptr);
}
