#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Counter {
    int fired = 0;
    std::function<void()> also;
};

void Perform(void* info) {
    auto* c = static_cast<Counter*>(info);
    c->fired++;
    if (c->also)
        c->also();
}

void TimerFired(CFRunLoopTimerRef, void* info) { Perform(info); }

CFRunLoopSourceRef MakeSource(Counter& c, CFIndex order = 0) {
    CFRunLoopSourceContext ctx{};
    ctx.info = &c;
    ctx.perform = Perform;
    return CFRunLoopSourceCreate(nullptr, order, &ctx);
}

CFRunLoopTimerRef MakeTimer(Counter& c, double in, double interval = 0) {
    CFRunLoopTimerContext ctx{};
    ctx.info = &c;
    return CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + in, interval, 0, 0, TimerFired, &ctx);
}

// Every case runs on a fresh thread, so it has a fresh run loop.
template <class F>
void OnThread(F f) {
    std::thread t(f);
    t.join();
}

} // namespace

TEST(RunLoop, WhichModesServeAnItem) {
    struct Case {
        const char* addedTo;    // mode the item is added to
        bool privateIsCommon;   // the private mode joins the common set after the item was added
        const char* runIn;
        bool served;
    } cases[] = {
        {"kCFRunLoopDefaultMode", false, "kCFRunLoopDefaultMode", true},
        {"kCFRunLoopDefaultMode", false, "private", false},
        {"kCFRunLoopCommonModes", false, "kCFRunLoopDefaultMode", true},
        {"kCFRunLoopCommonModes", false, "private", false},
        {"kCFRunLoopCommonModes", true, "private", true},
        {"private", false, "private", true},
        {"private", false, "kCFRunLoopDefaultMode", false},
    };
    for (const auto& c : cases) {
        for (bool useTimer : {false, true}) {
            SCOPED_TRACE(std::string(c.addedTo) + " run in " + c.runIn + (useTimer ? " timer" : " source"));
            OnThread([&] {
                vardo::ManualClock clock;
                CFRunLoopRef rl = CFRunLoopGetCurrent();
                CFStringRef added = CFStringCreateWithCString(nullptr, c.addedTo, kCFStringEncodingUTF8);
                CFStringRef run = CFStringCreateWithCString(nullptr, c.runIn, kCFStringEncodingUTF8);
                Counter counter, keep;
                // Something in both modes so that no run ends as "finished" before the item's turn.
                CFRunLoopTimerRef far = MakeTimer(keep, 1000);
                CFRunLoopAddTimer(rl, far, kCFRunLoopDefaultMode);
                CFRunLoopAddTimer(rl, far, CFSTR("private"));
                CFRunLoopSourceRef src = MakeSource(counter);
                CFRunLoopTimerRef timer = MakeTimer(counter, -1);
                if (useTimer)
                    CFRunLoopAddTimer(rl, timer, added);
                else
                    CFRunLoopAddSource(rl, src, added);
                if (c.privateIsCommon)
                    CFRunLoopAddCommonMode(rl, CFSTR("private"));
                CFRunLoopSourceSignal(src);
                EXPECT_EQ(CFRunLoopRunInMode(run, 0, false), kCFRunLoopRunTimedOut);
                EXPECT_EQ(counter.fired, c.served ? 1 : 0);
                CFRunLoopTimerInvalidate(far);
                CFRunLoopTimerInvalidate(timer);
                CFRunLoopSourceInvalidate(src);
                CFRelease(far);
                CFRelease(timer);
                CFRelease(src);
                CFRelease(added);
                CFRelease(run);
            });
        }
    }
}

