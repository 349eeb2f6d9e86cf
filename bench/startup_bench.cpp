// Start to first window: Cineloom and Stillpick started as whole processes with no document,
// beside a minimal Qt 6 Widgets program showing one window (startup_anchor), on an X display
// with a window manager (without a display the bench starts itself again under xvfb-run with
// openbox; without a session bus, under dbus-run-session). Each start is timed from the spawn
// until a top-level window whose _NET_WM_PID is the child's is viewable (polled over X, as a
// person waits for the window), and the child's peak resident memory (VmHWM), proportional set
// (Pss) and shared libraries mapped are read at that moment; then the child is ended. Programs
// start in turns (the order turning each round), one unmeasured warm-up each, medians of --runs.
//
//   startup_bench [--runs N]
//
// Target: speed ratio (anchor time / ours) >= 0.9, peak memory ratio (ours / anchor) <= 1.3.
#include "testing/support/TestSupport.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Self() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The X side of the wait: whether a viewable window anywhere under the root carries the pid.
class Display {
public:
    Display() {
        fConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(fConnection))
            return;
        fRoot = xcb_setup_roots_iterator(xcb_get_setup(fConnection)).data->root;
        xcb_intern_atom_reply_t* a =
            xcb_intern_atom_reply(fConnection, xcb_intern_atom(fConnection, 0, 11, "_NET_WM_PID"), nullptr);
        if (a) {
            fPidAtom = a->atom;
            free(a);
        }
    }
    ~Display() { xcb_disconnect(fConnection); }
    bool ok() const { return !xcb_connection_has_error(fConnection) && fPidAtom != XCB_NONE; }

    bool Shows(pid_t pid) { return Search(fRoot, pid, 0); }

private:
    bool Search(xcb_window_t w, pid_t pid, int depth) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(fConnection, xcb_query_tree(fConnection, w), nullptr);
        if (!tree)
            return false;
        const int n = xcb_query_tree_children_length(tree);
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        std::vector<xcb_window_t> children(kids, kids + n);
        free(tree);
        // Ask every child at once, then read the answers: one round trip per level.
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_property_cookie_t> props;
        for (xcb_window_t c : children) {
            attrs.push_back(xcb_get_window_attributes(fConnection, c));
            props.push_back(xcb_get_property(fConnection, 0, c, fPidAtom, XCB_ATOM_CARDINAL, 0, 1));
        }
        std::vector<xcb_window_t> deeper;
        bool found = false;
        for (size_t i = 0; i < children.size(); ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(fConnection, attrs[i], nullptr);
            xcb_get_property_reply_t* p = xcb_get_property_reply(fConnection, props[i], nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            if (viewable && p && xcb_get_property_value_length(p) == 4 &&
                *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid))
                found = true;
            if (viewable)
                deeper.push_back(children[i]);
            free(a);
            free(p);
        }
        if (found)
            return true;
        // The window manager reparents clients into its frames: two levels down is enough.
        if (depth < 2)
            for (xcb_window_t c : deeper)
                if (Search(c, pid, depth + 1))
                    return true;
        return false;
    }

    xcb_connection_t* fConnection = nullptr;
    xcb_window_t fRoot = XCB_NONE;
    xcb_atom_t fPidAtom = XCB_NONE;
};

struct Start {
    double seconds = -1; // spawn to the first viewable window
    double hwmMiB = 0;   // VmHWM at that moment
    double pssMiB = 0;   // Pss at that moment
    double libraries = 0;
    double cpu = 0;      // CPU seconds of the whole process (it ends right after the window)
};

double StatusKiB(const std::string& file, const char* key) {
    std::ifstream in(file);
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atof(line.c_str() + n);
    return 0;
}

int Libraries(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            seen.insert(line.substr(slash));
    }
    return int(seen.size());
}

