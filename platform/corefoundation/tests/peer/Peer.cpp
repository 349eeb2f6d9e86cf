/*
 * Starts the test peer with its standard output on a pipe and reports what it prints. RunPeer
 * reads to the end of output and then reaps the process; StartPeer returns after the first line
 * and leaves it running, so its pid must go to StopPeer.
 */
#include "corefoundation/tests/peer/Peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
pid_t Spawn(const std::vector<std::string>& args, int* outFd) {
    int p[2];
    if (pipe(p) != 0)
        return -1;
    std::vector<std::string> all{CF_TEST_PEER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held this write end, reads would never see end of file.
    close(p[1]);
    *outFd = p[0];
    return pid;
}
} // namespace

PeerResult RunPeer(const std::vector<std::string>& args) {
    PeerResult r;
    int fd;
    pid_t pid = Spawn(args, &fd);
    char buf[4096];
    ssize_t n;
    // Draining before waitpid keeps a peer from blocking on a full pipe.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(fd);
    int st;
    // Death by signal leaves status at -1.
    if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

pid_t StartPeer(const std::vector<std::string>& args, std::string* firstLine) {
    int fd;
    pid_t pid = Spawn(args, &fd);
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        firstLine->push_back(c);
    close(fd);
    return pid;
}

void StopPeer(pid_t pid, int sig) {
    // To kill, -1 means every process it may signal, and 0 the caller's own group.
    if (pid <= 0)
        return;
    kill(pid, sig);
    int st;
    waitpid(pid, &st, 0);
}
