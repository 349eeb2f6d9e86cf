/*
 * Runs child programs with posix_spawn, collects their output through pipes, and builds most of
 * the other helpers on that: the ffprobe readers, the ffmpeg makers and the private session bus
 * all go through RunCommand to Run. Clips and pictures pass through MakeWithFfmpeg, which copies
 * from a shared store when it can and otherwise makes the file and tries to store it. The
 * namespace and user probes fork instead, because they run a C++ body rather than a program, and
 * they hand its answer back as the child's exit status. RunAsUser belongs inside a
 * RunInUserNamespace body, where the process has the right to change its IDs.
 */
#include "testing/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vardo::test {

namespace fs = std::filesystem;

// mkdtemp writes the chosen name over the X's in place, hence the mutable string. When it fails
// fPath stays empty, which the destructor takes as nothing to remove.
TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        fPath = pattern;
}

TempFolder::~TempFolder() {
    if (fPath.empty())
        return;
    // Errors land in ec, since a destructor must not throw. The walk names a folder before it
    // descends into it, so the chmod comes in time for the next increment to open that folder.
    std::error_code ec;
    // A test may have taken its own rights away from a folder to provoke an error.
    for (auto it = fs::recursive_directory_iterator(fPath, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    ec.clear();
    fs::remove_all(fPath, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    // A folder that could not be made is not reported here: the open below fails then, and the
    // stream's state carries that to the result.
    std::error_code ec;
    if (fs::path parent = fs::path(path).parent_path(); !parent.empty())
        fs::create_directories(parent, ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(size));
    // The flush hands the buffered bytes to the system, so a full disk shows in the answer instead
    // of being lost in the stream's destructor.
    return bool(f.flush());
}

bool WriteFile(const std::string& path, std::string_view bytes) {
    return WriteFile(path, bytes.data(), bytes.size());
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return WriteFile(path, bytes.data(), bytes.size());
}

// Follows links: a link whose target is gone counts as missing, and a folder counts as existing.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Shared body of both RunCommand forms; without a limit the child stays in the caller's process
// group and the polls wait as long as it takes. The status stays -1 when argv is empty or no pipe
// could be made.
CommandResult Run(const std::vector<std::string>& argv, std::optional<std::chrono::seconds> limit) {
    CommandResult result;
    if (argv.empty())
        return result;
    // Close-on-exec keeps these descriptors out of the started program; the copies dup2 makes on 1
    // and 2 do not carry the flag and stay open there.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (limit) {
        // A group of its own, so that whatever it started can be ended with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child itself, which is why kill(-pid)
        // further down reaches all of it.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's own write ends are closed by now; otherwise the reads would never see the end
    // of the output. That end comes only when the last holder has closed the pipe, so a background
    // process that inherited it keeps the loop going after the program itself has left.
    if (rc == 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::seconds(0));
        bool killed = false;
        // Both pipes are drained together so that a chatty standard error cannot stall the child.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        // Pipes still to be read to their end. A finished one gets the descriptor -1, which poll
        // ignores.
        int open = 2;
        while (open > 0) {
            int wait = -1;
            if (limit) {
                // Rounded up, so that a remaining 0.4 ms counts as 1 ms and not as 0, which would
                // kill the group before its time.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    ::kill(-pid, SIGKILL);
                    killed = true;
                    break;
                }
                // At most a second for one poll, which also keeps a very long limit within an int;
                // the time left is worked out anew on each turn.
                wait = int(std::min<std::chrono::milliseconds::rep>(left.count(), 1000));
            }
            const int ready = ::poll(fds, 2, wait);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2 && ready > 0; ++i) {
                // A pipe whose writers are gone may report POLLHUP without POLLIN, and it takes a
                // read returning 0 to count it as finished.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[8192];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (killed) {
            // What is still in the pipes was written before the end.
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0)
                    continue;
                ::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
                // The descriptor no longer blocks: a process that had moved to another group
                // survives the kill and may hold the pipe open, and the read then fails instead of
                // waiting for it.
                char buffer[8192];
                for (ssize_t n; (n = ::read(fds[i].fd, buffer, sizeof buffer)) > 0;)
                    sinks[i]->append(buffer, size_t(n));
            }
            // Set over the status just collected, because the program itself may have left
            // normally while something it started held the pipes until the limit. The value is
            // 137.
            result.status = 128 + SIGKILL;
            result.err += "\n[" + argv[0] + " had not ended after " + std::to_string(limit->count()) +
                          " s: it and everything it started were killed]\n";
        }
    } else {
        // posix_spawnp returns the error number itself, so rc and not errno tells the reason.
        result.status = 127;
        result.err = std::string(argv[0]) + ": " + std::strerror(rc);
    }
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

} // namespace

