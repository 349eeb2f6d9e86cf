#include "toolbox/Clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo {
namespace {

// The clock and its listeners are never destroyed: a thread still running while the program
// exits (a worker napping at quit) may read the clock or stop listening after the exit handlers.
std::mutex gClockMutex;
std::function<MonoDuration()>& Clock() {
    static auto* clock = new std::function<MonoDuration()>;
    return *clock;
}

MonoDuration RealNow() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<MonoDuration>(std::chrono::steady_clock::now() - start);
}

void NotifyListeners();

// The shared clock's time is bounded so that any span the system adds to it (a day at most,
// through MonotonicAfter) stays far from overflowing.
constexpr MonoDuration kLatestSharedTime = MonoDuration::max() / 4;

// The descriptor of the time a test keeps in the file VARDO_SHARED_CLOCK names, or -1 (no
// such variable, or a file refused: anything but a regular file of this user's own that others
// may not write and that holds a time). Opened without waiting (a FIFO planted at the name would
// block the open for good) and read with pread, never mapped: a file cut short while followed
// then answers less than a time instead of killing the program.
int OpenSharedClock() {
    const char* path = std::getenv(kSharedClockVariable);
    if (!path || !*path)
        return -1;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    const char* refused = nullptr;
    if (fd < 0)
        refused = "cannot be opened";
    else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022))
        refused = "is not a file of this user's alone";
    else if (st.st_size < off_t(sizeof(int64_t)))
        refused = "holds no time";
    if (refused) {
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "%s: %s %s; the real clock is used\n", kSharedClockVariable, path, refused);
        return -1;
    }
    return fd;
}

// The file's time, bounded to [0, kLatestSharedTime]. The test stores it while it may be read,
// so two reads that agree are taken; a file cut short keeps the last time read.
MonoDuration ReadShared(int fd) {
    static std::atomic<int64_t> last{0};
    int64_t seen = 0, again = 0;
    for (int tries = 0; tries < 3; ++tries) {
        if (pread(fd, &seen, sizeof seen, 0) != ssize_t(sizeof seen) ||
            pread(fd, &again, sizeof again, 0) != ssize_t(sizeof again))
            return MonoDuration(last.load());
        if (seen == again)
            break;
    }
    const int64_t bounded = std::clamp<int64_t>(again, 0, kLatestSharedTime.count());
    last.store(bounded);
    return MonoDuration(bounded);
}

// Followed from the first look at the clock on: its time replaces the real one, and a thread
// wakes the waits at each of its moves as a manual clock's advance does.
void FollowSharedClock() {
    static const bool followed = [] {
        const int fd = OpenSharedClock();
        if (fd < 0)
            return false;
        {
            std::lock_guard<std::mutex> lock(gClockMutex);
            Clock() = [fd] { return ReadShared(fd); };
        }
        std::thread([fd] {
            MonoDuration seen = ReadShared(fd);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (const MonoDuration now = ReadShared(fd); now != seen) {
                    seen = now;
                    NotifyListeners();
                }
            }
        }).detach();
        return true;
    }();
    (void)followed;
}

} // namespace

MonoDuration MonotonicNow() {
    FollowSharedClock();
    std::function<MonoDuration()> c;
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        c = Clock();
    }
    return c ? c() : RealNow();
}

namespace {
std::mutex gListenerMutex;
std::map<int, std::function<void()>>& Listeners() {
    static auto* listeners = new std::map<int, std::function<void()>>;
    return *listeners;
}
int gNextListener = 1;

void NotifyListeners() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> lock(gListenerMutex);
        for (auto& [token, fn] : Listeners())
            copy.push_back(fn);
    }
    for (auto& fn : copy)
        fn();
}
} // namespace

int AddClockListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(gListenerMutex);
    int token = gNextListener++;
    Listeners().emplace(token, std::move(listener));
    return token;
}

void RemoveClockListener(int token) {
    std::lock_guard<std::mutex> lock(gListenerMutex);
    Listeners().erase(token);
}

void SetClockForTesting(std::function<MonoDuration()> clock) {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        Clock() = std::move(clock);
    }
    // Another clock is another time: every wait looks at its deadline again.
    NotifyListeners();
}

