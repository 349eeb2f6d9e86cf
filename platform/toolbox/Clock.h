// One injectable clock behind TickCount and every timeout of the system, so that
// tests advance time instead of sleeping.
#pragma once

#include "toolbox/MacTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vardo {

// Monotonic time since the process started (or since the test clock was installed).
using MonoDuration = std::chrono::nanoseconds;

MonoDuration MonotonicNow();

// A process started with VARDO_SHARED_CLOCK naming a file follows the time a test keeps there
// (eight bytes, nanoseconds, host order), as under a replacement clock: the test can slow the
// time of the programs it starts, or hold it still while it looks at their windows. A file not
// the user's own, writable by others or too short is refused with a message and the real clock
// kept.
constexpr const char* kSharedClockVariable = "VARDO_SHARED_CLOCK";

// Installs a replacement clock; pass nullptr to return to the real one. The listeners are
// called, as after an advance.
void SetClockForTesting(std::function<MonoDuration()> clock);

// Called after every advance of the manual clock and every move of the shared clock (from the
// advancing thread), and when a clock is installed or removed. Every wait for a deadline waits
// for the span left as the clock counts it, and listens here: the real clock's time passes
// during the wait, a replacement clock's moves wake it, so one wait serves both. Answers a
// token for RemoveClockListener.
int AddClockListener(std::function<void()> listener);
void RemoveClockListener(int token);

// The clock's time `seconds` from now (never more than a day ahead; nothing ahead for a
// negative span).
MonoDuration MonotonicAfter(double seconds);

// Sleeps on the injectable clock, which wakes them at each of its advances. Any number of
// threads may sleep on one sleeper at once; Wake ends their waits so that they look at their
// stop condition again.
class Sleeper {
public:
    Sleeper();
    // Until the clock reaches deadline, or sooner once stop (when given) answers true. A stop
    // nobody wakes the sleeper for is still seen within 50 ms.
    void SleepUntil(MonoDuration deadline, const std::function<bool()>& stop = {});
    void SleepFor(double seconds, const std::function<bool()>& stop = {});
    void Wake();

private:
    struct State;
    std::shared_ptr<State> fState;
};

// Where a thread stands in a sleep on the clock (a Sleeper's): the clock's time at which it last
// looked and found its deadline ahead and its stop not come, so that it sleeps on; nothing while
// that thread sleeps on no Sleeper. A test learns from it that a thread has seen the clock's
// move and still waits (the kernel's "asleep" is any wait, a contended lock too).
std::optional<MonoDuration> SleepLookedAt(std::thread::id thread);

// A sleep of the calling thread on the injectable clock with nothing to end it early.
void Nap(double seconds);

// A manual clock for tests: starts at zero and moves only when told.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    void Advance(MonoDuration d);
    void AdvanceTicks(uint32_t ticks);
    MonoDuration Now() const;

private:
    struct State;
    State* fState;
};

} // namespace vardo

// Ticks of 1/60 s since start-up.
UInt32 TickCount();