CommandResult RunCommand(const std::vector<std::string>& argv) { return Run(argv, std::nullopt); }

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    return Run(argv, limit);
}

std::string OnXvfb() { return VARDO_ON_XVFB; }

bool ToolInstalled(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The output format drops section wrappers and key names, so a single entry leaves just its value
// once the line end is cut. With several entries the line breaks between the values remain.
std::string FfprobeValue(const std::string& path, const std::string& stream, const std::string& entry,
                         bool countFrames) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (countFrames)
        argv.push_back("-count_frames");
    if (!stream.empty())
        argv.insert(argv.end(), {"-select_streams", stream});
    argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", path});
    CommandResult r = RunCommand(argv);
    if (!r.ok())
        return {};
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    return r.out;
}

// The exit status is not looked at: a failed ffprobe yields whatever lines it printed, often none.
std::vector<std::string> FfprobeLines(const std::string& path, const std::string& entries,
                                      const std::string& stream) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (!stream.empty())
        argv.insert(argv.end(), {"-select_streams", stream});
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "csv=p=0", path});
    std::vector<std::string> lines;
    std::istringstream in(RunCommand(argv).out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

namespace {

// The log is overwritten on success too, with whatever ffmpeg printed.
bool RunFfmpeg(std::vector<std::string> args, std::string* log) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    CommandResult r = RunCommand(args);
    if (log)
        *log = r.err + r.out;
    return r.ok();
}

// The ffmpeg on PATH as a key: its resolved path, size and change time.
std::string FfmpegIdentity() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::error_code ec;
        // canonical follows links to the real file and fails where there is none, which moves the
        // search on to the next folder.
        const fs::path tool = fs::canonical(fs::path(dir.empty() ? "." : dir) / "ffmpeg", ec);
        struct stat st {};
        if (!ec && ::stat(tool.c_str(), &st) == 0 && ::access(tool.c_str(), X_OK) == 0)
            return tool.string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                   std::to_string(st.st_ctim.tv_nsec);
    }
    // No ffmpeg was found; the caller then bypasses the store and lets the run itself report the
    // failure.
    return {};
}

// Whether every input of the arguments is one ffmpeg generates ("-f lavfi -i ..."): then the
// output depends on the arguments alone.
bool GeneratedInputsOnly(const std::vector<std::string>& args) {
    // {"-f", "lavfi", "-i", "testsrc"} passes, as the two words before "-i" match; {"-i", "a.avi"}
    // does not. An option between "lavfi" and "-i" is refused as well, which costs only the use of
    // the store.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "-i" && (i < 2 || args[i - 2] != "-f" || args[i - 1] != "lavfi"))
            return false;
    return true;
}

bool SameFileText(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open() &&
           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == text;
}

} // namespace