struct ManualClock::State {
    std::mutex m;
    MonoDuration now{0};
};

ManualClock::ManualClock() : fState(new State) {
    State* s = fState;
    SetClockForTesting([s] {
        std::lock_guard<std::mutex> lock(s->m);
        return s->now;
    });
}

ManualClock::~ManualClock() {
    SetClockForTesting(nullptr);
    delete fState;
}

void ManualClock::Advance(MonoDuration d) {
    {
        std::lock_guard<std::mutex> lock(fState->m);
        fState->now += d;
    }
    NotifyListeners();
}

void ManualClock::AdvanceTicks(uint32_t ticks) {
    // Rounded up so that advancing n ticks always moves TickCount by exactly n.
    Advance(MonoDuration((int64_t(ticks) * 1000000000LL + 59) / 60));
}

MonoDuration ManualClock::Now() const {
    std::lock_guard<std::mutex> lock(fState->m);
    return fState->now;
}

MonoDuration MonotonicAfter(double seconds) {
    using namespace std::chrono;
    const double span = seconds > 0 ? std::min(seconds, 86400.0) : 0.0;
    const MonoDuration now = MonotonicNow();
    const MonoDuration step = duration_cast<MonoDuration>(duration<double>(span));
    // A replacement clock may stand anywhere: the sum saturates rather than wrap into the past.
    return now > MonoDuration::max() - step ? MonoDuration::max() : now + step;
}

namespace {
// The threads asleep on a Sleeper, with the time each last looked at (SleepLookedAt).
std::mutex gSleepingMutex;
std::map<std::thread::id, MonoDuration>& Sleeping() {
    static auto* sleeping = new std::map<std::thread::id, MonoDuration>;
    return *sleeping;
}
} // namespace

std::optional<MonoDuration> SleepLookedAt(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(gSleepingMutex);
    const auto it = Sleeping().find(thread);
    return it == Sleeping().end() ? std::nullopt : std::optional<MonoDuration>(it->second);
}

// The clock's listeners may still be called once removed: they hold the wait's state.
struct Sleeper::State {
    std::mutex m;
    std::condition_variable cond;
};

Sleeper::Sleeper() : fState(std::make_shared<State>()) {}

void Sleeper::SleepUntil(MonoDuration deadline, const std::function<bool()>& stop) {
    using namespace std::chrono;
    std::shared_ptr<State> state = fState;
    int token = AddClockListener([state] {
        std::lock_guard<std::mutex> lock(state->m);
        state->cond.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(state->m);
        for (MonoDuration now = MonotonicNow(); !(stop && stop()) && now < deadline; now = MonotonicNow()) {
            // The span left, as the clock counts it: real time passes on its own, and every
            // move of a replacement clock wakes this wait through its listener. A stop no one
            // wakes the sleeper for is looked at every 50 ms.
            MonoDuration wait = std::min<MonoDuration>(deadline - now, hours(24));
            if (stop)
                wait = std::min<MonoDuration>(wait, milliseconds(50));
            {
                std::lock_guard<std::mutex> sleeping(gSleepingMutex);
                Sleeping()[std::this_thread::get_id()] = now;
            }
            state->cond.wait_for(lock, wait);
        }
    }
    {
        std::lock_guard<std::mutex> sleeping(gSleepingMutex);
        Sleeping().erase(std::this_thread::get_id());
    }
    RemoveClockListener(token);
}

void Sleeper::SleepFor(double seconds, const std::function<bool()>& stop) {
    SleepUntil(MonotonicAfter(seconds), stop);
}

void Sleeper::Wake() {
    std::lock_guard<std::mutex> lock(fState->m);
    fState->cond.notify_all();
}

void Nap(double seconds) { Sleeper().SleepFor(seconds); }

} // namespace vardo

UInt32 TickCount() {
    // Whole seconds and the rest apart, so that no time a clock may give overflows.
    const int64_t ns = vardo::MonotonicNow().count();
    const int64_t second = 1000000000LL;
    return UInt32(uint64_t(ns / second) * 60 + uint64_t((ns % second) * 60 / second));
}
