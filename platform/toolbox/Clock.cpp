#include "toolbox/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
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

// The time a test keeps in the file VARDO_SHARED_CLOCK names, or null (no such variable, or a
// file refused).
const int64_t* MapSharedClock() {
    const char* path = std::getenv(kSharedClockVariable);
    if (!path || !*path)
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const char* refused = nullptr;
    if (fd < 0)
        refused = "cannot be opened";
    else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022))
        refused = "is not a file of this user's alone";
    else if (st.st_size < off_t(sizeof(int64_t)))
        refused = "holds no time";
    void* mapped = refused ? MAP_FAILED : mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0)
        close(fd);
    if (refused || mapped == MAP_FAILED) {
        std::fprintf(stderr, "%s: %s %s; the real clock is used\n", kSharedClockVariable, path,
                     refused ? refused : "cannot be mapped");
        return nullptr;
    }
    return static_cast<const int64_t*>(mapped);
}

MonoDuration ReadShared(const int64_t* shared) {
    return MonoDuration(__atomic_load_n(shared, __ATOMIC_ACQUIRE));
}

// Followed from the first look at the clock on: its time replaces the real one, and a thread
// wakes the waits at each of its moves as a manual clock's advance does.
void FollowSharedClock() {
    static const bool followed = [] {
        const int64_t* shared = MapSharedClock();
        if (!shared)
            return false;
        {
            std::lock_guard<std::mutex> lock(gClockMutex);
            Clock() = [shared] { return ReadShared(shared); };
        }
        std::thread([shared] {
            MonoDuration seen = ReadShared(shared);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (const MonoDuration now = ReadShared(shared); now != seen) {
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

bool ClockIsForTesting() {
    FollowSharedClock();
    std::lock_guard<std::mutex> lock(gClockMutex);
    return bool(Clock());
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
    std::lock_guard<std::mutex> lock(gClockMutex);
    Clock() = std::move(clock);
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
    NotifyListeners();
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
    return MonotonicNow() + duration_cast<MonoDuration>(duration<double>(span));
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
        while (!(stop && stop()) && MonotonicNow() < deadline) {
            // A test clock's time passes only at its advances, which wake this wait; the
            // bounded wait covers a stop no one wakes the sleeper for.
            MonoDuration wait = milliseconds(20);
            if (!ClockIsForTesting()) {
                wait = deadline - MonotonicNow();
                if (stop)
                    wait = std::min<MonoDuration>(wait, milliseconds(50));
            }
            state->cond.wait_for(lock, wait);
        }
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
    auto ns = vardo::MonotonicNow().count();
    return UInt32((ns * 60) / 1000000000LL);
}
