// The threads of the test's own process as the kernel sees them: a test proves that a thread
// has reached a wait (it had its chance to act and did not), or that it is gone, by looking
// instead of sleeping.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vardo::test {

// The calling thread's kernel ID.
inline pid_t CurrentThreadID() { return pid_t(::syscall(SYS_gettid)); }

// The kernel's state letter of that thread of this process ('R' running, 'S' asleep in a wait,
// 'D' in the disk...), or 0 when the thread is gone.
inline char ThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');  // the name may hold blanks and parentheses
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : 0;
}

} // namespace vardo::test