TEST(RunLoop, RunResults) {
    OnThread([] {
        vardo::ManualClock clock;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        // Nothing in the mode: finished at once.
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("empty"), 10, false), kCFRunLoopRunFinished);

        Counter c;
        CFRunLoopSourceRef src = MakeSource(c);
        CFRunLoopAddSource(rl, src, kCFRunLoopDefaultMode);
        // Nothing ready and no time: timed out.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        // A ready source with return-after-handled.
        CFRunLoopSourceSignal(src);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(c.fired, 1);
        // A stop before the run is kept for the next run.
        CFRunLoopStop(rl);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
        // A stop from the callout.
        c.also = [rl] { CFRunLoopStop(rl); };
        CFRunLoopSourceSignal(src);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
        c.also = nullptr;
        // The source removed during the run: the mode empties and the run finishes.
        c.also = [rl, src] { CFRunLoopRemoveSource(rl, src, kCFRunLoopDefaultMode); };
        CFRunLoopSourceSignal(src);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
        CFRelease(src);
    });
}

TEST(RunLoop, StopAndWakeFromAnotherThreadAndTestClockTimeout) {
    OnThread([] {
        vardo::ManualClock clock;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        Counter c;
        CFRunLoopSourceRef src = MakeSource(c);
        CFRunLoopAddSource(rl, src, kCFRunLoopDefaultMode);

        std::thread stopper([rl] {
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::sleep_for(1ms);
            CFRunLoopStop(rl);
        });
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false), kCFRunLoopRunStopped);
        stopper.join();

        // A signal from another thread wakes the loop.
        std::thread signaller([rl, src] {
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::sleep_for(1ms);
            CFRunLoopSourceSignal(src);
        });
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, true), kCFRunLoopRunHandledSource);
        signaller.join();
        EXPECT_EQ(c.fired, 1);

        // A time-out of the test clock ends when the clock is advanced past it.
        std::thread advancer([rl, &clock] {
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::sleep_for(1ms);
            clock.Advance(5s);
        });
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, false), kCFRunLoopRunTimedOut);
        advancer.join();
        CFRunLoopSourceInvalidate(src);
        CFRelease(src);
    });
}

TEST(RunLoop, NestedRunsDoNotReenterARunningCallout) {
    OnThread([] {
        vardo::ManualClock clock;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        CFRunLoopAddCommonMode(rl, CFSTR("inner"));
        Counter src, tim;
        CFRunLoopSourceRef s = MakeSource(src);
        CFRunLoopTimerRef t = MakeTimer(tim, 10, 1.0);
        CFRunLoopAddSource(rl, s, kCFRunLoopCommonModes);
        CFRunLoopAddTimer(rl, t, kCFRunLoopCommonModes);
        std::vector<SInt32> innerResults;
        src.also = [&] {
            if (src.fired > 1)
                return;
            CFRunLoopSourceSignal(s); // ready again, but its callout is still running
            innerResults.push_back(CFRunLoopRunInMode(CFSTR("inner"), 0, true));
        };
        tim.also = [&] {
            if (tim.fired > 1)
                return;
            clock.Advance(2s); // due again, but running
            innerResults.push_back(CFRunLoopRunInMode(CFSTR("inner"), 0, false));
        };
        CFRunLoopSourceSignal(s);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        EXPECT_EQ(src.fired, 1);
        // The signal left pending is served once the callout has returned.
        clock.Advance(10s);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(src.fired, 2);
        EXPECT_EQ(tim.fired, 1);
        ASSERT_EQ(innerResults.size(), 2u);
        EXPECT_EQ(innerResults[0], kCFRunLoopRunTimedOut);
        EXPECT_EQ(innerResults[1], kCFRunLoopRunTimedOut);
        // The timer re-arms on its interval after the callout.
        clock.Advance(1s);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(tim.fired, 2);
        CFRunLoopSourceInvalidate(s);
        CFRunLoopTimerInvalidate(t);
        CFRelease(s);
        CFRelease(t);
    });
}

