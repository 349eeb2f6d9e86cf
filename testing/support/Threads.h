// The threads of the test's own process as the kernel and the injectable clock see them: a
// test proves that a thread has reached a wait (it had its chance to act and did not), or that
// it is gone, by looking instead of sleeping.
#pragma once

#include "toolbox/Clock.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace vardo::test {

// The calling thread's kernel ID.
inline pid_t CurrentThreadID() { return pid_t(::syscall(SYS_gettid)); }

// The kernel's state letter of that thread of this process ('R' running, 'S' asleep, 'D' in
// the disk...), or 0 when the thread is gone. 'S' is any sleep (a contended lock, a poll, a
// condition) and never tells which wait a thread stands in: SleepsOnClockSince does for a
// sleep on the clock, NSLock::waiting for a lock.
inline char ThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');  // the name may hold blanks and parentheses
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : 0;
}

// True while the thread sleeps on the injectable clock (a Sleeper's wait) having looked at the
// clock at `at` or later and found its wait not over: it has seen the clock reach `at` and
// waits on. A thread that left its wait, or sleeps on anything else, does not count.
inline bool SleepsOnClockSince(std::thread::id thread, vardo::MonoDuration at) {
    const auto seen = vardo::SleepLookedAt(thread);
    return seen && *seen >= at;
}

} // namespace vardo::test
