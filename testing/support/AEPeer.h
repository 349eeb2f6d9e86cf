// The peer program of the Apple-event tests (a second process owning a signature) with a pipe
// on its standard output, and events addressed by signature.
#pragma once

#include "appleevents/AppleEvents.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vardo::test {

// The peer program with a pipe on its standard output.
class Peer {
public:
    explicit Peer(std::vector<std::string> args, std::vector<std::string> env = {}) {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::vector<std::string> all{AE_TEST_PEER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
            envs.emplace_back(*e);
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        EXPECT_EQ(posix_spawn(&fPid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        fOut = p[0];
    }
    ~Peer() {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        close(fOut);
    }
    // The next line of output, or "" once the peer ended or after a long real wait.
    std::string Line() {
        for (int i = 0; i < 400; ++i) {
            auto nl = fBuf.find('\n');
            if (nl != std::string::npos) {
                std::string line = fBuf.substr(0, nl);
                fBuf.erase(0, nl + 1);
                return line;
            }
            pollfd q{fOut, POLLIN, 0};
            if (poll(&q, 1, 50) > 0) {
                char buf[512];
                ssize_t n = read(fOut, buf, sizeof buf);
                if (n <= 0)
                    return "";
                fBuf.append(buf, size_t(n));
            }
        }
        return "";
    }
    int Wait() {
        int st = 0;
        waitpid(fPid, &st, 0);
        fPid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    pid_t fPid = -1;

private:
    int fOut = -1;
    std::string fBuf;
};

inline AppleEvent EventTo(OSType sig, AEEventClass cls, AEEventID id) {
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    AECreateAppleEvent(cls, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    AEDisposeDesc(&target);
    return e;
}

} // namespace vardo::test
