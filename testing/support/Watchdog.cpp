/*
 * Keeps tests from hanging on a child process or a blocking read. RunBounded forks, then polls the
 * child every 10 ms against a steady-clock deadline, while LineReader measures its wait for a
 * whole line the same way and carries leftover bytes from one call to the next.
 */
#include "testing/support/Watchdog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardo::test {
namespace {

int StatusOf(int status) {
    // A child ended by SIGKILL (9) reads as 128 + 9 = 137, the same as one that exits with 137.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

int RunBounded(const std::function<int()>& body, std::chrono::seconds limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        int result = 1;
        try {
            result = body();
        } catch (...) {
            // The child's body failed: the 1 set above is its answer to the parent.
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice. Only the low 8 bits arrive: a body returning 256
        // reads as 0.
        _exit(result);
    }
    if (pid < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return StatusOf(status);
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child is still waited for, or it would stay a zombie; a signal only
            // restarts the wait.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        usleep(10000);
    }
}

const char* NameOf(NotAFile kind) {
    switch (kind) {
    case NotAFile::kFifo: return "a FIFO";
    case NotAFile::kDevice: return "a device";
    case NotAFile::kFolder: return "a folder";
    }
    return "?";
}

bool MakeNotAFile(NotAFile kind, const std::string& path) {
    switch (kind) {
    case NotAFile::kFifo: return mkfifo(path.c_str(), 0600) == 0;
    case NotAFile::kDevice: return symlink("/dev/zero", path.c_str()) == 0;
    case NotAFile::kFolder: return mkdir(path.c_str(), 0700) == 0;
    }
    return false;
}

std::vector<std::string> MakeNotFiles(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> paths{"/dev/null"};
    for (NotAFile kind : kNotFiles) {
        paths.push_back(folder + "/" + NameOf(kind) + suffix);
        if (!MakeNotAFile(kind, paths.back()))
            return {};
    }
    return paths;
}

bool LineReader::Pending(std::chrono::milliseconds patience) {
    if (!fBuffer.empty())
        return true;
    pollfd p{fFd, POLLIN, 0};
    // A closed pipe also makes poll answer above 0, so true does not promise a line.
    return poll(&p, 1, int(patience.count())) > 0;
}

bool LineReader::Next(std::string* line, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const size_t end = fBuffer.find('\n');
        if (end != std::string::npos) {
            *line = fBuffer.substr(0, end);
            fBuffer.erase(0, end + 1);
            return true;
        }
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on zero. Once the
        // deadline has passed, the clamp to 0 still takes input that is ready, where a negative
        // timeout would wait for ever.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fFd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = read(fFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        fBuffer.append(chunk, size_t(n));
    }
}

} // namespace vardo::test
