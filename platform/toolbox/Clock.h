// One injectable clock behind TickCount and every timeout of the system, so that
// tests advance time instead of sleeping.
#pragma once

#include "toolbox/MacTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace vardo {

// Monotonic time since the process started (or since the test clock was installed).
using MonoDuration = std::chrono::nanoseconds;

MonoDuration MonotonicNow();

// Installs a replacement clock; pass nullptr to return to the real one.
void SetClockForTesting(std::function<MonoDuration()> clock);

// True while a replacement clock is installed: waits then cannot sleep until a deadline of
// real time and must be woken by the clock's advances instead.
bool ClockIsForTesting();

// Called after every advance of the manual clock (from the advancing thread), so that loops
// waiting for a deadline look at the time again. Answers a token for RemoveClockListener.
int AddClockListener(std::function<void()> listener);
void RemoveClockListener(int token);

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