bool Measure(Display& display, const std::string& program, Start* out) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double t0 = Now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    *out = Start{};
    const std::string proc = "/proc/" + std::to_string(pid);
    int status = 0;
    bool exited = false;
    while (Now() - t0 < 60) {
        if (display.Shows(pid)) {
            out->seconds = Now() - t0;
            out->hwmMiB = StatusKiB(proc + "/status", "VmHWM:") / 1024;
            out->pssMiB = StatusKiB(proc + "/smaps_rollup", "Pss:") / 1024;
            out->libraries = Libraries(pid);
            break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rusage u{};
    if (!exited) {
        kill(pid, SIGTERM);
        const double stop = Now();
        while (wait4(pid, &status, WNOHANG, &u) == 0) {
            if (Now() - stop > 10)
                kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        out->cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return out->seconds >= 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Orchestrate(int runs) {
    Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }
    // The programs' settings stay in a folder of the bench's own, kept across the runs (the
    // warm-up makes whatever a first start makes).
    vardo::test::TempFolder settings("startup-bench");
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string apps = STARTUP_APPLICATIONS_DIR;
    struct Program {
        const char* name;
        std::string path;
        std::vector<Start> starts;
    } programs[] = {
        {"anchor (minimal Qt)", STARTUP_ANCHOR, {}},
        {"Cineloom", apps + "/Cineloom/Cineloom.app/Contents/MacOS/Cineloom", {}},
        {"Stillpick", apps + "/Stillpick/Stillpick.app/Contents/MacOS/Stillpick", {}},
    };
    constexpr int kPrograms = 3;
    std::printf("load before: %s\n", Load().c_str());
    for (Program& p : programs) {
        Start warm;
        if (!Measure(display, p.path, &warm)) {
            std::fprintf(stderr, "startup_bench: %s showed no window\n", p.path.c_str());
            return 1;
        }
    }
    for (int r = 0; r < runs; ++r)
        for (int k = 0; k < kPrograms; ++k) {
            Program& p = programs[(r + k) % kPrograms];
            Start s;
            if (!Measure(display, p.path, &s)) {
                std::fprintf(stderr, "startup_bench: %s showed no window\n", p.path.c_str());
                return 1;
            }
            std::printf("run %d %-20s %7.1f ms  VmHWM %5.1f MiB  Pss %5.1f MiB  %3.0f libraries  cpu %5.0f ms\n",
                        r, p.name, 1000 * s.seconds, s.hwmMiB, s.pssMiB, s.libraries, 1000 * s.cpu);
            p.starts.push_back(s);
        }
    Start med[kPrograms];
    for (int i = 0; i < kPrograms; ++i) {
        auto pick = [&](double Start::*m) {
            std::vector<double> v;
            for (const Start& s : programs[i].starts)
                v.push_back(s.*m);
            return Median(v);
        };
        med[i] = {pick(&Start::seconds), pick(&Start::hwmMiB), pick(&Start::pssMiB),
                  pick(&Start::libraries), pick(&Start::cpu)};
        std::printf("median %-20s %7.1f ms  VmHWM %5.1f MiB  Pss %5.1f MiB  %3.0f libraries  cpu %5.0f ms\n",
                    programs[i].name, 1000 * med[i].seconds, med[i].hwmMiB, med[i].pssMiB,
                    med[i].libraries, 1000 * med[i].cpu);
    }
    for (int i = 1; i < kPrograms; ++i)
        std::printf("%s: speed ratio (anchor / ours) %.2f (target >= 0.9), peak memory ratio "
                    "(ours / anchor) %.2f (target <= 1.3), Pss ratio %.2f\n",
                    programs[i].name, med[0].seconds / med[i].seconds, med[i].hwmMiB / med[0].hwmMiB,
                    med[i].pssMiB / med[0].pssMiB);
    std::printf("load after: %s\n", Load().c_str());
    return 0;
}

void Reexec(std::vector<std::string> args) {
    std::vector<char*> v;
    for (std::string& a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    execvp(v[0], v.data());
    std::perror(v[0]);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    std::vector<std::string> self{Self()};
    for (int i = 1; i < argc; ++i)
        self.emplace_back(argv[i]);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // No display: the same program under a fresh X server of its own with a window manager.
        std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", STARTUP_ON_DISPLAY};
        args.insert(args.end(), self.begin(), self.end());
        Reexec(args);
        return 1;
    }
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        // The programs register on the session bus: one of the bench's own when none runs.
        std::vector<std::string> args{"dbus-run-session", "--"};
        args.insert(args.end(), self.begin(), self.end());
        Reexec(args);
        return 1;
    }
    return Orchestrate(runs);
}