bool MakeWithFfmpeg(const std::vector<std::string>& args, const std::string& out, std::string* log) {
    std::vector<std::string> all = args;
    all.push_back(out);
    const char* store = std::getenv("VARDO_FIXTURE_STORE");
#ifdef VARDO_FIXTURE_STORE
    if (!store)
        store = VARDO_FIXTURE_STORE;
#endif
    if (!store || !*store || !GeneratedInputsOnly(args))
        return RunFfmpeg(all, log);
    const std::string extension = fs::path(out).extension().string();
    std::string key = FfmpegIdentity();
    if (key.empty())
        return RunFfmpeg(all, log);
    // The zero byte keeps the words apart: "ab", "c" and "a", "bc" would otherwise give the same
    // key. No argument can hold one, since they are passed as C strings.
    for (const std::string& a : args)
        key += '\0' + a;
    key += '\0' + extension;
    char name[32];
    // The file name is only a hash of the key. The whole key lies beside the media and is compared
    // before use, so another key with the same hash is noticed and the fixture made again.
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(key));
    const fs::path folder(store);
    const std::string entry = (folder / (name + extension)).string(), keyFile = (folder / name).string() + ".key";
    std::error_code ec;
    // Made by an earlier call (of any test program of the build): a copy of it.
    if (SameFileText(keyFile, key) && fs::copy_file(entry, out, fs::copy_options::overwrite_existing, ec)) {
        if (log)
            log->clear();
        return true;
    }
    // Made here, under a name of this process, and kept under the key's name once whole; two
    // programs making the same fixture at once both keep a whole one.
    fs::create_directories(folder, ec);
    // The counter separates calls and threads within this process, the process ID separates
    // programs.
    static std::atomic<unsigned> made{0};
    const std::string mine =
        (folder / (std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(made++))).string();
    std::vector<std::string> here = args;
    here.push_back(mine + extension);
    if (!RunFfmpeg(here, log))
        return false;
    // A rename within one folder replaces the name in one step, so no reader meets a half-written
    // file. One that finds the key before any media is there fails to copy and makes its own.
    bool kept = WriteFile(mine + ".key", key) && ::rename((mine + ".key").c_str(), keyFile.c_str()) == 0 &&
                ::rename((mine + extension).c_str(), entry.c_str()) == 0;
    // A store that cannot be written must not fail the test: the fixture is made again, straight
    // at its destination.
    if (!kept) {
        ::unlink((mine + ".key").c_str());
        ::unlink((mine + extension).c_str());
        return RunFfmpeg(all, log);
    }
    return fs::copy_file(entry, out, fs::copy_options::overwrite_existing, ec) || RunFfmpeg(all, log);
}

namespace {

// Stream formatting gives "1" and "0.5", where std::to_string would give "1.000000" and
// "0.500000".
std::string Number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
} // namespace

bool MakeCameraClip(const std::string& path, const CameraClip& clip, std::string* log) {
    // The defaults give "testsrc=size=160x120:rate=15". Neither this source nor the sine ends by
    // itself; the -t placed after the inputs bounds the output.
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  clip.pattern + "=size=" + std::to_string(clip.width) + "x" +
                                      std::to_string(clip.height) + ":rate=" + std::to_string(clip.fps)};
    if (clip.sampleRate)
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(clip.sampleRate)});
    args.insert(args.end(), {"-t", Number(clip.seconds), "-c:v", "mjpeg", "-q:v", std::to_string(clip.quality)});
    if (!clip.pixelFormat.empty())
        args.insert(args.end(), {"-pix_fmt", clip.pixelFormat});
    if (clip.sampleRate)
        args.insert(args.end(), {"-c:a", "pcm_s16le", "-ac", std::to_string(clip.channels)});
    return MakeWithFfmpeg(args, path, log);
}

bool MakeTestPicture(const std::string& path, int width, int height, std::string* log) {
    return MakeWithFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v", "1"},
        path, log);
}

namespace {

int StatusOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return StatusOf(status);
}

// The text goes in a single write, because the kernel accepts a namespace's ID map only once and
// whole.
bool WriteProcFile(pid_t pid, const char* leaf, const std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + leaf;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

} // namespace