TEST(RunLoop, TimersRearmFromTheirCallout) {
    OnThread([] {
        vardo::ManualClock clock;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        Counter c;
        CFRunLoopTimerRef t = MakeTimer(c, 1.0, 3.1536e8);
        CFRunLoopAddTimer(rl, t, kCFRunLoopDefaultMode);
        // Not yet due.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(c.fired, 0);
        // Due after the advance; its callout sets a date 2 s ahead, which wins over the interval.
        c.also = [t] { CFRunLoopTimerSetNextFireDate(t, CFAbsoluteTimeGetCurrent() + 2.0); };
        clock.Advance(1s);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(c.fired, 1);
        clock.Advance(1500ms);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(c.fired, 1);
        clock.Advance(500ms);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(c.fired, 2);
        // A date in the past fires at the next pass.
        c.also = nullptr;
        CFRunLoopTimerSetNextFireDate(t, CFAbsoluteTimeGetCurrent() - 100);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(c.fired, 3);
        // Without a new date the long interval re-arms it far ahead.
        EXPECT_GT(CFRunLoopTimerGetNextFireDate(t), CFAbsoluteTimeGetCurrent() + 1e8);
        // A one-shot timer is invalid once fired.
        Counter once;
        CFRunLoopTimerRef o = MakeTimer(once, 0.5);
        CFRunLoopAddTimer(rl, o, kCFRunLoopDefaultMode);
        std::thread advancer([rl, &clock] {
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::sleep_for(1ms);
            clock.Advance(1s);
        });
        once.also = [rl] { CFRunLoopStop(rl); };
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
        advancer.join();
        EXPECT_EQ(once.fired, 1);
        EXPECT_FALSE(CFRunLoopTimerIsValid(o));
        CFRunLoopTimerInvalidate(t);
        CFRelease(t);
        CFRelease(o);
    });
}

namespace {
struct FdState {
    int fired = 0;
    std::string got;
};
void FdReady(int fd, short revents, void* info) {
    auto* st = static_cast<FdState*>(info);
    st->fired++;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        st->got.append(buf, size_t(n));
}
} // namespace

TEST(RunLoop, DescriptorSourcesFireWhileTheirModeRuns) {
    OnThread([] {
        int p[2];
        ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        FdState st;
        CFRunLoopSourceRef s = vardo::CFRunLoopSourceCreateForDescriptor(p[0], POLLIN, FdReady, &st);
        CFRunLoopAddSource(rl, s, CFSTR("private"));
        CFRunLoopAddSource(rl, s, kCFRunLoopDefaultMode);
        CFRunLoopRemoveSource(rl, s, kCFRunLoopDefaultMode);
        ASSERT_EQ(write(p[1], "abc", 3), 3);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunFinished);
        EXPECT_EQ(st.fired, 0);
        std::thread writer([rl, w = p[1]] {
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::sleep_for(1ms);
            ssize_t n = write(w, "def", 3);
            (void)n;
        });
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private"), 0, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(st.got, "abc");
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private"), 1e6, true), kCFRunLoopRunHandledSource);
        writer.join();
        EXPECT_EQ(st.got, "abcdef");
        CFRunLoopSourceInvalidate(s);
        EXPECT_FALSE(CFRunLoopContainsSource(rl, s, CFSTR("private")));
        CFRelease(s);
        close(p[0]);
        close(p[1]);
    });
}

TEST(RunLoop, CallOutsThatThrowAreContained) {
    OnThread([] {
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        Counter c;
        c.also = [] { throw std::runtime_error("boom"); };
        CFRunLoopSourceRef s = MakeSource(c);
        CFRunLoopAddSource(rl, s, kCFRunLoopDefaultMode);
        CFRunLoopSourceSignal(s);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(c.fired, 1);
        CFRunLoopSourceInvalidate(s);
        CFRelease(s);
    });
}

TEST(RunLoop, RunStopsFromAnotherThreadAndMainLoopIsShared) {
    CFRunLoopRef main = CFRunLoopGetMain();
    EXPECT_EQ(CFRunLoopGetCurrent(), main); // gtest runs cases on the main thread
    CFRunLoopRef other = nullptr;
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        EXPECT_EQ(CFRunLoopGetMain(), main);
        other = CFRunLoopGetCurrent();
        EXPECT_NE(other, main);
        Counter keep;
        CFRunLoopTimerRef far = MakeTimer(keep, 1e6);
        CFRunLoopAddTimer(other, far, kCFRunLoopDefaultMode);
        CFRunLoopStop(other); // a stop before the run, the race Haulier's threads have
        CFRunLoopRun();
        ran = true;
        CFRunLoopTimerInvalidate(far);
        CFRelease(far);
    });
    worker.join();
    EXPECT_TRUE(ran);
}

