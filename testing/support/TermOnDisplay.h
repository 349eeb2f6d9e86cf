// A program of the suite on the test's X server (a test run there through KeyboardWalk.h's
// RunOnDisplay) ended with TERM while one of its alerts, sheets or dialogs is up: the program is
// started, its own windows are counted through the window manager's process IDs, keys go to it
// through the X server, and TERM goes once the windows asked for show. Header only.
#pragma once

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vardo::test {

// The program's visible windows (those the X server maps for its process).
inline int VisibleWindowsOf(pid_t pid) {
    const CommandResult r = RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::istringstream lines(r.out);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += !line.empty();
    return count;
}

// Waits, in real time and bounded, until the condition holds; false when it never did.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class ProgramOnDisplay {
public:
    explicit ProgramOnDisplay(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&fPid, args[0], nullptr, nullptr, args.data(), environ), 0);
    }
    ~ProgramOnDisplay() {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }
    pid_t Pid() const { return fPid; }
    // Until the program shows that many windows of its own (bounded).
    bool Shows(int windows) {
        return WaitFor([&] { return Running() && VisibleWindowsOf(fPid) >= windows; });
    }
    bool Running() {
        if (fPid <= 0)
            return false;
        int status = 0;
        if (waitpid(fPid, &status, WNOHANG) == fPid) {
            fPid = -1;
            fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    // Sends TERM and waits for the end (bounded); the exit status, 128 + signal when a signal
    // ended it, or -1 when it was still running after the bound (it is then killed).
    int Terminate(std::chrono::seconds bound = std::chrono::seconds(20)) {
        if (fPid > 0)
            kill(fPid, SIGTERM);
        if (!WaitFor([&] { return !Running(); }, bound))
            return -1;
        return fStatus;
    }

private:
    pid_t fPid = -1;
    int fStatus = -1;
};

} // namespace vardo::test