int RunInUserNamespace(const std::function<int()>& body, std::string* why) {
    // The two processes take turns over these pipes: the child reports 'u' (namespace made) or 'n'
    // on ready, the parent answers 'g' (IDs mapped) or 'x' on go. The child must not take on
    // root's ID before the mapping exists.
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return *why = "no pipe", -1;
    if (pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return *why = "no pipe", -1;
    }
    // Exit status reserved for a failed setup, so a body must not return it as its own answer.
    constexpr int kCannot = 125;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        char c = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 'u' : 'n';
        if (::write(ready[1], &c, 1) != 1 || c != 'u')
            _exit(kCannot);
        // The parent maps the IDs (only it may map more than one); then this process is root
        // of the namespace and makes its own /tmp.
        if (::read(go[0], &c, 1) != 1 || c != 'g' || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0)
            _exit(kCannot);
        int result = 1;
        try {
            result = body();
        } catch (...) {
            // The child's body failed: the 1 set above is its answer to the parent.
        }
        // _exit skips the exit handlers and stream buffers inherited from the test program, which
        // would otherwise run or be written twice. Only the low 8 bits of the result reach the
        // parent.
        _exit(result);
    }
    ::close(ready[1]);
    ::close(go[0]);
    if (pid < 0) {
        ::close(ready[0]);
        ::close(go[1]);
        return *why = "fork failed", -1;
    }
    // A child that died before reporting closes its end, the read gives 0 bytes, and that counts
    // as not made.
    char c = 0;
    const bool made = ::read(ready[0], &c, 1) == 1 && c == 'u';
    // First ID inside, first ID outside, count: each ID maps to itself, from 0 to 4294967294.
    const std::string all = "0 0 4294967295\n";
    const bool mapped = made && WriteProcFile(pid, "uid_map", all) && WriteProcFile(pid, "gid_map", all);
    c = mapped ? 'g' : 'x';
    (void)!::write(go[1], &c, 1);
    ::close(ready[0]);
    ::close(go[1]);
    const int status = Wait(pid);
    // Checked from the earliest step on, since the child leaves with kCannot after a refused
    // namespace and a refused mapping alike; the status alone could not tell the causes apart.
    if (!made)
        return *why = "this machine refuses new user namespaces", -1;
    if (!mapped)
        return *why = "no right to map a second user into a namespace (needs CAP_SETUID)", -1;
    if (status == kCannot)
        return *why = "the namespace could not have its own /tmp", -1;
    return status;
}

// The user ID goes last: once it is no longer root's, the process may not change its groups.
// Setting the real, effective and saved IDs together leaves no way back. A refused change ends the
// child with 126.
int RunAsUser(unsigned id, const std::function<int()>& as) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
            _exit(126);
        int result = 1;
        try {
            result = as();
        } catch (...) {
            // The child's body failed: the 1 set above is its answer to the parent.
        }
        _exit(result);
    }
    return pid < 0 ? -1 : Wait(pid);
}

OwnSessionBus::OwnSessionBus() {
    // The daemon forks and prints its address and process ID before the first process leaves.
    const CommandResult r =
        RunCommand({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, std::chrono::seconds(30));
    std::istringstream lines(r.out);
    std::string address, pid;
    if (!r.ok() || !std::getline(lines, address) || !std::getline(lines, pid) || address.empty() ||
        std::atoi(pid.c_str()) <= 0) {
        // fPid stays 0, so started() is false and the destructor leaves the environment alone.
        fError = "dbus-daemon: " + r.err;
        return;
    }
    fPid = std::atoi(pid.c_str());
    // Whether the variable existed is kept apart from its text, so that the destructor can unset
    // it again rather than leave it empty. The text is copied before setenv replaces it.
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) {
        fHadAddress = true;
        fOldAddress = old;
    }
    // Run passes environ on to its children, so commands started from here on find this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

OwnSessionBus::~OwnSessionBus() {
    if (fPid <= 0)
        return;
    // Skipped when the test already ended the session itself; the old address is put back in
    // either case.
    if (!fEnded)
        End(SIGKILL);
    if (fHadAddress)
        setenv("DBUS_SESSION_BUS_ADDRESS", fOldAddress.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void OwnSessionBus::End(int signal) {
    // Once only: the daemon is not this process's child, so its number may soon be another's.
    if (fPid > 0 && !fEnded)
        kill(fPid, signal);
    fEnded = true;
}

} // namespace vardo::test