// The clock wakes every run loop from its own thread, which may still be advancing while the
// program exits: the loops' registry outlives the exit handlers.
TEST(RunLoopDeathTest, AClockStillAdvancingWhileTheProgramExitsWakesNoFreedLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            (void)CFRunLoopGetCurrent();
            auto* clock = new vardo::ManualClock;  // left running past the exit, as a follower is
            std::atomic<bool> started{false};
            std::thread([clock, &started] {
                for (;;) {
                    clock->Advance(std::chrono::milliseconds(1));
                    started = true;
                }
            }).detach();
            while (!started)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Whether the thread sleeps in the kernel, as a wait does.
bool Asleep(pid_t thread) {
    FILE* f = std::fopen(("/proc/self/task/" + std::to_string(thread) + "/stat").c_str(), "r");
    if (!f)
        return false;
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const char* end = std::strrchr(line, ')'); // after the thread's name, its state
    return n > 0 && end && end[1] == ' ' && end[2] == 'S';
}

} // namespace

// One wait serves both clocks. A wait begun on the real clock an hour before its deadline ends
// as soon as a replacement clock past the deadline is installed, as it ends at an advance of
// such a clock. A wait still running after half a minute is ended by hand and the case fails.
TEST(ClockWaits, AWaitBegunOnTheRealClockFollowsAClockInstalledPastItsDeadline) {
    enum class Wait { Sleeper, RunLoop, Descriptor };
    const std::pair<Wait, const char*> cases[] = {
        {Wait::Sleeper, "a sleeper"}, {Wait::RunLoop, "a run loop"}, {Wait::Descriptor, "a wait on a descriptor"}};
    for (const auto& [kind, name] : cases) {
        SCOPED_TRACE(name);
        const vardo::MonoDuration deadline = vardo::MonotonicNow() + 1h;
        vardo::Sleeper sleeper;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::atomic<CFRunLoopRef> loop{nullptr};
        std::atomic<pid_t> tid{0};
        std::promise<long> result;
        std::future<long> ended = result.get_future();
        std::thread waiter([&, kind = kind] {
            tid = gettid();
            switch (kind) {
            case Wait::Sleeper:
                sleeper.SleepUntil(deadline);
                result.set_value(0);
                break;
            case Wait::RunLoop: {
                Counter c;
                CFRunLoopSourceRef src = MakeSource(c);
                CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
                loop = CFRunLoopGetCurrent();
                result.set_value(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 3600, false));
                CFRunLoopSourceInvalidate(src);
                CFRelease(src);
                break;
            }
            case Wait::Descriptor:
                result.set_value(vardo::PollUntil(fds[0], POLLIN, deadline));
                break;
            }
        });
        // The clock moves once the wait has begun (a run takes its deadline when it starts).
        const auto bound = std::chrono::steady_clock::now() + 30s;
        while (!(tid && Asleep(tid) && (kind != Wait::RunLoop || (loop && CFRunLoopIsWaiting(loop)))) &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(1ms);
        const vardo::MonoDuration late = deadline + 1h;
        vardo::SetClockForTesting([late] { return late; });
        const bool done = ended.wait_for(30s) == std::future_status::ready;
        EXPECT_TRUE(done) << "the wait goes on by the real clock";
        if (!done) {
            sleeper.Wake();
            if (loop)
                CFRunLoopWakeUp(loop);
            const char byte = 0;
            EXPECT_EQ(write(fds[1], &byte, 1), 1);
        }
        waiter.join();
        EXPECT_EQ(ended.get(), kind == Wait::RunLoop ? long(kCFRunLoopRunTimedOut) : 0L);
        vardo::SetClockForTesting(nullptr);
        close(fds[0]);
        close(fds[1]);
    }
}
