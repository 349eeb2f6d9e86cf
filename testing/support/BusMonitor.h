// dbus-monitor on the test's session bus, by default watching the calls that carry Apple events
// between programs: each call's event class and ID, and its wire form, in the order the bus saw
// them. The tests of programs in other processes read what those programs sent from it; with
// another match rule, its text is what dbus-monitor printed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vardo::test {

class BusMonitor {
public:
    struct Call {
        std::uint32_t eventClass = 0, eventID = 0;
        std::vector<std::uint8_t> wire;
    };

    explicit BusMonitor(std::string match = "type='method_call',interface='com.vardo.AppleEvent',member='Send'") {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::vector<std::string> args{"dbus-monitor", "--session", std::move(match)};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        EXPECT_EQ(posix_spawnp(&fPid, "dbus-monitor", &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        fOut = p[0];
    }
    ~BusMonitor() {
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
        close(fOut);
    }
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    // Reads until `done` holds for the calls seen (or the monitor ends, or `limit` passes).
    template <class F>
    bool ReadUntil(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(Calls()) && std::chrono::steady_clock::now() < end)
            if (!Read())
                break;
        return done(Calls());
    }
    // Reads until the text printed holds `what` (or the monitor ends, or `limit` passes).
    bool ReadUntilText(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (fText.find(what) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (!Read())
                break;
        return fText.find(what) != std::string::npos;
    }
    // The monitor is listening once the bus has given it its name.
    bool Listening() { return ReadUntilText("NameAcquired"); }
    // What the monitor printed so far.
    const std::string& Text() const { return fText; }
    // The calls printed whole so far: the event's class and ID, then its wire form.
    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        std::istringstream in(fText);
        std::string line;
        Call call;
        enum { Outside, Head, InBytes } state = Outside;
        int numbers = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != ' ') {
                // A new message: a call is taken only once its bytes were closed.
                state = line.find("member=Send") != std::string::npos ? Head : Outside;
                call = {};
                numbers = 0;
            } else if (state == Head && line.rfind("   uint32 ", 0) == 0 && numbers < 2) {
                (numbers++ == 0 ? call.eventClass : call.eventID) = std::uint32_t(std::stoul(line.substr(10)));
            } else if (state == Head && line.rfind("   array of bytes [", 0) == 0) {
                state = InBytes;
            } else if (state == InBytes && line.rfind("   ]", 0) == 0) {
                calls.push_back(call);
                state = Outside;
            } else if (state == InBytes) {
                std::istringstream hex(line);
                unsigned b;
                while (hex >> std::hex >> b)
                    call.wire.push_back(std::uint8_t(b));
            }
        }
        return calls;
    }

private:
    // What the monitor printed within a short real wait; false once it has ended.
    bool Read() {
        pollfd q{fOut, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0)
            return true;
        char buf[4096];
        ssize_t n = read(fOut, buf, sizeof buf);
        if (n <= 0)
            return false;
        fText.append(buf, size_t(n));
        return true;
    }

    pid_t fPid = -1;
    int fOut = -1;
    std::string fText;
};

} // namespace vardo::test
